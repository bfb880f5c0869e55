// The data module and the process-wide settings the windows share.
//
// `WorkDir` is the directory the check table lives in: the current directory
// when the main window was created, fixed for the life of the process.
// `AppId`, `TableNames` and `TableNameLast` are filled for the library
// system's shared unit; this program does not read them.
//
// TDM is the non-visual container that owns the engine sessions "BBB" and
// "WBBB", the databases "AAA" and "WWW" and the library system's table,
// query and data-source components with their persistent fields (declared in
// U_DM_Schema.cpp). This program never opens those components; they are the
// shared description the library system's programs build on. The module is
// created once by the program entry, after the main window and before the
// check form, and lives until the program ends (one at a time: its sessions'
// names are unique in the process). Its components exist before
// DataModuleCreate runs; the engine's private directory is made there and
// given to session "BBB", which hands it to the engine when it starts.
// Destroying the module closes its datasets, then deactivates its sessions,
// closing every table and database still open in them. It also installs the
// table password dialog for sessions without an OnPassword handler. GUI
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dataset/component.h"
#include "dataset/data_source.h"
#include "dataset/format_settings.h"
#include "engine/components/rizoda_database.h"
#include "engine/components/rizoda_query.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"

namespace kvlchk {

inline constexpr int kTableNameCount = 21;

extern std::string WorkDir;
extern std::string AppId;
extern std::array<std::string, kTableNameCount> TableNames;
extern std::int32_t TableNameLast;

// The engine's private directory, where it keeps its temporary files:
// "<temp>/$$/kvl/" (platform::TempDir()), with the trailing separator.
std::string EnginePrivateDir();

// A calendar date and time of day as the internet functions report it
// (16 bytes). DayOfWeek (0 = Sunday) is informative and never checked.
struct TSystemTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t DayOfWeek = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Milliseconds = 0;
};
static_assert(sizeof(TSystemTime) == 16);

// The UTC system time of `utc_seconds` (seconds since 1970-01-01 00:00:00
// UTC); a zero TSystemTime outside the years 1601 to 9999.
TSystemTime UtcSecondsToSystemTime(std::int64_t utc_seconds);

// The loop of TDM::Delay with its clock and message pump handed in: runs
// `process_messages` until `ticks` (a millisecond counter that wraps at
// 2^32) has advanced `milliseconds` past its first reading; nothing for 0 or
// less. Elapsed time is measured modulo 2^32, so the wait is right whatever
// the counter's value and across its wrap.
void DelayWith(int milliseconds, const std::function<std::uint32_t()>& ticks,
               const std::function<void()>& process_messages);

class TDM : public dataset::TComponent {
 public:
  // Creates the module's components from their declarations, then runs
  // DataModuleCreate.
  TDM();
  ~TDM() override;

  // Creation handler: creates the private directory (failures are not
  // reported), stores it for session "BBB", and fills TableNames and
  // TableNameLast.
  void DataModuleCreate();

  // Session "BBB"'s private directory as stored by DataModuleCreate; empty
  // before.
  const std::string& PrivateDir() const { return RIZODASession1->PrivateDir(); }

  // ---- Methods the library system's programs share ------------------------
  // Calculated fields of BOOK (always read from and written to BOOK's own
  // fields): ISBN2 is a 12-character ISBN (unless it starts with "978" and
  // the byte 0x81) followed by its EAN-13 check digit, otherwise left empty;
  // Pkintai and Phaiki are "True" when kintaiF and haikiF are true,
  // otherwise empty.
  void BOOKCalcFields(dataset::TDataSet& DataSet);
  // True when the server's copy of `file_name` under `base_address` is newer
  // than the file of that name in WorkDir (its time on the 2-second grid of a
  // file date). False when the server cannot be reached, answers with an
  // error or sends no Last-Modified. A local file that is missing (or whose
  // time no file date can hold, before 1980 or after 2107) raises
  // dataset::EConvertError "日付に変換できない値が渡されました" before the
  // server is asked. Blocks while the request runs.
  bool chkUpdate(const std::string& base_address, const std::string& file_name);
  // The local date-time of the UTC system time `utc`; 0 when `utc` is no
  // valid date and time (years 1601 to 9999) or cannot be placed in the
  // local time zone.
  static dataset::TDateTime ToDateTime(const TSystemTime& utc);
  // Waits `Milliseconds` while the user interface keeps processing its
  // events (between rounds the thread sleeps briefly instead of spinning).
  void Delay(int Milliseconds);
  // YOYAKU's before-delete handler: deliberately nothing.
  void YOYAKUBeforeDelete(dataset::TDataSet& DataSet);

