// Byte layout of a table's BLOB file (".BLB"): values of BLOB fields stored as
// chains of fixed-size blocks. Other programs open the same files, so every
// offset and width here is binding. All integers are little-endian.
//
//   offset 0                              TBlobHeader, 512 bytes
//   offset 512 + (n - 1) x BlobBlockSize  block n (n from 1)
//
// BlobBlockSize comes from the data-file header (0 reads as 512; at least 64;
// stored from a 16-bit value, so at most 65535).
//
// TBlobHeader (512 bytes):
//   off  len  type   name              meaning
//     0    4  int32  ChangeCount       +1 on every header write
//     4    1  uint8  FormatVersion     always 5
//     5    4  int32  FirstFreeBlock    head of the free-block chain, 0 = none
//     9    4  int32  NextBlockNo       blocks in the file + 1
//    13    1  uint8  (writer's header-changed flag at write time; ignored)
//    14  498  -      reserved, zero
//
// Block (BlobBlockSize bytes):
//   off  len  type    name          meaning
//     0    4  int32   PrevBlock     previous block of the value, 0 for the first
//     4    4  int32   NextBlock     next block of the value, 0 for the last; in a
//                                   free block the next free block (0 = end)
//     8    2  uint16  UsedBytes     data bytes used in this block
//    10    4  int32   Serial        revision serial of the value
//    14    4  int32   TotalLength   the value's length; first block only, else 0
//    18    -  bytes   Data          BlobBlockSize - 18 bytes
//
// A record refers to a value by its 8 value bytes: int32 first block (0 = no
// value), int32 revision serial; every block of the value carries the serial.
//
// Encrypted tables: the whole header is scrambled as one run, and in every
// block the 18-byte block header and the data area are scrambled as two
// separate runs, each starting afresh from the data seed (scramble.h).
//
// Locks (far beyond the end of the file; they never cover data):
//   write lock of the table   0xFFFEFFFF, 65536 bytes
//   read lock of one reader   0xFFFFFFFF - r, 1 byte, r in 1..65535
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "engine/storage/data_file_layout.h"  // kDefaultBlobBlockSize

namespace rizoda {

// --- Header ----------------------------------------------------------------
namespace bh {
inline constexpr std::size_t kChangeCount = 0;
inline constexpr std::size_t kFormatVersion = 4;
inline constexpr std::size_t kFirstFreeBlock = 5;
inline constexpr std::size_t kNextBlockNo = 9;
inline constexpr std::size_t kHeaderChangedFlag = 13;
inline constexpr std::size_t kReserved = 14;
inline constexpr std::size_t kSize = 512;
static_assert(kReserved + 498 == kSize);
}  // namespace bh

inline constexpr std::uint8_t kBlobFormatVersion = 5;

// --- Block -----------------------------------------------------------------
namespace bb {
inline constexpr std::size_t kPrevBlock = 0;
inline constexpr std::size_t kNextBlock = 4;
inline constexpr std::size_t kUsedBytes = 8;
inline constexpr std::size_t kSerial = 10;
inline constexpr std::size_t kTotalLength = 14;
inline constexpr std::size_t kData = 18;
inline constexpr std::size_t kHeaderSize = kData;
static_assert(kTotalLength + 4 == kHeaderSize);
}  // namespace bb

inline constexpr std::uint32_t kMinBlobBlockSize = 64;
inline constexpr std::uint32_t kMaxBlobBlockSize = 65535;

// Limits of the file, checked whenever a block is appended: the block number,
// and the end of the new block (the header included).
inline constexpr std::int64_t kMaxBlobBlocks = 2'000'000'000;
inline constexpr std::int64_t kMaxBlobFileBytes = 4'000'000'000;

// Cache sizing: blocks read in one go are at most this many bytes; the pool
// keeps this many spare blocks; a cache that cannot evict grows by this step.
inline constexpr std::uint32_t kBlobReadAheadBytes = 16384;
inline constexpr std::size_t kBlockPoolCapacity = 32;
inline constexpr std::size_t kBlockCacheGrowth = 32;

// Lock bytes.
inline constexpr std::uint64_t kBlobWriteLockOffset = 0xFFFEFFFF;
inline constexpr std::uint64_t kBlobWriteLockLength = 65536;
inline constexpr std::uint64_t kBlobReadLockBase = 0xFFFFFFFF;

// The read-lock byte for a random draw: r = draw mod 65536, a draw of 0
// counting as 1, so the byte always lies inside the write range.
constexpr std::uint16_t BlobReadLockByte(std::uint32_t draw) {
  auto r = static_cast<std::uint16_t>(draw & 0xFFFF);
  return r == 0 ? 1 : r;
}
constexpr std::uint64_t BlobReadLockOffset(std::uint16_t r) {
  return kBlobReadLockBase - r;
}

// The block size a data-file header's BlobBlockSize stands for (0 = 512).
constexpr std::uint32_t EffectiveBlobBlockSize(std::uint32_t stored) {
  return stored == 0 ? kDefaultBlobBlockSize : stored;
}
constexpr bool ValidBlobBlockSize(std::uint32_t size) {
  return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize;
}
// File offset of block `block_no` (from 1).
constexpr std::uint64_t BlobBlockOffset(std::int64_t block_no, std::uint32_t block_size) {
  return bh::kSize + static_cast<std::uint64_t>(block_no - 1) * block_size;
}

// A view over the 512 header bytes.
class TConstBlobHeaderView {
 public:
  explicit TConstBlobHeaderView(const std::uint8_t* bytes) : FBytes(bytes) {}

