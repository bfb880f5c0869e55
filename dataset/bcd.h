// Packed decimal values, the BCD field's native form: the 34 bytes of the
// engine's packed decimal (layout and codec in base/bcd.h), held as a value.
//
// Values made here carry precision 32. Conversions to text are exact; to and
// from double they go through the 15-digit decimal form. The bytes and the
// texts are the engine's codec: a value reads here as it reads in the
// engine's keys, checks and expressions.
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
