// Index keys: how a record becomes the fixed-length key of an index, how two
// keys compare, and the key arithmetic for partial keys and range bounds.
//
// Other programs read and write the same index pages, so key bytes and their
// order are binding. A key of slots 0..30 is one part per key field, then,
// when the index is not unique, the record's RowId:
//
//   part    1 byte   null indicator: 0 null, 1 a value
//           w bytes  the value, order-preserving (w = the field's key width)
//   suffix  4 bytes  RowId big-endian, sign bit flipped (non-unique only)
//
// Value encodings (flip = invert the top bit of the first byte):
//   string (1)                 characters up to the first NUL, zero-filled to
//                              w = declared size + 1 (the last byte is always 0);
//                              upper-cased first for a case-insensitive index
//   date, integer, time        int32 big-endian, flip
//   smallint                   int16 big-endian, flip
//   boolean, word              uint16 big-endian
//   float, timestamp           IEEE double big-endian; >= 0 (and -0.0): sign
//                              bit set; < 0: every bit inverted
//   BCD                        int64 ten-thousandths big-endian, flip (w = 8)
//   largeint                   int64 big-endian, flip
//   any other type             the record's bytes unchanged (w = physical size)
// A null field encodes its all-zero data bytes. Without a collation locale a
// field marked descending (in an index that is not descending as a whole)
// has its indicator and value bytes inverted, so that the whole key still
// compares as plain bytes; the last (zero) byte of a string part stays 0.
//
//   Sys Deleted (slot 31), 5 bytes:  status (0 active, 1 deleted), RowId (BE, flip)
//   Sys Text (slot 32), 68 bytes:    1, field number (uint16 BE), the word
//                                    upper-cased in 61 zero-padded bytes,
//                                    RowId (BE, flip)
//
// A `TKeyContext` is built once when a cursor selects an index and is then
// used for every key of that index. Building, comparing and stepping keys
// never fail and, for tables without a collation locale, never allocate; all
// keys are caller buffers of at least `KeySize` bytes. Immutable after
// Setup, so one context may serve several readers; the collation calls it
// makes are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/collation.h"
#include "engine/index/field_shape.h"
#include "engine/index/index_file_layout.h"
#include "engine/index/page.h"

namespace rizoda {

// What a key byte stands for when a partial key is stepped or padded.
enum class TKeyByteKind : std::uint8_t { kNumber, kString };

// Offsets of a Sys Text key.
inline constexpr std::size_t kTextKeyFieldNo = 1;
inline constexpr std::size_t kTextKeyWord = 3;
inline constexpr std::size_t kTextKeyWordSize = 61;
inline constexpr std::size_t kTextKeyRowId = 64;

// One key field as the builder walks it.
struct TKeyPart {
  std::uint16_t FieldNo = 0;
  std::uint8_t Type = 0;
  bool IsString = false;
  bool DescendingField = false;  // the descriptor's per-field flag
  bool Invert = false;           // bits inverted when built (byte order only)
  std::uint16_t KeyOffset = 0;   // of the indicator byte in the key
  std::uint16_t Width = 0;       // value bytes in the key
  std::int32_t FlagOffset = -1;  // null flag in the record; -1: never null
  std::uint32_t DataOffset = 0;  // value in the record
  std::uint8_t PhysSize = 0;     // value bytes in the record
};

class TKeyContext {
 public:
  // No index selected: only Selected() may be asked.
  TKeyContext() = default;

  // Prepares the keys of the index in `slot` (0..32) described by `desc`
  // for a table with the given fields, record size and locale. Raises 8961
  // with `table_name` when the descriptor does not fit the fields (a key
  // field that does not exist or is a BLOB, a value outside the record, a
  // KeySize other than the fields add up to, an unknown compression), so a
  // damaged file can never make a key overrun its buffer.
  void Setup(int slot, const TIndexDescView& desc, std::span<const TFieldShape> fields,
             std::size_t record_size, TLocalePair pair, std::string_view table_name);
  // Back to "no index selected".
  void Reset() { *this = TKeyContext(); }

