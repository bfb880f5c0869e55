// Cursor filters beside SQLite on the same one million records (SNo
// auto-increment and primary key, Book_ID integer with a non-unique index,
// Price integer without one). Each engine iteration adds a filter, activates
// it (the bitmap build), counts the visible records and drops it; SQLite
// runs count(*) with the same WHERE clause:
//   IndexedEqual     Book_ID = k        (1000 records, from the index)
//   IndexedRange     Book_ID BETWEEN    (100,000 records, from the index)
//   IndexedLarge     Book_ID >= k       (900,000 records: the complement of
//                                        the range is collected)
//   RecordLoop       Price > k          (every record read and tested;
//                                        SQLite: a full scan)
//   IndexedAndLoop   Book_ID < k AND Price > j (the index narrows what the
//                                        record loop reads)
//   IndexedOne       SNo = k            (one record of the primary index:
//                                        what is left is the fixed cost of a
//                                        filter over a million slots)
// The engine runs with its default record cache and an index cache of 32 MB;
// SQLite with a page cache of 64 MB, journal and syncs off.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/cursor/cursor_filter.h"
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

// Book_ID: 0..999 spread over the table (1000 records each); Price 0..999.
std::int32_t BookId(std::int32_t n) {
  return static_cast<std::int32_t>((n * 7919LL) % 1000);
}
std::int32_t Price(std::int32_t n) {
  return static_cast<std::int32_t>((n * 104729LL) % 1000);
}

struct TFilterBench {
  std::filesystem::path Dir;
  TFileList Registry;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  sqlite3* Db = nullptr;

  ~TFilterBench() {
    Cursor.reset();
    Session.reset();
    if (Db != nullptr) sqlite3_close(Db);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }

  // Every record appended as an insert leaves it (slot, RowId, the keys of
  // both indexes and Sys Deleted, record count) under one exclusive open.
  void FillEngine() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "Book_ID", kTypeInteger),
                Field(3, "Price", kTypeInteger)};
    TIndexDescView primary(d.PrimaryIndex.data());
    primary.SetKeyField(0, 1);
    primary.SetUnique(true);
    TIndexDescBytes by_book{};
    TIndexDescView book(by_book.data());
    book.SetIndexName("ByBook");
    book.SetKeyField(0, 2);
    d.SecondaryIndexes = {by_book};
    auto maker = std::make_unique<TDataCursor>(*Directory);
    maker->SetTableName("Books");
    maker->SetExclusive(true);
    maker->CreateTable(d);
    maker->OpenCursor();
    TDataTable& t = maker->Table();
    TDataFile& data = t.DataFile();
    TIndexFile& index = t.IndexFile();
    TKeyContext keys[3];
    const int slots[3] = {0, 1, kSysDeletedSlot};
    for (int k = 0; k < 3; ++k) {
      keys[k].Setup(slots[k], index.Desc(slots[k]), maker->FieldShapes(), maker->RecordSize(), {},
                    "Books");
    }
    TDescentPath path;
    std::array<std::uint8_t, kMaxKeySize> key{};
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      TRecordPin pin;
      data.AllocateSlot(nullptr, pin);
      pin->Blank(pin->RecordNo(), true);
      SetRecordRowId(pin->Image(), data.IssueRowId());
      const std::int32_t book_id = BookId(i), price = Price(i);
      maker->SetFieldValue(2, pin->Image(), &book_id);
      maker->SetFieldValue(3, pin->Image(), &price);
      for (int k = 0; k < 2; ++k) {
        keys[k].BuildKey(pin->Image(), key.data());
        TBTree(index, keys[k], nullptr, path).InsertKey(key.data(), pin->RecordNo());
      }
      TKeyContext::BuildDeletedKey(pin->Image(), key.data());
      TBTree(index, keys[2], nullptr, path).InsertKey(key.data(), pin->RecordNo());
      index.IncActiveRecordCount();
      pin->MarkDirty();
    }
    t.MarkChanged(true, true, false);
    maker->CloseCursor(true);
  }

  void FillSqlite() {
    sqlite3_open((Dir / "books.sqlite").c_str(), &Db);
    sqlite3_exec(Db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
                 "CREATE TABLE t(sno INTEGER PRIMARY KEY, book_id INTEGER, price INTEGER);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, BookId(i));
      sqlite3_bind_int(insert, 3, Price(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT; CREATE INDEX by_book ON t(book_id); ANALYZE;", nullptr, nullptr,
                 nullptr);
  }

  TFilterBench() {
    Dir = std::filesystem::temp_directory_path() /
          ("kvl_filter_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Dir);
    Session = std::make_unique<TDataSession>(&Registry);
    Session->Settings().IndexBufferBytes = 32 << 20;
    Session->SetPrivateDir(Dir.string());
    Directory = &Session->OpenDirectory("DB", Dir.string());
    FillEngine();
    FillSqlite();
    Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName("Books");
    Cursor->OpenCursor();
  }
};

TFilterBench& Bench() {
  static TFilterBench bench;
  return bench;
}

// One filter built and counted.
std::int32_t FilterCount(const std::string& text) {
  TDataCursor& c = *Bench().Cursor;
  TFilterDefinition d;
  d.Text = text;
  d.Estimate = true;
  TFilter* f = c.AddFilter(std::move(d));
  c.ActivateFilter(f);
  const std::int32_t n = c.GetRecordCount();
  c.DropFilter(f);
  return n;
}

std::int32_t SqliteCount(const std::string& where) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(Bench().Db, ("SELECT count(*) FROM t WHERE " + where).c_str(), -1, &q,
                     nullptr);
  sqlite3_step(q);
  const std::int32_t n = sqlite3_column_int(q, 0);
  sqlite3_finalize(q);
  return n;
}

struct TCase {
  const char* Engine;
  const char* Sql;
};

const TCase kCases[] = {
    {"Book_ID = 417", "book_id = 417"},
    {"Book_ID BETWEEN 100 AND 199", "book_id BETWEEN 100 AND 199"},
    {"Book_ID >= 100", "book_id >= 100"},
    {"Price > 499", "price > 499"},
    {"Book_ID < 100 AND Price > 499", "book_id < 100 AND price > 499"},
    {"SNo = 500000", "sno = 500000"},
};

void BM_Filter(benchmark::State& state) {
  const TCase& k = kCases[state.range(0)];
  state.SetLabel(k.Engine);
  const std::int32_t expected = SqliteCount(k.Sql);
  for (auto _ : state) {
    if (FilterCount(k.Engine) != expected) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_Filter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Where(benchmark::State& state) {
  const TCase& k = kCases[state.range(0)];
  state.SetLabel(k.Sql);
  for (auto _ : state) benchmark::DoNotOptimize(SqliteCount(k.Sql));
}
BENCHMARK(BM_Sqlite_Where)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
