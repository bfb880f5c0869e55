/*
 * Tests the text readers and writers for literal values. These cover dates, times and timestamps
 * as day numbers and milliseconds since midnight, integers within bounds, floats, booleans, and
 * the per-type check of whether a text fits a field. Each reader returns false on bad text, and
 * its output is checked only on success. The writer tests read some of their output back to show
 * both sides agree. Day and Ms build the expected numbers from parts, so the tables state dates
 * and times rather than raw counts.
 */
#include "engine/storage/literal_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/storage/data_file_layout.h"
#include "base/date_time.h"

namespace rizoda {
namespace {

// Fails the calling test through EXPECT when the date does not exist, and then returns 0.
std::int32_t Day(int y, int m, int d) {
  std::int32_t n = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, n));
  return n;
}

// Milliseconds since midnight. For example, Ms(13, 45, 30, 250) = ((13 * 60 + 45) * 60 + 30) *
// 1000 + 250 = 49530250.
std::int32_t Ms(int h, int m, int s = 0, int ms = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Surrounding blanks are trimmed and one-digit months and days are accepted. Only '-' separates
// exactly three parts, and a leading sign or stray letter is rejected. 29 February passes only in
// a leap year: 2000 but not 2001.
TEST(LiteralText, Dates) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t day;
  } cases[] = {
      {"1990-01-01", true, Day(1990, 1, 1)},
      {" 2000-2-29 ", true, Day(2000, 2, 29)},
      {"0001-01-01", true, 1},
      {"1899-12-30", true, 693594},
      {"1990-13-01", false, 0},
      {"2001-02-29", false, 0},
      {"1990/01/01", false, 0},
      {"1990-01", false, 0},
      {"1990-01-01-01", false, 0},
      {"-1990-01-01", false, 0},
      {"1990-1a-01", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Preset to -1; the value is compared only when the reader reports success.
    std::int32_t n = -1;
    EXPECT_EQ(ReadDateText(c.text, n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.day) << c.text;
    }
  }
}

