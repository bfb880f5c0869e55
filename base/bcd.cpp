#include "base/bcd.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rizoda {
namespace {

__extension__ typedef __int128 i128;

constexpr i128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<std::int64_t>::min();
// Beyond this many units a magnitude cannot become a currency value.
constexpr i128 kUnitsLimit = static_cast<i128>(1000000000000000000LL);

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
      if (acc > kUnitsLimit) return false;
      continue;
    }
    const int place = i - integer_digits;  // 0 = first decimal
    if (place < kCurrencyDecimals) {
      acc = acc * 10 + digit;
    } else if (place == kCurrencyDecimals) {
      round_digit = digit;
    }
  }
  for (int taken = std::min(scale, kCurrencyDecimals); taken < kCurrencyDecimals; ++taken)
    acc *= 10;
  if (round_digit >= 5) acc += 1;
  if (negative) acc = -acc;
  if (!FitsInt64(acc)) return false;
  currency = static_cast<std::int64_t>(acc);
  return true;
}

void CurrencyToBcd(std::int64_t currency, int scale, std::uint8_t* bcd) {
  scale = std::clamp(scale, 0, kBcdEnginePrecision);
  const std::int64_t rounded = RoundCurrency(currency, std::min(scale, kCurrencyDecimals));
  const bool negative = rounded < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(rounded) : static_cast<std::uint64_t>(rounded);
  // Digits of the magnitude at `scale` decimals, least significant first.
  int digits[kBcdMaxDigits] = {};
  int count = 0;
  for (int extra = kCurrencyDecimals; extra < scale; ++extra) digits[count++] = 0;
  int dropped = scale < kCurrencyDecimals ? kCurrencyDecimals - scale : 0;
  for (; dropped > 0; --dropped) magnitude /= 10;  // already rounded: these are zeros
  while (magnitude != 0) {
    digits[count++] = static_cast<int>(magnitude % 10);
    magnitude /= 10;
  }
  const int precision = std::max(kBcdEnginePrecision, std::min(count, kBcdMaxDigits));
  std::memset(bcd, 0, kBcdSize);
  bcd[kBcdPrecisionOffset] = static_cast<std::uint8_t>(precision);
  bcd[kBcdSignScaleOffset] =
      static_cast<std::uint8_t>((negative ? kBcdSignBit : 0) | (scale & kBcdScaleMask));
  for (int k = 0; k < count && k < precision; ++k) SetNibble(bcd, precision - 1 - k, digits[k]);
}

bool BcdToText(const std::uint8_t* bcd, std::string& text) {
  const int precision = bcd[kBcdPrecisionOffset];
  if (precision == 0) {
    text = "0";
    return true;
  }
  if (precision > kBcdMaxDigits) return false;
  const bool negative = (bcd[kBcdSignScaleOffset] & kBcdSignBit) != 0;
  const int scale = bcd[kBcdSignScaleOffset] & kBcdScaleMask;
  std::string integer_part;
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
  if (scale > 0) text += "." + fraction;
  return true;
}

bool TextToCurrency(std::string_view text, std::int64_t& currency) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  i128 acc = 0;
  int digits = 0;
  int decimals = -1;  // -1: before the point
  int round_digit = 0;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digits;
    const int digit = c - '0';
    if (decimals < 0) {
      acc = acc * 10 + digit;
      if (acc > kUnitsLimit) return false;
    } else if (decimals < kCurrencyDecimals) {
      acc = acc * 10 + digit;
      ++decimals;
    } else {
      if (decimals == kCurrencyDecimals) round_digit = digit;
      ++decimals;
    }
  }
  if (digits == 0) return false;
  for (int taken = std::max(decimals, 0); taken < kCurrencyDecimals; ++taken) acc *= 10;
  if (round_digit >= 5) acc += 1;
  if (negative) acc = -acc;
  if (!FitsInt64(acc)) return false;
  currency = static_cast<std::int64_t>(acc);
  return true;
}

std::string CurrencyToText(std::int64_t currency) {
  const bool negative = currency < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(currency) : static_cast<std::uint64_t>(currency);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / kCurrencyScale);
  std::uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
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
  for (int d = decimals; d < kCurrencyDecimals; ++d) unit *= 10;
  const i128 value = currency;
  i128 quotient = value / unit;
  const i128 rest = value % unit;
  if (rest * 2 >= unit) ++quotient;
  if (rest * 2 <= -unit) --quotient;
  const i128 result = quotient * unit;
  return FitsInt64(result) ? static_cast<std::int64_t>(result) : currency;
}

}  // namespace rizoda
