/*
 * Checks the errors and tree rewrites that ParseFilterText produces when a filter is parsed
 * against a six-field test table. Each case in ErrorTexts runs a filter text through FilterError.
 * FilterError turns any thrown engine error into one code|table|text string, so a single
 * comparison checks the engine code, the table name passed in and the message. The second test
 * walks the returned tree to confirm two things: columns are bound to their one-based field
 * numbers and types, and a lone text-search condition is wrapped in a comparison.
 */
#include "engine/expr/exp_type_check.h"

#include <gtest/gtest.h>

#include "base/engine_error.h"
#include "engine/expr/exp_filter.h"
#include "engine/storage/data_file_layout.h"
#include "expr_test_table.h"

namespace rizoda {
namespace {

using kvltest::TTestTable;

// Built once on the first call and shared by every test. Field numbers follow the row order, so
// Name is 1, Qty 2 and Pic 6. Reordering the rows changes the FieldNo values asserted below.
const TTestTable& Table() {
  // Rows fill TTestField in member order: name, type, subtype, size, scale and text-indexed flag.
  // So Name has a declared size of 20, and Notes, a memo, is the only field marked as
  // text-indexed.
  static const TTestTable table({
      {"Name", kTypeString, 0, 20},
      {"Qty", kTypeInteger},
      {"Born", kTypeDate},
      {"Notes", kTypeBlob, kSubtypeMemo, 0, 0, true},
      {"Amount", kTypeFloat},
      {"Pic", kTypeBlob, kSubtypeGraphic},
  });
  return table;
}

// Returns the literal text "no error" when parsing succeeds, which is why the case table uses that
// text as its success marker. Any exception other than ERIZODAEngineError propagates and fails the
// test.
std::string FilterError(const std::string& text) {
  try {
    // The table name passed here is what ends up in ContextTable, giving the People part of each
    // expected string.
    ParseFilterText(text, "People", Table());
  } catch (const ERIZODAEngineError& e) {
    return std::to_string(e.EngineCode) + "|" + e.ContextTable + "|" + e.ContextText;
  }
  return "no error";
}

// Each case pairs a filter text with the bare message it must raise, or with "no error" for texts
// the checker must accept.
TEST(ExpTypeCheck, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "filter expression is empty"},
      {"Qty + 1", "filter expression must be a boolean expression"},
      {"Born >= '1990-13-01'",
       "Date, time, or timestamp expression expected, instead found '1990-13-01' in filter "
       "expression"},
      {"Born IN ('2000-01-01', 'x')",
       "Date, time, or timestamp expression expected, instead found 'x' in filter expression"},
      {"Qty = 'abc'", "Type mismatch between column 'Qty' and constant 'abc' in filter expression"},
      {"Qty + Name = 1",
       "Type mismatch between column 'Qty' and column 'Name' in filter expression"},
      {"UPPER(Name) = Qty",
       "Type mismatch between function 'UPPER(Name)' and column 'Qty' in filter expression"},
      {"(Qty = 1) = Qty",
       "Type mismatch between expression 'Qty = 1' and column 'Qty' in filter expression"},
      {"Pic = 'x'", "Type mismatch between column 'Pic' and constant 'x' in filter expression"},
      {"-Name = 1", "Type mismatch between '-' operator and 'Name' in filter expression"},
      {"NOT Qty", "Type mismatch between 'NOT' operator and 'Qty' in filter expression"},
      {"Qty LIKE 'a%'",
       "Type mismatch between LIKE operator and expression 'Qty' in filter "
       "expression"},
      {"Name NOT LIKE 5",
       "Type mismatch between NOT LIKE operator and expression '5' in filter "
       "expression"},
      {"Qty IN (1, 'a')",
       "Type mismatch between IN operator and expression 'a' in filter "
       "expression"},
      {"Qty NOT BETWEEN 'a' AND 2",
       "Type mismatch between NOT BETWEEN operator and expression "
       "'a' in filter expression"},
      {"Nope = 1",
       "Invalid column name 'Nope' or table correlation name '' specified in filter "
       "expression"},
      {"X.Qty = 1",
       "Invalid column name 'Qty' or table correlation name 'X' specified in filter "
       "expression"},
      {"UPPER(Qty) = 'A'",
       "Type mismatch between UPPER function and function argument in filter expression"},
      {"SUBSTRING(Qty FROM 1) = 'a'",
       "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
      {"SUBSTRING(Name FROM 'a') = 'a'",
       "FROM argument of SUBSTRING function must be an integer value in filter expression"},
      {"SUBSTRING(Name FROM 1 FOR 1.5) = 'a'",
       "FOR argument of SUBSTRING function must be an integer value in filter expression"},
      {"TRIM(BOTH 'x' FROM Qty) = 'a'",
       "FROM argument of TRIM function must be a string or memo in filter expression"},
      {"TRIM(BOTH 'xy' FROM Name) = 'a'",
       "Trim character argument of TRIM function must be a single character constant in filter "
       "expression"},
      {"EXTRACT(YEAR FROM Qty) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"ABS(Name) = 1",
       "Expression argument of ABS function must be an integer, floating-point, "
       "or BCD type in filter expression"},
      {"ROUND(Qty) = 1",
       "Expression argument of ROUND function must be a floating-point or BCD "
       "type in filter expression"},
      {"ROUND(Amount TO Qty) = 1",
       "Decimal places argument of ROUND function must be an integer constant in filter "
       "expression"},
      {"ROUND(Amount TO 33) = 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 "
       "in filter expression"},
      {"IF(Qty, 1, 2) = 1",
       "First expression argument of IF function must be a boolean type in filter expression"},
      {"IF(Qty > 1, 1, 'a') = 1",
       "Type mismatch between IF expression arguments in filter expression"},
      {"IFNULL(Qty, 1, 'a') = 1",
       "Type mismatch between IFNULL expression arguments in filter expression"},
      {"COALESCE(Qty, 'a') = 1",
       "Type mismatch between COALESCE expression arguments in filter expression"},
      {"IF(Qty > 1, NULL, NULL) = 1",
       "At least one of the IF expression arguments in filter expression must be a non-NULL "
       "value"},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments in filter expression must be a "
       "non-NULL value"},
      {"REPLACE('a' WITH 'b' IN Qty) = 'a'",
       "IN argument of REPLACE function must be a string or memo in filter expression"},
      {"REPLACE(1 WITH 'b' IN Name) = 'a'",
       "Type mismatch between REPLACE function and search string argument in filter expression"},
      {"LENGTH(Qty) = 1",
       "Type mismatch between LENGTH function and function argument in filter expression"},
      {"POS(1 IN Name) = 1",
       "Type mismatch between POS function and search string argument in filter expression"},
      {"POS('a' IN Qty) = 1",
       "Type mismatch between POS function and IN argument in filter expression"},
      {"OCCURS(1 IN Name) = 1",
       "Type mismatch between OCCURS function and search string argument in filter expression"},
      {"OCCURS('a' IN Qty) = 1",
       "Type mismatch between OCCURS function and IN argument in filter expression"},
      {"TEXTSEARCH(Name IN Notes)",
       "TEXTSEARCH search text function argument must be a string constant in filter expression"},
      {"TEXTSEARCH('a' IN Name)",
       "TEXTSEARCH function column argument must be a valid column name in filter expression"},
      {"TEXTOCCURS('a' IN 5) = 1",
       "TEXTOCCURS function column argument must be a valid column name in filter expression"},
      {"TEXTOCCURS(Qty IN Notes) = 1",
       "TEXTOCCURS search text function argument must be a string constant in filter expression"},
      {"CAST(Born AS INTEGER) = 1",
       "Type mismatch between column 'Born' and AS argument in filter expression"},
      {"CAST(Amount AS BOOLEAN)",
       "Type mismatch between column 'Amount' and AS argument in filter expression"},
      {"CAST(Qty AS CHAR(0)) = 'a'",
       "Length argument must be an integer greater than 0 and less "
       "than or equal to 250 in filter expression"},
      {"CAST(Qty AS CHAR(Qty)) = 'a'", "Length argument must be an integer in filter expression"},
      {"CAST(Qty AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "for the BCD data type in filter expression"},
      {"CAST(Qty AS DECIMAL(10, 'a')) = 1",
       "Scale argument must be an integer in filter "
       "expression"},
      {"CAST(Qty AS BLOB('a', 1)) = 'x'",
       "First BLOB type argument must be an integer in filter expression"},
      {"CAST(Qty AS BLOB(1, 'a')) = 'x'",
       "BLOB type argument must be an integer in filter "
       "expression"},
      {"CAST(Qty AS BLOB(1, 4)) = 'x'",
       "BLOB type argument must be an integer with a value of "
       "1,2,3,5, or 7 in filter expression"},
      {"LASTAUTOINC(People) = 1",
       "Unknown or unexpected function 'LASTAUTOINC' found in filter expression"},
      // Accepted forms.
      {"'Qty' = 5", "no error"},
      {"Born = CAST('2000-01-01 10:00' AS TIMESTAMP)", "no error"},
      {"CAST(Qty AS BOOLEAN)", "no error"},
      {"Notes LIKE 'a%' AND Name + Notes = 'x'", "no error"},
  };
  for (const Case& c : cases) {
    // Only the message varies between cases, because the code and table are the same for every
    // failure. For example, the empty text expects "10051|People|filter expression is empty".
    const std::string expected = std::string(c.message) == "no error"
                                     ? "no error"
                                     : std::string("10051|People|") + c.message;
    // Streaming the text names the failing case in the gtest output, since all cases share one
    // test.
    EXPECT_EQ(FilterError(c.text), expected) << c.text;
  }
}

TEST(ExpTypeCheck, ColumnsCarryTheirFieldAndConditionsBecomeComparisons) {
  // The lower-case qty still resolves, because the test table compares names case-insensitively.
  TExpTokenPtr root = ParseFilterText("qty > 1 AND 'name' = 'x'", "People", Table());
  // AND is the root, so Left and Right are the two comparisons, and the Left of each comparison is
  // its column operand.
  ASSERT_EQ(root->Code, TExpCode::kAnd);
  const TExpToken& qty = *root->Left->Left;
  EXPECT_EQ(qty.Kind, TExpNodeKind::kColumn);
  // Qty is the second table row, so its one-based field number is 2.
  EXPECT_EQ(qty.FieldNo, 2);
  EXPECT_EQ(qty.Result.Type, kTypeInteger);
  const TExpToken& name = *root->Right->Left;
  EXPECT_EQ(name.Kind, TExpNodeKind::kColumn);  // the quoted name is the field
  EXPECT_EQ(name.FieldNo, 1);
  // Result.Size is one more than the declared size of 20 for Name.
  EXPECT_EQ(name.Result.Size, 21);

  // A text-search condition alone becomes "= TRUE", for the filter's analysis.
  root = ParseFilterText("TEXTSEARCH('a' IN Notes)", "People", Table());
  // The rewritten root compares the TEXTSEARCH call with a boolean constant whose Int value is 1.
  EXPECT_EQ(root->Code, TExpCode::kEqual);
  EXPECT_EQ(root->Left->Code, TExpCode::kTextSearch);
  EXPECT_EQ(root->Right->Value.Int, 1);
}

}  // namespace
}  // namespace rizoda
