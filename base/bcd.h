// The packed decimal (BCD, type 8) of records and its conversion to the
// engine's 64-bit fixed-point "currency" form.
//
// Record layout of a BCD value, 34 bytes:
//
//   Offset  Width  Meaning
//   0       1      precision: number of digits P (0..64); the engine writes 32.
//                  P = 0 reads as zero.
//   1       1      bit 7: sign (1 = negative); bits 0..5: decimal places S.
//   2       32     digit nibbles, two per byte, high nibble first, most
//                  significant digit first. The first P nibbles are the number's
//                  digits, of which the last S are decimals; later nibbles are 0.
//
// So -12.5 with scale 2 is precision 32, byte 1 = 0x82, and the 32 digits
// 000...001250 in bytes 2..17 (byte 16 = 0x12, byte 17 = 0x50).
//
// Wherever the engine computes with a BCD value (defaults, minimum and maximum
// checks, keys, expressions) it goes through the currency form: a signed count
// of ten-thousandths in 64 bits. More than four decimals round half away from
// zero. The dataset framework reads and writes the exact decimal text instead
// (TextToBcd, BcdToText): the one codec of these bytes for both.
//
// A value is unreadable when its precision is above 64 or a digit nibble is
// above 9; both readers say so, and their callers take it as zero.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rizoda {

// A stored BCD value: precision, sign and scale, then 32 bytes of digits.
inline constexpr std::size_t kBcdSize = 34;

inline constexpr std::size_t kBcdPrecisionOffset = 0;
inline constexpr std::size_t kBcdSignScaleOffset = 1;
inline constexpr std::size_t kBcdDigitsOffset = 2;
inline constexpr std::size_t kBcdDigitBytes = 32;
inline constexpr int kBcdMaxDigits = 64;
inline constexpr std::uint8_t kBcdSignBit = 0x80;
inline constexpr std::uint8_t kBcdScaleMask = 0x3F;
inline constexpr int kBcdEnginePrecision = 32;
static_assert(kBcdDigitsOffset + kBcdDigitBytes == kBcdSize);

// Ten-thousandths per unit of the currency form.
inline constexpr std::int64_t kCurrencyScale = 10000;
inline constexpr int kCurrencyDecimals = 4;

// Reads a packed value as currency. False when the value cannot be read: a
// precision above 64, a digit nibble above 9, or a magnitude beyond the 64-bit
// range. Precision 0 reads as 0.
bool BcdToCurrency(const std::uint8_t* bcd, std::int64_t& currency);

// Writes `currency` as a packed value with precision 32 and `scale` decimal
// places (0..32; larger scales are taken as 32), rounding half away from zero
// when the scale is below four. Zero never carries the sign bit. A value that
// needs more than 32 digits at that scale (large values at large scales)
// gets the precision its digits need, so no digit is lost.
void CurrencyToBcd(std::int64_t currency, int scale, std::uint8_t* bcd);

// Which decimals BcdToText writes: as many as the scale ("-12.50"), or those
// up to the last that is not zero ("-12.5", "3").
enum class TBcdDecimals { kAll, kSignificant };

// The exact decimal text of a packed value ("-12.50" for the example above:
// no leading zeros, `separator` before the decimals, none when there are
// none to write). A scale above the precision has implicit zeros after the
// separator (precision 2, scale 5, digits 12: "0.00012"). Zero has no sign.
// False when the value is unreadable as for BcdToCurrency (the range limit
// aside).
bool BcdToText(const std::uint8_t* bcd, std::string& text,
               TBcdDecimals decimals = TBcdDecimals::kAll, char separator = '.');

// Reads "[+|-]digits[<separator>digits]" (at least one digit, nothing around
// it) exactly, as a packed value of precision 32 with `scale` (0..32) decimal
// places, rounding half away from zero beyond them. False for any other text,
// a scale out of range, or a value that needs more than 32 digits; `bcd` is
// written only on success.
bool TextToBcd(std::string_view text, int scale, char separator, std::uint8_t* bcd);

// Reads "[+|-]digits[.digits]" (at least one digit; surrounding blanks allowed)
// as currency, rounding half away from zero beyond four decimals. False for any
// other text or a value beyond the fixed-point range.
bool TextToCurrency(std::string_view text, std::int64_t& currency);

// The general text of a currency value: up to four decimals without trailing
// zeros, "." as separator ("12.5", "-3", "0.0001").
std::string CurrencyToText(std::int64_t currency);

// Rounds a currency value to `decimals` (0..4) places, halves away from zero.
// Values at the edge of the range are left as they are when rounding would
// leave it.
std::int64_t RoundCurrency(std::int64_t currency, int decimals);

}  // namespace rizoda
