/*
 * Converts packed decimal values between the TBcd struct, the 34-byte engine form, text and
 * double, all through the rizoda codec. ReadBcd and WriteBcd copy the precision byte, the
 * sign/scale byte and the digit bytes at the codec's offsets. The text conversions write or read a
 * local byte buffer, pass it to rizoda::BcdToText or rizoda::TextToBcd with the format settings'
 * decimal separator, and the double conversions go through that text.
 */
#include "dataset/bcd.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/bcd.h"
#include "dataset/format_settings.h"
#include "dataset/text_utils.h"

namespace dataset {

TBcd ReadBcd(const void* bytes) {
  TBcd v;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  v.Precision = p[rizoda::kBcdPrecisionOffset];
  v.SignSpecialPlaces = p[rizoda::kBcdSignScaleOffset];
  std::memcpy(v.Fraction.data(), p + rizoda::kBcdDigitsOffset, v.Fraction.size());
  return v;
}

void WriteBcd(const TBcd& value, void* bytes) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  p[rizoda::kBcdPrecisionOffset] = value.Precision;
  p[rizoda::kBcdSignScaleOffset] = value.SignSpecialPlaces;
  std::memcpy(p + rizoda::kBcdDigitsOffset, value.Fraction.data(), value.Fraction.size());
}

std::string BcdToStr(const TBcd& value) {
  std::uint8_t bytes[kBcdSize];
  WriteBcd(value, bytes);
  std::string text;
  if (!rizoda::BcdToText(bytes, text, rizoda::TBcdDecimals::kSignificant,
                         FormatSettings().DecimalSeparator)) {
    return "0";  // unreadable: zero, as the engine's keys and checks take it
  }
  return text;
}

bool TryStrToBcd(std::string_view text, int places, TBcd& out) {
  std::uint8_t bytes[kBcdSize];
  // The text is trimmed first. On failure `out` is left as it was.
  if (!rizoda::TextToBcd(Trim(text), places, FormatSettings().DecimalSeparator, bytes)) {
    return false;
  }
  out = ReadBcd(bytes);
  return true;
}

double BcdToDouble(const TBcd& value) {
  std::string s = BcdToStr(value);
  const char sep = FormatSettings().DecimalSeparator;
  // BcdToStr writes the format's separator, but from_chars only reads '.', so it is swapped back.
  // If parsing fails, from_chars leaves v at 0.
  for (char& c : s)
    if (c == sep) c = '.';
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);  // not strtod: no C locale
  return v;
}

bool TryDoubleToBcd(double value, int places, TBcd& out) {
  if (!std::isfinite(value)) return false;
  // The value's 15 significant digits (exact for every value a user typed),
  // placed by the exponent in positional form: the general text form would
  // switch to an exponent for small and large values, which BCD text has not.
  char text[40];
  // Scientific form with 14 fraction digits gives 15 significant digits of the magnitude; the sign
  // is added back when the positional text is built. For 1234.5 this is "1.23450000000000e+03".
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 14);
  if (ec != std::errc()) return false;
  const std::string_view form(text, static_cast<std::size_t>(end - text));
  const std::size_t e = form.find('e');
  if (e == std::string_view::npos || e < 1) return false;
  std::string digits;
  for (char c : form.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  int exponent = 0;
  const std::string_view exp_text = form.substr(e + 1);
  // from_chars does not accept a leading '+', so it is skipped ("e+03" gives 3).
  const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exponent);
  // digits[0] is the digit of 10^exponent.
  const int integer_digits = exponent + 1;
  if (integer_digits > kMaxBcdPrecision) return false;
  std::string int_part, frac_part;
  if (integer_digits <= 0) {
    // For 0.00125 the exponent is -3 and integer_digits is -2, so frac_part is "00" followed by
    // "125000000000000", with an empty int_part.
    frac_part.assign(static_cast<std::size_t>(-integer_digits), '0');
    frac_part += digits;
  } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
    // For 1e20 integer_digits is 21, so int_part is the 15 digits padded with 6 zeros.
    int_part = digits;
    int_part.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
  } else {
    int_part = digits.substr(0, static_cast<std::size_t>(integer_digits));
    frac_part = digits.substr(static_cast<std::size_t>(integer_digits));
  }
  const std::string positional = (value < 0 ? "-" : "") + int_part + "." + frac_part;
  std::uint8_t bytes[kBcdSize];
  // The positional text is always built with '.', whatever the format's separator is.
  if (!rizoda::TextToBcd(positional, places, '.', bytes)) return false;
  out = ReadBcd(bytes);
  return true;
}

}  // namespace dataset
