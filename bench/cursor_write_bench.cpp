// Inserting records through a cursor beside SQLite inserting the same rows.
// The table has an auto-increment primary key and two secondary indexes (an
// integer, non-unique; a 20-character string, unique). Each iteration fills
// a fresh table with kRows rows:
//   - Shared: a shared cursor, every insert committed on its own (write
//     lock, record lock, keys, flush with the headers, unlocks) — beside
//     SQLite in WAL mode with synchronous off, one prepared INSERT per
//     transaction;
//   - Exclusive: an exclusive cursor, written when it closes — beside SQLite
//     inserting all rows in one transaction.
// items_per_second is rows per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/descriptor_builders.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace {

using namespace rizoda;

// Each iteration inserts all 2000 rows into a fresh table, so items are iterations times 2000.
constexpr int kRows = 2000;

std::string BenchDir() {
  // TMPDIR is used only when it is set and non-empty. The trailing slash lets callers append a
  // file name directly.
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
}

struct TRow {
  std::int32_t A;
  std::string B;
};

const std::vector<TRow>& Rows() {
  // The rows are built once in a static, so both engines and every benchmark insert identical
  // data. The first call, made inside a timed Fill, pays for building them.
  static const std::vector<TRow> rows = [] {
    std::vector<TRow> out;
    std::mt19937 rng(7);
    for (int i = 0; i < kRows; ++i) {
      char b[24];
      // The prefix is "name" plus ten zero-padded digits, 14 characters. The row number appended
      // after it makes every B distinct for the unique ByB index, even if rng repeats; row 1999
      // gives 18 characters, within the field size of 30. A takes values 0..999, so the non-unique
      // ByA index gets duplicates.
      std::snprintf(b, sizeof b, "name%010u", static_cast<unsigned>(rng()));
      out.push_back({static_cast<std::int32_t>(rng() % 1000), std::string(b) + std::to_string(i)});
    }
    return out;
  }();
  return rows;
}

TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype = 0, std::uint8_t size = 0) {
  return MakeFieldDesc(no, name, type, subtype, size);
}

TIndexDescBytes Index(std::string_view name, std::uint16_t field, bool unique) {
  return MakeIndexDesc({.Name = std::string(name), .Fields = {field}, .Unique = unique});
}

class TEngineTable {
 public:
  // `large_caches`: record and index caches of SQLite's default page cache
  // (2 MB) instead of the session's defaults (16 KB each).
  explicit TEngineTable(bool large_caches = false)
      : FDirectory(FSession.OpenDirectory("DB", BenchDir())) {
    if (large_caches) {
      // 2 << 20 is 2 MB, for the index cache here and the record cache on the next line.
      FSession.Settings().IndexBufferBytes = 2 << 20;
      FSession.Settings().DataBufferBytes = 2 << 20;
    }
    TTableCreateDefinition d;
    // Overwrite is set because every iteration creates a table under the same name, kName.
    d.Overwrite = true;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeString, 0, 30)};
    // The primary index is unique on field 1, the auto-increment ID. Fill never sets that field.
    d.PrimaryIndex = Index("", 1, true);
    d.SecondaryIndexes = {Index("ByA", 2, false), Index("ByB", 3, true)};
    // This cursor goes out of scope at the end of the constructor, before Fill opens its own
    // cursor on the table.
    TDataCursor c(FDirectory);
    c.SetTableName(kName);
    c.SetExclusive(true);
    c.CreateTable(d);
  }
  ~TEngineTable() { FDirectory.DeleteTable(kName, false); }

  // Inserts every row through one cursor, then closes it.
  void Fill(bool exclusive) {
    TDataCursor c(FDirectory);
    c.SetTableName(kName);
    // Shared mode (false) commits each insert separately. Exclusive mode writes when the cursor
    // closes.
    c.SetExclusive(exclusive);
    c.OpenCursor();
    std::vector<std::uint8_t> r(c.RecordSize());
    for (const TRow& row : Rows()) {
      // The one record buffer is reset before each row's fields are set.
      c.InitRecord(r.data());
      c.SetFieldValue(2, r.data(), &row.A);
      c.SetFieldValue(3, r.data(), row.B.c_str());
      c.InsertRecord(r.data());
    }
    // Closing happens inside the timed Fill, so in exclusive mode the write of all rows is
    // measured.
    c.CloseCursor(true);
  }

 private:
  static constexpr const char* kName = "kvl_bench_Write";
  // FSession must stay declared before FDirectory, because FDirectory's initializer calls
  // FSession.OpenDirectory.
  TDataSession FSession;
  TDataDirectory& FDirectory;
};

