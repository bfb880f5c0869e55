/*
 * Converts field values to and from the tool's text forms. Reading goes through ReadNative, which
 * parses text into the byte layout the field keeps: little-endian integers, raw double bits, BCD,
 * day numbers, milliseconds and length-prefixed bytes. AssignText stores that buffer with SetData,
 * CheckText only runs the parse, and KeyValue turns it into a variant for key lookups. Writing
 * goes the other way: FormatValue reads GetData into a buffer and renders each kind, and
 * FormatJsonValue wraps the result for JSON. Blob kinds skip the native buffer and go through
 * AsString and SetAsString, with hex for the binary ones; empty text means null except for the
 * kinds HasEmptyValue names, and bad text throws EValueText.
 */
#include "tools/rizoda/value_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "dataset/bcd.h"
#include "base/byte_order.h"
#include "base/date_time.h"
#include "engine/storage/literal_text.h"
#include "platform/cp932.h"
#include "tools/rizoda/json_writer.h"

namespace rizoda::tool {

using namespace dataset;

namespace {

// The forms named in error messages; they are examples of what ReadDate and ReadTime accept.
constexpr const char* kDateForms = "2024-01-31 or 2024/01/31";
constexpr const char* kTimeForms = "10:20, 10:20:30 or 10:20:30.123";
constexpr const char* kDateTimeForms =
    "2024-01-31T10:20:30.123, 2024-01-31 10:20:30, 2024/01/31 10:20:30 or 2024-01-31";

// These blob kinds travel as hexadecimal; the memo kinds travel as their text.
bool IsBinaryBlob(TFieldType kind) {
  return kind == ftBlob || kind == ftGraphic || kind == ftTypedBinary;
}

// The text as shown in a message: UTF-8, in quotes, long texts shortened.
std::string Quoted(std::string_view text) {
  std::string shown = platform::Cp932ToUtf8(text.substr(0, 60));
  if (text.size() > 60) shown += "...";
  return "'" + shown + "'";
}

// ---- Writing
// -------------------------------------------------------------------------------------

std::string Number(double value) {
  // to_chars with no format gives the shortest text that reads back to the same double, which
  // keeps float values lossless.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// `ms` counts milliseconds from midnight; for example 37230000 gives "10:20:30" and 37230123 gives
// "10:20:30.123".
std::string TimeText(std::int32_t ms) {
  const TTimeParts t = DecodeTime(ms);
  char buffer[32];
  if (t.Millisecond == 0) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.Hour, t.Minute, t.Second,
                  t.Millisecond);
  }
  return buffer;
}

// ---- Reading
// -------------------------------------------------------------------------------------

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads all of `text` as an integer from `low` to `high`.
bool ReadInteger(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  // from_chars takes a '-' but not a '+', so the '+' is dropped here and "+5" reads as 5.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // A value too large for int64 makes from_chars report an error, so it fails here before the
  // range check.
  return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= low &&
         value <= high;
}

// A run of 1 to `max_digits` digits starting at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t max_digits, int& value) {
  const std::size_t start = pos;
  value = 0;
  // The digit limit stops the read, so the year in "20240-01-01" reads as 2024 and the next check
  // finds '0' where a separator must be.
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
    value = value * 10 + (text[pos++] - '0');
  return pos > start;
}

// yyyy-mm-dd or yyyy/mm/dd (the display form) at the start of `text`.
bool ReadDate(std::string_view text, std::size_t& pos, std::int32_t& day) {
  int year, month, d;
  if (!ReadDigits(text, pos, 4, year) || pos >= text.size()) return false;
  // The second separator must match the first, so "2024-01/31" is refused.
  const char separator = text[pos];
  if (separator != '-' && separator != '/') return false;
  ++pos;
  if (!ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != separator)
    return false;
  if (!ReadDigits(text, pos, 2, d)) return false;
  // The digits are only counted here; the calendar check is left to TryEncodeDate.
  return TryEncodeDate(year, month, d, day);
}

