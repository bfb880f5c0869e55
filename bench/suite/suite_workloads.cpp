/*
 * Defines the measured workloads, each as a pair of functions (engine side and SQLite side)
 * returning a TSideResult with elapsed seconds and a check number for comparing the two sides.
 * Read-only workloads open the prepared master tables and time a second pass after an untimed
 * warming one. Workloads that change data first copy the master into the scratch directory and
 * time the changes there, closing the database inside the timed span. Tool workloads start the
 * rizoda tool or the sqlite3 shell as child processes. EnsureMaster builds the master tables once,
 * and Workloads lists every workload with its name, description and a function of the record count
 * giving its number of operations.
 */
#include "bench/suite/suite_workloads.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/engine_error.h"
#include "engine/index/index_file_layout.h"

namespace kvlbench {

using namespace rizoda;
namespace fs = std::filesystem;

namespace {

// --- Helpers shared by the sides ------------------------------------------------------

std::string SqlitePath(const std::string& dir) {
  // The same file name is used in the master and scratch directories, so copying and opening only
  // swap the directory.
  return dir + "/sqlite.db";
}

std::unique_ptr<TEngineDb> OpenEngine(const std::string& dir) {
  return std::make_unique<TEngineDb>(dir);
}

// Keys 1..records in a fixed random order, `count` of them (repeating when
// more are asked than there are records).
std::vector<std::int32_t> RandomKeys(std::int64_t records, std::int64_t count, unsigned seed) {
  // A fixed seed per workload (11, 13 or 17) gives the engine and SQLite sides the same key list,
  // so their check sums must agree.
  std::mt19937_64 rng(seed);
  std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
  for (auto& k : keys)
    k = static_cast<std::int32_t>(1 + rng() % static_cast<std::uint64_t>(records));
  return keys;
}

// Copies the engine's files (or SQLite's database) of the master table.
void CopyEngineTable(const TWorkloadContext& ctx) {
  // Only the table files that exist are copied, and earlier scratch copies are overwritten, so
  // each run starts from the master's state.
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    const fs::path from = fs::path(ctx.MasterDir) / (std::string(EngineTableName(ctx.Shape)) + ext);
    if (fs::exists(from)) {
      fs::copy_file(from, fs::path(ctx.ScratchDir) / from.filename(),
                    fs::copy_options::overwrite_existing);
    }
  }
}
// Only the main database file is copied; the master was closed after it was built.
void CopySqliteTable(const TWorkloadContext& ctx) {
  fs::copy_file(SqlitePath(ctx.MasterDir), SqlitePath(ctx.ScratchDir),
                fs::copy_options::overwrite_existing);
}

// Field 1 is the key in both shapes (SNo or BOOK_ID), so this reads the key of either.
std::int32_t KeyOf(const TDataCursor& c, const std::uint8_t* record) {
  std::int32_t key = 0;
  c.GetFieldValue(1, record, &key);
  return key;
}

std::int64_t RowCount(TSqliteDb& db, TShape shape) {
  TStatement q(db.Db(), std::string("SELECT count(*) FROM ") + SqliteTableName(shape));
  // count(*) always yields one row, so Step's result is not checked.
  q.Step();
  return sqlite3_column_int64(*q, 0);
}

// Runs `work` twice: once to warm the caches, once timed.
template <typename F>
TSideResult WarmAndTime(F work) {
  // The warming pass's result is discarded. Both passes run the same loop, so they give the same
  // check.
  work();
  TStopwatch watch;
  watch.Start();
  std::int64_t check = work();
  watch.Stop();
  return {.Seconds = watch.Seconds(), .Check = check};
}

// --- 1, 2: inserts -----------------------------------------------------------------------

// Changes committed one by one cost a lock round and a write each: at every
// size they are timed on this many records of the table.
std::int64_t CommitBudget(std::int64_t records) {
  // For 1,000,000 records this gives 100,000; for 50,000 records, all 50,000.
  return std::min<std::int64_t>(records, 100'000);
}

// Exclusive: rows 1..N into an empty table, written when the cursor closes.
// Shared: rows N+1..N+budget appended to the prepared table of N records,
// each insert committed.
TSideResult EngineInsert(const TWorkloadContext& ctx, bool exclusive) {
  auto db = OpenEngine(ctx.ScratchDir);
  // For 1,000,000 records, the shared case appends rows 1,000,001 to 1,100,000 and expects a final
  // count of 1,100,000. The exclusive case writes 1..1,000,000 into a fresh table.
  std::int64_t first = 1, last = ctx.Records;
  if (exclusive) {
    db->Create(ctx.Shape);
  } else {
    CopyEngineTable(ctx);
    first = ctx.Records + 1;
    last = ctx.Records + CommitBudget(ctx.Records);
  }
  auto c = db->Open(ctx.Shape, exclusive);
  std::vector<std::uint8_t> r(c->RecordSize());
  TStopwatch watch;
  watch.Start();
  // The exclusive load: records first, the indexes built as the cursor
  // closes.
  if (exclusive) c->BeginBulkLoad();
  for (std::int64_t i = first; i <= last; ++i) {
    TEngineDb::FillRecord(*c, ctx.Shape, i, r.data());
    c->InsertRecord(r.data(), false);
  }
  // Closing with writes inside the timed span counts the work done at close. The cursor is
  // reopened only to read the count after the watch stops.
  c->CloseCursor(true);
  watch.Stop();
  c->OpenCursor();
  return {.Seconds = watch.Seconds(), .Check = c->GetRecordCount()};
}

TSideResult SqliteInsert(const TWorkloadContext& ctx, bool one_transaction) {
  std::int64_t first = 1, last = ctx.Records;
  // The master copy must be in place before the connection opens, or SQLite would open a fresh
  // empty file.
  if (!one_transaction) {
    CopySqliteTable(ctx);
    first = ctx.Records + 1;
    last = ctx.Records + CommitBudget(ctx.Records);
  }
  auto db = std::make_unique<TSqliteDb>(SqlitePath(ctx.ScratchDir));
  if (one_transaction) db->Create(ctx.Shape);
  TStopwatch watch;
  watch.Start();
  {
    TStatement insert(db->Db(), db->InsertSql(ctx.Shape));
    // Without BEGIN, each Step runs as its own committed transaction.
    if (one_transaction) db->Exec("BEGIN");
    for (std::int64_t i = first; i <= last; ++i) {
      TSqliteDb::BindRow(ctx.Shape, i, *insert);
      insert.Step();
      insert.Reset();
    }
    // The statement's scope ends here so it is finalised before the connection closes;
    // sqlite3_close refuses to close while a prepared statement is still open.
    if (one_transaction) db->Exec("COMMIT");
  }
  // Closing inside the timed span counts what SQLite does at close, as the engine side counts
  // CloseCursor.
  db.reset();
  watch.Stop();
  TSqliteDb reopened(SqlitePath(ctx.ScratchDir));
  return {.Seconds = watch.Seconds(), .Check = RowCount(reopened, ctx.Shape)};
}

// --- 3: point lookups by key --------------------------------------------------------------

std::int64_t LookupCount(std::int64_t records) {
  return std::min<std::int64_t>(records, 100'000);
}

TSideResult EngineLookup(const TWorkloadContext& ctx) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  // Up to 100,000 keys with seed 11, the same list as SqliteLookup. The check is the sum of the
  // keys found.
  const auto keys = RandomKeys(ctx.Records, LookupCount(ctx.Records), 11);
  std::vector<std::uint8_t> probe(c->RecordSize()), out(c->RecordSize());
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t k : keys) {
      TEngineDb::KeyRecord(*c, k, probe.data());
      // A missing key throws rather than skewing the timing.
      if (!c->FindKey(false, probe.data(), out.data(), 0, false, 0)) {
        throw std::runtime_error("key " + std::to_string(k) + " not found");
      }
      sum += KeyOf(*c, out.data());
    }
    return sum;
  });
}

