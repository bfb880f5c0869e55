// The two tables the suite measures, built the same way in the engine and in
// SQLite from the same rows:
//
//   chk   the check table: SNo auto-increment and primary key, Book_ID
//         integer (a registration number);
//   book  shaped like the library's BOOK table: BOOK_ID integer primary key,
//         two dates, a title of 30 to 60 bytes, an author of 10 to 30 bytes,
//         a float class code, a location code, two flags; secondary indexes
//         on the title (string) and the location code (integer).
//
// Row i (1-based) is computed from i alone (no table of rows is kept, so the
// memory of a workload is the memory of the database). Keys are 1..N in both
// tables; the check table's key is issued by the database.
//
// The engine runs on a session of its own with record and index caches of
// 4 MB each; SQLite with a page cache of 8 MB, WAL journal, synchronous off.
// Neither is shared between processes: each workload process opens its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/storage/file_list.h"

namespace kvlbench {

enum class TShape { Chk, Book };

const char* ShapeName(TShape shape);
// The engine's table name and SQLite's.
const char* EngineTableName(TShape shape);
const char* SqliteTableName(TShape shape);
// SQLite's name of the key column.
const char* SqliteKeyColumn(TShape shape);

// Record and index cache budgets.
inline constexpr std::int32_t kEngineCacheBytes = 4 << 20;
inline constexpr int kSqliteCacheKib = 8192;

// One row of either shape (the check table uses BookId only).
struct TRow {
  std::int32_t Key = 0;
  std::int32_t BookId = 0;
  std::int32_t Tourokubi = 0;
  char Syomei[61] = {};
  char Cyosya[31] = {};
  double Ndc = 0;
  std::int32_t Hkn = 0;
  bool Kashidashi = false;
  bool Tenken = false;
  std::int32_t HaikiDate = 0;  // 0: null
};
void MakeRow(TShape shape, std::int64_t i, TRow& row);

// The engine on one directory: a session and registry of its own.
class TEngineDb {
 public:
  explicit TEngineDb(const std::string& directory);
  ~TEngineDb();
  TEngineDb(const TEngineDb&) = delete;
  TEngineDb& operator=(const TEngineDb&) = delete;

  // Creates the table of `shape` (replacing it).
  void Create(TShape shape);
  // An open cursor on the table, shared or exclusive.
  std::unique_ptr<rizoda::TDataCursor> Open(TShape shape, bool exclusive);
  rizoda::TDataDirectory& Directory() { return *FDirectory; }

  // Fills `record` (RecordSize bytes) with row i.
  static void FillRecord(rizoda::TDataCursor& cursor, TShape shape, std::int64_t i,
                         std::uint8_t* record);
  // A record buffer holding only the key `key` (for FindKey).
  static void KeyRecord(rizoda::TDataCursor& cursor, std::int32_t key, std::uint8_t* record);

 private:
  rizoda::TFileList FRegistry;
  std::unique_ptr<rizoda::TDataSession> FSession;
  rizoda::TDataDirectory* FDirectory = nullptr;
};

// A prepared statement, finalised at scope end; failures abort with the
// database's message.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return FStmt; }
  // Steps once; true while a row is there. Raises on an error.
  bool Step();
  void Reset();

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// SQLite on one database file.
class TSqliteDb {
 public:
  explicit TSqliteDb(const std::string& path);
  ~TSqliteDb();
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  sqlite3* Db() const { return FDb; }
  // Runs statements without results; raises with SQLite's message.
  void Exec(const std::string& sql);
  void Create(TShape shape);
  // The INSERT of `shape` (the check table's key is left to SQLite).
  std::string InsertSql(TShape shape) const;
  // Binds row i to an INSERT made from InsertSql.
  static void BindRow(TShape shape, std::int64_t i, sqlite3_stmt* insert);

 private:
  sqlite3* FDb = nullptr;
};

// Removes a SQLite database with its journal files.
void RemoveSqliteFiles(const std::string& path);

}  // namespace kvlbench
