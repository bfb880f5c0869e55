// The table component and its dataset: creating tables from definitions,
// existence, opening, definitions read back, index selection, paths as
// table names, and the check form's sequence.
#include "engine/components/rizoda_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/database_error.h"
#include "base/engine_error.h"
#include "dataset/std_fields.h"
#include "platform/directories.h"
#include "tests/engine/components/component_test.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;
using kvltest::CodeOf;
using kvltest::ErrorOf;

// The string given to ComponentTest is the session name that the hand-built components below pass
// to SetSessionName, so they join the fixture's session.
class TableTest : public kvltest::ComponentTest {
 protected:
  TableTest() : ComponentTest("TableTest") {}

  // The check table's definition (as the check form makes it).
  void DefineCheckTable(TRIZODATable& t) {
    // Cleared first, so calling this on a component that already holds definitions leaves exactly
    // these two fields.
    t.FieldDefs().Clear();
    t.FieldDefs().Add("SNo", ftAutoInc, 0, false);
    t.FieldDefs().Add("Book_ID", ftInteger, 0, false);
    t.IndexDefs().Clear();
    // The primary index has an empty name; the read-back below expects Name "" and only ixPrimary
    // among its options.
    t.IndexDefs().Add("", "SNo", {ixPrimary});
  }
};

TEST_F(TableTest, CheckTableIsCreatedOpenedAndReadBack) {
  auto t = Table("ChkTBL");
  // No files exist before CreateTable, so Exists answers false without raising.
  EXPECT_FALSE(t->Exists());
  DefineCheckTable(*t);
  t->CreateTable();
  EXPECT_TRUE(t->Exists());
  EXPECT_TRUE(platform::FileExists(FDir.File("ChkTBL.DAT")));
  EXPECT_TRUE(platform::FileExists(FDir.File("ChkTBL.IDX")));
  // The definition has no BLOB field, so no BLB file is written.
  EXPECT_FALSE(platform::FileExists(FDir.File("ChkTBL.BLB")));
  EXPECT_EQ(t->Reasons(), 0);
  // CreateTable leaves no database attached to the component; one is attached only while it is
  // open (207).
  EXPECT_EQ(t->Database(), nullptr);

  // A second component without persistent fields gets SNo and Book_ID.
  auto t2 = Table("ChkTBL");
  t2->Open();
  ASSERT_EQ(t2->FieldCount(), 2);
  EXPECT_EQ(t2->Fields()[0]->FieldName(), "SNo");
  EXPECT_EQ(t2->Fields()[0]->DataType(), ftAutoInc);
  EXPECT_EQ(t2->Fields()[1]->FieldName(), "Book_ID");
  EXPECT_EQ(t2->Fields()[1]->DataType(), ftInteger);
  // Origin joins the table name and the field name with a dot.
  EXPECT_EQ(t2->Fields()[1]->Origin, "ChkTBL.Book_ID");
  EXPECT_TRUE(t2->IsEmpty());
  EXPECT_TRUE(t2->Eof());
  EXPECT_EQ(t2->RecordCount(), 0);
  EXPECT_TRUE(t2->Exists());
  // Reasons is 1 while this component is open and returns to 0 at Close (217).
  EXPECT_EQ(t2->Reasons(), 1);
  ASSERT_NE(t2->Database(), nullptr);
  // No database component names this path, so the database the open component attached is a
  // temporary one.
  EXPECT_TRUE(t2->Database()->Temporary());

  // Updated is cleared first so that Update reads the index definitions from the open table again.
  t2->IndexDefs().Updated = false;
  t2->IndexDefs().Update();
  ASSERT_EQ(t2->IndexDefs().Count(), 1);
  EXPECT_EQ(t2->IndexDefs()[0].Name, "");
  EXPECT_EQ(t2->IndexDefs()[0].Fields, "SNo");
  EXPECT_TRUE(t2->IndexDefs()[0].Options.Contains(ixPrimary));
  t2->Close();
  EXPECT_EQ(t2->Reasons(), 0);
}

TEST_F(TableTest, KeepRowIdsStoresTheAutoIncrementValueGiven) {
  auto t = Table("ChkTBL");
  DefineCheckTable(*t);
  t->CreateTable();
  t->SetKeepRowIds(true);
  t->Open();
  EXPECT_NE(ErrorOf([&] { t->SetKeepRowIds(false); }), "(no error)");  // only while closed
  t->Append();
  t->FieldByName("SNo")->SetAsInteger(100);
  t->FieldByName("Book_ID")->SetAsInteger(7);
  t->Post();
  t->Close();
  t->SetKeepRowIds(false);
  t->Open();
  t->Append();
  t->FieldByName("SNo")->SetAsInteger(5);  // replaced: the counter goes on after 100
  t->Post();
  t->First();
  // With KeepRowIds the given SNo of 100 was stored; without it the 5 was replaced, and the
  // counter went on to 101.
  EXPECT_EQ(t->FieldByName("SNo")->AsInteger(), 100);
  t->Next();
  EXPECT_EQ(t->FieldByName("SNo")->AsInteger(), 101);
}

