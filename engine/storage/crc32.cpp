#include "engine/storage/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVL_CRC32_FOLDING 1
#endif

namespace rizoda {

std::uint32_t Crc32Portable(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  // zlib takes at most UINT_MAX bytes a call.
  while (count > 0) {
    const std::size_t part = std::min<std::size_t>(count, UINT_MAX);
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(part)));
    data += part;
    count -= part;
  }
  return crc;
}

namespace {

// Slicing by eight, the tables built at compile time.
struct TSlices {
  std::uint32_t T[8][256];
};

constexpr TSlices MakeSlices() {
  TSlices s{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s.T[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int t = 1; t < 8; ++t) s.T[t][i] = (s.T[t - 1][i] >> 8) ^ s.T[0][s.T[t - 1][i] & 0xFF];
  }
  return s;
}

constexpr TSlices kSlices = MakeSlices();

std::uint32_t SliceCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t count) {
  const auto& t = kSlices.T;
  std::uint32_t c = ~crc;
  for (; count >= 8; count -= 8, p += 8) {
    const std::uint32_t lo = c ^ (static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                  static_cast<std::uint32_t>(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; count > 0; --count, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

#ifdef KVL_CRC32_FOLDING

namespace {

#define KVL_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

KVL_FOLD_TARGET inline __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One 128-bit lane folded forward by the distance `k` stands for, with the
// data it lands on.
KVL_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folding with carry-less multiplication (Gopal, Ozturk et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel,
// 2009), in the bit-reflected domain of the CRC-32 polynomial. The constants
// are x^(k) mod P for the fold distances, reflected and shifted as the paper
// gives them: 4 x 128 bits (k1, k2), 128 bits (k3, k4), 64 bits (k5), and
// the Barrett reduction's P and mu.
//
// `count` is at least 64 and a multiple of 16; `crc` is the register, that
// is the CRC so far inverted.
KVL_FOLD_TARGET std::uint32_t FoldCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t count) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = Load(p);
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  count -= 64;

  // Four lanes of 128 bits, each folded 512 bits forward a step.
  while (count >= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
    p += 64;
    count -= 64;
  }

  // The four lanes into one, then 128 bits a step.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (count >= 16) {
    x1 = Fold(x1, k, Load(p));
    p += 16;
    count -= 16;
  }

  // 128 bits to 64.
  __m128i x = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  if (count >= 64 && CanFold()) {
    const std::size_t folded = count & ~static_cast<std::size_t>(15);
    crc = ~FoldCrc(~crc, data, folded);
    data += folded;
    count -= folded;
  }
  return count == 0 ? crc : SliceCrc(crc, data, count);
}

#else

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  return count >= 256 ? Crc32Portable(crc, data, count) : SliceCrc(crc, data, count);
}

#endif

}  // namespace rizoda
