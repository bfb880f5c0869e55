// Two programs on one table: another process deletes or adds records while
// this one stands on a record; this cursor's next operation finds its place
// as designed (the following record after a delete).
#include <gtest/gtest.h>

#include "engine/cursor/cursor_filter.h"
#include "engine/storage/lock_layout.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

class CursorPrograms : public CursorFixture {
 protected:
  void SetUp() override {
    Create();
    cursor = Open();
    std::vector<std::vector<std::uint8_t>> records;
    for (std::int32_t i = 1; i <= 10; ++i) records.push_back(Ints(*cursor, {{2, 100 * i}}));
    AddRecords(*cursor, records);
  }

  // Runs `change` on the table in a forked program with a session and file
  // registry of its own, and waits until it is done.
  static void OtherProgram(const std::string& dir, std::function<void(TDataCursor&)> change) {
    kvltest::ChildProcess child([&] {
      TFileList registry;
      TDataSession session(&registry);
      session.Settings().TableLockRetryMs = 1;
      TDataDirectory& directory = session.OpenDirectory("DB", dir);
      TDataCursor other(directory);
      other.SetTableName("ChkTBL");
      other.OpenCursor();
      change(other);
      other.CloseCursor(true);
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
  }

  std::int32_t Sno() const { return RecordRowId(cursor->CurrentRecord()); }

  std::unique_ptr<TDataCursor> cursor;
};

TEST_F(CursorPrograms, DeletedCurrentRecordLeavesTheCursorOnTheFollowingOne) {
  session.Settings().StrictChangeDetection = true;
  ASSERT_TRUE(cursor->GotoSequenceNumber(5));
  OtherProgram(tmp.path(), [](TDataCursor& other) { RemoveRecord(other, 5); });
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(RecordRowId(buffer.data()), 6);
  EXPECT_EQ(IntField(*cursor, buffer.data(), 2), 600);
  EXPECT_EQ(cursor->GetSequenceNumber(), 5);
  EXPECT_EQ(cursor->GetRecordCount(), 9);
  EXPECT_EQ(cursor->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(Sno(), 4);
}

TEST_F(CursorPrograms, DeletedLastRecordLeavesTheCursorOnTheNewLast) {
  session.Settings().StrictChangeDetection = true;
  ASSERT_TRUE(cursor->GotoSequenceNumber(10));
  OtherProgram(tmp.path(), [](TDataCursor& other) { RemoveRecord(other, 10); });
  ASSERT_EQ(cursor->GetCurrentRecord(nullptr), 0);
  EXPECT_EQ(Sno(), 9);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), RIZODA_EOF);
}

TEST_F(CursorPrograms, InsertedRecordsAreCountedAndReached) {
  ASSERT_TRUE(cursor->GotoSequenceNumber(3));
  OtherProgram(tmp.path(), [](TDataCursor& other) {
    std::vector<std::vector<std::uint8_t>> more;
    for (std::int32_t i = 0; i < 500; ++i) more.push_back(Ints(other, {{2, 5000 + i}}));
    AddRecords(other, more);
  });
  // Without strict change detection the cursor learns of the change when it
  // refreshes (or reads something that is not buffered).
  cursor->RefreshCursor();
  EXPECT_EQ(Sno(), 3);
  EXPECT_EQ(cursor->GetRecordCount(), 510);
  EXPECT_TRUE(cursor->GotoSequenceNumber(510));
  EXPECT_EQ(IntField(*cursor, cursor->CurrentRecord(), 2), 5499);
  cursor->MoveToBegin();
  std::int32_t walked = 0;
  while (cursor->GetNextRecord(nullptr) == 0) ++walked;
  EXPECT_EQ(walked, 510);
}

TEST_F(CursorPrograms, CrackBeforeTheFirstRecordSurvivesADeleteOfIt) {
  session.Settings().StrictChangeDetection = true;
  cursor->MoveToBegin();
  OtherProgram(tmp.path(), [](TDataCursor& other) { RemoveRecord(other, 1); });
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(Sno(), 2);
  EXPECT_EQ(cursor->GetSequenceNumber(), 1);
}

// A filter's bitmaps follow records another program adds and deletes: the
// next operation finds the counters changed and builds them again.
TEST_F(CursorPrograms, FilterFollowsRecordsOfAnotherProgram) {
  session.Settings().StrictChangeDetection = true;
  TFilterDefinition d;
  d.Text = "Book_ID >= 500";
  d.Estimate = true;
  cursor->ActivateFilter(cursor->AddFilter(std::move(d)));
  ASSERT_EQ(cursor->GetRecordCount(), 6);
  ASSERT_TRUE(cursor->GotoSequenceNumber(7));  // Book_ID 700
  OtherProgram(tmp.path(), [](TDataCursor& other) {
    std::vector<std::vector<std::uint8_t>> more;
    for (std::int32_t v : {50, 5000, 60, 6000}) more.push_back(Ints(other, {{2, v}}));
    AddRecords(other, more);
    RemoveRecord(other, 7);
  });
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(IntField(*cursor, buffer.data(), 2), 800);  // the record after the deleted one
  EXPECT_EQ(cursor->GetRecordCount(), 7);
  std::vector<std::int32_t> seen;
  cursor->MoveToBegin();
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    seen.push_back(IntField(*cursor, buffer.data(), 2));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{500, 600, 800, 900, 1000, 5000, 6000}));
}

