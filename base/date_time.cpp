/*
 * Converts between the engine's day numbers, milliseconds of the day and timestamps, and calendar
 * parts. A day number is shifted to days since 1970-01-01 and passed through the proleptic
 * Gregorian civil algorithms DaysFromCivil and CivilFromDays. Those algorithms count in 400-year
 * eras whose years begin on 1 March, so a leap day falls at the end of a year. Day of year and ISO
 * week are derived from DecodeDate plus the day number of 1 January. The Current functions each
 * read the platform's local clock once.
 */
#include "base/date_time.h"

#include <cmath>

#include "platform/local_time.h"

namespace rizoda {
namespace {

// Day 1 is 0001-01-01; the civil algorithms below count from 1970-01-01.
constexpr std::int64_t kDaysFrom0001To1970 = 719162;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted in the previous year, so each year starts on 1 March and 29
  // February is its last day.
  y -= m <= 2;
  // Floor division keeps negative years in the right era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days are counted from 1 March: March 1 gives 0, and January 1 (m+9 = 10) gives (1530+2)/5 =
  // 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

TDateParts CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return TDateParts{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

std::int32_t DayNumberOf(int year, int month, int day) {
  // The +1 makes 0001-01-01 day 1: DaysFromCivil(1,1,1) is -719162, and -719162 + 719162 + 1 = 1.
  return static_cast<std::int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kDaysFrom0001To1970 + 1);
}

// The Monday that starts ISO week 1 of `year`: step from 1 January to the first
// Monday, and go back a week when that Monday falls after 4 January.
std::int64_t IsoWeekOneStart(int year) {
  const std::int64_t jan1 = DaysFromCivil(year, 1, 1) + kDaysFrom0001To1970 + 1;
  const int dow = DayOfWeek(static_cast<std::int32_t>(jan1));
  // Example: if 1 January is a Thursday (4), step 4 days to Monday 5 January. That is later than 4
  // January, so week 1 starts on Monday 29 December.
  std::int64_t monday = jan1 + (dow == 1 ? 0 : 8 - dow);
  if (monday > jan1 + 3) monday -= 7;
  return monday;
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for an invalid month makes TryEncodeDate's day range check fail for any day.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, std::int32_t& day_number) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  day_number = DayNumberOf(year, month, day);
  return true;
}

TDateParts DecodeDate(std::int32_t day_number) {
  return CivilFromDays(static_cast<std::int64_t>(day_number) - 1 - kDaysFrom0001To1970);
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, std::int32_t& ms_of_day) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  ms_of_day = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
  return true;
}

TTimeParts DecodeTime(std::int32_t ms_of_day) {
  // The value is widened to 64 bits and reduced modulo a day; a negative remainder is lifted by
  // one day, so -1 decodes as 23:59:59.999.
  std::int64_t ms = static_cast<std::int64_t>(ms_of_day) % kMsPerDay;
  if (ms < 0) ms += kMsPerDay;
  TTimeParts parts;
  parts.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.Second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.Minute = static_cast<int>(ms % 60);
  parts.Hour = static_cast<int>(ms / 60);
  return parts;
}

double EncodeTimestamp(std::int32_t day_number, std::int32_t ms_of_day) {
  // Even 9999-12-31 at the last millisecond is about 3.2e14, below 2^53, so a double holds every
  // valid timestamp exactly.
  return static_cast<double>(day_number) * static_cast<double>(kMsPerDay) +
         static_cast<double>(ms_of_day);
}

void DecodeTimestamp(double timestamp, std::int32_t& day_number, std::int32_t& ms_of_day) {
  constexpr double kLimit = 2147483647.0 * static_cast<double>(kMsPerDay);
  // Values outside the int32 day range are rejected before any cast, so the conversions below stay
  // defined.
  if (!std::isfinite(timestamp) || timestamp >= kLimit || timestamp <= -kLimit) {
    day_number = 0;
    ms_of_day = 0;
    return;
  }
  const double ms = std::round(timestamp);
  // The value is rounded to whole milliseconds, then floor-divided. A timestamp of -1 gives day -1
  // and 86,399,999 ms.
  const double day = std::floor(ms / static_cast<double>(kMsPerDay));
  double rest = ms - day * static_cast<double>(kMsPerDay);
  // These bounds keep the remainder within one day even if the division rounds at the edge.
  if (rest < 0) rest = 0;
  if (rest >= static_cast<double>(kMsPerDay)) rest = static_cast<double>(kMsPerDay - 1);
  day_number = static_cast<std::int32_t>(day);
  ms_of_day = static_cast<std::int32_t>(rest);
}

int DayOfWeek(std::int32_t day_number) {
  // Day 1 gives a remainder of 0, which is Monday (1). Negative remainders from truncating
  // division are lifted by 7.
  std::int64_t r = (static_cast<std::int64_t>(day_number) - 1) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int DayOfYear(std::int32_t day_number) {
  const TDateParts parts = DecodeDate(day_number);
  const std::int64_t jan1 = DaysFromCivil(parts.Year, 1, 1) + kDaysFrom0001To1970 + 1;
  return static_cast<int>(day_number - jan1 + 1);
}

int IsoWeek(std::int32_t day_number) {
  const int year = DecodeDate(day_number).Year;
  std::int64_t start = IsoWeekOneStart(year);
  // A day before this year's week 1 is counted from the previous year's week 1; a day on or after
  // next year's week 1 is counted from that start.
  if (day_number < start) {
    start = IsoWeekOneStart(year - 1);
  } else {
    const std::int64_t next = IsoWeekOneStart(year + 1);
    if (day_number >= next) start = next;
  }
  // Equivalent to (days since start)/7 + 1: the start day and the six days after it give 1, and
  // start + 7 gives 2.
  return static_cast<int>((day_number - start + 1 + 6) / 7);
}

std::int32_t CurrentDayNumber() {
  // Each call takes its own clock reading, so separate CurrentDayNumber and CurrentTimeOfDay calls
  // can straddle midnight. CurrentTimestamp takes both parts from a single reading.
  const platform::TLocalDateTime now = platform::LocalNow();
  return DayNumberOf(now.Year, now.Month, now.Day);
}

std::int32_t CurrentTimeOfDay() {
  const platform::TLocalDateTime now = platform::LocalNow();
  return ((now.Hour * 60 + now.Minute) * 60 + now.Second) * 1000 + now.Millisecond;
}

double CurrentTimestamp() {
  const platform::TLocalDateTime now = platform::LocalNow();
  const std::int32_t ms = ((now.Hour * 60 + now.Minute) * 60 + now.Second) * 1000 + now.Millisecond;
  return EncodeTimestamp(DayNumberOf(now.Year, now.Month, now.Day), ms);
}

}  // namespace rizoda
