// The data module's shared methods: chkUpdate against a local HTTP server,
// the UTC-to-local conversion of ToDateTime, and Delay's wait.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/U_DM.h"
#include "base/database_error.h"
#include "platform/cp932.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using dataset::EncodeDate;
using dataset::EncodeTime;
using dataset::TDateTime;

// Sets the modification time of `path` to `utc_seconds` since 1970.
void SetModifiedTime(const std::string& path, std::int64_t utc_seconds) {
  // sys_seconds counts from the 1970 UTC epoch; file_clock::from_sys converts that instant to the
  // filesystem clock, so the result does not depend on the file clock's own epoch.
  const std::chrono::sys_seconds when{std::chrono::seconds{utc_seconds}};
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Used as the local dload.exe's time in SetUp and as a row of the UtcSecondsToSystemTime table,
// where it must come out as 2024-05-01 12:00:00 with weekday 3.
constexpr std::int64_t k20240501Noon = 1714564800;  // 2024-05-01 12:00:00 UTC

// Members are built in declaration order, so TMPDIR and TZ are already redirected when FDM is
// constructed, and FDM is destroyed first, before the environment is restored.
class ChkUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WorkDir is global state shared with TDM; saving it here and restoring it in TearDown keeps
    // one test's scratch path out of later tests.
    FOldWorkDir = WorkDir;
    WorkDir = FTmp.path();
    // The local copy that chkUpdate compares the server's date against, given a known modification
    // time on the next line.
    kvltest::WriteFileBytes(FTmp.File("dload.exe"), "old");
    SetModifiedTime(FTmp.File("dload.exe"), k20240501Noon);
  }
  void TearDown() override { WorkDir = FOldWorkDir; }

  kvltest::TempDir FTmp;
  kvltest::ScopedEnv FTmpEnv{"TMPDIR", FTmp.path()};
  // The POSIX zone "JST-9" is UTC+9, so local times derived from the file date do not depend on
  // the machine's zone.
  kvltest::ScopedEnv FTz{"TZ", "JST-9"};
  std::string FOldWorkDir;
  TDM FDM;
};

TEST_F(ChkUpdateTest, ComparesTheServersLastModifiedWithTheLocalFile) {
  struct TCase {
    int status;
    const char* last_modified;
    bool newer;
  };
  // Only a Last-Modified strictly later than the local 12:00:00 UTC counts as newer; equal, older,
  // empty and unparsable dates, and a 404, all give false.
  const TCase cases[] = {
      {200, "Thu, 02 May 2024 00:00:00 GMT", true},
      {200, "Wed, 01 May 2024 12:00:01 GMT", true},
      {200, "Wed, 01 May 2024 12:00:00 GMT", false},
      {200, "Wed, 01 May 2024 11:59:59 GMT", false},
      {200, "Mon, 01 Jan 2001 00:00:00 GMT", false},
      // No usable answer is no update.
      {200, "", false},
      {200, "not a date", false},
      {404, "Thu, 02 May 2024 00:00:00 GMT", false},
  };
  kvltest::THttpServer server;
  // One server answers every case; Set replaces the answer for the path before each call.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.last_modified);
    server.Set("/dload.exe", {.status = c.status, .body = "new", .last_modified = c.last_modified});
    EXPECT_EQ(FDM.chkUpdate(server.BaseUrl(), "dload.exe"), c.newer);
  }
  // One request per case: no call retries or asks twice.
  EXPECT_EQ(server.Requests().size(), std::size(cases));
  // The first request is a HEAD, so only the headers are fetched, not the body "new".
  EXPECT_EQ(server.Requests().front(), "HEAD /dload.exe");
}

TEST_F(ChkUpdateTest, TheLocalTimeHasTheTwoSecondGrainOfAFileDate) {
  // 12:00:01 reads as 12:00:00, so a server copy of 12:00:01 counts as newer.
  SetModifiedTime(FTmp.File("dload.exe"), k20240501Noon + 1);
  kvltest::THttpServer server;
  server.Set("/dload.exe", {.last_modified = "Wed, 01 May 2024 12:00:01 GMT"});
  // The local time is read as 12:00:00, so the server's 12:00:01 is strictly later even though the
  // file's real time equals it.
  EXPECT_TRUE(FDM.chkUpdate(server.BaseUrl(), "dload.exe"));
  server.Set("/dload.exe", {.last_modified = "Wed, 01 May 2024 12:00:00 GMT"});
  // Equal to the truncated local time, so not newer.
  EXPECT_FALSE(FDM.chkUpdate(server.BaseUrl(), "dload.exe"));
}