TSideResult SqliteLookup(const TWorkloadContext& ctx) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  TStatement q(db.Db(), std::string("SELECT * FROM ") + SqliteTableName(ctx.Shape) + " WHERE " +
                            SqliteKeyColumn(ctx.Shape) + " = ?");
  const auto keys = RandomKeys(ctx.Records, LookupCount(ctx.Records), 11);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t k : keys) {
      sqlite3_bind_int(*q, 1, k);
      if (!q.Step()) throw std::runtime_error("key " + std::to_string(k) + " not found");
      // Column 0 is the key in both tables (sno or book_id), matching KeyOf on the engine side.
      sum += sqlite3_column_int(*q, 0);
      q.Reset();
    }
    return sum;
  });
}

// --- 4: full scans -----------------------------------------------------------------------

TSideResult EngineScan(const TWorkloadContext& ctx, bool physical) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  // Selecting no index reads records in file order instead of primary-key order.
  if (physical) c->SetIndexByNumber(kNoIndexSlot);
  std::vector<std::uint8_t> r(c->RecordSize());
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    // Rewinding each pass is needed because the warming pass leaves the cursor at the end.
    // GetNextRecord returns 0 while a record was read.
    c->MoveToBegin();
    while (c->GetNextRecord(r.data()) == 0) sum += KeyOf(*c, r.data());
    return sum;
  });
}

TSideResult SqliteScan(const TWorkloadContext& ctx, bool physical) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  std::string sql = std::string("SELECT * FROM ") + SqliteTableName(ctx.Shape);
  // The physical scan has no ORDER BY, so SQLite reads in its own table order.
  if (!physical) sql += std::string(" ORDER BY ") + SqliteKeyColumn(ctx.Shape);
  TStatement q(db.Db(), sql);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    while (q.Step()) sum += sqlite3_column_int(*q, 0);
    // Resetting after the loop lets the timed pass start the query again.
    q.Reset();
    return sum;
  });
}

// --- 5: count, position, jump to a position ------------------------------------------------

constexpr std::int64_t kCounts = 100;
constexpr std::int64_t kPositions = 100;

TSideResult EngineCount(const TWorkloadContext& ctx) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    // The check is 100 × N, for example 100,000,000 for a million records, on both sides.
    for (std::int64_t i = 0; i < kCounts; ++i) sum += c->GetRecordCount();
    return sum;
  });
}

TSideResult SqliteCount(const TWorkloadContext& ctx) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  TStatement q(db.Db(), std::string("SELECT count(*) FROM ") + SqliteTableName(ctx.Shape));
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < kCounts; ++i) {
      q.Step();
      sum += sqlite3_column_int64(*q, 0);
      q.Reset();
    }
    return sum;
  });
}

