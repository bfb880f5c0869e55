#include "platform/local_time.h"

#include <time.h>

namespace platform {

TLocalDateTime LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &parts);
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
