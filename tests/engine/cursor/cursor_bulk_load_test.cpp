// The exclusive bulk load against record-by-record inserts: the same rows,
// loaded into an empty table (every index built bottom-up) and into one that
// already holds records (keys inserted in key order), give the same records
// in every index and a table the whole-table check passes; a record whose
// unique key an earlier one holds is refused alone; a load killed before it
// ends leaves the table as it was.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/cursor/table_check.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

constexpr int kLoaded = 3000;
constexpr int kDuplicateRow = 777;  // its T is that of row 5

struct TLoadCase {
  int Before;              // records inserted before the load
  std::uint16_t LocaleID;  // 0: byte order; 0x0409: collated (English)
};

class BulkLoad : public WriteFixture, public ::testing::WithParamInterface<TLoadCase> {
 protected:
  // ID auto-increment (primary), A integer (non-unique ByA), T string
  // (unique UqT, FULL compression), M memo; T and M text-indexed.
  void Define(const std::string& name) {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "T", kTypeString, 0, 20), Field(4, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
                          Index({.Name = "UqT", .Fields = {3}, .Compression = kCompressFull})};
    d.TextIndex = Index({.Fields = {3, 4}});
    d.BlobBlockSize = 64;
    d.LocaleID = GetParam().LocaleID;
    Create(name, d);
  }

  // Rows from..to; the duplicate row is refused with 9729 and leaves nothing.
  static void Insert(TDataCursor& c, int from, int to) {
    std::vector<std::uint8_t> r(c.RecordSize());
    for (std::int32_t i = from; i <= to; ++i) {
      c.InitRecord(r.data());
      const std::int32_t a = (i * 7919) % 101 - 50;
      c.SetFieldValue(2, r.data(), &a);
      const std::int32_t n = i == kDuplicateRow ? 5 : i;
      const std::string text = "t" + std::to_string(n) + (n % 3 ? " fox" : " dog");
      c.SetFieldValue(3, r.data(), text.c_str());
      if (i % 10 == 0) {
        ASSERT_EQ(c.OpenBlob(r.data(), 4), 0);
        const std::string memo = "memo of " + std::to_string(i) + std::string(90, 'z');
        ASSERT_EQ(c.WriteBlob(r.data(), 4, 0, static_cast<std::uint32_t>(memo.size()),
                              reinterpret_cast<const std::uint8_t*>(memo.data())),
                  0);
      }
      if (i == kDuplicateRow) {
        EXPECT_EQ(CodeOf([&] { c.InsertRecord(r.data()); }), RIZODA_KEYVIOL);
        continue;
      }
      c.InsertRecord(r.data());
      if (i % 10 == 0) {
        ASSERT_EQ(c.CloseBlob(r.data(), 4), 0);
      }
    }
  }
};

TEST_P(BulkLoad, GivesTheTableRecordByRecordInsertsGive) {
  const int before = GetParam().Before;
  Define("Plain");
  Define("Bulk");
  {
    auto plain = Open("Plain", true);
    Insert(*plain, 1, before + kLoaded);
  }
  auto bulk = Open("Bulk", true);
  Insert(*bulk, 1, before);
  const std::vector<std::string> old = RecordsWithMemo(*bulk, kPrimarySlot);
  bulk->BeginBulkLoad();
  Insert(*bulk, before + 1, before + kLoaded);
  // Until the load ends the indexes know only the records before it.
  EXPECT_EQ(RecordsWithMemo(*bulk, kPrimarySlot), old);
  bulk->EndBulkLoad();
  EXPECT_FALSE(bulk->InBulkLoad());
  ExpectConsistent(*bulk);
  auto plain = Open("Plain", true);
  ExpectConsistent(*plain);
  for (int index : {kPrimarySlot, 1, 2}) {
    EXPECT_EQ(RecordsWithMemo(*bulk, index), RecordsWithMemo(*plain, index)) << "index " << index;
  }
  const int expected = before + kLoaded - (before < kDuplicateRow ? 1 : 0);
  EXPECT_EQ(bulk->GetRecordCount(), expected);
  // Text search answers alike (Sys Text built from the loaded records).
  bulk->SetIndexByNumber(kPrimarySlot);
  bulk.reset();
  auto reopened = Open("Bulk", true);
  ExpectConsistent(*reopened);
  EXPECT_EQ(RecordsWithMemo(*reopened, 2), RecordsWithMemo(*plain, 2));
}