// The position of a record found by its key (keys are 1..N, so the position
// of key k is k).
TSideResult EnginePosition(const TWorkloadContext& ctx) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  const auto keys = RandomKeys(ctx.Records, kPositions, 13);
  std::vector<std::uint8_t> probe(c->RecordSize());
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t k : keys) {
      TEngineDb::KeyRecord(*c, k, probe.data());
      // FindKey's result is not checked here. The position is read from the cursor right after the
      // search.
      c->FindKey(false, probe.data(), nullptr, 0, false, 0);
      sum += c->GetSequenceNumber();
    }
    return sum;
  });
}

TSideResult SqlitePosition(const TWorkloadContext& ctx) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  TStatement q(db.Db(), std::string("SELECT count(*) FROM ") + SqliteTableName(ctx.Shape) +
                            " WHERE " + SqliteKeyColumn(ctx.Shape) + " <= ?");
  const auto keys = RandomKeys(ctx.Records, kPositions, 13);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t k : keys) {
      sqlite3_bind_int(*q, 1, k);
      q.Step();
      sum += sqlite3_column_int64(*q, 0);
      q.Reset();
    }
    return sum;
  });
}

TSideResult EngineJump(const TWorkloadContext& ctx) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  // The targets are positions 1..N, drawn like keys with seed 17.
  const auto targets = RandomKeys(ctx.Records, kPositions, 17);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t n : targets) {
      if (!c->GotoSequenceNumber(n)) throw std::runtime_error("position " + std::to_string(n));
      // GotoSequenceNumber leaves the record at CurrentRecord. Since keys are 1..N in key order,
      // position n holds key n.
      sum += KeyOf(*c, c->CurrentRecord());
    }
    return sum;
  });
}

TSideResult SqliteJump(const TWorkloadContext& ctx) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  TStatement q(db.Db(), std::string("SELECT * FROM ") + SqliteTableName(ctx.Shape) + " ORDER BY " +
                            SqliteKeyColumn(ctx.Shape) + " LIMIT 1 OFFSET ?");
  const auto targets = RandomKeys(ctx.Records, kPositions, 17);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (std::int32_t n : targets) {
      // OFFSET counts from 0, so position n becomes offset n - 1: position 1 is OFFSET 0, the
      // first row.
      sqlite3_bind_int(*q, 1, n - 1);
      if (!q.Step()) throw std::runtime_error("position " + std::to_string(n));
      sum += sqlite3_column_int(*q, 0);
      q.Reset();
    }
    return sum;
  });
}

// --- 6, 7: filters, counted ------------------------------------------------------------------

// One filter of a series: the engine's expression and SQLite's WHERE.
struct TFilterCase {
  // Engine filter text, using the engine's field names (SNo, HKN_ID, NDC_ID, Book_ID).
  std::string Expression;
  // The same condition in SQL, using SQLite's lower-case column names.
  std::string Where;
};

using TFilterSeries = std::function<std::vector<TFilterCase>(TShape, std::int64_t records)>;

constexpr int kIndexedFilters = 20;
constexpr int kPlainFilters = 5;

std::vector<TFilterCase> EqualFilters(TShape shape, std::int64_t records) {
  std::vector<TFilterCase> out;
  for (int i = 0; i < kIndexedFilters; ++i) {
    if (shape == TShape::Chk) {
      // Each equality matches one row: with 1,000 records, i = 1 gives 1 + 7919 % 1000 = 920.
      const std::string k = std::to_string(1 + (i * 7919) % records);
      out.push_back({"SNo = " + k, "sno = " + k});
    } else {
      // The expression is 1 + ((i * 7) % 50), a location code 1..50: i = 8 gives 56 % 50 = 6, plus
      // 1 is 7. About a fiftieth of the rows match each one.
      const std::string v = std::to_string(1 + i * 7 % 50);
      out.push_back({"HKN_ID = " + v, "hkn_id = " + v});
    }
  }
  return out;
}

// A tenth of the table each.
std::vector<TFilterCase> RangeFilters(TShape shape, std::int64_t records) {
  std::vector<TFilterCase> out;
  for (int i = 0; i < kIndexedFilters; ++i) {
    if (shape == TShape::Chk) {
      // Starts step by records/40 and each range spans records/10 keys, so neighbouring ranges
      // overlap. With 1,000 records and i = 3: lo = 1 + 3000/40 = 76, b = 175.
      const std::int64_t lo = 1 + (i * records) / (2 * kIndexedFilters);
      const std::string a = std::to_string(lo), b = std::to_string(lo + records / 10 - 1);
      out.push_back({"SNo >= " + a + " AND SNo <= " + b, "sno >= " + a + " AND sno <= " + b});
    } else {
      // Five codes out of 50 is about a tenth of the rows. The last case, i = 19, covers 39..43,
      // so every range stays within 1..50.
      const std::string a = std::to_string(1 + i * 2), b = std::to_string(5 + i * 2);
      out.push_back(
          {"HKN_ID >= " + a + " AND HKN_ID <= " + b, "hkn_id >= " + a + " AND hkn_id <= " + b});
    }
  }
  return out;
}