// h:mm[:ss[.fff]] at `pos` to the end of `text`; the fraction has 1 to 3
// digits (".5" is 500 milliseconds).
bool ReadTime(std::string_view text, std::size_t pos, std::int32_t& ms) {
  int hour, minute, second = 0, milli = 0;
  // The hour may have one or two digits ("9:05" is read), and a colon must follow it.
  if (!ReadDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':') return false;
  if (!ReadDigits(text, pos, 2, minute)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadDigits(text, pos, 2, second)) return false;
    if (pos < text.size() && text[pos] == '.') {
      const std::size_t start = ++pos;
      if (!ReadDigits(text, pos, 3, milli)) return false;
      // Short fractions are scaled to milliseconds: ".5" gives 500 and ".05" reads 5 and gives 50.
      for (std::size_t n = pos - start; n < 3; ++n) milli *= 10;
    }
  }
  // The rest of the text must be used up, so a fourth fraction digit, as in "10:20:30.1234",
  // fails.
  return pos == text.size() && TryEncodeTime(hour, minute, second, milli, ms);
}

std::string HexDecode(std::string_view hex, bool& ok) {
  std::string bytes;
  // An odd count of digits fails at once; an empty text gives no bytes and ok stays true.
  ok = hex.size() % 2 == 0;
  for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        // The partial byte is still appended after a bad digit, so callers must look at `ok`
        // before using the result.
        ok = false;
        break;
      }
      value = value * 16 + digit;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// The longest beginning of `text` of at most `limit` bytes that does not
// cut a double-byte character.
std::size_t CutPoint(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t next =
        pos + (platform::IsLeadByte(static_cast<unsigned char>(text[pos])) ? 2 : 1);
    // A lead byte counts two bytes, so with limit 3 the text "ab" followed by a double-byte
    // character gives 2 and the character is left out whole.
    if (next > limit) break;
    pos = next;
  }
  return pos;
}

