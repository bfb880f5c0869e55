// TDataSet over the in-memory dataset: states, events, editing sequences,
// bookmarks, navigation, filters, searching and random row access.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/data_source.h"
#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"
#include "tests/support/mem_dataset.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

// The check table's shape: SNo and Book_ID; `n` records with Book_ID 10, 20, ...
class DataSetTest : public ::testing::Test {
 protected:
  // Only field definitions are set here. Tests open the dataset themselves, mostly through Fill,
  // so each starts inactive.
  void SetUp() override {
    ds.SetName("Table1");
    ds.FieldDefs().Add("Book_ID", ftInteger);
    ds.FieldDefs().Add("Title", ftString, 20);
  }
  void Fill(int n) {
    ds.Open();
    // Record i holds Book_ID i*10 and Title "t"+i. For example, Fill(3) gives (10,"t1"), (20,"t2")
    // and (30,"t3").
    for (int i = 1; i <= n; ++i) ds.AppendRecord({std::int64_t{i * 10}, "t" + std::to_string(i)});
    ds.First();
  }
  int Book() { return ds.FieldByName("Book_ID")->AsInteger(); }
  // Leaves the cursor at the end (Eof), and sees only the records the current filter lets through.
  // Callers reposition before relying on the current record.
  std::vector<int> All() {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(Book());
    return out;
  }
  // Records every event of the dataset in order.
  void Trace() {
    // Each handler captures a string-literal pointer, which stays valid for the life of the test.
    auto on = [this](const char* name) {
      return [this, name](TDataSet&) { events.push_back(name); };
    };
    ds.BeforeOpen = on("BeforeOpen");
    ds.AfterOpen = on("AfterOpen");
    ds.BeforeClose = on("BeforeClose");
    ds.AfterClose = on("AfterClose");
    ds.BeforeInsert = on("BeforeInsert");
    ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit");
    ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost");
    ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel");
    ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete");
    ds.AfterDelete = on("AfterDelete");
    ds.BeforeScroll = on("BeforeScroll");
    ds.AfterScroll = on("AfterScroll");
    ds.OnNewRecord = on("OnNewRecord");
  }
  TMemDataSet ds;
  std::vector<std::string> events;
};

TEST_F(DataSetTest, OpenCloseStatesAndDefaultFields) {
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_FALSE(ds.Active());
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  // A second Open and a second Close are both tolerated without error.
  ds.Open();  // no effect when open
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
  ds.Close();
}

TEST_F(DataSetTest, OperationsCheckTheState) {
  EXPECT_THROW(ds.Next(), EDatabaseError);
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_THROW(ds.RecordCount(), EDatabaseError);
  Fill(0);
  // After Fill(0) the dataset is open but in browse and empty. Post outside editing, Delete with
  // no record and assigning a field in browse all throw.
  EXPECT_THROW(ds.Post(), EDatabaseError);    // not editing
  EXPECT_THROW(ds.Delete(), EDatabaseError);  // empty
  EXPECT_THROW(ds.FieldByName("Book_ID")->SetAsInteger(1), EDatabaseError);
  try {
    ds.FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The expected text is passed through Sjis, so it is compared in the same encoding the dataset
    // uses for its messages.
    EXPECT_EQ(e.Message(), platform::Sjis("項目 'Nope' が見つかりません"));
  }
  // ReadOnlyData is checked by Append before any state change, so the dataset stays in browse.
  ds.ReadOnlyData = true;
  try {
    ds.Append();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot modify a read-only dataset.");
  }
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, EventOrder) {
  Trace();
  ds.Open();
  ds.Append();
  ds.FieldByName("Book_ID")->SetAsInteger(1);
  ds.Post();
  ds.Edit();
  ds.FieldByName("Book_ID")->SetAsInteger(2);
  ds.Cancel();
  ds.Delete();
  ds.Close();
  // Append on an empty dataset fires scroll events around OnNewRecord and AfterInsert. Delete
  // fires them between BeforeDelete and AfterDelete. Edit, Post and Cancel fire no scroll events.
  const std::vector<std::string> expected = {
      "BeforeOpen",  "AfterOpen",    "BeforeInsert", "BeforeScroll", "OnNewRecord",
      "AfterInsert", "AfterScroll",  "BeforePost",   "AfterPost",    "BeforeEdit",
      "AfterEdit",   "BeforeCancel", "AfterCancel",  "BeforeDelete", "BeforeScroll",
      "AfterDelete", "AfterScroll",  "BeforeClose",  "AfterClose"};
  EXPECT_EQ(events, expected);
}