// On a field no index starts with, a tenth of the table each.
std::vector<TFilterCase> PlainFilters(TShape shape, std::int64_t) {
  std::vector<TFilterCase> out;
  for (int i = 0; i < kPlainFilters; ++i) {
    if (shape == TShape::Chk) {
      // Book_ID spreads over 0..99,999,999, so each band of 10,000,000 holds about a tenth of the
      // rows.
      const std::string a = std::to_string(i * 10'000'000),
                        b = std::to_string((i + 1) * 10'000'000);
      out.push_back(
          {"Book_ID >= " + a + " AND Book_ID < " + b, "book_id >= " + a + " AND book_id < " + b});
    } else {
      // NDC_ID runs from 0.25 to 999.25, so each band of 100 holds about a tenth.
      const std::string a = std::to_string(i * 100), b = std::to_string((i + 1) * 100);
      out.push_back(
          {"NDC_ID >= " + a + " AND NDC_ID < " + b, "ndc_id >= " + a + " AND ndc_id < " + b});
    }
  }
  return out;
}

TSideResult EngineFilter(const TWorkloadContext& ctx, const TFilterSeries& series) {
  auto db = OpenEngine(ctx.MasterDir);
  auto c = db->Open(ctx.Shape, false);
  const auto cases = series(ctx.Shape, ctx.Records);
  // The dataset's way: the filter text with key-count estimates.
  auto count = [&](const TFilterCase& f) {
    TFilterDefinition d;
    d.Text = f.Expression;
    d.Estimate = true;
    TFilter* filter = c->AddFilter(std::move(d));
    c->ActivateFilter(filter);
    const std::int64_t n = c->GetRecordCount();
    c->DropFilter(filter);
    return n;
  };
  try {
    // One untimed try of the first case: if the engine raises its error, the workload is reported
    // as unavailable instead of aborting the suite.
    count(cases.front());
  } catch (const ERIZODAEngineError& e) {
    return {.Unavailable = std::string("filters: ") + e.what()};
  }
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (const TFilterCase& f : cases) sum += count(f);
    return sum;
  });
}

TSideResult SqliteFilter(const TWorkloadContext& ctx, const TFilterSeries& series) {
  TSqliteDb db(SqlitePath(ctx.MasterDir));
  const auto cases = series(ctx.Shape, ctx.Records);
  return WarmAndTime([&] {
    std::int64_t sum = 0;
    for (const TFilterCase& f : cases) {
      // The statement is prepared anew for each case inside the timed loop, so SQL compilation is
      // part of what is measured.
      TStatement q(db.Db(), std::string("SELECT count(*) FROM ") + SqliteTableName(ctx.Shape) +
                                " WHERE " + f.Where);
      q.Step();
      sum += sqlite3_column_int64(*q, 0);
    }
    return sum;
  });
}

// --- 8: every second record deleted, then inserted again -------------------------------------

TSideResult EngineDeleteReinsert(const TWorkloadContext& ctx) {
  CopyEngineTable(ctx);
  auto db = OpenEngine(ctx.ScratchDir);
  auto c = db->Open(ctx.Shape, false);
  std::vector<std::uint8_t> probe(c->RecordSize()), r(c->RecordSize());
  TStopwatch watch;
  watch.Start();
  // Even keys 2, 4, ... up to the budget: with a budget of 100,000 that is 50,000 deletes, then
  // 50,000 inserts, leaving the count at N.
  const std::int64_t last = CommitBudget(ctx.Records);
  for (std::int64_t k = 2; k <= last; k += 2) {
    TEngineDb::KeyRecord(*c, static_cast<std::int32_t>(k), probe.data());
    if (!c->FindKey(false, probe.data(), r.data(), 0, false, 0)) {
      throw std::runtime_error("key " + std::to_string(k) + " not found");
    }
    c->DeleteRecord(r.data(), false);
  }
  for (std::int64_t k = 2; k <= last; k += 2) {
    // The same row values are rebuilt from k. For the check table FillRecord leaves SNo to the
    // table, so the reinserted rows get newly issued keys.
    TEngineDb::FillRecord(*c, ctx.Shape, k, r.data());
    c->InsertRecord(r.data(), false);
  }
  c->CloseCursor(true);
  watch.Stop();
  c->OpenCursor();
  return {.Seconds = watch.Seconds(), .Check = c->GetRecordCount()};
}

TSideResult SqliteDeleteReinsert(const TWorkloadContext& ctx) {
  CopySqliteTable(ctx);
  auto db = std::make_unique<TSqliteDb>(SqlitePath(ctx.ScratchDir));
  const std::int64_t last = CommitBudget(ctx.Records);
  TStopwatch watch;
  watch.Start();
  {
    TStatement del(db->Db(), std::string("DELETE FROM ") + SqliteTableName(ctx.Shape) + " WHERE " +
                                 SqliteKeyColumn(ctx.Shape) + " = ?");
    for (std::int64_t k = 2; k <= last; k += 2) {
      sqlite3_bind_int64(*del, 1, k);
      del.Step();
      // sqlite3_changes reports the rows the last statement touched. Anything but one means the
      // key was missing.
      if (sqlite3_changes(db->Db()) != 1) throw std::runtime_error("key not found");
      del.Reset();
    }
    // No BEGIN is issued, so each delete and each insert commits on its own, matching the engine's
    // committed changes.
    TStatement insert(db->Db(), db->InsertSql(ctx.Shape));
    for (std::int64_t k = 2; k <= last; k += 2) {
      TSqliteDb::BindRow(ctx.Shape, k, *insert);
      insert.Step();
      insert.Reset();
    }
  }
  db.reset();
  watch.Stop();
  TSqliteDb reopened(SqlitePath(ctx.ScratchDir));
  return {.Seconds = watch.Seconds(), .Check = RowCount(reopened, ctx.Shape)};
}

