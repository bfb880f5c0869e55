// The dataset's date-time values and the engine's record encodings share one
// calendar: every day number, time of day and timestamp a record can hold
// reads the same through the dataset's conversions as through the engine's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "base/date_time.h"
#include "dataset/format_settings.h"

namespace dataset {
namespace {

TEST(Calendar, OneEpochForBoth) {
  EXPECT_EQ(kDateDelta, rizoda::kDayOfDelphiEpoch);
  EXPECT_EQ(kMSecsPerDay, rizoda::kMsPerDay);
}

// Every date of years 1..9999 and the days beyond: encoding, decoding and the
// day of the week agree with the engine's calendar.
TEST(Calendar, EveryDayAgreesWithTheEngine) {
  for (std::int32_t n = 1; n <= rizoda::kMaxDayNumber + 800; ++n) {
    const rizoda::TDateParts p = rizoda::DecodeDate(n);
    const TDateTime value = TimeStampToDateTime({0, n});
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    if (y != p.Year || m != p.Month || d != p.Day) {
      FAIL() << "day " << n << ": " << y << "-" << m << "-" << d << " against " << p.Year << "-"
             << p.Month << "-" << p.Day;
    }
    // Sunday first here, Monday first in the engine.
    if (DayOfWeek(value) != rizoda::DayOfWeek(n) % 7 + 1) FAIL() << "day of week of " << n;
    if (n <= rizoda::kMaxDayNumber) {
      TDateTime encoded = 0;
      if (!TryEncodeDate(p.Year, p.Month, p.Day, encoded) || encoded != n - kDateDelta) {
        FAIL() << "encoding day " << n;
      }
      if (DateTimeToTimeStamp(encoded).Date != n) FAIL() << "time stamp of day " << n;
    }
  }
}

// Invalid dates are refused alike.
TEST(Calendar, InvalidDatesAreRefusedAlike) {
  const int cases[][3] = {{0, 1, 1},     {10000, 1, 1}, {2019, 0, 1},  {2019, 13, 1},
                          {2019, 1, 0},  {2019, 1, 32}, {2019, 2, 29}, {1900, 2, 29},
                          {2000, 2, 30}, {2019, 4, 31}, {-1, 1, 1},    {2019, -1, 1}};
  for (const auto& c : cases) {
    TDateTime value = 0;
    std::int32_t n = 0;
    EXPECT_FALSE(TryEncodeDate(c[0], c[1], c[2], value)) << c[0] << "-" << c[1] << "-" << c[2];
    EXPECT_FALSE(rizoda::TryEncodeDate(c[0], c[1], c[2], n));
  }
}

// Days before 0001-01-01 (a damaged record) are no date: year, month and day 0.
TEST(Calendar, DaysBeforeTheFirstAreNoDate) {
  for (std::int32_t n : {0, -1, -5, -1000000}) {
    int y = 1, m = 1, d = 1;
    DecodeDate(TimeStampToDateTime({0, n}), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 0) << n;
  }
}

// Times of day and timestamps: random record values, whole milliseconds and
// fractions of one (which another program may have written), split alike.
TEST(Calendar, TimestampsSplitLikeTheEngine) {
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<std::int32_t> day(1, rizoda::kMaxDayNumber);
  std::uniform_int_distribution<std::int32_t> ms(0, kMSecsPerDay - 1);
  std::uniform_real_distribution<double> fraction(-0.5, 0.5);
  for (int i = 0; i < 100000; ++i) {
    const std::int32_t n = day(random);
    const std::int32_t t = ms(random);
    double msecs = rizoda::EncodeTimestamp(n, t);
    EXPECT_EQ(TimeStampToMSecs({t, n}), msecs);
    if (i % 2 == 1) msecs += fraction(random);
    std::int32_t engine_day = 0, engine_ms = 0;
    rizoda::DecodeTimestamp(msecs, engine_day, engine_ms);
    const TTimeStamp stamp = MSecsToTimeStamp(msecs);
    ASSERT_EQ(stamp.Date, engine_day) << std::fixed << msecs;
    ASSERT_EQ(stamp.Time, engine_ms) << std::fixed << msecs;

    int h = 0, mi = 0, s = 0, z = 0;
    DecodeTime(TimeStampToDateTime({t, kDateDelta}), h, mi, s, z);
    const rizoda::TTimeParts parts = rizoda::DecodeTime(t);
    ASSERT_EQ(((h * 60 + mi) * 60 + s) * 1000 + z,
              ((parts.Hour * 60 + parts.Minute) * 60 + parts.Second) * 1000 + parts.Millisecond)
        << t;
  }
  // Just below midnight by less than half a millisecond is the next day.
  const double late = rizoda::EncodeTimestamp(737794, kMSecsPerDay - 1) + 0.75;
  const TTimeStamp stamp = MSecsToTimeStamp(late);
  EXPECT_EQ(stamp.Date, 737795);
  EXPECT_EQ(stamp.Time, 0);
}

}  // namespace
}  // namespace dataset
