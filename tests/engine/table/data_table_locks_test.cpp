// The locking protocol of a shared table: the bytes each lock takes, the
// retries, record locks and their bitmaps, no lock left behind by a failure,
// and transactions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/lock_layout.h"
#include "engine/table/data_table.h"
#include "engine/table/lock_wait.h"
#include "platform/directories.h"
#include "platform/fault_file_system.h"
#include "platform/file_system.h"
#include "tests/engine/table/table_test_util.h"
#include "tests/support/child_process.h"

namespace rizoda::tabletest {
namespace {

using kvltest::ReadFileBytes;

class DataTableLocksTest : public TableFixture {
 protected:
  DataTableLocksTest() {
    Make("Notes", CheckTable(true));
    session.SetLockDrawForTesting([this] { return draws.empty() ? 77u : Next(); });
  }
  std::uint32_t Next() {
    std::uint32_t d = draws.front();
    draws.erase(draws.begin());
    return d;
  }
  // Whether another program finds [offset, offset + length) of a file of
  // "Notes" locked.
  bool Held(const char* ext, std::uint64_t offset, std::uint64_t length = 1) {
    return probe.Held(File(std::string("Notes") + ext), offset, length);
  }
  // Nothing of the table locked: every write range and the data byte free.
  bool NothingHeld() {
    return !Held(".DAT", kDataWriteLockOffset) && !Held(".DAT", kRecordLockBase - 64, 64) &&
           !Held(".IDX", kIndexWriteLockOffset, kIndexWriteLockLength) &&
           !Held(".BLB", kBlobWriteLockOffset, kBlobWriteLockLength);
  }