// --- 9: two programs inserting at once --------------------------------------------------------

// Both programs append to the prepared table of N records: program `which`
// (0, 1) the rows N+1+which, N+3+which, ... up to N+budget.
TSideResult TwoPrograms(const TWorkloadContext& ctx, const std::function<int(int which)>& program,
                        const std::function<std::int64_t()>& count) {
  TSideResult result;
  TStopwatch watch;
  watch.Start();
  // Both children start before either is waited for, so their inserts overlap. The timed span ends
  // only when both have exited.
  const pid_t a = StartChild([&] { return program(0); });
  const pid_t b = StartChild([&] { return program(1); });
  // Both waits pass the same ExtraPeakKb member of the result.
  const int status_a = WaitChild(a, result.ExtraPeakKb);
  const int status_b = WaitChild(b, result.ExtraPeakKb);
  watch.Stop();
  // The count is taken only after both children exited with status 0.
  if (status_a != 0 || status_b != 0) {
    throw std::runtime_error("an inserting program failed (status " + std::to_string(status_a) +
                             ", " + std::to_string(status_b) + ")");
  }
  result.Seconds = watch.Seconds();
  result.Check = count();
  (void)ctx;
  return result;
}

TSideResult EngineTwoPrograms(const TWorkloadContext& ctx) {
  CopyEngineTable(ctx);
  return TwoPrograms(
      ctx,
      [&](int which) {
        auto db = OpenEngine(ctx.ScratchDir);
        auto c = db->Open(ctx.Shape, false);
        std::vector<std::uint8_t> r(c->RecordSize());
        // Program 0 inserts N+1, N+3, ... and program 1 inserts N+2, N+4, ... With a budget of
        // 100,000 each inserts 50,000, for a final count of N + 100,000.
        for (std::int64_t i = ctx.Records + 1 + which; i <= ctx.Records + CommitBudget(ctx.Records);
             i += 2) {
          TEngineDb::FillRecord(*c, ctx.Shape, i, r.data());
          c->InsertRecord(r.data(), false);
        }
        // Closing with writes happens inside the child, before it reports status 0.
        c->CloseCursor(true);
        return 0;
      },
      [&] { return OpenEngine(ctx.ScratchDir)->Open(ctx.Shape, false)->GetRecordCount(); });
}

TSideResult SqliteTwoPrograms(const TWorkloadContext& ctx) {
  CopySqliteTable(ctx);
  return TwoPrograms(
      ctx,
      [&](int which) {
        // Each child opens its own connection. Lock waits between them are absorbed by the 60 s
        // busy timeout.
        TSqliteDb db(SqlitePath(ctx.ScratchDir));
        TStatement insert(db.Db(), db.InsertSql(ctx.Shape));
        for (std::int64_t i = ctx.Records + 1 + which; i <= ctx.Records + CommitBudget(ctx.Records);
             i += 2) {
          TSqliteDb::BindRow(ctx.Shape, i, *insert);
          insert.Step();
          insert.Reset();
        }
        return 0;
      },
      [&] {
        TSqliteDb db(SqlitePath(ctx.ScratchDir));
        return RowCount(db, ctx.Shape);
      });
}

// Times one tool run; the result's check is filled in by the caller.
TSideResult TimeProgram(const std::vector<std::string>& argv, const std::string& out) {
  TSideResult result;
  TStopwatch watch;
  watch.Start();
  // A non-zero exit status throws with the program's name and its output path. The result's Check
  // is left for the caller.
  const int status = WaitChild(StartProgram(argv, out), result.ExtraPeakKb);
  watch.Stop();
  if (status != 0)
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(status) +
                             " (its output: " + out + ")");
  result.Seconds = watch.Seconds();
  return result;
}

// --- 10: export to CSV ------------------------------------------------------------------------

std::int64_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t lines = 0;
  char buffer[1 << 16];
  // Reads 64 KiB blocks. The gcount test also counts the last partial block, which makes read
  // fail. A missing file yields 0.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    lines += std::count(buffer, buffer + in.gcount(), '\n');
  }
  return lines;
}

TSideResult RunExport(const std::vector<std::string>& argv, const std::string& out) {
  TSideResult result = TimeProgram(argv, out);
  // The check is the number of newline characters. The sqlite3 side is started with -header, so
  // its file has N + 1 lines.
  result.Check = CountLines(out);
  return result;
}

TSideResult EngineExport(const TWorkloadContext& ctx) {
  return RunExport(
      {ctx.RizodaTool, "dump", ctx.MasterDir, EngineTableName(ctx.Shape), "--format", "csv"},
      ctx.ScratchDir + "/engine.csv");
}

TSideResult SqliteExport(const TWorkloadContext& ctx) {
  return RunExport({ctx.SqliteShell, "-csv", "-header", SqlitePath(ctx.MasterDir),
                    std::string("SELECT * FROM ") + SqliteTableName(ctx.Shape) + " ORDER BY " +
                        SqliteKeyColumn(ctx.Shape)},
                   ctx.ScratchDir + "/sqlite.csv");
}

std::int64_t PerRecord(std::int64_t records) {
  // One unit of work per record in the table.
  return records;
}

// --- 11: the records of a key range or a filter deleted or changed --------------------

// The rizoda tool deletes, or updates a field of, the records with keys
// 1..budget, selected by a key range (--range) or by a filter on the key
// (--filter), each change committed; SQLite selects the same keys and
// deletes or updates each in a statement of its own.
enum class TChange { Delete, Update };

