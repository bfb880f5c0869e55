// The engine's reversible byte scrambling for tables with a password.
//
// The table password is not a key: the files of an encrypted table are only
// scrambled so that they cannot be read as plain text. For each byte in order:
//   byte := byte XOR L XOR H;  L := L + 1 (mod 256);  H := H - 1 (mod 256)
// starting from a 2-byte seed (L, H). Applying it twice with the same seed
// restores the data.
//
// Two seeds are built into the engine: the header-string seed (the data-file
// header's `Password` and `Description` characters) and the data seed (the
// field descriptor block, record slots, index pages, BLOB headers and blocks).
// Files scrambled by other programs can only be read when those programs use
// the same two values; they are defined here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rizoda {

struct TScrambleSeed {
  std::uint8_t Low;
  std::uint8_t High;
};

inline constexpr TScrambleSeed kHeaderStringSeed{0x4B, 0x56};  // 'K', 'V'
inline constexpr TScrambleSeed kDataSeed{0x52, 0x5B};          // 'R', '['

// Scrambles (or unscrambles) `length` bytes of `buffer` in place.
inline void ScrambleBytes(std::uint8_t* buffer, std::size_t length, TScrambleSeed seed) {
  std::uint8_t low = seed.Low;
  std::uint8_t high = seed.High;
  for (std::size_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<std::uint8_t>(buffer[i] ^ low ^ high);
    ++low;
    --high;
  }
}

// The seed that scrambles a buffer from byte `offset` on as the whole buffer
// scrambled with `seed` would: a part of a page may be scrambled alone.
inline constexpr TScrambleSeed ScrambleSeedAt(TScrambleSeed seed, std::size_t offset) {
  return TScrambleSeed{static_cast<std::uint8_t>(seed.Low + offset),
                       static_cast<std::uint8_t>(seed.High - offset)};
}

}  // namespace rizoda
