// Cost of one string comparison (key parts are compared millions of times per
// index operation batch), of case mapping, and of the record-bitmap walks that
// filters and physical-order navigation use.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/collation.h"
#include "engine/index/records_bitmap.h"
#include "platform/cp932.h"

namespace {

using rizoda::TLocalePair;

// The byte-order benchmarks pass this locale pair to the collation calls.
constexpr TLocalePair kBytes{0, 0};
// The EnUs benchmarks pass this locale pair, on both the Latin and the Japanese keys.
constexpr TLocalePair kEnglish{0x0409, 0};

// Pairs of texts that share a prefix, as neighbouring keys in a page do.
std::vector<std::string> LatinKeys() {
  std::vector<std::string> keys;
  // A fixed seed gives every run the same keys, so timings from separate runs compare.
  std::mt19937 rng(7);
  // There are exactly 256 keys because Compare and UpperCase index them with `& 255`. Each key is
  // 13 + 6 + 8 = 27 characters: the number lies in 100000..999999, so it always has six digits.
  for (int i = 0; i < 256; ++i) {
    keys.push_back("Registration " + std::to_string(100000 + rng() % 900000) + " shelf B");
  }
  return keys;
}

std::vector<std::string> JapaneseKeys() {
  // The base is converted through platform::Sjis once and kept in a static. Every key shares this
  // whole prefix and differs only in a suffix of 0..999.
  static const std::string base = platform::Sjis("図書館の蔵書点検");
  std::vector<std::string> keys;
  std::mt19937 rng(11);
  for (int i = 0; i < 256; ++i) keys.push_back(base + std::to_string(rng() % 1000));
  return keys;
}

void Compare(benchmark::State& state, TLocalePair pair, bool ci,
             const std::vector<std::string>& keys) {
  // `i` wraps through the 256 keys, and each key is compared with the next one. At i = 255, a is
  // keys[255] and b is keys[256 & 255], which is keys[0].
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& a = keys[i & 255];
    const std::string& b = keys[(i + 1) & 255];
    // DoNotOptimize keeps the unused result, so the compiler cannot drop the comparison.
    benchmark::DoNotOptimize(rizoda::CollateCompare(pair, a.c_str(), b.c_str(), ci, 0));
    ++i;
  }
}

void BM_CompareByteOrder(benchmark::State& state) {
  // The keys are built before Compare enters its timed loop, so building them is not measured.
  Compare(state, kBytes, false, LatinKeys());
}
void BM_CompareByteOrderIgnoreCase(benchmark::State& state) {
  Compare(state, kBytes, true, LatinKeys());
}
void BM_CompareEnUs(benchmark::State& state) {
  Compare(state, kEnglish, false, LatinKeys());
}
void BM_CompareEnUsIgnoreCase(benchmark::State& state) {
  Compare(state, kEnglish, true, LatinKeys());
}
void BM_CompareEnUsJapanese(benchmark::State& state) {
  // Japanese text is compared under the English pair, so this measures the multibyte keys against
  // the Latin ones.
  Compare(state, kEnglish, false, JapaneseKeys());
}
BENCHMARK(BM_CompareByteOrder);
BENCHMARK(BM_CompareByteOrderIgnoreCase);
BENCHMARK(BM_CompareEnUs);
BENCHMARK(BM_CompareEnUsIgnoreCase);
BENCHMARK(BM_CompareEnUsJapanese);

void UpperCase(benchmark::State& state, TLocalePair pair) {
  const std::vector<std::string> keys = LatinKeys();
  // Each key is 27 bytes plus its terminator, which is 28 bytes and fits in 64. UpperCaseText is
  // told the full 64-byte capacity.
  char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& k = keys[i++ & 255];
    // The key is copied in on every pass, so each call sees mixed-case text again; the copy is
    // timed with it.
    std::memcpy(buffer, k.c_str(), k.size() + 1);
    rizoda::UpperCaseText(pair, buffer, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
void BM_UpperCaseByteOrder(benchmark::State& state) {
  UpperCase(state, kBytes);
}
void BM_UpperCaseEnUs(benchmark::State& state) {
  UpperCase(state, kEnglish);
}
BENCHMARK(BM_UpperCaseByteOrder);
BENCHMARK(BM_UpperCaseEnUs);

// A million-record set at the given percentage of members.
rizoda::TRecordsBitmap& Bitmap(int percent) {
  // There is one lazily built set per percentage 0..100. It is shared by every benchmark and
  // argument that asks for the same percentage.
  static rizoda::TRecordsBitmap sets[101];
  rizoda::TRecordsBitmap& b = sets[percent];
  // A size of 0 marks a set not yet built. The first caller pays for building it, and that happens
  // before its timed loop.
  if (b.Size() == 0) {
    b.SetSize(1'000'000);
    // Seeding with the percentage makes each density reproducible.
    std::mt19937 rng(static_cast<unsigned>(percent));
    std::uniform_int_distribution<int> d(0, 99);
    // Records are numbered 1..Size. Each record is included when d(rng) < percent: every record at
    // 100, about 10,000 at 1.
    for (int r = 1; r <= b.Size(); ++r) {
      if (d(rng) < percent) b.Include(r);
    }
  }
  return b;
}

void BM_BitmapCount(benchmark::State& state) {
  rizoda::TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b.Count());
  // Items are counted as bits covered: iterations times 1,000,000.
  state.SetItemsProcessed(state.iterations() * b.Size());
}
BENCHMARK(BM_BitmapCount)->Arg(1)->Arg(50)->Arg(100);

// Walks every member one step at a time, as scrolling through a filter does.
void BM_BitmapWalkMembers(benchmark::State& state) {
  rizoda::TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  std::int64_t visited = 0;
  for (auto _ : state) {
    std::int32_t position = 0;
    std::int32_t counter = 0;
    // The walk ends when StepForward returns false. The counter it leaves is added to the item
    // total.
    while (b.StepForward(position, 1, counter)) {
    }
    visited += counter;
  }
  state.SetItemsProcessed(visited);
}
BENCHMARK(BM_BitmapWalkMembers)->Arg(1)->Arg(50);

// Jumps far ahead, as GotoSequenceNumber and large MoveBy do.
void BM_BitmapStepFar(benchmark::State& state) {
  rizoda::TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int32_t position = 0;
    std::int32_t counter = 0;
    // The step is one short of the member count, for example about 499,999 at 50 percent. Count()
    // is called inside the timed loop, so its cost is measured too.
    benchmark::DoNotOptimize(b.StepForward(position, b.Count() - 1, counter));
  }
}
BENCHMARK(BM_BitmapStepFar)->Arg(1)->Arg(50)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
