// The B-tree beside an in-memory ordered container (std::map) and SQLite, on
// the same one million distinct integer keys in random order:
//   Insert  every key with its record number (the engine holds the write
//           lock for the whole run, as one transaction does, and its index
//           cache is large enough for the tree; the final flush and header
//           write are reported as commit_ms);
//   Find    every key once more, in another random order;
//   Walk    every key in index order.
// SQLite gets a table (k, r) with a unique index on k, filled in one
// transaction with a prepared statement, looked up through the index and
// walked in key order; its page cache is large enough for the whole database
// and its journal and syncs are off.
//
// Each benchmark runs once (a million operations is one iteration); the
// structures are built by the Insert benchmarks and reused by Find and Walk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/index/btree.h"
#include "engine/index/index_file.h"
#include "engine/index/keys.h"

namespace {

using namespace rizoda;

constexpr int kKeys = 1'000'000;

std::vector<std::int32_t> Shuffled(std::uint32_t seed) {
  std::vector<std::int32_t> keys(kKeys);
  // Spread out and signed, so keys are not one dense run.
  for (int i = 0; i < kKeys; ++i) keys[static_cast<std::size_t>(i)] = (i - kKeys / 2) * 7;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  return keys;
}
const std::vector<std::int32_t>& InsertOrder() {
  static const std::vector<std::int32_t> keys = Shuffled(1);
  return keys;
}
const std::vector<std::int32_t>& LookupOrder() {
  static const std::vector<std::int32_t> keys = Shuffled(2);
  return keys;
}

std::filesystem::path BenchDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("kvl_btree_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// --- The engine's B-tree -------------------------------------------------------

// A unique index on one integer field: keys of 5 bytes (indicator, value).
struct TEngineTree {
  TFileList List;
  TSessionSettings Settings;
  TTableState State;
  std::unique_ptr<TIndexFile> File;
  std::vector<TFieldShape> Fields{{1, "Book_ID", kTypeInteger, 0, 0, 4, 9}};
  TKeyContext Keys;
  TDescentPath Path;
  bool Filled = false;

  TEngineTree() {
    Settings.IndexBufferBytes = 64 << 20;  // 8192 pages per index
    State.TableName = "Bench";
    State.Settings = &Settings;
    State.WriteLockHeld = true;
    const std::string name = (BenchDir() / "BENCH.IDX").string();
    std::filesystem::remove(name);
    File = std::make_unique<TIndexFile>(name, &State, &List);
    File->Create();
    std::array<std::uint8_t, kIndexDescSize> def{};
    TIndexDescView d(def.data());
    d.SetKeyFieldCount(1);
    d.SetKeyField(0, 1);
    d.SetKeySize(5);
    d.SetUnique(true);
    File->SetPrimaryIndex(def, Fields);
    Keys.Setup(kPrimarySlot, File->Desc(kPrimarySlot), Fields, 14, {}, "Bench");
  }
  ~TEngineTree() { File->Close(); }

  static void Key(std::int32_t v, std::uint8_t* key) {
    const auto u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    key[0] = 1;
    key[1] = static_cast<std::uint8_t>(u >> 24);
    key[2] = static_cast<std::uint8_t>(u >> 16);
    key[3] = static_cast<std::uint8_t>(u >> 8);
    key[4] = static_cast<std::uint8_t>(u);
  }
  void Fill() {
    TBTree tree(*File, Keys, nullptr, Path);
    std::uint8_t key[5];
    std::int32_t record = 0;
    for (const std::int32_t v : InsertOrder()) {
      Key(v, key);
      tree.InsertKey(key, ++record);
    }
    Filled = true;
  }
  double Commit() {
    const auto start = std::chrono::steady_clock::now();
    File->FlushPages(false);
    File->WriteIndexHeader();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
};

TEngineTree& Engine() {
  static TEngineTree tree;
  return tree;
}
TEngineTree& FilledEngine() {
  TEngineTree& tree = Engine();
  if (!tree.Filled) {
    tree.Fill();
    tree.Commit();
  }
  return tree;
}

void BM_BTree_Insert(benchmark::State& state) {
  double commit_ms = 0;
  for (auto _ : state) {
    Engine().Fill();
    commit_ms = Engine().Commit();
  }
  state.counters["commit_ms"] = commit_ms;
  state.counters["pages"] = Engine().File->NextPageNo() - 1;
  state.SetItemsProcessed(kKeys);
}

void BM_BTree_Find(benchmark::State& state) {
  TEngineTree& e = FilledEngine();
  TBTree tree(*e.File, e.Keys, nullptr, e.Path);
  std::uint8_t key[5];
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const std::int32_t v : LookupOrder()) {
      TEngineTree::Key(v, key);
      found += tree.FindKey(key);
    }
  }
  if (found != kKeys) state.SkipWithError("keys missing");
  state.SetItemsProcessed(kKeys);
}

void BM_BTree_Walk(benchmark::State& state) {
  TEngineTree& e = FilledEngine();
  TBTree tree(*e.File, e.Keys, nullptr, e.Path);
  std::int64_t seen = 0;
  for (auto _ : state) {
    TLeafPosition at = tree.First();
    std::int64_t sum = 0;
    do {
      sum += at.RecordNo();
      ++seen;
    } while (tree.StepForward(at) == TStep::kMoved);
    benchmark::DoNotOptimize(sum);
  }
  if (seen != kKeys) state.SkipWithError("walk incomplete");
  state.SetItemsProcessed(kKeys);
}

// --- std::map ------------------------------------------------------------------------

std::map<std::int32_t, std::int32_t>& Map() {
  static std::map<std::int32_t, std::int32_t> map;
  return map;
}
void FillMap() {
  std::int32_t record = 0;
  for (const std::int32_t v : InsertOrder()) Map().emplace(v, ++record);
}

void BM_Map_Insert(benchmark::State& state) {
  for (auto _ : state) {
    Map().clear();
    FillMap();
  }
  state.SetItemsProcessed(kKeys);
}

void BM_Map_Find(benchmark::State& state) {
  if (Map().empty()) FillMap();
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const std::int32_t v : LookupOrder()) found += Map().count(v);
  }
  if (found != kKeys) state.SkipWithError("keys missing");
  state.SetItemsProcessed(kKeys);
}

