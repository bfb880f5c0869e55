/*
 * Tests two storage helpers: the byte scrambler under both seeds, and the physical sizes and
 * auto-increment check of the data-file layout.
 */
#include <gtest/gtest.h>

#include <array>

#include "engine/storage/data_file_layout.h"
#include "engine/storage/scramble.h"

namespace rizoda {
namespace {

TEST(Scramble, IsItsOwnInverseAndChangesEveryByte) {
  std::array<std::uint8_t, 600> data{};
  // i * 7 wraps modulo 256, so the bytes vary and each position can be checked for a change.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto copy = data;
  for (TScrambleSeed seed : {kHeaderStringSeed, kDataSeed}) {
    ScrambleBytes(data.data(), data.size(), seed);
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_NE(data[i], copy[i]) << i;
    // A second pass with the same seed must give back the original bytes.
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
