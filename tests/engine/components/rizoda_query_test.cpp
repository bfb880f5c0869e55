// The query component: parameters collected from the statement, and the
// clear refusal to open or execute without a query engine.
#include "engine/components/rizoda_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ParseParamNames, Cases) {
  struct TCase {
    std::string sql;
    std::vector<std::string> names;
  };
  const TCase cases[] = {
      {"select * from t", {}},
      {"where a=:PM1 or (b is not Null and b=:PM2)", {"PM1", "PM2"}},
      // Repeats (ASCII case ignored) name one parameter, first spelling kept.
      {"a=:x and b=:X and c=:y", {"x", "y"}},
      // Colons in quoted texts and identifiers, and "::", are no parameters.
      {"select ':no', \"a:b\" from t where c=:yes and d='x::y'", {"yes"}},
      {"select 1::int", {}},
      {"where a=:\"odd name\"", {"odd name"}},
      // Double-byte characters belong to the name; a trail byte that looks
      // like a letter does not end it early.
      {"where a=:\x95\x5c\x83\x41x and b=1", {"\x95\x5c\x83\x41x"}},
      // A lone colon, a colon at the end, an unclosed quote.
      {"a : b :", {}},
      {"a=:p and b='open :q", {"p"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseParamNames(c.sql), c.names) << c.sql;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = std::make_unique<TRIZODASession>();
    FSession->SetSessionName("QueryTest");
    FQuery = std::make_unique<TRIZODAQuery>();
    FQuery->SetName("Q1");
    FQuery->SetSessionName("QueryTest");
    FQuery->SetDatabaseName(FDir.path());
  }
  void TearDown() override {
    FQuery.reset();
    FSession.reset();
  }
  kvltest::TempDir FDir;
  std::unique_ptr<TRIZODASession> FSession;
  std::unique_ptr<TRIZODAQuery> FQuery;
};

TEST_F(QueryTest, KeepsItsStatementAndParameters) {
  EXPECT_STREQ(FQuery->EngineVersion(), "3.30");
  EXPECT_EQ(FQuery->MaxRowCount, -1);
  FQuery->SetSQL({"Delete From yoyaku", " Where Book_ID=:PM1 and Name_ID=:PM3", ""});
  EXPECT_EQ(FQuery->SQLText(), "Delete From yoyaku\n Where Book_ID=:PM1 and Name_ID=:PM3\n\n");
  ASSERT_EQ(FQuery->Params().Count(), 2);
  FQuery->ParamByName("pm1").DataType = ftInteger;
  FQuery->ParamByName("PM1").Value = std::int64_t{42};
  // A new statement keeps what it still names and adds the rest in order.
  FQuery->SetSQL({"Delete From yoyaku Where Name_ID=:PM2 or Book_ID=:PM1"});
  ASSERT_EQ(FQuery->Params().Count(), 2);
  EXPECT_EQ(FQuery->Params()[0].Name, "PM2");
  EXPECT_EQ(FQuery->Params()[0].DataType, ftUnknown);
  EXPECT_EQ(FQuery->Params()[1].Name, "PM1");
  EXPECT_EQ(FQuery->Params()[1].DataType, ftInteger);
  EXPECT_EQ(FQuery->Params()[1].Value, TVariant(std::int64_t{42}));
  EXPECT_EQ(ErrorOf([&] { FQuery->ParamByName("PM3"); }), "Parameter 'PM3' not found.");
  // Without ParamCheck the parameters are left alone.
  FQuery->ParamCheck = false;
  FQuery->SetSQL({"select :other"});
  EXPECT_EQ(FQuery->Params().Count(), 2);
}

TEST_F(QueryTest, OpeningOrExecutingFailsClearlyAndLeavesItClosed) {
  auto* field = new TIntegerField(FQuery.get());
  field->SetFieldName("HKN_ID");
  field->SetDataSet(FQuery.get());
  FQuery->SetSQL({"select HKN_ID from HKN"});
  const std::string unavailable = "Query Q1 cannot be run: this build has no SQL query engine.";
  EXPECT_EQ(ErrorOf([&] { FQuery->Open(); }), unavailable);
  EXPECT_FALSE(FQuery->Active());
  EXPECT_EQ(FQuery->Reasons(), 0);
  EXPECT_EQ(ErrorOf([&] { FQuery->ExecSQL(); }), unavailable);
  // Still closed, so the statement can change; a blank one says so first.
  FQuery->SetSQL({" ", ""});
  EXPECT_EQ(ErrorOf([&] { FQuery->Open(); }), "No SQL statement available");
  EXPECT_EQ(ErrorOf([&] { FQuery->ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(FQuery->FieldCount(), 1);
}

}  // namespace