// A bulk load through the component: records posted during it are not in
// the indexes until it ends, a refused record leaves nothing, and the end
// shows every record in key order from the first.
TEST_F(TableTest, BulkLoadPostsFirstAndIndexesAtTheEnd) {
  auto t = Table("ChkTBL");
  DefineCheckTable(*t);
  t->IndexDefs().Add("ByBook", "Book_ID", {ixUnique});
  t->CreateTable();
  // On a closed component the refusal comes from the dataset layer, which reports code -1, not an
  // engine code.
  EXPECT_EQ(CodeOf([&] { t->BeginBulkLoad(); }), -1);  // closed: a dataset error
  // Bulk load needs exclusive use; the shared component at the end is refused with
  // RIZODA_NEEDEXCLACCESS.
  t->SetExclusive(true);
  t->Open();
  t->BeginBulkLoad();
  // Book_ID is 5000 - i, from 4999 (i = 1) down to 3000 (i = 2000); i = 1500 is given 4999 instead
  // of 3500.
  for (int i = 1; i <= 2000; ++i) {
    t->Append();
    t->FieldByName("Book_ID")->SetAsInteger(i == 1500 ? 4999 : 5000 - i);  // 4999 is the first's
    if (i == 1500) {
      // The unique ByBook key is checked at Post even during the load, so the duplicate 4999 is
      // refused.
      EXPECT_EQ(CodeOf([&] { t->Post(); }), RIZODA_KEYVIOL);
      // Cancel drops the refused append so the next iteration starts a fresh Append.
      t->Cancel();
      continue;
    }
    t->Post();
  }
  EXPECT_TRUE(t->IsEmpty());  // the indexes know nothing of the load yet
  t->EndBulkLoad();
  // 2000 appends minus the one refused leave 1999 records.
  EXPECT_EQ(t->RecordCount(), 1999);
  // After EndBulkLoad the cursor is on the first record in primary order, SNo 1.
  EXPECT_EQ(t->FieldByName("SNo")->AsInteger(), 1);
  t->SetIndexName("ByBook");
  t->First();
  // The smallest key is 5000 - 2000 = 3000; 3500 is absent because its append was refused.
  EXPECT_EQ(t->FieldByName("Book_ID")->AsInteger(), 3000);
  t->Last();
  EXPECT_EQ(t->FieldByName("Book_ID")->AsInteger(), 4999);
  t->Close();
  auto shared = Table("ChkTBL");
  shared->Open();
  EXPECT_EQ(CodeOf([&] { shared->BeginBulkLoad(); }), RIZODA_NEEDEXCLACCESS);
}

TEST_F(TableTest, NavigationOnAnEmptyTableMeetsTheEndsWithoutRaising) {
  auto t = Table("Empty");
  DefineCheckTable(*t);
  t->CreateTable();
  t->Open();
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->Prior();
  EXPECT_TRUE(t->Bof());
  t->Last();
  t->First();
  EXPECT_TRUE(t->IsEmpty());
  // An empty table reports RecNo -1 after moving to either end.
  EXPECT_EQ(t->RecNo(), -1);
}

