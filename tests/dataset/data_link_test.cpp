// Data sources and links: activation, the link's window over the dataset's
// buffers, scroll distances, buffer counts, editing state, DisableControls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/data_source.h"
#include "base/database_error.h"
#include "tests/support/mem_dataset.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

// A grid-like link that logs what it is told.
class TLogLink : public TDataLink {
 public:
  // One entry per notification in arrival order, with the state or field read at that moment, so
  // tests that compare the whole vector also catch any extra notification.
  std::vector<std::string> Log;
  // The distance from each DataSetScrolled call, in call order, kept apart from Log so tests can
  // check the numbers.
  std::vector<int> Scrolls;
  int Updates = 0;
  // Optional hook run inside UpdateData. It lets a test write a pending value the way an editing
  // control would when the dataset asks for its data.
  std::function<void()> OnUpdate;

 protected:
  // Active() is read inside the notification, so the entry records the state the link has just
  // taken on.
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    Log.push_back("scrolled");
    Scrolls.push_back(distance);
  }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(TField* field) override {
    // A null field means the whole record changed. Otherwise the entry names the single field that
    // was assigned.
    Log.push_back(field ? "field " + field->FieldName() : "record");
  }
  void UpdateData() override {
    ++Updates;
    if (OnUpdate) OnUpdate();
  }
};

// Twenty records with N = 1..20, the cursor on the first. The dataset is already open when the
// link is attached, so attaching alone logs "active".
class DataLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("N", ftInteger);
    ds.Open();
    for (int i = 1; i <= 20; ++i) ds.AppendRecord({std::int64_t{i}});
    ds.First();
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
  }
  // The values the link's window shows, read from the dataset's buffers.
  std::vector<int> Window() {
    // SetActiveRecord moves the dataset's current record, so the walk leaves the cursor on the
    // window's last row.
    std::vector<int> rows;
    for (int row = 0; row < link.RecordCount(); ++row) {
      link.SetActiveRecord(row);  // moves the dataset
      rows.push_back(ds.FieldByName("N")->AsInteger());
    }
    return rows;
  }
  TMemDataSet ds;
  TDataSource source;
  TLogLink link;
};

TEST_F(DataLinkTest, ActivationFollowsTheDatasetAndTheSource) {
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.Log, std::vector<std::string>{"active"});
  ds.Close();
  EXPECT_FALSE(link.Active());
  ds.Open();
  EXPECT_TRUE(link.Active());
  // Disabling the source makes it report dsInactive while the dataset stays open, and the link
  // follows the source.
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), dsInactive);
  source.SetEnabled(true);
  // Re-enabling logs the fifth entry, "active". Detaching the dataset then logs the sixth,
  // "inactive".
  source.SetDataSet(nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.Log, (std::vector<std::string>{"active", "inactive", "active", "inactive",
                                                "active", "inactive"}));
}

TEST_F(DataLinkTest, ScrollDistancesWithinTheLinksWindow) {
  // With five buffers and the cursor on record 1, the window holds records 1..5.
  link.SetBufferCount(5);
  EXPECT_EQ(ds.BufferCount(), 5);
  EXPECT_EQ(ds.RecordCountInWindow(), 5);
  EXPECT_EQ(link.ActiveRecord(), 0);
  link.Scrolls.clear();
  for (int i = 0; i < 4; ++i) ds.Next();  // inside the window: no scrolling
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.Scrolls, (std::vector<int>{0, 0, 0, 0}));
  // Record 6 is one below the window, so the rows scroll by one. MoveBy(3) then reaches record 9,
  // scrolls by 3 and keeps the cursor on the bottom row 4. The window is then 5..9.
  ds.Next();  // one past the window: the rows scroll by one
  ds.MoveBy(3);
  EXPECT_EQ(link.Scrolls.back(), 3);
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 9);
  ds.MoveBy(-6);  // two rows above the window's top
  EXPECT_EQ(link.Scrolls.back(), -2);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 3);
  EXPECT_EQ(Window(), (std::vector<int>{3, 4, 5, 6, 7}));
}

// The dataset keeps as many buffers as its largest link needs. A one-buffer link always shows the
// current record at row 0.
TEST_F(DataLinkTest, BufferCountIsTheLargestLinkAndShrinksKeepTheActiveRecord) {
  TLogLink small;
  small.SetDataSource(&source);
  link.SetBufferCount(8);
  EXPECT_EQ(ds.BufferCount(), 8);
  ds.MoveBy(6);
  EXPECT_EQ(small.ActiveRecord(), 0);  // a one-record link follows the current record
  EXPECT_EQ(link.ActiveRecord(), 6);
  // The current record 7 stays current and becomes the new last row, 2.
  link.SetBufferCount(3);
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 7);
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 6);
  link.SetBufferCount(10);  // growing reads records on both sides
  EXPECT_EQ(ds.RecordCountInWindow(), 10);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 6);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 7);
}

// The hook plays a control that holds an unsaved edit. Post asks the link for its data once, so 77
// replaces the 5 assigned just before.
TEST_F(DataLinkTest, EditingStateFieldChangesAndUpdateData) {
  link.Log.clear();
  link.OnUpdate = [this] { ds.FieldByName("N")->SetAsInteger(77); };
  EXPECT_TRUE(link.Edit());  // AutoEdit puts the dataset into edit state
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("N")->SetAsInteger(5);
  ds.Post();  // UpdateRecord asks the link for its pending value first
  EXPECT_EQ(link.Updates, 1);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 77);
  const std::vector<std::string> expected = {"editing", "record", "field N", "not editing",
                                             "changed"};
  EXPECT_EQ(link.Log, expected);
  source.AutoEdit = false;
  EXPECT_FALSE(link.Edit());
  // A read-only link refuses Edit even with AutoEdit back on, and the dataset stays in browse.
  link.SetReadOnly(true);
  source.AutoEdit = true;
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds.State(), dsBrowse);
}

// DisableControls nests. The first EnableControls still sends nothing, and only the outer one
// sends a single "changed" for all the scrolling, Edit and Cancel that happened while disabled.
TEST_F(DataLinkTest, DisableControlsSendsOneChangeAtTheEnd) {
  int data_changes = 0, state_changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++data_changes; };
  source.OnStateChange = [&](TDataSource&) { ++state_changes; };
  link.Log.clear();
  ds.DisableControls();
  ds.DisableControls();
  for (ds.First(); !ds.Eof(); ds.Next()) {
  }
  ds.Edit();
  ds.Cancel();
  ds.EnableControls();
  EXPECT_TRUE(link.Log.empty());
  ds.EnableControls();
  EXPECT_EQ(data_changes, 1);
  EXPECT_EQ(link.Log, std::vector<std::string>{"changed"});
  EXPECT_EQ(state_changes, 0);  // back in browse: no state change to report
}

TEST_F(DataLinkTest, EitherSideMayBeDestroyedFirst) {
  // Made on the heap so the dataset can be destroyed while the source still points at it.
  auto* other = new TMemDataSet;
  other->FieldDefs().Add("X", ftInteger);
  other->Open();
  // Switching the source to another open dataset keeps the link active.
  source.SetDataSet(other);
  EXPECT_TRUE(link.Active());
  delete other;
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  {
    TDataSource temp;
    temp.SetDataSet(&ds);
    TLogLink l;
    l.SetDataSource(&temp);
  }
  auto* l2 = new TLogLink;
  {
    TDataSource temp;
    l2->SetDataSource(&temp);
  }
  EXPECT_EQ(l2->DataSource(), nullptr);
  delete l2;
}

}  // namespace
}  // namespace dataset
