/*
 * Tests buffer compression, the copy-layout frame header view and the growth rules of TIoBuffer.
 * Each input goes through CompressBuffer and back through DecompressBuffer, with and without an
 * expected size and an output limit. CodeOf turns engine failures into their numeric code and
 * returns 0 when the body throws nothing. Bytes gives repeatable inputs: a 0..9 pattern that packs
 * well, or seeded random bytes that do not.
 */
#include "engine/storage/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/file_copy_layout.h"
#include "engine/storage/io_buffer.h"

namespace rizoda {
namespace {

// Only ERIZODAEngineError is caught; any other exception escapes CodeOf and fails the test.
std::uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

std::vector<std::uint8_t> Bytes(std::size_t n, bool random) {
  std::vector<std::uint8_t> v(n);
  // The fixed seed makes equal sizes give equal bytes, so two compressions of one input can be
  // compared.
  std::mt19937 rng(1);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = random ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i % 10);
  }
  return v;
}

TEST(Compression, RoundTripsSmallLargeAndIncompressible) {
  // Every size, from the empty buffer to 300000 bytes, is tried with both patterns.
  for (std::size_t n : {0u, 1u, 255u, 256u, 65536u, 300000u}) {
    for (bool random : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " random=" << random);
      std::vector<std::uint8_t> in = Bytes(n, random);
      std::vector<std::uint8_t> packed = CompressBuffer(in);
      // Random bytes grow past the first buffer (input + a tenth + 12).
      EXPECT_EQ(DecompressBuffer(packed), in);
      EXPECT_EQ(DecompressBuffer(packed, n), in);
      if (!random && n >= 65536) {
        // The repeating pattern must pack below a twentieth, e.g. under 3276 bytes for 65536 bytes
        // in.
        EXPECT_LT(packed.size(), n / 20);
      }
    }
  }
}

TEST(Compression, LevelNineIsTheDefault) {
  std::vector<std::uint8_t> in = Bytes(100000, false);
  EXPECT_EQ(CompressBuffer(in), CompressBuffer(in, 9));
  // Levels 1 and 9 must differ on the same input, so the level argument reaches the compressor.
  EXPECT_NE(CompressBuffer(in, 1), CompressBuffer(in, 9));
}

TEST(Compression, FailuresRaiseTheirCodes) {
  std::vector<std::uint8_t> in = Bytes(1000, false);
  // Level 10 is refused with 15001; every decompression failure below reports 15002.
  EXPECT_EQ(CodeOf([&] { CompressBuffer(in, 10); }), 15001);
  std::vector<std::uint8_t> packed = CompressBuffer(in);
  std::vector<std::uint8_t> cut(packed.begin(), packed.end() - 5);
  std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> flipped = packed;
  flipped[packed.size() / 2] ^= 0xFF;
  EXPECT_EQ(CodeOf([&] { DecompressBuffer(cut); }), 15002);
  EXPECT_EQ(CodeOf([&] { DecompressBuffer(garbage); }), 15002);
  EXPECT_EQ(CodeOf([&] { DecompressBuffer({}); }), 15002);
  EXPECT_EQ(CodeOf([&] { DecompressBuffer(flipped); }), 15002);
  // More output than allowed: a bomb is stopped at the limit.
  EXPECT_EQ(CodeOf([&] { DecompressBuffer(packed, 0, 999); }), 15002);
  // A limit equal to the output size of 1000 bytes passes, so the limit is inclusive.
  EXPECT_EQ(DecompressBuffer(packed, 0, 1000), in);
  try {
    DecompressBuffer(garbage);
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.Message(), "RIZODA Engine Error # 15002 Error uncompressing data");
  }
}

// Frame header bytes worked out by hand: packed length 0x0102 and piece
// length 0x10000, little-endian.
TEST(CopyLayout, FrameHeaderBytes) {
  std::uint8_t bytes[copy_layout::kFrameHeaderSize] = {};
  copy_layout::TFrameHeaderView header(bytes);
  header.SetPackedLength(0x0102);
  header.SetPieceLength(0x10000);
  const std::uint8_t expected[] = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
            std::vector<std::uint8_t>(expected, expected + 8));
  EXPECT_TRUE(header.Valid());
  // 0x10000 was valid, and one more is not.
  header.SetPieceLength(0x10001);
  EXPECT_FALSE(header.Valid());
}

TEST(IoBuffer, GrowsInStepsZeroFilledAndFreesOnZero) {
  struct Step {
    std::size_t ask;
    std::size_t capacity;
  };
  TIoBuffer file_buffer;
  // The default step is 4096: 4097 rounds to 8192, a smaller ask keeps 8192, and asking 0 frees
  // the buffer and returns null.
  const Step steps[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {100, 8192}, {0, 0}, {10, 4096}};
  for (const Step& s : steps) {
    std::uint8_t* p = file_buffer.Reserve(s.ask);
    EXPECT_EQ(file_buffer.Capacity(), s.capacity) << s.ask;
    EXPECT_EQ(p == nullptr, s.capacity == 0);
  }
  // With this granularity 65 rounds up to 128 and 129 to 192.
  TIoBuffer record_buffer(kRecordBufferGranularity);
  std::uint8_t* p = record_buffer.Reserve(65);
  EXPECT_EQ(record_buffer.Capacity(), 128u);
  p[0] = 0xAB;
  EXPECT_EQ(record_buffer.Reserve(64)[0], 0xAB);  // not grown: kept
  p = record_buffer.Reserve(129);
  EXPECT_EQ(record_buffer.Capacity(), 192u);
  for (std::size_t i = 0; i < 192; ++i) EXPECT_EQ(p[i], 0) << i;  // grown: zero
}

}  // namespace
}  // namespace rizoda
