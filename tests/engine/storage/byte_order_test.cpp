/*
 * Checks the storage encoding helpers: little- and big-endian integers and doubles,
 * length-prefixed short strings, the scramble routine with both seeds, and the field sizes and
 * auto-increment check of the data-file layout.
 */
#include "engine/storage/byte_order.h"

#include <gtest/gtest.h>

#include <array>

#include "engine/storage/data_file_layout.h"
#include "engine/storage/scramble.h"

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
  // 1.0 as an IEEE 754 double is 0x3FF0000000000000, so in little-endian order its top bytes 0x3F
  // and 0xF0 land last.
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(GetLEDouble(b.data()), 1.0);
}

TEST(ByteOrder, ShortStringsClampDamagedLengths) {
  std::array<std::uint8_t, 6> s{};
  // A longer string is cut to the field's 5 bytes, and the length byte says 5.
  PutShortString(s.data(), 5, "abcdefgh");
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(GetShortString(s.data(), 5), "abcde");
  PutShortString(s.data(), 5, "ab");
  // A shorter string zeroes the rest of the field, clearing the 'c' left there by the previous
  // write.
  EXPECT_EQ(s[3], 0);
  s[0] = 200;  // a damaged length byte never reads past the field
  EXPECT_EQ(GetShortString(s.data(), 5).size(), 5u);
}

TEST(Scramble, IsItsOwnInverseAndChangesEveryByte) {
  std::array<std::uint8_t, 600> data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto copy = data;
  for (TScrambleSeed seed : {kHeaderStringSeed, kDataSeed}) {
    ScrambleBytes(data.data(), data.size(), seed);
    // Every byte must change under either seed, and a second pass must restore the original.
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_NE(data[i], copy[i]) << i;
    ScrambleBytes(data.data(), data.size(), seed);
    EXPECT_EQ(data, copy);
  }
}

TEST(DataFileLayout, PhysicalSizes) {
  EXPECT_EQ(PhysicalSize(kTypeString, 10), 11);
  EXPECT_EQ(PhysicalSize(kTypeBCD, 0), 34);
  EXPECT_EQ(PhysicalSize(kTypeBytes, 7), 7);
  EXPECT_EQ(PhysicalSize(kTypeTimestamp, 0), 8);
  EXPECT_TRUE(IsAutoInc(kTypeInteger, kSubtypeAutoInc));
  EXPECT_FALSE(IsAutoInc(kTypeInteger, kSubtypeNone));
}

}  // namespace
}  // namespace rizoda
