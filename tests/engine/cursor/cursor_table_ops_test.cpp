// Emptying, deleting and renaming a table through a cursor: the conditions
// each needs, what is left on disk, and the text-index parameters kept over
// an empty.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

class CursorTableOps : public WriteFixture {};

TEST_F(CursorTableOps, EmptyNeedsAnOpenExclusiveWritableCursor) {
  Create();
  // Each of the three refusals has its own code: an unopened cursor fails first, then a shared
  // open, then an exclusive cursor that is open read-only.
  EXPECT_EQ(CodeOf([&] { NewCursor("ChkTBL", true)->EmptyTable(); }), RIZODA_NOTINITIALIZED);
  EXPECT_EQ(CodeOf([&] { Open()->EmptyTable(); }), RIZODA_NEEDEXCLACCESS);
  auto ro = NewCursor("ChkTBL", true);
  ro->SetReadOnly(true);
  ro->OpenCursor();
  EXPECT_EQ(CodeOf([&] { ro->EmptyTable(); }), RIZODA_OSEACCES);
}

TEST_F(CursorTableOps, EmptyCutsTheFilesBackAndKeepsTheTextIndexParameters) {
  TTableCreateDefinition d = CheckTable();
  d.Fields.push_back(Field(3, "Title", kTypeString, 0, 30));
  d.TextIndex = Index({.Fields = {3}});
  d.StopWords = std::vector<std::string>{"NOISE"};
  Create("Texts", d);
  {
    auto c = Open("Texts");
    for (int i = 0; i < 50; ++i) {
      std::vector<std::uint8_t> r(c->RecordSize());
      c->InitRecord(r.data());
      c->SetFieldValue(3, r.data(), ("title number " + std::to_string(i)).c_str());
      c->InsertRecord(r.data());
    }
  }
  const auto index_size = std::filesystem::file_size(tmp.File("Texts.IDX"));
  {
    // Open with true gives the exclusive cursor that the previous test shows EmptyTable needs.
    auto c = Open("Texts", true);
    c->EmptyTable();
    EXPECT_TRUE(c->Nowhere());
    EXPECT_EQ(c->TableRecordCount(), 0);
    ExpectConsistent(*c);
  }
  // The data file goes back to a fixed size that does not depend on the 50 records it held.
  EXPECT_EQ(std::filesystem::file_size(tmp.File("Texts.DAT")), 127u + 3 * 768u);
  EXPECT_LT(std::filesystem::file_size(tmp.File("Texts.IDX")), index_size);
  auto c = Open("Texts");
  int position = 0;
  // Only the stop word given at creation is still in the list after the empty, so THE is not
  // found.
  EXPECT_TRUE(c->TextIndexParams().StopWords.Find("NOISE", position));
  EXPECT_FALSE(c->TextIndexParams().StopWords.Find("THE", position));
  Insert(*c, {});
  // Field 1 of the first record inserted after the empty reads 1, although 50 records were
  // inserted before it.
  EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 1);
  ExpectConsistent(*c);
}

TEST_F(CursorTableOps, DeleteAndRenameNeedAClosedCursorAndAClosedTable) {
  Create();
  auto open = Open();
  EXPECT_EQ(CodeOf([&] { open->DeleteTable(); }), RIZODA_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { open->RenameTable("Other"); }), RIZODA_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { NewCursor()->DeleteTable(); }), RIZODA_OSEACCES);  // open elsewhere
  // Releasing the only open cursor closes the table, so the rename and delete below can run.
  open.reset();

  // The rename moves both the data and index files, and the renamed table opens with the same two
  // fields.
  NewCursor()->RenameTable("Other");
  EXPECT_FALSE(std::filesystem::exists(tmp.File("ChkTBL.DAT")));
  EXPECT_TRUE(std::filesystem::exists(tmp.File("Other.IDX")));
  EXPECT_EQ(Open("Other")->FieldCount(), 2);

  NewCursor("Other")->DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(tmp.File("Other.DAT")));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("Other.IDX")));
  // A second delete finds no files left and reports that they do not exist.
  EXPECT_EQ(CodeOf([&] { NewCursor("Other")->DeleteTable(); }), RIZODA_OSENOENT);
}

}  // namespace
}  // namespace rizoda::cursortest
