// Fuzzes filter expressions from text to value: the scanner and parser (with
// every construct allowed, and as a filter), the type check against a small
// fixed table, the preparation with the filter options, and the evaluation on
// a few fixed records, one of them all NULL.
//
// Input: byte 0 selects the options (bit 0 case-insensitive, bit 1 no
// partial compare, bit 2 the Japanese collation instead of byte order); the
// rest is the expression text. Every input must end in a value or an
// ERIZODAEngineError (10051): any other exception, a crash, a hang or a
// sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_filter.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/data_file_layout.h"
#include "tests/engine/expr/expr_test_table.h"

namespace {

using kvltest::TTestRecord;
using kvltest::TTestTable;
using V = std::optional<std::string>;

const TTestTable& Table() {
  static const TTestTable table({
      {"Name", rizoda::kTypeString, 0, 20},
      {"Qty", rizoda::kTypeInteger},
      {"Price", rizoda::kTypeBCD, 0, 0, 2},
      {"Born", rizoda::kTypeDate},
      {"Active", rizoda::kTypeBoolean},
      {"Notes", rizoda::kTypeBlob, rizoda::kSubtypeMemo, 0, 0, true},
      {"Amount", rizoda::kTypeFloat},
      {"At", rizoda::kTypeTime},
      {"Stamp", rizoda::kTypeTimestamp},
      {"Small", rizoda::kTypeSmallint},
      {"Big", rizoda::kTypeLargeint},
      {"Raw", rizoda::kTypeBytes, 0, 6},
  });
  return table;
}

const std::vector<TTestRecord>& Records() {
  static const std::vector<TTestRecord> records = {
      TTestRecord(Table(), {V("Smith"), V("12"), V("1234.56"), V("1990-03-04"), V("TRUE"),
                            V("the quick brown fox"), V("2.5"), V("13:45:00"),
                            V("2001-02-03 04:05:06"), V("-3"), V("9000000000"), V("ab")}),
      TTestRecord(Table(), {V("\x8a\xbf\x8e\x9a"), V("-2147483648"), V("-0.01"), V("0001-01-01"),
                            V("FALSE"), V(""), V("-1e300"), V("00:00:00"), V("9999-12-31 23:59:59"),
                            V("32767"), V("-9223372036854775808"), V("\xff\xfe")}),
      TTestRecord(Table(), {}),
  };
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool case_insensitive = (options & 1) != 0;
  const bool no_partial_compare = (options & 2) != 0;
  const rizoda::TLocalePair pair{(options & 4) != 0 ? std::uint16_t{0x0411} : std::uint16_t{0}, 0};

  // The parser alone, with every construct of the query language allowed.
  try {
    rizoda::TExpressionParser parser;
    parser.SetText(text);
    parser.NextToken();
    rizoda::TExpTokenPtr tree = parser.ParseExpression(~0u);
  } catch (const rizoda::ERIZODAEngineError&) {
  }

  // The road of a cursor filter.
  try {
    rizoda::TExpTokenPtr tree =
        rizoda::CompileFilter(text, "T", Table(), pair, case_insensitive, no_partial_compare);
    rizoda::TExpEvaluator evaluator(pair);
    for (const TTestRecord& record : Records()) {
      evaluator.IsTrue(*tree, &record);
      evaluator.Value(*tree, &record);
    }
  } catch (const rizoda::ERIZODAEngineError&) {
  }
  return 0;
}
