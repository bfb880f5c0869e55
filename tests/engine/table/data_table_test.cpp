// Directories and shared tables: creating, opening and sharing, releasing,
// recreating a lost index file, emptying, deleting, renaming and backing up.
#include "engine/table/data_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/fault_file_system.h"
#include "platform/file_system.h"
#include "tests/engine/table/table_test_util.h"
#include "tests/support/temp_dir.h"

namespace rizoda::tabletest {
namespace {

using kvltest::ReadFileBytes;

// A two-field table's data file is its 127-byte header followed by one 768-byte descriptor per
// field; the three-field BLOB variant below comes to 127 + 3 * 768.
constexpr std::size_t kCheckDataSize = 127 + 2 * 768;  // header and two descriptors
// The size of a freshly written index file.
constexpr std::size_t kIndexSize = 4096;

// Reads the whole file but decodes only its first four bytes, little-endian, where the change
// count sits.
std::int32_t ChangeCountOnDisk(const std::string& file) {
  std::string bytes = ReadFileBytes(file);
  return GetLEI32(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// A successful stat counts as the file existing.
bool Exists(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0;
}

using DataTableTest = TableFixture;

// --- Creating ------------------------------------------------------------------------------

TEST_F(DataTableTest, CreatedTableReachesTheDiskWhenReleased) {
  // A newly created table is opened exclusively with one cursor; the last argument false means an
  // existing table is not overwritten.
  TDataTable& t = directory->CreateTable("ChkTBL", false, CheckTable(), false);
  EXPECT_TRUE(t.Exclusive());
  EXPECT_EQ(t.CursorCount(), 1);
  // Exclusive: nothing is written before the table is released.
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.DAT")).size(), 0u);
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.IDX")).size(), 0u);
  // Releasing the only cursor frees the table object and writes the files.
  directory->ReleaseTable(t, true);
  EXPECT_EQ(directory->TableCount(), 0u);

  std::string data = ReadFileBytes(File("ChkTBL.DAT"));
  ASSERT_EQ(data.size(), kCheckDataSize);
  // ChangeCount 1 (written once), FormatVersion 5, NextRecordNo 1,
  // RecordSize 14 (9 + Book_ID's 1 + 4), FieldCount 2.
  EXPECT_EQ(data.substr(0, 4), kvltest::Hex("01 00 00 00"));
  // Byte 8 holds the format version.
  EXPECT_EQ(data[8], 5);
  EXPECT_EQ(data.substr(13, 4), kvltest::Hex("01 00 00 00"));
  // RecordSize 14 is stored as 0e 00, and FieldCount 2 follows it as 02 00.
  EXPECT_EQ(data.substr(21, 4), kvltest::Hex("0e 00 02 00"));
  std::string index = ReadFileBytes(File("ChkTBL.IDX"));
  ASSERT_EQ(index.size(), kIndexSize);
  EXPECT_EQ(index.substr(0, 4), kvltest::Hex("01 00 00 00"));
  EXPECT_EQ(index.substr(14 + 31, 2), kvltest::Hex("05 00"));  // slot 0: KeySize 5
  // A table with no BLOB fields gets no .BLB file.
  EXPECT_FALSE(Exists(File("ChkTBL.BLB")));
}

TEST_F(DataTableTest, TableWithBlobFieldsGetsABlobFile) {
  Make("Notes", CheckTable(true, 1024));
  std::string blob = ReadFileBytes(File("Notes.BLB"));
  // The file holds 512 bytes even though the block size is 1024, and it opens with a change count
  // of 1.
  ASSERT_EQ(blob.size(), 512u);
  EXPECT_EQ(blob.substr(0, 5), kvltest::Hex("01 00 00 00 05"));
  TDataTable& t = Open("Notes");
  ASSERT_NE(t.BlobFile(), nullptr);
  EXPECT_EQ(t.BlobFile()->BlockSize(), 1024u);
}

TEST_F(DataTableTest, CreatingAnExistingTableChangesNothing) {
  Make();
  std::string before = ReadFileBytes(File("ChkTBL.DAT"));
  // The refused creation leaves the existing data file byte for byte as it was.
  EXPECT_EQ(CodeOf([&] { directory->CreateTable("ChkTBL", false, CheckTable(true), false); }),
            RIZODA_TABLEEXISTS);
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.DAT")), before);
  EXPECT_FALSE(Exists(File("ChkTBL.BLB")));
  // Overwriting makes it anew.
  directory->ReleaseTable(directory->CreateTable("ChkTBL", false, CheckTable(true), true), true);
  EXPECT_TRUE(Exists(File("ChkTBL.BLB")));
}

TEST_F(DataTableTest, CreatingATableOpenInThisProgramIsRefused) {
  Make();
  TDataTable& t = Open();
  // Creating over a table this program holds open is refused, even with overwrite set, and the
  // open cursor is not disturbed.
  EXPECT_EQ(CodeOf([&] { directory->CreateTable("ChkTBL", false, CheckTable(), true); }),
            RIZODA_OSEACCES);
  EXPECT_EQ(t.CursorCount(), 1);
}

TEST_F(DataTableTest, FailedCreationLeavesNoFilesBehind) {
  struct Case {
    const char* what;
    TTableDefinition definition;
    std::uint16_t code;
  } cases[] = {
      {"BLOB block size", CheckTable(true, 32), RIZODA_BLOBLIMIT},
      {"secondary index on a BLOB field",
       [] {
         TTableDefinition d = CheckTable(true);
         TIndexDescBytes s{};
         TIndexDescView v(s.data());
         v.SetIndexName("ByNote");
         // The key is field 3, which in CheckTable(true) is the BLOB field.
         v.SetKeyField(0, 3);
         v.SetKeyFieldCount(1);
         v.SetKeySize(13);
         d.SecondaryIndexes.push_back(s);
         return d;
       }(),
       RIZODA_SEARCHCOLREQD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { directory->CreateTable("Bad", false, c.definition, false); }), c.code)
        << c.what;
    // Both failures must leave no data file, no index file and no registered table.
    EXPECT_FALSE(Exists(File("Bad.DAT"))) << c.what;
    EXPECT_FALSE(Exists(File("Bad.IDX"))) << c.what;
    EXPECT_FALSE(directory->TableExists("Bad", false)) << c.what;
    EXPECT_EQ(directory->TableCount(), 0u) << c.what;
  }
}

TEST_F(DataTableTest, LocaleMustBeInstalled) {
  TTableDefinition d = CheckTable();
  d.Header.LocaleID = 0x7FFF;  // no such language
  EXPECT_EQ(CodeOf([&] { directory->CreateTable("ChkTBL", false, d, false); }),
            RIZODA_CANNOTLOADLDDRV);
  // The failure comes before any file is created.
  EXPECT_FALSE(Exists(File("ChkTBL.DAT")));
}

// --- Opening and sharing -----------------------------------------------------------------

TEST_F(DataTableTest, OpeningAMissingTableLeavesNothingOpen) {
  auto e = kvltest::ErrorOf([&] { Open("Nowhere"); });
  EXPECT_EQ(e.EngineCode, RIZODA_OSENOENT);
  // The error names the table that could not be opened.
  EXPECT_EQ(e.ContextTable, "Nowhere");
  EXPECT_EQ(directory->TableCount(), 0u);
}

TEST_F(DataTableTest, SharingRulesWithinOneSession) {
  struct Request {
    bool exclusive;
    bool shared_exclusive;
  };
  // Success comes either when both requests are non-exclusive or when the second asks for
  // shared_exclusive, which joins the existing cursor however the first was opened; any other
  // exclusive request meets an open cursor with RIZODA_OSEACCES.
  struct Case {
    Request first;
    Request second;
    std::uint16_t code;
  } cases[] = {
      {{false, false}, {false, false}, 0},
      {{false, false}, {true, false}, RIZODA_OSEACCES},
      {{true, false}, {false, false}, RIZODA_OSEACCES},
      {{true, false}, {true, false}, RIZODA_OSEACCES},
      {{true, false}, {true, true}, 0},  // a clone of the exclusive cursor
      {{true, false}, {false, true}, 0},
      {{false, false}, {true, true}, 0},
  };
  Make();
  for (const Case& c : cases) {
    TDataTable& t = directory->OpenTable("ChkTBL", false, c.first.exclusive, false);
    EXPECT_EQ(t.Exclusive(), c.first.exclusive);
    std::uint16_t code = CodeOf([&] {
      // Surrounding spaces and a lower-case .dat extension still resolve to the same table.
      TDataTable& u = directory->OpenTable(" ChkTBL.dat ", false, c.second.exclusive,
                                           c.second.shared_exclusive);
      EXPECT_EQ(&u, &t);  // one object per table and session
    });
    EXPECT_EQ(code, c.code) << c.first.exclusive << c.second.exclusive << c.second.shared_exclusive;
    // A refused second open adds no cursor.
    EXPECT_EQ(t.CursorCount(), code == 0 ? 2 : 1);
    while (directory->TableCount() > 0) directory->ReleaseTable(t, false);
  }
}

TEST_F(DataTableTest, NamesOfOneFileMeanOneTable) {
  Make();
  EXPECT_TRUE(directory->TableExists("ChkTBL", false));
  EXPECT_TRUE(directory->TableExists("  ChkTBL.DaT", false));
  // TableExists ignores case here, because opening finds ChkTBL.DAT.
  EXPECT_TRUE(directory->TableExists("chktbl", false));  // opening finds ChkTBL.DAT too
  EXPECT_FALSE(directory->TableExists("ChkTBL", true));   // another kind
  TDataTable& t = Open();
  EXPECT_EQ(directory->FindTable("ChkTBL.dat", false), &t);
  // Looking up an open table does not ignore case: "chktbl" finds nothing while "ChkTBL.dat" finds
  // it.
  EXPECT_EQ(directory->FindTable("chktbl", false), nullptr);
  EXPECT_EQ(t.TableName(), "ChkTBL");
}

TEST_F(DataTableTest, TwoSessionsHoldTwoObjectsThatExcludeEachOther) {
  Make();
  // Two sessions on one registry stand for one program holding two separate table objects.
  TDataSession other(&registry);  // one program: the same registry
  other.Settings() = session.Settings();
  // Zero retries makes contention between the sessions fail at once.
  other.Settings().LockRetryCount = 0;
  TDataDirectory& d2 = other.OpenDirectory("DB", tmp.path());
  TDataTable& a = Open();
  TDataTable& b = d2.OpenTable("ChkTBL", false, false, false);
  EXPECT_NE(&a, &b);

  a.LockRecord(4);
  EXPECT_EQ(CodeOf([&] { b.LockRecord(4); }), RIZODA_RECLOCKFAILED);
  a.UnlockRecord(4);
  // false here is the lock call's change report; the record lock itself is taken.
  EXPECT_FALSE(b.LockRecord(4));
  b.UnlockRead();  // what the cursor's step does after taking the record
  b.UnlockRecord(4);

  a.LockWrite();
  // The write lock of one session makes the other's read lock time out, exactly as between
  // programs.
  EXPECT_EQ(CodeOf([&] { b.LockRead(); }), RIZODA_LOCKTIMEOUT);
  EXPECT_FALSE(b.ReadLockHeld());
  a.UnlockWrite();
  b.LockRead();
  b.UnlockRead();

  // Exclusive use in one session keeps the other out.
  directory->ReleaseTable(a, false);
  d2.ReleaseTable(b, false);
  Open("ChkTBL", true);
  // An exclusive open in one session refuses a plain open from the other.
  EXPECT_EQ(CodeOf([&] { d2.OpenTable("ChkTBL", false, false, false); }), RIZODA_OSEACCES);
}

TEST_F(DataTableTest, ReleasingTheLastCursorClosesAndFreesTheTable) {
  Make();
  TDataTable& t = Open("ChkTBL", true);
  // The clone is a shared_exclusive open of the same exclusive table.
  TDataTable& clone = directory->OpenTable("ChkTBL", false, true, true);
  AppendRecord(t, 1234);
  std::size_t before = ReadFileBytes(File("ChkTBL.DAT")).size();
  directory->ReleaseTable(clone, false);
  EXPECT_EQ(t.CursorCount(), 1);
  // Releasing the clone without flushing leaves the appended record unwritten.
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.DAT")).size(), before);  // still in the cache
  directory->ReleaseTable(t, false);
  EXPECT_EQ(directory->TableCount(), 0u);
  // The +14 is one record of RecordSize 14, written when the last cursor goes.
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.DAT")).size(), before + 14);

  TDataTable& again = Open();
  EXPECT_EQ(BookId(again, 1), 1234);
  EXPECT_EQ(again.IndexFile().ActiveRecordCount(), 1);
}

TEST_F(DataTableTest, FlushOnReleaseWritesAnExclusiveTableStillInUse) {
  Make();
  TDataTable& t = Open("ChkTBL", true);
  TDataTable& clone = directory->OpenTable("ChkTBL", false, true, true);
  AppendRecord(t, 7);
  directory->ReleaseTable(clone, true);
  // With flush set, the record reaches the disk while the table is still open through t.
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.DAT")).size(), kCheckDataSize + 14);
  EXPECT_EQ(t.CursorCount(), 1);
}

TEST_F(DataTableTest, AFailedCloseStillClosesAndReportsTheError) {
  Make();
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("ChkTBL", true);
  AppendRecord(t, 5);
  // Writes to the .DAT file fail with ENOSPC, so the release has to write the cached record and
  // fail.
  fs.FailFrom(platform::TFsOp::kWrite, 1, ENOSPC, ".DAT");
  EXPECT_EQ(CodeOf([&] { directory->ReleaseTable(t, false); }), RIZODA_WRITEERR);
  // The table is still removed and every file closed, even though the write error is reported.
  EXPECT_EQ(directory->TableCount(), 0u);
  EXPECT_EQ(registry.Count(), 0u);  // every file closed
  fs.ClearFaults();
  // The record never reached the disk, so the reopened table has no slots.
  EXPECT_EQ(Open().DataFile().SlotCount(), 0);
}

TEST_F(DataTableTest, ReadOnlyFilesOpenReadOnlyWithoutLocks) {
  Make();
  // A read-only data file makes the table read-only.
  ASSERT_EQ(chmod(File("ChkTBL.DAT").c_str(), 0444), 0);
  TDataTable& t = Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_TRUE(t.NoLocking());
  // Every lock call returns false without taking anything.
  EXPECT_FALSE(t.LockRead());
  EXPECT_FALSE(t.ReadLockHeld());
  EXPECT_FALSE(t.LockWrite());
  EXPECT_FALSE(t.LockRecord(1));
  TLockProbe probe;
  // The probe confirms that no index write lock was placed in the file.
  EXPECT_FALSE(probe.Held(File("ChkTBL.IDX"), kIndexWriteLockOffset, kIndexWriteLockLength));
  // Write permission is given back afterwards.
  chmod(File("ChkTBL.DAT").c_str(), 0644);
}

// --- A lost index file ----------------------------------------------------------------

TEST_F(DataTableTest, AMissingIndexFileIsMadeAnew) {
  Make();
  {
    TDataTable& t = Open();
    AppendRecord(t, 11);
    AppendRecord(t, 12);
    directory->ReleaseTable(t, false);
  }
  // Deleting the index file triggers its recreation on the next open.
  ASSERT_EQ(std::remove(File("ChkTBL.IDX").c_str()), 0);
  TDataTable& t = Open();
  EXPECT_TRUE(t.IndexFileRecreated());
  std::string index = ReadFileBytes(File("ChkTBL.IDX"));
  ASSERT_EQ(index.size(), kIndexSize);
  EXPECT_EQ(index.substr(0, 4), kvltest::Hex("01 00 00 00"));  // written at once
  // The new index file starts empty, while the data file still holds both records.
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 0);             // the cursor rebuilds it
  EXPECT_EQ(t.DataFile().SlotCount(), 2);
  EXPECT_EQ(BookId(t, 2), 12);
  // The flag stays set until it is cleared explicitly.
  t.ClearIndexFileRecreated();
  EXPECT_FALSE(t.IndexFileRecreated());
}

// --- Emptying ----------------------------------------------------------------------------

TEST_F(DataTableTest, EmptyingCutsTheFilesAndRestartsTheDataCounter) {
  Make("Notes", CheckTable(true));
  {
    TDataTable& t = Open("Notes");
    for (int i = 0; i < 3; ++i) AppendRecord(t, i);
    t.LockWrite();
    TBlockPin block;
    t.BlobFile()->AllocateBlock(block);
    block.Release();
    t.FlushBuffers(false, false, false, true, false);
    t.UnlockWrite();
    // Emptying needs an exclusive open, so this shared one is refused.
    EXPECT_EQ(CodeOf([&] { t.Empty(); }), RIZODA_NEEDEXCLACCESS);
    directory->ReleaseTable(t, false);
  }
  // The counts are read only after the release, once the files have been written.
  const std::int32_t data_count = ChangeCountOnDisk(File("Notes.DAT"));
  const std::int32_t index_count = ChangeCountOnDisk(File("Notes.IDX"));
  ASSERT_GT(data_count, 1);
  TDataTable& t = Open("Notes", true);
  t.Empty();
  // The data file shrinks back to its header and three descriptors.
  EXPECT_EQ(ReadFileBytes(File("Notes.DAT")).size(), 127u + 3 * 768);
  EXPECT_EQ(ReadFileBytes(File("Notes.IDX")).size(), kIndexSize);
  EXPECT_EQ(ReadFileBytes(File("Notes.BLB")).size(), 512u);
  // The data counter restarts at 1, while the index counter keeps counting.
  EXPECT_EQ(ChangeCountOnDisk(File("Notes.DAT")), 1);  // restarted
  EXPECT_EQ(ChangeCountOnDisk(File("Notes.IDX")), index_count + 1);
  EXPECT_EQ(t.DataFile().NextRecordNo(), 1);
  EXPECT_EQ(t.DataFile().LastAutoInc(), 0);
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 0);
  EXPECT_EQ(t.BlobFile()->NextBlockNo(), 1);
  EXPECT_EQ(t.DataFile().CachedCount(), 0u);
}

// --- Deleting, renaming, backing up ----------------------------------------------------

TEST_F(DataTableTest, DeleteRemovesEveryFileOfTheTable) {
  Make("Notes", CheckTable(true));
  Make("Plain");
  // A table whose index file is missing can still be deleted.
  ASSERT_EQ(std::remove(File("Plain.IDX").c_str()), 0);  // an index file is not required
  directory->DeleteTable("Notes", false);
  directory->DeleteTable("Plain.dat", false);
  for (const char* f : {"Notes.DAT", "Notes.IDX", "Notes.BLB", "Plain.DAT", "Plain.IDX"}) {
    EXPECT_FALSE(Exists(File(f))) << f;
  }
  // Deleting it again fails because its data file is gone.
  EXPECT_EQ(CodeOf([&] { directory->DeleteTable("Notes", false); }), RIZODA_OSENOENT);
}

TEST_F(DataTableTest, OpenTablesCannotBeDeletedRenamedOrBackedUp) {
  Make();
  Open();
  std::function<void()> operations[] = {
      [&] { directory->DeleteTable("ChkTBL", false); },
      [&] { directory->RenameTable("ChkTBL", "Other", false); },
      [&] { directory->BackupTable("ChkTBL", false); },
  };
  // Each operation is refused while the table is open, and nothing is moved.
  for (auto& op : operations) EXPECT_EQ(CodeOf(op), RIZODA_OSEACCES);
  EXPECT_TRUE(Exists(File("ChkTBL.DAT")));
  EXPECT_FALSE(Exists(File("Other.DAT")));
}

TEST_F(DataTableTest, RenameMovesEveryFile) {
  Make("Notes", CheckTable(true));
  std::string data = ReadFileBytes(File("Notes.DAT"));
  // The new name's .dat extension is taken off, so the files become Memo.DAT, Memo.IDX and
  // Memo.BLB.
  directory->RenameTable("Notes", "Memo.dat", false);
  EXPECT_EQ(ReadFileBytes(File("Memo.DAT")), data);
  EXPECT_TRUE(Exists(File("Memo.IDX")));
  EXPECT_TRUE(Exists(File("Memo.BLB")));
  EXPECT_FALSE(directory->TableExists("Notes", false));
  // A name with a path is taken as it stands.
  kvltest::TempDir elsewhere;
  directory->RenameTable("Memo", elsewhere.File("Moved"), false);
  EXPECT_TRUE(Exists(elsewhere.File("Moved.DAT")));
  EXPECT_TRUE(Exists(elsewhere.File("Moved.BLB")));
  // Every file moves to the new directory, leaving none behind.
  EXPECT_FALSE(Exists(File("Memo.IDX")));
}

TEST_F(DataTableTest, AFailedRenameMovesTheFilesBack) {
  Make("Notes", CheckTable(true));
  // An unrelated file under the target's BLOB name makes the third move fail.
  kvltest::WriteFileBytes(File("Taken.BLB"), "someone else's");
  auto e = kvltest::ErrorOf([&] { directory->RenameTable("Notes", "Taken", false); });
  // The OS error EEXIST is reported under RIZODA_OSUNKNOWN.
  EXPECT_EQ(e.EngineCode, RIZODA_OSUNKNOWN);
  EXPECT_EQ(e.OsCode, EEXIST);
  for (const char* f : {"Notes.DAT", "Notes.IDX", "Notes.BLB"}) EXPECT_TRUE(Exists(File(f))) << f;
  // Files already moved under the new name are moved back.
  EXPECT_FALSE(Exists(File("Taken.DAT")));
  EXPECT_EQ(ReadFileBytes(File("Taken.BLB")), "someone else's");

  EXPECT_EQ(CodeOf([&] { directory->RenameTable("Nowhere", "Other", false); }), RIZODA_OSENOENT);
  // A blank new name is refused with RIZODA_OSUNKNOWN, and the table stays where it was.
  EXPECT_EQ(CodeOf([&] { directory->RenameTable("Notes", "   ", false); }), RIZODA_OSUNKNOWN);
  EXPECT_TRUE(Exists(File("Notes.DAT")));
}

TEST_F(DataTableTest, BackupMovesTheFilesToTheBackupNames) {
  Make("Notes", CheckTable(true));
  kvltest::WriteFileBytes(File("Notes.DBK"), "an older backup");
  std::string index = ReadFileBytes(File("Notes.IDX"));
  directory->BackupTable("Notes", false);
  // The older backup is replaced: its size is now that of the data file.
  EXPECT_EQ(ReadFileBytes(File("Notes.DBK")).size(), 127u + 3 * 768);
  EXPECT_EQ(ReadFileBytes(File("Notes.IBK")), index);
  EXPECT_TRUE(Exists(File("Notes.BBK")));
  // After the backup the table no longer exists under its own name.
  EXPECT_FALSE(directory->TableExists("Notes", false));
}

TEST_F(DataTableTest, IndexBackupAroundARepair) {
  Make();
  TDataTable& t = Open();
  AppendRecord(t, 1);
  std::string saved = ReadFileBytes(File("ChkTBL.IDX"));
  // The copy of the index file is kept in ChkTBL.IBK.
  t.BackupIndexFile();
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.IBK")), saved);
  AppendRecord(t, 2);
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 2);
  // Restoring puts the saved index file back, rolls the active count back to 1 and removes the
  // .IBK file.
  t.RestoreIndexFile(true, true);
  EXPECT_EQ(ReadFileBytes(File("ChkTBL.IDX")), saved);
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 1);
  EXPECT_FALSE(Exists(File("ChkTBL.IBK")));
}

