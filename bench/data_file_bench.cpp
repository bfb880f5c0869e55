// The check table's hot paths through the data file: appending one million
// records and writing them, and reading them back in order through the record
// cache with block reads. The table is exclusive, as a scanning session has
// it; "per_record" is the time of one record.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/cursor/descriptor_builders.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace {

using namespace rizoda;

constexpr int kRecords = 1000000;

TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype) {
  return MakeFieldDesc(no, name, type, subtype);
}

std::string BenchFile() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvl_bench_ChkTBL.DAT";
}

// Creates the check table and appends kRecords records; leaves it open.
std::unique_ptr<TDataFile> AppendAll(TTableState& state) {
  auto file = std::make_unique<TDataFile>(BenchFile(), &state);
  TFieldDescBytes fields[] = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc),
                              Field(2, "Book_ID", kTypeInteger, 0)};
  file->InitHeader({}, fields);
  TConstFieldDescView book = file->FieldDesc(2);
  for (std::int32_t i = 0; i < kRecords; ++i) {
    TRecordPin pin;
    file->AllocateSlot(nullptr, pin);
    pin->Blank(pin->RecordNo(), true);
    std::int32_t value = 10000000 + i;
    SetFieldValue(book, pin->Image(), &value);
    pin->MarkDirty();
  }
  file->WriteBuffers(false, false, true);
  return file;
}

void BM_AppendCheckTable(benchmark::State& bench) {
  TTableState state;
  state.Exclusive = true;
  for (auto _ : bench) {
    auto file = AppendAll(state);
    benchmark::DoNotOptimize(file->SlotCount());
    file->Close();
  }
  bench.counters["per_record"] =
      benchmark::Counter(static_cast<double>(kRecords) * bench.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendCheckTable)->Unit(benchmark::kMillisecond);

void BM_ScanCheckTable(benchmark::State& bench) {
  TTableState state;
  state.Exclusive = true;
  auto file = AppendAll(state);
  TConstFieldDescView book = file->FieldDesc(2);
  std::int64_t sum = 0;
  for (auto _ : bench) {
    file->DropCachedRecords();
    for (std::int32_t n = 1; n <= kRecords; ++n) {
      TRecordPin pin;
      file->GetRecord(nullptr, n, pin, true);
      std::int32_t value = 0;
      GetFieldValue(book, pin->Image(), &value);
      sum += value;
    }
  }
  benchmark::DoNotOptimize(sum);
  bench.counters["per_record"] =
      benchmark::Counter(static_cast<double>(kRecords) * bench.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  file->Close();
  file->Delete();
}
BENCHMARK(BM_ScanCheckTable)->Unit(benchmark::kMillisecond);

}  // namespace
