/*
 * Checks the formatting and parsing routines that fields use: general float text, number display
 * formats, day-number date encoding, date-time format specifiers, text parsing under the global
 * format settings, and the BCD byte layout. Several tests change FormatSettings, and the fixture's
 * TearDown resets them so each test starts from the defaults.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dataset/bcd.h"
#include "base/database_error.h"
#include "dataset/format_settings.h"

namespace dataset {
namespace {

class FormatTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetFormatSettings(); }
};

// Values show at most 15 significant digits, so 2/3 rounds to ...667. The exponent form is used
// for a 16-digit integer and below 1E-4, with no plus sign or padding in the exponent.
TEST_F(FormatTest, FloatToStrIsShortestGeneralFormWith15Digits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {100, "100"},
      {1500.75, "1500.75"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST_F(FormatTest, FloatTextsUseTheDecimalSeparatorBothWays) {
  // The separator applies to output and to parsing, so "2.25" is refused once it is ','.
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5), "1,5");
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("2,25", v));
  EXPECT_EQ(v, 2.25);
  EXPECT_FALSE(TryStrToFloat("2.25", v));
}

TEST_F(FormatTest, StrToFloatAndInt) {
  double d = 0;
  // Blanks around the text are dropped and an exponent is accepted. Empty text, extra separators,
  // doubled signs, a dangling exponent and the words nan and inf are refused.
  EXPECT_TRUE(TryStrToFloat(" -1.5e3 ", d));
  EXPECT_EQ(d, -1500);
  for (const char* bad : {"", "abc", "1.2.3", "1,5", "--1", "1e", "nan", "inf"})
    EXPECT_FALSE(TryStrToFloat(bad, d)) << bad;
  std::int64_t i = 0;
  EXPECT_TRUE(TryStrToInt64("+42", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(TryStrToInt64(" -7 ", i));
  EXPECT_EQ(i, -7);
  // Only one sign is allowed, a decimal point is refused, and a value beyond 64 bits fails.
  for (const char* bad : {"", "+", "-", "+-1", "1.0", "12a", "99999999999999999999"})
    EXPECT_FALSE(TryStrToInt64(bad, i)) << bad;
  EXPECT_THROW(StrToFloat("x"), EConvertError);
}

// '0' forces a digit and '#' is optional, with halves rounded away from zero. ',' turns on
// thousands grouping and quoted text is copied. The sections are positive;negative;zero, and the
// negative section prints the absolute value inside its own parentheses.
TEST_F(FormatTest, FormatFloatDisplayFormats) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"000000#", 12345, "0012345"},
      {"000000#", 1234567, "1234567"},
      {"000000#", 12345678, "12345678"},
      {"000000#", 0, "0000000"},
      {"#", 1500, "1500"},
      {"#", 0, ""},
      {"#", 2.5, "3"},
      {"#", -2.5, "-3"},
      {"0.00", 2.675, "2.68"},
      {"0.00", 0.5, "0.50"},
      {"0.00", -0.001, "0.00"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.456, "1.46"},
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0", 999, "999"},
      {"#,##0", -1234, "-1,234"},
      {"#,##0.00", 1234.5, "1,234.50"},
      {"#.##", 0.5, ".5"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"\"Yen\"#,##0", 1200, "Yen1,200"},
      {"0;(0);\"zero\"", -5, "(5)"},
      {"0;(0);\"zero\"", 0, "zero"},
      {"", 1.5, "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
}

TEST_F(FormatTest, DayNumbersMatchTheRecordEncoding) {
  // 0001-01-01 is day 1 and 1899-12-30 (TDateTime 0) is day 693594.
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, 693594);
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(2019, 3, 28), 43552);
  const TTimeStamp t = DateTimeToTimeStamp(EncodeDate(2000, 2, 29) + EncodeTime(13, 14, 15, 16));
  EXPECT_EQ(t.Time, ((13 * 60 + 14) * 60 + 15) * 1000 + 16);
  // Time comes first in the braces: 2 days times 86400000 plus 1000 ms.
  EXPECT_EQ(TimeStampToMSecs({1000, 2}), 2.0 * 86400000 + 1000);
  // Negative values keep their fraction as time of day.
  int h, m, s, ms;
  // -1.25 is day -1 (1899-12-29) with the fraction 0.25 read as 6:00, not counted backwards.
  DecodeTime(-1.25, h, m, s, ms);
  EXPECT_EQ(h, 6);
  int y, mo, d;
  DecodeDate(-1.25, y, mo, d);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
  // Round trips over leap and century boundaries.
  for (int year : {1, 4, 100, 400, 1900, 2000, 2024, 9999})
    for (int month : {1, 2, 12}) {
      // February uses day 28 so that the date is valid in every year.
      DecodeDate(EncodeDate(year, month, month == 2 ? 28 : 31), y, mo, d);
      EXPECT_EQ(y * 10000 + mo * 100 + d, year * 10000 + month * 100 + (month == 2 ? 28 : 31));
    }
  TDateTime out;
  // 1900 is a century year that is not a leap year, while 2000 is divisible by 400 and is one.
  // Year 0 and hour 24 are out of range.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  // DayOfWeek counts Sunday as 1, so Thursday is 5.
  EXPECT_EQ(DayOfWeek(EncodeDate(2019, 3, 28)), 5);  // a Thursday
}

// After an hour, "mm" means minutes. am/pm and A/P switch to 12-hour time and keep the marker's
// case. "c" is short date plus long time and drops a zero time. '/' is written as DateSeparator.
TEST_F(FormatTest, FormatDateTimeSpecifiers) {
  const TDateTime v = EncodeDate(2019, 3, 8) + EncodeTime(14, 5, 9, 7);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy/mm/dd", "2019/03/08"}, {"yy/m/d", "19/3/8"},    {"hh:nn:ss", "14:05:09"},
      {"h:n:s.zzz", "14:5:9.007"},  {"hh:mm", "14:05"},      {"h:nn am/pm", "2:05 pm"},
      {"h:nn A/P", "2:05 P"},       {"'y'yyyy", "y2019"},    {"\"at\" hh", "at 14"},
      {"c", "2019/03/08 14:05:09"}, {"ddddd", "2019/03/08"}, {"tt", "14:05:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, v), c.text) << c.format;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2019, 3, 8)), "2019/03/08");
  FormatSettings().DateSeparator = '-';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd", v), "2019-03-08");
}

TEST_F(FormatTest, DateAndTimeTextsFollowTheSettings) {
  const TDateTime v = EncodeDate(2019, 3, 28) + EncodeTime(9, 5, 0, 0);
  EXPECT_EQ(DateToStr(v), "2019/03/28");
  EXPECT_EQ(TimeToStr(v), "9:05:00");
  EXPECT_EQ(DateTimeToStr(v), "2019/03/28 9:05:00");
  // Unlike "c", DateTimeToStr keeps a midnight time.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2019, 3, 28)), "2019/03/28 0:00:00");
  EXPECT_EQ(StrToDate("2019/3/28"), EncodeDate(2019, 3, 28));
  EXPECT_EQ(StrToDateTime(" 2019/03/28 9:05 "), v);
  // 12 AM is hour 0, and a single digit after the seconds' point means tenths, so .4 is 400 ms.
  EXPECT_EQ(StrToTime("9:05:00 PM"), EncodeTime(21, 5, 0, 0));
  EXPECT_EQ(StrToTime("12:30 AM"), EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(StrToTime("1:02:03.4"), EncodeTime(1, 2, 3, 400));
  for (const char* bad : {"", "2019/13/01", "2019/02/30", "2019-03-28", "2019/03/28x", "abc"}) {
    TDateTime out;
    EXPECT_FALSE(TryStrToDate(bad, out)) << bad;
  }
  EXPECT_THROW(StrToDate("32/32/32"), EConvertError);
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
  // Two parts are month and day of this year; two-digit years fall into the
  // window of the last 50 years.
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  EXPECT_EQ(StrToDate("3/28"), EncodeDate(year, 3, 28));
  EXPECT_GE(Now(), Date());
  EXPECT_LT(Now(), Date() + 1);
  DecodeDate(StrToDate("99/1/2"), year, month, day);
  EXPECT_EQ(year, 1999);
  // The order of date parts follows ShortDateFormat, for parsing and for output alike.
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  EXPECT_EQ(StrToDate("28/03/2019"), EncodeDate(2019, 3, 28));
  EXPECT_EQ(DateToStr(v), "28/03/2019");
}

TEST_F(FormatTest, BcdLayoutAndConversions) {
  // -12.5 with 2 places: precision 32, sign bit with 2 places (0x82), digits
  // right-aligned in the 32 nibbles: ...0 1 2 5 0 -> bytes 13..15 = 00 01 25 0? .
  TBcd v;
  ASSERT_TRUE(TryStrToBcd("-12.5", 2, v));
  std::uint8_t bytes[kBcdSize];
  WriteBcd(v, bytes);
  std::uint8_t expected[kBcdSize] = {};
  expected[0] = 32;
  expected[1] = 0x82;
  // digits "00000000000000000000000000001250": nibbles 28..31 = 1,2,5,0
  expected[2 + 14] = 0x12;
  expected[2 + 15] = 0x50;
  EXPECT_EQ(std::memcmp(bytes, expected, kBcdSize), 0);
  EXPECT_EQ(BcdToStr(ReadBcd(bytes)), "-12.5");
  EXPECT_EQ(BcdToDouble(v), -12.5);
  ASSERT_TRUE(TryStrToBcd("1.005", 2, v));
  // Text is rounded in decimal, so 1.005 goes up to 1.01.
  EXPECT_EQ(BcdToStr(v), "1.01");  // half away from zero
  ASSERT_TRUE(TryDoubleToBcd(0.1, 4, v));
  // BcdToStr drops trailing zeros, so 0.1 held to 4 places prints "0.1".
  EXPECT_EQ(BcdToStr(v), "0.1");
  EXPECT_FALSE(TryStrToBcd("1.2.3", 2, v));
  // The 32 nibbles hold at most 32 digits.
  EXPECT_FALSE(TryStrToBcd("123456789012345678901234567890123", 0, v));  // 33 digits
  TBcd zero;  // precision 0 reads as zero
  EXPECT_EQ(BcdToStr(zero), "0");
}

}  // namespace
}  // namespace dataset