  std::int32_t ChangeCount() const { return GetLEI32(FBytes + bh::kChangeCount); }
  std::uint8_t FormatVersion() const { return FBytes[bh::kFormatVersion]; }
  std::int32_t FirstFreeBlock() const { return GetLEI32(FBytes + bh::kFirstFreeBlock); }
  std::int32_t NextBlockNo() const { return GetLEI32(FBytes + bh::kNextBlockNo); }
  std::uint8_t HeaderChangedFlag() const { return FBytes[bh::kHeaderChangedFlag]; }

  const std::uint8_t* Bytes() const { return FBytes; }

 private:
  const std::uint8_t* FBytes;
};

class TBlobHeaderView : public TConstBlobHeaderView {
 public:
  explicit TBlobHeaderView(std::uint8_t* bytes) : TConstBlobHeaderView(bytes), FMutable(bytes) {}

  void SetChangeCount(std::int32_t v) { PutLEI32(FMutable + bh::kChangeCount, v); }
  void SetFormatVersion(std::uint8_t v) { FMutable[bh::kFormatVersion] = v; }
  void SetFirstFreeBlock(std::int32_t v) { PutLEI32(FMutable + bh::kFirstFreeBlock, v); }
  void SetNextBlockNo(std::int32_t v) { PutLEI32(FMutable + bh::kNextBlockNo, v); }
  void SetHeaderChangedFlag(std::uint8_t v) { FMutable[bh::kHeaderChangedFlag] = v; }

 private:
  std::uint8_t* FMutable;
};

// A view over the 18-byte header of one block.
class TConstBlockHeaderView {
 public:
  explicit TConstBlockHeaderView(const std::uint8_t* bytes) : FBytes(bytes) {}

  std::int32_t PrevBlock() const { return GetLEI32(FBytes + bb::kPrevBlock); }
  std::int32_t NextBlock() const { return GetLEI32(FBytes + bb::kNextBlock); }
  std::uint16_t UsedBytes() const { return GetLE16(FBytes + bb::kUsedBytes); }
  std::int32_t Serial() const { return GetLEI32(FBytes + bb::kSerial); }
  std::int32_t TotalLength() const { return GetLEI32(FBytes + bb::kTotalLength); }

 private:
  const std::uint8_t* FBytes;
};

class TBlockHeaderView : public TConstBlockHeaderView {
 public:
  explicit TBlockHeaderView(std::uint8_t* bytes) : TConstBlockHeaderView(bytes), FMutable(bytes) {}

  void SetPrevBlock(std::int32_t v) { PutLEI32(FMutable + bb::kPrevBlock, v); }
  void SetNextBlock(std::int32_t v) { PutLEI32(FMutable + bb::kNextBlock, v); }
  void SetUsedBytes(std::uint16_t v) { PutLE16(FMutable + bb::kUsedBytes, v); }
  void SetSerial(std::int32_t v) { PutLEI32(FMutable + bb::kSerial, v); }
  void SetTotalLength(std::int32_t v) { PutLEI32(FMutable + bb::kTotalLength, v); }

 private:
  std::uint8_t* FMutable;
};

}  // namespace rizoda
