// Filter texts are taken whole or refused whole: the table of
// filter_text_cases.h through the parser, the type check, preparation and
// evaluation, each case also on a thread with a small stack; trees built
// without the parser meet the same height limit.
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_filter.h"
#include "engine/expr/exp_type_check.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/data_file_layout.h"
#include "tests/engine/expr/expr_test_table.h"
#include "tests/engine/expr/filter_text_cases.h"

namespace rizoda {
namespace {

using kvltest::FilterTextCases;
using kvltest::TFilterTextCase;
using kvltest::TTestRecord;
using kvltest::TTestTable;

const TTestTable& Table() {
  static const TTestTable table({{"id", kTypeInteger}, {"name", kTypeString, 0, 20}});
  return table;
}

const std::vector<TTestRecord>& Records() {
  static const std::vector<TTestRecord> records = [] {
    std::vector<TTestRecord> out;
    for (int id = 1; id <= kvltest::kFilterCaseRecords; ++id) {
      out.emplace_back(Table(), std::vector<std::optional<std::string>>{std::to_string(id),
                                                                        "n" + std::to_string(id)});
    }
    return out;
  }();
  return records;
}

// The case's text the way a cursor filter takes it: "error: <code>|<table>|
// <text>" or "count: <n>" records selected.
std::string Outcome(const TFilterTextCase& c) {
  try {
    TExpTokenPtr tree = CompileFilter(c.Text, "Books", Table(), {}, false, false);
    TExpTokenPtr copy = CopyTree(*tree);  // copying walks the tree as well
    TExpEvaluator evaluator;
    int count = 0;
    for (const TTestRecord& r : Records()) count += evaluator.IsTrue(*copy, &r) ? 1 : 0;
    return "count: " + std::to_string(count);
  } catch (const ERIZODAEngineError& e) {
    return "error: " + std::to_string(e.EngineCode) + "|" + e.ContextTable + "|" + e.ContextText;
  }
}

void ExpectOutcome(const TFilterTextCase& c, const std::string& outcome) {
  if (c.Error.empty()) {
    EXPECT_EQ(outcome, "count: " + std::to_string(c.Count)) << c.Label;
  } else {
    EXPECT_EQ(outcome.rfind("error: 10051|Books|", 0), 0u) << c.Label << ": " << outcome;
    EXPECT_NE(outcome.find(c.Error), std::string::npos) << c.Label << ": " << outcome;
  }
}

TEST(FilterText, TakenWholeOrRefusedWhole) {
  for (const TFilterTextCase& c : FilterTextCases()) ExpectOutcome(c, Outcome(c));
}

// Runs `body` on a thread whose stack has `bytes`, rethrowing what it threw.
void RunOnStack(std::size_t bytes, const std::function<void()>& body) {
  struct TJob {
    const std::function<void()>* Body;
    std::exception_ptr Error;
  } job{&body, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        TJob& j = *static_cast<TJob*>(p);
        try {
          (*j.Body)();
        } catch (...) {
          j.Error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  pthread_join(thread, nullptr);
  if (job.Error) std::rethrow_exception(job.Error);
}

// The limits leave most of a main thread's 8 MiB stack unused: every case,
// the deepest accepted ones included, parses, checks, prepares, copies,
// evaluates and frees on a quarter of it (in the sanitizer build too, whose
// frames are several times larger).
TEST(FilterText, DeepestTreesFitInAQuarterOfTheStack) {
  for (const TFilterTextCase& c : FilterTextCases()) {
    std::string outcome;
    RunOnStack(2u << 20, [&] { outcome = Outcome(c); });
    ExpectOutcome(c, outcome);
  }
}

// The parser with every construct of the query language allowed reads the
// whole text as well.
TEST(FilterText, StatementFlagsReadTheWholeTextToo) {
  for (const TFilterTextCase& c : FilterTextCases()) {
    if (c.Error.empty()) continue;
    TExpErrorContext errors;
    errors.Table = "Books";
    TExpressionParser parser(errors);
    try {
      parser.SetText(c.Text);
      parser.NextToken();
      parser.ParseExpression(~0u);
      ADD_FAILURE() << c.Label;
    } catch (const ERIZODAEngineError& e) {
      EXPECT_NE(std::string(e.ContextText).find(c.Error), std::string::npos)
          << c.Label << ": " << e.ContextText;
    }
  }
}

// A tree built by a program instead of the parser (a search over many key
// fields, say) meets the height limit in the type check, before anything
// walks it recursively.
TEST(FilterText, TypeCheckRefusesTreesBuiltTooHigh) {
  const auto chain = [](int terms) {
    TExpTokenPtr root;
    for (int i = 0; i < terms; ++i) {
      TExpTokenPtr term = NewToken(TExpNodeKind::kBinary, TExpCode::kEqual);
      term->Left = NewToken(TExpNodeKind::kColumn);
      term->Left->Text = "id";
      term->Right = NewToken(TExpNodeKind::kConstant);
      term->Right->Result = TExpType{kTypeInteger, 0, 4, 0};
      term->Right->Value.SetInt(i);
      if (!root) {
        root = std::move(term);
        continue;
      }
      TExpTokenPtr both = NewToken(TExpNodeKind::kBinary, TExpCode::kAnd);
      both->Left = std::move(root);
      both->Right = std::move(term);
      root = std::move(both);
    }
    return root;
  };
  TExpErrorContext errors;
  errors.Table = "Books";
  TExpTokenPtr fits = chain(kMaxExpressionHeight - 1);
  EXPECT_EQ(TreeHeight(*fits), kMaxExpressionHeight);
  CheckTypes(fits, Table(), errors);
  EXPECT_EQ(fits->Result.Type, kTypeBoolean);

  TExpTokenPtr high = chain(kMaxExpressionHeight);
  EXPECT_EQ(TreeHeight(*high), kMaxExpressionHeight + 1);
  try {
    CheckTypes(high, Table(), errors);
    ADD_FAILURE();
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, 10051);
    EXPECT_NE(std::string(e.ContextText).find("Expression is too deep"), std::string::npos);
  }
}

TEST(FilterText, ParsedTreesKnowTheirHeight) {
  const struct {
    const char* Text;
    int Height;
  } cases[] = {
      {"id = 1", 2},
      {"((id = 1))", 2},
      {"NOT NOT id = 1", 4},
      {"id = 1 OR id = 2 OR id = 3", 4},
      {"UPPER(LOWER(name)) = 'A'", 4},
      {"id IN (1, 2, 3 + 4)", 3},
  };
  for (const auto& c : cases) {
    TExpressionParser parser;
    parser.SetText(c.Text);
    parser.NextToken();
    TExpTokenPtr root = parser.ParseExpression(kFilterParseFlags);
    EXPECT_EQ(root->Height, c.Height) << c.Text;
    EXPECT_EQ(TreeHeight(*root), c.Height) << c.Text;
  }
}

}  // namespace
}  // namespace rizoda
