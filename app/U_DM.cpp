#include "app/U_DM.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "app/Mylib.h"
#include "app/RIZODAPw.h"
#include "base/database_error.h"
#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/http.h"
#include "platform/local_time.h"
#include "platform/sleep.h"

namespace kvlchk {

std::string WorkDir;
std::string AppId;
std::array<std::string, kTableNameCount> TableNames;
std::int32_t TableNameLast = 0;

std::string EnginePrivateDir() {
  return platform::TempDir() + "$$/kvl/";
}

namespace {

// The password dialog works on the session's passwords.
class TSessionPasswords : public TTablePasswords {
 public:
  explicit TSessionPasswords(rizoda::TRIZODASession& session) : FSession(session) {}
  void AddTablePassword(const std::string& password) override {
    FSession.AddTablePassword(password);
  }
  void RemoveTablePassword(const std::string& password) override {
    FSession.RemoveTablePassword(password);
  }
  void ClearTablePasswords() override { FSession.ClearTablePasswords(); }

 private:
  rizoda::TRIZODASession& FSession;
};

}  // namespace

TDM::TDM() {
  SetName("DM");
  rizoda::SetPasswordDialog([](rizoda::TRIZODASession& session) {
    TSessionPasswords passwords(session);
    return ShowPasswordDialog(passwords);
  });
  CreateComponents();
  DataModuleCreate();
}

TDM::~TDM() {
  // Datasets close before any of the module's fields goes: the fields are
  // destroyed first (latest first) and must not leave an open dataset behind.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* ds = dynamic_cast<dataset::TDataSet*>(Components(i))) {
      try {
        ds->Close();
      } catch (...) {
      }
    }
  }
  // The sessions deactivate while the module still exists.
  DestroyComponents();
}

void TDM::CreateComponents() {
  using rizoda::TRIZODADatabase;
  using rizoda::TRIZODASession;
  // Both sessions are local; their remote settings are stored only.
  const auto make_session = [this](const char* name, const char* session_name) {
    auto* s = new TRIZODASession(this);
    s->SetName(name);
    s->SetSessionName(session_name);
    s->SetSessionType(rizoda::stLocal);
    s->SetLockRetryCount(15);
    s->SetLockWaitTime(100);
    s->SetLockProtocol(rizoda::lpPessimistic);
    s->SetProgressSteps(20);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(12005);
    return s;
  };
  RIZODASession1 = make_session("RIZODASession1", "BBB");
  RIZODASession1->SetRemoteType(rizoda::rtLAN);
  RIZODASession1->SetRemoteTrace(false);
  RIZODASession2 = make_session("RIZODASession2", "WBBB");

  // Neither database is ever connected by this program.
  RIZODADatabase1 = new TRIZODADatabase(this);
  RIZODADatabase1->SetName("RIZODADatabase1");
  RIZODADatabase1->SetSessionName("BBB");
  RIZODADatabase1->SetDatabaseName("AAA");
  RIZODADatabase1->SetDirectory("/Book 0411");
  RIZODADatabase2 = new TRIZODADatabase(this);
  RIZODADatabase2->SetName("RIZODADatabase2");
  RIZODADatabase2->SetSessionName("WBBB");
  RIZODADatabase2->SetDatabaseName("WWW");

  CreateSchemaComponents();
}

void TDM::DataModuleCreate() {
  const std::string private_dir = EnginePrivateDir();
  // Levels that exist already or cannot be made are no reason to stop: the
  // engine reports a missing private directory when it needs one.
  MakeDirPath(private_dir);
  RIZODASession1->SetPrivateDir(private_dir);

  static const char* const kLibraryTables[] = {"Book", "HKN",    "kashibo", "name",
                                               "NDC",  "UKEIRE", "ZAIGEN",  "WK01"};
  for (int i = 0; i < 8; ++i) TableNames[i] = kLibraryTables[i];
  TableNameLast = 7;
}

// ---- Calculated fields of BOOK ------------------------------------------------------------

namespace {

// The EAN-13 check digit of twelve characters: odd positions (1, 3, ... 11)
// count once, even ones three times, a non-digit counts 0.
char Ean13CheckDigit(std::string_view twelve) {
  int sum = 0;
  for (std::size_t i = 0; i < twelve.size(); ++i) {
    const char c = twelve[i];
    const int digit = (c >= '0' && c <= '9') ? c - '0' : 0;
    sum += (i % 2 == 0) ? digit : 3 * digit;
  }
  const int last = sum % 10;
  return static_cast<char>('0' + (last == 0 ? 0 : 10 - last));
}

}  // namespace

void TDM::BOOKCalcFields(dataset::TDataSet& /*DataSet*/) {
  // An ISBN kept without its check digit gets one. A text that begins with
  // "978" and the lead byte 0x81 (a full-width sign or space) is no such
  // number.
  static constexpr std::string_view kNotAnIsbn = "978\x81";
  const std::string s = BOOK->FieldByName("ISBN")->AsString();
  if (s.size() == 12 && std::string_view(s).substr(0, 4) != kNotAnIsbn) {
    BOOK->FieldByName("ISBN2")->SetAsString(s + Ean13CheckDigit(s));
  }
  const auto flag_text = [this](const char* flag, const char* text_field) {
    BOOK->FieldByName(text_field)->SetAsString(BOOK->FieldByName(flag)->AsBoolean() ? "True" : "");
  };
  flag_text("kintaiF", "Pkintai");
  flag_text("haikiF", "Phaiki");
}