TEST_F(DataSetTest, AppendPostsAndKeepsOrder) {
  Fill(3);
  EXPECT_EQ(All(), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Append();
  EXPECT_EQ(ds.State(), dsInsert);
  // The record is unnumbered until posted. Modified turns true on the first field assignment, and
  // the string is parsed into the integer field.
  EXPECT_EQ(ds.RecNo(), -1);  // a new record has no number yet
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("Book_ID")->SetAsString("412345678");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Book(), 412345678);
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(All(), (std::vector<int>{10, 20, 30, 412345678}));
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecord) {
  Fill(3);
  // The current record is 20, so the inserted 15 takes RecNo 2 and 20 moves down.
  ds.Next();
  ds.Insert();
  ds.FieldByName("Book_ID")->SetAsInteger(15);
  ds.Post();
  EXPECT_EQ(Book(), 15);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(All(), (std::vector<int>{10, 15, 20, 30}));
  ds.Last();
  // Cancelling an Insert on the last record returns to that record, 30, and stores nothing.
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(Book(), 30);
  ds.First();
  ds.Insert();  // on the first record
  ds.FieldByName("Book_ID")->SetAsInteger(5);
  ds.Post();
  EXPECT_EQ(All(), (std::vector<int>{5, 10, 15, 20, 30}));
}

TEST_F(DataSetTest, FailedPostLeavesTheRecordPendingAndTheNextAppendPostsItFirst) {
  Fill(1);
  ds.Append();
  ds.FieldByName("Book_ID")->SetAsString("12345");
  // FailPosts makes the next that many posts throw. The record stays in insert with its value, and
  // StoredCount is unchanged at 1.
  ds.FailPosts = 1;
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("Book_ID")->AsInteger(), 12345);
  EXPECT_EQ(ds.StoredCount(), 1);
  // A second failure of the pending record stops the Append.
  ds.FailPosts = 1;
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("Book_ID")->AsInteger(), 12345);
  // The next scan: Append posts the pending record, then appends.
  ds.Append();
  EXPECT_EQ(ds.StoredCount(), 2);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.FieldByName("Book_ID")->IsNull());
  ds.FieldByName("Book_ID")->SetAsString("67890");
  ds.Post();
  EXPECT_EQ(All(), (std::vector<int>{10, 12345, 67890}));
}

TEST_F(DataSetTest, UnmodifiedPendingRecordIsCancelledNotPosted) {
  Fill(1);
  ds.Append();
  // The first new record is untouched, so this second Append cancels it instead of posting it.
  // That is why the explicit Post below brings StoredCount only from 1 to 2.
  ds.Append();
  ds.Post();  // nothing assigned: still posted when asked explicitly
  EXPECT_EQ(ds.StoredCount(), 2);
  ds.Append();
  ds.Next();  // moving cancels the untouched new record
  EXPECT_EQ(ds.StoredCount(), 2);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, OnPostErrorCanRetryOrAbort) {
  Fill(0);
  int calls = 0;
  ds.OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
    ++calls;
    // First failure → daRetry. The retried post succeeds because FailPosts was used up. The second
    // failure → daAbort, which raises EAbort and keeps the insert pending.
    action = calls == 1 ? daRetry : daAbort;
  };
  ds.Append();
  ds.FieldByName("Book_ID")->SetAsInteger(1);
  ds.FailPosts = 1;
  ds.Post();  // fails once, retried
  EXPECT_EQ(ds.StoredCount(), 1);
  ds.Append();
  ds.FieldByName("Book_ID")->SetAsInteger(2);
  ds.FailPosts = 1;
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSetTest, EditPostCancelAndOldValue) {
  Fill(3);
  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("Book_ID")->SetAsInteger(99);
  // OldValue still gives the stored 20 while NewValue gives the edit, until Cancel or Post.
  EXPECT_EQ(std::get<std::int64_t>(ds.FieldByName("Book_ID")->OldValue()), 20);
  EXPECT_EQ(std::get<std::int64_t>(ds.FieldByName("Book_ID")->NewValue()), 99);
  ds.Cancel();
  EXPECT_EQ(Book(), 20);
  ds.Edit();
  ds.FieldByName("Book_ID")->SetAsInteger(21);
  ds.Post();
  EXPECT_EQ(Book(), 21);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(All(), (std::vector<int>{10, 21, 30}));
  // The dataset is already open, so Fill(0) only calls First. The empty dataset below shows Edit
  // falling back to an insert.
  Fill(0);  // Edit of an empty dataset inserts
  ds.Close();
  TMemDataSet empty;
  empty.FieldDefs().Add("X", ftInteger);
  empty.Open();
  empty.Edit();
  EXPECT_EQ(empty.State(), dsInsert);
}