TEST_F(TableTest, DefinitionsWithoutOpening) {
  auto t = Table("Defs");
  t->FieldDefs().Add("A", ftString, 10, true);
  t->FieldDefs().Add("B", ftInteger);
  t->FieldDefs().Add("C", ftDate);
  t->IndexDefs().Add("ByB", "B", {ixUnique});
  t->IndexDefs().Add("ByCA", "C;A", {ixDescending, ixCaseInsensitive});
  t->IndexDefs().Add("", "A", {ixPrimary});  // moved first
  t->CreateTable();
  // The primary definition added last now sits at position 0 in the component's own IndexDefs.
  EXPECT_EQ(t->IndexDefs()[0].Name, "");

  // A second component reads the stored definitions without being opened.
  auto r = Table("Defs");
  r->FieldDefs().Update();
  ASSERT_EQ(r->FieldDefs().Count(), 3);
  EXPECT_EQ(r->FieldDefs()[0].Name, "A");
  EXPECT_EQ(r->FieldDefs()[0].DataType, ftString);
  EXPECT_EQ(r->FieldDefs()[0].Size, 10);
  EXPECT_TRUE(r->FieldDefs()[0].Required);
  EXPECT_EQ(r->FieldDefs()[2].DataType, ftDate);
  r->IndexDefs().Update();
  ASSERT_EQ(r->IndexDefs().Count(), 3);
  EXPECT_EQ(r->IndexDefs()[0].Fields, "A");
  EXPECT_TRUE(r->IndexDefs()[0].Options.Contains(ixPrimary));
  EXPECT_EQ(r->IndexDefs()[1].Name, "ByB");
  // The options come back exactly as given, with no other flags added.
  EXPECT_TRUE(r->IndexDefs()[1].Options == TIndexOptions{ixUnique});
  EXPECT_EQ(r->IndexDefs()[2].Fields, "C;A");
  EXPECT_TRUE(r->IndexDefs()[2].Options == (TIndexOptions{ixDescending, ixCaseInsensitive}));
  EXPECT_EQ(r->Reasons(), 0);

  // Index selection by name and by field names.
  r->SetIndexFieldNames("C;A");
  EXPECT_EQ(r->IndexName(), "");
  r->Open();
  // At Open the field list C;A is matched to the index ByCA.
  EXPECT_EQ(r->Handle()->ActiveIndexName(), "ByCA");
  EXPECT_EQ(r->KeyFieldCount(), 2);
  r->SetIndexName("ByB");
  EXPECT_EQ(r->IndexFieldNames(), "");
  EXPECT_EQ(r->Handle()->ActiveIndexName(), "ByB");
  EXPECT_EQ(r->IndexField(0).FieldName(), "B");
  // ByB has a single key field, so position 1 is out of range.
  EXPECT_EQ(ErrorOf([&] { r->IndexField(1); }), "Field index out of range.");
  // No index has the fields B;C; the message names the list and the ByB selection stays in force.
  EXPECT_NE(ErrorOf([&] { r->SetIndexFieldNames("B;C"); }).find("B;C"), std::string::npos);
  EXPECT_EQ(r->Handle()->ActiveIndexName(), "ByB");
}

TEST_F(TableTest, NoIndexDefinitionsGivePhysicalOrder) {
  auto t = Table("Heap");
  t->FieldDefs().Add("N", ftInteger);
  t->CreateTable();
  t->Open();
  // With no index definitions there is no primary index, so records come in physical order and a
  // bookmark is 4 bytes.
  EXPECT_TRUE(t->Handle()->NoPrimaryIndex());
  EXPECT_TRUE(t->Handle()->PhysicalOrder());
  EXPECT_EQ(t->BookmarkSize(), 4);
  t->IndexDefs().Update();
  EXPECT_EQ(t->IndexDefs().Count(), 0);
}

TEST_F(TableTest, CreateTableFromPersistentFields) {
  TComponent form;
  TRIZODATable t(&form);
  t.SetSessionName("TableTest");
  t.SetDatabaseName(FDir.path());
  t.SetTableName("Persist");
  auto* f = new TIntegerField(&form);
  f->SetFieldName("Book_ID");
  f->SetDataSet(&t);
  auto* calc = new TIntegerField(&form);
  calc->SetFieldName("Twice");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&t);
  // The table is created from the persistent data fields; the calculated Twice is not stored, so
  // one field definition is read back.
  t.CreateTable();
  auto r = Table("Persist");
  r->FieldDefs().Update();
  ASSERT_EQ(r->FieldDefs().Count(), 1);
  EXPECT_EQ(r->FieldDefs()[0].Name, "Book_ID");
  t.Open();
  EXPECT_EQ(t.FieldCount(), 2);
  // Open shows both persistent fields; the stored Book_ID gets field number 1.
  EXPECT_EQ(t.Fields()[0]->FieldNo(), 1);
}

TEST_F(TableTest, WideStringAndGuidReachTheEngineAsEmptyStringsAndAreRefused) {
  for (TFieldType kind : {ftWideString, ftGuid}) {
    auto t = Table(std::string("W") + FieldTypeName(kind));
    t->FieldDefs().Add("X", kind, 20);
    EXPECT_EQ(CodeOf([&] { t->CreateTable(); }), RIZODA_INVALIDFLDTYPE);
    // A refused create leaves no table behind, and the component stays unopened.
    EXPECT_FALSE(t->Exists());
    EXPECT_EQ(t->Reasons(), 0);
  }
}

