/*
 * Checks the expression evaluator against one small table of six records. Filters are compiled and
 * run over every record to list which ones they select, constant expressions are parsed,
 * type-checked and evaluated with no record to compare their text form, and the LIKE matcher is
 * tested on its own. A replaced global operator new counts allocations, so one test can show that
 * re-evaluating a compiled filter does no heap allocation. Table and Records build their data
 * once, in function-local statics that every test shares, so record numbers in the expected
 * results index into Records in order.
 */
#include "engine/expr/exp_evaluate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/engine_error.h"
#include "engine/expr/exp_filter.h"
#include "engine/expr/exp_type_check.h"
#include "engine/expr/exp_value.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/data_file_layout.h"
#include "expr_test_table.h"

// The replacement pair below allocates with malloc and frees with free, which
// the compiler cannot see through where it inlines the default forms.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations of this test program, so that a test can show that a
// warm evaluation allocates nothing.
std::atomic<long> gAllocations{0};

// Each allocation through this form bumps the shared counter before it allocates. A zero-size
// request asks malloc for one byte so that a non-null pointer can come back, and a failure throws
// as the standard form does.
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Hands memory back to free, to match the malloc in operator new; deletions are not counted.
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form ignores the size and frees the same way as the unsized one.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace rizoda {
namespace {

using kvltest::TTestField;
using kvltest::TTestRecord;
using kvltest::TTestTable;
using V = std::optional<std::string>;

// Built on the first call; the order of these eleven fields fixes each field's position in the
// value lists of Records.
const TTestTable& Table() {
  static const TTestTable table({
      {"Name", kTypeString, 0, 20},
      {"Qty", kTypeInteger},
      {"Price", kTypeBCD, 0, 0, 2},
      {"Born", kTypeDate},
      {"Active", kTypeBoolean},
      {"City", kTypeString, 0, 20},
      {"Notes", kTypeBlob, kSubtypeMemo, 0, 0, true},
      {"Amount", kTypeFloat},
      {"At", kTypeTime},
      {"Stamp", kTypeTimestamp},
      {"Code", kTypeString, 0, 10},
  });
  return table;
}

// Six records numbered 0 to 5, as the expected selections read them. A record with fewer values
// than fields, or with V() in a slot, leaves those fields NULL. So record 2 has only Name and Qty,
// and record 5 has a NULL Name and Qty 0.
const std::vector<TTestRecord>& Records() {
  static const std::vector<TTestRecord> records = {
      TTestRecord(Table(), {"Smith", "2", "12.50", "1990-05-01", "TRUE", "Paris",
                            "The cat and a dog", "2.5", "10:30", "2020-01-01 10:00", "A1"}),
      TTestRecord(Table(), {"SMITH", "5", "3", "1985-12-31", "FALSE", "SMITH", "cats", "-1",
                            "23:00", "2021-06-15 00:00", "B2"}),
      TTestRecord(Table(), {"smith", "7"}),
      TTestRecord(Table(), {"abc", V(), V(), V(), V(), "abc"}),
      TTestRecord(Table(), {"S*m*x", "3"}),
      TTestRecord(Table(), {V(), "0"}),
  };
  return records;
}

// The numbers of the records a filter selects, as "0,2,5".
std::string Selected(const std::string& text, bool ci = false, bool npc = false) {
  // Compiles for the People table with an empty fourth argument; ci and npc pass straight through
  // as the last two arguments, the options that the failure message calls case-insensitive and no
  // partial.
  TExpTokenPtr root = CompileFilter(text, "People", Table(), {}, ci, npc);
  // One evaluator is reused for every record of the pass.
  TExpEvaluator evaluator;
  std::string out;
  for (std::size_t i = 0; i < Records().size(); ++i) {
    // Only records that pass add to the list, so a filter that selects none gives "", and matches
    // at 0 and 2 give "0,2".
    if (!evaluator.IsTrue(*root, &Records()[i])) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(i);
  }
  return out;
}

TEST(ExpEvaluate, FilterSelections) {
  // ci and npc default to false, so most cases give only the text and the expected list.
  struct Case {
    const char* text;
    const char* selected;
    bool ci = false;
    bool npc = false;
  } cases[] = {
      // NULL rules.
      {"Qty = NULL", "3"},
      {"Qty IS NULL", "3"},
      {"Qty <> 5", "0,2,3,4,5"},
      {"Qty <> NULL", "0,1,2,4,5"},
      {"Qty IS NOT NULL", "0,1,2,4,5"},
      {"NOT (Qty = 5)", "0,2,3,4,5"},
      {"Qty < 3", "0,5"},   // a NULL number is never less
      {"Name < 'B'", "5"},  // a NULL string compares as the empty string
      {"Code IN (NULL)", "2,3,4,5"},
      // LIKE: case-sensitive, '%' and '_', prefixes.
      {"Name LIKE 'S%'", "0,1,4"},
      {"Name LIKE 's%'", "2"},
      {"UPPER(Name) LIKE 'S%'", "0,1,2,4"},
      {"Name LIKE '%'", "0,1,2,3,4"},
      {"Name NOT LIKE 'x%'", "0,1,2,3,4,5"},
      {"Name LIKE '_mith'", "0,2"},
      {"Name LIKE '%ith'", "0,2"},
      {"Name LIKE 'S%t%'", "0"},
      {"Name LIKE 'Sm'", ""},
      {"Name LIKE 'Sm%'", "0", true},  // the filter options do not apply to LIKE
      // Arithmetic and ranges.
      {"Qty / 0 > 1", ""},
      {"Qty BETWEEN 5 AND 3", ""},
      {"Qty BETWEEN 3 AND 5", "1,4"},
      {"Qty NOT BETWEEN 3 AND 5", "0,2,3,5"},
      {"Qty IN (2, 7)", "0,2"},
      {"Qty NOT IN (2, 7)", "1,3,4,5"},
      {"Qty * 2 + 1 = 5", "0"},
      {"5 = Qty", "1"},
      {"3 < Qty", "1,2"},
      {"Price > 10", "0"},
      {"Price = 12.5", "0"},
      {"Price = Qty * 6.25", "0,3"},  // NULL = NULL is TRUE
      {"Amount * 2 = 5", "0"},
      // String functions and case.
      {"SUBSTRING(Name FROM 0 FOR 2) = 'Sm'", "0"},
      {"Name = 'smith'", "2"},
      {"Name = 'smith'", "0,1,2", true},
      {"Name <> 'smith'", "3,4,5", true},
      {"Name = 'Sm*'", "0"},
      {"Name = 'Sm*'", "", false, true},
      {"Name = 'S*m*'", ""},
      {"Name = 'S*m*'", "4", true},
      {"Name + City = 'SmithParis'", "0"},
      {"Name || '' = 'Smith'", "0"},
      // An integer column against a fraction.
      {"Qty = 2.7", "0"},
      {"Qty >= 2.5", "0,1,2,4"},
      // A value beyond the column's range is not wrapped into it.
      {"Qty = 4294967298", ""},
      {"Qty < 4294967298", "0,1,2,4,5"},
      // A quoted name that is a field.
      {"City = 'Name'", "1,3,5"},
      {"City = 'Paris'", "0"},
      // Dates, times and timestamps.
      {"Born >= '1990-01-01'", "0"},
      {"Born - 1 = '1985-12-30'", "1"},
      {"EXTRACT(YEAR FROM Born) = 1985", "1"},
      {"Born = CAST('1990-05-01 13:00' AS TIMESTAMP)", "0"},
      {"Stamp > '2020-06-01'", "1"},
      {"At > '12:00'", "1"},
      {"Born < CURRENT_DATE", "0,1"},
      // Boolean fields alone and with NOT.
      {"Active", "0"},
      {"NOT Active", "1,2,3,4,5"},
      {"Active AND Qty > 1", "0"},
      {"Active = FALSE OR Qty = 7", "1,2"},
      // Text search.
      {"TEXTSEARCH('cat' IN Notes)", "0"},
      {"TEXTSEARCH('CAT DOG' IN Notes)", "0"},
      {"TEXTSEARCH('cat*' IN Notes)", "0,1"},
      {"TEXTSEARCH('the' IN Notes)", ""},
      {"TEXTOCCURS('cat dog bird' IN Notes) = 2", "0"},
      // Constant filters.
      {"1 = 1", "0,1,2,3,4,5"},
      {"1 = 0", ""},
  };
  // Each case builds and compiles its filter afresh; a mismatch is reported with the filter text
  // and the options that were on.
  for (const Case& c : cases) {
    EXPECT_EQ(Selected(c.text, c.ci, c.npc), c.selected)
        << c.text << (c.ci ? " [case-insensitive]" : "") << (c.npc ? " [no partial]" : "");
  }
}

// The value of a constant expression, as CAST to a string would show it.
std::string ValueOf(const std::string& text) {
  // Parses with the same flags a filter uses; NextToken must run first so that the parser holds
  // the first token.
  TExpressionParser parser;
  parser.SetText(text);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression(kFilterParseFlags);
  // The check runs against the People table and sets root->Result, the type that ValueAsText is
  // given below.
  CheckTypes(root, Table(), parser.Errors());
  TExpEvaluator evaluator;
  // A null record is passed because constant expressions read no field. v refers to what the
  // evaluator returns and is read here while the evaluator is still alive.
  const TExpValue& v = evaluator.Value(*root, nullptr);
  // NULL is spelled out so that a NULL result can be told apart from an empty string in the
  // expected texts.
  return v.Null ? "NULL" : ValueAsText(v, root->Result);
}

TEST(ExpEvaluate, FunctionsAndOperators) {
  const std::string kana = "\x83\x5C\x83\x5D";  // two double-byte characters
  // The fields are std::string so that cases can be built by concatenating the double-byte text.
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {"UPPER('abc')", "ABC"},
      {"LOWER('ABC')", "abc"},
      {"UPPER(NULL)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
      {"SUBSTRING('abc' FROM 0)", "abc"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING('" + kana + "' FROM 2 FOR 1)", "\x83\x5D"},
      {"REPLACE('a' WITH 'xy' IN 'banana')", "bxynxynxy"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      {"POS('na' IN 'banana')", "3"},
      {"POS('x' IN 'banana')", "0"},
      {"POS('a' IN NULL)", "0"},
      {"POS('\x5D' IN '" + kana + "')", "0"},  // never inside a double-byte character
      {"OCCURS('ana' IN 'banana')", "1"},
      {"OCCURS('a' IN 'banana')", "3"},
      {"TRIM(LEADING '0' FROM '00120')", "120"},
      {"TRIM(TRAILING '0' FROM '00120')", "0012"},
      {"TRIM(BOTH '0' FROM '00120')", "12"},
      {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
      {"LENGTH('abc')", "3"},
      {"LENGTH('" + kana + "')", "2"},
      {"LENGTH(NULL)", "NULL"},
      {"CAST(12 AS CHAR(1))", "1"},
      {"CAST(2.5 AS CHAR(10))", "2.5"},
      {"CAST(1E20 AS CHAR(10))", "1E20"},
      {"CAST('2020-1-2' AS DATE)", "2020-01-02"},
      {"CAST('1:05:07.5 pm' AS TIME)", "13:05:07.5"},
      {"CAST('bad' AS DATE)", "NULL"},
      {"CAST('tRUe' AS BOOLEAN)", "True"},
      {"CAST(2.9 AS INTEGER)", "2"},
      {"CAST(-2.9 AS INTEGER)", "-2"},
      {"CAST(70000 AS SMALLINT)", "4464"},
      {"CAST('70000' AS SMALLINT)", "NULL"},
      {"CAST(1.23456 AS DECIMAL(10, 2))", "1.23"},
      {"CAST('1.235' AS DECIMAL(10, 2))", "1.24"},
      {"CAST('1.5' AS FLOAT)", "1.5"},
      {"CAST(CAST('2020-01-02' AS DATE) AS TIMESTAMP)", "2020-01-02 00:00"},
      {"CAST(CAST('10:00' AS TIME) AS TIMESTAMP)", "1899-12-30 10:00"},
      {"CAST(CAST('2020-01-02 10:00' AS TIMESTAMP) AS TIME)", "10:00"},
      {"CAST(TRUE AS SMALLINT)", "1"},
      {"CAST(5 AS BOOLEAN)", "True"},
      {"CAST(0 AS BOOLEAN)", "False"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"EXTRACT(WEEK FROM CAST('2005-01-01' AS DATE))", "53"},
      {"EXTRACT(DAYOFWEEK FROM CAST('2005-01-01' AS DATE))", "6"},
      {"EXTRACT(DAYOFYEAR FROM CAST('2005-02-01' AS DATE))", "32"},
      {"EXTRACT(HOUR FROM CAST('2020-01-01 13:45:10' AS TIMESTAMP))", "13"},
      {"EXTRACT(SECOND FROM CAST('2020-01-01 13:45:10' AS TIMESTAMP))", "10"},
      {"EXTRACT(YEAR FROM CAST('10:00' AS TIME))", "0"},
      {"EXTRACT(DAYOFWEEK FROM CAST('10:00' AS TIME))", "6"},
      {"EXTRACT(HOUR FROM CAST('2020-01-01' AS DATE))", "0"},
      {"IF(1 = 1, 'a', 'b')", "a"},
      {"IF(NULL = 1, 'a', 'b')", "b"},
      {"IF(1 = 1 THEN 2 ELSE 2.5)", "2"},
      {"IFNULL(NULL, 1, 2)", "1"},
      {"IFNULL(5, 1, 2)", "2"},
      {"COALESCE(NULL, NULL, 3)", "3"},
      {"ABS(-5)", "5"},
      {"ABS(-2.5)", "2.5"},
      {"ROUND(2.675 TO 2)", "2.68"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(1234.5 TO 32)", "1234.5"},
      {"ROUND(CAST(1.2345 AS DECIMAL(10, 4)) TO 3)", "1.235"},
      {"7 / 2", "3.5"},
      {"7 / 0", "NULL"},
      {"9223372036854775807 + 1", "NULL"},
      {"CAST(32767 AS SMALLINT) + CAST(1 AS SMALLINT)", "32768"},
      {"'ab' || 'cd'", "abcd"},
      {"CAST('2020-01-31' AS DATE) + 1", "2020-02-01"},
      {"CAST('2020-03-01' AS DATE) - CAST('2020-02-01' AS DATE)", "29"},
      {"CAST('23:30' AS TIME) + 3600000", "00:30"},
      {"CAST('1.5' AS DECIMAL(10, 4)) * CAST('2.25' AS DECIMAL(10, 4))", "3.375"},
      {"CAST('1' AS DECIMAL(10, 4)) / 3", "0.3333"},
      {"-(2)", "-2"},
      {"NOT (1 = 2)", "True"},
      {"NULL >= NULL", "True"},
      {"NULL > NULL", "False"},
  };
  // Every case runs through ValueOf, so each one is parsed, type-checked and evaluated without a
  // record.
  for (const Case& c : cases) EXPECT_EQ(ValueOf(c.text), c.value) << c.text;
}

// LikeMatch is called directly with empty options, so '%' and '_' are the only wildcards tested
// and matching is case-sensitive.
TEST(ExpEvaluate, LikeMatcher) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "abc", true},     {"abc", "ab", false},
      {"abc", "a%", true},      {"abc", "%c", true},
      {"abc", "%b%", true},     {"abc", "a_c", true},
      {"abc", "a__c", false},   {"", "%", true},
      {"abc", "%%%", true},     {"aXbXc", "a%b%c", true},
      {"abcabd", "%abd", true}, {"ABC", "abc", false},
      {"a%c", "a%c", true},     {"mississippi", "%iss%pi", true},
      {"abc", "", false},
  };
  // The failing text and pattern are printed together as "text LIKE pattern".
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(c.text, c.pattern, {}), c.match) << c.text << " LIKE " << c.pattern;
  }
  // "_" takes a double-byte character whole.
  EXPECT_TRUE(
      LikeMatch("\x83\x5C"
                "a",
                "_a", {}));
  // Two underscores need two characters before the 'a', but the text holds only the one
  // double-byte character, so this does not match.
  EXPECT_FALSE(
      LikeMatch("\x83\x5C"
                "a",
                "__a", {}));
}

TEST(ExpEvaluate, WarmEvaluationAllocatesNothing) {
  // The four conjuncts cover an integer, a string, a decimal and a function feeding LIKE, so a
  // warm pass goes through several evaluation paths.
  TExpTokenPtr root =
      CompileFilter("Qty > 1 AND Name = 'Smith' AND Price < 20 AND UPPER(City) LIKE '%AR%'",
                    "People", Table(), {}, false, false);
  TExpEvaluator evaluator;
  // These first calls come before the count is read, so anything the evaluator sets up on first
  // use is allocated outside the measured part.
  EXPECT_TRUE(evaluator.IsTrue(*root, &Records()[0]));
  EXPECT_FALSE(evaluator.IsTrue(*root, &Records()[1]));
  // Taken after the warm-up; any allocation in the loop below would change the count.
  const long before = gAllocations.load();
  int passed = 0;
  // 600 evaluations. Only record 0 meets every condition: Qty 2 > 1, Name is exactly 'Smith',
  // Price 12.50 < 20, and PARIS contains AR. So 100 rounds give 100 passes.
  for (int round = 0; round < 100; ++round) {
    for (const TTestRecord& r : Records()) passed += evaluator.IsTrue(*root, &r) ? 1 : 0;
  }
  // The count must be unchanged across all 600 evaluations.
  EXPECT_EQ(gAllocations.load(), before);
  EXPECT_EQ(passed, 100);
  // The result node copies the value out of the tree.
  TExpTokenPtr value = evaluator.Evaluate(*root, &Records()[0]);
  EXPECT_EQ(value->Result.Type, kTypeBoolean);
  // A true boolean result is carried as Int 1.
  EXPECT_EQ(value->Value.Int, 1);
}

}  // namespace
}  // namespace rizoda