TEST_F(DataSetTest, DeleteMovesToTheNextOrLastRecord) {
  Fill(3);
  ds.Next();
  // Deleting 20 moves to the next record, 30. Deleting 30, now the last, moves to the new last
  // record, 10. Deleting 10 leaves the dataset empty and at Eof.
  ds.Delete();
  EXPECT_EQ(Book(), 30);
  ds.Delete();
  EXPECT_EQ(Book(), 10);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
}

TEST_F(DataSetTest, RequiredFieldsAreChecked) {
  // Set on the definition before opening. A Post with Book_ID still null throws, and the record
  // stays in insert so it can be filled and posted again.
  ds.FieldDefs()[0].Required = true;
  Fill(0);
  ds.Append();
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Book_ID' must have a value.");
  }
  EXPECT_EQ(ds.State(), dsInsert);
}

TEST_F(DataSetTest, CloseDiscardsAPendingInsert) {
  Fill(1);
  ds.Append();
  ds.FieldByName("Book_ID")->SetAsInteger(5);
  // Close drops the pending insert without posting it, so the reopened dataset still has one
  // record.
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, NavigationAndRecNo) {
  Fill(5);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
  // MoveBy returns the distance actually moved. From record 3, +10 stops at record 5 and returns
  // 2. From record 5, -10 stops at record 1 and returns -4.
  EXPECT_EQ(ds.MoveBy(2), 2);
  EXPECT_EQ(Book(), 30);
  EXPECT_EQ(ds.MoveBy(10), 2);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Book(), 50);
  ds.Next();
  EXPECT_EQ(Book(), 50);
  EXPECT_EQ(ds.MoveBy(-10), -4);
  EXPECT_TRUE(ds.Bof());
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 5);
  ds.SetRecNo(3);
  EXPECT_EQ(Book(), 30);
  std::vector<int> back;
  for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(Book());
  EXPECT_EQ(back, (std::vector<int>{50, 40, 30, 20, 10}));
}

TEST_F(DataSetTest, BookmarksGoBackAndCompare) {
  Fill(5);
  ds.SetRecNo(2);
  TBookmark b2 = ds.GetBookmark();
  ds.SetRecNo(4);
  TBookmark b4 = ds.GetBookmark();
  ds.First();
  ds.GotoBookmark(b4);
  EXPECT_EQ(Book(), 40);
  EXPECT_TRUE(ds.BookmarkValid(b2));
  // Bookmarks compare by record position. An empty bookmark sorts after any present one.
  EXPECT_LT(ds.CompareBookmarks(b2, b4), 0);
  EXPECT_GT(ds.CompareBookmarks(b4, b2), 0);
  EXPECT_EQ(ds.CompareBookmarks(b2, b2), 0);
  // Missing bookmarks sort after present ones; two missing are equal.
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks(b2, {}), -1);
  EXPECT_EQ(ds.CompareBookmarks({}, b2), 1);
  ds.GotoBookmark(b2);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(b2));
  // After its record is deleted, b2 is invalid and GotoBookmark throws. A malformed bookmark
  // throws too.
  EXPECT_THROW(ds.GotoBookmark(b2), EDatabaseError);
  EXPECT_THROW(ds.GotoBookmark(TBookmark("xy")), EDatabaseError);
  ds.Append();
  EXPECT_TRUE(ds.GetBookmark().empty());  // a new record has none
  ds.Cancel();
}

