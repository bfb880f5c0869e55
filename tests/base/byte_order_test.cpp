/*
 * Checks the little- and big-endian put and get helpers for 32-bit, signed 64-bit and double
 * values, and the length-prefixed short-string helpers, including how a stored length is held to
 * the field's capacity.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace rizoda {
namespace {

TEST(ByteOrder, LittleAndBigEndianRoundTrip) {
  std::array<std::uint8_t, 8> b{};
  PutLE32(b.data(), 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(GetLE32(b.data()), 0x11223344u);
  PutBE32(b.data(), 0x11223344u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(GetBE32(b.data()), 0x11223344u);
  PutLEI64(b.data(), -2);
  EXPECT_EQ(GetLEI64(b.data()), -2);
  PutLEDouble(b.data(), 1.0);
  // The IEEE 754 double 1.0 stored little-endian puts its sign and exponent bytes 0x3F and 0xF0
  // last, at indexes 7 and 6.
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(GetLEDouble(b.data()), 1.0);
}

TEST(ByteOrder, ShortStringsClampDamagedLengths) {
  std::array<std::uint8_t, 6> s{};
  // Capacity 5: the length byte comes first and "abcdefgh" is cut to its first 5 characters.
  PutShortString(s.data(), 5, "abcdefgh");
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(GetShortString(s.data(), 5), "abcde");
  PutShortString(s.data(), 5, "ab");
  // Writing the shorter "ab" clears the old 'c' in the unused slot after it.
  EXPECT_EQ(s[3], 0);
  s[0] = 200;  // a damaged length byte never reads past the field
  EXPECT_EQ(GetShortString(s.data(), 5).size(), 5u);
}

}  // namespace
}  // namespace rizoda
