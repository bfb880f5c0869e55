// The local wall-clock date and time, as the engine's CURRENT_DATE,
// CURRENT_TIME and CURRENT_TIMESTAMP and its default values need them, and
// the local time of a moment given in UTC.
//
// Stands in for the Windows local-time call: the system clock read through
// clock_gettime and broken down in the process's time zone with localtime_r.
// Thread-safe. LocalNow keeps, per thread, the breakdown of the last whole
// second it read; UtcToLocal caches nothing.
#pragma once

#include <cstdint>
#include <optional>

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

// The local date and time (Millisecond 0) of `utc_seconds`, seconds since
// 1970-01-01 00:00:00 UTC, in the process's time zone with its daylight-saving
// rules for that moment. Nothing when the time zone rules cannot place it.
std::optional<TLocalDateTime> UtcToLocal(std::int64_t utc_seconds);

}  // namespace platform