// The field the update sets to 0 (engine, SQLite): not part of any index.
const char* UpdatedField(TShape shape, bool sqlite) {
  if (shape == TShape::Chk) return sqlite ? "book_id" : "Book_ID";
  return sqlite ? "ndc_id" : "NDC_ID";
}

// The check: the records left after a delete, the records whose field is 0
// after an update.
std::int64_t EngineChangeCheck(const TWorkloadContext& ctx, TChange change) {
  auto db = OpenEngine(ctx.ScratchDir);
  auto c = db->Open(ctx.Shape, false);
  // After a delete the check is N minus the budget. After an update it is the number of records
  // whose field is 0: Book_ID is 0 only for multiples of 100,000,000 and NDC_ID always ends in
  // .25, so before the update no record matches and afterwards exactly the budget does.
  if (change == TChange::Delete) return c->GetRecordCount();
  TFilterDefinition d;
  d.Text = std::string(UpdatedField(ctx.Shape, false)) + " = 0";
  c->ActivateFilter(c->AddFilter(std::move(d)));
  return c->GetRecordCount();
}

TSideResult EngineChange(const TWorkloadContext& ctx, TChange change, bool filter) {
  CopyEngineTable(ctx);
  const std::string last = std::to_string(CommitBudget(ctx.Records));
  const std::string key = ctx.Shape == TShape::Chk ? "SNo" : "BOOK_ID";
  std::vector<std::string> argv = {ctx.RizodaTool, change == TChange::Delete ? "delete" : "update",
                                   ctx.ScratchDir, EngineTableName(ctx.Shape)};
  if (filter) {
    // For a budget of 100,000 the filter form passes "SNo <= 100000" (or BOOK_ID) and the range
    // form passes "1..100000".
    argv.insert(argv.end(), {"--filter", key + " <= " + last});
  } else {
    argv.insert(argv.end(), {"--range", "1.." + last});
  }
  // The update sets Book_ID=0 or NDC_ID=0, a field the shape's indexes do not use.
  if (change == TChange::Update) argv.push_back(std::string(UpdatedField(ctx.Shape, false)) + "=0");
  TSideResult result;
  TStopwatch watch;
  watch.Start();
  const pid_t pid = StartProgram(argv, ctx.ScratchDir + "/rizoda.out");
  const int status = WaitChild(pid, result.ExtraPeakKb);
  watch.Stop();
  if (status != 0) {
    throw std::runtime_error("rizoda " + argv[1] + " ended with status " + std::to_string(status));
  }
  result.Seconds = watch.Seconds();
  result.Check = EngineChangeCheck(ctx, change);
  return result;
}

TSideResult SqliteChange(const TWorkloadContext& ctx, TChange change) {
  CopySqliteTable(ctx);
  auto db = std::make_unique<TSqliteDb>(SqlitePath(ctx.ScratchDir));
  const std::string table = SqliteTableName(ctx.Shape);
  const std::string key = SqliteKeyColumn(ctx.Shape);
  TStopwatch watch;
  watch.Start();
  {
    std::vector<std::int64_t> keys;
    // The keys are collected first, inside the timed span, then changed one statement each. Every
    // change must touch exactly one row or the run throws.
    TStatement select(db->Db(), "SELECT " + key + " FROM " + table + " WHERE " + key + " <= " +
                                    std::to_string(CommitBudget(ctx.Records)) + " ORDER BY " + key);
    while (select.Step()) keys.push_back(sqlite3_column_int64(*select, 0));
    TStatement each(db->Db(), change == TChange::Delete
                                  ? "DELETE FROM " + table + " WHERE " + key + " = ?"
                                  : "UPDATE " + table + " SET " + UpdatedField(ctx.Shape, true) +
                                        " = 0 WHERE " + key + " = ?");
    for (const std::int64_t k : keys) {
      sqlite3_bind_int64(*each, 1, k);
      each.Step();
      if (sqlite3_changes(db->Db()) != 1) throw std::runtime_error("key not found");
      each.Reset();
    }
  }
  db.reset();
  watch.Stop();
  TSqliteDb reopened(SqlitePath(ctx.ScratchDir));
  // The delete check counts the rows left. The update check counts rows whose field is 0, as
  // EngineChangeCheck does.
  if (change == TChange::Delete)
    return {.Seconds = watch.Seconds(), .Check = RowCount(reopened, ctx.Shape)};
  TStatement q(reopened.Db(), "SELECT count(*) FROM " + table + " WHERE " +
                                  UpdatedField(ctx.Shape, true) + " = 0");
  q.Step();
  return {.Seconds = watch.Seconds(), .Check = sqlite3_column_int64(*q, 0)};
}

// --- 12: loading a CSV file through the command-line tools -------------------------------

// What a user feels when a catalogue is loaded: the rizoda tool reads a CSV
// file into an empty table (one exclusive load, or every record committed as
// another program would see it), the sqlite3 shell loads the same file with
// .import (one transaction) or runs one INSERT per row, each committed. The
// file is the rizoda dump of the prepared table, made once per table and
// size, untimed; the committed load takes the first CommitBudget rows of it.
struct TImportFiles {
  std::string Csv;        // every row, with the header line
  std::string BudgetCsv;  // the header and the first CommitBudget rows
  std::string InsertSql;  // the same rows as INSERT statements for sqlite3
};

