/*
 * Converts, compares and decodes expression values across the engine's column types. A value keeps
 * its content in Int, Float or Text, depending on its type. DecodeFieldValue reads little-endian
 * record bytes into a value, and ValueAsBytes writes that encoding back. ConvertValue starts `dst`
 * as NULL and then picks a path by target type: string, blob and bytes targets go through
 * ValueAsText or ValueAsBytes; text sources are parsed by ConvertFromText; bytes sources are
 * decoded as records; date and time kinds convert among themselves; numbers and booleans go
 * through ConvertNumber. The text helpers step over CP932 double-byte characters with
 * platform::IsLeadByte, and no state is shared between calls.
 */
#include "engine/expr/exp_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/bcd.h"
#include "base/date_time.h"
#include "engine/storage/literal_text.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// Products of an int64 and kCurrencyScale are formed in 128 bits, so they can be range-checked
// before they are narrowed back to int64.
__extension__ typedef __int128 i128;

bool IsDateOrTimestamp(const TExpType& t) {
  return t.Type == kTypeDate || t.Type == kTypeTimestamp;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A date keeps a day count in Int, and a timestamp keeps a double in Float. Scaling the day count
// by kMsPerDay puts both on one scale, so a date compares as the start of its day.
double DateOrTimestampAsDouble(const TExpValue& v, const TExpType& t) {
  return t.Type == kTypeDate ? static_cast<double>(v.Int) * static_cast<double>(kMsPerDay) : v.Float;
}

// Keeps the low-order bits of `v` that fit integer type `type`.
std::int64_t WrapToType(std::int64_t v, std::uint8_t type) {
  // The value is reinterpreted through the unsigned type of the target width, keeping only the low
  // bits. For example, 40000 to smallint becomes 40000 as uint16, then -25536 as int16, and 70000
  // becomes 4464. Largeint and all other codes pass through unchanged.
  switch (type) {
    case kTypeSmallint:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    case kTypeWord:
      return static_cast<std::uint16_t>(v);
    case kTypeInteger:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    default:
      return v;
  }
}

bool IsStringSource(const TExpType& t) {
  return IsStringLike(t);
}

// Byte i receives bits 8i to 8i+7, so 0x1234 with width 2 is written as 0x34 then 0x12.
void PutLittleEndian(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads from the highest byte down, so the bytes 0x34 0x12 with width 2 give back 0x1234. Widths
// up to 8 fit the result.
std::uint64_t GetLittleEndian(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads a text of a string type into `dst` for target `dt`.
void ConvertFromText(std::string_view text, TExpValue& dst, const TExpType& dt) {
  // Each reader returns false on text it cannot parse, and `dst` is then left as the caller set it
  // (NULL from ConvertValue). A type with no integer range also falls through without writing.
  std::int32_t i32 = 0;
  std::int64_t i64 = 0, lo = 0, hi = 0;
  double d = 0;
  bool b = false;
  switch (dt.Type) {
    case kTypeDate:
      if (ReadDateText(text, i32)) dst.SetInt(i32);
      return;
    case kTypeTime:
      if (ReadTimeText(text, i32)) dst.SetInt(i32);
      return;
    case kTypeTimestamp:
      if (ReadTimestampText(text, d)) dst.SetFloat(d);
      return;
    case kTypeBoolean:
      if (ReadBooleanText(text, b)) dst.SetInt(b ? 1 : 0);
      return;
    case kTypeFloat:
      if (ReadFloatText(text, d)) dst.SetFloat(d);
      return;
    case kTypeBCD:
      if (ReadBcdText(text, i64)) dst.SetInt(RoundCurrency(i64, dt.Scale));
      return;
    default:
      if (IntegerTypeRange(dt.Type, lo, hi) && ReadIntegerText(text, lo, hi, i64)) dst.SetInt(i64);
      return;
  }
}

// Converts between numbers (and boolean, which CAST lets meet small integers).
void ConvertNumber(const TExpValue& src, const TExpType& st, TExpValue& dst, const TExpType& dt) {
  if (dt.Type == kTypeBoolean) {
    // A number as a condition: TRUE when not zero.
    if (st.Type == kTypeFloat) return;
    dst.SetInt(src.Int != 0 ? 1 : 0);
    return;
  }
  // A boolean source gives 0 or 1 to an integer class; float and BCD targets are left unwritten.
  if (st.Type == kTypeBoolean) {
    if (IsIntegerClass(dt)) dst.SetInt(src.Int != 0 ? 1 : 0);
    return;
  }
  if (dt.Type == kTypeFloat) {
    dst.SetFloat(NumberAsDouble(src, st));
    return;
  }
  if (dt.Type == kTypeBCD) {
    std::int64_t c = 0;
    if (NumberAsCurrency(src, st, c)) dst.SetInt(RoundCurrency(c, dt.Scale));
    return;
  }
  // Integer targets: truncation toward zero, keeping the low-order bits.
  std::int64_t v = 0;
  if (st.Type == kTypeFloat) {
    const double t = std::trunc(src.Float);
    // The bounds are ±2^63, and 2^63 itself does not fit int64, so the test is strict. NaN fails
    // both comparisons, and the value then stays NULL. For example, 3.9 gives 3 and -3.9 gives -3.
    if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) return;
    v = static_cast<std::int64_t>(t);
  } else if (st.Type == kTypeBCD) {
    // BCD values are ten-thousandths, and integer division truncates toward zero: 123456 (12.3456)
    // becomes 12.
    v = src.Int / kCurrencyScale;
  } else {
    v = src.Int;
  }
  // Float and BCD sources are wrapped to the target width as well. A largeint target keeps all 64
  // bits.
  dst.SetInt(st.Type == dt.Type ? v : WrapToType(v, dt.Type));
}

}  // namespace

// Codes not listed, such as the string and bytes types, give 0. Decoding then treats them as
// having no fixed width.
std::uint16_t FixedValueSize(std::uint8_t type) {
  switch (type) {
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
    case kTypeUInt32:
      return 4;
    case kTypeBlob:
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeint:
      return 8;
    case kTypeBoolean:
    case kTypeSmallint:
    case kTypeWord:
      return 2;
    case kTypeBCD:
      return 34;
    case kTypeFloat10:
      return 10;
    default:
      return 0;
  }
}

// NULL pairs with anything. A date may meet a timestamp, a time meets only a time, and any two
// numeric classes pair.
bool OrderComparable(const TExpType& a, const TExpType& b) {
  if (IsNullType(a) || IsNullType(b)) return true;
  if (IsStringLike(a) && IsStringLike(b)) return true;
  if (IsDateOrTimestamp(a) && IsDateOrTimestamp(b)) return true;
  if (a.Type == kTypeTime && b.Type == kTypeTime) return true;
  return IsNumber(a) && IsNumber(b);
}

bool EqualComparable(const TExpType& a, const TExpType& b) {
  if (OrderComparable(a, b)) return true;
  if (a.Type == kTypeBoolean && b.Type == kTypeBoolean) return true;
  return IsBytesType(a) && IsBytesType(b);
}

// The scale is the larger of the BCD operands' scales, and a non-BCD operand counts as 0. Two
// equal integer types keep their type, so integer with smallint gives integer, and largeint with
// word gives largeint.
TExpType WiderNumeric(const TExpType& a, const TExpType& b) {
  if (a.Type == kTypeFloat || b.Type == kTypeFloat) return TExpType{kTypeFloat, 0, 8, 0};
  if (a.Type == kTypeBCD || b.Type == kTypeBCD) {
    const std::uint8_t scale = std::max(a.Type == kTypeBCD ? a.Scale : std::uint8_t{0},
                                        b.Type == kTypeBCD ? b.Scale : std::uint8_t{0});
    return TExpType{kTypeBCD, 0, 34, scale};
  }
  if (a.Type == kTypeLargeint || b.Type == kTypeLargeint) return TExpType{kTypeLargeint, 0, 8, 0};
  if (a.Type == b.Type) return TExpType{a.Type, 0, FixedValueSize(a.Type), 0};
  return TExpType{kTypeInteger, 0, 4, 0};
}

double NumberAsDouble(const TExpValue& v, const TExpType& t) {
  if (t.Type == kTypeFloat) return v.Float;
  if (t.Type == kTypeBCD) return static_cast<double>(v.Int) / static_cast<double>(kCurrencyScale);
  return static_cast<double>(v.Int);
}

// A float is scaled and rounded half away from zero; NaN and results outside ±2^63 return false.
// An integer is scaled in 128 bits: largeint 10^15 gives 10^19, which exceeds the int64 maximum,
// so the result is false.
bool NumberAsCurrency(const TExpValue& v, const TExpType& t, std::int64_t& currency) {
  i128 c = 0;
  if (t.Type == kTypeBCD) {
    currency = v.Int;
    return true;
  }
  if (t.Type == kTypeFloat) {
    const double scaled = std::round(v.Float * static_cast<double>(kCurrencyScale));
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
    currency = static_cast<std::int64_t>(scaled);
    return true;
  }
  c = static_cast<i128>(v.Int) * kCurrencyScale;
  if (c < std::numeric_limits<std::int64_t>::min() ||
      c > std::numeric_limits<std::int64_t>::max()) {
    return false;
  }
  currency = static_cast<std::int64_t>(c);
  return true;
}

int CompareValues(const TExpValue& a, const TExpType& ta, const TExpValue& b, const TExpType& tb,
                  TLocalePair pair) {
  // The tests run in order, so each type class is caught before the generic fallback at the end.
  if (IsStringLike(ta) && IsStringLike(tb)) {
    return CollateCompare(pair, a.Text.data(), b.Text.data(), false, 0);
  }
  if (IsNumber(ta) && IsNumber(tb)) {
    if (ta.Type == kTypeFloat || tb.Type == kTypeFloat) {
      // long double holds every int64 exactly.
      const auto as_long_double = [](const TExpValue& v, const TExpType& t) -> long double {
        if (t.Type == kTypeFloat) return v.Float;
        if (t.Type == kTypeBCD) return static_cast<long double>(v.Int) / kCurrencyScale;
        return static_cast<long double>(v.Int);
      };
      return Sign(as_long_double(a, ta), as_long_double(b, tb));
    }
    // The non-BCD side is raised to ten-thousandths in 128 bits. For integer 2 against BCD 1.5,
    // the comparison is 20000 against 15000, which gives 1.
    if (ta.Type == kTypeBCD || tb.Type == kTypeBCD) {
      const i128 x = ta.Type == kTypeBCD ? i128{a.Int} : i128{a.Int} * kCurrencyScale;
      const i128 y = tb.Type == kTypeBCD ? i128{b.Int} : i128{b.Int} * kCurrencyScale;
      return Sign(x, y);
    }
    return Sign(a.Int, b.Int);
  }
  if (IsDateOrTimestamp(ta) && IsDateOrTimestamp(tb)) {
    if (ta.Type == kTypeDate && tb.Type == kTypeDate) return Sign(a.Int, b.Int);
    // At least one side is a timestamp here, so both are compared as doubles.
    return Sign(DateOrTimestampAsDouble(a, ta), DateOrTimestampAsDouble(b, tb));
  }
  if (ta.Type == kTypeBoolean && tb.Type == kTypeBoolean) {
    // Truth values are first reduced to 0 or 1, so any two non-zero Ints compare equal.
    return Sign(a.Int != 0 ? 1 : 0, b.Int != 0 ? 1 : 0);
  }
  if (UsesText(ta) && UsesText(tb)) {
    const std::size_t n = std::min(a.Text.size(), b.Text.size());
    // Bytes are compared as unsigned over the common prefix, and an equal prefix puts the shorter
    // value first. The n == 0 guard keeps memcmp away from empty views.
    const int c = n == 0 ? 0 : std::memcmp(a.Text.data(), b.Text.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return Sign(a.Text.size(), b.Text.size());
  }
  // Time against time, and any other pair not caught above, compares by Int.
  return Sign(a.Int, b.Int);
}

std::string ValueAsText(const TExpValue& v, const TExpType& t) {
  if (v.Null) return {};
  switch (t.Type) {
    case kTypeString:
    case kTypeBlob:
      return std::string(v.Text);
    case kTypeBytes:
    case kTypeVarBytes: {
      // Bytes text ends at the first NUL. When there is none, substr with npos keeps the whole
      // value.
      const std::size_t nul = v.Text.find('\0');
      return std::string(v.Text.substr(0, nul));
    }
    case kTypeFloat:
      return FormatFloatText(v.Float);
    case kTypeBCD:
      return CurrencyToText(v.Int);
    case kTypeBoolean:
      return v.Int != 0 ? "True" : "False";
    case kTypeDate:
      return FormatDateText(static_cast<std::int32_t>(v.Int));
    case kTypeTime:
      return FormatTimeText(static_cast<std::int32_t>(v.Int));
    case kTypeTimestamp:
      return FormatTimestampText(v.Float);
    default:
      return std::to_string(v.Int);
  }
}

std::string ValueAsBytes(const TExpValue& v, const TExpType& t) {
  std::string out;
  if (v.Null) return out;
  std::uint64_t bits = 0;
  switch (t.Type) {
    case kTypeSmallint:
    case kTypeWord:
    case kTypeBoolean:
      // A boolean is written as 0 or 1, whatever non-zero Int it holds.
      PutLittleEndian(out, static_cast<std::uint64_t>(t.Type == kTypeBoolean ? (v.Int != 0) : v.Int), 2);
      break;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
    case kTypeUInt32:
      PutLittleEndian(out, static_cast<std::uint64_t>(v.Int), 4);
      break;
    case kTypeLargeint:
      PutLittleEndian(out, static_cast<std::uint64_t>(v.Int), 8);
      break;
    case kTypeFloat:
    case kTypeTimestamp:
      // The double's bit pattern is written unchanged.
      std::memcpy(&bits, &v.Float, 8);
      PutLittleEndian(out, bits, 8);
      break;
    case kTypeBCD: {
      std::uint8_t bcd[kBcdSize];
      CurrencyToBcd(v.Int, t.Scale, bcd);
      out.assign(reinterpret_cast<const char*>(bcd), kBcdSize);
      break;
    }
    default:
      out.assign(v.Text.data(), v.Text.size());
      break;
  }
  return out;
}

void DecodeFieldValue(const std::uint8_t* data, std::size_t size, const TExpType& t,
                      TExpValue& dst) {
  // Blob is kept out of this branch because its need is 0; it reaches the default case and is
  // viewed in place.
  if (UsesText(t) && t.Type != kTypeBlob) {
    if (t.Type == kTypeString) {
      // A NUL in the first byte, or an empty field, reads as NULL. Otherwise the text up to the
      // NUL is viewed inside `data`.
      const void* nul = size == 0 ? nullptr : std::memchr(data, 0, size);
      if (nul != nullptr) {
        const std::size_t n =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
        if (n == 0) {
          dst.SetNull();
        } else {
          dst.ViewText(std::string_view(reinterpret_cast<const char*>(data), n));
        }
      } else if (size == 0) {
        dst.SetNull();
      } else {
        // No terminator within the field (a damaged record): take a copy so
        // that the text is terminated.
        dst.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
      }
      return;
    }
    // Bytes and varbytes keep all `size` bytes, NULs included.
    dst.ViewText(std::string_view(reinterpret_cast<const char*>(data), size));
    return;
  }
  // kBcdSize bytes hold the widest fixed value, 34 bytes. A short field is copied into this zeroed
  // buffer, so reads never pass `size`; the missing high bytes read as zero.
  std::uint8_t buf[kBcdSize] = {};
  const std::size_t need = t.Type == kTypeBlob ? 0 : FixedValueSize(t.Type);
  const std::uint8_t* p = data;
  if (size < need) {
    if (size > 0) std::memcpy(buf, data, size);
    p = buf;
  }
  std::uint64_t bits = 0;
  double d = 0;
  switch (t.Type) {
    case kTypeSmallint:
      dst.SetInt(static_cast<std::int16_t>(GetLittleEndian(p, 2)));
      break;
    case kTypeWord:
      dst.SetInt(static_cast<std::uint16_t>(GetLittleEndian(p, 2)));
      break;
    case kTypeBoolean:
      dst.SetInt(GetLittleEndian(p, 2) != 0 ? 1 : 0);
      break;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      dst.SetInt(static_cast<std::int32_t>(GetLittleEndian(p, 4)));
      break;
    case kTypeUInt32:
      dst.SetInt(static_cast<std::uint32_t>(GetLittleEndian(p, 4)));
      break;
    case kTypeLargeint:
      dst.SetInt(static_cast<std::int64_t>(GetLittleEndian(p, 8)));
      break;
    case kTypeFloat:
    case kTypeTimestamp:
      bits = GetLittleEndian(p, 8);
      std::memcpy(&d, &bits, 8);
      dst.SetFloat(d);
      break;
    case kTypeBCD: {
      std::int64_t c = 0;
      if (BcdToCurrency(p, c)) {
        dst.SetInt(c);
      } else {
        dst.SetNull();  // unreadable digits
      }
      break;
    }
    default:
      dst.ViewText(std::string_view(reinterpret_cast<const char*>(data), size));
      break;
  }
}

void ConvertValue(const TExpValue& src, const TExpType& st, TExpValue& dst, const TExpType& dt) {
  // Every branch that fails simply returns, so this early reset is what makes a failed conversion
  // NULL.
  dst.SetNull();
  if (src.Null) return;
  const std::size_t max_text = dt.Size > 0 ? dt.Size : 0;
  switch (dt.Type) {
    case kTypeString: {
      std::string text = ValueAsText(src, st);
      // Leaves one byte of the declared size unused and never splits a double-byte character: Size
      // 5 turns "abcdef" into "abcd". A Size of 0 or 1 keeps the whole text.
      const std::string_view cut = max_text > 1 ? CutToBytes(text, max_text - 1) : text;
      if (!cut.empty()) dst.SetText(cut);
      return;
    }
    case kTypeBlob:
      if (UsesText(st)) {
        dst.SetText(src.Text);
      } else {
        // A memo target receives the display text, and any other blob receives the record
        // encoding. An empty result is NULL.
        dst.SetText(dt.SubType == kSubtypeMemo ? ValueAsText(src, st) : ValueAsBytes(src, st));
      }
      if (dst.Text.empty()) dst.SetNull();
      return;
    case kTypeBytes:
    case kTypeVarBytes: {
      std::string bytes = UsesText(st) ? std::string(src.Text) : ValueAsBytes(src, st);
      // The result is made exactly Size bytes, padded with NULs or cut.
      if (max_text > 0) bytes.resize(max_text, '\0');
      dst.SetText(bytes);
      return;
    }
    default:
      break;
  }
  if (IsStringSource(st)) {
    ConvertFromText(src.Text, dst, dt);
    return;
  }
  if (IsBytesType(st)) {
    // A bytes source is read as the record encoding of the target type. A BCD result is then
    // rounded to the target scale.
    DecodeFieldValue(reinterpret_cast<const std::uint8_t*>(src.Text.data()), src.Text.size(), dt,
                     dst);
    if (dt.Type == kTypeBCD && !dst.Null) dst.Int = RoundCurrency(dst.Int, dt.Scale);
    return;
  }
  if (st.Type == dt.Type) {
    dst.CopyFrom(src);
    // Two BCD types may differ in scale, so a same-type copy is rounded again.
    if (dt.Type == kTypeBCD) dst.Int = RoundCurrency(dst.Int, dt.Scale);
    return;
  }
  // Pairs not handled below, such as integer to date, stay NULL.
  std::int32_t day = 0, ms = 0;
  switch (dt.Type) {
    case kTypeDate:
      if (st.Type == kTypeTimestamp) {
        DecodeTimestamp(src.Float, day, ms);
        dst.SetInt(day);
      }
      return;
    case kTypeTime:
      if (st.Type == kTypeTimestamp) {
        DecodeTimestamp(src.Float, day, ms);
        dst.SetInt(ms);
      }
      return;
    case kTypeTimestamp:
      if (st.Type == kTypeDate) {
        dst.SetFloat(EncodeTimestamp(static_cast<std::int32_t>(src.Int), 0));
      } else if (st.Type == kTypeTime) {
        // A time becomes a timestamp on the day kDayOfDelphiEpoch, and a date becomes one at ms 0.
        dst.SetFloat(EncodeTimestamp(kDayOfDelphiEpoch, static_cast<std::int32_t>(src.Int)));
      }
      return;
    default:
      break;
  }
  if ((IsNumber(st) || st.Type == kTypeBoolean) && (IsNumber(dt) || dt.Type == kTypeBoolean)) {
    ConvertNumber(src, st, dst, dt);
  }
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    // A lead byte pairs with the byte after it as one character, while a lead byte in the last
    // position counts alone. "a" followed by one double-byte character is 3 bytes and 2
    // characters.
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return n;
}

std::size_t CharOffset(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Stops at the text size when n runs past the end.
  for (; i < text.size() && n > 0; --n) {
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return i;
}

std::string_view CutToBytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t i = 0;
  // The loop runs only when the text is longer than max_bytes, so i stays below the size. With max
  // 3, "ab" followed by a two-byte character stops at i = 2, because 2 + 2 > 3.
  for (;;) {
    const std::size_t step =
        platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (i + step > max_bytes) break;
    i += step;
  }
  return text.substr(0, i);
}

std::size_t FindText(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty()) return std::string_view::npos;
  // Advancing by whole characters keeps a match that starts on a trail byte from being reported. A
  // `from` past the end returns npos.
  for (std::size_t i = from; i + needle.size() <= text.size();) {
    if (text.compare(i, needle.size(), needle) == 0) return i;
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return std::string_view::npos;
}

}  // namespace rizoda