void BM_Map_Walk(benchmark::State& state) {
  if (Map().empty()) FillMap();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& [k, r] : Map()) sum += r;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(kKeys);
}

// --- SQLite --------------------------------------------------------------------------

struct TSqlite {
  sqlite3* Db = nullptr;
  bool Filled = false;

  TSqlite() {
    const std::string name = (BenchDir() / "bench.db").string();
    std::filesystem::remove(name);
    sqlite3_open(name.c_str(), &Db);
    Exec(
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
        "CREATE TABLE t(k INTEGER NOT NULL, r INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX t_k ON t(k);");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* sql) { sqlite3_exec(Db, sql, nullptr, nullptr, nullptr); }
  void Fill() {
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t(k, r) VALUES(?, ?)", -1, &insert, nullptr);
    std::int32_t record = 0;
    for (const std::int32_t v : InsertOrder()) {
      sqlite3_bind_int(insert, 1, v);
      sqlite3_bind_int(insert, 2, ++record);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Filled = true;
  }
};

TSqlite& Sqlite() {
  static TSqlite db;
  return db;
}

void BM_Sqlite_Insert(benchmark::State& state) {
  for (auto _ : state) Sqlite().Fill();
  state.SetItemsProcessed(kKeys);
}

void BM_Sqlite_Find(benchmark::State& state) {
  TSqlite& db = Sqlite();
  if (!db.Filled) db.Fill();
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db.Db, "SELECT r FROM t WHERE k = ?", -1, &find, nullptr);
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const std::int32_t v : LookupOrder()) {
      sqlite3_bind_int(find, 1, v);
      found += sqlite3_step(find) == SQLITE_ROW;
      sqlite3_reset(find);
    }
  }
  sqlite3_finalize(find);
  if (found != kKeys) state.SkipWithError("keys missing");
  state.SetItemsProcessed(kKeys);
}

void BM_Sqlite_Walk(benchmark::State& state) {
  TSqlite& db = Sqlite();
  if (!db.Filled) db.Fill();
  sqlite3_stmt* walk = nullptr;
  sqlite3_prepare_v2(db.Db, "SELECT r FROM t ORDER BY k", -1, &walk, nullptr);
  std::int64_t seen = 0;
  for (auto _ : state) {
    std::int64_t sum = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      sum += sqlite3_column_int(walk, 0);
      ++seen;
    }
    sqlite3_reset(walk);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(walk);
  if (seen != kKeys) state.SkipWithError("walk incomplete");
  state.SetItemsProcessed(kKeys);
}

#define KVL_ONCE(f) BENCHMARK(f)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
KVL_ONCE(BM_BTree_Insert);
KVL_ONCE(BM_Map_Insert);
KVL_ONCE(BM_Sqlite_Insert);
KVL_ONCE(BM_BTree_Find);
KVL_ONCE(BM_Map_Find);
KVL_ONCE(BM_Sqlite_Find);
KVL_ONCE(BM_BTree_Walk);
KVL_ONCE(BM_Map_Walk);
KVL_ONCE(BM_Sqlite_Walk);

}  // namespace
