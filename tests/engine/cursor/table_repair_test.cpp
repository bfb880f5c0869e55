// Verifying and repairing a table: each kind of index-file damage is found
// by VerifyTable and mended by RepairTable, which keeps the damaged file as
// ".IBK" and gives back exactly the records there were; damage of the data
// file is reported and nothing is changed; a repair that cannot finish
// leaves the index file as it was.
#include "engine/cursor/table_repair.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/index/index_file_layout.h"
#include "engine/storage/data_file_layout.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

// Records inserted by the fixture; every seventh is deleted again, 57 of them, so 343 stay and
// before holds 343 lines.
constexpr int kRecords = 400;

class TableRepair : public WriteFixture {
 protected:
  // ID auto-increment (primary), A integer (non-unique ByA), T string
  // (unique UqT), M memo; T and M text-indexed. Records 1..400, every
  // seventh deleted again, a memo on every tenth.
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "T", kTypeString, 0, 20), Field(4, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
                          Index({.Name = "UqT", .Fields = {3}, .Compression = kCompressFull})};
    d.TextIndex = Index({.Fields = {3, 4}});
    // With 64-byte blocks, every memo of about 100 bytes ("memo of " plus the number plus 90 'z')
    // needs more than one block.
    d.BlobBlockSize = 64;
    Create("Mended", d);
    auto c = Open("Mended", true);
    std::vector<std::uint8_t> r(c->RecordSize());
    for (std::int32_t i = 1; i <= kRecords; ++i) {
      c->InitRecord(r.data());
      // A repeats every 13 records (records 1 and 14 both get A = 1), giving the non-unique ByA
      // duplicate keys.
      const std::int32_t a = i % 13;
      c->SetFieldValue(2, r.data(), &a);
      // "t<i> fox" is different for every record, as the unique UqT needs, while every record
      // shares the word fox for the text index.
      const std::string text = "t" + std::to_string(i) + " fox";
      c->SetFieldValue(3, r.data(), text.c_str());
      // As in the check test, the memo is opened and written before the insert and closed only
      // after it.
      if (i % 10 == 0) {
        ASSERT_EQ(c->OpenBlob(r.data(), 4), 0);
        const std::string memo = "memo of " + std::to_string(i) + std::string(90, 'z');
        ASSERT_EQ(c->WriteBlob(r.data(), 4, 0, static_cast<std::uint32_t>(memo.size()),
                               reinterpret_cast<const std::uint8_t*>(memo.data())),
                  0);
      }
      c->InsertRecord(r.data());
      if (i % 10 == 0) {
        ASSERT_EQ(c->CloseBlob(r.data(), 4), 0);
      }
    }
    // IDs 7, 14, ..., 399 are found through the primary key, which works because the
    // auto-increment ID equals i. Each is then deleted, leaving deleted slots among the 400.
    for (std::int32_t i = 7; i <= kRecords; i += 7) {
      ASSERT_TRUE(c->FindKey(false, Ints(*c, {{1, i}}).data(), r.data(), 0, false, 1));
      c->DeleteRecord(r.data());
    }
    ExpectConsistent(*c);
    // Taken after the consistency check: the baseline every repair below must give back exactly.
    before = Contents(*c);
  }

  // Every record in primary order: ID, A, T and the memo's length.
  static std::vector<std::string> Contents(TDataCursor& c) {
    return RecordsWithMemo(c, kPrimarySlot);
  }

  std::string IndexFile() const { return tmp.File("Mended.IDX"); }
  std::string Backup() const { return tmp.File("Mended.IBK"); }

  // Opened with the same arguments as Repair and released right after, so no call holds the table
  // open into the next.
  std::vector<std::string> Verify() {
    TDataTable& t = directory->OpenTable("Mended", false, true, false);
    std::vector<std::string> problems = VerifyTable(t);
    directory->ReleaseTable(t, false);
    return problems;
  }

  // On any exception the table is released before the rethrow, so later cases and checks can open
  // it again. Only a finished repair releases with true.
  TTableRepairResult Repair() {
    TDataTable& t = directory->OpenTable("Mended", false, true, false);
    TTableRepairResult result;
    try {
      result = RepairTable(t);
    } catch (...) {
      directory->ReleaseTable(t, false);
      throw;
    }
    directory->ReleaseTable(t, true);
    return result;
  }

  // The records as a fresh cursor reads them, and the table checked whole.
  void ExpectRecordsAsBefore() {
    auto c = Open("Mended");
    ExpectConsistent(*c);
    EXPECT_EQ(Contents(*c), before);
    EXPECT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(before.size()));
    // Reading the first record through UqT shows the rebuilt unique index can be walked, not only
    // the primary.
    c->SetIndexByName("UqT");
    std::vector<std::uint8_t> r(c->RecordSize());
    c->MoveToBegin();
    ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  }

  // Four bytes, lowest first: Le32(3) gives 03 00 00 00 and Le32(258) gives 02 01 00 00.
  static std::string Le32(std::int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)));
    return s;
  }
  // Byte offset in the index file of field `field` within the descriptor of index slot `slot`: the
  // start of the descriptors plus `slot` whole descriptors.
  static long Desc(int slot, std::size_t field) {
    return static_cast<long>(ih::kIndexDescs + slot * kIndexDescSize + field);
  }

  std::vector<std::string> before;
};

