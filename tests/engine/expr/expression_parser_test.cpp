/*
 * Exercises TExpressionParser directly: the tree it builds for each text, its scanner tokens, its
 * error messages and the return of tree nodes to a shared pool. Parse sets the error context table
 * to ChkTBL, loads the text, reads the first token and then parses with the given flags, so every
 * expected error string names that table. Render turns a tree into a compact string, so one
 * comparison checks its shape, node codes and constant types. ParseError turns a thrown engine
 * error into one code|table|message string.
 */
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/engine_error.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {
namespace {

// A tree as text: constants tagged with their type, columns by name,
// operators in parentheses.
std::string Render(const TExpToken& n) {
  // Constants show their type so that values such as 2147483647 and 2147483648 can be told apart
  // as int and largeint.
  switch (n.Kind) {
    case TExpNodeKind::kConstant:
      // Null is checked before the type, so a null constant prints NULL whatever its result type.
      if (n.Value.Null) return "NULL";
      switch (n.Result.Type) {
        case kTypeString:
          return "'" + std::string(n.Value.Text) + "'";
        case kTypeInteger:
          return "int:" + std::to_string(n.Value.Int);
        case kTypeLargeint:
          return "largeint:" + std::to_string(n.Value.Int);
        case kTypeFloat: {
          std::ostringstream s;
          s << "float:" << n.Value.Float;
          return s.str();
        }
        case kTypeBoolean:
          // Booleans are held in Value.Int, with nonzero meaning TRUE.
          return n.Value.Int ? "TRUE" : "FALSE";
        // Date, time and timestamp constants print only their type, so the tests check what kind
        // of value CURRENT_DATE and the like produce, not the value itself.
        case kTypeDate:
          return "date";
        case kTypeTime:
          return "time";
        case kTypeTimestamp:
          return "timestamp";
        default:
          return "?";
      }
    case TExpNodeKind::kColumn:
      // Column names print in brackets, with any table qualifier before a dot, for example
      // T.[Name].
      return (n.TableName.empty() ? "" : n.TableName + ".") + "[" + n.Text + "]";
    case TExpNodeKind::kUnary:
      // Operator codes print as the integer value of TExpCode. The expected strings therefore
      // depend on the enum's numbering and must change if it is renumbered.
      return "(" + std::to_string(static_cast<int>(n.Code)) + " " + Render(*n.Left) + ")";
    case TExpNodeKind::kBinary:
      return "(" + Render(*n.Left) + " " + std::to_string(static_cast<int>(n.Code)) + " " +
             Render(*n.Right) + ")";
    default: {
      // Function nodes print with f and every other kind that reaches here prints with p, each
      // followed by its code and argument list.
      std::string s = (n.Kind == TExpNodeKind::kFunction ? "f" : "p") +
                      std::to_string(static_cast<int>(n.Code)) + "(";
      for (std::size_t i = 0; i < n.Args.size(); ++i) {
        if (i > 0) s += ", ";
        s += Render(*n.Args[i]);
      }
      // A nonzero CastType.Type is appended as AS and its number, so a cast to DECIMAL(10, 2)
      // renders with AS 8.
      if (n.CastType.Type != 0) s += " AS " + std::to_string(n.CastType.Type);
      return s + ")";
    }
  }
}

TExpTokenPtr Parse(const std::string& text, unsigned flags = kFilterParseFlags) {
  // The table name set here appears in each thrown error as ContextTable.
  TExpErrorContext errors;
  errors.Table = "ChkTBL";
  TExpressionParser parser(errors);
  parser.SetText(text);
  // Reads the first token so the parser has a current token when ParseExpression begins.
  parser.NextToken();
  // Returns an empty pointer for text that holds only blanks and comments, as EmptyTextGivesNoTree
  // checks.
  return parser.ParseExpression(flags);
}

// The engine error a parse raises, as "code|table|text".
std::string ParseError(const std::string& text, unsigned flags = kFilterParseFlags) {
  try {
    // The returned tree is discarded at once, which sends its nodes back to the pool.
    Parse(text, flags);
  } catch (const ERIZODAEngineError& e) {
    return std::to_string(e.EngineCode) + "|" + e.ContextTable + "|" + e.ContextText;
  }
  return "no error";
}

// Each case gives a filter text and the rendered tree it must parse to. The cases cover
// precedence, literals of each kind, extended predicates and every function form. For example, an
// integer too big for 32 bits becomes largeint, and one beyond 64 bits becomes float.
TEST(ExpressionParser, TreeShapes) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      // OR binds loosest; AND before OR; NOT takes one comparison.
      {"A = 1 OR B = 2 AND C = 3", "(([A] 3 int:1) 11 (([B] 3 int:2) 10 ([C] 3 int:3)))"},
      {"NOT A = 1 AND B = 2", "((9 ([A] 3 int:1)) 10 ([B] 3 int:2))"},
      {"a - b - c", "(([a] 18 [b]) 18 [c])"},
      {"a + b * c", "([a] 17 ([b] 19 [c]))"},
      {"(a + b) * -c", "(([a] 17 [b]) 19 (15 [c]))"},
      {"x || 'y' + z", "(([x] 17 'y') 17 [z])"},
      {"a <> 1", "([a] 4 int:1)"},
      {"a <= 1", "([a] 8 int:1)"},
      {"a >= 1", "([a] 7 int:1)"},
      {"a < 1", "([a] 6 int:1)"},
      {"a > 1", "([a] 5 int:1)"},
      {"Name = ''", "([Name] 3 NULL)"},
      {"Code = #65", "([Code] 3 'A')"},
      {"Qty > 2147483647", "([Qty] 5 int:2147483647)"},
      {"Qty > 2147483648", "([Qty] 5 largeint:2147483648)"},
      {"Qty > 99999999999999999999", "([Qty] 5 float:1e+20)"},
      {"Qty > 1.5E3", "([Qty] 5 float:1500)"},
      {"Qty > .5e-1", "([Qty] 5 float:0.05)"},
      {"Name LIKE 'A%' /* comment */", "p32([Name], 'A%')"},
      {"Name NOT LIKE 'it''s'", "p43([Name], 'it's')"},
      {"Name = \"double\"", "([Name] 3 'double')"},
      {"[Order Date] >= CURRENT_DATE()", "([Order Date] 7 date)"},
      {"t >= current_timestamp AND u < CURRENT_TIME", "(([t] 7 timestamp) 10 ([u] 6 time))"},
      {"Qty BETWEEN 1 AND 5", "p41([Qty], int:1, int:5)"},
      {"Qty NOT BETWEEN 1 AND 5 AND x", "(p42([Qty], int:1, int:5) 10 [x])"},
      {"Code IN (1, 2, 3)", "p33([Code], int:1, int:2, int:3)"},
      {"Code NOT IN ('a')", "p44([Code], 'a')"},
      {"Code IS NULL", "([Code] 3 NULL)"},
      {"Code IS NOT NULL", "([Code] 4 NULL)"},
      {"Flag = TRUE OR Flag = false", "(([Flag] 3 TRUE) 11 ([Flag] 3 FALSE))"},
      {"T.Name = 'x'", "(T.[Name] 3 'x')"},
      {"UPPER(Name) = LOWER('X')", "(f36([Name]) 3 f37('X'))"},
      {"SUBSTRING(Name FROM 2 FOR 3) = 'b'", "(f46([Name], int:2, int:3) 3 'b')"},
      {"SUBSTRING(Name FROM 2) = 'b'", "(f46([Name], int:2) 3 'b')"},
      {"REPLACE('a' WITH 'b' IN Name) = 'x'", "(f47('a', 'b', [Name]) 3 'x')"},
      {"POS('a' IN Name) = 1", "(f48('a', [Name]) 3 int:1)"},
      {"OCCURS('a' IN Name) = 1", "(f49('a', [Name]) 3 int:1)"},
      {"TRIM(LEADING '0' FROM Code) = '1'", "(f50('0', [Code]) 3 '1')"},
      {"TRIM(TRAILING ' ' FROM Code) = '1'", "(f51(' ', [Code]) 3 '1')"},
      {"TRIM(BOTH 'x' FROM Code) = '1'", "(f52('x', [Code]) 3 '1')"},
      {"LENGTH(Name) > 3", "(f53([Name]) 5 int:3)"},
      {"CAST(Qty AS CHAR(10)) = '5'", "(f54([Qty], int:10 AS 1) 3 '5')"},
      {"CAST(Qty AS DECIMAL(10, 2)) = 5", "(f54([Qty], int:10, int:2 AS 8) 3 int:5)"},
      {"CAST(Qty AS numeric) = 5", "(f54([Qty] AS 8) 3 int:5)"},
      {"EXTRACT(DAYOFYEAR FROM Born) = 5", "(f60([Born]) 3 int:5)"},
      {"EXTRACT(WEEK FROM Born) = 5", "(f57([Born]) 3 int:5)"},
      {"IF(Qty > 1 OR Name LIKE 'a%' THEN 1 ELSE 2) = 1",
       "(f64((([Qty] 5 int:1) 11 p32([Name], 'a%')), int:1, int:2) 3 int:1)"},
      {"IF(Qty > 1, 1, 2) = 1", "(f64(([Qty] 5 int:1), int:1, int:2) 3 int:1)"},
      {"IFNULL(Qty, 0, Qty) = 1", "(f66([Qty], int:0, [Qty]) 3 int:1)"},
      {"COALESCE(a, b, 3) = 1", "(f65([a], [b], int:3) 3 int:1)"},
      {"ABS(Qty) = 1", "(f67([Qty]) 3 int:1)"},
      {"ROUND(Price TO 2) = 1", "(f68([Price], int:2) 3 int:1)"},
      {"TEXTSEARCH('cat' IN Notes)", "f69('cat', [Notes])"},
      {"TEXTOCCURS('cat' IN Notes) > 1", "(f70('cat', [Notes]) 5 int:1)"},
  };
  // ASSERT stops at the first text that yields no tree, since Render would otherwise dereference a
  // null pointer.
  for (const Case& c : cases) {
    TExpTokenPtr root = Parse(c.text);
    ASSERT_TRUE(root) << c.text;
    EXPECT_EQ(Render(*root), c.tree) << c.text;
  }
}

