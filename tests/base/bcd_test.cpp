#include "base/bcd.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <string>

namespace rizoda {
namespace {

using TBcd = std::array<std::uint8_t, kBcdSize>;

// A packed value from its precision, sign/scale byte and the digit nibbles
// from byte 2 on, most significant first (the rest zero).
TBcd Packed(std::uint8_t precision, std::uint8_t sign_scale, const std::string& hex_digits) {
  TBcd b{};
  b[0] = precision;
  b[1] = sign_scale;
  const std::string hex = hex_digits.size() % 2 == 0 ? hex_digits : hex_digits + "0";
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    b[2 + i / 2] = static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return b;
}

// Precision 32: the 32 digits fill bytes 2..17, right-aligned, so the value's
// last digit is the low nibble of byte 17.
TEST(Bcd, GoldenBytesOfEngineWrittenValues) {
  struct Case {
    std::int64_t currency;
    int scale;
    TBcd expected;
  } cases[] = {
      // -12.5 at scale 2: digits ...1250, sign bit and 2 decimals.
      {-125000, 2, Packed(32, 0x82, "00000000000000000000000000001250")},
      // 12345.6789 at scale 4.
      {123456789, 4, Packed(32, 0x04, "00000000000000000000000123456789")},
      {70000, 0, Packed(32, 0x00, "00000000000000000000000000000007")},
      // 1.235 at scale 2 rounds half away from zero; so does its negative.
      {12350, 2, Packed(32, 0x02, "00000000000000000000000000000124")},
      {-12350, 2, Packed(32, 0x82, "00000000000000000000000000000124")},
      // -0.004 at scale 2 is zero, written without the sign.
      {-40, 2, Packed(32, 0x02, "")},
      // 0.0015 at scale 6 is 0.001500: two decimal zeros after the four.
      {15, 6, Packed(32, 0x06, "00000000000000000000000000001500")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.currency << " scale " << c.scale);
    TBcd out{};
    out.fill(0xEE);
    CurrencyToBcd(c.currency, c.scale, out.data());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Bcd, ReadsHandWrittenValues) {
  struct Case {
    TBcd bcd;
    bool ok;
    std::int64_t currency;
  } cases[] = {
      {Packed(0, 0xFF, "99"), true, 0},            // precision 0 reads as zero
      {Packed(5, 0x02, "123450"), true, 1234500},  // 123.45
      {Packed(6, 0x06, "123456"), true, 1235},     // 0.123456 rounds to 0.1235
      {Packed(6, 0x86, "123456"), true, -1235},
      {Packed(6, 0x06, "123449"), true, 1234},
      {Packed(2, 0x05, "12"), true, 1},  // 0.00012: implicit decimal zeros
      {Packed(32, 0x82, "00000000000000000000000000001250"), true, -125000},
      {Packed(19, 0x04, "9223372036854775807"), true, std::numeric_limits<std::int64_t>::max()},
      {Packed(19, 0x84, "9223372036854775808"), true, std::numeric_limits<std::int64_t>::min()},
      {Packed(19, 0x04, "9223372036854775808"), false, 0},  // one past the range
      {Packed(20, 0x00, "99999999999999999999"), false, 0},
      {Packed(65, 0x00, ""), false, 0},   // more digits than nibbles
      {Packed(2, 0x00, "1A"), false, 0},  // not a decimal digit
  };
  for (const Case& c : cases) {
    std::int64_t v = -7;
    EXPECT_EQ(BcdToCurrency(c.bcd.data(), v), c.ok) << static_cast<int>(c.bcd[0]);
    if (c.ok) {
      EXPECT_EQ(v, c.currency);
    }
  }
}

TEST(Bcd, WriteThenReadRoundTrips) {
  const std::int64_t values[] = {0,
                                 1,
                                 -1,
                                 9999,
                                 123456789,
                                 -987654321012345,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t v : values) {
    TBcd b{};
    CurrencyToBcd(v, 4, b.data());
    std::int64_t back = 0;
    ASSERT_TRUE(BcdToCurrency(b.data(), back));
    EXPECT_EQ(back, v);
  }
}

TEST(Bcd, Texts) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t currency;
  } reads[] = {
      {"12.5", true, 125000},
      {" 7 ", true, 70000},
      {"+3", true, 30000},
      {"-0.00005", true, -1},
      {"0.00004", true, 0},
      {".5", true, 5000},
      {"922337203685477.5807", true, std::numeric_limits<std::int64_t>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<std::int64_t>::min()},
      {"922337203685477.5808", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"1.2.3", false, 0},
      {"1e3", false, 0},
      {"12,5", false, 0},
      {"- 1", false, 0},
  };
  for (const Case& c : reads) {
    std::int64_t v = 0;
    EXPECT_EQ(TextToCurrency(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.currency) << c.text;
    }
  }
  EXPECT_EQ(CurrencyToText(125000), "12.5");
  EXPECT_EQ(CurrencyToText(-30000), "-3");
  EXPECT_EQ(CurrencyToText(1), "0.0001");
  EXPECT_EQ(CurrencyToText(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808");

  std::string text;
  ASSERT_TRUE(BcdToText(Packed(32, 0x82, "00000000000000000000000000001250").data(), text));
  EXPECT_EQ(text, "-12.50");
  ASSERT_TRUE(BcdToText(Packed(2, 0x05, "12").data(), text));
  EXPECT_EQ(text, "0.00012");
  ASSERT_TRUE(BcdToText(Packed(0, 0, "").data(), text));
  EXPECT_EQ(text, "0");
  EXPECT_FALSE(BcdToText(Packed(2, 0x00, "1A").data(), text));
}

// The exact text form, both ways: the dataset framework's road to the bytes.
TEST(Bcd, ExactTexts) {
  struct Case {
    const char* text;
    int scale;
    char separator;
    bool ok;
    TBcd expected;
  } cases[] = {
      {"-12.5", 2, '.', true, Packed(32, 0x82, "00000000000000000000000000001250")},
      {"+1.005", 2, '.', true, Packed(32, 0x02, "00000000000000000000000000000101")},
      {"-0.004", 2, '.', true, Packed(32, 0x02, "")},  // zero has no sign
      {"12,5", 1, ',', true, Packed(32, 0x01, "00000000000000000000000000000125")},
      {".5", 0, '.', true, Packed(32, 0x00, "00000000000000000000000000000001")},
      {"7.", 3, '.', true, Packed(32, 0x03, "00000000000000000000000000007000")},
      // 32 digits fit; 33 do not, nor does a carry into a 33rd.
      {"99999999999999999999999999999999", 0, '.', true,
       Packed(32, 0x00, "99999999999999999999999999999999")},
      {"999999999999999999999999999999999", 0, '.', false, {}},
      {"0.99999999999999999999999999999999999", 32, '.', false, {}},
      {"1", 33, '.', false, {}},
      {"1", -1, '.', false, {}},
      {"12.5", 1, ',', false, {}},
      {" 1", 0, '.', false, {}},  // the caller trims
      {"1.2.3", 2, '.', false, {}},
      {"-", 2, '.', false, {}},
      {".", 2, '.', false, {}},
      {"", 2, '.', false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " scale " << c.scale);
    TBcd out{};
    out.fill(0xEE);
    EXPECT_EQ(TextToBcd(c.text, c.scale, c.separator, out.data()), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_EQ(out[0], 0xEE);  // untouched
    }
  }
  std::string text;
  const TBcd value = Packed(32, 0x84, "00000000000000000000000000125000");
  ASSERT_TRUE(BcdToText(value.data(), text, TBcdDecimals::kSignificant, ','));
  EXPECT_EQ(text, "-12,5");
  ASSERT_TRUE(BcdToText(Packed(32, 0x04, "00000000000000000000000000070000").data(), text,
                        TBcdDecimals::kSignificant));
  EXPECT_EQ(text, "7");
}

// Random currency values at every scale: the exact text of the bytes the
// engine writes is read back into the same bytes, and into the same currency.
TEST(Bcd, ExactTextRoundTripsTheEnginesBytes) {
  std::mt19937_64 random(34);
  for (int i = 0; i < 20000; ++i) {
    const auto currency = static_cast<std::int64_t>(random()) >> (random() % 63);
    const int scale = static_cast<int>(random() % 33);
    SCOPED_TRACE(testing::Message() << currency << " scale " << scale);
    TBcd written{};
    CurrencyToBcd(currency, scale, written.data());
    std::string text;
    ASSERT_TRUE(BcdToText(written.data(), text));
    std::int64_t back = 0;
    ASSERT_TRUE(TextToCurrency(text, back));
    ASSERT_EQ(back, RoundCurrency(currency, scale));
    TBcd read{};
    if (written[0] > kBcdEnginePrecision) {
      EXPECT_FALSE(TextToBcd(text, scale, '.', read.data()));
      continue;
    }
    ASSERT_TRUE(TextToBcd(text, scale, '.', read.data()));
    ASSERT_EQ(read, written);
  }
}

TEST(Bcd, RoundCurrencyHalvesAwayFromZero) {
  EXPECT_EQ(RoundCurrency(12350, 2), 12400);
  EXPECT_EQ(RoundCurrency(-12350, 2), -12400);
  EXPECT_EQ(RoundCurrency(12349, 2), 12300);
  EXPECT_EQ(RoundCurrency(15000, 0), 20000);
  EXPECT_EQ(RoundCurrency(-5000, 0), -10000);
  EXPECT_EQ(RoundCurrency(12345, 4), 12345);
  // Rounding up the largest value would leave the range: left as it is.
  EXPECT_EQ(RoundCurrency(std::numeric_limits<std::int64_t>::max(), 0),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace rizoda