  std::vector<std::uint32_t> draws;
  TLockProbe probe;
};

// --- The bytes of each lock -----------------------------------------------------------------

TEST_F(DataTableLocksTest, EachLockTakesExactlyItsBytes) {
  struct Byte {
    const char* ext;
    std::uint64_t offset;
    bool held;
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> draws;
    std::function<void(TDataTable&)> lock;
    std::function<void(TDataTable&)> unlock;
    std::vector<Byte> bytes;
  } cases[] = {
      {"read lock, draw 5",
       {5, 5},
       [](TDataTable& t) { t.LockRead(); },
       [](TDataTable& t) { t.UnlockRead(); },
       {{".IDX", 0xFFFFFFFA, true},
        {".IDX", 0xFFFFFFFB, false},
        {".IDX", 0xFFFFFFF9, false},
        {".BLB", 0xFFFFFFFA, true},
        {".DAT", 0xFFFFFFFF, false}}},
      {"read lock, draws 0 and 0x10000 count as 1",
       {0, 0x10000},
       [](TDataTable& t) { t.LockRead(); },
       [](TDataTable& t) { t.UnlockRead(); },
       {{".IDX", 0xFFFFFFFE, true}, {".BLB", 0xFFFFFFFE, true}, {".IDX", 0xFFFFFFFF, false}}},
      {"read lock, draw 0xFFFF",
       {0xFFFF, 0x1FFFF},
       [](TDataTable& t) { t.LockRead(); },
       [](TDataTable& t) { t.UnlockRead(); },
       {{".IDX", 0xFFFF0000, true}, {".IDX", 0xFFFEFFFF, false}, {".BLB", 0xFFFF0000, true}}},
      {"write lock",
       {},
       [](TDataTable& t) { t.LockWrite(); },
       [](TDataTable& t) { t.UnlockWrite(); },
       {{".DAT", 0xFFFFFFFF, true},
        {".DAT", 0xFFFFFFFE, false},
        {".IDX", 0xFFFEFFFF, true},
        {".IDX", 0xFFFFFFFE, true},
        {".IDX", 0xFFFEFFFE, false},
        {".IDX", 0xFFFFFFFF, false},
        {".BLB", 0xFFFEFFFF, true},
        {".BLB", 0xFFFFFFFE, true},
        {".BLB", 0xFFFFFFFF, false}}},
      {"records 1 and 3",
       {},
       [](TDataTable& t) {
         t.LockRecord(1);
         t.LockRecord(3);
         t.UnlockRead();
       },
       [](TDataTable& t) {
         t.UnlockRecord(1);
         t.UnlockRecord(3);
       },
       {{".DAT", 0xFFFFFFFD, true},
        {".DAT", 0xFFFFFFFC, false},
        {".DAT", 0xFFFFFFFB, true},
        {".DAT", 0xFFFFFFFE, false},
        {".DAT", 0xFFFFFFFF, false}}},
      {"transaction",
       {},
       [](TDataTable& t) { t.LockTransaction(); },
       [](TDataTable& t) { t.UnlockTransaction(); },
       {{".DAT", 0xFFFFFFFF, true}, {".IDX", 0xFFFEFFFF, false}, {".BLB", 0xFFFEFFFF, false}}},
  };
  TDataTable& t = Open("Notes");
  for (const Case& c : cases) {
    draws = c.draws;
    c.lock(t);
    for (const Byte& b : c.bytes) {
      EXPECT_EQ(Held(b.ext, b.offset), b.held)
          << c.what << " " << b.ext << " " << std::hex << b.offset;
    }
    c.unlock(t);
    EXPECT_TRUE(NothingHeld()) << c.what;
    EXPECT_FALSE(Held(".IDX", 0xFFFF0000, 0xFFFF)) << c.what;  // no read byte either
  }
}

TEST_F(DataTableLocksTest, ExclusiveTablesTakeNoLocks) {
  TDataTable& t = Open("Notes", true);
  EXPECT_FALSE(t.LockRead());
  EXPECT_FALSE(t.LockWrite());
  EXPECT_FALSE(t.LockRecord(5));
  t.LockTransaction();
  EXPECT_FALSE(t.ReadLockHeld() || t.WriteLockHeld() || t.TransactionLockHeld());
  t.UnlockRecord(5);  // nothing to release
  EXPECT_EQ(t.DiskLocks().Count(), 0);
}

TEST_F(DataTableLocksTest, LockReadDoesNothingUnderAWriteOrTransactionLock) {
  TDataTable& t = Open("Notes");
  t.LockWrite();
  EXPECT_FALSE(t.LockRead());
  EXPECT_FALSE(t.ReadLockHeld());
  t.UnlockWrite();
  t.LockTransaction();
  EXPECT_FALSE(t.LockRead());
  EXPECT_FALSE(t.ReadLockHeld());
  t.UnlockTransaction();
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, AWriteLockTakesThePlaceOfTheReadLock) {
  TDataTable& t = Open("Notes");
  draws = {100, 100};
  t.LockRead();
  t.LockWrite();  // its own read bytes lie inside the ranges
  EXPECT_FALSE(t.ReadLockHeld());
  EXPECT_TRUE(t.WriteLockHeld());
  t.UnlockRead();  // nothing held any more
  t.UnlockWrite();
  EXPECT_TRUE(NothingHeld());
  EXPECT_FALSE(Held(".IDX", 0xFFFFFFFF - 100));
}

TEST_F(DataTableLocksTest, ReadersWhoDrawTheSameByteDrawAgain) {
  TDataSession other(&registry);
  other.Settings() = session.Settings();
  std::vector<std::uint32_t> other_draws = {7, 7, 7, 9, 9};
  other.SetLockDrawForTesting([&] {
    std::uint32_t d = other_draws.front();
    other_draws.erase(other_draws.begin());
    return d;
  });
  TDataTable& a = Open("Notes");
  TDataTable& b = other.OpenDirectory("DB", tmp.path()).OpenTable("Notes", false, false, false);
  draws = {7, 7};
  a.LockRead();
  b.LockRead();  // 7 is taken in both files: draws 7 again, then 9
  EXPECT_TRUE(other_draws.empty());
  EXPECT_TRUE(Held(".IDX", 0xFFFFFFFF - 9));
  EXPECT_TRUE(Held(".BLB", 0xFFFFFFFF - 9));
  a.UnlockRead();
  b.UnlockRead();
  EXPECT_TRUE(NothingHeld());
}

// --- Failures leave no lock behind ------------------------------------------------------------

TEST_F(DataTableLocksTest, AFailedTableLockReleasesWhatItTook) {
  struct Case {
    const char* what;
    const char* ext;  // what another program holds
    std::uint64_t offset;
    std::uint64_t length;
    bool write;  // LockWrite, else LockRead
  } cases[] = {
      {"write lock, BLOB reader", ".BLB", 0xFFFFFFF0, 1, true},
      {"write lock, index reader", ".IDX", 0xFFFFFFF0, 1, true},
      {"write lock, other writer", ".DAT", kDataWriteLockOffset, 1, true},
      {"read lock, BLOB writer", ".BLB", kBlobWriteLockOffset, kBlobWriteLockLength, false},
      {"read lock, index writer", ".IDX", kIndexWriteLockOffset, kIndexWriteLockLength, false},
  };
  TDataTable& t = Open("Notes");
  for (const Case& c : cases) {
    ASSERT_TRUE(probe.Hold(File(std::string("Notes") + c.ext), c.offset, c.length)) << c.what;
    std::uint16_t code = CodeOf([&] { c.write ? t.LockWrite() : t.LockRead(); });
    EXPECT_EQ(code, RIZODA_LOCKTIMEOUT) << c.what;
    EXPECT_FALSE(t.ReadLockHeld() || t.WriteLockHeld()) << c.what;
    probe.Release();
    EXPECT_TRUE(NothingHeld()) << c.what;
    EXPECT_FALSE(Held(".IDX", 0xFFFF0000, 0xFFFF)) << c.what;
    EXPECT_FALSE(Held(".BLB", 0xFFFF0000, 0xFFFF)) << c.what;
  }
}

TEST_F(DataTableLocksTest, AHeaderThatCannotBeUsedReleasesTheLock) {
  TDataTable& t = Open("Notes");
  // Another program wrote a header of another format.
  kvltest::PatchFileBytes(File("Notes.IDX"), 0, kvltest::Hex("63 00 00 00 00 00 00 00 04"));
  EXPECT_EQ(CodeOf([&] { t.LockWrite(); }), RIZODA_OLDVERSION);
  EXPECT_FALSE(t.WriteLockHeld());
  EXPECT_EQ(CodeOf([&] { t.LockRead(); }), RIZODA_OLDVERSION);
  EXPECT_FALSE(t.ReadLockHeld());
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, AFailedWriteOfASharedTableDropsItsBuffers) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  t.LockWrite();
  {
    TRecordPin pin;
    t.DataFile().GetRecord(nullptr, 1, pin);
    pin->Blank(1, true);
    pin->MarkDirty();
  }
  fs.FailNth(platform::TFsOp::kWrite, 2, EIO, ".DAT");  // the header, after the record
  EXPECT_EQ(CodeOf([&] { t.FlushBuffers(false, true); }), RIZODA_WRITEERR);
  // Memory agrees with the disk again: no slot, no dirty record.
  EXPECT_EQ(t.DataFile().NextRecordNo(), 1);
  EXPECT_EQ(t.DataFile().LastAutoInc(), 0);
  EXPECT_EQ(t.DataFile().CachedCount(), 0u);
  t.UnlockWrite();
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, AnUnlockTheSystemRefusesIsReported) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable* table = nullptr;
  struct Case {
    const char* what;
    const char* file;  // whose unlock fails
    std::function<void()> lock;
    std::function<void()> unlock;
    std::uint16_t code;
  } cases[] = {
      {"write lock", ".BLB", [&] { table->LockWrite(); }, [&] { table->UnlockWrite(); },
       RIZODA_LOCKTIMEOUT},
      {"read lock", ".IDX", [&] { table->LockRead(); }, [&] { table->UnlockRead(); },
       RIZODA_UNLOCKFAILED},
      {"record", ".DAT",
       [&] {
         table->LockRecord(2);
         table->UnlockRead();
       },
       [&] { table->UnlockRecord(2); }, RIZODA_UNLOCKFAILED},
  };
  for (const Case& c : cases) {
    table = &Open("Notes");
    c.lock();
    fs.FailNth(platform::TFsOp::kUnlock, 1, EIO, c.file);
    EXPECT_EQ(CodeOf(c.unlock), c.code) << c.what;
    fs.ClearFaults();
    // The lock counts as given up; its other parts are released.
    EXPECT_FALSE(table->ReadLockHeld() || table->WriteLockHeld()) << c.what;
    EXPECT_FALSE(Held(".DAT", kDataWriteLockOffset)) << c.what;
    directory->ReleaseTable(*table, false);  // closing lets go of what stuck
    EXPECT_TRUE(NothingHeld()) << c.what;
  }
}

