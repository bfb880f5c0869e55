// The cursor beside SQLite on the same one million records of the check
// table (SNo auto-increment and primary key, Book_ID integer):
//   RecordCount     the count of the whole table (SQLite: count(*));
//   RangeCount      a range of 1000 keys set and counted (two descents and a
//                   seek; SQLite: count(*) with BETWEEN on the key);
//   GotoSequence    to a random position (one descent by key counts) and its
//                   record (SQLite: LIMIT 1 OFFSET n in key order);
//   SequenceNumber  a random key found and its position asked (SQLite:
//                   count(*) of the keys below it);
//   ForwardWalk     every record in key order (SQLite: a full scan).
// The engine runs with its default record cache (8192 records: the walk
// reads its records from the file in blocks) and an index cache of 32 MB;
// SQLite with a page cache of 64 MB, journal and syncs off. Both files are
// in the same temporary directory and filled once per run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/descriptor_builders.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace {

using namespace rizoda;

constexpr std::int32_t kRecords = 1'000'000;

TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype = 0) {
  return MakeFieldDesc(no, name, type, subtype);
}

std::int32_t BookId(std::int32_t n) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * 7919) % 100'000'000);
}

struct TBench {
  std::filesystem::path Dir;
  TFileList Registry;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  sqlite3* Db = nullptr;

  ~TBench() {
    Cursor.reset();
    Session.reset();
    if (Db != nullptr) sqlite3_close(Db);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }

  // The engine's table: every record appended as an insert leaves it (slot,
  // RowId, primary and Sys Deleted keys, record count) under one exclusive
  // open, then written at close.
  void FillEngine() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "Book_ID", kTypeInteger)};
    TIndexDescView primary(d.PrimaryIndex.data());
    primary.SetKeyField(0, 1);
    primary.SetUnique(true);
    auto maker = std::make_unique<TDataCursor>(*Directory);
    maker->SetTableName("ChkTBL");
    maker->SetExclusive(true);
    maker->CreateTable(d);
    maker->OpenCursor();
    TDataTable& t = maker->Table();
    TDataFile& data = t.DataFile();
    TIndexFile& index = t.IndexFile();
    TKeyContext primary_keys, deleted_keys;
    primary_keys.Setup(0, index.Desc(0), maker->FieldShapes(), maker->RecordSize(), {}, "ChkTBL");
    deleted_keys.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), maker->FieldShapes(),
                       maker->RecordSize(), {}, "ChkTBL");
    TDescentPath path;
    std::array<std::uint8_t, kMaxKeySize> key{};
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      TRecordPin pin;
      data.AllocateSlot(nullptr, pin);
      pin->Blank(pin->RecordNo(), true);
      std::int32_t book = BookId(i);
      maker->SetFieldValue(2, pin->Image(), &book);
      primary_keys.BuildKey(pin->Image(), key.data());
      TBTree(index, primary_keys, nullptr, path).InsertKey(key.data(), pin->RecordNo());
      TKeyContext::BuildDeletedKey(pin->Image(), key.data());
      TBTree(index, deleted_keys, nullptr, path).InsertKey(key.data(), pin->RecordNo());
      index.IncActiveRecordCount();
      pin->MarkDirty();
    }
    t.MarkChanged(true, true, false);
    maker->CloseCursor(true);
  }

  void FillSqlite() {
    sqlite3_open((Dir / "chk.sqlite").c_str(), &Db);
    sqlite3_exec(Db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
                 "CREATE TABLE t(sno INTEGER PRIMARY KEY, book_id INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, BookId(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT;", nullptr, nullptr, nullptr);
  }

  TBench() {
    Dir = std::filesystem::temp_directory_path() /
          ("kvl_cursor_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Dir);
    Session = std::make_unique<TDataSession>(&Registry);
    Session->Settings().IndexBufferBytes = 32 << 20;
    Session->SetPrivateDir(Dir.string());
    Directory = &Session->OpenDirectory("DB", Dir.string());
    FillEngine();
    FillSqlite();
    Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName("ChkTBL");
    Cursor->OpenCursor();
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// A prepared statement, finalised at scope end.
struct TStatement {
  sqlite3_stmt* S = nullptr;
  TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &S, nullptr); }
  ~TStatement() { sqlite3_finalize(S); }
};

std::vector<std::uint8_t> KeyRecord(TDataCursor& c, std::int32_t sno) {
  std::vector<std::uint8_t> r(c.RecordSize(), 0);
  c.SetFieldValue(1, r.data(), &sno);
  return r;
}

void BM_Cursor_RecordCount(benchmark::State& state) {
  TDataCursor& c = *Bench().Cursor;
  c.CancelRange();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetRecordCount());
}
BENCHMARK(BM_Cursor_RecordCount)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_RecordCount(benchmark::State& state) {
  TStatement q(Bench().Db, "SELECT count(*) FROM t");
  for (auto _ : state) {
    sqlite3_step(q.S);
    benchmark::DoNotOptimize(sqlite3_column_int(q.S, 0));
    sqlite3_reset(q.S);
  }
}
BENCHMARK(BM_Sqlite_RecordCount)->Unit(benchmark::kMicrosecond);

