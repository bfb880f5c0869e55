/*
 * Builds, orders and bounds index keys. Setup reads one descriptor slot, checks it against the
 * record's field shapes and picks a comparison mode. It also lays out each key part, which is an
 * indicator byte followed by Width value bytes, and records in FKinds whether each key byte is a
 * number or a string character. BuildKey and its siblings turn records into big-endian,
 * sign-flipped bytes, so most modes can compare keys as plain bytes. CompareCollated, Pad, Extreme
 * and Step all rely on FParts, FKinds, FOrder and FRank, so Setup must run before any of them.
 */
#include "engine/index/keys.h"

#include <algorithm>
#include <bit>

#include "base/engine_error.h"
#include "base/bcd.h"

namespace rizoda {
namespace {

// XOR with the sign bit maps two's complement onto unsigned order: int32 -1 (0xFFFFFFFF) becomes
// 0x7FFFFFFF and 0 becomes 0x80000000, so big-endian bytes sort like the signed values.
constexpr std::uint32_t kFlip32 = 0x80000000u;
constexpr std::uint16_t kFlip16 = 0x8000u;
constexpr std::uint64_t kFlip64 = 0x8000000000000000ull;

// The data bytes of a null field: its value is encoded from zeros.
constexpr std::uint8_t kZeros[256] = {};

// Descriptors live in the header page, so a bad descriptor is reported as header corruption naming
// the table.
[[noreturn]] void RaiseBadDescriptor(std::string_view table_name, std::string_view why) {
  RaiseEngineError(RIZODA_HEADERCORRUPT, EngineErrorContext{.text = why, .table = table_name});
}

// Example: 1.0 (0x3FF0000000000000) becomes 0xBFF0000000000000, while -1.0 (0xBFF0000000000000) is
// inverted to 0x400FFFFFFFFFFFFF, so -1.0 sorts below 1.0 and larger magnitudes sort lower among
// negatives.
void EncodeDouble(const std::uint8_t* data, std::uint8_t* out) {
  std::uint64_t bits = GetLE64(data);
  // Negative values invert every bit; zero, -0.0 and positive values only
  // set the sign bit, so that -0.0 and 0.0 give the same key.
  if (std::bit_cast<double>(bits) < 0) {
    bits = ~bits;
  } else {
    bits |= kFlip64;
  }
  // Big-endian output lets a byte-wise comparison match numeric order.
  PutBE64(out, bits);
}

}  // namespace

void TKeyContext::Setup(int slot, const TIndexDescView& desc, std::span<const TFieldShape> fields,
                        std::size_t record_size, TLocalePair pair, std::string_view table_name) {
  Reset();
  if (slot < 0 || slot >= kIndexSlotCount) RaiseBadDescriptor(table_name, "index slot");
  FSlot = slot;
  FKeySize = desc.KeySize();
  FUnique = desc.Unique();
  FDescending = desc.Descending();
  FCaseInsensitive = desc.CaseInsensitive();
  FPair = pair;
  // FRank is filled as the inverse of FOrder, so FRank[c] is c's position in the locale order;
  // StepChar starts its walk there.
  FOrder = GetSortOrderChars(pair);
  for (int i = 0; i < 256; ++i)
    FRank[FOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
  FPageFormat = TPageFormat{FKeySize, static_cast<std::uint8_t>(slot), FUnique, desc.NoKeyCounts(),
                            desc.Compression()};
  // Check returns a reason string on a bad page format and null otherwise.
  if (const char* why = FPageFormat.Check()) RaiseBadDescriptor(table_name, why);

  // Every byte starts as a number byte and only string character bytes are re-marked; Pad, Extreme
  // and Step read these kinds.
  FKinds.fill(static_cast<std::uint8_t>(TKeyByteKind::kNumber));
  if (slot == kSysDeletedSlot) {
    if (FKeySize != kSysDeletedKeySize) RaiseBadDescriptor(table_name, "Sys Deleted key size");
    FMode = TMode::kBytes;
  } else if (slot == kSysTextSlot) {
    if (FKeySize != kSysTextKeySize) RaiseBadDescriptor(table_name, "Sys Text key size");
    FMode = Collated() ? TMode::kTextCollated : TMode::kTextBytes;
    // In the text key only the word bytes are string kind; the field number and RowId stay
    // numbers.
    std::fill(FKinds.begin() + kTextKeyWord, FKinds.begin() + kTextKeyRowId,
              static_cast<std::uint8_t>(TKeyByteKind::kString));
  } else {
    SetupParts(desc, fields, record_size, table_name);
    if (Collated()) {
      FMode = TMode::kCollated;
    } else {
      FMode = FDescending ? TMode::kBytesDescending : TMode::kBytes;
    }
  }
  // Set last, so it becomes true only once every check above has passed.
  FSelected = true;
}

// Parts are packed from offset 0, each taking Width + 1 bytes. Example: widths 4 and 10 give key
// offsets 0 and 5, FPartsEnd 16, and a key size of 20 for a non-unique index.
void TKeyContext::SetupParts(const TIndexDescView& desc, std::span<const TFieldShape> fields,
                             std::size_t record_size, std::string_view table_name) {
  const int count = desc.KeyFieldCount();
  if (count < 1 || count > kMaxKeyFields) RaiseBadDescriptor(table_name, "key field count");
  std::size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const TFieldShape* f = FindFieldShape(fields, desc.KeyField(i));
    if (f == nullptr) RaiseBadDescriptor(table_name, "unknown key field");
    if (f->IsBlob()) RaiseBadDescriptor(table_name, "BLOB key field");
    if (f->PhysSize == 0 || f->PhysSize != PhysicalSize(f->Type, f->Size))
      RaiseBadDescriptor(table_name, "key field size");
    const bool auto_inc = f->IsAutoIncrement();
    // An auto-increment field is checked only for its data; it has no flag byte.
    if (f->DataOffset() + f->PhysSize > record_size || (!auto_inc && f->Offset >= record_size))
      RaiseBadDescriptor(table_name, "key field outside the record");
    TKeyPart& part = FParts[static_cast<std::size_t>(i)];
    part.FieldNo = f->FieldNo;
    part.Type = f->Type;
    part.IsString = f->Type == kTypeString;
    part.DescendingField = desc.DescendingField(i);
    // Byte inversion is used only for a descending field in an ascending, non-collated index;
    // collated keys get the same effect by negating the comparison result in CompareCollated.
    part.Invert = part.DescendingField && !FDescending && !Collated();
    part.KeyOffset = static_cast<std::uint16_t>(offset);
    part.Width = f->KeyWidth();
    // -1 makes BuildKey treat the field as always having a value.
    part.FlagOffset = auto_inc ? -1 : f->Offset;
    part.DataOffset = static_cast<std::uint32_t>(f->DataOffset());
    part.PhysSize = f->PhysSize;
    offset += part.Width + 1u;
    if (offset > static_cast<std::size_t>(kMaxKeyFieldBytes))
      RaiseBadDescriptor(table_name, "key fields too long");
    if (part.IsString) {
      // The part's indicator byte stays number kind; only its Width character bytes become string
      // kind.
      std::fill(FKinds.begin() + part.KeyOffset + 1,
                FKinds.begin() + static_cast<std::ptrdiff_t>(offset),
                static_cast<std::uint8_t>(TKeyByteKind::kString));
    }
  }
  FPartCount = count;
  FPartsEnd = static_cast<std::uint16_t>(offset);
  // The parts plus, for a non-unique index, the 4-byte RowId suffix must fill KeySize exactly.
  if (offset + (FUnique ? 0 : kRowIdSuffixSize) != FKeySize)
    RaiseBadDescriptor(table_name, "key size does not match the key fields");
}

// --- Building ---------------------------------------------------------------

void TKeyContext::EncodeValue(const TKeyPart& part, const std::uint8_t* data,
                              std::uint8_t* out) const {
  switch (part.Type) {
    case kTypeString: {
      // At most Width - 1 characters, so that the part always ends in 0.
      const std::size_t room = part.Width;
      // Example: with Width 10, "ABC" then NUL gives n = 3, and a value with no NUL in its first 9
      // bytes gives n = 9; the bytes after n stay zero from BuildKey's memset.
      const void* nul = std::memchr(data, 0, room - 1);
      const std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - data : room - 1;
      std::memcpy(out, data, n);
      if (FCaseInsensitive) UpperCaseText(FPair, reinterpret_cast<char*>(out), room);
      break;
    }
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      PutBE32(out, GetLE32(data) ^ kFlip32);
      break;
    case kTypeSmallint:
      PutBE16(out, static_cast<std::uint16_t>(GetLE16(data) ^ kFlip16));
      break;
    case kTypeBoolean:
    case kTypeWord:
      // Boolean and Word are unsigned, so they need no sign flip.
      PutBE16(out, GetLE16(data));
      break;
    case kTypeFloat:
    case kTypeTimestamp:
      EncodeDouble(data, out);
      break;
    case kTypeBCD: {
      // A value that cannot be read keys as 0 rather than failing the write.
      std::int64_t currency = 0;
      if (!BcdToCurrency(data, currency)) currency = 0;
      // The currency integer is sign-flipped like Largeint so that its bytes order like the signed
      // value.
      PutBE64(out, static_cast<std::uint64_t>(currency) ^ kFlip64);
      break;
    }
    case kTypeLargeint:
      PutBE64(out, GetLE64(data) ^ kFlip64);
      break;
    default:
      // Any other type is copied in its stored byte order.
      std::memcpy(out, data, part.PhysSize);
      break;
  }
}

void TKeyContext::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  std::memset(key, 0, FKeySize);
  for (int i = 0; i < FPartCount; ++i) {
    const TKeyPart& part = FParts[static_cast<std::size_t>(i)];
    std::uint8_t* out = key + part.KeyOffset;
    // The indicator is 0 for a null field, so in ascending order nulls sort before every value; a
    // null's data bytes are encoded from kZeros.
    const bool has_value = part.FlagOffset < 0 || record[part.FlagOffset] != 0;
    out[0] = has_value ? 1 : 0;
    EncodeValue(part, has_value ? record + part.DataOffset : kZeros, out + 1);
    if (part.Invert) {
      // A string inverts its indicator and first Width - 1 character bytes, leaving its final
      // byte; other types invert all Width + 1 bytes.
      const std::size_t n = part.IsString ? part.Width : part.Width + 1u;
      for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<std::uint8_t>(~out[j]);
    }
  }
  if (!FUnique) {
    // The suffix makes duplicate field values distinct and orders them by RowId.
    PutBE32(key + FKeySize - kRowIdSuffixSize, GetLE32(record + rec::kRowId) ^ kFlip32);
  }
}