// Every pause of a retry loop calls the program's wait hook first, table
// locks and record locks alike; a lock that comes at once calls nothing, and
// what the hook throws does not disturb the protocol.
TEST_F(DataTableLocksTest, EveryRetryPauseCallsTheWaitHook) {
  int calls = 0;
  bool throws = false;
  const TLockWaitHook previous = SetLockWaitHook([&] {
    ++calls;
    if (throws) throw std::runtime_error("display failed");
  });
  session.Settings().LockRetryCount = 3;
  session.Settings().LockWaitTime = 1;
  TDataTable& t = Open("Notes");
  t.LockWrite();
  t.UnlockWrite();
  EXPECT_EQ(calls, 0);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::function<void()> lock;
    std::uint16_t code;
    int pauses;
  };
  const Case cases[] = {
      {"table write lock", kDataWriteLockOffset, [&] { t.LockWrite(); }, RIZODA_LOCKTIMEOUT, 19},
      {"record lock", RecordLockOffset(8), [&] { t.LockRecord(8); }, RIZODA_RECLOCKFAILED, 3},
  };
  for (bool with_throw : {false, true}) {
    throws = with_throw;
    for (const Case& c : cases) {
      calls = 0;
      ASSERT_TRUE(probe.Hold(File("Notes.DAT"), c.offset)) << c.what;
      EXPECT_EQ(CodeOf(c.lock), c.code) << c.what;
      EXPECT_EQ(calls, c.pauses) << c.what;
      probe.Release();
      EXPECT_TRUE(NothingHeld()) << c.what;
    }
  }
  SetLockWaitHook(previous);
}