TEST_F(DataSetTest, FilterRecordHidesRecordsAndFindUsesIt) {
  Fill(6);
  // Setting a handler alone hides nothing, but FindFirst, FindNext and FindLast already use it to
  // pick the records 20, 40 and 60.
  ds.SetOnFilterRecord([this](TDataSet& d, bool& accept) {
    accept = d.FieldByName("Book_ID")->AsInteger() % 20 == 0;
    (void)this;
  });
  EXPECT_EQ(All(), (std::vector<int>{10, 20, 30, 40, 50, 60}));  // not filtered yet
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(Book(), 20);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(Book(), 40);
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(Book(), 60);
  EXPECT_FALSE(ds.FindNext());
  EXPECT_FALSE(ds.Found());
  // Once filtered, RecordCount and RecNo count only the visible records.
  ds.SetFiltered(true);
  EXPECT_EQ(All(), (std::vector<int>{20, 40, 60}));
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Last();
  EXPECT_EQ(ds.RecNo(), 3);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(DataSetTest, FilterHandlerExceptionAcceptsTheRecordAndIsReported) {
  Fill(2);
  std::vector<std::string> reported;
  // An exception from the filter handler is passed to this handler, and the record counts as
  // accepted.
  SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
  ds.SetOnFilterRecord([](TDataSet&, bool&) { throw EDatabaseError("bad filter"); });
  ds.SetFiltered(true);
  EXPECT_EQ(All(), (std::vector<int>{10, 20}));
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported[0], "bad filter");
  SetApplicationExceptionHandler(nullptr);
}

TEST_F(DataSetTest, LocateMovesLookupDoesNot) {
  Fill(4);
  EXPECT_TRUE(ds.Locate("Book_ID", {std::int64_t{30}}, {}));
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_TRUE(ds.Locate("Title", {std::string("T2")}, {loCaseInsensitive}));
  EXPECT_EQ(Book(), 20);
  // Without loCaseInsensitive, "T2" does not match "t2". The failed Locate leaves the cursor where
  // it was.
  EXPECT_FALSE(ds.Locate("Title", {std::string("T2")}, {}));
  EXPECT_EQ(Book(), 20);
  // The field list is split on ';' and values pair up in order. With loPartialKey, "t" matches
  // "t4" as a prefix.
  EXPECT_TRUE(ds.Locate("Book_ID;Title", {std::int64_t{40}, std::string("t")}, {loPartialKey}));
  EXPECT_EQ(Book(), 40);
  const TVariant title = ds.Lookup("Book_ID", {std::int64_t{10}}, "Title");
  EXPECT_EQ(std::get<std::string>(title), "t1");
  EXPECT_EQ(Book(), 40);
  EXPECT_TRUE(VarIsNull(ds.Lookup("Book_ID", {std::int64_t{11}}, "Title")));
}