TEST_F(TableRepair, EachKindOfIndexDamageIsFoundAndMended) {
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
  };
  // The undamaged index file, written back before every case so damages never add up.
  const std::string whole = kvltest::ReadFileBytes(IndexFile());
  const TCase cases[] = {
      {"record count",
       [&] { kvltest::PatchFileBytes(IndexFile(), ih::kActiveRecordCount, Le32(3)); }},
      {"primary root lost",
       [&] { kvltest::PatchFileBytes(IndexFile(), Desc(kPrimarySlot, idd::kRootPage), Le32(0)); }},
      {"ByA root is the primary's",
       [&] {
         // The primary's root page number is copied into ByA's descriptor, so two indexes claim
         // one tree.
         const std::string root = whole.substr(Desc(kPrimarySlot, idd::kRootPage), 4);
         kvltest::PatchFileBytes(IndexFile(), Desc(1, idd::kRootPage), root);
       }},
      {"a page zeroed",
       [&] {
         // Zeroes the fourth page of the file, the one at offset 3 * kIndexPageSize.
         kvltest::PatchFileBytes(IndexFile(), 3 * kIndexPageSize,
                                 std::string(kIndexPageSize, '\0'));
       }},
      {"a key byte of the primary root changed",
       [&] {
         const std::string root = whole.substr(Desc(kPrimarySlot, idd::kRootPage), 4);
         // The root page comes from the first two descriptor bytes, lowest first: bytes 05 01 give
         // page 261, and byte 13 of that page is then overwritten.
         const long page = static_cast<std::uint8_t>(root[0]) | static_cast<std::uint8_t>(root[1])
                                                                    << 8;
         kvltest::PatchFileBytes(IndexFile(), page * static_cast<long>(kIndexPageSize) + 13,
                                 "\x7f");
       }},
      {"Sys Deleted lost",
       [&] {
         kvltest::PatchFileBytes(IndexFile(), Desc(kSysDeletedSlot, idd::kRootPage), Le32(0));
       }},
      {"pages cut off",
       [&] { kvltest::WriteFileBytes(IndexFile(), whole.substr(0, 6 * kIndexPageSize)); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    kvltest::WriteFileBytes(IndexFile(), whole);
    k.Damage();
    // Read after the damage, to compare with the backup the repair must leave behind.
    const std::string damaged = kvltest::ReadFileBytes(IndexFile());
    // Every damage must be visible to VerifyTable before the repair runs.
    EXPECT_FALSE(Verify().empty());
    const TTableRepairResult result = Repair();
    ASSERT_TRUE(result.Repaired);
    EXPECT_EQ(result.ActiveRecords, static_cast<std::int32_t>(before.size()));
    EXPECT_EQ(result.Indexes, 5);  // primary, ByA, UqT, Sys Deleted, Sys Text
    EXPECT_EQ(result.BackupFile, Backup());
    // The backup holds the damaged file byte for byte, not the pristine one.
    EXPECT_TRUE(kvltest::ReadFileBytes(Backup()) == damaged);
    const std::vector<std::string> after = Verify();
    EXPECT_TRUE(after.empty()) << (after.empty() ? "" : after[0]);
    ExpectRecordsAsBefore();
  }
}

TEST_F(TableRepair, AMissingIndexFileIsMadeAnewFromTheSlots) {
  // With no index file at all, the repair must build every index from the data file's slots alone.
  std::remove(IndexFile().c_str());
  const TTableRepairResult result = Repair();
  ASSERT_TRUE(result.Repaired);
  EXPECT_EQ(result.ActiveRecords, static_cast<std::int32_t>(before.size()));
  EXPECT_TRUE(Verify().empty());
  auto c = Open("Mended");
  EXPECT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(before.size()));
}

