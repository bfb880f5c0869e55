// Random filters over a table with NULLs and several kinds of index (unique,
// non-unique, descending, case-insensitive), compared with SQLite on the same
// rows: the records, their order and count, and navigation (forward,
// backward, positions). Each filter is generated in both dialects from one
// choice; the SQL side spells out the engine's NULL rules ("=" is FALSE on
// one NULL, "<>" TRUE, "<" and the like never select a NULL number but
// compare a NULL string as "", NOT of FALSE is TRUE), so that every term is 0
// or 1 and never NULL. A second check evaluates each filter again with the
// record loop alone: the index path must select exactly the same records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor_filter.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

// Fields: 1 Id (auto-increment, primary), 2 K integer (unique index), 3 I
// integer (non-unique), 4 D smallint (descending), 5 S string (case-sensitive
// index), 6 U string (case-insensitive index), 7 N integer and 8 V string
// (no index).
TTableCreateDefinition RandomTable() {
  // This table has every index kind the filter can use, and the N and V fields leave no index, so
  // terms on them must fall back to the record loop.
  TTableCreateDefinition d;
  d.Fields = {Field(1, "Id", kTypeInteger, kSubtypeAutoInc),
              Field(2, "K", kTypeInteger),
              Field(3, "I", kTypeInteger),
              Field(4, "D", kTypeSmallint),
              Field(5, "S", kTypeString, 0, 4),
              Field(6, "U", kTypeString, 0, 4),
              Field(7, "N", kTypeInteger),
              Field(8, "V", kTypeString, 0, 4)};
  d.PrimaryIndex = Index({.Fields = {1}});
  d.SecondaryIndexes = {
      Index({.Name = "ByK", .Fields = {2}}), Index({.Name = "ByI", .Fields = {3}, .Unique = false}),
      Index({.Name = "ByD", .Fields = {4}, .Unique = false, .Descending = true}),
      Index({.Name = "ByS", .Fields = {5}, .Unique = false}),
      Index({.Name = "ByU", .Fields = {6}, .Unique = false, .CaseInsensitive = true})};
  return d;
}

// One filter term written twice: `Ours` in the engine's filter syntax and `Sql` as an SQLite
// expression that selects the same rows.
struct TDual {
  std::string Ours;
  std::string Sql;
};

// Builds random filter pairs from one std::mt19937, so a seed fixes the whole sequence of filters
// and texts.
class TFilterGenerator {
 public:
  explicit TFilterGenerator(unsigned seed) : FRandom(seed) {}