TEST(ExpressionParser, EmptyTextGivesNoTree) {
  // Empty or comment-only text yields a null tree instead of throwing, whereas ParseFilterText
  // reports an empty filter as an error.
  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(Parse("  \t/* nothing */ "));
}

// Only the tokenizer is exercised here, on a default-constructed parser, without parsing an
// expression.
TEST(ExpressionParser, ScannerTokens) {
  TExpressionParser parser;
  parser.SetText("abc_1$ [a b] 'it''s' \"q\" #65 42 1.5E+3 .5 <");
  // kinds and texts are parallel arrays. A single-character symbol such as '<' comes back as its
  // own char value, and the end token has empty text.
  const int kinds[] = {kTokIdentifier,   kTokBracketed, kTokSingleQuoted,
                       kTokDoubleQuoted, kTokCharCode,  kTokInteger,
                       kTokNumber,       kTokNumber,    '<',
                       kTokEnd};
  // Token text comes back unquoted and unescaped. The brackets around a b and the quotes around
  // it's are dropped, the doubled quote becomes one, and #65 yields just 65.
  const char* texts[] = {"abc_1$", "a b", "it's", "q", "65", "42", "1.5E+3", ".5", "<", ""};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(parser.NextToken(), kinds[i]) << i;
    EXPECT_EQ(parser.TokenText(), texts[i]) << i;
  }
  parser.SetText("AnD");
  parser.NextToken();
  // The keyword test ignores case, yet the token stays an identifier, so keywords are recognised
  // by their text rather than by token kind.
  EXPECT_TRUE(parser.IsKeyword("and"));
  EXPECT_TRUE(parser.IsToken(kTokIdentifier));
}