// The files sit in the master directory, named after the shape, and are made only when missing.
// Each is written under a .tmp name and renamed, so an interrupted run never leaves a partial file
// that a later run would treat as done.
TImportFiles EnsureImportFiles(const TWorkloadContext& ctx) {
  const std::string base = ctx.MasterDir + "/" + ShapeName(ctx.Shape);
  TImportFiles files{base + ".csv", base + "_budget.csv", base + "_inserts.sql"};
  if (!fs::exists(files.Csv)) {
    TimeProgram(
        {ctx.RizodaTool, "dump", ctx.MasterDir, EngineTableName(ctx.Shape), "--format", "csv"},
        files.Csv + ".tmp");
    fs::rename(files.Csv + ".tmp", files.Csv);
  }
  if (!fs::exists(files.BudgetCsv)) {
    std::ifstream in(files.Csv, std::ios::binary);
    std::ofstream out(files.BudgetCsv + ".tmp", std::ios::binary);
    std::string line;
    // n runs from 0 to the budget inclusive, so the file gets the header plus the budget's rows:
    // 100,001 lines for a budget of 100,000.
    for (std::int64_t n = 0; n <= CommitBudget(ctx.Records) && std::getline(in, line); ++n)
      out << line << '\n';
    out.close();
    fs::rename(files.BudgetCsv + ".tmp", files.BudgetCsv);
  }
  if (!fs::exists(files.InsertSql)) {
    // The shell's insert mode writes the selected rows (keys up to the budget, in key order) as
    // INSERT statements for the table name given.
    TimeProgram(
        {ctx.SqliteShell, SqlitePath(ctx.MasterDir),
         std::string(".mode insert ") + SqliteTableName(ctx.Shape),
         std::string("SELECT * FROM ") + SqliteTableName(ctx.Shape) + " WHERE " +
             SqliteKeyColumn(ctx.Shape) + " <= " + std::to_string(CommitBudget(ctx.Records)) +
             " ORDER BY " + SqliteKeyColumn(ctx.Shape)},
        files.InsertSql + ".tmp");
    fs::rename(files.InsertSql + ".tmp", files.InsertSql);
  }
  return files;
}

TSideResult EngineImport(const TWorkloadContext& ctx, bool exclusive) {
  const TImportFiles files = EnsureImportFiles(ctx);
  // The table is created empty before the tool loads it. The temporary engine is destroyed at the
  // end of this statement, before the tool starts.
  OpenEngine(ctx.ScratchDir)->Create(ctx.Shape);
  std::vector<std::string> argv = {ctx.RizodaTool, "import", ctx.ScratchDir,
                                   EngineTableName(ctx.Shape),
                                   exclusive ? files.Csv : files.BudgetCsv};
  // The check table's key is issued by the table as the rows arrive, in the
  // file's order, which gives each row the key it had.
  if (exclusive) argv.push_back("--exclusive");
  // The check is the record count afterwards: N for the exclusive load, the budget for the
  // committed one.
  TSideResult result = TimeProgram(argv, ctx.ScratchDir + "/rizoda.out");
  result.Check = OpenEngine(ctx.ScratchDir)->Open(ctx.Shape, false)->GetRecordCount();
  return result;
}

TSideResult SqliteImport(const TWorkloadContext& ctx, bool exclusive) {
  const TImportFiles files = EnsureImportFiles(ctx);
  {
    TSqliteDb db(SqlitePath(ctx.ScratchDir));
    // The table is created and the connection closed at the block's end, before the shell opens
    // the same file.
    db.Create(ctx.Shape);
  }
  // The settings the suite gives SQLite everywhere: WAL, synchronous off, an
  // 8 MB page cache.
  std::vector<std::string> argv = {ctx.SqliteShell,
                                   "-cmd",
                                   "PRAGMA journal_mode=WAL",
                                   "-cmd",
                                   "PRAGMA synchronous=OFF",
                                   "-cmd",
                                   "PRAGMA cache_size=-" + std::to_string(kSqliteCacheKib),
                                   SqlitePath(ctx.ScratchDir)};
  if (exclusive) {
    // --skip 1 drops the CSV header line, so only the N data rows enter the existing table.
    argv.push_back(std::string(".import --csv --skip 1 ") + files.Csv + " " +
                   SqliteTableName(ctx.Shape));
  } else {
    argv.push_back(".read " + files.InsertSql);
  }
  TSideResult result = TimeProgram(argv, ctx.ScratchDir + "/sqlite.out");
  TSqliteDb reopened(SqlitePath(ctx.ScratchDir));
  result.Check = RowCount(reopened, ctx.Shape);
  return result;
}

}  // namespace