TEST_F(DataTableTest, TemporaryIndexesLiveInThePrivateDirectory) {
  Make();
  kvltest::TempDir private_dir;
  session.SetPrivateDir(private_dir.path());
  TDataTable& t = Open();
  std::vector<TFieldShape> fields;
  for (int i = 1; i <= t.DataFile().FieldCount(); ++i) {
    TFieldDescBytes copy = t.DataFile().GetFieldDesc(i);
    fields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
  }
  TIndexDescBytes def{};
  TIndexDescView d(def.data());
  d.SetIndexName("ByBook");
  d.SetKeyField(0, 2);
  d.SetKeyFieldCount(1);
  // The key size is set to match the field it indexes.
  d.SetKeySize(5 + 4);
  d.SetTemporary(true);
  t.IndexFile().AddIndexDesc(def, fields);
  ASSERT_TRUE(t.IndexFile().HasTempFile());
  // A temporary index file is named from the private directory, the thread stem and "0.IDX".
  const std::string temp = private_dir.dir() + TDataSession::ThreadStem() + "0.IDX";
  EXPECT_TRUE(Exists(temp));
  directory->ReleaseTable(t, false);
  EXPECT_FALSE(Exists(temp));  // removed with the table's index file
}

// --- In memory -----------------------------------------------------------------------------

