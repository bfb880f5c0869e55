// Floating point texts: the general form, display formats and parsing. Digits
// come from std::to_chars / std::from_chars, which ignore the C locale.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/format_settings.h"
#include "dataset/text_utils.h"

namespace dataset {

namespace {

// |value| rounded to 15 significant digits: `digits` without trailing zeros
// ("15" for 1.5 or 1500) and `exponent` such that the value is 0.<digits> x
// 10^exponent. Zero gives empty digits.
struct TDecimal {
  std::string digits;
  int exponent = 0;
};

TDecimal ToDecimal15(double value) {
  TDecimal d;
  if (value == 0) return d;
  char buf[64];
  // Scientific notation with 14 fraction digits yields 15 significant digits. Example: 1500 prints
  // as 1.50000000000000e+03, the digits trim to "15", and the exponent becomes 3 + 1 = 4, i.e.
  // 0.15 x 10^4.
  auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // d.ddddddddddddddde+XX
  const std::size_t e = s.find('e');
  int exp10 = 0;
  // Skips a '+' after the 'e', because from_chars does not accept a leading plus sign.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  // Joins the first digit with the digits after the point at s[1], dropping the point.
  d.digits = std::string(1, s[0]) + std::string(s.substr(2, e - 2));
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.exponent = exp10 + 1;
  return d;
}

// Rounds `d` to `decimals` places after the decimal point (half away from
// zero on the decimal digits).
void RoundDecimals(TDecimal& d, int decimals) {
  // keep counts the leading digits that survive the cut. Example: 0.125 is digits "125" with
  // exponent 0, so 2 decimals give keep = 2; the dropped '5' rounds up, giving "13", i.e. 0.13.
  const long keep = static_cast<long>(d.exponent) + decimals;
  if (d.digits.empty() || keep >= static_cast<long>(d.digits.size())) return;
  // A cut before the first digit gives zero: 0.004 (digits "4", exponent -2) to 1 decimal gives
  // keep = -1. keep == 0 still rounds: 0.05 to 1 decimal becomes 0.1.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = static_cast<int>(d.digits.size()) - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    // Every kept digit was 9 (or none was kept), so the carry adds a new leading 1 and raises the
    // exponent. Example: 0.96 to 1 decimal gives "1" with exponent 1, i.e. 1.
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// The integer and fraction digit strings of a decimal.
void SplitDecimal(const TDecimal& d, std::string& int_part, std::string& frac_part) {
  int_part.clear();
  frac_part.clear();
  const auto n = static_cast<int>(d.digits.size());
  // A positive exponent puts that many leading digits in the integer part, padded with zeros: "15"
  // with exponent 4 gives "1500" and no fraction. Otherwise the integer part stays empty and the
  // fraction gets -exponent leading zeros: "5" with exponent -2 gives "005".
  if (d.exponent > 0) {
    for (int i = 0; i < d.exponent; ++i)
      int_part += i < n ? d.digits[static_cast<std::size_t>(i)] : '0';
    if (n > d.exponent) frac_part = d.digits.substr(static_cast<std::size_t>(d.exponent));
  } else if (n > 0) {
    frac_part = std::string(static_cast<std::size_t>(-d.exponent), '0') + d.digits;
  }
}

std::string Group(const std::string& digits, char sep) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[i];
    const std::size_t left = n - i - 1;
    // Puts sep before each block of three digits counted from the right: "1234567" gives
    // "1,234,567".
    if (left > 0 && left % 3 == 0) out += sep;
  }
  return out;
}

// One section of a numeric format, analysed.
struct TSection {
  std::string prefix, middle, suffix;  // literals before, among and after the placeholders
  int int_placeholders = 0;
  int int_min = 0;  // placeholders from the first '0' to the point
  int frac_placeholders = 0;
  int frac_min = 0;  // up to the last '0' after the point
  bool thousands = false;
  bool scientific = false;
  char exp_sign = '+';
  std::string exp_letter = "E";
  int exp_digits = 0;
};

TSection Analyse(std::string_view f) {
  TSection s;
  bool seen_placeholder = false, after_point = false, zero_seen = false;
  // Quoted text and other characters collect here and become prefix, middle or suffix once the
  // next placeholder, or the end, shows where they fall. Example: "#,##0.0#" gives 4 integer
  // placeholders, int_min 1, thousands on, 2 fraction placeholders and frac_min 1.
  std::string pending;  // literal text not yet known to be middle or suffix
  auto flush_literal = [&](std::string& where) {
    where += pending;
    pending.clear();
  };
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = f.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? f.size() : end;
      pending.append(f.substr(i + 1, stop - i - 1));
      // An unclosed quote takes the rest of the section as literal text; otherwise i lands on the
      // closing quote, which the loop increment steps past.
      i = stop;
      continue;
    }
    if (c == '0' || c == '#') {
      if (!seen_placeholder)
        flush_literal(s.prefix);
      else
        flush_literal(s.middle);
      seen_placeholder = true;
      // Placeholders after the exponent marker count nothing; the exponent's width comes from the
      // zeros read with the marker.
      if (s.scientific) continue;
      if (after_point) {
        ++s.frac_placeholders;
        if (c == '0') s.frac_min = s.frac_placeholders;
      } else {
        ++s.int_placeholders;
        if (c == '0') zero_seen = true;
        if (zero_seen) ++s.int_min;
      }
      continue;
    }
    if (c == '.' && !s.scientific) {
      if (!seen_placeholder)
        flush_literal(s.prefix);
      else
        flush_literal(s.middle);
      after_point = true;
      seen_placeholder = true;
      continue;
    }
    if (c == ',' && !s.scientific) {
      // A comma only switches grouping on, and only among integer placeholders; it is never kept
      // as a literal.
      if (seen_placeholder && !after_point) s.thousands = true;
      continue;
    }
    // An 'E' or 'e' starts the exponent only when a sign follows it and a placeholder came before
    // it, so "E+00" sets exp_digits to 2. Otherwise the letter is literal text.
    if ((c == 'E' || c == 'e') && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-') &&
        seen_placeholder && !s.scientific) {
      flush_literal(s.middle);
      s.scientific = true;
      s.exp_letter = std::string(1, c);
      s.exp_sign = f[i + 1];
      ++i;
      while (i + 1 < f.size() && f[i + 1] == '0') {
        ++s.exp_digits;
        ++i;
      }
      continue;
    }
    pending += c;
  }
  // With no placeholder, the whole section is prefix and the value's rounded integer digits follow
  // it: "abc" on 12 gives "abc12".
  if (seen_placeholder)
    s.suffix = pending;
  else
    s.prefix += pending;
  return s;
}

