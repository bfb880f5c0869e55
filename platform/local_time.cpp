#include "platform/local_time.h"

#include <time.h>

namespace platform {

// Every commit stamps its data file, so a thread keeps the breakdown of
// the last second it asked for: the same second breaks down the same way
// (localtime_r does not look at the zone again either).
TLocalDateTime LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  thread_local bool known = false;
  thread_local time_t last_seconds = 0;
  thread_local tm last_parts{};
  const time_t seconds = now.tv_sec;
  if (!known || seconds != last_seconds) {
    localtime_r(&seconds, &last_parts);
    last_seconds = seconds;
    known = true;
  }
  const tm& parts = last_parts;
  TLocalDateTime result;
  result.Year = parts.tm_year + 1900;
  result.Month = parts.tm_mon + 1;
  result.Day = parts.tm_mday;
  result.Hour = parts.tm_hour;
  result.Minute = parts.tm_min;
  result.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  result.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

std::optional<TLocalDateTime> UtcToLocal(std::int64_t utc_seconds) {
  const auto seconds = static_cast<time_t>(utc_seconds);
  if (static_cast<std::int64_t>(seconds) != utc_seconds) return std::nullopt;
  // localtime_r need not look at TZ again; a changed zone takes effect here.
  tzset();
  tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return std::nullopt;
  TLocalDateTime result;
  result.Year = parts.tm_year + 1900;
  result.Month = parts.tm_mon + 1;
  result.Day = parts.tm_mday;
  result.Hour = parts.tm_hour;
  result.Minute = parts.tm_min;
  result.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  return result;
}

}  // namespace platform
