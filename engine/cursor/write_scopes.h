// The scopes a record change runs in: the table's write lock, the record
// lock the change takes for itself, and the first failure among the change
// and the steps that clean up after it.
//
// A change ends in this order whether it succeeded or not:
//
//   change (or its undo) -> settle (bounds, bitmaps, position)
//     -> record lock released -> write lock released -> first failure raised
//
// Each release is tried even when an earlier step failed; its own failure
// is reported only when nothing failed before it. Out of scope without a
// release (an error escaping the skeleton itself), the locks are still let
// go, their failures swallowed.
#pragma once

#include <cstdint>
#include <exception>

namespace rizoda {

class TDataCursor;

// The first error of a write and its cleanup; later ones are dropped.
class TFirstFailure {
 public:
  // In a catch block: keeps the exception being handled unless one is kept.
  void Keep() noexcept {
    if (!FFirst) FFirst = std::current_exception();
  }
  // Runs `step`, keeping its failure.
  template <typename F>
  void Try(F&& step) noexcept {
    try {
      step();
    } catch (...) {
      Keep();
    }
  }
  bool Failed() const noexcept { return static_cast<bool>(FFirst); }
  // Raises the kept error, if any.
  void Rethrow() const {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

// The table's write lock for one change (BeginWrite ... EndWrite).
class TWriteLockScope {
 public:
  // Takes the lock (and finds the cursor's place again when the table
  // changed); a failure leaves nothing held.
  explicit TWriteLockScope(TDataCursor& cursor);
  ~TWriteLockScope();
  TWriteLockScope(const TWriteLockScope&) = delete;
  TWriteLockScope& operator=(const TWriteLockScope&) = delete;
  void Release(TFirstFailure& failure) noexcept;

 private:
  TDataCursor& FCursor;
  bool FHeld = true;
};

// The record lock a change takes for itself, or adopts from the edit that
// held it; released when the cursor still holds it for that record.
class TRecordLockScope {
 public:
  explicit TRecordLockScope(TDataCursor& cursor) : FCursor(cursor) {}
  ~TRecordLockScope();
  TRecordLockScope(const TRecordLockScope&) = delete;
  TRecordLockScope& operator=(const TRecordLockScope&) = delete;
  // Locks record `record_no` (nothing is held when the lock fails, or when
  // the cursor takes no record locks: exclusive or without locking).
  void Take(std::int32_t record_no);
  // The lock the cursor's edit holds on `record_no` is released with the
  // change's.
  void Adopt(std::int32_t record_no) noexcept;
  bool Held() const noexcept { return FHeld; }
  void Release(TFirstFailure& failure) noexcept;

 private:
  TDataCursor& FCursor;
  std::int32_t FRecordNo = 0;
  bool FHeld = false;
};

}  // namespace rizoda