  // Returns 0 to n − 1 from the next random number.
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<unsigned>(n)); }

  // Produces 1 to 3 characters drawn from a, b, A and B. Mixed case makes case-sensitive and
  // case-insensitive comparisons disagree often.
  std::string Text() {
    static const char kLetters[] = "abAB";
    std::string s;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) s += kLetters[Pick(4)];
    return s;
  }

  // The filter: with `case_insensitive` "=" and "<>" against strings compare
  // without case (the filter option).
  TDual Expression(int depth, bool case_insensitive) {
    // Depth 3 limits nesting, and the one-in-three early leaf keeps many filters short.
    if (depth == 0 || Pick(3) == 0) return Term(case_insensitive);
    // Picks from 0 to 4 give NOT one time in five, OR two in five, and AND two in five.
    switch (Pick(5)) {
      case 0: {
        TDual a = Expression(depth - 1, case_insensitive);
        return {"NOT (" + a.Ours + ")", "(NOT " + a.Sql + ")"};
      }
      case 1:
      case 2: {
        TDual a = Expression(depth - 1, case_insensitive);
        TDual b = Expression(depth - 1, case_insensitive);
        return {"(" + a.Ours + ") OR (" + b.Ours + ")", "(" + a.Sql + " OR " + b.Sql + ")"};
      }
      default: {
        TDual a = Expression(depth - 1, case_insensitive);
        TDual b = Expression(depth - 1, case_insensitive);
        return {"(" + a.Ours + ") AND (" + b.Ours + ")", "(" + a.Sql + " AND " + b.Sql + ")"};
      }
    }
  }

 private:
  // kMirror is the operator that keeps a comparison's meaning when the constant is written first,
  // so "5 > K" means K < 5.
  static constexpr const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  static constexpr const char* kMirror[] = {"=", "<>", ">", ">=", "<", "<="};

  // Two terms in five are numeric and three in five are string terms.
  TDual Term(bool ci) { return Pick(5) < 2 ? NumberTerm() : StringTerm(ci); }

  std::string Number(const std::string& field) {
    // One D constant in twenty falls outside the smallint range, which checks that such a constant
    // compares like SQLite's plain number instead of being narrowed.
    if (field == "D" && Pick(20) == 0) return Pick(2) ? "70000" : "-70000";  // beyond smallint
    // K holds the unique values 0 to 2499, and constants from −100 to 1099 land both inside and
    // below that range.
    if (field == "K") return std::to_string(Pick(1200) - 100);
    // Other numeric constants span −30 to 30, the same range Fill stores, so equality terms hit
    // rows.
    return std::to_string(Pick(61) - 30);
  }

  static std::string Quote(const std::string& s) { return "'" + s + "'"; }

  TDual NumberTerm() {
    static const char* kFields[] = {"K", "I", "D", "N", "Id"};
    const std::string f = kFields[Pick(5)];
    // This prefix makes the SQL comparison 0 on a NULL field, since the engine never selects a
    // NULL number with these operators.
    const std::string nn = "(" + f + " IS NOT NULL AND ";
    switch (Pick(7)) {
      case 0:
        return {f + " IS NULL", "(" + f + " IS NULL)"};
      case 1:
        return {f + " IS NOT NULL", "(" + f + " IS NOT NULL)"};
      case 2: {
        std::string list;
        for (int i = 0, n = 1 + Pick(4); i < n; ++i) list += (i ? ", " : "") + Number(f);
        const bool negated = Pick(3) == 0;
        const std::string in = nn + f + " IN (" + list + "))";
        // For a negated list, NOT wraps the NULL-guarded test. A NULL K with "NOT IN (1)" is
        // therefore selected: NOT 0 gives 1.
        return {f + (negated ? " NOT IN (" : " IN (") + list + ")",
                negated ? "(NOT " + in + ")" : in};
      }
      case 3: {
        std::string a = Number(f), b = Number(f);
        const bool negated = Pick(3) == 0;
        const std::string between = nn + f + " BETWEEN " + a + " AND " + b + ")";
        return {f + (negated ? " NOT BETWEEN " : " BETWEEN ") + a + " AND " + b,
                negated ? "(NOT " + between + ")" : between};
      }
      default: {
        const int op = Pick(6);
        const std::string k = Number(f);
        const std::string ours =
            Pick(4) == 0 ? k + " " + kMirror[op] + " " + f : f + " " + kOps[op] + " " + k;
        // For "<>" a NULL is selected, so the SQL ORs in IS NULL instead of guarding against it.
        if (op == 1) return {ours, "(" + f + " IS NULL OR " + f + " <> " + k + ")"};
        return {ours, nn + f + " " + kOps[op] + " " + k + ")"};
      }
    }
  }

  TDual StringTerm(bool ci) {
    static const char* kFields[] = {"S", "U", "V"};
    const std::string f = kFields[Pick(3)];
    const std::string nn = "(" + f + " IS NOT NULL AND ";
    // In case-insensitive mode both sides of "=" are upper-cased; other operators keep their case.
    auto eq = [&](const std::string& value, const std::string& constant) {
      return ci ? "upper(" + value + ") = upper(" + constant + ")" : value + " = " + constant;
    };
    switch (Pick(9)) {
      case 0:
        return {f + " IS NULL", "(" + f + " IS NULL)"};
      case 1: {  // a partial pattern: the first characters
        const std::string p = Text();
        // A pattern such as 'ab*' matches on the first characters. substr returns fewer characters
        // when the value is shorter than the pattern, so such a value never matches.
        const std::string sub = "substr(" + f + ", 1, " + std::to_string(p.size()) + ")";
        const std::string match = nn + eq(sub, Quote(p)) + ")";
        if (Pick(3) == 0) return {f + " <> '" + p + "*'", "(NOT " + match + ")"};
        return {f + " = '" + p + "*'", match};
      }
      case 2: {  // LIKE prefix: always case-sensitive
        const std::string p = Text();
        const std::string match =
            nn + "substr(" + f + ", 1, " + std::to_string(p.size()) + ") = " + Quote(p) + ")";
        if (Pick(3) == 0) return {f + " NOT LIKE '" + p + "%'", "(NOT " + match + ")"};
        return {f + " LIKE '" + p + "%'", match};
      }
      case 3: {  // UPPER(field) = constant
        std::string k = Text();
        if (Pick(2)) std::transform(k.begin(), k.end(), k.begin(), ::toupper);
        // Without the option a lowercase constant such as 'ab' never equals an upper-cased value;
        // with it both sides are upper-cased and it can match.
        const std::string match = nn + eq("upper(" + f + ")", Quote(k)) + ")";
        if (Pick(3) == 0) return {"UPPER(" + f + ") <> '" + k + "'", "(NOT " + match + ")"};
        return {"UPPER(" + f + ") = '" + k + "'", match};
      }
      case 4: {
        std::string list;
        std::string sql;
        for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
          const std::string k = Quote(Text());
          list += (i ? ", " : "") + k;
          // The list members are plain "=" tests without eq(), so IN stays case-sensitive even in
          // case-insensitive mode.
          sql += (i ? " OR " : "") + (f + " = " + k);
        }
        return {f + " IN (" + list + ")", nn + "(" + sql + "))"};
      }
      case 5: {
        const std::string a = Quote(Text()), b = Quote(Text());
        // coalesce lets a NULL string compare as "". Because every constant has at least one
        // character, a NULL falls below any BETWEEN range.
        return {f + " BETWEEN " + a + " AND " + b,
                "(coalesce(" + f + ", '') BETWEEN " + a + " AND " + b + ")"};
      }
      default: {
        const int op = Pick(6);
        const std::string k = Quote(Text());
        const std::string ours =
            Pick(4) == 0 ? k + " " + kMirror[op] + " " + f : f + " " + kOps[op] + " " + k;
        // "=" is guarded against NULL, "<>" selects NULL, and the ordering operators compare a
        // NULL string as "".
        if (op == 0) return {ours, nn + eq(f, k) + ")"};
        if (op == 1) return {ours, "(" + f + " IS NULL OR NOT (" + eq(f, k) + "))"};
        return {ours, "(coalesce(" + f + ", '') " + kOps[op] + " " + k + ")"};
      }
    }
  }

  std::mt19937 FRandom;
};

