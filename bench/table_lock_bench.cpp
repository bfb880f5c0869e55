// What sharing a table costs: the read lock a reader takes around each cursor
// operation (one lock byte and the change check: one index header and one
// data header read), a record lock, and one shared write operation (write
// lock, a new record, the commit writing the record and two headers, unlock)
// against the same append on an exclusive table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/cursor/descriptor_builders.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"

namespace {

using namespace rizoda;

std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
}

TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype) {
  return MakeFieldDesc(no, name, type, subtype);
}

// The check table, made afresh in the temporary directory.
class TBenchTable {
 public:
  explicit TBenchTable(bool exclusive) : FDirectory(FSession.OpenDirectory("DB", BenchDir())) {
    TTableDefinition d;
    d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc),
                Field(2, "Book_ID", kTypeInteger, 0)};
    TIndexDescView primary(d.PrimaryIndex.data());
    primary.SetKeyField(0, 1);
    primary.SetKeyFieldCount(1);
    primary.SetKeySize(5);
    primary.SetUnique(true);
    FDirectory.ReleaseTable(FDirectory.CreateTable("kvl_bench_Lock", false, d, true), true);
    FTable = &FDirectory.OpenTable("kvl_bench_Lock", false, exclusive, false);
  }
  ~TBenchTable() {
    FDirectory.ReleaseTable(*FTable, false);
    FDirectory.DeleteTable("kvl_bench_Lock", false);
  }
  TDataTable& Table() { return *FTable; }

 private:
  TDataSession FSession;
  TDataDirectory& FDirectory;
  TDataTable* FTable = nullptr;
};

void Append(TDataTable& t, std::int32_t book_id) {
  t.LockWrite();
  TDataFile& f = t.DataFile();
  {
    TRecordPin pin;
    f.GetRecord(nullptr, f.NextRecordNo(), pin);
    pin->Blank(pin->RecordNo(), true);
    pin->Image()[9] = 1;
    PutLEI32(pin->Image() + 10, book_id);
    pin->MarkDirty();
  }
  t.IndexFile().IncActiveRecordCount();
  if (t.Exclusive()) {
    t.MarkChanged(true, true, false);
  } else {
    t.FlushBuffers(false, true, false, false, true);
  }
  t.UnlockWrite();
}

void BM_ReadLockAndChangeCheck(benchmark::State& bench) {
  TBenchTable table(false);
  TDataTable& t = table.Table();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(t.LockRead());
    t.UnlockRead();
  }
}
BENCHMARK(BM_ReadLockAndChangeCheck);

void BM_RecordLock(benchmark::State& bench) {
  TBenchTable table(false);
  TDataTable& t = table.Table();
  t.LockWrite();  // as inside a write operation: no read lock around it
  for (auto _ : bench) {
    t.LockRecord(17);
    t.UnlockRecord(17);
  }
  t.UnlockWrite();
}
BENCHMARK(BM_RecordLock);

void BM_AppendShared(benchmark::State& bench) {
  TBenchTable table(false);
  std::int32_t id = 0;
  for (auto _ : bench) Append(table.Table(), ++id);
}
BENCHMARK(BM_AppendShared);

void BM_AppendExclusive(benchmark::State& bench) {
  TBenchTable table(true);
  std::int32_t id = 0;
  for (auto _ : bench) Append(table.Table(), ++id);
}
BENCHMARK(BM_AppendExclusive);

}  // namespace