std::string FormatSection(const TSection& s, double value) {
  const TFormatSettings& fs = FormatSettings();
  std::string int_part, frac_part, exponent_text;
  TDecimal d = ToDecimal15(value);
  if (s.scientific && !d.digits.empty()) {
    // The mantissa is renormalised so exactly int_digits digits come before the point, and the
    // difference goes to the exponent. Example: "0.00E+00" on 1234.5 gives digits "12345",
    // exponent 4 and exp 3; rounding to 2 places gives "123", so the output is "1.23E+03".
    const int int_digits = std::max(1, s.int_placeholders);
    const int exp = d.exponent - int_digits;
    d.exponent = int_digits;
    RoundDecimals(d, s.frac_placeholders);
    // Example: 9.996 with "0.00E+00" rounds to digits "1" with exponent 2, so shift is 1 and the
    // output is "1.00E+01".
    int shift = d.exponent - int_digits;  // rounding may add a digit
    d.exponent = int_digits;
    SplitDecimal(d, int_part, frac_part);
    const int e = exp + shift;
    std::string digits = std::to_string(std::abs(e));
    while (static_cast<int>(digits.size()) < s.exp_digits) digits.insert(digits.begin(), '0');
    exponent_text = s.exp_letter + (e < 0 ? "-" : (s.exp_sign == '+' ? "+" : "")) + digits;
  } else {
    RoundDecimals(d, s.frac_placeholders);
    SplitDecimal(d, int_part, frac_part);
    // Zero in a scientific section still prints an exponent, made of zeros with at least one
    // digit.
    if (s.scientific)
      exponent_text = s.exp_letter + (s.exp_sign == '+' ? "+" : "") +
                      std::string(static_cast<std::size_t>(std::max(1, s.exp_digits)), '0');
  }
  while (!int_part.empty() && int_part.front() == '0') int_part.erase(int_part.begin());
  while (static_cast<int>(int_part.size()) < s.int_min) int_part.insert(int_part.begin(), '0');
  while (static_cast<int>(frac_part.size()) < s.frac_min) frac_part += '0';
  // Trailing zeros beyond frac_min are dropped, so '#' fraction places show only significant
  // digits.
  while (static_cast<int>(frac_part.size()) > s.frac_min && frac_part.back() == '0')
    frac_part.pop_back();
  std::string out = s.prefix;
  out += s.thousands ? Group(int_part, fs.ThousandSeparator) : int_part;
  if (!frac_part.empty()) {
    out += fs.DecimalSeparator;
    out += frac_part;
  }
  out += s.middle;
  out += exponent_text;
  out += s.suffix;
  return out;
}

