/*
 * Checks that UtcToLocal converts epoch seconds with the zone named by TZ, daylight-saving rules
 * included, and gives nullopt when the year cannot fit a broken-down time.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace platform {
namespace {

TEST(LocalTime, UtcToLocalFollowsTheZoneAndItsRulesForThatMoment) {
  struct TCase {
    const char* tz;
    std::int64_t utc;
    TLocalDateTime local;
  };
  // JST-9 is nine hours ahead of UTC, so -1 shows as 08:59:59. The New York rows land at UTC-4 in
  // summer and UTC-5 in winter, which shows the DST rule is applied for that moment.
  const TCase cases[] = {
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 0}},
      {"JST-9", 1714564800, {2024, 5, 1, 21, 0, 0, 0}},
      {"JST-9", -1, {1970, 1, 1, 8, 59, 59, 0}},
      // Summer and winter time of New York.
      {"EST5EDT,M3.2.0,M11.1.0", 1719835200, {2024, 7, 1, 8, 0, 0, 0}},
      {"EST5EDT,M3.2.0,M11.1.0", 1705320000, {2024, 1, 15, 7, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.utc);
    // ScopedEnv restores TZ at the end of each iteration, so one case's zone cannot leak into the
    // next.
    kvltest::ScopedEnv tz("TZ", c.tz);
    const std::optional<TLocalDateTime> t = UtcToLocal(c.utc);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Year, c.local.Year);
    EXPECT_EQ(t->Month, c.local.Month);
    EXPECT_EQ(t->Day, c.local.Day);
    EXPECT_EQ(t->Hour, c.local.Hour);
    EXPECT_EQ(t->Minute, c.local.Minute);
    EXPECT_EQ(t->Second, c.local.Second);
    // The input is whole seconds, so the millisecond field must stay zero.
    EXPECT_EQ(t->Millisecond, 0);
  }
  // A moment whose year no broken-down time can hold.
  EXPECT_EQ(UtcToLocal(INT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace platform
