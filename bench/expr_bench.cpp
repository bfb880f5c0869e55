// Evaluating a prepared filter of three comparisons over one million records
// held in memory; the counter "per_record" is the time of one record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_filter.h"
#include "engine/storage/data_file_layout.h"

namespace {

using namespace rizoda;

// Builds one million fixed-size record images in one vector, compiles a three-comparison filter
// against a resolver, then times evaluating it over every image. At compile time TBenchTable maps
// each column name to a field number and type. TBenchRecord is repointed at each image in turn and
// hands the evaluator that field's bytes. Field numbers 1 to 3 index both the resolver's answers
// and the record's offset tables, so the two must stay in step.
constexpr int kRecords = 1000000;
// Record image: integer Qty (4), float Amount (8), string Name (20 + 1).
constexpr std::size_t kQty = 0, kAmount = 4, kName = 12, kRecordSize = 33;

class TBenchTable : public TExpColumnResolver {
 public:
  bool ResolveColumn(std::string_view, std::string_view name, TExpColumnInfo& info) const override {
    if (name == "Qty")
      info = {1, kTypeInteger, 0, 0, 0};
    else if (name == "Amount")
      info = {2, kTypeFloat, 0, 0, 0};
    else if (name == "Name")
      info = {3, kTypeString, 0, 20, 0};
    else
      return false;
    return true;
  }
  bool InTextIndex(int) const override { return false; }
};

class TBenchRecord : public TExpRecordSource {
 public:
  const std::uint8_t* Image = nullptr;
  // The field number is 1-based: field 2 (Amount) gives offset 4 and size 8. There is no bounds
  // check, so only 1 to 3 are valid.
  TExpFieldBytes FieldBytes(int field_no) const override {
    static constexpr std::size_t kOffsets[] = {kQty, kAmount, kName};
    static constexpr std::size_t kSizes[] = {4, 8, 21};
    return {false, Image + kOffsets[field_no - 1], kSizes[field_no - 1]};
  }
  std::string_view BlobValue(int) const override { return {}; }
};

void BM_PreparedFilterThreeComparisons(benchmark::State& state) {
  std::vector<std::uint8_t> images(static_cast<std::size_t>(kRecords) * kRecordSize);
  for (int i = 0; i < kRecords; ++i) {
    std::uint8_t* p = images.data() + static_cast<std::size_t>(i) * kRecordSize;
    PutLEI32(p + kQty, i % 1000);
    PutLEDouble(p + kAmount, (i % 777) * 1.5);
    // For example, i = 3 gives "Smith3" and i = 4 gives "Jones4". No name is longer than 7 bytes,
    // and the vector was zero-filled, so the 21-byte field is always zero-terminated.
    const std::string name = (i % 3 == 0 ? "Smith" : "Jones") + std::to_string(i % 100);
    std::memcpy(p + kName, name.data(), name.size());
  }
  TBenchTable table;
  TExpTokenPtr filter = CompileFilter("Qty > 100 AND Amount < 900.5 AND Name >= 'Smith5'", "Bench",
                                      table, {}, false, false);
  TExpEvaluator evaluator;
  TBenchRecord record;
  long passed = 0;
  for (auto _ : state) {
    // Reset on each pass so the counter reports one pass over the records, not a sum across
    // passes.
    passed = 0;
    for (int i = 0; i < kRecords; ++i) {
      record.Image = images.data() + static_cast<std::size_t>(i) * kRecordSize;
      passed += evaluator.IsTrue(*filter, &record) ? 1 : 0;
    }
    // Keeps the count observable so the evaluation loop is not optimised away.
    benchmark::DoNotOptimize(passed);
  }
  state.counters["passed"] = static_cast<double>(passed);
  // Seconds per record (shown with an SI prefix, "40n" = 40 ns).
  state.counters["per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PreparedFilterThreeComparisons)->Unit(benchmark::kMillisecond);

}  // namespace
