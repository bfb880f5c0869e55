// Randomized inserts, modifies and deletes on a table with every kind of
// index (unique, non-unique, descending, compressed, a string key, a
// composite key), a memo BLOB and a text index over a string and the memo;
// after every batch the whole table is checked (indexes, Sys Deleted, Sys
// Text, record count, free chain, BLOB chains) and its records compared with
// a reference. Shared and exclusive cursors alike.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

// The reference copy of one record: C is empty when field 4 is null and M holds the memo text. The
// defaulted == lets Verify compare whole maps of rows with one expression.
struct TRow {
  std::int32_t A = 0;
  std::string B;
  std::optional<std::int32_t> C;
  std::string D;
  std::string M;
  bool operator==(const TRow&) const = default;
};

// The bool parameter goes to Open as the exclusive flag, so each test runs once on a shared cursor
// and once on an exclusive one.
class CursorWriteRandom : public WriteFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
                Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeString, 0, 12),
                Field(4, "C", kTypeInteger),
                Field(5, "D", kTypeString, 0, 40),
                Field(6, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {
        Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
        Index({.Name = "ByB", .Fields = {3}, .Compression = kCompressFull}),
        Index({.Name = "ByCDesc",
               .Fields = {4},
               .Unique = false,
               .Descending = true,
               .Compression = kCompressDupByte}),
        Index({.Name = "ByDA", .Fields = {5, 2}, .Unique = false, .CaseInsensitive = true}),
    };
    // The text index covers D and the memo, so a change to either must update Sys Text.
    TIndexDescBytes text = Index({.Fields = {5, 6}});
    d.TextIndex = text;
    // With 64-byte blocks, longer memos span several blocks, so modifies and deletes exercise BLOB
    // chains and the free chain.
    d.BlobBlockSize = 64;
    Create("Rand", d);
    cursor = Open("Rand", GetParam());
  }

  // Builds `count` random words, with ", " as the separator one time in three; a count of 0 gives
  // an empty string. The mixed case of the words tests the case-insensitive ByDA.
  std::string Words(int count) {
    static const char* kWords[] = {"apple", "Book",  "the",    "river", "stone", "cloud",
                                   "LIGHT", "paper", "window", "a",     "green", "owl"};
    std::string s;
    for (int i = 0; i < count; ++i) {
      if (i > 0) s += (rng() % 3 == 0) ? ", " : " ";
      s += kWords[rng() % 12];
    }
    return s;
  }

  TRow NewRow() {
    TRow r;
    r.A = static_cast<std::int32_t>(rng() % 20);
    // 7919 shares no factor with 100000, so B stays distinct across the first 100000 rows while
    // its order is scrambled: next_b 1 gives b7919 and 2 gives b15838.
    r.B = "b" + std::to_string(next_b++ * 7919 % 100000);
    // About one row in five leaves C null.
    if (rng() % 5 != 0) r.C = static_cast<std::int32_t>(rng() % 50);
    r.D = Words(static_cast<int>(rng() % 4));
    // About one row in three has an empty memo.
    if (rng() % 3 != 0) r.M = Words(static_cast<int>(rng() % 40));
    return r;
  }

  // Puts a row's values into a record buffer; the memo through a BLOB
  // buffer that stays open until Close.
  void Fill(std::vector<std::uint8_t>& buffer, const TRow& row) {
    TDataCursor& c = *cursor;
    c.SetFieldValue(2, buffer.data(), &row.A);
    c.SetFieldValue(3, buffer.data(), row.B.c_str());
    if (row.C) {
      c.SetFieldValue(4, buffer.data(), &*row.C);
    } else {
      c.SetFieldValue(4, buffer.data(), nullptr);
    }
    c.SetFieldValue(5, buffer.data(), row.D.c_str());
    ASSERT_EQ(c.OpenBlob(buffer.data(), 6), 0);
    // Truncating first means a modify that writes a shorter memo leaves none of the old text
    // behind. The BLOB stays open; Step closes it after the insert or modify.
    ASSERT_EQ(c.TruncateBlob(buffer.data(), 6, 0), 0);
    ASSERT_EQ(c.WriteBlob(buffer.data(), 6, 0, static_cast<std::uint32_t>(row.M.size()),
                          reinterpret_cast<const std::uint8_t*>(row.M.data())),
              0);
  }

  TRow Read(const std::vector<std::uint8_t>& record) {
    TDataCursor& c = *cursor;
    TRow r;
    c.GetFieldValue(2, record.data(), &r.A);
    char text[64] = {};
    c.GetFieldValue(3, record.data(), text);
    r.B = text;
    std::int32_t v = 0;
    // r.C stays empty when GetFieldValue returns true. This matches rows that Fill stored with a
    // null pointer.
    if (!c.GetFieldValue(4, record.data(), &v)) r.C = v;
    std::memset(text, 0, sizeof text);
    c.GetFieldValue(5, record.data(), text);
    r.D = text;
    // OpenBlob needs a mutable buffer, and `record` is const.
    std::vector<std::uint8_t> copy = record;
    EXPECT_EQ(c.OpenBlob(copy.data(), 6), 0);
    std::uint32_t size = 0;
    c.GetBlobSize(copy.data(), 6, size);
    r.M.resize(size);
    std::uint32_t got = 0;
    c.ReadBlob(copy.data(), 6, 0, size, reinterpret_cast<std::uint8_t*>(r.M.data()), got);
    EXPECT_EQ(c.CloseBlob(copy.data(), 6), 0);
    return r;
  }

  // Stands on a random record and returns it (false when the table is
  // empty).
  bool PickRecord(std::vector<std::uint8_t>& record) {
    if (model.empty()) return false;
    // Takes the n-th model entry, with n drawn uniformly from the model's size.
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    const std::int32_t id = it->first;
    // Only ID is set in the key buffer, so the search is made with that field alone.
    std::vector<std::uint8_t> key(cursor->RecordSize(), 0);
    cursor->SetFieldValue(1, key.data(), &id);
    return cursor->FindKey(false, key.data(), record.data(), 0, false, 0);
  }

  void Step() {
    TDataCursor& c = *cursor;
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    // Insert for 0 to 4, modify for 5 to 7 and delete for 8 and 9. Inserts are forced while fewer
    // than five rows exist, so PickRecord always has rows to choose from.
    const unsigned op = rng() % 10;
    if (op < 5 || model.size() < 5) {
      TRow row = NewRow();
      c.InitRecord(r.data());
      Fill(r, row);
      c.InsertRecord(r.data());
      ASSERT_EQ(c.CloseBlob(r.data(), 6), 0);
      // The RowId is read after InsertRecord, from the buffer as inserted, and keys the model.
      model[RecordRowId(r.data())] = row;
    } else if (op < 8) {
      ASSERT_TRUE(PickRecord(r));
      ASSERT_EQ(c.GetCurrentRecord(r.data(), true), 0);
      const std::int32_t id = RecordRowId(r.data());
      TRow row = model[id];
      TRow fresh = NewRow();
      // Changes A only, C and D, the memo only, or the whole row. Each choice touches a different
      // set of indexes and BLOB data.
      switch (rng() % 4) {
        case 0:
          row.A = fresh.A;
          break;
        case 1:
          row.C = fresh.C;
          row.D = fresh.D;
          break;
        case 2:
          row.M = fresh.M;
          break;
        default:
          row = fresh;
          break;
      }
      Fill(r, row);
      c.ModifyRecord(r.data());
      ASSERT_EQ(c.CloseBlob(r.data(), 6), 0);
      model[id] = row;
    } else {
      ASSERT_TRUE(PickRecord(r));
      c.DeleteRecord(r.data());
      model.erase(RecordRowId(r.data()));
    }
  }

  void Verify() {
    ExpectConsistent(*cursor);
    std::map<std::int32_t, TRow> seen;
    std::vector<std::uint8_t> r(cursor->RecordSize());
    cursor->MoveToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) seen[RecordRowId(r.data())] = Read(r);
    EXPECT_EQ(seen.size(), model.size());
    EXPECT_TRUE(seen == model);
    EXPECT_EQ(cursor->TableRecordCount(), static_cast<std::int32_t>(model.size()));
  }

  std::unique_ptr<TDataCursor> cursor;
  std::map<std::int32_t, TRow> model;
  std::mt19937 rng{20261212};
  int next_b = 1;
};

TEST_P(CursorWriteRandom, IndexesAndBlobsAgreeWithTheRecordsAfterEveryBatch) {
  // Twelve batches of 60 steps each (720 writes), with a full check after every batch.
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 60; ++i) {
      ASSERT_NO_FATAL_FAILURE(Step());
    }
    SCOPED_TRACE("batch " + std::to_string(batch));
    ASSERT_NO_FATAL_FAILURE(Verify());
  }
  // The files on disk agree too once the cursor has closed them.
  cursor.reset();
  // The table is reopened shared, whatever the parameter, so an exclusive run is checked through
  // what it wrote at close.
  cursor = Open("Rand");
  Verify();
}

// Bool() yields false and then true, named Shared and Exclusive.
INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, CursorWriteRandom, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Exclusive" : "Shared"; });

}  // namespace
}  // namespace rizoda::cursortest
