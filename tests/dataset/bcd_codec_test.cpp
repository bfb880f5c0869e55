// The dataset's BCD values and the engine's read and write the same 34 bytes
// the same way: every packed value a record can hold gives the dataset the
// number the engine's keys and checks see, and a text the dataset stores is
// the bytes the engine writes for it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "base/bcd.h"
#include "dataset/bcd.h"
#include "dataset/format_settings.h"

namespace dataset {
namespace {

using TBytes = std::array<std::uint8_t, kBcdSize>;

TBytes Packed(int precision, int sign_scale, const std::string& digits) {
  TBytes b{};
  b[0] = static_cast<std::uint8_t>(precision);
  b[1] = static_cast<std::uint8_t>(sign_scale);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[i] <= '9' ? digits[i] - '0' : digits[i] - 'A' + 10;
    b[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return b;
}

// The value of packed digits by hand: the first `precision` digits, of which
// the last `scale` are decimals (implicit zeros in front when the scale is the
// larger), without trailing decimal zeros.
std::string Expected(bool negative, int scale, std::string digits) {
  if (static_cast<int>(digits.size()) < scale) {
    digits.insert(0, static_cast<std::size_t>(scale) - digits.size(), '0');
  }
  std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
  std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(scale));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (integer.empty()) integer = "0";
  const bool zero = integer == "0" && fraction.empty();
  return (negative && !zero ? "-" : "") + integer + (fraction.empty() ? "" : "." + fraction);
}

TEST(BcdCodec, HandWrittenValuesReadAsTheEngineReadsThem) {
  TBytes wide{};  // 12.5 written by the engine at scale 32: 34 digits
  rizoda::CurrencyToBcd(125000, 32, wide.data());
  ASSERT_EQ(wide[0], 34);
  const struct {
    TBytes Bcd;
    std::string Text;
  } cases[] = {
      {Packed(32, 0x82, "00000000000000000000000000001250"), "-12.5"},
      {Packed(0, 0xFF, "99"), "0"},  // precision 0 reads as zero
      {Packed(5, 0x02, "12345"), "123.45"},
      {Packed(2, 0x05, "12"), "0.00012"},  // more decimals than digits
      {Packed(1, 0x3F, "7"), "0." + std::string(62, '0') + "7"},
      {Packed(6, 0x86, "000000"), "0"},  // negative zero has no sign
      {Packed(33, 0x00, "123456789012345678901234567890123"), "123456789012345678901234567890123"},
      {Packed(64, 0x20, std::string(31, '0') + "1" + std::string(32, '0')), "1"},
      {wide, "12.5"},
      // Unreadable: a digit above 9, more digits than the 64 nibbles hold. The
      // engine's keys and checks take these as zero.
      {Packed(2, 0x00, "1A"), "0"},
      {Packed(65, 0x00, "1"), "0"},
      {Packed(255, 0xFF, ""), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(BcdToStr(ReadBcd(c.Bcd.data())), c.Text);
  }
}

// Random packed values of every precision and scale: the dataset's text is
// the exact value, and the engine's exact text says the same number.
TEST(BcdCodec, RandomPackedValuesReadExactly) {
  std::mt19937 random(1213);
  for (int i = 0; i < 20000; ++i) {
    const int precision = static_cast<int>(random() % 64) + 1;
    const int scale = static_cast<int>(random() % 64);
    const bool negative = random() % 2 == 1;
    std::string digits;
    for (int k = 0; k < precision; ++k) {
      digits += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
    }
    const TBytes bcd = Packed(precision, (negative ? 0x80 : 0) | scale, digits);
    const std::string expected = Expected(negative, scale, digits);
    ASSERT_EQ(BcdToStr(ReadBcd(bcd.data())), expected)
        << "precision " << precision << " scale " << scale << " " << digits;
    std::string exact;
    ASSERT_TRUE(rizoda::BcdToText(bcd.data(), exact));
    std::string trimmed = exact;
    if (trimmed.find('.') != std::string::npos) {
      while (trimmed.back() == '0') trimmed.pop_back();
      if (trimmed.back() == '.') trimmed.pop_back();
    }
    ASSERT_EQ(trimmed, expected) << exact;
  }
}

// Texts within the engine's fixed-point range with at most four decimals,
// stored at scales 0..32: the dataset writes the engine's bytes, wherever
// those keep to 32 digits; and every text the dataset stores reads back.
TEST(BcdCodec, WritesTheEnginesBytesAndReadsThemBack) {
  std::mt19937 random(2026);
  for (int i = 0; i < 20000; ++i) {
    const bool negative = random() % 2 == 1;
    std::string text = negative ? "-" : "";
    text += std::to_string(random() % 1000000000);
    const int decimals = static_cast<int>(random() % 5);
    if (decimals > 0) {
      text += '.';
      for (int k = 0; k < decimals; ++k) text += static_cast<char>('0' + random() % 10);
    }
    const int scale = static_cast<int>(random() % 33);
    SCOPED_TRACE(text + " scale " + std::to_string(scale));
    std::int64_t currency = 0;
    ASSERT_TRUE(rizoda::TextToCurrency(text, currency));
    TBytes engine{};
    rizoda::CurrencyToBcd(currency, scale, engine.data());
    TBcd value;
    const bool stored = TryStrToBcd(text, scale, value);
    if (engine[0] > 32) {
      EXPECT_FALSE(stored);  // the dataset keeps to 32 digits
      continue;
    }
    ASSERT_TRUE(stored);
    TBytes bytes{};
    WriteBcd(value, bytes.data());
    ASSERT_EQ(bytes, engine);
    std::int64_t back = 0;
    ASSERT_TRUE(rizoda::BcdToCurrency(bytes.data(), back));
    EXPECT_EQ(back, rizoda::RoundCurrency(currency, scale));
    const std::string shown = BcdToStr(ReadBcd(bytes.data()));
    std::int64_t shown_currency = 0;
    ASSERT_TRUE(rizoda::TextToCurrency(shown, shown_currency));
    EXPECT_EQ(shown_currency, back);
  }
}

// The decimal separator of the format settings, both ways.
TEST(BcdCodec, DecimalSeparatorOfTheSettings) {
  FormatSettings().DecimalSeparator = ',';
  TBcd value;
  EXPECT_FALSE(TryStrToBcd("12.5", 2, value));
  ASSERT_TRUE(TryStrToBcd(" -12,5\t", 2, value));
  EXPECT_EQ(BcdToStr(value), "-12,5");
  EXPECT_EQ(BcdToDouble(value), -12.5);
  ResetFormatSettings();
  EXPECT_EQ(BcdToStr(value), "-12.5");
}

}  // namespace
}  // namespace dataset
