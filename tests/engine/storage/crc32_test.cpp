#include "engine/storage/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace rizoda {
namespace {

// The check value every CRC-32 implementation publishes.
TEST(Crc32, CheckValueOfTheDigits) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32(0, digits, sizeof digits), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

// Every length from 0 to past three folding steps, at every alignment, and
// continued from a CRC so far: the same as zlib's.
TEST(Crc32, SameAsZlibForEveryLengthAlignmentAndStart) {
  std::mt19937 random(20261214);
  std::vector<std::uint8_t> bytes(4096 + 64);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::uint8_t* p = bytes.data() + offset;
      const std::uint32_t start = offset % 2 == 0 ? 0u : static_cast<std::uint32_t>(random());
      ASSERT_EQ(Crc32(start, p, length), Crc32Portable(start, p, length))
          << "offset " << offset << ", length " << length;
    }
  }
  for (std::size_t length : {1023u, 1024u, 2049u, 4096u, 4100u}) {
    EXPECT_EQ(Crc32(7, bytes.data() + 3, length), Crc32Portable(7, bytes.data() + 3, length));
  }
  // In parts as in one.
  EXPECT_EQ(Crc32(Crc32(0, bytes.data(), 100), bytes.data() + 100, 3000),
            Crc32(0, bytes.data(), 3100));
}

}  // namespace
}  // namespace rizoda
