// The local wall-clock date and time, as the engine's CURRENT_DATE,
// CURRENT_TIME and CURRENT_TIMESTAMP and its default values need them.
//
// Stands in for the Windows local-time call: the system clock read through
// clock_gettime and broken down in the process's time zone with localtime_r.
// Thread-safe; nothing is cached.
#pragma once

namespace platform {

// A broken-down local date and time. Month 1..12, Day 1..31, Hour 0..23,
// Minute 0..59, Second 0..59 (a leap second reads as 59), Millisecond 0..999.
struct TLocalDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// The current local date and time.
TLocalDateTime LocalNow();

}  // namespace platform