TEST_F(TableRepair, DataDamageIsReportedAndNothingChanges) {
  // The cursor closes when the lambda returns, so the table is not held open when Repair opens it.
  const long slot_size = [&] {
    auto c = Open("Mended");
    return static_cast<long>(c->RecordSize());
  }();
  // Start of slot 1 in the data file. Record n lies at slot1 + (n - 1) * slot_size, so both cases
  // patch record 3.
  const long slot1 = static_cast<long>(DataAreaOffset(4));
  const long status = static_cast<long>(rec::kStatus), row_id = static_cast<long>(rec::kRowId);
  struct TCase {
    const char* Name;
    long Offset;
    std::string Bytes;
    const char* Expect;
  };
  const TCase cases[] = {
      {"status byte", slot1 + 2 * slot_size + status, "\x05", "record 3: status 5"},
      {"RowId twice", slot1 + 2 * slot_size + row_id, Le32(2), "is also the RowId"},
  };
  const std::string data = kvltest::ReadFileBytes(tmp.File("Mended.DAT"));
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    kvltest::WriteFileBytes(tmp.File("Mended.DAT"), data);
    kvltest::PatchFileBytes(tmp.File("Mended.DAT"), k.Offset, k.Bytes);
    // A snapshot of the table's files, compared after the repair to show that none of them
    // changed.
    const std::string files = Files("Mended");
    const TTableRepairResult result = Repair();
    EXPECT_FALSE(result.Repaired);
    std::string all;
    for (const std::string& p : result.Problems) all += p + "\n";
    EXPECT_NE(all.find(k.Expect), std::string::npos) << all;
    EXPECT_TRUE(Files("Mended") == files);
    // Data damage must stop the repair before any backup is written.
    EXPECT_FALSE(registry.FileExists(Backup(), false));
  }
}

TEST_F(TableRepair, RecordsBreakingAUniqueIndexRestoreTheIndexFile) {
  // Record 2's T becomes record 1's: the data now contradicts UqT.
  auto c = Open("Mended");
  const long size = static_cast<long>(c->RecordSize());
  const long t_at = static_cast<long>(c->FieldDesc(3).Offset()) + 1;
  // The cursor is closed before the data file is patched and before the repair opens the table.
  c.reset();
  const long slot1 = static_cast<long>(DataAreaOffset(4));
  const std::string data = kvltest::ReadFileBytes(tmp.File("Mended.DAT"));
  // Record 2's T bytes are overwritten with record 1's, read from slot 1 at the same field offset.
  kvltest::PatchFileBytes(tmp.File("Mended.DAT"), slot1 + size + t_at,
                          data.substr(static_cast<std::size_t>(slot1 + t_at), 21));
  const std::string index = kvltest::ReadFileBytes(IndexFile());
  // Rebuilding UqT meets two equal keys, and the repair fails with a key violation.
  EXPECT_EQ(CodeOf([&] { Repair(); }), RIZODA_KEYVIOL);
  // The index file is left untouched. The backup, written before the failure, still exists and
  // equals it.
  EXPECT_TRUE(kvltest::ReadFileBytes(IndexFile()) == index);
  EXPECT_TRUE(kvltest::ReadFileBytes(Backup()) == index);
}