void TDM::YOYAKUBeforeDelete(dataset::TDataSet& /*DataSet*/) {}

// ---- Times and waiting --------------------------------------------------------------------

namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (any year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// A date-time value of a local calendar time; false outside the years 1 to
// 9999. Before 1899-12-30 the day part is negative and the time of day
// still counts forward from midnight.
bool LocalToDateTime(const platform::TLocalDateTime& t, dataset::TDateTime& out) {
  dataset::TDateTime date = 0;
  dataset::TDateTime time = 0;
  if (!dataset::TryEncodeDate(t.Year, t.Month, t.Day, date) ||
      !dataset::TryEncodeTime(t.Hour, t.Minute, t.Second, t.Millisecond, time)) {
    return false;
  }
  out = date >= 0 ? date + time : date - time;
  return true;
}

// The conversion error of a file without a file date.
[[noreturn]] void NoFileDate() {
  static const std::string kMessage = platform::Sjis("日付に変換できない値が渡されました");
  throw dataset::EConvertError(kMessage);
}

// The modification time of `path` as its local file date: 2-second grain,
// years 1980 to 2107 only.
dataset::TDateTime FileDateTime(const std::string& path) {
  const std::optional<std::int64_t> modified = platform::FileModifiedTime(path);
  if (!modified) NoFileDate();
  std::optional<platform::TLocalDateTime> local = platform::UtcToLocal(*modified);
  if (!local || local->Year < 1980 || local->Year > 2107) NoFileDate();
  local->Second &= ~1;
  local->Millisecond = 0;
  dataset::TDateTime value = 0;
  if (!LocalToDateTime(*local, value)) NoFileDate();
  return value;
}

}  // namespace

TSystemTime UtcSecondsToSystemTime(std::int64_t utc_seconds) {
  constexpr std::int64_t kDay = 86400;
  // Beyond +-2^50 seconds no year fits anyway; keep the arithmetic in range.
  if (utc_seconds > (std::int64_t{1} << 50) || utc_seconds < -(std::int64_t{1} << 50)) return {};
  std::int64_t days = utc_seconds / kDay;
  std::int64_t rest = utc_seconds % kDay;
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 1601 || year > 9999) return {};
  TSystemTime t;
  t.Year = static_cast<std::uint16_t>(year);
  t.Month = static_cast<std::uint16_t>(month);
  t.Day = static_cast<std::uint16_t>(day);
  t.DayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.Hour = static_cast<std::uint16_t>(rest / 3600);
  t.Minute = static_cast<std::uint16_t>(rest / 60 % 60);
  t.Second = static_cast<std::uint16_t>(rest % 60);
  return t;
}

dataset::TDateTime TDM::ToDateTime(const TSystemTime& utc) {
  if (utc.Year < 1601 || utc.Year > 30827 || utc.Month < 1 || utc.Month > 12 || utc.Day < 1 ||
      utc.Day > DaysInMonth(utc.Year, utc.Month) || utc.Hour > 23 || utc.Minute > 59 ||
      utc.Second > 59 || utc.Milliseconds > 999) {
    return 0;
  }
  const std::int64_t seconds = DaysFromCivil(utc.Year, utc.Month, utc.Day) * 86400 +
                               utc.Hour * 3600 + utc.Minute * 60 + utc.Second;
  std::optional<platform::TLocalDateTime> local = platform::UtcToLocal(seconds);
  if (!local) return 0;
  local->Millisecond = utc.Milliseconds;
  dataset::TDateTime value = 0;
  return LocalToDateTime(*local, value) ? value : 0;
}

bool TDM::chkUpdate(const std::string& base_address, const std::string& file_name) {
  // The local file's date first: a missing file fails even when the server
  // cannot be reached.
  const dataset::TDateTime local = FileDateTime(WorkDir + platform::kPathDelim + file_name);
  const std::optional<std::int64_t> modified = platform::UrlLastModified(base_address + file_name);
  if (!modified) return false;
  const dataset::TDateTime remote = ToDateTime(UtcSecondsToSystemTime(*modified));
  return local < remote;
}

void DelayWith(int milliseconds, const std::function<std::uint32_t()>& ticks,
               const std::function<void()>& process_messages) {
  if (milliseconds <= 0) return;
  // Unsigned differences stay right when the counter passes 2^31 or wraps
  // at 2^32; an absolute target would end such a wait at once.
  const std::uint32_t start = ticks();
  const auto wait = static_cast<std::uint32_t>(milliseconds);
  while (static_cast<std::uint32_t>(ticks() - start) < wait) process_messages();
}

void TDM::Delay(int Milliseconds) {
  DelayWith(Milliseconds, platform::TickCount, [] {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    platform::Sleep(1);
  });
}

}  // namespace kvlchk
