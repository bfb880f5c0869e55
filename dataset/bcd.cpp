#include "dataset/bcd.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

#include "dataset/format_settings.h"
#include "dataset/text_utils.h"

namespace dataset {

TBcd ReadBcd(const void* bytes) {
  TBcd v;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  v.Precision = p[0];
  v.SignSpecialPlaces = p[1];
  std::memcpy(v.Fraction.data(), p + 2, v.Fraction.size());
  return v;
}

void WriteBcd(const TBcd& value, void* bytes) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  p[0] = value.Precision;
  p[1] = value.SignSpecialPlaces;
  std::memcpy(p + 2, value.Fraction.data(), value.Fraction.size());
}

std::string BcdToStr(const TBcd& value) {
  const int precision = std::min<int>(value.Precision, kMaxBcdPrecision);
  const int places = std::min(value.Places(), precision);
  std::string int_part, frac_part;
  for (int i = 0; i < precision; ++i) {
    const int d = value.Digit(i);
    const char c = static_cast<char>('0' + (d <= 9 ? d : 0));
    if (i < precision - places)
      int_part += c;
    else
      frac_part += c;
  }
  while (!int_part.empty() && int_part.front() == '0') int_part.erase(int_part.begin());
  while (!frac_part.empty() && frac_part.back() == '0') frac_part.pop_back();
  if (int_part.empty()) int_part = "0";
  std::string out = (value.Negative() && (int_part != "0" || !frac_part.empty())) ? "-" : "";
  out += int_part;
  if (!frac_part.empty()) {
    out += FormatSettings().DecimalSeparator;
    out += frac_part;
  }
  return out;
}

namespace {

// Builds a precision-32 value from decimal digit strings, rounding the
// fraction to `places` digits.
bool Build(bool negative, std::string int_part, std::string frac_part, int places, TBcd& out) {
  if (places < 0 || places > kMaxBcdPlaces) return false;
  while (!int_part.empty() && int_part.front() == '0') int_part.erase(int_part.begin());
  bool round_up = false;
  if (static_cast<int>(frac_part.size()) > places) {
    round_up = frac_part[static_cast<std::size_t>(places)] >= '5';
    frac_part.resize(static_cast<std::size_t>(places));
  }
  while (static_cast<int>(frac_part.size()) < places) frac_part += '0';
  std::string digits = int_part + frac_part;
  if (round_up) {
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
      digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[static_cast<std::size_t>(i)];
  }
  if (static_cast<int>(digits.size()) > kMaxBcdPrecision) return false;
  digits.insert(0, static_cast<std::size_t>(kMaxBcdPrecision) - digits.size(), '0');
  TBcd v;
  v.Precision = kMaxBcdPrecision;
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  v.SignSpecialPlaces = static_cast<std::uint8_t>(((negative && !zero) ? 0x80 : 0) | places);
  for (int i = 0; i < kMaxBcdPrecision; ++i) {
    const auto d = static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)] - '0');
    v.Fraction[static_cast<std::size_t>(i / 2)] |=
        (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
  }
  out = v;
  return true;
}

}  // namespace

bool TryStrToBcd(std::string_view text, int places, TBcd& out) {
  const std::string t = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string int_part, frac_part;
  bool point = false, digits = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      (point ? frac_part : int_part) += c;
      digits = true;
    } else if (c == FormatSettings().DecimalSeparator && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits && Build(negative, int_part, frac_part, places, out);
}

double BcdToDouble(const TBcd& value) {
  std::string s = BcdToStr(value);
  const char sep = FormatSettings().DecimalSeparator;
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
  const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exponent);
  // digits[0] is the digit of 10^exponent.
  const int integer_digits = exponent + 1;
  if (integer_digits > kMaxBcdPrecision) return false;
  std::string int_part, frac_part;
  if (integer_digits <= 0) {
    frac_part.assign(static_cast<std::size_t>(-integer_digits), '0');
    frac_part += digits;
  } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
    int_part = digits;
    int_part.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
  } else {
    int_part = digits.substr(0, static_cast<std::size_t>(integer_digits));
    frac_part = digits.substr(static_cast<std::size_t>(integer_digits));
  }
  return Build(value < 0, int_part, frac_part, places, out);
}

}  // namespace dataset