// --- Record locks -------------------------------------------------------------------------------

TEST_F(DataTableLocksTest, RecordLockHeldElsewhereFailsAtOnceWithoutRetries) {
  session.Settings().LockRetryCount = 0;
  session.Settings().LockWaitTime = 10000;  // never slept
  TDataTable& t = Open("Notes");
  ASSERT_TRUE(probe.Hold(File("Notes.DAT"), RecordLockOffset(8)));
  EXPECT_EQ(CodeOf([&] { t.LockRecord(8); }), RIZODA_RECLOCKFAILED);
  EXPECT_FALSE(t.ReadLockHeld());  // given back while failing
  EXPECT_FALSE(t.DiskLocks().Contains(8));
  probe.Release();
  EXPECT_TRUE(NothingHeld());
  EXPECT_EQ(CodeOf([&] { t.LockRecord(0); }), RIZODA_RECLOCKFAILED);
}

TEST_F(DataTableLocksTest, RecordLocksOfOneProgramRefuseEachOther) {
  session.Settings().LockWaitTime = 10000;  // refusals must not wait
  TDataTable& t = Open("Notes");
  // Two cursors: the cursor-locks bitmap refuses the second.
  EXPECT_FALSE(t.CursorLockRecord(6));
  t.UnlockRead();
  EXPECT_TRUE(t.CursorLocks().Contains(6));
  EXPECT_EQ(CodeOf([&] { t.CursorLockRecord(6); }), RIZODA_RECLOCKFAILED);
  // The table itself refuses a byte it holds already.
  EXPECT_EQ(CodeOf([&] { t.LockRecord(6); }), RIZODA_RECLOCKFAILED);
  t.CursorUnlockRecord(6);
  EXPECT_FALSE(t.CursorLocks().Contains(6));
  EXPECT_FALSE(t.DiskLocks().Contains(6));
  t.CursorLockRecord(6);
  t.UnlockRead();
  t.CursorUnlockRecord(6);
  EXPECT_EQ(CodeOf([&] { t.UnlockRecord(6); }), RIZODA_UNLOCKFAILED);  // not held
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, UnlockAllRecordsReleasesEveryRecord) {
  TDataTable& t = Open("Notes");
  for (std::int32_t n : {1, 33, 9000}) t.LockRecord(n);  // beyond the bitmaps' first size too
  t.UnlockRead();
  EXPECT_TRUE(Held(".DAT", RecordLockOffset(9000)));
  t.UnlockAllRecords(false);
  EXPECT_EQ(t.DiskLocks().Count(), 0);
  EXPECT_FALSE(Held(".DAT", RecordLockOffset(9000)));
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, ClosingReleasesEveryLock) {
  TDataTable& t = Open("Notes");
  t.LockRecord(2);
  t.LockWrite();
  directory->ReleaseTable(t, false);
  EXPECT_TRUE(NothingHeld());
  EXPECT_FALSE(Held(".DAT", RecordLockOffset(2)));
}