// The meridiem may stand before or after the time, in any letter case. A fraction needs seconds
// ("10:30.5" fails) and takes at most three digits. Hour 24 and minute 60 are out of range, and at
// least hours and minutes are required.
TEST(LiteralText, TimesWithMeridiemAnywhere) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t ms;
  } cases[] = {
      {"10:30", true, Ms(10, 30)},
      {"10:30:15", true, Ms(10, 30, 15)},
      {"10:30:15.250", true, Ms(10, 30, 15, 250)},
      {"10:30:15.5", true, Ms(10, 30, 15, 5)},  // milliseconds are an integer
      {"  7:05  ", true, Ms(7, 5)},
      {"12:00 AM", true, Ms(0, 0)},
      {"12:00 PM", true, Ms(12, 0)},
      {"1:15pm", true, Ms(13, 15)},
      {"pm 11:59", true, Ms(23, 59)},
      {"11:59 Am", true, Ms(11, 59)},
      {"13:00 PM", true, Ms(13, 0)},  // PM adds 12 only to 1..11
      {"24:00", false, 0},
      {"10:60", false, 0},
      {"10", false, 0},
      {"10:30:15:01", false, 0},
      {"10:30.5", false, 0},
      {"10:30:15.1000", false, 0},
      {"ab:cd", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t ms = -1;
    EXPECT_EQ(ReadTimeText(c.text, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// A date alone gives midnight, and a time alone gives day kDayOfDelphiEpoch. Exact double
// comparison works because both sides come from EncodeTimestamp on the same whole numbers.
TEST(LiteralText, Timestamps) {
  struct Case {
    const char* text;
    bool ok;
    double ts;
  } cases[] = {
      {"2020-05-06 10:30", true, EncodeTimestamp(Day(2020, 5, 6), Ms(10, 30))},
      {"2020-05-06 10:30:01 pm", true, EncodeTimestamp(Day(2020, 5, 6), Ms(22, 30, 1))},
      {"2020-05-06", true, EncodeTimestamp(Day(2020, 5, 6), 0)},
      {"10:30", true, EncodeTimestamp(kDayOfDelphiEpoch, Ms(10, 30))},
      {"2020-05-06 xx", false, 0},
      {"2020-05-32", false, 0},
  };
  for (const Case& c : cases) {
    double ts = -1;
    EXPECT_EQ(ReadTimestampText(c.text, ts), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ts, c.ts) << c.text;
    }
  }
}

TEST(LiteralText, NumbersAndBooleans) {
  std::int64_t i = 0;
  // The bounds are inclusive, so -32768 passes and 32768 fails for the smallint range. One leading
  // '+' is allowed, but two signs or a fraction are not. A 20-digit number fails even against the
  // full int64 range.
  EXPECT_TRUE(ReadIntegerText(" -32768", -32768, 32767, i));
  EXPECT_EQ(i, -32768);
  EXPECT_FALSE(ReadIntegerText("32768", -32768, 32767, i));
  EXPECT_TRUE(ReadIntegerText("+12", 0, 100, i));
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(ReadIntegerText("+-12", -100, 100, i));
  EXPECT_FALSE(ReadIntegerText("1.0", -100, 100, i));
  EXPECT_FALSE(ReadIntegerText("99999999999999999999", std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), i));

  double d = 0;
  // Exponents and a missing leading digit are accepted. Infinities, NaN, a comma, hex, an
  // out-of-range exponent, empty text, a lone sign and trailing characters are all refused.
  EXPECT_TRUE(ReadFloatText("1.5E3", d));
  EXPECT_EQ(d, 1500.0);
  EXPECT_TRUE(ReadFloatText("-.25", d));
  EXPECT_EQ(d, -0.25);
  EXPECT_TRUE(ReadFloatText("2e-3", d));
  EXPECT_EQ(d, 0.002);
  for (const char* bad : {"inf", "nan", "1,5", "0x10", "1e999", "", "-", "1.5x"}) {
    EXPECT_FALSE(ReadFloatText(bad, d)) << bad;
  }

  bool b = false;
  // Only true and false, in any letter case, are read.
  EXPECT_TRUE(ReadBooleanText("tRuE", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ReadBooleanText("FALSE", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ReadBooleanText("yes", b));
}

// String, bytes and BLOB types take any text, and empty text passes for an integer. Dates and
// times each accept only the CURRENT_ keyword that fits them, while timestamps take all three
// keywords and also a time alone.
TEST(LiteralText, ValidityOfDefaultMinimumAndMaximumTexts) {
  struct Case {
    std::uint8_t type;
    const char* text;
    bool valid;
  } cases[] = {
      {kTypeString, "anything at all", true},
      {kTypeBytes, "x", true},
      {kTypeBlob, "x", true},
      {kTypeInteger, "", true},
      {kTypeDate, "CURRENT_DATE", true},
      {kTypeDate, "CURRENT_TIME", false},
      {kTypeDate, "2001-02-28", true},
      {kTypeDate, "2001-02-29", false},
      {kTypeTime, "CURRENT_TIME", true},
      {kTypeTime, "9:00 PM", true},
      {kTypeTime, "CURRENT_DATE", false},
      {kTypeTimestamp, "CURRENT_DATE", true},
      {kTypeTimestamp, "CURRENT_TIME", true},
      {kTypeTimestamp, "CURRENT_TIMESTAMP", true},
      {kTypeTimestamp, "2001-02-28 9:00", true},
      {kTypeTimestamp, "9:00", true},
      {kTypeTimestamp, "tomorrow", false},
      {kTypeBoolean, "true", true},
      {kTypeBoolean, "1", false},
      {kTypeSmallint, "-32768", true},
      {kTypeSmallint, "32768", false},
      {kTypeWord, "65535", true},
      {kTypeWord, "-1", false},
      {kTypeInteger, "2147483648", false},
      {kTypeLargeint, "-9223372036854775808", true},
      {kTypeFloat, "1.5e3", true},
      {kTypeFloat, "1,5", false},
      {kTypeBCD, "-12.5", true},
      {kTypeBCD, "1e3", false},
      {kTypeBCD, "922337203685478", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFieldText(c.type, c.text), c.valid)
        << "type " << static_cast<int>(c.type) << " text " << c.text;
  }
}

TEST(LiteralText, Writers) {
  // Years are padded to four digits. Seconds are left out when both they and the milliseconds are
  // zero.
  EXPECT_EQ(FormatDateText(Day(7, 3, 9)), "0007-03-09");
  EXPECT_EQ(FormatDateText(Day(2024, 12, 31)), "2024-12-31");
  EXPECT_EQ(FormatTimeText(Ms(9, 5)), "09:05");
  EXPECT_EQ(FormatTimeText(Ms(23, 59, 7)), "23:59:07");
  // Milliseconds are written as a plain unpadded integer, so 5 ms becomes ".5". The reader, taking
  // the fraction as an integer, turns that back into 5 ms.
  EXPECT_EQ(FormatTimeText(Ms(23, 59, 7, 5)), "23:59:07.5");
  // Milliseconds without seconds still read back as the same time.
  EXPECT_EQ(FormatTimeText(Ms(23, 59, 0, 250)), "23:59:00.250");
  std::int32_t back = 0;
  ASSERT_TRUE(ReadTimeText(FormatTimeText(Ms(23, 59, 0, 250)), back));
  EXPECT_EQ(back, Ms(23, 59, 0, 250));
  EXPECT_EQ(FormatTimestampText(EncodeTimestamp(Day(2020, 5, 6), Ms(10, 30))), "2020-05-06 10:30");

  struct FloatCase {
    double value;
    const char* text;
  } floats[] = {{2.5, "2.5"},
                {-3, "-3"},
                {0.1 + 0.2, "0.3"},
                {1e20, "1E20"},
                {1.5e-10, "1.5E-10"},
                {0.0001, "0.0001"},
                {123456789012345.0, "123456789012345"},
                {1234567890123456.0, "1.23456789012346E15"},
                {0, "0"}};
  // At most 15 significant digits are written, so 0.1 + 0.2 prints as 0.3 and the 16-digit integer
  // rounds to 1.23456789012346E15, while 15 digits stay plain. Exponents use a capital E with no
  // plus sign.
  for (const FloatCase& f : floats) EXPECT_EQ(FormatFloatText(f.value), f.text);
}

}  // namespace
}  // namespace rizoda
