// `FirstDifference`: where two byte ranges first differ, the one comparison
// behind the journal's changed runs and a compressed index leaf's shared
// key prefixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rizoda {

// The first position in [from, to) where a and b differ, or `to`. Most of
// a page written again is as it was: long equal stretches go by in blocks
// the library compares with vector instructions (a short block the compiler
// would compare inline, word by word), the rest eight bytes at a time.
inline std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                                   std::size_t to) {
  constexpr std::size_t kStretch = 512;
  constexpr std::size_t kBlock = 64;
  std::size_t i = from;
  while (i + kStretch <= to && std::memcmp(a + i, b + i, kStretch) == 0) i += kStretch;
  while (i + kBlock <= to && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
  while (i + 8 <= to) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < to && a[i] == b[i]) ++i;
  return i;
}

}  // namespace rizoda