// --- Transactions -------------------------------------------------------------------------------

TEST_F(DataTableLocksTest, CommitWritesEverythingAndReleasesDeferredRecords) {
  TDataTable& t = Open("Notes");
  const std::size_t size = ReadFileBytes(File("Notes.DAT")).size();
  directory->StartTransaction();
  EXPECT_TRUE(t.InTransaction());
  EXPECT_TRUE(Held(".DAT", kTransactionLockOffset));
  t.LockRecord(1);
  AppendRecord(t, 501);  // the write lock leaves the data byte to the transaction
  AppendRecord(t, 502);
  EXPECT_TRUE(Held(".DAT", kTransactionLockOffset));
  EXPECT_FALSE(Held(".IDX", kIndexWriteLockOffset, kIndexWriteLockLength));
  t.UnlockRecord(1);  // deferred
  EXPECT_TRUE(t.DeferredUnlocks().Contains(1));
  EXPECT_TRUE(Held(".DAT", RecordLockOffset(1)));
  EXPECT_EQ(ReadFileBytes(File("Notes.DAT")).size(), size);  // nothing written yet
  EXPECT_FALSE(t.LockRecord(1));                             // the transaction holds it already
  EXPECT_FALSE(t.DeferredUnlocks().Contains(1));  // locked again: no longer to be released
  t.UnlockRecord(1);

  directory->Commit();
  EXPECT_FALSE(directory->InTransaction());
  EXPECT_FALSE(t.InTransaction());
  EXPECT_EQ(ReadFileBytes(File("Notes.DAT")).size(), size + 2 * 23);
  EXPECT_TRUE(NothingHeld());
  EXPECT_EQ(t.DiskLocks().Count(), 0);
  TDataSession reader(&registry);
  TDataTable& r = reader.OpenDirectory("DB", tmp.path()).OpenTable("Notes", false, false, false);
  EXPECT_EQ(r.IndexFile().ActiveRecordCount(), 2);
  EXPECT_EQ(BookId(r, 2), 502);
}

TEST_F(DataTableLocksTest, RollbackDropsTheChangesAndReadsTheHeadersAgain) {
  TDataTable& t = Open("Notes");
  AppendRecord(t, 1);
  const std::string data = ReadFileBytes(File("Notes.DAT"));
  const TChangeCounters counters = t.Counters();
  directory->StartTransaction();
  AppendRecord(t, 2);
  t.LockWrite();
  t.IndexFile().ReleasePage(t.IndexFile().AllocPage(0));
  t.UnlockWrite();
  t.LockRecord(1);
  t.UnlockRecord(1);
  EXPECT_EQ(t.DataFile().NextRecordNo(), 3);
  EXPECT_EQ(t.IndexFile().NextPageNo(), 2);
  directory->Rollback();
  EXPECT_EQ(t.IndexFile().NextPageNo(), 1);
  EXPECT_EQ(t.IndexFile().Cache().CachedCount(0), 0);
  EXPECT_FALSE(t.InTransaction());
  EXPECT_EQ(t.DataFile().NextRecordNo(), 2);
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 1);
  EXPECT_EQ(t.Counters(), counters);
  EXPECT_EQ(ReadFileBytes(File("Notes.DAT")), data);
  EXPECT_TRUE(NothingHeld());
  EXPECT_EQ(BookId(t, 1), 1);
}

