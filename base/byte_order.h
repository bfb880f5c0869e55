// Explicit byte-order helpers for on-disk layouts and index keys.
//
// Table files store every integer little-endian; index keys store their parts
// big-endian so that unsigned byte comparison gives numeric order. Layouts are
// read and written only through these helpers, never by casting a struct onto
// a buffer, so the code is independent of the host's alignment and byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace rizoda {

inline std::uint16_t GetLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLE64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetLE32(p)) | (static_cast<std::uint64_t>(GetLE32(p + 4)) << 32);
}
inline std::int16_t GetLEI16(const std::uint8_t* p) { return static_cast<std::int16_t>(GetLE16(p)); }
inline std::int32_t GetLEI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetLE32(p)); }
inline std::int64_t GetLEI64(const std::uint8_t* p) { return static_cast<std::int64_t>(GetLE64(p)); }
inline double GetLEDouble(const std::uint8_t* p) { return std::bit_cast<double>(GetLE64(p)); }

inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void PutLE64(std::uint8_t* p, std::uint64_t v) {
  PutLE32(p, static_cast<std::uint32_t>(v));
  PutLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void PutLEI16(std::uint8_t* p, std::int16_t v) { PutLE16(p, static_cast<std::uint16_t>(v)); }
inline void PutLEI32(std::uint8_t* p, std::int32_t v) { PutLE32(p, static_cast<std::uint32_t>(v)); }
inline void PutLEI64(std::uint8_t* p, std::int64_t v) { PutLE64(p, static_cast<std::uint64_t>(v)); }
inline void PutLEDouble(std::uint8_t* p, double v) { PutLE64(p, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t GetBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t GetBE32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t GetBE64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(GetBE32(p)) << 32) | GetBE32(p + 4);
}
inline void PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void PutBE64(std::uint8_t* p, std::uint64_t v) {
  PutBE32(p, static_cast<std::uint32_t>(v >> 32));
  PutBE32(p + 4, static_cast<std::uint32_t>(v));
}

// Short strings: one length byte followed by up to `capacity` character bytes
// (capacity + 1 bytes in all). Reading clamps a length byte above the capacity,
// so a damaged file never makes a read run past its field.
inline std::string_view GetShortString(const std::uint8_t* p, std::size_t capacity) {
  std::size_t n = p[0] <= capacity ? p[0] : capacity;
  return {reinterpret_cast<const char*>(p + 1), n};
}
// Writes `s` cut to `capacity` bytes; the unused bytes become zero.
inline void PutShortString(std::uint8_t* p, std::size_t capacity, std::string_view s) {
  std::size_t n = s.size() <= capacity ? s.size() : capacity;
  p[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(p + 1, s.data(), n);  // an empty view may have no data
  std::memset(p + 1 + n, 0, capacity - n);
}

}  // namespace rizoda