TEST_F(DataSetTest, RandomRowAccessLeavesTheCurrentRecordAlone) {
  Fill(50);
  ds.SetRecNo(7);
  TDataSource source;
  source.SetDataSet(&ds);
  int changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  std::vector<TField*> fields = {ds.FieldByName("Book_ID"), ds.FieldByName("Title")};
  std::vector<std::string> texts;
  // Rows are record numbers from 1. Rows 0 and 51 are out of range and return false. None of these
  // reads moves the cursor, changes the state or notifies the source.
  ASSERT_TRUE(ds.GetDisplayTextsAt(40, fields, texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"400", "t40"}));
  ASSERT_TRUE(ds.GetDisplayTextsAt(1, fields, texts));
  EXPECT_EQ(texts[0], "10");
  EXPECT_FALSE(ds.GetDisplayTextsAt(51, fields, texts));
  EXPECT_FALSE(ds.GetDisplayTextsAt(0, fields, texts));
  EXPECT_EQ(Book(), 70);
  EXPECT_EQ(ds.RecNo(), 7);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(changes, 0);
  // Painting rows in order walks the cursor once, not once per row.
  ds.GetRecordCalls = 0;
  for (int row = 20; row <= 30; ++row) ASSERT_TRUE(ds.GetDisplayTextsAt(row, fields, texts));
  EXPECT_EQ(texts[0], "300");
  // Eleven rows read in ascending order take at most 30 record fetches.
  EXPECT_LE(ds.GetRecordCalls, 30);
  // The window is still right around the current record afterwards.
  ds.Next();
  EXPECT_EQ(Book(), 80);
  ds.Prior();
  ds.Prior();
  EXPECT_EQ(Book(), 60);
  // While editing, the current row shows the value being edited.
  ds.Edit();
  ds.FieldByName("Book_ID")->SetAsInteger(61);
  // Row 6 is the record being edited, so it shows the unposted 61. The other rows show stored
  // values.
  ASSERT_TRUE(ds.GetDisplayTextsAt(6, fields, texts));
  EXPECT_EQ(texts[0], "61");
  ASSERT_TRUE(ds.GetDisplayTextsAt(5, fields, texts));
  EXPECT_EQ(texts[0], "50");
  ds.Post();
  EXPECT_EQ(Book(), 61);
  EXPECT_EQ(ds.RecNo(), 6);
}

TEST_F(DataSetTest, BlockReadMovesWithoutTellingControls) {
  Fill(5);
  TDataSource source;
  source.SetDataSet(&ds);
  int changes = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
  // A positive block-read size switches the state to dsBlockRead. Scrolling then sends no data
  // changes and editing is refused. A size of 0 returns to browse with one change notice.
  ds.SetBlockReadSize(10);
  EXPECT_EQ(ds.State(), dsBlockRead);
  int n = 0;
  for (; !ds.Eof(); ds.Next()) ++n;
  EXPECT_EQ(n, 5);
  EXPECT_EQ(changes, 0);
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  ds.SetBlockReadSize(0);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(changes, 1);
}

TEST_F(DataSetTest, PersistentFieldsAreBoundByNameAndSurviveClose) {
  // A field owned by the dataset and bound to its definition by name. Because it is the only
  // persistent field, Title gets no field object.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("Book_ID");
  id->SetDisplayLabel(platform::Sjis("図書登録番号"));
  id->SetDataSet(&ds);
  Fill(2);
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 1);  // Title stays in the record, unseen
  // FieldNo is the position of Book_ID among the definitions, counted from 1.
  EXPECT_EQ(id->FieldNo(), 1);
  EXPECT_EQ(id->AsInteger(), 10);
  EXPECT_THROW(id->SetFieldName("Other"), EDatabaseError);  // open dataset
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 1);
  // A persistent field without definition, or of another type, fails the open.
  auto* bad = new TStringField(&ds);
  bad->SetFieldName("Missing");
  bad->SetDataSet(&ds);
  // A persistent field with no matching definition makes Open throw and leave the dataset
  // inactive.
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  // Renaming is allowed here because the dataset is closed. Deleting the field removes it from the
  // field list.
  bad->SetFieldName("Book_ID_2");
  delete bad;
  EXPECT_EQ(ds.FieldCount(), 1);
  auto* wrong = new TFloatField(&ds);
  wrong->SetFieldName("Title");
  wrong->SetDataSet(&ds);
  // A float field bound to the string definition Title also fails the open. Once it is deleted,
  // Open succeeds again.
  EXPECT_THROW(ds.Open(), EDatabaseError);
  delete wrong;
  ds.Open();
  EXPECT_TRUE(ds.Active());
}

}  // namespace
}  // namespace dataset