TEST(ExpressionParser, DoubleByteNamesStayWhole) {
  // 0x83 0x5C is one CP932 character whose second byte is a backslash, and
  // 0x83 0x5D one whose second byte is "]".
  const std::string name = "\x83\x5C\x83\x5D";
  // The unbracketed name is read as one identifier even though its second bytes are a backslash
  // and a bracket.
  TExpTokenPtr root = Parse(name + " = 1");
  ASSERT_TRUE(root);
  EXPECT_EQ(Render(*root), "([" + name + "] 3 int:1)");
  // Inside brackets and quotes the second byte must not end the token, so the name round-trips
  // unchanged in both places.
  root = Parse("[" + name + "] = '" + name + "'");
  EXPECT_EQ(Render(*root), "([" + name + "] 3 '" + name + "')");
}

// Each case gives a bad text and the message it must raise. Messages are compared exactly, spacing
// included.
TEST(ExpressionParser, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
    // Flags default to the filter flags. Cases that pass 0 check that LIKE and IS NULL are
    // rejected without them.
    unsigned flags = kFilterParseFlags;
  } cases[] = {
      {"Name = 'x' /* open", "Missing ending comment slash and asterisk in filter expression"},
      {"Name LIKE 'A%", "Missing single quote after 'A%' in filter expression"},
      {"Name = \"abc", "Missing double quote after 'abc' in filter expression"},
      {"[Order Date >= 1", "Missing right bracket after 'Order Date >= 1' in filter expression"},
      // The expression must take the whole text (filter_text_test has more).
      {"Qty ~ 1", "Unknown or unexpected symbol '~' found in filter expression"},
      {"a = b = c", "Unknown or unexpected symbol '=' found in filter expression"},
      {"Qty = 1 garbage (", "Unknown or unexpected symbol 'garbage' found in filter expression"},
      {"~ Qty", "Unknown or unexpected symbol '~' found in filter expression"},
      {"Qty = ", "Unknown or unexpected symbol '' found in filter expression"},
      {"FOO(1) = 1", "Unknown or unexpected function 'FOO' found in filter expression"},
      {"(Qty = 1", "Right parentheses expected, instead found '' in filter expression"},
      {"x | y = 1",
       "Second concatenation symbol '|' expected after first concatentation symbol, instead "
       "found 'y' in filter expression"},
      {"Code = #256",
       "Character constants (#) must be within the range of 0 to 255 in filter "
       "expression"},
      {"Code = #",
       "Character constants (#) must be within the range of 0 to 255 in filter "
       "expression"},
      {"Qty = 1.2.3", "Constant '1.2.3' is not a valid number  in filter expression"},
      {"Qty = 1E", "Constant '1E' is not a valid number  in filter expression"},
      {"Name LIKE 'a'",
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
       "expression",
       0},
      {"Name IS NULL",
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
       "expression",
       0},
      {"Qty BETWEEN 1 OR 2",
       "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
      {"Qty NOT BETWEEN 1 , 2",
       "Expected AND operator in NOT BETWEEN operator, instead found ',' in filter expression"},
      {"Code IN 1",
       "Expected left parentheses for IN operator, instead found '1' in filter "
       "expression"},
      {"Code NOT IN 1",
       "Expected left parentheses for NOT IN operator, instead found '1' in "
       "filter expression"},
      {"Code IN (1, 2",
       "Expected right parentheses after IN operator, instead found '' in filter "
       "expression"},
      {"Code IN ()",
       "You must provide at least one value as an operand of the IN operator  in "
       "filter expression"},
      {"Code NOT IN ()",
       "You must provide at least one value as an operand of the NOT IN "
       "operator  in filter expression"},
      {"Code IS 5", "Unknown or unexpected symbol '5' found in filter expression"},
      {"Code IS NOT 5", "Unknown or unexpected symbol '5' found in filter expression"},
      {"Code NOT 5", "Unknown or unexpected symbol '5' found in filter expression"},
      {"Code IN (SELECT x FROM t)", "Sub-select queries are not allowed in filter expression"},
      {"SUM(Amount) > 0", "Aggregate functions are not allowed in filter expression"},
      {"count(*) > 0", "Aggregate functions are not allowed in filter expression"},
      {"* = 1", "* (all columns) symbol is not allowed in filter expression"},
      {"Qty = ?", "Parameters are not allowed in filter expression"},
      {"UPPER Name = 'A'",
       "Left parentheses expected after UPPER keyword, instead found 'Name' in filter expression"},
      {"UPPER(Name = 'A'",
       "Right parentheses expected after UPPER function argument, instead "
       "found '=' in filter expression"},
      {"LENGTH(Name",
       "Right parentheses expected after LENGTH function argument, instead found "
       "'' in filter expression"},
      {"SUBSTRING(Name FROM 1 FOR 2",
       "Right parentheses expected after SUBSTRING function "
       "arguments, instead found '' in filter expression"},
      {"COALESCE(a, b",
       "Expected right parentheses after COALESCE expression arguments, instead "
       "found '' in filter expression"},
      {"SUBSTRING(Name, 1)",
       "FROM keyword expected after first SUBSTRING function argument, "
       "instead found ',' in filter expression"},
      {"REPLACE('a' IN Name)",
       "WITH keyword expected after first REPLACE function argument, "
       "instead found 'IN' in filter expression"},
      {"REPLACE('a' WITH 'b' FROM Name)",
       "IN keyword expected after second REPLACE function "
       "argument, instead found 'FROM' in filter expression"},
      {"POS('a', Name)",
       "IN keyword expected after first POS function argument, instead found "
       "',' in filter expression"},
      {"OCCURS('a' FROM Name)",
       "IN keyword expected after first OCCURS function argument, "
       "instead found 'FROM' in filter expression"},
      {"CAST(Qty TO INTEGER)",
       "AS keyword expected after first CAST function argument, instead "
       "found 'TO' in filter expression"},
      {"TRIM('x' FROM Name)",
       "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, "
       "instead found 'x' in filter expression"},
      {"TRIM(BOTH 'x' IN Name)",
       "FROM keyword expected after second TRIM function argument, "
       "instead found 'IN' in filter expression"},
      {"EXTRACT(CENTURY FROM d)",
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or "
       "SECOND keyword expected after EXTRACT keyword, instead found "
       "'CENTURY' in filter expression"},
      {"EXTRACT(YEAR IN d)",
       "FROM keyword expected after second EXTRACT function argument, "
       "instead found 'IN' in filter expression"},
      {"IF(a = 1 ELSE 2)",
       "THEN keyword or comma expected after first IF function argument, "
       "instead found 'ELSE' in filter expression"},
      {"IF(a = 1 THEN 1 THEN 2)",
       "ELSE keyword or comma expected after second IF function "
       "argument, instead found 'THEN' in filter expression"},
      {"IFNULL(a 1, 2)",
       "THEN keyword or comma expected after first IFNULL function argument, "
       "instead found '1' in filter expression"},
      {"IFNULL(a, 1 2)",
       "ELSE keyword or comma expected after second IFNULL function argument, "
       "instead found '2' in filter expression"},
      {"TEXTSEARCH('a', Notes)",
       "IN keyword expected after first TEXTSEARCH function argument, "
       "instead found ',' in filter expression"},
      {"TEXTOCCURS('a' FROM Notes)",
       "IN keyword expected after first TEXTOCCURS function "
       "argument, instead found 'FROM' in filter expression"},
      {"COALESCE() = 1",
       "You must provide at least one value as an argument of the COALESCE "
       "operator  in filter expression"},
      {"d = CURRENT_DATE(1)",
       "Right parentheses expected after first CURRENT_DATE function "
       "parentheses, instead found '1' in filter expression"},
      {"T. = 1",
       "Symbol or string expression expected after table correlation name separator "
       "'.', instead found '=' in filter expression"},
      {"CAST(Qty AS STRING) = 1",
       "SQL data type keyword expected, instead found 'STRING' in filter expression"},
      {"CAST(Qty AS BLOB(1 2)) = 1",
       "Comma expected after first BLOB argument, instead found '2' in filter expression"},
      {"CAST(Qty AS DECIMAL(10, 2) = 1",
       "Right parentheses expected after CAST function "
       "arguments, instead found '=' in filter expression"},
      {"CAST(Qty AS DECIMAL(10 2)) = 1",
       "Right parentheses expected after DECIMAL data type "
       "arguments, instead found '2' in filter expression"},
      {"CAST(Qty AS CHAR) = 1",
       "Left parentheses expected after CHAR keyword, instead found ')' in filter expression"},
  };
  // Every failure is expected with the same engine code and with the ChkTBL table that Parse sets.
  for (const Case& c : cases) {
    const std::string expected = std::string(c.message) == "no error"
                                     ? "no error"
                                     : std::string("10051|ChkTBL|") + c.message;
    EXPECT_EQ(ParseError(c.text, c.flags), expected) << c.text;
  }
}

