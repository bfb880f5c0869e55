// Where the table component stands and what it shows after searches,
// bookmarks, index switches and filter changes, including the ones that
// fail: the Find functions from a record the filter does not show, a
// bookmark of a record that is gone, an index switch on an open table, a
// refused index name or filter text that must leave the range, the filter
// and the position as they were, and a delete during an optimistic edit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "tests/engine/components/component_test.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;
using kvltest::CodeOf;
using kvltest::ErrorOf;

// Books 10, 20, ..., 80; the odd ones (10, 30, 50, 70) are named "x", the
// others "-". Indexes: SNo (primary), ByName (Name), ByIdDesc (Book_ID,
// descending).
class DataSetPositionTest : public kvltest::ComponentTest {
 protected:
  DataSetPositionTest() : ComponentTest("PositionTest") {}

  void SetUp() override {
    ComponentTest::SetUp();
    t = Table();
    t->FieldDefs().Add("SNo", ftAutoInc, 0, false);
    t->FieldDefs().Add("Book_ID", ftInteger, 0, false);
    t->FieldDefs().Add("Name", ftString, 10, false);
    t->IndexDefs().Add("", "SNo", {ixPrimary});
    t->IndexDefs().Add("ByName", "Name", {});
    t->IndexDefs().Add("ByIdDesc", "Book_ID", {ixDescending});
    t->CreateTable();
    t->Open();
    for (int id = 10; id <= 80; id += 10) {
      t->Append();
      t->FieldByName("Book_ID")->SetAsInteger(id);
      t->FieldByName("Name")->SetAsString(id % 20 == 10 ? "x" : "-");
      t->Post();
    }
    t->First();
  }
  void TearDown() override {
    t.reset();
    ComponentTest::TearDown();
  }

  std::unique_ptr<TRIZODATable> Table() const { return ComponentTest::Table("Books"); }

  int Id() { return t->FieldByName("Book_ID")->AsInteger(); }

  void GoTo(int id) {
    t->First();
    while (!t->Eof() && Id() != id) t->Next();
    ASSERT_EQ(Id(), id);
  }

  std::vector<int> Ids() {
    std::vector<int> out;
    t->First();
    while (!t->Eof()) {
      out.push_back(Id());
      t->Next();
    }
    return out;
  }

  std::unique_ptr<TRIZODATable> t;
};

TEST_F(DataSetPositionTest, FindNextAndPriorFromARecordTheFilterHidesFindTheNearestMatch) {
  struct TCase {
    int From;
    bool Forward;
    int Found;  // 0: nothing found, the dataset stays
  } cases[] = {
      {40, true, 50}, {60, true, 70},  {80, false, 70}, {40, false, 30}, {20, false, 10},
      {30, true, 50}, {50, false, 30}, {70, true, 0},   {10, false, 0},  {80, true, 0},
  };
  t->SetFilterText("Name = 'x'");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + (c.Forward ? " next" : " prior"));
    GoTo(c.From);
    const bool found = c.Forward ? t->FindNext() : t->FindPrior();
    EXPECT_EQ(found, c.Found != 0);
    EXPECT_EQ(Id(), c.Found != 0 ? c.Found : c.From);
    EXPECT_EQ(t->RecordCount(), 8);  // the filter is only searched with
  }
}

TEST_F(DataSetPositionTest, ABookmarkOfADeletedRecordIsNotFoundInTheMiddleAndAtTheEnd) {
  for (int id : {40, 80}) {
    SCOPED_TRACE(id);
    GoTo(id);
    const TBookmark mark = t->GetBookmark();
    auto other = Table();
    other->Open();
    while (other->FieldByName("Book_ID")->AsInteger() != id) other->Next();
    other->Delete();
    other->Close();
    GoTo(20);
    EXPECT_EQ(ErrorOf([&] { t->GotoBookmark(mark); }), "Record not found.");
    EXPECT_EQ(Id(), 20);
    t->Next();
    EXPECT_EQ(Id(), 30);  // the dataset and its cursor still agree
  }
  // A bookmark of a record that is there still works.
  GoTo(50);
  const TBookmark mark = t->GetBookmark();
  t->First();
  t->GotoBookmark(mark);
  EXPECT_EQ(Id(), 50);
}

TEST_F(DataSetPositionTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  GoTo(30);
  t->SetIndexName("ByIdDesc");
  EXPECT_EQ(Id(), 30);
  t->Next();
  EXPECT_EQ(Id(), 20);
  t->SetIndexFieldNames("Name");
  EXPECT_EQ(Id(), 20);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "-");
  t->SetIndexName("");
  EXPECT_EQ(Id(), 20);
  t->Next();
  EXPECT_EQ(Id(), 30);
}

TEST_F(DataSetPositionTest, ARefusedIndexNameLeavesTheRangeAppliedInBoth) {
  t->SetRange({TVariant(std::int64_t{3})}, {TVariant(std::int64_t{5})});  // SNo 3..5
  ASSERT_EQ(Ids(), (std::vector<int>{30, 40, 50}));
  GoTo(40);
  EXPECT_EQ(CodeOf([&] { t->SetIndexName("NoSuchIndex"); }), RIZODA_INVALIDINDEXNAME);
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Ids(), (std::vector<int>{30, 40, 50}));
  // Applying the same range again changes nothing; a new one applies.
  t->SetRange({TVariant(std::int64_t{3})}, {TVariant(std::int64_t{5})});
  EXPECT_EQ(Ids(), (std::vector<int>{30, 40, 50}));
  t->SetRange({TVariant(std::int64_t{7})}, {TVariant(std::int64_t{8})});
  EXPECT_EQ(Ids(), (std::vector<int>{70, 80}));
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 8);
}

TEST_F(DataSetPositionTest, ARefusedFilterTextLeavesTheFilterAsItWas) {
  t->SetFilterText("Book_ID > 50");
  t->SetFiltered(true);
  ASSERT_EQ(Ids(), (std::vector<int>{60, 70, 80}));
  EXPECT_EQ(CodeOf([&] { t->SetFilterText("Book_ID >"); }), RIZODA_INVALIDFILTER);
  EXPECT_EQ(t->Filter(), "Book_ID > 50");
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Ids(), (std::vector<int>{60, 70, 80}));
  t->SetFilterText("");
  EXPECT_EQ(t->RecordCount(), 8);
  t->SetFilterText("Name = 'x'");
  EXPECT_EQ(Ids(), (std::vector<int>{10, 30, 50, 70}));
}

TEST_F(DataSetPositionTest, AnOptimisticEditCanDeleteItsRecordUnlessSomebodyChangedIt) {
  FSession->SetLockProtocol(lpOptimistic);
  GoTo(30);
  t->Edit();
  t->FieldByName("Name")->SetAsString("edited");
  t->Delete();
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(Ids(), (std::vector<int>{10, 20, 40, 50, 60, 70, 80}));

  GoTo(40);
  t->Edit();
  t->FieldByName("Name")->SetAsString("mine");
  auto other = Table();
  other->Open();
  while (other->FieldByName("Book_ID")->AsInteger() != 40) other->Next();
  other->Edit();
  other->FieldByName("Name")->SetAsString("theirs");
  other->Post();
  EXPECT_EQ(CodeOf([&] { t->Delete(); }), RIZODA_KEYORRECDELETED);
  t->Cancel();
  EXPECT_EQ(Ids(), (std::vector<int>{10, 20, 40, 50, 60, 70, 80}));
}

}  // namespace
