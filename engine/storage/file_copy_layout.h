// Layout of a compressed file copy (TFileList::CopyTo / CopyFrom with
// compression). The copy is a sequence of frames, one per piece of at most
// 65536 bytes of the original, in order, with nothing before, between or after
// them; an empty original gives an empty copy.
//
// Frame:
//
// | Offset | Width | Meaning                                                      |
// |--------|-------|--------------------------------------------------------------|
// | 0      | 4     | uint32 LE: length n of the deflated piece (1..kMaxPacked)   |
// | 4      | 4     | uint32 LE: length of the piece itself (1..kCopyPieceSize)  |
// | 8      | n     | the piece deflated at level 9, as one zlib stream            |
//
// Everything read back is checked: a length out of range, a frame cut short or
// a stream that does not inflate to exactly the recorded length is a damaged
// copy (15002).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

namespace rizoda::copy_layout {

inline constexpr std::size_t kCopyPieceSize = 65536;
inline constexpr std::size_t kPackedLengthOffset = 0;
inline constexpr std::size_t kPieceLengthOffset = 4;
inline constexpr std::size_t kFrameHeaderSize = 8;
static_assert(kPieceLengthOffset + 4 == kFrameHeaderSize);
// Deflate never expands a piece by more than a few bytes per 16 KB; anything
// near twice the piece is damage.
inline constexpr std::size_t kMaxPacked = 2 * kCopyPieceSize;

// The 8 header bytes of one frame.
class TFrameHeaderView {
 public:
  explicit TFrameHeaderView(std::uint8_t* bytes) : FBytes(bytes) {}

  std::uint32_t PackedLength() const { return Get(kPackedLengthOffset); }
  std::uint32_t PieceLength() const { return Get(kPieceLengthOffset); }
  void SetPackedLength(std::uint32_t v) { Put(kPackedLengthOffset, v); }
  void SetPieceLength(std::uint32_t v) { Put(kPieceLengthOffset, v); }

  bool Valid() const {
    return PackedLength() >= 1 && PackedLength() <= kMaxPacked && PieceLength() >= 1 &&
           PieceLength() <= kCopyPieceSize;
  }

 private:
  std::uint32_t Get(std::size_t at) const { return GetLE32(FBytes + at); }
  void Put(std::size_t at, std::uint32_t v) { PutLE32(FBytes + at, v); }

  std::uint8_t* FBytes;
};

}  // namespace rizoda::copy_layout
