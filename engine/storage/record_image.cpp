/*
 * Reads, writes, parses and compares field values inside a record image. Each stored field holds a
 * flag byte at its offset, followed by PhysSize value bytes, and flag 0 means null. An
 * auto-increment field has no bytes of its own and maps onto the record's RowId header field. The
 * setters clear or normalise the value bytes, cutting strings at a character boundary, trimming,
 * case-mapping and zero-padding them, so that equal values leave equal images. FieldTextToValue
 * turns text into the same value layout, and CompareFieldValues orders two values by type,
 * returning -1, 0 or 1.
 */
#include "engine/storage/record_image.h"

#include <cassert>
#include <cstring>

#include "base/bcd.h"
#include "base/date_time.h"
#include "engine/storage/literal_text.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

// Value size for BLOB references and for auto-increment fields.
constexpr std::size_t kBlobReferenceSize = 4;

// The value bytes of a stored field: right after its null-flag byte.
std::uint8_t* ValueOf(TConstFieldDescView field, std::uint8_t* record) {
  return record + field.Offset() + 1;
}

// The length of the longest prefix of `text` of at most `limit` bytes that
// does not end inside a double-byte character.
std::size_t CutAtCharacter(std::string_view text, std::size_t limit) {
  // With limit 3 and a lead byte at index 2, the loop stops at 2 because that character would end
  // at byte 4.
  if (text.size() <= limit) return text.size();
  std::size_t i = 0;
  while (i < limit) {
    std::size_t step = platform::IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::int64_t BcdUnits(const std::uint8_t* bcd) {
  std::int64_t currency = 0;
  // An invalid BCD counts as 0. The value is rounded by RoundCurrency to scale 0 and divided by
  // kCurrencyScale, so two BCDs with the same quotient compare equal.
  if (!BcdToCurrency(bcd, currency)) return 0;
  return RoundCurrency(currency, 0) / kCurrencyScale;
}

}  // namespace

TFieldBytes FieldBytes(TConstFieldDescView field, const std::uint8_t* record) {
  // An auto-increment field is never null, and its 4 bytes are the RowId header field.
  if (field.IsAutoIncrement()) return {false, record + rec::kRowId, 4};
  const std::uint8_t* flag = record + field.Offset();
  return {*flag == 0, flag + 1, field.PhysSize()};
}

std::size_t FieldValueSize(TConstFieldDescView field) {
  if (field.IsAutoIncrement() || field.Type() == kTypeBlob) return kBlobReferenceSize;
  return field.PhysSize();
}

bool GetFieldValue(TConstFieldDescView field, const std::uint8_t* record, void* value) {
  TFieldBytes bytes = FieldBytes(field, record);
  if (value != nullptr) {
    std::size_t size = FieldValueSize(field);
    // Zero-filling first pads a value wider than the stored bytes. A null `value` asks only
    // whether the field is null.
    std::memset(value, 0, size);
    std::memcpy(value, bytes.Data, size <= bytes.Size ? size : bytes.Size);
  }
  return bytes.Null;
}

void SetFieldNull(TConstFieldDescView field, std::uint8_t* record, const TPutOptions& options) {
  // The RowId is left alone, and a computed field is written only with WriteComputed.
  if (field.IsAutoIncrement()) return;
  if (field.Computed() && !options.WriteComputed) return;
  record[field.Offset()] = 0;
  std::memset(ValueOf(field, record), 0, field.PhysSize());
}

void SetStringField(TConstFieldDescView field, std::uint8_t* record, std::string_view text,
                    const TPutOptions& options) {
  if (field.Computed() && !options.WriteComputed) return;
  std::size_t room = field.PhysSize();
  if (room == 0) return;
  std::uint8_t* value = ValueOf(field, record);
  // room - 1 keeps a byte for the terminator: with 5 bytes of room, "abc  " is cut to "abc " and
  // trimmed to "abc" with flag 1; a text that ends up empty gets flag 0, as null.
  std::size_t n = CutAtCharacter(text, room - 1);
  while (n > 0 && text[n - 1] == ' ') --n;
  std::memset(value, 0, room);
  std::memcpy(value, text.data(), n);
  char* chars = reinterpret_cast<char*>(value);
  if (field.CharCase() == 1) LowerCaseText(options.Locale, chars, room);
  if (field.CharCase() == 2) UpperCaseText(options.Locale, chars, room);
  // Case mapping may change the length; clear what follows the terminator so
  // equal texts always have equal images (keys are built from them).
  std::size_t len = strnlen(chars, room);
  std::memset(value + len, 0, room - len);
  record[field.Offset()] = len > 0 ? 1 : 0;
}

void SetFieldValue(TConstFieldDescView field, std::uint8_t* record, const void* value,
                   const TPutOptions& options) {
  if (value == nullptr) {
    SetFieldNull(field, record, options);
    return;
  }
  const auto* in = static_cast<const std::uint8_t*>(value);
  // Auto-increment values go to the RowId before the Computed check, so they are always written.
  if (field.IsAutoIncrement()) {
    std::memcpy(record + rec::kRowId, in, 4);
    return;
  }
  if (field.Computed() && !options.WriteComputed) return;
  std::uint8_t* out = ValueOf(field, record);
  switch (field.Type()) {
    case kTypeString: {
      const char* text = reinterpret_cast<const char*>(in);
      SetStringField(field, record, std::string_view(text, strnlen(text, field.PhysSize())),
                     options);
      return;
    }
    case kTypeBlob: {
      std::int32_t reference = GetLEI32(in);
      // Reference 0 means no BLOB. A negative reference is stored but marked null when BlobEmpty
      // is set.
      if (reference == 0) {
        SetFieldNull(field, record, options);
        return;
      }
      std::memcpy(out, in, kBlobReferenceSize);
      record[field.Offset()] = reference > 0 || !options.BlobEmpty ? 1 : 0;
      return;
    }
    case kTypeBoolean:
      // Any nonzero boolean is stored as 1, so equal booleans compare and key alike.
      PutLE16(out, GetLE16(in) != 0 ? 1 : 0);
      record[field.Offset()] = 1;
      return;
    default:
      std::memcpy(out, in, field.PhysSize());
      record[field.Offset()] = 1;
      return;
  }
}

TMoment CurrentMoment() {
  return {CurrentDayNumber(), CurrentTimeOfDay()};
}

namespace {

bool IntegerTextToValue(std::uint8_t type, std::string_view text, std::uint8_t* value) {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t v = 0;
  // The range check comes first, so the narrowing casts below cannot lose digits; kTypeLargeint
  // takes the default branch.
  if (!IntegerTypeRange(type, low, high) || !ReadIntegerText(text, low, high, v)) return false;
  switch (type) {
    case kTypeSmallint:
      PutLEI16(value, static_cast<std::int16_t>(v));
      break;
    case kTypeWord:
      PutLE16(value, static_cast<std::uint16_t>(v));
      break;
    case kTypeInteger:
      PutLEI32(value, static_cast<std::int32_t>(v));
      break;
    default:
      PutLEI64(value, v);
      break;
  }
  return true;
}

bool TimestampTextToValue(std::string_view text, const TMoment& now, std::uint8_t* value) {
  double timestamp = 0;
  switch (MomentKeywordOf(text)) {
    case TMomentKeyword::kCurrentTimestamp:
      timestamp = EncodeTimestamp(now.Day, now.Ms);
      break;
    case TMomentKeyword::kCurrentDate:
      timestamp = EncodeTimestamp(now.Day, 0);
      break;
    case TMomentKeyword::kCurrentTime:
      // Current time alone is paired with kDayOfDelphiEpoch as its day.
      timestamp = EncodeTimestamp(kDayOfDelphiEpoch, now.Ms);
      break;
    case TMomentKeyword::kNone:
      if (!ReadTimestampText(text, timestamp)) return false;
      break;
  }
  PutLEDouble(value, timestamp);
  return true;
}

}  // namespace

TFieldTextResult FieldTextToValue(TConstFieldDescView field, std::string_view text,
                                  const TMoment& now, std::uint8_t* value) {
  // The output is zeroed over PhysSize first, so any shorter value and any failed parse leaves
  // zeros.
  std::memset(value, 0, field.PhysSize());
  if (field.IsAutoIncrement()) return TFieldTextResult::kNoValue;
  bool ok = false;
  switch (field.Type()) {
    case kTypeString: {
      std::size_t room = field.PhysSize();
      // Text is cut to room - 1 bytes at a character boundary, keeping the terminator; neither
      // trimming nor case mapping happens here.
      std::size_t n = room == 0 ? 0 : CutAtCharacter(text, room - 1);
      std::memcpy(value, text.data(), n);
      return TFieldTextResult::kValue;
    }
    case kTypeBytes:
    case kTypeVarBytes: {
      // Byte fields take the text as raw bytes, cut at PhysSize.
      std::size_t n = text.size() < field.PhysSize() ? text.size() : field.PhysSize();
      std::memcpy(value, text.data(), n);
      return TFieldTextResult::kValue;
    }
    case kTypeDate: {
      // The day starts as today's, so the keyword leaves it unchanged and only other text is
      // parsed.
      std::int32_t day = now.Day;
      ok = MomentKeywordOf(text) == TMomentKeyword::kCurrentDate || ReadDateText(text, day);
      if (ok) PutLEI32(value, day);
      break;
    }
    case kTypeTime: {
      std::int32_t ms = now.Ms;
      ok = MomentKeywordOf(text) == TMomentKeyword::kCurrentTime || ReadTimeText(text, ms);
      if (ok) PutLEI32(value, ms);
      break;
    }
    case kTypeTimestamp:
      ok = TimestampTextToValue(text, now, value);
      break;
    case kTypeBoolean: {
      bool b = false;
      ok = ReadBooleanText(text, b);
      if (ok) PutLE16(value, b ? 1 : 0);
      break;
    }
    case kTypeSmallint:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeint:
      ok = IntegerTextToValue(field.Type(), text, value);
      break;
    case kTypeFloat: {
      double d = 0;
      ok = ReadFloatText(text, d);
      if (ok) PutLEDouble(value, d);
      break;
    }
    case kTypeBCD: {
      std::int64_t currency = 0;
      ok = ReadBcdText(text, currency);
      if (ok) CurrencyToBcd(currency, field.Scale(), value);
      break;
    }
    default:
      // Types with no text form give kNoValue, as auto-increment does; kInvalid means the text did
      // not parse.
      return TFieldTextResult::kNoValue;
  }
  return ok ? TFieldTextResult::kValue : TFieldTextResult::kInvalid;
}

int CompareFieldValues(TConstFieldDescView field, const std::uint8_t* a, const std::uint8_t* b,
                       TLocalePair locale) {
  switch (field.Type()) {
    case kTypeString: {
      std::string_view x(reinterpret_cast<const char*>(a), field.PhysSize());
      std::string_view y(reinterpret_cast<const char*>(b), field.PhysSize());
      return CompareStrings(locale, x, y, false);
    }
    case kTypeDate:
    case kTypeTime:
    case kTypeInteger:
      return Order(GetLEI32(a), GetLEI32(b));
    case kTypeSmallint:
      return Order(GetLEI16(a), GetLEI16(b));
    case kTypeBoolean:
    case kTypeWord:
      return Order(GetLE16(a), GetLE16(b));
    case kTypeUInt32:
      return Order(GetLE32(a), GetLE32(b));
    case kTypeLargeint:
      return Order(GetLEI64(a), GetLEI64(b));
    case kTypeFloat:
    case kTypeTimestamp:
      return Order(GetLEDouble(a), GetLEDouble(b));
    case kTypeBCD:
      return Order(BcdUnits(a), BcdUnits(b));
    default: {
      // Other types compare their raw bytes, with memcmp's result reduced to -1, 0 or 1.
      int c = std::memcmp(a, b, field.PhysSize());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

}  // namespace rizoda