  // ---- Components, owned by the module (component ownership) --------------
  rizoda::TRIZODASession* RIZODASession1 = nullptr;    // "BBB"
  rizoda::TRIZODASession* RIZODASession2 = nullptr;    // "WBBB"
  rizoda::TRIZODADatabase* RIZODADatabase1 = nullptr;  // "AAA"
  rizoda::TRIZODADatabase* RIZODADatabase2 = nullptr;  // "WWW"

  // Code tables and their data sources.
  rizoda::TRIZODATable* NDC = nullptr;
  rizoda::TRIZODATable* HKN = nullptr;
  rizoda::TRIZODATable* ZAIGEN = nullptr;
  rizoda::TRIZODATable* UKEIRE = nullptr;
  rizoda::TRIZODATable* Syozoku = nullptr;
  dataset::TDataSource* NDCDS = nullptr;
  dataset::TDataSource* HKNDS = nullptr;
  dataset::TDataSource* ZAIGENDS = nullptr;
  dataset::TDataSource* UKEIREDS = nullptr;
  dataset::TDataSource* SyozokuDS = nullptr;
  // Pupils, books, loans and reservations.
  rizoda::TRIZODATable* NAME = nullptr;
  rizoda::TRIZODATable* NAME2 = nullptr;
  rizoda::TRIZODATable* BOOK = nullptr;
  rizoda::TRIZODATable* BookTB = nullptr;
  rizoda::TRIZODATable* RIZODATable1 = nullptr;
  rizoda::TRIZODATable* KASHIBO = nullptr;
  rizoda::TRIZODATable* YOYAKU = nullptr;
  dataset::TDataSource* YoyakuDS = nullptr;
  // Work and settings tables of session "WBBB".
  rizoda::TRIZODATable* Head = nullptr;
  rizoda::TRIZODATable* WHMTBL = nullptr;
  rizoda::TRIZODATable* NDLTB = nullptr;
  rizoda::TRIZODATable* tableChk = nullptr;
  // Queries and their data sources.
  rizoda::TRIZODAQuery* NDCQry = nullptr;
  rizoda::TRIZODAQuery* HKNQry = nullptr;
  rizoda::TRIZODAQuery* ZAIQry = nullptr;
  rizoda::TRIZODAQuery* UKEQry = nullptr;
  rizoda::TRIZODAQuery* SyozokuQry = nullptr;
  rizoda::TRIZODAQuery* YoyakuFindQry = nullptr;
  rizoda::TRIZODAQuery* YoyakuDELQry = nullptr;
  rizoda::TRIZODAQuery* NDLMKQry = nullptr;
  rizoda::TRIZODAQuery* WQry = nullptr;
  rizoda::TRIZODAQuery* makeQry = nullptr;
  rizoda::TRIZODAQuery* AQry = nullptr;
  rizoda::TRIZODAQuery* Aqry2 = nullptr;
  dataset::TDataSource* NDCQryDS = nullptr;
  dataset::TDataSource* HKNQryDS = nullptr;
  dataset::TDataSource* ZAIQryDS = nullptr;
  dataset::TDataSource* UKEQryDS = nullptr;
  dataset::TDataSource* SyozokuQryDS = nullptr;

 private:
  void CreateComponents();
  // The library system's tables, queries and data sources (U_DM_Schema.cpp).
  void CreateSchemaComponents();
};

}  // namespace kvlchk