void TKeyContext::BuildDeletedKey(const std::uint8_t* record, std::uint8_t* key) {
  // Sys Deleted key: the status byte, then the sign-flipped RowId (5 bytes).
  key[0] = record[rec::kStatus];
  PutBE32(key + 1, GetLE32(record + rec::kRowId) ^ kFlip32);
}

void TKeyContext::BuildTextKey(std::uint16_t field_no, std::string_view word, std::int32_t row_id,
                               std::uint8_t* key) const {
  std::memset(key, 0, kSysTextKeySize);
  key[0] = 1;
  PutBE16(key + kTextKeyFieldNo, field_no);
  // One byte larger than the word area, so a zero byte always follows the copied word.
  char text[kTextKeyWordSize + 1] = {};
  std::memcpy(text, word.data(), std::min(word.size(), kTextKeyWordSize));
  UpperCaseText(FPair, text, sizeof text);
  std::memcpy(key + kTextKeyWord, text, kTextKeyWordSize);
  PutBE32(key + kTextKeyRowId, static_cast<std::uint32_t>(row_id) ^ kFlip32);
}

// --- Order ------------------------------------------------------------------

int TKeyContext::CompareCollated(const std::uint8_t* a, const std::uint8_t* b,
                                 std::size_t n) const {
  // Text keys compare the bytes before the word raw, then the word by collation, then the RowId
  // raw.
  if (FMode == TMode::kTextCollated) {
    int r = CompareBytes(a, b, kTextKeyWord);
    if (r == 0) {
      r = CollateCompare(FPair, reinterpret_cast<const char*>(a + kTextKeyWord),
                         reinterpret_cast<const char*>(b + kTextKeyWord), false, kTextKeyWordSize);
    }
    if (r == 0) r = CompareBytes(a + kTextKeyRowId, b + kTextKeyRowId, kRowIdSuffixSize);
    return r;
  }
  std::size_t offset = 0;
  // n may be shorter than the key, so only a prefix is compared; a part is compared only when its
  // first byte lies inside n.
  for (int i = 0; i < FPartCount && offset < n; ++i) {
    const TKeyPart& part = FParts[static_cast<std::size_t>(i)];
    int r;
    std::size_t advance;
    if (part.IsString) {
      r = CompareBytes(a + offset, b + offset, 1);
      // A key cut right after the indicator has no characters to compare.
      const std::size_t chars = std::min<std::size_t>(part.Width, n - offset - 1);
      if (r == 0 && chars > 0) {
        r = CollateCompare(FPair, reinterpret_cast<const char*>(a + offset + 1),
                           reinterpret_cast<const char*>(b + offset + 1), false, chars);
      }
      advance = part.Width + 1u;
    } else {
      // A non-string part compares only the bytes that fall inside n.
      advance = std::min<std::size_t>(part.Width + 1u, n - offset);
      r = CompareBytes(a + offset, b + offset, advance);
    }
    // The result is negated for a descending index or a descending field.
    if (r != 0) return (FDescending || part.DescendingField) ? -r : r;
    offset += advance;
  }
  // Bytes past the parts, such as the RowId suffix, are compared raw and follow only the
  // whole-index direction.
  if (offset < n) {
    const int r = CompareBytes(a + offset, b + offset, n - offset);
    return FDescending ? -r : r;
  }
  return 0;
}