TEST_F(DataTableTest, InMemoryTablesLiveInTheRegistry) {
  // An empty path opens an in-memory directory.
  TDataDirectory& memory = session.OpenDirectory("Memory", "");
  EXPECT_TRUE(memory.InMemory());
  TDataTable& made = memory.CreateTable("Scratch", false, CheckTable(true), false);
  EXPECT_TRUE(made.InMemory());
  memory.ReleaseTable(made, true);
  // The released table stays in the registry without any file on disk.
  EXPECT_TRUE(memory.TableExists("Scratch", true));
  EXPECT_FALSE(Exists("Scratch.DAT"));
  TDataTable& t = memory.OpenTable("SCRATCH", true, false, false);  // names ignore case here
  AppendRecord(t, 99);
  memory.ReleaseTable(t, false);
  TDataTable& again = memory.OpenTable("Scratch", true, false, false);
  EXPECT_EQ(BookId(again, 1), 99);
  again.LockWrite();
  EXPECT_TRUE(again.WriteLockHeld());  // the in-memory file's lock table
  again.UnlockWrite();
  memory.ReleaseTable(again, false);
  memory.DeleteTable("Scratch", true);
  EXPECT_FALSE(memory.TableExists("Scratch", true));
}

}  // namespace
}  // namespace rizoda::tabletest