TEST(ExpressionParser, FullMessageNamesTheTable) {
  try {
    Parse("~");
    // Reached only if the parse does not throw, which fails the test.
    FAIL();
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, 10051);
    // what() combines the code, the table and the message in one sentence, whereas ContextText
    // holds only the message.
    EXPECT_STREQ(e.what(),
                 "RIZODA Engine Error # 10051 Filter error for the table 'ChkTBL' - Unknown or "
                 "unexpected symbol '~' found in filter expression");
  }
}

TEST(ExpressionParser, NodesReturnToThePool) {
  { TExpTokenPtr warm = Parse("a = 1 AND b = 2"); }
  // FreeCount is a count shared by all parsers, so this test relies on nothing else parsing in
  // between.
  const std::size_t before = TExpTokenStack::FreeCount();
  {
    TExpTokenPtr root = Parse("a = 1 AND b = 2");
    // A live tree for a = 1 AND b = 2 holds seven nodes: two columns, two constants, two
    // comparisons and the AND.
    EXPECT_EQ(TExpTokenStack::FreeCount(), before - 7);
  }
  // Destroying the tree returns all seven nodes, so the free count is back where it started.
  EXPECT_EQ(TExpTokenStack::FreeCount(), before);
}

}  // namespace
}  // namespace rizoda