TEST_F(ChkUpdateTest, AnUnreachableServerIsNoUpdate) {
  std::string base;
  {
    // The server is destroyed at the closing brace, leaving base pointing at a port nothing
    // listens on; chkUpdate must then return false rather than throw.
    kvltest::THttpServer gone;
    base = gone.BaseUrl();
  }
  EXPECT_FALSE(FDM.chkUpdate(base, "dload.exe"));
}

// An absent local file or one dated 1970 both make chkUpdate throw EConvertError instead of
// returning a result.
TEST_F(ChkUpdateTest, AFileWithoutFileDateRaisesTheDateConversionError) {
  kvltest::THttpServer server;
  server.Set("/missing.exe", {.last_modified = "Thu, 02 May 2024 00:00:00 GMT"});
  server.Set("/ancient.exe", {.last_modified = "Thu, 02 May 2024 00:00:00 GMT"});
  kvltest::WriteFileBytes(FTmp.File("ancient.exe"), "x");
  SetModifiedTime(FTmp.File("ancient.exe"), 0);  // 1970: before the first file date
  for (const char* name : {"missing.exe", "ancient.exe"}) {
    SCOPED_TRACE(name);
    try {
      // The return value is ignored: reaching the next line means nothing was thrown.
      FDM.chkUpdate(server.BaseUrl(), name);
      ADD_FAILURE() << "no error";
    } catch (const dataset::EConvertError& e) {
      // The expected text goes through Sjis so it is compared in the same encoding as the error's
      // message.
      EXPECT_EQ(e.Message(), platform::Sjis("日付に変換できない値が渡されました"));
    }
  }
  // The local file is looked at first: the server was never asked.
  EXPECT_TRUE(server.Requests().empty());
}

// ---- ToDateTime ------------------------------------------------------------------------------

TDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms) {
  // A negative day part is moved further from zero by the time fraction: 1601-01-01 09:00 is the
  // day value minus 0.375 (9/24), not plus.
  const TDateTime date = EncodeDate(y, mo, d);
  const TDateTime time = EncodeTime(h, mi, s, ms);
  return date >= 0 ? date + time : date - time;
}

// TSystemTime fields run year, month, weekday, day, hour, minute, second, milliseconds; e.g.
// 2024-02-29 23:30 UTC plus nine hours gives local 2024-03-01 08:30, crossing the leap day.
TEST(ToDateTime, ConvertsUtcToTheLocalZone) {
  struct TCase {
    const char* tz;
    TSystemTime utc;
    TDateTime local;
  };
  // The EST5EDT rows show the offset of the converted moment: July is UTC-4 (12:00 becomes 08:00),
  // January UTC-5 (12:00 becomes 07:00).
  const TCase cases[] = {
      {"JST-9", {2024, 1, 1, 1, 0, 0, 0, 500}, Local(2024, 1, 1, 9, 0, 0, 500)},
      {"JST-9", {2024, 2, 3, 29, 23, 30, 0, 0}, Local(2024, 3, 1, 8, 30, 0, 0)},
      {"UTC0", {2024, 5, 3, 1, 12, 0, 59, 999}, Local(2024, 5, 1, 12, 0, 59, 999)},
      // Daylight saving time of the moment, not of today.
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 7, 1, 1, 12, 0, 0, 0}, Local(2024, 7, 1, 8, 0, 0, 0)},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 1, 1, 15, 12, 0, 0, 0}, Local(2024, 1, 15, 7, 0, 0, 0)},
      // Before 1899-12-30 the day part is negative, the time still counts.
      {"JST-9", {1601, 1, 1, 1, 0, 0, 0, 0}, Local(1601, 1, 1, 9, 0, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.tz);
    kvltest::ScopedEnv tz("TZ", c.tz);
    EXPECT_DOUBLE_EQ(TDM::ToDateTime(c.utc), c.local);
  }
}

