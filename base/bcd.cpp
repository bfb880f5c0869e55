/*
 * Converts between the 34-byte packed decimal layout, exact decimal text and the 64-bit currency
 * count of ten-thousandths. The readers walk the digit nibbles through Nibble. The writers first
 * build a plain digit string, then PackDigits right-aligns it within the precision and sets the
 * sign and scale. Intermediate values are 128-bit and are narrowed only after FitsInt64 passes.
 * Every rounding here goes half away from zero.
 */
#include "base/bcd.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rizoda {
namespace {

// The __extension__ keyword keeps pedantic compiler modes from warning about the 128-bit integer
// type.
__extension__ typedef __int128 i128;

constexpr i128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<std::int64_t>::min();
// Beyond this many units a magnitude cannot become a currency value.
constexpr i128 kUnitsLimit = static_cast<i128>(1000000000000000000LL);

// Even indexes are the high nibble; index 3, for example, is the low nibble of the second digit
// byte.
int Nibble(const std::uint8_t* bcd, int i) {
  const std::uint8_t byte = bcd[kBcdDigitsOffset + static_cast<std::size_t>(i / 2)];
  return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void SetNibble(std::uint8_t* bcd, int i, int digit) {
  std::uint8_t& byte = bcd[kBcdDigitsOffset + static_cast<std::size_t>(i / 2)];
  if (i % 2 == 0) {
    byte = static_cast<std::uint8_t>((byte & 0x0F) | (digit << 4));
  } else {
    byte = static_cast<std::uint8_t>((byte & 0xF0) | digit);
  }
}

bool FitsInt64(i128 v) {
  return v >= kInt64Min && v <= kInt64Max;
}

// Writes a packed value from its sign, scale and decimal digits (most
// significant first, already at `scale` decimals): precision 32, or as many
// digits as the value has when that is more (up to the 64 nibbles). Zero never
// carries the sign bit.
void PackDigits(bool negative, int scale, std::string_view digits, std::uint8_t* bcd) {
  // Leading zeros are stripped, and an all-zero string becomes empty, so count is 0 and the sign
  // bit is left off.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  const int count = std::min(static_cast<int>(digits.size()), kBcdMaxDigits);
  // Digits "1250" give count 4 and precision 32, so they occupy nibbles 28 to 31 and the nibbles
  // before them stay 0.
  const int precision = std::max(kBcdEnginePrecision, count);
  std::memset(bcd, 0, kBcdSize);
  bcd[kBcdPrecisionOffset] = static_cast<std::uint8_t>(precision);
  bcd[kBcdSignScaleOffset] = static_cast<std::uint8_t>((negative && count > 0 ? kBcdSignBit : 0) |
                                                       (scale & kBcdScaleMask));
  for (int k = 0; k < count; ++k) {
    SetNibble(bcd, precision - count + k, digits[static_cast<std::size_t>(k)] - '0');
  }
}

// "[+|-]digits[<separator>digits]" with at least one digit and nothing else.
struct TDecimalText {
  bool Negative = false;
  std::string_view Integer;
  std::string_view Fraction;
};

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-12.5" gives Negative, "12" and "5". ".5" and "5." are accepted; ".", "" and "1.2.3" are
// rejected, the last because its fraction "2.3" contains a non-digit.
bool ParseDecimal(std::string_view text, char separator, TDecimalText& out) {
  out = TDecimalText{};
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    out.Negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find(separator);
  out.Integer = text.substr(0, point);
  if (point != std::string_view::npos) out.Fraction = text.substr(point + 1);
  return IsDigits(out.Integer) && IsDigits(out.Fraction) &&
         !(out.Integer.empty() && out.Fraction.empty());
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool BcdToCurrency(const std::uint8_t* bcd, std::int64_t& currency) {
  const int precision = bcd[kBcdPrecisionOffset];
  if (precision == 0) {
    currency = 0;
    return true;
  }
  if (precision > kBcdMaxDigits) return false;
  const bool negative = (bcd[kBcdSignScaleOffset] & kBcdSignBit) != 0;
  const int scale = bcd[kBcdSignScaleOffset] & kBcdScaleMask;
  const int integer_digits = precision - scale;
  i128 acc = 0;
  int round_digit = 0;
  for (int i = 0; i < precision; ++i) {
    const int digit = Nibble(bcd, i);
    if (digit > 9) return false;
    if (i < integer_digits) {
      acc = acc * 10 + digit;
      // Stopping at 10^18 units keeps the multiplication well inside 128 bits even with 64 digits;
      // such a value times 10^4 is already past the 64-bit range.
      if (acc > kUnitsLimit) return false;
      continue;
    }
    const int place = i - integer_digits;  // 0 = first decimal
    // The first four decimals join acc and the fifth is kept only for rounding; later digits are
    // ignored. So 1.23455 gives 12345 plus 1, which is 12346.
    if (place < kCurrencyDecimals) {
      acc = acc * 10 + digit;
    } else if (place == kCurrencyDecimals) {
      round_digit = digit;
    }
  }
  // Scales below four are padded: "12.50" at scale 2 gives acc 1250, which is multiplied by 100 to
  // make 125000.
  for (int taken = std::min(scale, kCurrencyDecimals); taken < kCurrencyDecimals; ++taken)
    acc *= 10;
  // The magnitude is rounded before the sign is applied, which makes the rounding half away from
  // zero.
  if (round_digit >= 5) acc += 1;
  if (negative) acc = -acc;
  if (!FitsInt64(acc)) return false;
  currency = static_cast<std::int64_t>(acc);
  return true;
}

void CurrencyToBcd(std::int64_t currency, int scale, std::uint8_t* bcd) {
  scale = std::clamp(scale, 0, kBcdEnginePrecision);
  // Currency 123456 (12.3456) at scale 2 rounds to 123500. Dividing twice by 10 leaves 1235, which
  // is packed as 12.35.
  const std::int64_t rounded = RoundCurrency(currency, std::min(scale, kCurrencyDecimals));
  const bool negative = rounded < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(rounded) : static_cast<std::uint64_t>(rounded);
  // The digits at `scale` decimals: below four the dropped digits are zeros
  // (already rounded), above four the missing ones are.
  for (int dropped = kCurrencyDecimals - scale; dropped > 0; --dropped) magnitude /= 10;
  std::string digits = std::to_string(magnitude);
  // At scale 6, 125000 becomes "12500000", which reads as 12.500000; PackDigits raises the
  // precision if these digits exceed 32.
  if (scale > kCurrencyDecimals)
    digits.append(static_cast<std::size_t>(scale - kCurrencyDecimals), '0');
  PackDigits(negative, scale, digits, bcd);
}

bool TextToBcd(std::string_view text, int scale, char separator, std::uint8_t* bcd) {
  TDecimalText parsed;
  if (scale < 0 || scale > kBcdEnginePrecision || !ParseDecimal(text, separator, parsed)) {
    return false;
  }
  const auto places = static_cast<std::size_t>(scale);
  std::string digits(parsed.Integer);
  // "12.345" at scale 2 keeps "1234"; the next digit '5' rounds it up to "1235". For "9.99" at
  // scale 1 the carry passes through the nines and a '1' is put in front, giving "100", which is
  // 10.0.
  digits += parsed.Fraction.substr(0, places);
  digits.append(places - std::min(places, parsed.Fraction.size()), '0');
  if (parsed.Fraction.size() > places && parsed.Fraction[places] >= '5') {
    // Half away from zero: carry through the nines.
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // The check comes before PackDigits, so `bcd` is never written when there are too many digits.
  if (static_cast<int>(digits.size()) > kBcdEnginePrecision) return false;
  PackDigits(parsed.Negative, scale, digits, bcd);
  return true;
}

bool BcdToText(const std::uint8_t* bcd, std::string& text, TBcdDecimals decimals, char separator) {
  const int precision = bcd[kBcdPrecisionOffset];
  if (precision == 0) {
    text = "0";
    return true;
  }
  if (precision > kBcdMaxDigits) return false;
  const bool negative = (bcd[kBcdSignScaleOffset] & kBcdSignBit) != 0;
  const int scale = bcd[kBcdSignScaleOffset] & kBcdScaleMask;
  std::string integer_part;
  // The fraction starts as all '0' characters, so a scale larger than the precision leaves the
  // implicit leading decimals as zeros. Negative places belong to the integer part, where leading
  // zeros are skipped.
  std::string fraction(static_cast<std::size_t>(scale), '0');
  bool nonzero = false;
  for (int i = 0; i < precision; ++i) {
    const int digit = Nibble(bcd, i);
    if (digit > 9) return false;
    nonzero = nonzero || digit != 0;
    const int place = i - (precision - scale);
    if (place < 0) {
      if (!integer_part.empty() || digit != 0)
        integer_part.push_back(static_cast<char>('0' + digit));
    } else {
      fraction[static_cast<std::size_t>(place)] = static_cast<char>('0' + digit);
    }
  }
  text.clear();
  if (negative && nonzero) text.push_back('-');
  text += integer_part.empty() ? "0" : integer_part;
  if (decimals == TBcdDecimals::kSignificant) {
    // When the decimals are all zeros, find_last_not_of returns npos and npos + 1 is 0, so the
    // whole fraction is erased and no separator is written: "3.00" becomes "3".
    fraction.erase(std::min(fraction.find_last_not_of('0') + 1, fraction.size()));
  }
  if (!fraction.empty()) {
    text += separator;
    text += fraction;
  }
  return true;
}

bool TextToCurrency(std::string_view text, std::int64_t& currency) {
  TDecimalText parsed;
  // Unlike TextToBcd, this fixes '.' as the separator and trims the surrounding blanks first.
  if (!ParseDecimal(TrimBlanks(text), '.', parsed)) return false;
  i128 acc = 0;
  for (const char c : parsed.Integer) {
    acc = acc * 10 + (c - '0');
    if (acc > kUnitsLimit) return false;
  }
  for (std::size_t place = 0; place < static_cast<std::size_t>(kCurrencyDecimals); ++place) {
    // Missing decimals count as zeros, so "12.5" gives 125000.
    acc = acc * 10 + (place < parsed.Fraction.size() ? parsed.Fraction[place] - '0' : 0);
  }
  const std::size_t round_place = static_cast<std::size_t>(kCurrencyDecimals);
  if (parsed.Fraction.size() > round_place && parsed.Fraction[round_place] >= '5') acc += 1;
  if (parsed.Negative) acc = -acc;
  if (!FitsInt64(acc)) return false;
  currency = static_cast<std::int64_t>(acc);
  return true;
}

std::string CurrencyToText(std::int64_t currency) {
  const bool negative = currency < 0;
  // Negating in unsigned arithmetic also handles the most negative int64, whose negation would
  // overflow as a signed value.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(currency) : static_cast<std::uint64_t>(currency);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / kCurrencyScale);
  std::uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
    // Adding 10000 and dropping the leading '1' zero-pads the fraction to four digits. For 12.005:
    // 50 becomes "10050", then "0050", then "005" once trailing zeros are trimmed.
    std::string digits = std::to_string(fraction + kCurrencyScale).substr(1);  // 4 digits
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::int64_t RoundCurrency(std::int64_t currency, int decimals) {
  if (decimals >= kCurrencyDecimals) return currency;
  if (decimals < 0) decimals = 0;
  i128 unit = 1;
  // The unit is 10^(4 - decimals); decimals 2 gives 100.
  for (int d = decimals; d < kCurrencyDecimals; ++d) unit *= 10;
  const i128 value = currency;
  i128 quotient = value / unit;
  const i128 rest = value % unit;
  // The 128-bit division truncates toward zero, and these two checks round the remainder away from
  // it. 12345 gives remainder 45, which is under half, so 12300; -12350 gives -50, which reaches
  // half, so -12400.
  if (rest * 2 >= unit) ++quotient;
  if (rest * 2 <= -unit) --quotient;
  const i128 result = quotient * unit;
  // When the rounded value leaves the int64 range, the input is returned unchanged.
  return FitsInt64(result) ? static_cast<std::int64_t>(result) : currency;
}

}  // namespace rizoda