// The same rows live in the cursor table "R" and in SQLite table t, so one filter can be asked of
// both.
class FilterRandomTest : public WriteFixture {
 protected:
  void SetUp() override {
    Create("R", RandomTable());
    c = Open("R");
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The columns are untyped, so each value keeps the type it was inserted with: numbers stay
    // numbers and quoted strings stay text.
    Exec("CREATE TABLE t (Id INTEGER PRIMARY KEY, K, I, D, S, U, N, V)");
  }
  void TearDown() override { sqlite3_close(db); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
  }

  // Collects the first column of every row as integers; a failed prepare is reported, and the list
  // is left empty.
  std::vector<std::int32_t> Query(const std::string& sql) {
    std::vector<std::int32_t> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return out;
  }

  // Random records through the cursor, some deleted again; then every
  // record as stored is copied to SQLite.
  void Fill(int n, std::mt19937& random) {
    std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = i;
    std::shuffle(keys.begin(), keys.end(), random);
    TFilterGenerator text(random());
    std::vector<std::uint8_t> r(c->RecordSize());
    for (int i = 0; i < n; ++i) {
      c->InitRecord(r.data());
      c->SetFieldValue(2, r.data(), &keys[static_cast<std::size_t>(i)]);
      for (int field : {3, 4, 7}) {
        if (random() % 8 == 0) continue;
        const std::int32_t v = static_cast<std::int32_t>(random() % 61) - 30;
        if (field == 4) {
          // D is a smallint, so its value is passed as 16 bits; the range of −30 to 30 fits.
          const auto s = static_cast<std::int16_t>(v);
          c->SetFieldValue(field, r.data(), &s);
        } else {
          c->SetFieldValue(field, r.data(), &v);
        }
      }
      for (int field : {5, 6, 8}) {
        if (random() % 8 == 0) continue;
        c->SetFieldValue(field, r.data(), text.Text().c_str());
      }
      c->InsertRecord(r.data());
    }
    // Every 16th record deleted: Sys Deleted then decides the active slots.
    c->MoveToBegin();
    int i = 0;
    while (c->GetNextRecord(r.data()) == 0) {
      if (++i % 16 == 0) c->DeleteRecord(r.data());
    }
    c->MoveToBegin();
    Exec("BEGIN");
    while (c->GetNextRecord(r.data()) == 0) {
      std::string row = "INSERT INTO t VALUES (";
      for (int field = 1; field <= 8; ++field) {
        if (field > 1) row += ", ";
        // 16 bytes hold a 4-character string with its terminator or any numeric value.
        char value[16] = {};
        if (c->GetFieldValue(field, r.data(), value)) {  // true: NULL
          row += "NULL";
        } else if (field == 4) {
          std::int16_t s = 0;
          std::memcpy(&s, value, 2);
          row += std::to_string(s);
        } else if (field >= 5 && field != 7) {
          row += "'" + std::string(value) + "'";
        } else {
          std::int32_t v = 0;
          std::memcpy(&v, value, 4);
          row += std::to_string(v);
        }
      }
      Exec(row + ")");
    }
    Exec("COMMIT");
  }

