// The record writer alone, on a table a cursor made: the indexes it keeps in
// step (set up once per layout), its unique checks, and the undo of a change
// that failed half-way.
#include "engine/cursor/record_writer.h"

#include <gtest/gtest.h>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

// Each test builds its own table from Definition, and Prepare fills the writer and the
// deleted-record key context from a cursor opened on it.
class RecordWriter : public WriteFixture {
 protected:
  // ByA is left with its default uniqueness, and the cases below expect a duplicate A to violate
  // it; ByB is non-unique, so equal B values never collide.
  static TTableCreateDefinition Definition() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger), Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeInteger)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}}),
                          Index({.Name = "ByB", .Fields = {3}, .Unique = false})};
    return d;
  }

  // Prepare passes the cursor's field shapes, record size, locale and table name; the first test
  // shows that a second call on the same layout keeps the writer's index objects.
  void Prepare(TDataCursor& c) {
    writer.Prepare(c.Table(), {c.FieldShapes(), c.RecordSize(), c.Locale(), c.TableName()},
                   deleted);
  }

  TRecordWriter writer;
  TKeyContext deleted;
};

TEST_F(RecordWriter, KeepsEveryIndexAndSetsThemUpOncePerLayout) {
  Create("W", Definition());
  auto c = Open("W");
  Prepare(*c);
  // The primary index comes first with an empty name, then the secondaries in definition order.
  ASSERT_EQ(writer.Indexes().size(), 3u);
  EXPECT_EQ(writer.Indexes()[0]->Name, "");
  EXPECT_EQ(writer.Indexes()[1]->Name, "ByA");
  EXPECT_EQ(writer.Indexes()[2]->Name, "ByB");
  EXPECT_FALSE(writer.HasTextIndex());
  EXPECT_EQ(deleted.Slot(), kSysDeletedSlot);
  // The pointer is kept so the second Prepare can be shown to reuse the index object rather than
  // rebuild it.
  const TWriteIndex* first = writer.Indexes()[0].get();
  Prepare(*c);
  EXPECT_EQ(writer.Indexes()[0].get(), first);
}

TEST_F(RecordWriter, NamesTheUniqueIndexARecordWouldViolate) {
  Create("W", Definition());
  auto c = Open("W");
  // The stored record is ID 1, A 10, B 20; the second one holds A 12, so a modify can collide with
  // another record's A.
  const std::vector<std::uint8_t> stored = Insert(*c, {{1, 1}, {2, 10}, {3, 20}});
  Insert(*c, {{1, 2}, {2, 12}, {3, 30}});
  Prepare(*c);
  TIndexFile& index = c->Table().IndexFile();
  struct TCase {
    const char* Name;
    std::int32_t Id;
    std::int32_t A;
    std::int32_t B;
    bool Modify;  // from the stored record
    std::optional<std::string> Violated;
  };
  // Expected results: nullopt means no violation, "" means the primary index, and otherwise the
  // secondary's name; modify cases pass the stored record as the old one, so it does not collide
  // with itself.
  const TCase cases[] = {
      {"new A, same B", 3, 11, 20, false, std::nullopt},
      {"same ID", 1, 11, 21, false, ""},
      {"same A", 3, 10, 21, false, "ByA"},
      {"modify keeping ID and A", 1, 10, 99, true, std::nullopt},
      {"modify onto another's A", 1, 12, 20, true, "ByA"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<std::uint8_t> r = stored;
    c->SetFieldValue(1, r.data(), &k.Id);
    c->SetFieldValue(2, r.data(), &k.A);
    c->SetFieldValue(3, r.data(), &k.B);
    EXPECT_EQ(
        writer.UniqueViolation(index, deleted, r.data(), k.Modify ? stored.data() : nullptr, false),
        k.Violated);
  }
  // Kept RowIds are unique too (Sys Deleted).
  std::vector<std::uint8_t> same_row_id = stored;
  // The copy keeps stored's row id but has a fresh ID and A: it passes when the last argument is
  // false and is reported against kSysDeletedName when it is true.
  const std::int32_t id = 3;
  const std::int32_t a = 11;
  c->SetFieldValue(1, same_row_id.data(), &id);
  c->SetFieldValue(2, same_row_id.data(), &a);
  EXPECT_EQ(writer.UniqueViolation(index, deleted, same_row_id.data(), nullptr, false),
            std::nullopt);
  EXPECT_EQ(writer.UniqueViolation(index, deleted, same_row_id.data(), nullptr, true),
            std::string(kSysDeletedName));
}

TEST_F(RecordWriter, AFailedChangeOfAnExclusiveTableIsReplayedBackwards) {
  Create("W", Definition());
  auto c = Open("W", true);
  const std::vector<std::uint8_t> stored = Insert(*c, {{2, 10}, {3, 20}});
  Prepare(*c);
  TDataTable& table = c->Table();
  TIndexFile& index = table.IndexFile();
  const TKeyContext& by_a = writer.Indexes()[1]->Keys;
  std::array<std::uint8_t, kMaxKeySize> old_key{};
  std::array<std::uint8_t, kMaxKeySize> new_key{};
  by_a.BuildKey(stored.data(), old_key.data());
  std::vector<std::uint8_t> changed = stored;
  const std::int32_t a = 77;
  c->SetFieldValue(2, changed.data(), &a);
  by_a.BuildKey(changed.data(), new_key.data());
  // n and count are taken before the change so the undo can be checked against them.
  const std::int32_t n = c->CurrentRecordNo();
  const std::int32_t count = index.ActiveRecordCount();

  // The change is logged with KeyReplaced before the tree is altered, and UndoChange replays the
  // log backwards and then disarms.
  writer.BeginUndo(table);
  EXPECT_TRUE(writer.Undo().Armed());
  writer.Undo().KeyReplaced(by_a, old_key.data(), new_key.data(), n);
  TBTree(index, by_a, nullptr, writer.Path()).ReplaceKey(old_key.data(), new_key.data(), n);
  // This count change has no KeyReplaced entry of its own, yet the check below expects UndoChange
  // to restore it.
  index.IncActiveRecordCount();
  writer.UndoChange(table, true);

  EXPECT_FALSE(writer.Undo().Armed());
  EXPECT_EQ(index.ActiveRecordCount(), count);
  // After the undo ByA holds the old key again and the new key is gone.
  TDescentPath path;
  EXPECT_TRUE(TBTree(index, by_a, nullptr, path).FindKey(old_key.data()));
  EXPECT_FALSE(TBTree(index, by_a, nullptr, path).FindKey(new_key.data()));
  ExpectConsistent(*c);
}

}  // namespace
}  // namespace rizoda::cursortest
