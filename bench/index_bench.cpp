// Cost of the index layer's inner loops: building a key from a record,
// comparing two keys (one memcmp without a locale, a field walk with one),
// and packing and unpacking a full compressed leaf at a disk transfer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index/keys.h"
#include "engine/index/page.h"

namespace {

using namespace rizoda;

constexpr TLocalePair kBytes{0, 0};
constexpr TLocalePair kEnglish{0x0409, 0};

// A table of (Title string(40), Book_ID integer) with a non-unique index on
// both fields: KeySize 1 + 41 + 1 + 4 + 4 = 51.
struct TBenchIndex {
  std::vector<TFieldShape> Fields;
  std::size_t RecordSize = 9 + 42 + 5;
  TKeyContext Context;

  TBenchIndex(TLocalePair pair, bool case_insensitive) {
    Fields.push_back({1, "Title", kTypeString, 0, 40, 41, 9});
    Fields.push_back({2, "Book_ID", kTypeInteger, 0, 0, 4, 9 + 42});
    std::array<std::uint8_t, kIndexDescSize> desc{};
    TIndexDescView d(desc.data());
    d.SetKeyFieldCount(2);
    d.SetKeyField(0, 1);
    d.SetKeyField(1, 2);
    d.SetKeySize(51);
    d.SetCaseInsensitive(case_insensitive);
    d.SetCompression(kCompressFull);
    Context.Setup(1, d, Fields, RecordSize, pair, "Bench");
  }

  std::vector<std::uint8_t> Record(int i) const {
    std::vector<std::uint8_t> r(RecordSize, 0);
    const std::string title = "Registration shelf B " + std::to_string(100000 + i * 7919 % 900000);
    r[9] = 1;
    std::memcpy(r.data() + 10, title.data(), title.size());
    r[9 + 42] = 1;
    PutLEI32(r.data() + 9 + 43, i);
    PutLEI32(r.data() + 5, i + 1);
    return r;
  }

  std::vector<std::vector<std::uint8_t>> Keys(int n) const {
    std::vector<std::vector<std::uint8_t>> keys;
    for (int i = 0; i < n; ++i) {
      std::vector<std::uint8_t> key(Context.KeySize());
      Context.BuildKey(Record(i).data(), key.data());
      keys.push_back(std::move(key));
    }
    return keys;
  }
};

void BM_BuildKey(benchmark::State& state) {
  const TBenchIndex index(kBytes, state.range(0) != 0);
  const auto record = index.Record(42);
  std::array<std::uint8_t, kMaxKeySize> key;
  for (auto _ : state) {
    index.Context.BuildKey(record.data(), key.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_BuildKey)->Arg(0)->Arg(1)->ArgName("case_insensitive");

void BM_CompareKeys(benchmark::State& state, TLocalePair pair) {
  const TBenchIndex index(pair, false);
  const auto keys = index.Keys(256);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& a = keys[i & 255];
    const auto& b = keys[(i * 31 + 7) & 255];
    benchmark::DoNotOptimize(index.Context.CompareKeys(a.data(), b.data(), a.size()));
    ++i;
  }
}
BENCHMARK_CAPTURE(BM_CompareKeys, bytes, kBytes);
BENCHMARK_CAPTURE(BM_CompareKeys, english, kEnglish);

// A FULL leaf filled to the brim with neighbouring keys.
void FillLeaf(TPage& page, const TBenchIndex& index) {
  page.Setup(index.Context.PageFormat());
  page.SetPageType(kPageLeaf);
  auto keys = index.Keys(2000);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  });
  for (int i = 0; i < 2000 && !page.Overfull(); ++i) page.InsertEntry(i + 1, keys[i].data(), i);
  page.RemoveEntry(page.EntryCount());
}

void BM_PackFullLeaf(benchmark::State& state) {
  const TBenchIndex index(kBytes, false);
  TPage page;
  FillLeaf(page, index);
  std::array<std::uint8_t, kIndexPageSize> image;
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.PackPage(image.data()));
  }
  state.counters["entries"] = page.EntryCount();
}
BENCHMARK(BM_PackFullLeaf);

void BM_UnpackFullLeaf(benchmark::State& state) {
  const TBenchIndex index(kBytes, false);
  TPage page;
  FillLeaf(page, index);
  std::array<std::uint8_t, kIndexPageSize> image;
  page.PackPage(image.data());
  TPage back;
  back.Setup(page.Format());
  for (auto _ : state) {
    benchmark::DoNotOptimize(back.UnpackPage(1, image.data()));
  }
  state.counters["entries"] = back.EntryCount();
}
BENCHMARK(BM_UnpackFullLeaf);

// Inserting into the middle of a full leaf: one memmove plus the D and Z of
// two entries.
void BM_InsertIntoFullLeaf(benchmark::State& state) {
  const TBenchIndex index(kBytes, false);
  TPage page;
  FillLeaf(page, index);
  const int middle = page.EntryCount() / 2;
  std::vector<std::uint8_t> key(page.Key(middle), page.Key(middle) + index.Context.KeySize());
  for (auto _ : state) {
    page.InsertEntry(middle, key.data(), 1);
    page.RemoveEntry(middle);
  }
}
BENCHMARK(BM_InsertIntoFullLeaf);

}  // namespace