  // The visible records' Ids walked forward and backward, with their
  // positions.
  std::vector<std::int32_t> Walk(bool backward) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> r(c->RecordSize());
    if (backward) {
      c->MoveToEnd();
      while (c->GetPriorRecord(r.data()) == 0) ids.push_back(IntField(*c, r.data(), 1));
      std::reverse(ids.begin(), ids.end());
    } else {
      c->MoveToBegin();
      while (c->GetNextRecord(r.data()) == 0) ids.push_back(IntField(*c, r.data(), 1));
    }
    return ids;
  }

  static std::vector<std::int32_t> Members(const TRecordsBitmap& b) {
    std::vector<std::int32_t> out;
    // NextMember returns 0 when no member is left; record numbers start at 1.
    for (std::int32_t r = b.NextMember(1); r != 0; r = b.NextMember(r + 1)) out.push_back(r);
    return out;
  }

  sqlite3* db = nullptr;
  std::unique_ptr<TDataCursor> c;
};

TEST_F(FilterRandomTest, FiltersAgreeWithSqliteAndWithTheRecordLoop) {
  // KVL_FILTER_SEED explores other seeds; the suite runs a fixed one.
  const char* env = std::getenv("KVL_FILTER_SEED");
  const unsigned seed =
      env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261212u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // 2500 inserts, minus every 16th record, leave 2344 rows.
  Fill(2500, random);
  TFilterGenerator gen(seed + 1);
  struct TOrder {
    const char* Index;
    const char* Sql;
  } orders[] = {{"", "Id"}, {"ByI", "I, Id"}, {"ByS", "S, Id"}};
  for (int round = 0; round < 240; ++round) {
    const TOrder& order = orders[round % 3];
    // Every third round returns to the primary index, since its order entry has an empty name.
    if (round % 3 == 0) c->SetIndexByName("");
    if (*order.Index != 0) c->SetIndexByName(order.Index);
    const bool ci = gen.Pick(3) == 0;
    const TDual f = gen.Expression(3, ci);
    SCOPED_TRACE(f.Ours + (ci ? "  [case-insensitive]" : "") + "\n" + f.Sql);
    const std::vector<std::int32_t> expected =
        Query("SELECT Id FROM t WHERE " + f.Sql + " ORDER BY " + order.Sql);

    TFilterDefinition d;
    d.Text = f.Ours;
    d.CaseInsensitive = ci;
    // This first filter may use the indexes; the second one, below, must not.
    d.Estimate = true;
    TFilter* indexed = c->AddFilter(std::move(d));
    c->ActivateFilter(indexed);
    ASSERT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    ASSERT_EQ(Walk(false), expected);
    if (round % 4 == 0) {
      ASSERT_EQ(Walk(true), expected);
    }
    if (!expected.empty()) {
      // Positions in index order count the hidden keys too: a visible
      // record's position is its place among all records.
      const std::int32_t id =
          expected[static_cast<std::size_t>(gen.Pick(static_cast<int>(expected.size())))];
      const std::vector<std::int32_t> all =
          Query("SELECT Id FROM t ORDER BY " + std::string(order.Sql));
      const auto k =
          static_cast<std::int32_t>(std::find(all.begin(), all.end(), id) - all.begin() + 1);
      ASSERT_TRUE(c->GotoSequenceNumber(k));
      EXPECT_EQ(c->GetSequenceNumber(), k);
      EXPECT_EQ(IntField(*c, c->CurrentRecord(), 1), id);
      // Positions among the visible records number the rows shown: p lands
      // on the p-th visible record, a few steps on count up by one, and the
      // places outside the rows are cracks.
      const auto count = static_cast<std::int32_t>(expected.size());
      const std::int32_t p = 1 + gen.Pick(count);
      ASSERT_TRUE(c->GotoVisiblePosition(p));
      EXPECT_EQ(c->GetVisiblePosition(), p);
      EXPECT_EQ(IntField(*c, c->CurrentRecord(), 1), expected[static_cast<std::size_t>(p - 1)]);
      std::vector<std::uint8_t> r(c->RecordSize());
      // Up to three steps forward must each raise the visible position by one.
      for (std::int32_t q = p + 1; q <= std::min(count, p + 3); ++q) {
        ASSERT_EQ(c->GetNextRecord(r.data()), 0);
        EXPECT_EQ(c->GetVisiblePosition(), q);
        EXPECT_EQ(IntField(*c, r.data(), 1), expected[static_cast<std::size_t>(q - 1)]);
      }
      ASSERT_TRUE(c->GotoVisiblePosition(count));
      EXPECT_EQ(IntField(*c, c->CurrentRecord(), 1), expected.back());
      // One past the last visible record fails and leaves the cursor at EOF. Position 0 fails at
      // BOF, after which the visible position reads 1.
      EXPECT_FALSE(c->GotoVisiblePosition(count + 1));
      EXPECT_TRUE(c->AtEOF());
      EXPECT_FALSE(c->GotoVisiblePosition(0));
      EXPECT_TRUE(c->AtBOF());
      EXPECT_EQ(c->GetVisiblePosition(), 1);
    }
    // The visible set is taken before the filter is dropped, for comparison with the record-loop
    // result.
    const std::vector<std::int32_t> by_index = Members(c->VisibleRecords());
    c->DropFilter(indexed);

    TFilterDefinition again;
    again.Text = f.Ours;
    again.CaseInsensitive = ci;
    TFilter* loop = c->AddFilter(std::move(again));
    // With indexes disabled, every record is tested one by one; it must pick exactly the records
    // the index path chose.
    loop->SetIndexesDisabled(true);
    c->ActivateFilter(loop);
    ASSERT_EQ(c->VisibleCount(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Members(c->VisibleRecords()), by_index);
    c->DropFilter(loop);
  }
}

}  // namespace
}  // namespace rizoda::cursortest