std::vector<std::string_view> SplitSections(std::string_view f) {
  // A semicolon inside quotes does not split the format, and a format without one gives a single
  // section.
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (quote) {
      if (f[i] == quote) quote = 0;
    } else if (f[i] == '"' || f[i] == '\'') {
      quote = f[i];
    } else if (f[i] == ';') {
      sections.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(f.substr(start));
  return sections;
}

bool HasDigits(const std::string& s) {
  for (char c : s)
    if (c >= '1' && c <= '9') return true;
  return false;
}

}  // namespace

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  TDecimal d = ToDecimal15(value);
  if (d.digits.empty()) return "0";
  const char point = FormatSettings().DecimalSeparator;
  std::string out = value < 0 ? "-" : "";
  // Uses plain notation while the decimal exponent is from -3 to 15. Examples: 0.0001 (exponent
  // -3) gives "0.0001", 0.00001 gives "1E-5", and 1.5e20 gives "1.5E20".
  if (d.exponent > 15 || d.exponent < -3) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += point;
      out += d.digits.substr(1);
    }
    out += 'E';
    out += std::to_string(d.exponent - 1);
    return out;
  }
  std::string int_part, frac_part;
  SplitDecimal(d, int_part, frac_part);
  out += int_part.empty() ? "0" : int_part;
  if (!frac_part.empty()) {
    out += point;
    out += frac_part;
  }
  return out;
}

std::string FormatFloat(std::string_view format, double value) {
  if (format.empty() || std::isnan(value) || std::isinf(value)) return FloatToStr(value);
  // Sections are positive;negative;zero. The zero section applies only to exact zero, and the
  // negative section gets the absolute value with its own sign text: "0.00;(0.00)" on -2 gives
  // "(2.00)".
  const std::vector<std::string_view> sections = SplitSections(format);
  if (value == 0 && sections.size() >= 3 && !sections[2].empty())
    return FormatSection(Analyse(sections[2]), 0);
  if (value < 0 && sections.size() >= 2 && !sections[1].empty())
    return FormatSection(Analyse(sections[1]), -value);
  std::string text = FormatSection(Analyse(sections[0]), value);
  // A negative value that rounds to zero digits shows no sign.
  if (value < 0 && HasDigits(text)) text.insert(text.begin(), '-');
  return text;
}

bool TryStrToFloat(std::string_view text, double& out) {
  // Rewrites the trimmed text for from_chars: the decimal separator becomes '.', a leading '+' is
  // dropped, and any character other than digits, the separator, e/E or signs fails. Example: with
  // ',' as separator, "+1,5" becomes "1.5".
  std::string t = Trim(text);
  const char point = FormatSettings().DecimalSeparator;
  std::string normal;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') normal += '-';
    ++i;
  }
  bool digits = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      normal += c;
    } else if (c == point) {
      normal += '.';
    } else if (c == 'e' || c == 'E' || c == '+' || c == '-') {
      normal += c;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double v = 0;
  auto res = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (res.ec != std::errc() || res.ptr != normal.data() + normal.size()) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view text) {
  double v;
  if (!TryStrToFloat(text, v)) throw EConvertError(Format(msg::kInvalidFloat, {text}));
  return v;
}

bool TryStrToInt64(std::string_view text, std::int64_t& out) {
  std::string t = Trim(text);
  std::size_t i = (!t.empty() && t[0] == '+') ? 1 : 0;
  if (i < t.size() && t[i] == '-' && i == 1) return false;  // "+-1"
  std::int64_t v = 0;
  // from_chars must read every character without overflow, and at least one character must follow
  // a single skipped '+': "+12" gives 12, while "+" alone fails.
  auto res = std::from_chars(t.data() + i, t.data() + t.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || i == t.size()) return false;
  out = v;
  return true;
}

}  // namespace dataset
