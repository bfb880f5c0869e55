#include "engine/expr/exp_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/bcd.h"
#include "engine/storage/date_time.h"
#include "engine/storage/literal_text.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

__extension__ typedef __int128 i128;

bool IsDateOrTimestamp(const TExpType& t) {
  return t.Type == fldDATE || t.Type == fldTIMESTAMP;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

double DateOrTimestampAsDouble(const TExpValue& v, const TExpType& t) {
  return t.Type == fldDATE ? static_cast<double>(v.Int) * static_cast<double>(kMsPerDay) : v.Float;
}

// Keeps the low-order bits of `v` that fit integer type `type`.
std::int64_t WrapToType(std::int64_t v, std::uint8_t type) {
  switch (type) {
    case fldINT16:
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    case fldUINT16:
      return static_cast<std::uint16_t>(v);
    case fldINT32:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    default:
      return v;
  }
}

bool IsStringSource(const TExpType& t) {
  return IsStringLike(t);
}

void PutLittleEndian(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t GetLittleEndian(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads a text of a string type into `dst` for target `dt`.
void ConvertFromText(std::string_view text, TExpValue& dst, const TExpType& dt) {
  std::int32_t i32 = 0;
  std::int64_t i64 = 0, lo = 0, hi = 0;
  double d = 0;
  bool b = false;
  switch (dt.Type) {
    case fldDATE:
      if (ReadDateText(text, i32)) dst.SetInt(i32);
      return;
    case fldTIME:
      if (ReadTimeText(text, i32)) dst.SetInt(i32);
      return;
    case fldTIMESTAMP:
      if (ReadTimestampText(text, d)) dst.SetFloat(d);
      return;
    case fldBOOL:
      if (ReadBooleanText(text, b)) dst.SetInt(b ? 1 : 0);
      return;
    case fldFLOAT:
      if (ReadFloatText(text, d)) dst.SetFloat(d);
      return;
    case fldBCD:
      if (ReadBcdText(text, i64)) dst.SetInt(RoundCurrency(i64, dt.Scale));
      return;
    default:
      if (IntegerTypeRange(dt.Type, lo, hi) && ReadIntegerText(text, lo, hi, i64)) dst.SetInt(i64);
      return;
  }
}

// Converts between numbers (and boolean, which CAST lets meet small integers).
void ConvertNumber(const TExpValue& src, const TExpType& st, TExpValue& dst, const TExpType& dt) {
  if (dt.Type == fldBOOL) {
    // A number as a condition: TRUE when not zero.
    if (st.Type == fldFLOAT) return;
    dst.SetInt(src.Int != 0 ? 1 : 0);
    return;
  }
  if (st.Type == fldBOOL) {
    if (IsIntegerClass(dt)) dst.SetInt(src.Int != 0 ? 1 : 0);
    return;
  }
  if (dt.Type == fldFLOAT) {
    dst.SetFloat(NumberAsDouble(src, st));
    return;
  }
  if (dt.Type == fldBCD) {
    std::int64_t c = 0;
    if (NumberAsCurrency(src, st, c)) dst.SetInt(RoundCurrency(c, dt.Scale));
    return;
  }
  // Integer targets: truncation toward zero, keeping the low-order bits.
  std::int64_t v = 0;
  if (st.Type == fldFLOAT) {
    const double t = std::trunc(src.Float);
    if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) return;
    v = static_cast<std::int64_t>(t);
  } else if (st.Type == fldBCD) {
    v = src.Int / kCurrencyScale;
  } else {
    v = src.Int;
  }
  dst.SetInt(st.Type == dt.Type ? v : WrapToType(v, dt.Type));
}

}  // namespace

std::uint16_t FixedValueSize(std::uint8_t type) {
  switch (type) {
    case fldDATE:
    case fldINT32:
    case fldTIME:
    case fldUINT32:
      return 4;
    case fldBLOB:
    case fldFLOAT:
    case fldTIMESTAMP:
    case fldINT64:
      return 8;
    case fldBOOL:
    case fldINT16:
    case fldUINT16:
      return 2;
    case fldBCD:
      return 34;
    case fldFLOATIEEE:
      return 10;
    default:
      return 0;
  }
}

bool OrderComparable(const TExpType& a, const TExpType& b) {
  if (IsNullType(a) || IsNullType(b)) return true;
  if (IsStringLike(a) && IsStringLike(b)) return true;
  if (IsDateOrTimestamp(a) && IsDateOrTimestamp(b)) return true;
  if (a.Type == fldTIME && b.Type == fldTIME) return true;
  return IsNumber(a) && IsNumber(b);
}

bool EqualComparable(const TExpType& a, const TExpType& b) {
  if (OrderComparable(a, b)) return true;
  if (a.Type == fldBOOL && b.Type == fldBOOL) return true;
  return IsBytesType(a) && IsBytesType(b);
}

TExpType WiderNumeric(const TExpType& a, const TExpType& b) {
  if (a.Type == fldFLOAT || b.Type == fldFLOAT) return TExpType{fldFLOAT, 0, 8, 0};
  if (a.Type == fldBCD || b.Type == fldBCD) {
    const std::uint8_t scale = std::max(a.Type == fldBCD ? a.Scale : std::uint8_t{0},
                                        b.Type == fldBCD ? b.Scale : std::uint8_t{0});
    return TExpType{fldBCD, 0, 34, scale};
  }
  if (a.Type == fldINT64 || b.Type == fldINT64) return TExpType{fldINT64, 0, 8, 0};
  if (a.Type == b.Type) return TExpType{a.Type, 0, FixedValueSize(a.Type), 0};
  return TExpType{fldINT32, 0, 4, 0};
}

double NumberAsDouble(const TExpValue& v, const TExpType& t) {
  if (t.Type == fldFLOAT) return v.Float;
  if (t.Type == fldBCD) return static_cast<double>(v.Int) / static_cast<double>(kCurrencyScale);
  return static_cast<double>(v.Int);
}

bool NumberAsCurrency(const TExpValue& v, const TExpType& t, std::int64_t& currency) {
  i128 c = 0;
  if (t.Type == fldBCD) {
    currency = v.Int;
    return true;
  }
  if (t.Type == fldFLOAT) {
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
  if (IsStringLike(ta) && IsStringLike(tb)) {
    return CollateCompare(pair, a.Text.data(), b.Text.data(), false, 0);
  }
  if (IsNumber(ta) && IsNumber(tb)) {
    if (ta.Type == fldFLOAT || tb.Type == fldFLOAT) {
      // long double holds every int64 exactly.
      const auto as_long_double = [](const TExpValue& v, const TExpType& t) -> long double {
        if (t.Type == fldFLOAT) return v.Float;
        if (t.Type == fldBCD) return static_cast<long double>(v.Int) / kCurrencyScale;
        return static_cast<long double>(v.Int);
      };
      return Sign(as_long_double(a, ta), as_long_double(b, tb));
    }
    if (ta.Type == fldBCD || tb.Type == fldBCD) {
      const i128 x = ta.Type == fldBCD ? i128{a.Int} : i128{a.Int} * kCurrencyScale;
      const i128 y = tb.Type == fldBCD ? i128{b.Int} : i128{b.Int} * kCurrencyScale;
      return Sign(x, y);
    }
    return Sign(a.Int, b.Int);
  }
  if (IsDateOrTimestamp(ta) && IsDateOrTimestamp(tb)) {
    if (ta.Type == fldDATE && tb.Type == fldDATE) return Sign(a.Int, b.Int);
    return Sign(DateOrTimestampAsDouble(a, ta), DateOrTimestampAsDouble(b, tb));
  }
  if (ta.Type == fldBOOL && tb.Type == fldBOOL) {
    return Sign(a.Int != 0 ? 1 : 0, b.Int != 0 ? 1 : 0);
  }
  if (UsesText(ta) && UsesText(tb)) {
    const std::size_t n = std::min(a.Text.size(), b.Text.size());
    const int c = n == 0 ? 0 : std::memcmp(a.Text.data(), b.Text.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return Sign(a.Text.size(), b.Text.size());
  }
  return Sign(a.Int, b.Int);
}

std::string ValueAsText(const TExpValue& v, const TExpType& t) {
  if (v.Null) return {};
  switch (t.Type) {
    case fldSTRING:
    case fldBLOB:
      return std::string(v.Text);
    case fldBYTES:
    case fldVARBYTES: {
      const std::size_t nul = v.Text.find('\0');
      return std::string(v.Text.substr(0, nul));
    }
    case fldFLOAT:
      return FormatFloatText(v.Float);
    case fldBCD:
      return CurrencyToText(v.Int);
    case fldBOOL:
      return v.Int != 0 ? "True" : "False";
    case fldDATE:
      return FormatDateText(static_cast<std::int32_t>(v.Int));
    case fldTIME:
      return FormatTimeText(static_cast<std::int32_t>(v.Int));
    case fldTIMESTAMP:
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
    case fldINT16:
    case fldUINT16:
    case fldBOOL:
      PutLittleEndian(out, static_cast<std::uint64_t>(t.Type == fldBOOL ? (v.Int != 0) : v.Int), 2);
      break;
    case fldINT32:
    case fldDATE:
    case fldTIME:
    case fldUINT32:
      PutLittleEndian(out, static_cast<std::uint64_t>(v.Int), 4);
      break;
    case fldINT64:
      PutLittleEndian(out, static_cast<std::uint64_t>(v.Int), 8);
      break;
    case fldFLOAT:
    case fldTIMESTAMP:
      std::memcpy(&bits, &v.Float, 8);
      PutLittleEndian(out, bits, 8);
      break;
    case fldBCD: {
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
  if (UsesText(t) && t.Type != fldBLOB) {
    if (t.Type == fldSTRING) {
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
    dst.ViewText(std::string_view(reinterpret_cast<const char*>(data), size));
    return;
  }
  std::uint8_t buf[kBcdSize] = {};
  const std::size_t need = t.Type == fldBLOB ? 0 : FixedValueSize(t.Type);
  const std::uint8_t* p = data;
  if (size < need) {
    if (size > 0) std::memcpy(buf, data, size);
    p = buf;
  }
  std::uint64_t bits = 0;
  double d = 0;
  switch (t.Type) {
    case fldINT16:
      dst.SetInt(static_cast<std::int16_t>(GetLittleEndian(p, 2)));
      break;
    case fldUINT16:
      dst.SetInt(static_cast<std::uint16_t>(GetLittleEndian(p, 2)));
      break;
    case fldBOOL:
      dst.SetInt(GetLittleEndian(p, 2) != 0 ? 1 : 0);
      break;
    case fldINT32:
    case fldDATE:
    case fldTIME:
      dst.SetInt(static_cast<std::int32_t>(GetLittleEndian(p, 4)));
      break;
    case fldUINT32:
      dst.SetInt(static_cast<std::uint32_t>(GetLittleEndian(p, 4)));
      break;
    case fldINT64:
      dst.SetInt(static_cast<std::int64_t>(GetLittleEndian(p, 8)));
      break;
    case fldFLOAT:
    case fldTIMESTAMP:
      bits = GetLittleEndian(p, 8);
      std::memcpy(&d, &bits, 8);
      dst.SetFloat(d);
      break;
    case fldBCD: {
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
  dst.SetNull();
  if (src.Null) return;
  const std::size_t max_text = dt.Size > 0 ? dt.Size : 0;
  switch (dt.Type) {
    case fldSTRING: {
      std::string text = ValueAsText(src, st);
      const std::string_view cut = max_text > 1 ? CutToBytes(text, max_text - 1) : text;
      if (!cut.empty()) dst.SetText(cut);
      return;
    }
    case fldBLOB:
      if (UsesText(st)) {
        dst.SetText(src.Text);
      } else {
        dst.SetText(dt.SubType == fldstMEMO ? ValueAsText(src, st) : ValueAsBytes(src, st));
      }
      if (dst.Text.empty()) dst.SetNull();
      return;
    case fldBYTES:
    case fldVARBYTES: {
      std::string bytes = UsesText(st) ? std::string(src.Text) : ValueAsBytes(src, st);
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
    DecodeFieldValue(reinterpret_cast<const std::uint8_t*>(src.Text.data()), src.Text.size(), dt,
                     dst);
    if (dt.Type == fldBCD && !dst.Null) dst.Int = RoundCurrency(dst.Int, dt.Scale);
    return;
  }
  if (st.Type == dt.Type) {
    dst.CopyFrom(src);
    if (dt.Type == fldBCD) dst.Int = RoundCurrency(dst.Int, dt.Scale);
    return;
  }
  std::int32_t day = 0, ms = 0;
  switch (dt.Type) {
    case fldDATE:
      if (st.Type == fldTIMESTAMP) {
        DecodeTimestamp(src.Float, day, ms);
        dst.SetInt(day);
      }
      return;
    case fldTIME:
      if (st.Type == fldTIMESTAMP) {
        DecodeTimestamp(src.Float, day, ms);
        dst.SetInt(ms);
      }
      return;
    case fldTIMESTAMP:
      if (st.Type == fldDATE) {
        dst.SetFloat(EncodeTimestamp(static_cast<std::int32_t>(src.Int), 0));
      } else if (st.Type == fldTIME) {
        dst.SetFloat(EncodeTimestamp(kDayOfDelphiEpoch, static_cast<std::int32_t>(src.Int)));
      }
      return;
    default:
      break;
  }
  if ((IsNumber(st) || st.Type == fldBOOL) && (IsNumber(dt) || dt.Type == fldBOOL)) {
    ConvertNumber(src, st, dst, dt);
  }
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return n;
}

std::size_t CharOffset(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size() && n > 0; --n) {
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return i;
}

std::string_view CutToBytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t i = 0;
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
  for (std::size_t i = from; i + needle.size() <= text.size();) {
    if (text.compare(i, needle.size(), needle) == 0) return i;
    i += platform::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return std::string_view::npos;
}

}  // namespace rizoda
