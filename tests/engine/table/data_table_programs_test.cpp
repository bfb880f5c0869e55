// Two programs on one table: real processes (fork), each with its own file
// registry and session, meeting only in the files' locks and change counters.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/table/data_table.h"
#include "engine/storage/lock_layout.h"
#include "platform/sleep.h"
#include "tests/engine/table/table_test_util.h"
#include "tests/support/child_process.h"

namespace rizoda::tabletest {
namespace {

using kvltest::ChildProcess;
using kvltest::Signal;

class DataTableProgramsTest : public TableFixture {
 protected:
  // Every test starts from a freshly made "Notes" table; CheckTable(true) gives it a BLOB file,
  // which the BLOB-only change case below depends on.
  DataTableProgramsTest() { Make("Notes", CheckTable(true)); }

  // Runs `body` on "Notes" in a second program; `exclusive` opens it so.
  ChildProcess Other(std::function<int(TDataDirectory&, TDataTable&)> body,
                     bool exclusive = false) {
    // The path, body and flag are captured by value, so the child's closure holds its own copies
    // rather than references into the fixture.
    std::string dir = tmp.path();
    return ChildProcess([dir, body, exclusive] {
      // The child builds its own file registry and session, so it shares no open-file objects with
      // the parent; the two meet only through the locks and counters in the files themselves.
      TFileList own;
      TDataSession s(&own);
      TDataDirectory& d = s.OpenDirectory("DB", dir);
      // The third argument is the exclusive flag, the same position the parent's own OpenTable
      // calls use.
      TDataTable& t = d.OpenTable("Notes", false, exclusive, false);
      // The body's int result is what the parent reads back from child.Wait(); each test expects
      // 0, so a check that fails in the child has to show up as a nonzero result.
      return body(d, t);
    });
  }

