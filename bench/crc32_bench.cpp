// The journal's checksum: the folding CRC-32 beside zlib's, over the sizes a
// commit journals (a record's head, an index entry, half a page, a page).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/storage/crc32.h"

namespace {

template <bool kFolding>
void BM_Crc32(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = kFolding ? rizoda::Crc32(crc, bytes.data(), bytes.size())
                   : rizoda::Crc32Portable(crc, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32<true>)->Arg(16)->Arg(64)->Arg(2048)->Arg(4096);
BENCHMARK(BM_Crc32<false>)->Arg(16)->Arg(64)->Arg(2048)->Arg(4096);

}  // namespace