// Out-of-range fields give 0.0: month 0 or 13, 29 February in a non-leap year, 31 April, day 0,
// hour 24, minute or second 60, 1000 ms, and years 1600 or 30828.
TEST(ToDateTime, AnInvalidSystemTimeGivesZero) {
  kvltest::ScopedEnv tz("TZ", "JST-9");
  const TSystemTime cases[] = {
      {},
      {2024, 0, 0, 1, 0, 0, 0, 0},
      {2024, 13, 0, 1, 0, 0, 0, 0},
      {2023, 2, 0, 29, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0},
      {2024, 1, 0, 1, 0, 0, 60, 0},
      {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0},
      {30828, 1, 0, 1, 0, 0, 0, 0},
      // Valid, but the local time falls in the year 10000.
      {9999, 12, 0, 31, 23, 0, 0, 0},
  };
  // The all-zero case also gives 0.0, since month and day 0 are invalid.
  for (const TSystemTime& t : cases) {
    SCOPED_TRACE(testing::Message() << t.Year << "-" << t.Month << "-" << t.Day << " " << t.Hour
                                    << ":" << t.Minute << ":" << t.Second << "." << t.Milliseconds);
    EXPECT_EQ(TDM::ToDateTime(t), 0.0);
  }
}

// Weekdays count from Sunday as 0, so 1970-01-01 (a Thursday) is 4; milliseconds are always 0
// since the input is whole seconds.
TEST(UtcSecondsToSystemTime, Cases) {
  struct TCase {
    std::int64_t seconds;
    TSystemTime t;
  };
  // The valid range is -11644473600 (1601-01-01 00:00:00) to 253402300799 (9999-12-31 23:59:59);
  // one second outside either bound, or the int64 extremes, gives an all-zero struct.
  const TCase cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 3, 31, 23, 59, 59, 0}},
      {951782400, {2000, 2, 2, 29, 0, 0, 0, 0}},
      {k20240501Noon, {2024, 5, 3, 1, 12, 0, 0, 0}},
      {-11644473600, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {253402300799, {9999, 12, 5, 31, 23, 59, 59, 0}},
      // Outside the years 1601 to 9999: zero.
      {-11644473601, {}},
      {253402300800, {}},
      {INT64_MAX, {}},
      {INT64_MIN, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    const TSystemTime t = UtcSecondsToSystemTime(c.seconds);
    // memcmp checks every field at once, the weekday included, so a rejected input must come back
    // zero throughout.
    EXPECT_EQ(std::memcmp(&t, &c.t, sizeof t), 0)
        << t.Year << "-" << t.Month << "-" << t.Day << " (" << t.DayOfWeek << ") " << t.Hour << ":"
        << t.Minute << ":" << t.Second;
  }
}

// ---- Delay -----------------------------------------------------------------------------------

TEST(Delay, WaitsTheWholeTimeWhereverTheTickCounterStands) {
  // DelayWith takes the wait in milliseconds, a tick reader and a callback run once per waiting
  // round.
  struct TCase {
    std::uint32_t start;
    int wait;
    int rounds;  // the counter moves 1 per reading: wait - 1 rounds of messages
  };
  // Starts just below 2^31 and 2^32 show the wait is counted as ticks elapsed since the start; a
  // wait of 1 runs no round, and zero or negative waits none either.
  const TCase cases[] = {
      {1000, 10, 9},
      // An absolute target of 2^31 or more would end these waits at once.
      {0x7FFFFFFBu, 10, 9},
      {0xFFFFFFFBu, 10, 9},  // across the wrap at 2^32
      {1000, 1, 0},
      {1000, 0, 0},
      {1000, -5, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.start);
    // Captured by reference: each reading returns the current tick and then advances it by one.
    std::uint32_t now = c.start;
    int rounds = 0;
    DelayWith(
        c.wait, [&] { return now++; }, [&] { ++rounds; });
    EXPECT_EQ(rounds, c.rounds);
  }
}

// A zero-delay single-shot timer fires only when Qt processes events, so ran turning true shows
// Delay(20) pumps the event loop while waiting.
TEST(Delay, ProcessesEventsWhileItWaits) {
  kvltest::TempDir tmp;
  // TMPDIR is pointed at a fresh directory before TDM is built, as in the fixtures.
  kvltest::ScopedEnv env("TMPDIR", tmp.path());
  TDM dm;
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  dm.Delay(20);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kvlchk
