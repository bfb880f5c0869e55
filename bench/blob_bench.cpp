// Cost of storing and loading BLOB values of various sizes through the block
// cache (default budget: 64 blocks of 512 bytes), on an in-memory file so that
// the figures show the engine's own work: block handling, read-ahead runs and
// one write per run of dirty blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/file_list.h"

namespace {

using rizoda::TBlobBuffer;
using rizoda::TBlobFile;

struct TBench {
  explicit TBench(const char* name) : File(name, nullptr, &Files) {
    File.SetInMemory(true);
    File.Create();
  }
  rizoda::TFileList Files;
  TBlobFile File;
};

std::vector<std::uint8_t> Value(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13);
  return v;
}

// Rewrites one value in place and flushes it.
void BM_BlobWrite(benchmark::State& state) {
  TBench b("W.BLB");
  std::vector<std::uint8_t> value = Value(static_cast<std::size_t>(state.range(0)));
  TBlobBuffer blob(b.File);
  blob.Write(0, value);
  std::int32_t serial = 0;
  for (auto _ : state) {
    blob.SetSerial(++serial);
    blob.WriteValue();
    b.File.WriteBuffers(false, false, false);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlobWrite)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Loads one value from the file with a cold cache.
void BM_BlobReadCold(benchmark::State& state) {
  TBench b("R.BLB");
  TBlobBuffer blob(b.File, nullptr, 1, 0, 1);
  blob.Write(0, Value(static_cast<std::size_t>(state.range(0))));
  blob.WriteValue();
  b.File.WriteBuffers(false, false, false);
  for (auto _ : state) {
    b.File.DropCachedBlocks();
    blob.ReadValue();
    benchmark::DoNotOptimize(blob.Value().data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlobReadCold)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Many small values: allocation from and return to the free chain.
void BM_BlobSmallValuesChurn(benchmark::State& state) {
  TBench b("S.BLB");
  std::vector<std::uint8_t> value = Value(300);
  std::vector<std::int32_t> firsts(256, 0);
  std::int32_t serial = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    std::int32_t& first = firsts[i++ & 255];
    b.File.FreeChain(first, serial, true);
    TBlobBuffer blob(b.File, nullptr, 1, 0, ++serial);
    blob.Write(0, value);
    blob.WriteValue();
    first = blob.FirstBlock();
    if ((i & 63) == 0) b.File.WriteBuffers(false, false, false);
  }
}
BENCHMARK(BM_BlobSmallValuesChurn);

}  // namespace