// Without strict change detection a lookup answered from the caches takes no
// lock at all: it goes on while another program holds the table's write
// lock. One that must read a page or record from disk takes the read lock
// (and waits, here until its one attempt fails), and once the other program
// has changed the table it finds the change there.
TEST_F(CursorPrograms, ALookupFromTheCachesTakesNoLockAndOneFromDiskSeesTheChange) {
  std::vector<std::vector<std::uint8_t>> more;
  for (std::int32_t i = 11; i <= 3000; ++i) more.push_back(Ints(*cursor, {{2, 100 * i}}));
  AddRecords(*cursor, more);
  session.Settings().TableLockAttempts = 1;
  std::vector<std::uint8_t> out(cursor->RecordSize());
  auto find = [&](std::int32_t sno) {
    const std::uint16_t code = CodeOf([&] {
      ASSERT_TRUE(
          cursor->FindKey(false, Ints(*cursor, {{1, sno}}).data(), out.data(), 0, false, 0));
    });
    return code;
  };
  ASSERT_EQ(find(5), 0);
  ASSERT_EQ(IntField(*cursor, out.data(), 2), 500);

  kvltest::Signal locked, done;
  kvltest::ChildProcess holder([&] {
    TFileList registry;
    TFileHandler index(tmp.File("ChkTBL.IDX"), &registry);
    index.Open();
    if (!index.LockRange(kIndexWriteLockOffset, kIndexWriteLockLength)) return 2;
    locked.Send();
    done.Wait();
    return 0;
  });
  ASSERT_EQ(locked.Wait(), '!');
  EXPECT_EQ(find(5), 0);  // cached: no lock asked for
  EXPECT_EQ(IntField(*cursor, out.data(), 2), 500);
  EXPECT_EQ(find(1500), RIZODA_LOCKTIMEOUT);  // not cached: the read lock is needed
  done.Send();
  ASSERT_EQ(holder.Wait(), 0);

  OtherProgram(tmp.path(), [](TDataCursor& other) {
    std::vector<std::uint8_t> r(other.RecordSize());
    ASSERT_TRUE(other.FindKey(false, Ints(other, {{1, 1500}}).data(), r.data(), 0, false, 0));
    RemoveRecord(other, 1500);
  });
  EXPECT_EQ(CodeOf([&] {
              EXPECT_FALSE(cursor->FindKey(false, Ints(*cursor, {{1, 1500}}).data(), out.data(), 0,
                                           false, 0));
            }),
            0);
  EXPECT_EQ(cursor->GetRecordCount(), 2999);
}

}  // namespace
}  // namespace rizoda::cursortest
