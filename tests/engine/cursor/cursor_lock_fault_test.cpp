// A record lock whose cursor must find its place again (another program
// changed the table since the cursor last looked) and cannot: the read that
// recounts the range or seeks the old key fails. The lock must not outlive
// the failure, or the record stays locked against everybody (this cursor's
// own next lock of it included) until the cursor closes.
#include <gtest/gtest.h>

#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_writer_fixture.h"

namespace rizoda::cursortest {
namespace {

using platform::TFsOp;

class CursorLockFault : public CursorFixture {};

TEST_F(CursorLockFault, ALockWhoseResyncFailsLeavesTheRecordUnlocked) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  Create("Locks", IdTable());
  auto c = Open("Locks");
  TCursorChanges changes(*c);
  for (std::int32_t id = 10; id <= 400; id += 10) changes.Insert(id);
  TOtherProgramWriter other(tmp.path(), "Locks");

  int failures = 0;
  bool done = false;
  for (int k = 1; k <= 40 && !done; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    // Another program's change: the lock below finds the counters moved.
    ASSERT_NO_THROW(other.Insert(1000 + k));
    std::vector<std::uint8_t> r(c->RecordSize());
    c->MoveToBegin();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(c->GetNextRecord(r.data()), 0);
    const std::int32_t n = c->CurrentRecordNo();
    ASSERT_NO_THROW(other.Insert(2000 + k));
    fs.ClearFaults();
    fs.FailNth(TFsOp::kRead, k, EIO, ".IDX");
    // Outside an operation the lock's change check leaves the table's read
    // lock to the caller, as an operation's scope would release it.
    const std::uint16_t code = CodeOf([&] { c->LockRecord(n); });
    c->EndRead();
    fs.ClearFaults();
    if (code == 0) {
      EXPECT_EQ(c->LockedRecord(), n);
      c->UnlockRecord(n);
      done = true;
      break;
    }
    ++failures;
    EXPECT_EQ(code, RIZODA_READERR);
    EXPECT_EQ(c->LockedRecord(), 0);
    EXPECT_FALSE(c->Table().CursorLocks().Contains(n));
    // The record can be locked again, by this cursor as by any other.
    EXPECT_EQ(CodeOf([&] { c->LockRecord(n); }), 0);
    c->EndRead();
    EXPECT_EQ(c->LockedRecord(), n);
    c->UnlockRecord(n);
    EXPECT_EQ(c->LockedRecord(), 0);
  }
  EXPECT_TRUE(done);
  EXPECT_GE(failures, 2);
}

}  // namespace
}  // namespace rizoda::cursortest
