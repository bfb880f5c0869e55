// The stocktake report and the marking at the size of a large school
// library: 100,000 books (10 storage places, some on loan by flag, some
// discarded), 20,000 loans (a quarter not yet returned), 100,000 scans
// (95,000 books, 3,000 of them twice, 2,000 unknown numbers). The library is
// built once (untimed) in $TMPDIR/kvl_stocktake_bench; targets: the report
// under 1 s, the marking under 10 s.
//   Report: Reconcile, BOOK, kashibo, HKN and ChkTBL read through shared
//           components and sorted into the lists.
//   Mark:   MarkInventory on a fresh copy of BOOK (every tenkenF false), so
//           each iteration writes the ~95,000 scanned books one by one.
//   List:   the results window's in-memory table of the longest list
//           (確認済, ~88,000 rows), made when its tab is first opened.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dataset/field.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/inventory_mark.h"
#include "stocktake/library_schema.h"
#include "stocktake/reconcile.h"
#include "stocktake/result_tables.h"

namespace {

namespace fs = std::filesystem;
using stocktake::TLibraryTable;

constexpr int kBooks = 100000;
constexpr int kLoans = 20000;
constexpr int kScannedBooks = 95000;
constexpr int kScannedTwice = 3000;
constexpr int kUnknown = 2000;

std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvl_stocktake_bench";
}
std::string LibraryDir() {
  return BenchDir() + "/library";
}
std::string CheckDir() {
  return BenchDir() + "/check";
}
std::string MarkDir() {
  return BenchDir() + "/mark";
}

// A table created and filled through one exclusive component.
template <typename Fill>
void Build(const std::string& dir, TLibraryTable which, Fill fill) {
  rizoda::TRIZODATable t;
  t.SetSessionName("bench_build");
  t.SetDatabaseName(dir);
  stocktake::CreateLibraryTable(t, which);
  t.SetExclusive(true);
  t.Open();
  fill(t);
  t.Close();
}

void BuildLibrary() {
  if (fs::exists(BenchDir() + "/complete")) return;
  fs::remove_all(BenchDir());
  fs::create_directories(LibraryDir());
  fs::create_directories(CheckDir());
  rizoda::TRIZODASession session;
  session.SetSessionName("bench_build");
  std::mt19937 random(29);
  const std::string title = platform::Sjis("書名"), author = platform::Sjis("著者");
  Build(LibraryDir(), TLibraryTable::Place, [](rizoda::TRIZODATable& t) {
    for (int p = 1; p <= 10; ++p) {
      t.Append();
      t.FieldByName("HKN_ID")->SetAsInteger(p);
      t.FieldByName("HKN")->SetAsString(platform::Sjis("書架") + std::to_string(p));
      t.Post();
    }
  });
  Build(LibraryDir(), TLibraryTable::Book, [&](rizoda::TRIZODATable& t) {
    for (int id = 1; id <= kBooks; ++id) {
      t.Append();
      t.FieldByName("BOOK_ID")->SetAsInteger(id);
      t.FieldByName("syomei2")->SetAsString(title + std::to_string(id));
      t.FieldByName("cyosya1")->SetAsString(author + std::to_string(random() % 5000));
      char call[16];
      std::snprintf(call, sizeof call, "%03u.%u", static_cast<unsigned>(random() % 1000),
                    static_cast<unsigned>(random() % 10));
      t.FieldByName("seikyu")->SetAsString(call);
      t.FieldByName("HKN_ID")->SetAsInteger(1 + static_cast<int>(random() % 10));
      t.FieldByName("kashidashiF")->SetAsBoolean(random() % 100 < 5);
      t.FieldByName("haikiF")->SetAsBoolean(random() % 100 < 2);
      t.FieldByName("tenkenF")->SetAsBoolean(false);
      t.Post();
    }
  });
  Build(LibraryDir(), TLibraryTable::Loan, [&](rizoda::TRIZODATable& t) {
    for (int i = 0; i < kLoans; ++i) {
      t.Append();
      t.FieldByName("BOOK_ID")->SetAsInteger(1 + static_cast<int>(random() % kBooks));
      t.FieldByName("kashidashibi")->SetAsDateTime(46300.0);
      if (i % 4 != 0) t.FieldByName("henkyakubi")->SetAsDateTime(46310.0);
      t.Post();
    }
  });
  std::vector<std::int32_t> ids(kBooks);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), random);
  ids.resize(kScannedBooks);
  ids.insert(ids.end(), ids.begin(), ids.begin() + kScannedTwice);
  for (int i = 0; i < kUnknown; ++i) ids.push_back(5000000 + i);
  std::shuffle(ids.begin(), ids.end(), random);
  Build(CheckDir(), TLibraryTable::Check, [&](rizoda::TRIZODATable& t) {
    for (std::int32_t id : ids) {
      t.Append();
      t.FieldByName("Book_ID")->SetAsInteger(id);
      t.Post();
    }
  });
  std::fclose(std::fopen((BenchDir() + "/complete").c_str(), "w"));
}

void BM_StocktakeReport(benchmark::State& state) {
  BuildLibrary();
  std::size_t missing = 0;
  for (auto _ : state) {
    const auto report = stocktake::Reconcile(LibraryDir(), CheckDir());
    missing = report.Count(stocktake::TCategory::Missing);
    benchmark::DoNotOptimize(missing);
  }
  state.counters["missing"] = static_cast<double>(missing);
  state.counters["books"] = kBooks;
}
BENCHMARK(BM_StocktakeReport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_StocktakeMark(benchmark::State& state) {
  BuildLibrary();
  const auto report = stocktake::Reconcile(LibraryDir(), CheckDir());
  std::int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(MarkDir());
    fs::create_directories(MarkDir());
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
      fs::copy_file(LibraryDir() + "/BOOK" + ext, MarkDir() + "/BOOK" + ext);
    state.ResumeTiming();
    const auto result = stocktake::MarkInventory(MarkDir(), report);
    written = result.SetTrue + result.SetFalse;
  }
  state.counters["written"] = static_cast<double>(written);
}
BENCHMARK(BM_StocktakeMark)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StocktakeLongestList(benchmark::State& state) {
  BuildLibrary();
  const auto report = stocktake::Reconcile(LibraryDir(), CheckDir());
  int rows = 0;
  for (auto _ : state) {
    stocktake::TResultTables tables(report);
    rows = tables.Table(stocktake::TCategory::Confirmed).RecordCount();
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_StocktakeLongestList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
