// Filter texts through the dataset's Filter property: a text with something
// left after its expression, or nested too deeply, is refused with the
// parser's message when it is assigned; an accepted one filters, finds and
// locates by the whole text, also at the deepest nesting allowed (Locate
// searches a clone that builds the filter again from its text).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "tests/engine/expr/filter_text_cases.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;
using kvltest::FilterTextCases;
using kvltest::kFilterCaseRecords;
using kvltest::TFilterTextCase;

class DataSetFilterTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = std::make_unique<TRIZODASession>();
    FSession->SetSessionName("FilterTextTest");
    t = std::make_unique<TRIZODATable>();
    t->SetSessionName("FilterTextTest");
    t->SetDatabaseName(FDir.path());
    t->SetTableName("Books");
    t->FieldDefs().Add("SNo", ftAutoInc, 0, false);
    t->FieldDefs().Add("id", ftInteger, 0, false);
    t->FieldDefs().Add("name", ftString, 20, false);
    t->IndexDefs().Add("", "SNo", {ixPrimary});
    t->IndexDefs().Add("ById", "id", {});
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= kFilterCaseRecords; ++id) {
      t->Append();
      t->FieldByName("id")->SetAsInteger(id);
      t->FieldByName("name")->SetAsString("n" + std::to_string(id));
      t->Post();
    }
  }
  void TearDown() override {
    t.reset();
    FSession.reset();
  }

  kvltest::TempDir FDir;
  std::unique_ptr<TRIZODASession> FSession;
  std::unique_ptr<TRIZODATable> t;
};

TEST_F(DataSetFilterTextTest, TakenWholeOrRefusedWhole) {
  for (const TFilterTextCase& k : FilterTextCases()) {
    SCOPED_TRACE(k.Label);
    if (!k.Error.empty()) {
      try {
        t->SetFilterText(k.Text);
        ADD_FAILURE() << "accepted";
      } catch (const ERIZODAEngineError& e) {
        EXPECT_EQ(e.EngineCode, 10051);
        EXPECT_EQ(e.ContextTable, "Books");
        EXPECT_NE(std::string(e.ContextText).find(k.Error), std::string::npos) << e.ContextText;
      }
      t->SetFilterText("");
      EXPECT_EQ(t->RecordCount(), kFilterCaseRecords);
      continue;
    }
    t->SetFilterText(k.Text);
    // The Find functions use the filter without filtering.
    EXPECT_TRUE(t->FindFirst());
    EXPECT_EQ(t->RecordCount(), kFilterCaseRecords);
    t->SetFiltered(true);
    EXPECT_EQ(t->RecordCount(), k.Count);
    t->Last();
    const std::int64_t last = t->FieldByName("id")->AsInteger();
    t->First();
    EXPECT_TRUE(t->Locate("id", {last}, {}));
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), last);
    t->SetFiltered(false);
    t->SetFilterText("");
  }
}

// A refused text leaves the filter in force as it was, its text and what it
// selects: not a dataset that says it is filtered and shows every record.
TEST_F(DataSetFilterTextTest, ARefusedTextKeepsTheFilterInForce) {
  t->SetFilterText("id > 190");
  t->SetFiltered(true);
  ASSERT_EQ(t->RecordCount(), 10);
  EXPECT_THROW(t->SetFilterText("id > 100 && id < 110"), ERIZODAEngineError);
  EXPECT_EQ(t->Filter(), "id > 190");
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 10);
}

// A filter text assigned while the dataset is closed is refused when it opens.
TEST_F(DataSetFilterTextTest, RefusedWhenTheDatasetOpens) {
  t->Close();
  t->SetFilterText("id > 100 && id < 110");
  t->SetFiltered(true);
  try {
    t->Open();
    ADD_FAILURE() << "opened";
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, 10051);
    EXPECT_NE(std::string(e.ContextText).find(kvltest::Unexpected("&")), std::string::npos)
        << e.ContextText;
  }
  EXPECT_FALSE(t->Active());
}

}  // namespace
