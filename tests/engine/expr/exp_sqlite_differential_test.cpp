// Random expressions over NULL-free values, evaluated here and by SQLite on the
// same rows: arithmetic, comparisons, logic and string functions where the two
// languages mean the same thing. (Literal texts never name a field: here a
// quoted text that names a field is that field.) Each expression is generated once in both
// dialects from one tree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_type_check.h"
#include "engine/expr/exp_value.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/data_file_layout.h"
#include "expr_test_table.h"

namespace rizoda {
namespace {

using kvltest::TTestRecord;
using kvltest::TTestTable;

// One expression in two spellings: Ours for this project's parser, Sqlite for the SELECT list.
struct TDual {
  std::string Ours;
  std::string Sqlite;
};

// Builds random expression trees of bounded depth and writes each node in both dialects at once,
// so the two texts always describe the same tree. Every choice comes from one seeded engine, so a
// run repeats exactly.
class TGenerator {
 public:
  explicit TGenerator(unsigned seed) : FRandom(seed) {}

  // A leaf is made at depth 0, and one time in three at any other depth. It is a column or a
  // literal from -50 to 50. The literal is parenthesized so that a negative one stays a single
  // operand, as in "ia - (-3)".
  TDual Int(int depth) {
    if (depth == 0 || Pick(3) == 0) {
      switch (Pick(3)) {
        case 0:
          return Same("ia");
        case 1:
          return Same("ib");
        default: {
          const std::string lit = std::to_string(Pick(101) - 50);
          return Same("(" + lit + ")");
        }
      }
    }
    // Three of the six branches are binary arithmetic, so arithmetic makes about half of the inner
    // nodes.
    switch (Pick(6)) {
      case 0:
      case 1:
      case 2: {
        static const char* kOps[] = {" + ", " - ", " * "};
        const char* op = kOps[Pick(3)];
        TDual x = Int(depth - 1), y = Int(depth - 1);
        return {"(" + x.Ours + op + y.Ours + ")", "(" + x.Sqlite + op + y.Sqlite + ")"};
      }
      case 3: {
        // LENGTH is only ever taken of a bare string column.
        const std::string col = Pick(2) ? "sx" : "tx";
        return {"LENGTH(" + col + ")", "length(" + col + ")"};
      }
      case 4: {
        TDual x = Str(depth - 1);
        const std::string lit = Literal();
        // The arguments come in a different order: POS takes the searched-for text first, while
        // instr takes the text being searched first.
        return {"POS(" + lit + " IN " + x.Ours + ")", "instr(" + x.Sqlite + ", " + lit + ")"};
      }
      default: {
        TDual x = Int(depth - 1);
        return {"ABS(" + x.Ours + ")", "abs(" + x.Sqlite + ")"};
      }
    }
  }

  // The leaf rule is the same as in Int. x is built before the operator is picked, because every
  // branch below uses it.
  TDual Str(int depth) {
    if (depth == 0 || Pick(3) == 0) {
      switch (Pick(3)) {
        case 0:
          return Same("sx");
        case 1:
          return Same("tx");
        default:
          return Same(Literal());
      }
    }
    TDual x = Str(depth - 1);
    switch (Pick(5)) {
      case 0:
        return {"UPPER(" + x.Ours + ")", "upper(" + x.Sqlite + ")"};
      case 1:
        return {"LOWER(" + x.Ours + ")", "lower(" + x.Sqlite + ")"};
      case 2: {
        TDual y = Str(depth - 1);
        return {"(" + x.Ours + " || " + y.Ours + ")", "(" + x.Sqlite + " || " + y.Sqlite + ")"};
      }
      case 3: {
        // FROM runs from 1 to 4 and FOR from 0 to 3; for example, both FROM 2 FOR 2 and substr(x,
        // 2, 2) take 'bc' from 'abc'.
        const std::string from = std::to_string(1 + Pick(4));
        const std::string count = std::to_string(Pick(4));
        return {"SUBSTRING(" + x.Ours + " FROM " + from + " FOR " + count + ")",
                "substr(" + x.Sqlite + ", " + from + ", " + count + ")"};
      }
      // Ours names the search text first and the subject last, while SQLite's replace takes the
      // subject first. Both replacement texts are non-empty literals.
      default: {
        const std::string a = Literal(), b = Literal();
        return {"REPLACE(" + a + " WITH " + b + " IN " + x.Ours + ")",
                "replace(" + x.Sqlite + ", " + a + ", " + b + ")"};
      }
    }
  }

