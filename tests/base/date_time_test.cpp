#include "base/date_time.h"

#include <gtest/gtest.h>

namespace rizoda {
namespace {

struct DateCase {
  int year, month, day;
  std::int32_t day_number;
  int day_of_week, day_of_year, iso_week;
};

// Day numbers worked out from 0001-01-01 = 1: 1899-12-30 = 693594 (the
// fixed point every encoding refers to); ISO weeks of the year boundaries that
// cross into the previous or next year.
const DateCase kDates[] = {
    {1, 1, 1, 1, 1, 1, 1},               // a Monday
    {1, 12, 31, 365, 1, 365, 1},         // year 1 is not leap; 0002-01-01 is a Tuesday
    {1899, 12, 30, 693594, 6, 364, 52},  // Saturday
    {1900, 3, 1, 693655, 4, 60, 9},      // 1900 is not a leap year
    {2000, 2, 29, 730179, 2, 60, 9},     // 2000 is
    {2005, 1, 1, 731947, 6, 1, 53},      // belongs to week 53 of 2004
    {2007, 12, 31, 733041, 1, 365, 1},   // belongs to week 1 of 2008
    {2009, 12, 31, 733772, 4, 365, 53},
    {2021, 1, 4, 737794, 1, 4, 1},
    {2021, 1, 3, 737793, 7, 3, 53},  // Sunday before week 1 of 2021
    {9999, 12, 31, kMaxDayNumber, 5, 365, 52},
};

TEST(DateTime, DayNumbersAndCalendarFacts) {
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    std::int32_t n = 0;
    ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, n));
    EXPECT_EQ(n, c.day_number);
    const TDateParts p = DecodeDate(n);
    EXPECT_EQ(p.Year, c.year);
    EXPECT_EQ(p.Month, c.month);
    EXPECT_EQ(p.Day, c.day);
    EXPECT_EQ(DayOfWeek(n), c.day_of_week);
    EXPECT_EQ(DayOfYear(n), c.day_of_year);
    EXPECT_EQ(IsoWeek(n), c.iso_week);
  }
}

TEST(DateTime, EveryDayRoundTripsAndWeeksAreConsistent) {
  // Walk 1999..2031 day by day: decoding inverts encoding, day of week steps
  // by one, and the ISO week changes exactly on Mondays.
  std::int32_t first = 0, last = 0;
  ASSERT_TRUE(TryEncodeDate(1999, 1, 1, first));
  ASSERT_TRUE(TryEncodeDate(2031, 12, 31, last));
  int prev_week = IsoWeek(first);
  for (std::int32_t n = first + 1; n <= last; ++n) {
    const TDateParts p = DecodeDate(n);
    std::int32_t back = 0;
    ASSERT_TRUE(TryEncodeDate(p.Year, p.Month, p.Day, back));
    ASSERT_EQ(back, n);
    ASSERT_EQ(DayOfWeek(n), (DayOfWeek(n - 1) % 7) + 1);
    const int week = IsoWeek(n);
    ASSERT_GE(week, 1);
    ASSERT_LE(week, 53);
    if (DayOfWeek(n) == 1) {
      ASSERT_TRUE(week == prev_week + 1 || week == 1) << n;
    } else {
      ASSERT_EQ(week, prev_week) << n;
    }
    prev_week = week;
  }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  std::int32_t n = 0;
  const int bad_dates[][3] = {{0, 1, 1},     {10000, 1, 1}, {2001, 2, 29}, {1900, 2, 29},
                              {2000, 13, 1}, {2000, 0, 1},  {2000, 4, 31}, {2000, 1, 0}};
  for (const auto& d : bad_dates) EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], n));
  const int bad_times[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : bad_times) EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], n));
}

TEST(DateTime, TimesAndTimestamps) {
  std::int32_t ms = 0;
  ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, ms));
  EXPECT_EQ(ms, 86399999);
  const TTimeParts t = DecodeTime(ms);
  EXPECT_EQ(t.Hour, 23);
  EXPECT_EQ(t.Minute, 59);
  EXPECT_EQ(t.Second, 59);
  EXPECT_EQ(t.Millisecond, 999);

  // 1899-12-30 12:00 = 693594 days and half a day of milliseconds.
  const double ts = EncodeTimestamp(693594, 43200000);
  EXPECT_EQ(ts, 693594.0 * 86400000.0 + 43200000.0);
  std::int32_t day = 0;
  DecodeTimestamp(ts, day, ms);
  EXPECT_EQ(day, 693594);
  EXPECT_EQ(ms, 43200000);

  // Values a damaged record may hold decode without faults.
  DecodeTimestamp(-1.0, day, ms);
  EXPECT_EQ(day, -1);
  EXPECT_EQ(ms, 86399999);
  DecodeTimestamp(1e300, day, ms);
  EXPECT_EQ(day, 0);
  const TDateParts far = DecodeDate(-2147483647 - 1);
  EXPECT_LT(far.Year, 0);
  EXPECT_EQ(DecodeTime(-1).Hour, 23);
}

TEST(DateTime, NowIsAPlausibleLocalMoment) {
  const std::int32_t today = CurrentDayNumber();
  std::int32_t y2020 = 0;
  ASSERT_TRUE(TryEncodeDate(2020, 1, 1, y2020));
  EXPECT_GT(today, y2020);
  EXPECT_LE(today, kMaxDayNumber);
  const std::int32_t now = CurrentTimeOfDay();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, kMsPerDay);
  std::int32_t day = 0, ms = 0;
  DecodeTimestamp(CurrentTimestamp(), day, ms);
  EXPECT_GE(day, today);
  EXPECT_LE(day, today + 1);
}

}  // namespace
}  // namespace rizoda
