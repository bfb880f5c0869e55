// The scopes of a record change: the first failure kept over later ones,
// the write lock and the record lock let go on every way out.
#include "engine/cursor/write_scopes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

std::string MessageOf(const TFirstFailure& failure) {
  try {
    failure.Rethrow();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(FirstFailure, KeepsTheFirstErrorAndRunsEveryStep) {
  TFirstFailure failure;
  EXPECT_FALSE(failure.Failed());
  EXPECT_NO_THROW(failure.Rethrow());
  int steps = 0;
  failure.Try([&] { ++steps; });
  EXPECT_FALSE(failure.Failed());
  failure.Try([&] {
    ++steps;
    throw std::runtime_error("first");
  });
  failure.Try([&] {
    ++steps;
    throw std::runtime_error("second");
  });
  try {
    throw std::runtime_error("third");
  } catch (...) {
    failure.Keep();
  }
  EXPECT_EQ(steps, 3);
  EXPECT_TRUE(failure.Failed());
  EXPECT_EQ(MessageOf(failure), "first");
}

class WriteScopes : public WriteFixture {
 protected:
  void SetUp() override {
    Create();
    c = Open();
    for (std::int32_t i = 1; i <= 3; ++i) Insert(*c, {{2, i}});
  }
  std::unique_ptr<TDataCursor> c;
};

TEST_F(WriteScopes, TheWriteLockIsReleasedOnceOnEveryWayOut) {
  {
    TWriteLockScope write(*c);
    EXPECT_TRUE(c->Table().WriteLockHeld());
  }
  EXPECT_FALSE(c->Table().WriteLockHeld());
  TFirstFailure failure;
  {
    TWriteLockScope write(*c);
    write.Release(failure);
    EXPECT_FALSE(c->Table().WriteLockHeld());
  }
  EXPECT_FALSE(failure.Failed());
  // Out of scope while an error passes: released all the same.
  EXPECT_THROW(
      {
        TWriteLockScope write(*c);
        throw std::runtime_error("change failed");
      },
      std::runtime_error);
  EXPECT_FALSE(c->Table().WriteLockHeld());
}

TEST_F(WriteScopes, TheRecordLockTakenOrAdoptedIsReleased) {
  c->MoveToBegin();
  ASSERT_EQ(c->GetNextRecord(nullptr), 0);
  const std::int32_t n = c->CurrentRecordNo();
  {
    TRecordLockScope lock(*c);
    EXPECT_FALSE(lock.Held());
    lock.Take(n);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(c->LockedRecord(), n);
    EXPECT_TRUE(c->Table().CursorLocks().Contains(n));
  }
  EXPECT_EQ(c->LockedRecord(), 0);
  EXPECT_FALSE(c->Table().CursorLocks().Contains(n));

  // An edit's lock adopted by the change ends with it; one that is not
  // adopted stays with the edit.
  TFirstFailure failure;
  for (const bool adopt : {false, true}) {
    c->LockRecord(n);
    {
      TRecordLockScope lock(*c);
      if (adopt) lock.Adopt(n);
      lock.Release(failure);
    }
    EXPECT_EQ(c->LockedRecord(), adopt ? 0 : n) << adopt;
    EXPECT_EQ(c->Table().CursorLocks().Contains(n), !adopt) << adopt;
    if (!adopt) c->UnlockRecord(n);
  }
  EXPECT_FALSE(failure.Failed());
  c->EndRead();
}

TEST_F(WriteScopes, AnExclusiveCursorHoldsNoRecordLock) {
  c.reset();
  c = Open("ChkTBL", true);
  c->MoveToBegin();
  ASSERT_EQ(c->GetNextRecord(nullptr), 0);
  TRecordLockScope lock(*c);
  lock.Take(c->CurrentRecordNo());
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(c->LockedRecord(), 0);
}

}  // namespace
}  // namespace rizoda::cursortest