// The value's bytes in the field's native form (field.h), read from `text`.
// `cut` tells whether --truncate shortened it.
std::vector<std::uint8_t> ReadNative(const TField& field, std::string_view text, bool truncate,
                                     bool& cut) {
  cut = false;
  // The buffer is zero-filled, so the tail of a short string and a False boolean need no writes.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(field.DataSize()), 0);
  std::uint8_t* p = data.data();
  const TFieldType kind = field.DataType();
  const std::string_view trimmed = Trim(text);
  // The number is read from the trimmed text, but the message quotes the text as given.
  const auto integer = [&](std::int64_t low, std::int64_t high) {
    std::int64_t value;
    if (!ReadInteger(trimmed, low, high, value))
      throw EValueText(Quoted(text) + " is not an integer from " + std::to_string(low) + " to " +
                       std::to_string(high));
    return value;
  };
  switch (kind) {
    case ftString:
    case ftFixedChar: {
      // FormatValue ends a string at its first NUL, so a NUL inside the text would not read back.
      if (text.find('\0') != std::string_view::npos)
        throw EValueText("the text holds a NUL character, which a string field cannot store");
      const std::size_t size = static_cast<std::size_t>(field.Size());
      if (text.size() > size) {
        if (!truncate)
          throw EValueText(Quoted(text) + " is " + std::to_string(text.size()) +
                           " bytes long; the field holds " + std::to_string(size) +
                           " (--truncate cuts it)");
        // Strings are neither trimmed nor padded; a cut goes back to a character boundary through
        // CutPoint.
        text = text.substr(0, CutPoint(text, size));
        cut = true;
      }
      std::memcpy(p, text.data(), text.size());
      break;
    }
    case ftSmallint:
      // A negative value is stored in two's complement; GetLEI16 reads it back as signed.
      PutLE16(p, static_cast<std::uint16_t>(integer(-32768, 32767)));
      break;
    case ftWord:
      PutLE16(p, static_cast<std::uint16_t>(integer(0, 65535)));
      break;
    case ftInteger:
    case ftAutoInc:
      PutLE32(p, static_cast<std::uint32_t>(integer(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max())));
      break;
    case ftLargeint:
      PutLE64(p, static_cast<std::uint64_t>(integer(std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max())));
      break;
    case ftBoolean:
      // Only "true" and "false" in any case are taken; False keeps the zero-filled bytes.
      if (platform::SameTextAscii(trimmed, "true")) {
        PutLE16(p, 1);
      } else if (!platform::SameTextAscii(trimmed, "false")) {
        throw EValueText(Quoted(text) + " is not True or False");
      }
      break;
    case ftFloat:
    case ftCurrency: {
      std::string_view number = trimmed;
      if (!number.empty() && number[0] == '+') number.remove_prefix(1);
      double value = 0;
      const char* end = number.data() + number.size();
      const auto result = std::from_chars(number.data(), end, value);
      // from_chars accepts "inf" and "nan"; text it cannot parse at all, or with bytes left over,
      // is refused here.
      if (number.empty() || result.ptr != end || result.ec == std::errc::invalid_argument)
        throw EValueText(Quoted(text) + " is not a number (1234.5, -1.5e-7, inf, nan)");
      // An out-of-range text such as "1e999" still matches to its end, so it passes the check
      // above and is refused here.
      if (result.ec != std::errc())
        throw EValueText(Quoted(text) + " is beyond the range of a float");
      // The double is stored as its raw bits, which FormatValue reads back with GetLEDouble.
      PutLE64(p, std::bit_cast<std::uint64_t>(value));
      break;
    }
    case ftBCD: {
      const int places = field.Size();
      const std::size_t point = trimmed.find('.');
      std::size_t decimals = 0;
      if (point != std::string_view::npos) {
        const std::size_t last = trimmed.find_last_not_of('0');
        // Trailing zeros do not count: "1.2500" has 2 decimals, and for "5.000" or "10." the last
        // kept digit is not after the point, so the count is 0.
        decimals = last > point ? last - point : 0;
      }
      TBcd value;
      if (!TryStrToBcd(trimmed, places, value))
        throw EValueText(Quoted(text) + " is not a decimal number of at most 32 digits");
      // The count is checked after TryStrToBcd has read the value for `places`, so --truncate only
      // marks the value as cut.
      if (decimals > static_cast<std::size_t>(places)) {
        if (!truncate)
          throw EValueText(Quoted(text) + " has more than " + std::to_string(places) +
                           " decimal places (--truncate rounds it)");
        cut = true;
      }
      WriteBcd(value, p);
      break;
    }
    case ftDate: {
      std::size_t pos = 0;
      std::int32_t day;
      // The whole trimmed text must be the date; anything after it fails.
      if (!ReadDate(trimmed, pos, day) || pos != trimmed.size())
        throw EValueText(Quoted(text) + " is not a date (" + kDateForms + ")");
      PutLE32(p, static_cast<std::uint32_t>(day));
      break;
    }
    case ftTime: {
      std::int32_t ms;
      if (!ReadTime(trimmed, 0, ms))
        throw EValueText(Quoted(text) + " is not a time (" + kTimeForms + ")");
      PutLE32(p, static_cast<std::uint32_t>(ms));
      break;
    }
    case ftDateTime: {
      std::size_t pos = 0;
      std::int32_t day, ms = 0;
      bool ok = ReadDate(trimmed, pos, day);
      if (ok && pos < trimmed.size())
        ok = (trimmed[pos] == 'T' || trimmed[pos] == ' ') && ReadTime(trimmed, pos + 1, ms);
      if (!ok) throw EValueText(Quoted(text) + " is not a date and time (" + kDateTimeForms + ")");
      // EncodeTimestamp's double is stored as its raw bits; FormatValue turns it back with
      // DecodeTimestamp.
      PutLE64(p, std::bit_cast<std::uint64_t>(EncodeTimestamp(day, ms)));
      break;
    }
    case ftBytes:
    case ftVarBytes: {
      bool ok;
      std::string bytes = HexDecode(trimmed, ok);
      if (!ok)
        throw EValueText(Quoted(text) + " is not hexadecimal (two digits per byte, as 00ff10)");
      // A VarBytes field keeps a 2-byte length before its bytes, so that much less room is left
      // for data.
      const std::size_t room = data.size() - (kind == ftVarBytes ? 2 : 0);
      if (bytes.size() > room) {
        if (!truncate)
          throw EValueText(Quoted(text) + " is " + std::to_string(bytes.size()) +
                           " bytes; the field holds " + std::to_string(room) +
                           " (--truncate cuts it)");
        bytes.resize(room);
        cut = true;
      }
      // A Bytes field must be filled exactly: a 4-byte field takes exactly 8 hexadecimal digits.
      if (kind == ftBytes && bytes.size() != room)
        throw EValueText(Quoted(text) + " is " + std::to_string(bytes.size()) +
                         " bytes; the field holds exactly " + std::to_string(room) + " (" +
                         std::to_string(room * 2) + " hexadecimal digits)");
      if (kind == ftVarBytes) {
        PutLE16(p, static_cast<std::uint16_t>(bytes.size()));
        p += 2;
      }
      std::memcpy(p, bytes.data(), bytes.size());
      break;
    }
    default:
      // KeyValue calls ReadNative for any field, so a key given for a kind not handled above also
      // ends here.
      throw EValueText("fields of this kind cannot be given as text");
  }
  return data;
}