void BM_Cursor_RangeCount(benchmark::State& state) {
  TDataCursor& c = *Bench().Cursor;
  std::mt19937 rng(3);
  for (auto _ : state) {
    std::int32_t lo = 1 + static_cast<std::int32_t>(rng() % (kRecords - 1000));
    auto a = KeyRecord(c, lo);
    auto b = KeyRecord(c, lo + 999);
    c.SetRange(false, a.data(), 0, b.data(), 0);
    if (c.GetRecordCount() != 1000) state.SkipWithError("wrong range count");
  }
  c.CancelRange();
}
BENCHMARK(BM_Cursor_RangeCount)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_RangeCount(benchmark::State& state) {
  TStatement q(Bench().Db, "SELECT count(*) FROM t WHERE sno BETWEEN ? AND ?");
  std::mt19937 rng(3);
  for (auto _ : state) {
    std::int32_t lo = 1 + static_cast<std::int32_t>(rng() % (kRecords - 1000));
    sqlite3_bind_int(q.S, 1, lo);
    sqlite3_bind_int(q.S, 2, lo + 999);
    sqlite3_step(q.S);
    if (sqlite3_column_int(q.S, 0) != 1000) state.SkipWithError("wrong range count");
    sqlite3_reset(q.S);
  }
}
BENCHMARK(BM_Sqlite_RangeCount)->Unit(benchmark::kMicrosecond);

void BM_Cursor_GotoSequence(benchmark::State& state) {
  TDataCursor& c = *Bench().Cursor;
  std::mt19937 rng(4);
  for (auto _ : state) {
    std::int32_t n = 1 + static_cast<std::int32_t>(rng() % kRecords);
    if (!c.GotoSequenceNumber(n)) state.SkipWithError("position not reached");
  }
}
BENCHMARK(BM_Cursor_GotoSequence)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_Offset(benchmark::State& state) {
  TStatement q(Bench().Db, "SELECT sno, book_id FROM t ORDER BY sno LIMIT 1 OFFSET ?");
  std::mt19937 rng(4);
  for (auto _ : state) {
    std::int32_t n = 1 + static_cast<std::int32_t>(rng() % kRecords);
    sqlite3_bind_int(q.S, 1, n - 1);
    sqlite3_step(q.S);
    if (sqlite3_column_int(q.S, 0) != n) state.SkipWithError("wrong row");
    sqlite3_reset(q.S);
  }
}
BENCHMARK(BM_Sqlite_Offset)->Unit(benchmark::kMicrosecond);

void BM_Cursor_SequenceNumber(benchmark::State& state) {
  TDataCursor& c = *Bench().Cursor;
  std::mt19937 rng(5);
  for (auto _ : state) {
    std::int32_t n = 1 + static_cast<std::int32_t>(rng() % kRecords);
    auto r = KeyRecord(c, n);
    c.FindKey(false, r.data(), nullptr, 0, false, 0);
    if (c.GetSequenceNumber() != n) state.SkipWithError("wrong position");
  }
}
BENCHMARK(BM_Cursor_SequenceNumber)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_SequenceNumber(benchmark::State& state) {
  TStatement q(Bench().Db, "SELECT count(*) FROM t WHERE sno < ?");
  std::mt19937 rng(5);
  for (auto _ : state) {
    std::int32_t n = 1 + static_cast<std::int32_t>(rng() % kRecords);
    sqlite3_bind_int(q.S, 1, n);
    sqlite3_step(q.S);
    if (sqlite3_column_int(q.S, 0) + 1 != n) state.SkipWithError("wrong position");
    sqlite3_reset(q.S);
  }
}
BENCHMARK(BM_Sqlite_SequenceNumber)->Unit(benchmark::kMicrosecond);

void BM_Cursor_ForwardWalk(benchmark::State& state) {
  TDataCursor& c = *Bench().Cursor;
  std::vector<std::uint8_t> buffer(c.RecordSize());
  std::int64_t sum = 0;
  for (auto _ : state) {
    c.MoveToBegin();
    std::int32_t count = 0;
    while (c.GetNextRecord(buffer.data()) == 0) {
      std::int32_t book = 0;
      c.GetFieldValue(2, buffer.data(), &book);
      sum += book;
      ++count;
    }
    if (count != kRecords) state.SkipWithError("walk incomplete");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Cursor_ForwardWalk)->Unit(benchmark::kMillisecond);

void BM_Sqlite_ForwardWalk(benchmark::State& state) {
  TStatement q(Bench().Db, "SELECT sno, book_id FROM t ORDER BY sno");
  std::int64_t sum = 0;
  for (auto _ : state) {
    std::int32_t count = 0;
    while (sqlite3_step(q.S) == SQLITE_ROW) {
      sum += sqlite3_column_int(q.S, 1);
      ++count;
    }
    sqlite3_reset(q.S);
    if (count != kRecords) state.SkipWithError("walk incomplete");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Sqlite_ForwardWalk)->Unit(benchmark::kMillisecond);

}  // namespace