  // Comparisons are the leaves here. Their operands are built at the same depth, not at depth
  // minus one, and both sides are either integers or strings, never mixed.
  TDual Bool(int depth) {
    static const char* kCmp[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    if (depth == 0 || Pick(2) == 0) {
      const char* op = kCmp[Pick(6)];
      const bool ints = Pick(2) == 0;
      TDual x = ints ? Int(depth) : Str(depth);
      TDual y = ints ? Int(depth) : Str(depth);
      return {"(" + x.Ours + op + y.Ours + ")", "(" + x.Sqlite + op + y.Sqlite + ")"};
    }
    // NOT is chosen one time in three; otherwise the result is AND or OR of two smaller
    // conditions.
    switch (Pick(3)) {
      case 0: {
        TDual x = Bool(depth - 1);
        return {"(NOT " + x.Ours + ")", "(NOT " + x.Sqlite + ")"};
      }
      default: {
        const char* op = Pick(2) ? " AND " : " OR ";
        TDual x = Bool(depth - 1), y = Bool(depth - 1);
        return {"(" + x.Ours + op + y.Ours + ")", "(" + x.Sqlite + op + y.Sqlite + ")"};
      }
    }
  }

  // Uniform over 0 to n-1; a new distribution is made on each call, but all of them draw from the
  // one shared engine.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }

 private:
  static TDual Same(const std::string& s) { return {s, s}; }
  std::string Literal() {
    static const char* kLits[] = {"'a'", "'ab'", "'ba'", "'abc'", "'B'", "'x'", "'Ab'"};
    return kLits[Pick(7)];
  }

  std::mt19937 FRandom;
};

// The field names match the columns of the SQLite table, so the same text names the same column in
// both dialects.
const TTestTable& Table() {
  static const TTestTable table(
      {{"ia", kTypeInteger}, {"ib", kTypeInteger}, {"sx", kTypeString, 0, 20}, {"tx", kTypeString, 0, 20}});
  return table;
}

struct TRow {
  int a, b;
  const char* s;
  const char* t;
};
// Six rows with no NULLs. Each row is inserted into SQLite and built as a test record in the same
// order.
const TRow kRows[] = {{0, 1, "abc", "ab"},    {-7, 12, "Bab", "x"},  {3, 3, "ba", "ba"},
                      {40, -2, "xAbba", "b"}, {-1, 0, "aaa", "ABC"}, {9, 5, "B", "abcab"}};

// Our value in SQLite's terms: booleans as 0/1, an empty string as NULL is ''.
std::string OursAsText(const TExpValue& v, const TExpType& t) {
  // A NULL string result prints as '' because SQLite gives the empty string where this evaluator
  // can give NULL. Other NULLs print as "NULL", the same form the test gives for a missing SQLite
  // text.
  if (v.Null) return IsStringLike(t) ? "" : "NULL";
  // Booleans print as 1 or 0, the values SQLite returns for comparisons and logic.
  if (t.Type == kTypeBoolean) return v.Int ? "1" : "0";
  return ValueAsText(v, t);
}

TEST(ExpSqliteDifferential, RandomExpressionsAgree) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE r(ia INTEGER, ib INTEGER, sx TEXT, tx TEXT)", nullptr, nullptr,
               nullptr);
  std::vector<TTestRecord> records;
  for (const TRow& r : kRows) {
    // No row text contains a quote, so the values are pasted into the INSERT without escaping.
    const std::string sql = "INSERT INTO r VALUES(" + std::to_string(r.a) + "," +
                            std::to_string(r.b) + ",'" + r.s + "','" + r.t + "')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    records.emplace_back(Table(), std::vector<std::optional<std::string>>{
                                      std::to_string(r.a), std::to_string(r.b), r.s, r.t});
  }

  TGenerator gen(20240611);
  TExpEvaluator evaluator;
  int compared = 0;
  // 400 expressions of depth 3, rotating through integer, string and boolean.
  for (int i = 0; i < 400; ++i) {
    TDual expr;
    switch (i % 3) {
      case 0:
        expr = gen.Int(3);
        break;
      case 1:
        expr = gen.Str(3);
        break;
      default:
        expr = gen.Bool(3);
        break;
    }
    TExpressionParser parser;
    parser.SetText(expr.Ours);
    parser.NextToken();
    TExpTokenPtr root = parser.ParseExpression(kFilterParseFlags);
    // Type checking must not throw; it also sets root->Result, which OursAsText reads.
    ASSERT_NO_THROW(CheckTypes(root, Table(), parser.Errors())) << expr.Ours;
    // Ordering by rowid keeps SQLite's rows in insertion order, so step i meets record i.
    const std::string sql = "SELECT " + expr.Sqlite + " FROM r ORDER BY rowid";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    for (const TTestRecord& record : records) {
      // One step per record, so SQLite must yield a row for each of the six.
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      // A SQL NULL has no text and is shown as "NULL".
      const std::string theirs = text ? reinterpret_cast<const char*>(text) : "NULL";
      const TExpValue& v = evaluator.Value(*root, &record);
      EXPECT_EQ(OursAsText(v, root->Result), theirs) << expr.Ours << "\n  SQLite: " << sql;
      ++compared;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  // 400 expressions times 6 rows gives 2400 comparisons when every step runs; the bound checks
  // that the loops really ran.
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace rizoda