TEST_F(TableRepair, ARepairThatFailsHalfWayLeavesTheIndexFileAsItWas) {
  // A wrong record count gives VerifyTable something to find and the repair something to mend.
  kvltest::PatchFileBytes(IndexFile(), ih::kActiveRecordCount, Le32(1));
  const std::string damaged = kvltest::ReadFileBytes(IndexFile());
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  int failures = 0;
  // Fails the k-th write to Mended.IDX, for k = 1, 2, ..., until one repair gets through. Each
  // failed try must report a write error and leave the index file exactly as damaged. The 200 only
  // bounds the loop.
  for (int k = 1; k <= 200; ++k) {
    fs.ClearFaults();
    fs.FailNth(platform::TFsOp::kWrite, k, ENOSPC, "Mended.IDX");
    std::uint16_t code = 0;
    try {
      Repair();
    } catch (const ERIZODAEngineError& e) {
      code = e.EngineCode;
    }
    // Faults are cleared before the file is read back below.
    fs.ClearFaults();
    // A repair that got through ends the loop and leaves the repaired table for the checks that
    // follow.
    if (code == 0) break;
    ++failures;
    EXPECT_EQ(code, RIZODA_WRITEERR) << "write " << k;
    ASSERT_TRUE(kvltest::ReadFileBytes(IndexFile()) == damaged) << "write " << k;
  }
  // The rebuilt trees are appended page after page and written as one run,
  // then the header: at least those two writes fail in turn.
  EXPECT_GE(failures, 2);
  EXPECT_TRUE(Verify().empty());
  ExpectRecordsAsBefore();
}

TEST_F(TableRepair, DamagedTextIndexParametersGiveWayToTheDefaults) {
  // A table with its own stop words keeps them on a parameter page.
  TTableCreateDefinition d;
  d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "T", kTypeString, 0, 20)};
  d.PrimaryIndex = Index({.Fields = {1}});
  d.TextIndex = Index({.Fields = {2}});
  d.StopWords = std::vector<std::string>{"fox"};
  Create("Words", d);
  {
    auto c = Open("Words");
    std::vector<std::uint8_t> r(c->RecordSize());
    for (const char* text : {"red fox", "blue fox", "green hen"}) {
      c->InitRecord(r.data());
      c->SetFieldValue(2, r.data(), text);
      c->InsertRecord(r.data());
    }
  }
  const std::string idx = tmp.File("Words.IDX");
  const std::string whole = kvltest::ReadFileBytes(idx);
  const std::string at = whole.substr(Desc(kSysTextSlot, idd::kParamPage), 4);
  const long page = static_cast<std::uint8_t>(at[0]) | static_cast<std::uint8_t>(at[1]) << 8;
  // Page 0 would mean no parameter page; the stop word must have given Sys Text one.
  ASSERT_NE(page, 0);
  kvltest::PatchFileBytes(idx, page * static_cast<long>(kIndexPageSize), "\x09");  // page type

  TDataTable& t = directory->OpenTable("Words", false, true, false);
  std::string all;
  for (const std::string& p : VerifyTable(t)) all += p + "\n";
  EXPECT_NE(all.find("Sys Text: parameters cannot be read"), std::string::npos) << all;
  // The repair still succeeds, but reports that the text index's parameters were lost.
  const TTableRepairResult result = RepairTable(t);
  EXPECT_TRUE(result.Repaired);
  EXPECT_TRUE(result.TextParamsLost);
  const std::vector<std::string> after = VerifyTable(t);
  EXPECT_TRUE(after.empty()) << (after.empty() ? "" : after[0]);
  directory->ReleaseTable(t, true);
}

TEST_F(TableRepair, NeedsTheTableToItself) {
  // A cursor held open shares the table, so the repair must be refused.
  auto shared = Open("Mended");
  TDataTable& t = directory->OpenTable("Mended", false, false, false);
  EXPECT_EQ(CodeOf([&] { RepairTable(t); }), RIZODA_NEEDEXCLACCESS);
  directory->ReleaseTable(t, false);
}

}  // namespace
}  // namespace rizoda::cursortest