INSTANTIATE_TEST_SUITE_P(RowsBeforeAndCollation, BulkLoad,
                         ::testing::Values(TLoadCase{0, 0}, TLoadCase{100, 0}, TLoadCase{0, 0x0409},
                                           TLoadCase{100, 0x0409}));

TEST_F(WriteFixture, BulkLoadNeedsTheTableToItself) {
  Create();
  auto shared = Open();
  EXPECT_EQ(CodeOf([&] { shared->BeginBulkLoad(); }), RIZODA_NEEDEXCLACCESS);
  EXPECT_FALSE(shared->InBulkLoad());
}

// Closing the cursor ends the load: nothing loaded is lost.
TEST_P(BulkLoad, CloseEndsTheLoad) {
  Define("Bulk");
  {
    auto c = Open("Bulk", true);
    c->BeginBulkLoad();
    Insert(*c, 1, 500);
  }
  auto c = Open("Bulk", true);
  ExpectConsistent(*c);
  EXPECT_EQ(c->GetRecordCount(), 500);
}

// A load whose end fails (a write of the index or data file refused) leaves
// the table as it was before the load, whichever write failed.
TEST_P(BulkLoad, AFailedEndLeavesTheTableAsBefore) {
  Define("Bulk");
  {
    auto c = Open("Bulk", true);
    Insert(*c, 1, 50);
  }
  const std::vector<std::string> old = [&] {
    auto c = Open("Bulk", true);
    return RecordsWithMemo(*c, 1);
  }();
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  int failures = 0;
  for (int round = 0; round < 10; ++round) {
    const int k = round % 5 + 1;
    const char* file = round < 5 ? "Bulk.IDX" : "Bulk.DAT";
    SCOPED_TRACE(std::string(file) + " write " + std::to_string(k));
    auto c = Open("Bulk", true);
    c->BeginBulkLoad();
    Insert(*c, 51, 1500);
    fs.FailNth(platform::TFsOp::kWrite, k, ENOSPC, file);
    const std::uint16_t code = CodeOf([&] { c->EndBulkLoad(); });
    fs.ClearFaults();
    c.reset();
    auto after = Open("Bulk", true);
    ExpectConsistent(*after);
    if (code == 0) {
      EXPECT_EQ(after->GetRecordCount(), 50 + 1450 - 1);
      after->EmptyTable();
      after.reset();
      auto again = Open("Bulk", true);
      Insert(*again, 1, 50);
      continue;
    }
    ++failures;
    EXPECT_EQ(code, RIZODA_WRITEERR);
    EXPECT_EQ(RecordsWithMemo(*after, 1), old);
    if (HasFailure()) return;
  }
  // At least the pages (records) and the header of each file.
  EXPECT_GE(failures, 4);
}

// A program killed in the middle of a load: the next opener finds the table
// as it was before the load, whatever the caches had written.
TEST_F(WriteFixture, AKilledLoadLeavesTheTableAsBefore) {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
              Field(3, "T", kTypeString, 0, 200)};
  d.PrimaryIndex = Index({.Fields = {1}});
  d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false})};
  Create("Killed", d);
  auto fill = [&](TDataCursor& c, int from, int to) {
    std::vector<std::uint8_t> r(c.RecordSize());
    for (std::int32_t i = from; i <= to; ++i) {
      c.InitRecord(r.data());
      c.SetFieldValue(2, r.data(), &i);
      const std::string text(150, static_cast<char>('a' + i % 26));
      c.SetFieldValue(3, r.data(), text.c_str());
      c.InsertRecord(r.data());
    }
  };
  {
    auto c = Open("Killed", true);
    fill(*c, 1, 50);
  }
  const std::size_t size_before = kvltest::ReadFileBytes(tmp.File("Killed.DAT")).size();
  kvltest::Signal loaded;
  kvltest::ChildProcess child([&] {
    auto c = Open("Killed", true);
    c->BeginBulkLoad();
    // Far more than the data cache holds: records reach the file early.
    fill(*c, 51, 20000);
    loaded.Send();
    for (;;) pause();
    return 0;
  });
  ASSERT_EQ(loaded.Wait(120000), '!');
  child.Kill(SIGKILL);
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  // The load had reached the file: there is something to put back.
  EXPECT_GT(kvltest::ReadFileBytes(tmp.File("Killed.DAT")).size(), size_before);
  auto c = Open("Killed", true);
  ExpectConsistent(*c);
  EXPECT_EQ(c->GetRecordCount(), 50);
  EXPECT_EQ(Column(*c, 2).size(), 50u);
}

}  // namespace
}  // namespace rizoda::cursortest