class TSqliteTable {
 public:
  // The same file name is reused every time. Remove first deletes any leftover database and its
  // side files.
  explicit TSqliteTable(bool wal) : FName(BenchDir() + "kvl_bench_write.sqlite") {
    Remove();
    sqlite3_open(FName.c_str(), &FDb);
    // Both modes turn synchronous off; only the WAL table also switches the journal mode.
    sqlite3_exec(
        FDb, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;" : "PRAGMA synchronous=OFF;",
        nullptr, nullptr, nullptr);
    sqlite3_exec(FDb,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER, b TEXT);"
                 "CREATE INDEX ta ON t(a); CREATE UNIQUE INDEX tb ON t(b);",
                 nullptr, nullptr, nullptr);
    // The insert is prepared once, outside the timed Fill.
    sqlite3_prepare_v2(FDb, "INSERT INTO t(a, b) VALUES(?, ?)", -1, &FInsert, nullptr);
  }
  ~TSqliteTable() {
    sqlite3_finalize(FInsert);
    sqlite3_close(FDb);
    Remove();
  }

  void Fill(bool one_transaction) {
    // Without BEGIN, each step commits as its own transaction.
    if (one_transaction) sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    for (const TRow& row : Rows()) {
      sqlite3_bind_int(FInsert, 1, row.A);
      // SQLITE_STATIC holds because the text lives in the static row vector, which outlives the
      // statement.
      sqlite3_bind_text(FInsert, 2, row.B.c_str(), static_cast<int>(row.B.size()), SQLITE_STATIC);
      // Any failed insert, such as a duplicate b in the unique index tb, stops the run.
      if (sqlite3_step(FInsert) != SQLITE_DONE) std::abort();
      sqlite3_reset(FInsert);
    }
    if (one_transaction) sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  void Remove() {
    // These are the side files SQLite may leave next to the database.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::remove((FName + suffix).c_str());
    }
  }
  std::string FName;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
};

void BM_CursorInsertShared(benchmark::State& bench) {
  for (auto _ : bench) {
    // Pausing keeps table creation and deletion out of the measurement, so only Fill is timed.
    bench.PauseTiming();
    auto table = std::make_unique<TEngineTable>();
    bench.ResumeTiming();
    table->Fill(false);
    bench.PauseTiming();
    table.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}
BENCHMARK(BM_CursorInsertShared)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertEachCommitted(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    // The WAL table with Fill(false) commits each insert on its own, paired with the shared
    // cursor.
    auto table = std::make_unique<TSqliteTable>(true);
    bench.ResumeTiming();
    table->Fill(false);
    bench.PauseTiming();
    table.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsertEachCommitted)->Unit(benchmark::kMillisecond);

void BM_CursorInsertExclusive(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    auto table = std::make_unique<TEngineTable>();
    bench.ResumeTiming();
    table->Fill(true);
    bench.PauseTiming();
    table.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}
BENCHMARK(BM_CursorInsertExclusive)->Unit(benchmark::kMillisecond);

void BM_CursorInsertExclusiveLargeCaches(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    // This is the same as the exclusive benchmark, but with 2 MB record and index caches.
    auto table = std::make_unique<TEngineTable>(true);
    bench.ResumeTiming();
    table->Fill(true);
    bench.PauseTiming();
    table.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}
BENCHMARK(BM_CursorInsertExclusiveLargeCaches)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertOneTransaction(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    // This is the default journal mode with all rows in one transaction, paired with the exclusive
    // cursor.
    auto table = std::make_unique<TSqliteTable>(false);
    bench.ResumeTiming();
    table->Fill(true);
    bench.PauseTiming();
    table.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsertOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