TEST_F(DataTableLocksTest, ATransactionKeepsAReleasedTableOpenToItsEnd) {
  TDataTable& t = Open("Notes");
  directory->StartTransaction();
  AppendRecord(t, 3);
  directory->ReleaseTable(t, false);
  EXPECT_EQ(directory->TableCount(), 1u);
  // A cursor opening it meanwhile gets the same object, in the transaction;
  // not an exclusive one, which would leave its writes to a close that a
  // shared table does not make.
  EXPECT_EQ(CodeOf([&] { Open("Notes", true); }), RIZODA_OSEACCES);
  TDataTable& again = Open("Notes");
  EXPECT_EQ(&again, &t);
  directory->ReleaseTable(again, false);
  directory->Commit();
  EXPECT_EQ(directory->TableCount(), 0u);
  EXPECT_EQ(BookId(Open("Notes"), 1), 3);
}

TEST_F(DataTableLocksTest, ExclusiveTablesJoinWithTheirBuffersWritten) {
  TDataTable& t = Open("Notes", true);
  AppendRecord(t, 4);
  const std::size_t size = ReadFileBytes(File("Notes.DAT")).size();
  directory->StartTransaction();
  EXPECT_EQ(ReadFileBytes(File("Notes.DAT")).size(), size + 23);
  AppendRecord(t, 5);
  directory->Rollback();
  EXPECT_EQ(t.DataFile().NextRecordNo(), 2);
  EXPECT_EQ(BookId(t, 1), 4);
}

TEST_F(DataTableLocksTest, AFailedStartLeavesNoTableInTheTransaction) {
  Make("Second");
  TDataTable& first = Open("Notes");
  TDataTable& second = Open("Second");
  ASSERT_TRUE(probe.Hold(File("Second.DAT"), kTransactionLockOffset));
  EXPECT_EQ(CodeOf([&] { directory->StartTransaction(); }), RIZODA_LOCKTIMEOUT);
  EXPECT_FALSE(directory->InTransaction());
  EXPECT_FALSE(first.InTransaction() || second.InTransaction());
  probe.Release();
  EXPECT_TRUE(NothingHeld());
}

TEST_F(DataTableLocksTest, AFailedCommitDropsWhatWasNotWrittenAndReleasesEverything) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  directory->StartTransaction();
  AppendRecord(t, 8);
  t.LockRecord(1);
  t.UnlockRecord(1);
  fs.FailFrom(platform::TFsOp::kWrite, 1, ENOSPC, ".DAT");
  EXPECT_EQ(CodeOf([&] { directory->Commit(); }), RIZODA_WRITEERR);
  fs.ClearFaults();
  EXPECT_FALSE(directory->InTransaction());
  EXPECT_FALSE(t.InTransaction());
  EXPECT_EQ(t.DataFile().NextRecordNo(), 1);
  EXPECT_TRUE(NothingHeld());
  EXPECT_FALSE(Held(".DAT", RecordLockOffset(1)));
}

// --- Buffers: exclusive and shared ------------------------------------------------------------

// The writes to the table's own files (the journal's left out), in order.
std::vector<platform::TFsCall> TableWrites(const platform::TFaultInjectingFileSystem& fs) {
  std::vector<platform::TFsCall> out;
  for (const platform::TFsCall& c : fs.Calls(platform::TFsOp::kWrite)) {
    if (c.Path.find(".JNL") == std::string::npos) out.push_back(c);
  }
  return out;
}

TEST_F(DataTableLocksTest, AnExclusiveTableWritesNothingBeforeItsFlush) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes", true);
  fs.ResetCalls();
  for (int i = 0; i < 5; ++i) AppendRecord(t, i);
  t.IndexFile().ReleasePage(t.IndexFile().AllocPage(0));
  EXPECT_EQ(fs.Count(platform::TFsOp::kWrite), 0);
  t.FlushBuffers();
  auto writes = TableWrites(fs);
  // Five records in one run, the new index page, the data and index headers.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].Length, 5u * 23);
  EXPECT_EQ(writes[1].Offset, 4096u);
  EXPECT_EQ(writes[2].Offset, 0u);
  EXPECT_EQ(writes[3].Offset, 0u);
}