  bool Selected() const { return FSelected; }
  int Slot() const { return FSlot; }
  std::uint16_t KeySize() const { return FKeySize; }
  bool Unique() const { return FUnique; }
  bool Descending() const { return FDescending; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  TLocalePair Pair() const { return FPair; }
  int PartCount() const { return FPartCount; }
  const TKeyPart& Part(int i) const { return FParts[static_cast<std::size_t>(i)]; }
  // The page settings of this index.
  const TPageFormat& PageFormat() const { return FPageFormat; }
  const TSortOrderChars& SortOrderChars() const { return FOrder; }

  // --- Building (key: KeySize bytes) -----------------------------------------
  // The key of a record image (slots 0..30; slots 31 and 32 build their own
  // kind of key below). The record must hold the table's record size.
  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const;
  // The Sys Deleted key of a record image: status byte, RowId.
  static void BuildDeletedKey(const std::uint8_t* record, std::uint8_t* key);
  // A Sys Text key (68 bytes): the word is upper-cased in the table's
  // language and cut to 61 bytes.
  void BuildTextKey(std::uint16_t field_no, std::string_view word, std::int32_t row_id,
                    std::uint8_t* key) const;

  // --- Order -----------------------------------------------------------------
  // -1, 0, +1: entry key `a` below, equal to, above search key `b` in index
  // order, over their first n bytes (Sys Text: always all 68). Without a
  // collation locale this is one memcmp.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const {
    switch (FMode) {
      case TMode::kBytes:
        return CompareBytes(a, b, n);
      case TMode::kBytesDescending:
        return -CompareBytes(a, b, n);
      case TMode::kTextBytes:
        return CompareBytes(a, b, kSysTextKeySize);
      default:
        return CompareCollated(a, b, n);
    }
  }
  static int CompareBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    const int r = std::memcmp(a, b, n);
    return (r > 0) - (r < 0);
  }

  // --- Key arithmetic (positions count from 0) -----------------------------
  // Rewrite bytes `given`..KeySize-1 of a partial key so that it becomes the
  // lowest / highest full key starting with its first `given` bytes: string
  // bytes get the locale's lowest / highest character, every other byte 0 /
  // 255. Under a collation locale a key part that starts at or after `given`
  // is filled whole, its indicator byte included.
  void PadKeyLow(std::uint8_t* key, std::size_t given) const { Pad(key, given, false); }
  void PadKeyHigh(std::uint8_t* key, std::size_t given) const { Pad(key, given, true); }
  // Keys below / above every key of the index.
  void LowestKey(std::uint8_t* key) const { Extreme(key, false); }
  void HighestKey(std::uint8_t* key) const { Extreme(key, true); }
  // The smallest key above / greatest key below the first n bytes of `key`,
  // changing only those bytes. Without a locale (and on Sys Deleted) the n
  // bytes step as one unsigned big-endian number; under a locale string bytes
  // step through the locale's character order. A key already at the top
  // (bottom) of its n bytes stays there.
  void NextKey(std::uint8_t* key, std::size_t n) const { Step(key, n, true); }
  void PriorKey(std::uint8_t* key, std::size_t n) const { Step(key, n, false); }
  // Whether the byte at `position` is a character of a string part (the
  // value bytes of a string field, the word of a Sys Text key) or a number
  // byte (indicators, other fields, field numbers, the RowId suffix).
  TKeyByteKind KeyFieldKind(std::size_t position) const {
    return position < FKeySize ? static_cast<TKeyByteKind>(FKinds[position])
                               : TKeyByteKind::kNumber;
  }

 private:
  enum class TMode : std::uint8_t {
    kBytes,
    kBytesDescending,
    kTextBytes,
    kTextCollated,
    kCollated
  };

  void SetupParts(const TIndexDescView& desc, std::span<const TFieldShape> fields,
                  std::size_t record_size, std::string_view table_name);
  void EncodeValue(const TKeyPart& part, const std::uint8_t* data, std::uint8_t* out) const;
  int CompareCollated(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const;
  void Pad(std::uint8_t* key, std::size_t given, bool high) const;
  void Extreme(std::uint8_t* key, bool high) const;
  void Step(std::uint8_t* key, std::size_t n, bool up) const;
  bool StepChar(std::uint8_t& c, bool up) const;
  std::uint8_t Lowest(TKeyByteKind kind) const {
    return kind == TKeyByteKind::kString ? FOrder.front() : 0;
  }
  std::uint8_t Highest(TKeyByteKind kind) const {
    return kind == TKeyByteKind::kString ? FOrder.back() : 255;
  }
  bool Collated() const { return !FPair.IsByteOrder(); }

  bool FSelected = false;
  int FSlot = kNoIndexSlot;
  std::uint16_t FKeySize = 0;
  bool FUnique = true;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  TMode FMode = TMode::kBytes;
  TLocalePair FPair;
  TPageFormat FPageFormat;
  int FPartCount = 0;
  std::uint16_t FPartsEnd = 0;  // key offset after the last part
  std::array<TKeyPart, kMaxKeyFields> FParts{};
  TSortOrderChars FOrder{};
  std::array<std::uint8_t, 256> FRank{};  // position of each character in FOrder
  std::array<std::uint8_t, kMaxKeySize> FKinds{};
};

}  // namespace rizoda