TEST_F(TableTest, CreateErrors) {
  auto t = Table("Errs");
  DefineCheckTable(*t);
  t->CreateTable();
  // Creating a table that already exists on disk is refused with RIZODA_TABLEEXISTS.
  EXPECT_EQ(CodeOf([&] { t->CreateTable(); }), RIZODA_TABLEEXISTS);
  auto u = Table("Errs2");
  u->FieldDefs().Add("A", ftInteger);
  u->IndexDefs().Add("X", "A;Nope", {});
  // An index over an unknown field is refused; the message quotes the field name.
  EXPECT_NE(ErrorOf([&] { u->CreateTable(); }).find("'Nope'"), std::string::npos);
  EXPECT_EQ(u->Reasons(), 0);
  u->IndexDefs().Clear();
  // Thirty-one secondary index definitions are more than the engine accepts.
  for (int i = 0; i < 31; ++i) u->IndexDefs().Add("I" + std::to_string(i), "A", {});
  EXPECT_EQ(CodeOf([&] { u->CreateTable(); }), RIZODA_INDEXLIMIT);
  t->Open();
  // While the component is open, creating, renaming and changing exclusive use are all refused.
  EXPECT_NE(ErrorOf([&] { t->CreateTable(); }), "(no error)");
  EXPECT_NE(ErrorOf([&] { t->SetTableName("Other"); }), "(no error)");
  EXPECT_NE(ErrorOf([&] { t->SetExclusive(true); }), "(no error)");
  auto missing = Table("Missing");
  // A table whose files are missing answers RIZODA_OSENOENT, and the component stays inactive.
  EXPECT_EQ(CodeOf([&] { missing->Open(); }), RIZODA_OSENOENT);
  EXPECT_FALSE(missing->Active());
  EXPECT_EQ(missing->Reasons(), 0);
  auto unnamed = Table("");
  // An empty table name is refused at Open with its own message, while Exists answers false
  // without raising.
  EXPECT_EQ(ErrorOf([&] { unnamed->Open(); }), "Missing table name.");
  EXPECT_FALSE(unnamed->Exists());
}

TEST_F(TableTest, ATableNameWithAPathSetsTheDatabaseName) {
  TRIZODATable t;
  t.SetSessionName("TableTest");
  // A table name that carries a directory is split: the directory becomes the database name, the
  // rest the table name.
  t.SetTableName(FDir.File("ChkTBL"));
  EXPECT_EQ(t.TableName(), "ChkTBL");
  EXPECT_EQ(t.DatabaseName(), FDir.dir());
  DefineCheckTable(t);
  t.CreateTable();
  EXPECT_TRUE(platform::FileExists(FDir.File("ChkTBL.DAT")));
  TRIZODATable m;
  m.SetDatabaseName("Memory");
  // For the in-memory database the slash is part of the name and nothing is split off.
  m.SetTableName("a/b");
  EXPECT_EQ(m.TableName(), "a/b");
}

TEST_F(TableTest, ExistsOnAnOpenTableDoesNotLookAtTheFiles) {
  auto t = Table("Open");
  DefineCheckTable(*t);
  t->CreateTable();
  t->Open();
  kvltest::WriteFileBytes(FDir.File("Open.DAT.gone"), "");
  // The data file is moved away while the table is open.
  std::rename(FDir.File("Open.DAT").c_str(), FDir.File("Open.DAT.gone").c_str());
  // An open component answers from its open state; after Close, Exists looks at the files and
  // finds no data file.
  EXPECT_TRUE(t->Exists());
  t->Close();
  EXPECT_FALSE(t->Exists());
}

TEST_F(TableTest, AnUnknownSessionNameFailsFirst) {
  TRIZODATable t;
  t.SetSessionName("NoSuch");
  t.SetTableName("X");
  // The session name is resolved before anything else, so both Open and Exists fail on it.
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Session name NoSuch is not valid.");
  EXPECT_EQ(ErrorOf([&] { t.Exists(); }), "Session name NoSuch is not valid.");
}

TEST_F(TableTest, TwoComponentsOnOnePathShareTheTemporaryDatabase) {
  auto a = Table("S");
  DefineCheckTable(*a);
  a->CreateTable();
  auto b = Table("S");
  a->Open();
  b->Open();
  // Both components open the same path and share one temporary database, counted twice.
  EXPECT_EQ(a->Database(), b->Database());
  EXPECT_EQ(a->Database()->RefCount(), 2);
  // Deactivating the session closes both tables.
  FSession->SetActive(false);
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(b->Active());
  EXPECT_EQ(a->Database(), nullptr);
}