// The kinds whose empty text is a value rather than null.
bool HasEmptyValue(TFieldType kind) {
  // For these kinds "" is a zero-length value; for every other kind an empty text means null.
  return kind == ftVarBytes || kind == ftMemo || kind == ftFmtMemo || IsBinaryBlob(kind);
}

}  // namespace

// The kinds whose text is already a JSON number and is written without quotes.
bool WrittenBare(TFieldType kind) {
  switch (kind) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> FormatValue(const TField& field) {
  const TFieldType kind = field.DataType();
  // A blob field is read whole through AsString: binary kinds become hexadecimal, memos keep their
  // text.
  if (field.IsBlob()) {
    if (field.IsNull()) return std::nullopt;
    const std::string bytes = field.AsString();
    return IsBinaryBlob(kind) ? Hex(bytes) : bytes;
  }
  // The buffer holds at least 10 bytes, so the 8-byte reads below stay inside it; a false GetData
  // means the field is null.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(field.DataSize(), 8)) + 2);
  if (!field.GetData(data.data())) return std::nullopt;
  const std::uint8_t* p = data.data();
  switch (kind) {
    case ftString:
    case ftFixedChar:
      // The text ends at the first NUL or at the end of the buffer.
      return std::string(reinterpret_cast<const char*>(p),
                         strnlen(reinterpret_cast<const char*>(p), data.size()));
    case ftSmallint:
      return std::to_string(GetLEI16(p));
    case ftWord:
      return std::to_string(GetLE16(p));
    case ftInteger:
    case ftAutoInc:
      return std::to_string(GetLEI32(p));
    case ftLargeint:
      return std::to_string(GetLEI64(p));
    case ftBoolean:
      // Any nonzero word reads as True.
      return GetLE16(p) ? "True" : "False";
    case ftFloat:
    case ftCurrency:
      return Number(GetLEDouble(p));
    case ftBCD:
      return BcdToStr(ReadBcd(p));
    case ftDate:
      return FormatDateText(GetLEI32(p));
    case ftTime:
      return TimeText(GetLEI32(p));
    case ftDateTime: {
      std::int32_t day = 0, ms = 0;
      DecodeTimestamp(GetLEDouble(p), day, ms);
      // A date and time is always written with a 'T' and full seconds, as "2024-01-31T10:20:30",
      // which ReadDate and ReadTime accept again.
      return FormatDateText(day) + "T" + TimeText(ms);
    }
    case ftBytes:
      return Hex(std::string_view(reinterpret_cast<const char*>(p),
                                  static_cast<std::size_t>(field.DataSize())));
    case ftVarBytes: {
      // The stored length is capped at the field's room, so a bad length cannot read past the
      // field's bytes.
      const std::size_t n =
          std::min<std::size_t>(GetLE16(p), static_cast<std::size_t>(field.DataSize() - 2));
      return Hex(std::string_view(reinterpret_cast<const char*>(p + 2), n));
    }
    default:
      // Other kinds fall back to the field's own AsString text.
      return field.AsString();
  }
}

std::string FormatJsonValue(const TField& field) {
  const std::optional<std::string> text = FormatValue(field);
  if (!text) return "null";
  switch (field.DataType()) {
    case ftBoolean:
      return *text == "True" ? "true" : "false";
    case ftFloat:
    case ftCurrency:
      // JSON has no number for inf or nan, so those floats are written as strings and finite ones
      // as numbers.
      return std::isfinite(field.AsFloat()) ? *text : JsonUtf8String(*text);
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
      // Field texts are CP932 and go through JsonString; the tool's own forms below, such as hex,
      // dates and BCD, go through JsonUtf8String.
      return JsonString(*text);
    default:
      return WrittenBare(field.DataType()) ? *text : JsonUtf8String(*text);
  }
}

// Returns true only when --truncate shortened or rounded the value; null and blob values always
// return false.
bool AssignText(TField& field, std::optional<std::string_view> text, bool truncate) {
  const TFieldType kind = field.DataType();
  // No text, or "" for a kind without an empty value, clears the field: "" for an integer gives
  // null, "" for VarBytes gives zero bytes.
  if (!text || (text->empty() && !HasEmptyValue(kind))) {
    field.Clear();
    return false;
  }
  if (field.IsBlob()) {
    if (IsBinaryBlob(kind)) {
      bool ok;
      // Hex for a binary blob is trimmed first; memo text is stored as given, spaces and all.
      const std::string bytes = HexDecode(Trim(*text), ok);
      if (!ok)
        throw EValueText(Quoted(*text) + " is not hexadecimal (two digits per byte, as 00ff10)");
      field.SetAsString(bytes);
    } else {
      field.SetAsString(*text);
    }
    return false;
  }
  bool cut;
  const std::vector<std::uint8_t> data = ReadNative(field, *text, truncate, cut);
  field.SetData(data.data());
  return cut;
}

// Runs the same parse as AssignText and throws the same errors, but leaves the field unchanged.
bool CheckText(const TField& field, std::optional<std::string_view> text, bool truncate) {
  const TFieldType kind = field.DataType();
  if (!text || (text->empty() && !HasEmptyValue(kind))) return false;
  if (field.IsBlob()) {
    bool ok = true;
    // Only the `ok` flag of the hex parse is used; the bytes are thrown away.
    if (IsBinaryBlob(kind)) HexDecode(Trim(*text), ok);
    if (!ok)
      throw EValueText(Quoted(*text) + " is not hexadecimal (two digits per byte, as 00ff10)");
    return false;
  }
  bool cut;
  ReadNative(field, *text, truncate, cut);
  return cut;
}

// An empty text gives an empty variant; the parse never truncates, so a key too long for its field
// throws.
TVariant KeyValue(const TField& field, std::string_view text) {
  if (text.empty()) return TVariant();
  bool cut;
  const std::vector<std::uint8_t> data = ReadNative(field, text, false, cut);
  const std::uint8_t* p = data.data();
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
      // A string key is the text as given, not the zero-padded buffer.
      return std::string(text);
    case ftSmallint:
      return std::int64_t{GetLEI16(p)};
    case ftWord:
      return std::int64_t{GetLE16(p)};
    case ftInteger:
    case ftAutoInc:
      return std::int64_t{GetLEI32(p)};
    case ftLargeint:
      return GetLEI64(p);
    case ftBoolean:
      return GetLE16(p) != 0;
    case ftFloat:
    case ftCurrency:
      return GetLEDouble(p);
    case ftBCD:
      return BcdToStr(ReadBcd(p));
    case ftDate:
      // A date becomes days from kDayOfDelphiEpoch as a double, and a time becomes a fraction of a
      // day: 12:00 is 43200000 / 86400000 = 0.5.
      return static_cast<double>(GetLEI32(p) - kDayOfDelphiEpoch);
    case ftTime:
      return static_cast<double>(GetLEI32(p)) / static_cast<double>(kMsPerDay);
    case ftDateTime:
      // The stored timestamp is divided by kMsPerDay and shifted by kDayOfDelphiEpoch onto the
      // same day count as dates.
      return GetLEDouble(p) / static_cast<double>(kMsPerDay) - kDayOfDelphiEpoch;
    case ftVarBytes:
      // Only the bytes after the 2-byte length, as many as it gives.
      return std::string(reinterpret_cast<const char*>(p + 2), GetLE16(p));
    default:
      // Other kinds, such as Bytes, give the whole native buffer as a string.
      return std::string(reinterpret_cast<const char*>(p), data.size());
  }
}

}  // namespace rizoda::tool
