// Calendar arithmetic of the table engine: the day numbers, times of day and
// timestamps stored in records and keys, and the calendar facts filter
// expressions ask for (day of week, day of year, ISO week).
//
// Encodings (little-endian in records):
//   date       int32 day number, 0001-01-01 being day 1 (proleptic Gregorian),
//              so 1899-12-30 is day 693594;
//   time       int32 milliseconds since midnight, 0..86,399,999;
//   timestamp  IEEE double: day number x 86,400,000 + milliseconds of the day.
//
// Pure functions without state; thread-safe. Decoding accepts any value a
// record may hold (a damaged file included) without undefined behaviour.
#pragma once

#include <cstdint>

namespace rizoda {

inline constexpr std::int32_t kDayOfDelphiEpoch = 693594;  // 1899-12-30
inline constexpr std::int64_t kMsPerDay = 86400000;
inline constexpr std::int32_t kMaxDayNumber = 3652059;  // 9999-12-31

struct TDateParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

struct TTimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

bool IsLeapYear(int year);
// Days of `month` (1..12) in `year`; 0 for a month out of range.
int DaysInMonth(int year, int month);

// The day number of year 1..9999, month 1..12, day 1..DaysInMonth; false (and
// `day_number` untouched) for any other date.
bool TryEncodeDate(int year, int month, int day, std::int32_t& day_number);
// The calendar date of any day number (days before 0001-01-01 give years of 0
// and below, counted astronomically).
TDateParts DecodeDate(std::int32_t day_number);

// Milliseconds since midnight of hour 0..23, minute 0..59, second 0..59,
// millisecond 0..999; false for anything else.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, std::int32_t& ms_of_day);
// The parts of a time; values outside one day are first taken modulo a day.
TTimeParts DecodeTime(std::int32_t ms_of_day);

// Timestamps. DecodeTimestamp splits into day number and milliseconds of the
// day (floor division, so the milliseconds are always 0..86,399,999); a value
// that is not finite or beyond the int32 day range gives day 0, time 0.
double EncodeTimestamp(std::int32_t day_number, std::int32_t ms_of_day);
void DecodeTimestamp(double timestamp, std::int32_t& day_number, std::int32_t& ms_of_day);

// 1 for Monday up to 7 for Sunday (0001-01-01 was a Monday).
int DayOfWeek(std::int32_t day_number);
// 1 for 1 January.
int DayOfYear(std::int32_t day_number);
// The ISO 8601 week number 1..53: week 1 starts on the Monday on or before
// 4 January; days before it belong to the last week of the previous year, days
// on or after week 1 of the next year to that week 1.
int IsoWeek(std::int32_t day_number);

// The local date, time of day and timestamp now (through the platform clock).
std::int32_t CurrentDayNumber();
std::int32_t CurrentTimeOfDay();
double CurrentTimestamp();

}  // namespace rizoda