TEST_F(TableTest, CheckFormSequence) {
  auto t1 = Table("ChkTBL");
  DefineCheckTable(*t1);
  // The table is created only when missing, so rerunning the sequence does not raise
  // RIZODA_TABLEEXISTS.
  if (!t1->Exists()) t1->CreateTable();
  t1->Open();
  t1->Append();
  // A record being appended and not yet posted has no record number, so RecNo is -1.
  EXPECT_EQ(t1->RecNo(), -1);
  // The text is parsed as an integer, so the leading zeros are dropped and 12345 is stored (473).
  t1->FieldByName("Book_ID")->SetText("000012345");
  t1->Post();
  auto t2 = Table("ChkTBL");
  t2->Open();
  EXPECT_EQ(t2->FieldByName("SNo")->AsInteger(), 1);
  EXPECT_EQ(t2->FieldByName("Book_ID")->AsInteger(), 12345);
  t2->Close();
  t1->Close();
  // EmptyTable on a closed component opens nothing and leaves it closed; it is reopened below.
  t1->EmptyTable();
  t1->Open();
  EXPECT_TRUE(t1->IsEmpty());
  t1->Append();
  t1->FieldByName("Book_ID")->SetText("12345");
  t1->Post();
  // After emptying, the auto-increment counter starts again at 1.
  EXPECT_EQ(t1->FieldByName("SNo")->AsInteger(), 1);
  // Emptying needs exclusive use: a shared open component is refused and
  // keeps its record; an exclusive one is emptied and stays open.
  EXPECT_EQ(CodeOf([&] { t1->EmptyTable(); }), RIZODA_NEEDEXCLACCESS);
  EXPECT_EQ(t1->RecordCount(), 1);
  t1->Close();
  t1->SetExclusive(true);
  t1->Open();
  t1->EmptyTable();
  EXPECT_TRUE(t1->Active());
  EXPECT_TRUE(t1->IsEmpty());
}

TEST_F(TableTest, BlobStreamOutsideEditStateAndBookmarkComparisons) {
  auto t = Table("B");
  t->FieldDefs().Add("M", ftMemo);
  t->CreateTable();
  t->Open();
  // A BLOB stream for writing needs edit or insert mode.
  EXPECT_EQ(ErrorOf([&] { t->CreateBlobStream(*t->Fields()[0], bmWrite); }),
            "Table is not in edit or insert mode.");
  EXPECT_EQ(t->CompareBookmarks("", ""), 0);
  // A 4-byte bookmark compares below an empty one, and two empty bookmarks are equal.
  EXPECT_EQ(t->CompareBookmarks(std::string(4, '\1'), ""), -1);
  EXPECT_EQ(t->CompareBookmarks("", std::string(4, '\1')), 1);
  // Reading the memo as a string outside edit mode raises nothing.
  EXPECT_EQ(ErrorOf([&] { t->Fields()[0]->AsString(); }), "(no error)");
}

// The record buffers are allocated at open; an index selected afterwards
// may have a much longer key, and so a longer bookmark in every buffer.
TEST_F(TableTest, SelectingAnIndexWithALongerKeyKeepsTheBuffersSound) {
  auto t = Table("Long");
  DefineCheckTable(*t);
  // The Title;Book_ID key is far longer than the SNo key the buffers were sized for at Open.
  t->FieldDefs().Add("Title", ftString, 200, false);
  t->IndexDefs().Add("ByTitle", "Title;Book_ID", {});
  t->CreateTable();
  t->Open();
  for (int i = 0; i < 30; ++i) {
    t->Append();
    t->FieldByName("Book_ID")->SetAsInteger(i);
    // Titles repeat every 26 records: i = 0 gives 'z' repeated 150 times, i = 25 gives 'a', i = 26
    // gives 'z' again, so Book_ID decides between equal titles.
    t->FieldByName("Title")->SetAsString(std::string(150, static_cast<char>('z' - i % 26)));
    t->Post();
  }
  t->SetIndexName("ByTitle");
  t->Last();
  // The bookmark is taken under ByTitle, whose key is the longest.
  const TBookmark mark = t->GetBookmark();
  const int last_id = t->FieldByName("Book_ID")->AsInteger();
  t->First();
  int rows = 0;
  for (; !t->Eof(); t->Next()) ++rows;
  EXPECT_EQ(rows, 30);
  t->GotoBookmark(mark);
  EXPECT_EQ(t->FieldByName("Book_ID")->AsInteger(), last_id);
  // An empty index name returns to the primary index, so First lands on SNo 1.
  t->SetIndexName("");
  t->First();
  EXPECT_EQ(t->FieldByName("SNo")->AsInteger(), 1);
}

}  // namespace