// --- Key arithmetic -----------------------------------------------------------

void TKeyContext::Pad(std::uint8_t* key, std::size_t given, bool high) const {
  // Fills the bytes from given to KeySize with the lowest or highest value of each byte's kind,
  // turning a prefix into a range bound. Example: non-collated, given 3 and high set bytes 3..K-1
  // to 255.
  if (given >= FKeySize) return;
  const std::uint8_t number = high ? 255 : 0;
  // FOrder's first and last entries are the lowest and highest characters in locale order.
  const std::uint8_t character = high ? FOrder.back() : FOrder.front();
  if (FSlot == kSysTextSlot) {
    for (std::size_t p = given; p < FKeySize; ++p) {
      key[p] = KeyFieldKind(p) == TKeyByteKind::kString ? character : number;
    }
    return;
  }
  if (!Collated() || FSlot == kSysDeletedSlot) {
    std::memset(key + given, number, FKeySize - given);
    return;
  }
  for (int i = 0; i < FPartCount; ++i) {
    const TKeyPart& part = FParts[static_cast<std::size_t>(i)];
    const std::size_t end = part.KeyOffset + part.Width + 1u;
    // A part that lies wholly inside the given prefix is left as it is.
    if (end <= given) continue;
    const std::size_t from = std::max<std::size_t>(part.KeyOffset, given);
    std::memset(key + from, part.IsString ? character : number, end - from);
  }
  const std::size_t from = std::max<std::size_t>(FPartsEnd, given);
  // The remaining bytes, such as the RowId suffix, are filled with the number value.
  if (from < FKeySize) std::memset(key + from, number, FKeySize - from);
}