const std::vector<TWorkload>& Workloads() {
  // Built on first call and kept for the program's life. Each entry gives a name, a description, a
  // number, a function from the record count to the number of operations timed, and the engine and
  // SQLite functions.
  static const std::vector<TWorkload> workloads = {
      {"insert_single", "single inserts, each committed", 1.0, CommitBudget,
       [](const TWorkloadContext& c) { return EngineInsert(c, false); },
       [](const TWorkloadContext& c) { return SqliteInsert(c, false); }},
      {"insert_bulk", "bulk insert (exclusive / one transaction)", 0.7, PerRecord,
       [](const TWorkloadContext& c) { return EngineInsert(c, true); },
       [](const TWorkloadContext& c) { return SqliteInsert(c, true); }},
      {"lookup", "random point lookups by primary key", 1.0, LookupCount, EngineLookup,
       SqliteLookup},
      {"scan_key", "full scan in primary-key order", 1.0, PerRecord,
       [](const TWorkloadContext& c) { return EngineScan(c, false); },
       [](const TWorkloadContext& c) { return SqliteScan(c, false); }},
      {"scan_physical", "full scan in physical order", 1.0, PerRecord,
       [](const TWorkloadContext& c) { return EngineScan(c, true); },
       [](const TWorkloadContext& c) { return SqliteScan(c, true); }},
      {"count", "record count", 0.3, [](std::int64_t) { return kCounts; }, EngineCount,
       SqliteCount},
      {"position", "position of a record found by key", 0.3,
       [](std::int64_t) { return kPositions; }, EnginePosition, SqlitePosition},
      {"jump", "jump to a position", 0.3, [](std::int64_t) { return kPositions; }, EngineJump,
       SqliteJump},
      {"filter_equal", "indexed equality filter, counted", 0.7,
       [](std::int64_t) { return std::int64_t{kIndexedFilters}; },
       [](const TWorkloadContext& c) { return EngineFilter(c, EqualFilters); },
       [](const TWorkloadContext& c) { return SqliteFilter(c, EqualFilters); }},
      {"filter_range", "indexed range filter, counted", 0.7,
       [](std::int64_t) { return std::int64_t{kIndexedFilters}; },
       [](const TWorkloadContext& c) { return EngineFilter(c, RangeFilters); },
       [](const TWorkloadContext& c) { return SqliteFilter(c, RangeFilters); }},
      {"filter_plain", "non-indexed filter, counted", 1.0,
       [](std::int64_t) { return std::int64_t{kPlainFilters}; },
       [](const TWorkloadContext& c) { return EngineFilter(c, PlainFilters); },
       [](const TWorkloadContext& c) { return SqliteFilter(c, PlainFilters); }},
      {"delete_reinsert", "every second record deleted, then inserted again", 1.3, CommitBudget,
       EngineDeleteReinsert, SqliteDeleteReinsert},
      {"two_programs", "two programs inserting at once, each committed", 1.0, CommitBudget,
       EngineTwoPrograms, SqliteTwoPrograms},
      {"export_csv", "export to CSV (rizoda dump / sqlite3 -csv)", 1.0, PerRecord, EngineExport,
       SqliteExport},
      {"import_exclusive", "rizoda import --exclusive / sqlite3 .import of a CSV file", 0.7,
       PerRecord, [](const TWorkloadContext& c) { return EngineImport(c, true); },
       [](const TWorkloadContext& c) { return SqliteImport(c, true); }},
      {"import_shared", "rizoda import, each committed / sqlite3 INSERT per row", 1.0, CommitBudget,
       [](const TWorkloadContext& c) { return EngineImport(c, false); },
       [](const TWorkloadContext& c) { return SqliteImport(c, false); }},
      {"delete_range", "rizoda delete --range, each committed / DELETE per key", 1.0, CommitBudget,
       [](const TWorkloadContext& c) { return EngineChange(c, TChange::Delete, false); },
       [](const TWorkloadContext& c) { return SqliteChange(c, TChange::Delete); }},
      {"delete_filter", "rizoda delete --filter, each committed / DELETE per key", 1.0,
       CommitBudget,
       [](const TWorkloadContext& c) { return EngineChange(c, TChange::Delete, true); },
       [](const TWorkloadContext& c) { return SqliteChange(c, TChange::Delete); }},
      {"update_range", "rizoda update --range, each committed / UPDATE per key", 1.0, CommitBudget,
       [](const TWorkloadContext& c) { return EngineChange(c, TChange::Update, false); },
       [](const TWorkloadContext& c) { return SqliteChange(c, TChange::Update); }},
      {"update_filter", "rizoda update --filter, each committed / UPDATE per key", 1.0,
       CommitBudget,
       [](const TWorkloadContext& c) { return EngineChange(c, TChange::Update, true); },
       [](const TWorkloadContext& c) { return SqliteChange(c, TChange::Update); }},
  };
  return workloads;
}

void EnsureMaster(const TWorkloadContext& ctx) {
  const fs::path done = fs::path(ctx.MasterDir) / "complete";
  // The "complete" marker is written last, so its presence means both master tables were fully
  // built and checked.
  if (fs::exists(done)) return;
  // Anything left from an unfinished build is removed before starting again.
  fs::remove_all(ctx.MasterDir);
  fs::create_directories(ctx.MasterDir);
  TWorkloadContext build = ctx;
  // The exclusive inserts write into ScratchDir, so pointing it at MasterDir makes them build the
  // master tables.
  build.ScratchDir = ctx.MasterDir;
  for (const auto& side :
       {std::function<TSideResult()>([&] { return EngineInsert(build, true); }),
        std::function<TSideResult()>([&] { return SqliteInsert(build, true); })}) {
    // Each side runs in its own child. A reported failure, or a count other than N, stops the
    // preparation.
    const TSideResult r = RunInChild(side);
    if (!r.Failure.empty()) throw std::runtime_error("preparing the tables: " + r.Failure);
    if (r.Check != ctx.Records) throw std::runtime_error("preparing the tables: wrong count");
  }
  // The marker is written only after both sides passed their checks.
  std::ofstream(done.string()) << "ok\n";
}

}  // namespace kvlbench