TEST_F(DataTableLocksTest, ASharedFlushWritesContentsBeforeHeaders) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  t.LockWrite();
  {
    TRecordPin record;
    t.DataFile().GetRecord(nullptr, 1, record);
    record->Blank(1, true);
    record->MarkDirty();
    TBlockPin block;
    t.BlobFile()->AllocateBlock(block);
  }
  t.IndexFile().ReleasePage(t.IndexFile().AllocPage(0));
  t.IndexFile().IncActiveRecordCount();
  fs.ResetCalls();
  t.FlushBuffers(false, true, true, true, true);
  t.UnlockWrite();
  struct Expected {
    const char* ext;
    std::uint64_t offset;
  } expected[] = {
      {".DAT", 127 + 3 * 768}, {".IDX", 4096}, {".BLB", 512}, {".DAT", 0}, {".IDX", 0}, {".BLB", 0},
  };
  auto writes = TableWrites(fs);
  ASSERT_EQ(writes.size(), std::size(expected));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_NE(writes[i].Path.find(expected[i].ext), std::string::npos) << i;
    EXPECT_EQ(writes[i].Offset, expected[i].offset) << i;
  }
  // Each written file synced, as asked for, before the journal goes: its
  // header alone rewritten (the file keeps its length), then synced.
  int synced = 0;
  bool journal_emptied = false;
  bool emptied_synced = false;
  for (const platform::TFsCall& c : fs.Calls()) {
    const bool journal = c.Path.find(".JNL") != std::string::npos;
    if (c.Op == platform::TFsOp::kSync && !journal) {
      EXPECT_FALSE(journal_emptied);
      ++synced;
    }
    if (c.Op == platform::TFsOp::kSync && journal && journal_emptied) emptied_synced = true;
    EXPECT_FALSE(c.Op == platform::TFsOp::kTruncate && journal);
    if (c.Op == platform::TFsOp::kWrite && journal && c.Offset == 0 && c.Length == 32)
      journal_emptied = true;
  }
  EXPECT_EQ(synced, 3);
  EXPECT_TRUE(journal_emptied);
  EXPECT_TRUE(emptied_synced);
  // Every byte a write replaced went to the journal, synced, before it: no
  // write of the table's files while a journal write is not yet synced.
  bool journal_written = false;
  bool unsynced = false;
  for (const platform::TFsCall& c : fs.Calls()) {
    const bool journal = c.Path.find(".JNL") != std::string::npos;
    if (journal && c.Op == platform::TFsOp::kWrite) journal_written = unsynced = true;
    if (journal && c.Op == platform::TFsOp::kSync) unsynced = false;
    if (!journal && c.Op == platform::TFsOp::kWrite) {
      EXPECT_TRUE(journal_written);
      EXPECT_FALSE(unsynced);
    }
  }
}

// Without a forced flush, a shared flush's journal is one write before every
// write of the table's files: the changed runs, and a witness that tells the
// next reader the change completed; the commit writes nothing more.
TEST_F(DataTableLocksTest, ASharedFlushWritesItsJournalOnceWhenNotForced) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  t.LockWrite();
  {
    TRecordPin record;
    t.DataFile().GetRecord(nullptr, 1, record);
    record->Blank(1, true);
    record->MarkDirty();
  }
  t.IndexFile().IncActiveRecordCount();
  fs.ResetCalls();
  t.FlushBuffers(false, true, false, false, true);
  t.UnlockWrite();
  const auto writes = fs.Calls(platform::TFsOp::kWrite);
  ASSERT_FALSE(writes.empty());
  EXPECT_NE(writes[0].Path.find(".JNL"), std::string::npos);
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                          [](const platform::TFsCall& c) {
                            return c.Path.find(".JNL") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(TableWrites(fs).size(), writes.size() - 1);
  EXPECT_EQ(fs.Count(platform::TFsOp::kSync), 0);
  EXPECT_EQ(fs.Count(platform::TFsOp::kTruncate), 0);
  EXPECT_EQ(ReadFileBytes(File("Notes.JNL")).substr(12, 1), std::string(1, '\2'));
}