void TKeyContext::Extreme(std::uint8_t* key, bool high) const {
  const std::uint8_t number = high ? 255 : 0;
  if (!Collated() || FSlot == kSysDeletedSlot) {
    std::memset(key, number, FKeySize);
    return;
  }
  for (std::size_t p = 0; p < FKeySize; ++p) {
    key[p] = high ? Highest(KeyFieldKind(p)) : Lowest(KeyFieldKind(p));
  }
  if (FSlot == kSysTextSlot) return;
  // Each indicator byte is set to 1 in the high key and 0 in the low key, so that the bounds
  // enclose both null and valued fields.
  for (int i = 0; i < FPartCount; ++i) {
    key[FParts[static_cast<std::size_t>(i)].KeyOffset] = high ? 1 : 0;
  }
}

// Moves a string character one step through the locale's order, to the
// nearest character that does not compare equal to it. False at the end.
bool TKeyContext::StepChar(std::uint8_t& c, bool up) const {
  // Starts from c's position in FOrder and skips any character that collates equal to c.
  int j = FRank[c];
  while (up ? ++j <= 255 : --j >= 0) {
    const std::uint8_t next = FOrder[static_cast<std::size_t>(j)];
    if (CollateChar(FPair, c, next) != 0) {
      c = next;
      return true;
    }
  }
  return false;
}

// Treats the first n bytes as a counter. Non-collated examples: stepping [01 FF] up gives [02 00],
// and stepping [02 00] down gives [01 FF].
void TKeyContext::Step(std::uint8_t* key, std::size_t n, bool up) const {
  n = std::min<std::size_t>(n, FKeySize);
  if (!Collated() || FSlot == kSysDeletedSlot) {
    const std::uint8_t edge = up ? 255 : 0;
    for (std::size_t p = n; p-- > 0;) {
      if (key[p] != edge) {
        key[p] = static_cast<std::uint8_t>(up ? key[p] + 1 : key[p] - 1);
        std::memset(key + p + 1, up ? 0 : 255, n - p - 1);
        return;
      }
    }
    return;  // all bytes at the edge: the key stays as it is
  }
  for (std::size_t p = n; p-- > 0;) {
    const TKeyByteKind kind = KeyFieldKind(p);
    bool stepped;
    if (kind == TKeyByteKind::kString) {
      stepped = StepChar(key[p], up);
    } else {
      stepped = key[p] != (up ? 255 : 0);
      if (stepped) key[p] = static_cast<std::uint8_t>(up ? key[p] + 1 : key[p] - 1);
    }
    if (stepped) {
      // The carry: every later position restarts at its lowest (highest).
      for (std::size_t q = p + 1; q < n; ++q) {
        key[q] = up ? Lowest(KeyFieldKind(q)) : Highest(KeyFieldKind(q));
      }
      return;
    }
  }
  // No position could move: the key is the highest (lowest) of its n bytes.
  for (std::size_t q = 0; q < n; ++q) {
    key[q] = up ? Highest(KeyFieldKind(q)) : Lowest(KeyFieldKind(q));
  }
}

}  // namespace rizoda