  // The tests expect Wait() to return '!' when the other side has sent.
  Signal ready;  // child -> parent
  Signal go;     // parent -> child
};

TEST_F(DataTableProgramsTest, ReadersNeverBlockEachOther) {
  ChildProcess child = Other([&](TDataDirectory& d, TDataTable& t) {
    // The child always draws 7, so its read lock sits in a known place that the parent's first
    // draw can deliberately hit.
    d.Session().SetLockDrawForTesting([] { return 7u; });
    t.LockRead();
    ready.Send();
    go.Wait();
    t.UnlockRead();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  TDataTable& t = Open("Notes");
  std::uint32_t draws[] = {7, 8, 8};  // 7 is the other reader's: draw again
  int drawn = 0;
  // The modulo keeps the index inside the three-entry array if more draws are taken than expected.
  session.SetLockDrawForTesting([&] { return draws[drawn++ % 3]; });
  // false means the check saw no change by another program; the lock is still taken, as the next
  // line shows.
  EXPECT_FALSE(t.LockRead());
  EXPECT_TRUE(t.ReadLockHeld());
  // Exactly three draws are consumed for the sequence 7, 8, 8, starting with the one that collides
  // with the child's hold.
  EXPECT_EQ(drawn, 3);
  t.UnlockRead();
  // A second read lock while the child still reads shows that the first success was not a one-off.
  t.LockRead();  // and again, while the other still reads
  t.UnlockRead();
  go.Send();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableProgramsTest, AWriterMakesReadersWaitUntilItIsDone) {
  ChildProcess child = Other([&](TDataDirectory&, TDataTable& t) {
    t.LockWrite();
    ready.Send();
    platform::Sleep(150);   // the reader is waiting meanwhile
    // The child's exit code 0 depends on no write lock being held once the append returns.
    AppendRecord(t, 4242);  // within the write lock already held
    return t.WriteLockHeld() ? 3 : 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  // The fixture's constants give the reader enough attempts to keep retrying while the writer
  // sleeps, instead of timing out as in the next test.
  session.Settings().TableLockAttempts = kTableLockAttempts;
  session.Settings().TableLockRetryMs = kTableLockRetryMs;
  TDataTable& t = Open("Notes");  // opening takes no lock
  // The read lock comes only after the writer's change is complete.
  EXPECT_TRUE(t.LockRead());
  // A new table starts at NextRecordNo 1, so 2 means the child's one record is visible.
  EXPECT_EQ(t.DataFile().NextRecordNo(), 2);
  EXPECT_EQ(BookId(t, 1), 4242);
  t.UnlockRead();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableProgramsTest, AReaderGivesUpAfterItsAttempts) {
  ChildProcess child = Other([&](TDataDirectory&, TDataTable& t) {
    t.LockWrite();
    ready.Send();
    go.Wait();
    t.UnlockWrite();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  TDataTable& t = Open("Notes");
  // With the default settings, both kinds of lock give up with RIZODA_LOCKTIMEOUT while the child
  // holds its write lock.
  EXPECT_EQ(CodeOf([&] { t.LockRead(); }), RIZODA_LOCKTIMEOUT);
  EXPECT_EQ(CodeOf([&] { t.LockWrite(); }), RIZODA_LOCKTIMEOUT);
  // A timed-out attempt leaves nothing held behind.
  EXPECT_FALSE(t.ReadLockHeld() || t.WriteLockHeld());
  go.Send();
  EXPECT_EQ(child.Wait(), 0);
  // false: the writer made no change, so the check finds nothing new.
  EXPECT_FALSE(t.LockWrite());  // free now, and unchanged
  t.UnlockWrite();
}

TEST_F(DataTableProgramsTest, ATransactionBlocksWritersButNotReaders) {
  ChildProcess child = Other([&](TDataDirectory& d, TDataTable&) {
    d.StartTransaction();
    ready.Send();
    go.Wait();
    d.Commit();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  TDataTable& t = Open("Notes");
  // The child's open transaction is enough to make a write lock time out, while the read lock on
  // the next line still succeeds.
  EXPECT_EQ(CodeOf([&] { t.LockWrite(); }), RIZODA_LOCKTIMEOUT);
  t.LockRead();
  t.UnlockRead();
  go.Send();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableProgramsTest, RecordLockWaitsForItsHolder) {
  ChildProcess child = Other([&](TDataDirectory&, TDataTable& t) {
    t.LockRecord(3);
    // LockRecord also leaves the read lock held; dropping it here means the parent's failure below
    // comes from the record lock alone.
    t.UnlockRead();
    ready.Send();
    go.Wait();
    // The pause keeps the record held while the parent is already retrying.
    platform::Sleep(60);
    t.UnlockRecord(3);
    // The second wait keeps the child alive until the parent has finished with the record.
    go.Wait();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  TDataTable& t = Open("Notes");
  // Zero retries makes the first refusal final.
  session.Settings().LockRetryCount = 0;
  EXPECT_EQ(CodeOf([&] { t.LockRecord(3); }), RIZODA_RECLOCKFAILED);
  // A refused record lock also gives back the read lock it would otherwise take.
  EXPECT_FALSE(t.ReadLockHeld());
  // Up to 255 retries, 10 apart, give the holder room to finish its 60 ms pause.
  session.Settings().LockRetryCount = 255;
  session.Settings().LockWaitTime = 10;
  go.Send();
  t.LockRecord(3);  // taken once the holder lets go
  EXPECT_TRUE(t.DiskLocks().Contains(3));
  t.UnlockRead();
  t.UnlockRecord(3);
  go.Send();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableProgramsTest, AnExclusiveProgramKeepsOthersOut) {
  ChildProcess child = Other(
      [&](TDataDirectory&, TDataTable&) {
        ready.Send();
        go.Wait();
        return 0;
      },
      true);
  ASSERT_EQ(ready.Wait(), '!');
  // Shared and exclusive opens are both refused while the other program holds the table
  // exclusively.
  EXPECT_EQ(CodeOf([&] { Open("Notes"); }), RIZODA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { Open("Notes", true); }), RIZODA_OSEACCES);
  // Refused opens leave no table object behind in this session.
  EXPECT_EQ(directory->TableCount(), 0u);
  go.Send();
  EXPECT_EQ(child.Wait(), 0);
  // Once the child has exited, an exclusive open succeeds.
  Open("Notes", true);
}

TEST_F(DataTableProgramsTest, ChangesOfAnotherProgramAreSeenAtTheNextCheck) {
  struct Case {
    const char* what;
    std::function<void(TDataTable&)> change;
    bool changed;
    bool records_dropped;
    bool blocks_dropped;
    // changed is the value expected from the parent's next LockRead; the two dropped flags say
    // which caches that check must empty; the deltas are how far each file's change counter must
    // move.
    int data_delta, index_delta, blob_delta;
  } cases[] = {
      {"nothing", [](TDataTable&) {}, false, false, false, 0, 0, 0},
      {"an insert: index counter first, data header re-read",
       [](TDataTable& t) { AppendRecord(t, 77); }, true, true, false, 1, 1, 0},
      {"the data header alone",
       [](TDataTable& t) {
         t.LockWrite();
         // Issuing a BLOB serial alters only the data header, which the flush then writes.
         t.DataFile().IssueBlobSerial();
         t.FlushBuffers(false, true);
         t.UnlockWrite();
       },
       true, true, false, 1, 0, 0},
      {"the BLOB file alone",
       [](TDataTable& t) {
         t.LockWrite();
         TBlockPin b;
         t.BlobFile()->AllocateBlock(b);
         b.Release();
         t.FlushBuffers(false, false, false, true);
         t.UnlockWrite();
       },
       true, false, true, 0, 0, 1},
  };
  {
    // One record is stored first, so that each round has record 1 to read back into the cache.
    TDataTable& t = Open("Notes");
    AppendRecord(t, 1);
    directory->ReleaseTable(t, false);
  }
  for (const Case& c : cases) {
    TDataTable& t = Open("Notes");
    BookId(t, 1);  // a record in the cache
    t.LockWrite();
    TBlockPin block;
    t.BlobFile()->AllocateBlock(block);  // a block in the cache
    block.Release();
    // The page is allocated and released at once, only so the index cache holds something.
    t.IndexFile().ReleasePage(t.IndexFile().AllocPage(0));  // and a page
    t.FlushBuffers(false, false, false, true, true);
    t.UnlockWrite();
    // All three caches must be non-empty before the child runs; otherwise an emptied cache would
    // prove nothing.
    ASSERT_GT(t.DataFile().CachedCount(), 0u);
    ASSERT_GT(t.BlobFile()->CachedCount(), 0u);
    ASSERT_GT(t.IndexFile().Cache().CachedCount(0), 0);
    const TChangeCounters before = t.Counters();
    const std::int32_t slots = t.DataFile().SlotCount();

    // The std::function is copied out of the loop element so the child's closure holds its own
    // copy.
    auto change = c.change;
    ChildProcess child = Other([change](TDataDirectory&, TDataTable& other) {
      change(other);
      return 0;
    });
    // The child has finished before the parent checks, so the parent's next LockRead is the first
    // check to see the change.
    ASSERT_EQ(child.Wait(), 0) << c.what;

    EXPECT_EQ(t.LockRead(), c.changed) << c.what;
    t.UnlockRead();
    EXPECT_EQ(t.DataFile().CachedCount() == 0, c.records_dropped) << c.what;
    EXPECT_EQ(t.BlobFile()->CachedCount() == 0, c.blocks_dropped) << c.what;
    // The index page cache is emptied exactly in the case where the index counter moved.
    EXPECT_EQ(t.IndexFile().Cache().CachedCount(0) == 0, c.index_delta > 0) << c.what;
    const TChangeCounters after = t.Counters();
    EXPECT_EQ(after.Data - before.Data, c.data_delta) << c.what;
    EXPECT_EQ(after.Index - before.Index, c.index_delta) << c.what;
    EXPECT_EQ(after.Blob - before.Blob, c.blob_delta) << c.what;
    // Only the insert adds a slot, and the re-read data header must show it.
    EXPECT_EQ(t.DataFile().SlotCount(), slots + (c.index_delta > 0 ? 1 : 0)) << c.what;
    // Each case is released so the next one opens the table afresh and fills its caches from the
    // disk.
    directory->ReleaseTable(t, false);
  }
}

}  // namespace
}  // namespace rizoda::tabletest