// A program commits and dies before it closes (its journal stays, with a
// witness); a program of the library system that does not know the journal
// then changes the file the witness lies in, moving its change counter; the
// next opener reads the table. The first change must not be put back: that
// would destroy the second.
TEST_F(DataTableLocksTest, AChangeByAProgramWithoutTheJournalAfterAWitnessedCommitStands) {
  Make();
  const std::string journal = File("ChkTBL.JNL");
  kvltest::ChildProcess a([&] {
    TFileList files;
    TDataSession session2(&files);
    session2.Settings() = session.Settings();
    session2.SetPrivateDir(tmp.path());
    TDataDirectory& theirs = session2.OpenDirectory("DB", tmp.path());
    TDataTable& t = theirs.OpenTable("ChkTBL", false, false, false);
    AppendRecord(t, 41);
    _exit(0);  // dies without closing
    return 0;
  });
  ASSERT_EQ(a.Wait(), 0);
  const std::string left = ReadFileBytes(journal);
  ASSERT_GE(left.size(), 84u);
  EXPECT_EQ(left[12], 2);  // state 2
  EXPECT_EQ(left[32], 4);  // the witness first
  const int file_no = left[33];
  ASSERT_LE(file_no, 1);
  // The last header written, its first change: the change counter.
  EXPECT_EQ(left.substr(36, 8), std::string(8, '\0'));
  const std::string target = File(file_no == 0 ? "ChkTBL.DAT" : "ChkTBL.IDX");

  kvltest::ChildProcess b([&] {  // raw writes, no journal, no engine
    const int fd = ::open(target.c_str(), O_RDWR);
    std::uint8_t counter[4];
    if (fd < 0 || pread(fd, counter, 4, 0) != 4) return 1;
    PutLEI32(counter, GetLEI32(counter) + 1);
    if (pwrite(fd, counter, 4, 0) != 4) return 1;
    return close(fd);
  });
  ASSERT_EQ(b.Wait(), 0);
  const std::string after_b = ReadFileBytes(target);

  TDataTable& c = Open();
  c.LockRead();
  EXPECT_EQ(BookId(c, 1), 41);
  c.UnlockRead();
  EXPECT_EQ(ReadFileBytes(target), after_b);
  directory->ReleaseTable(c, true);
  EXPECT_EQ(ReadFileBytes(target), after_b);
}

TEST_F(DataTableLocksTest, MarkChangedMovesTheCountersInMemoryOnly) {
  TDataTable& t = Open("Notes", true);
  const TChangeCounters before = t.Counters();
  const std::string idx = ReadFileBytes(File("Notes.IDX"));
  t.MarkChanged(true, true, true);
  EXPECT_EQ(t.Counters(), (TChangeCounters{before.Data + 1, before.Index + 1, before.Blob + 1}));
  EXPECT_EQ(ReadFileBytes(File("Notes.IDX")), idx);
  t.MarkChanged(false, true, false);
  EXPECT_EQ(t.Counters().Index, before.Index + 2);
}

// Another program closing a shared table leaves the journal this program
// keeps open between two changes: with its name gone, this program's next
// change would be journalled into a file no opener finds after a crash. The
// closer's one attempt at the index write lock fails while any other program
// has the table open (the range covers every opener's read slot), so only
// the last program to close removes the journal.
TEST_F(DataTableLocksTest, AnotherProgramsCloseLeavesTheJournalOfASharedTable) {
  Make();
  const std::string journal = File("ChkTBL.JNL");
  TDataTable& mine = Open();
  AppendRecord(mine, 1);
  ASSERT_TRUE(platform::FileExists(journal));

  kvltest::ChildProcess other([&] {  // another program: a change, then its close
    TFileList files;
    TDataSession session2(&files);
    session2.Settings() = session.Settings();
    session2.SetPrivateDir(tmp.path());
    TDataDirectory& theirs = session2.OpenDirectory("DB", tmp.path());
    TDataTable& t = theirs.OpenTable("ChkTBL", false, false, false);
    AppendRecord(t, 2);
    theirs.ReleaseTable(t, true);
    return 0;
  });
  ASSERT_EQ(other.Wait(), 0);
  EXPECT_TRUE(platform::FileExists(journal));

  AppendRecord(mine, 3);
  EXPECT_TRUE(platform::FileExists(journal));
  directory->ReleaseTable(mine, true);
}

}  // namespace
}  // namespace rizoda::tabletest
