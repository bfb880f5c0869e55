// Packed decimal values (the BCD field's native form, 34 bytes):
//
//   offset  width  meaning
//   0       1      precision: number of digits (0 reads as zero)
//   1       1      bit 7 sign (1 = negative), bits 0..5 decimal places
//   2       32     the digits as 4-bit values, two per byte, high nibble first,
//                  most significant digit first
//
// Values made here carry precision 32. Conversions to text are exact; to and
// from double they go through the 15-digit decimal form. The bytes and the
// texts are the engine's codec (base/bcd.h): a value reads here as it reads in
// the engine's keys, checks and expressions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bcd.h"

namespace dataset {

inline constexpr std::size_t kBcdSize = rizoda::kBcdSize;
inline constexpr int kMaxBcdPrecision = rizoda::kBcdEnginePrecision;
inline constexpr int kMaxBcdPlaces = rizoda::kBcdEnginePrecision;

struct TBcd {
  std::uint8_t Precision = 0;
  std::uint8_t SignSpecialPlaces = 0;
  std::array<std::uint8_t, rizoda::kBcdDigitBytes> Fraction{};

  bool Negative() const { return (SignSpecialPlaces & 0x80) != 0; }
  int Places() const { return SignSpecialPlaces & 0x3F; }
  // Digit `i` (0 = most significant) of the `Precision` digits.
  int Digit(int i) const {
    const std::uint8_t b = Fraction[static_cast<std::size_t>(i / 2)];
    return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
  }
};

// Reads and writes the 34-byte form.
TBcd ReadBcd(const void* bytes);
void WriteBcd(const TBcd& value, void* bytes);

// Exact decimal text with DecimalSeparator, trailing fraction zeros removed
// ("-12.5", "0"), every digit of the precision (up to 64). A precision of 0
// reads as zero, and so does an unreadable value (a precision above 64, a
// digit above 9), as in the engine.
std::string BcdToStr(const TBcd& value);
// Reads "-12.50" into precision 32 with `places` decimal places (rounding half
// away from zero when the text has more). Fails on bad text or too many integer
// digits for precision 32.
bool TryStrToBcd(std::string_view text, int places, TBcd& out);
double BcdToDouble(const TBcd& value);
bool TryDoubleToBcd(double value, int places, TBcd& out);

}  // namespace dataset
