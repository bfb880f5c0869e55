// The seam through which a file asks its caller to check for changes by other
// programs before it reads from disk.
//
// When a record, index page or BLOB block must be read from the file (it is
// not in the cache), the file first calls `BeginRead` on the hook of the
// operation in progress (the cursor). The cursor takes the table's read lock,
// compares the change counters and, when another program changed the table,
// drops the caches and resynchronises; it then returns true and the file
// abandons the read, so that the caller restarts its step from the new
// position. A null hook means "no check" (table creation, repair, tests).
#pragma once

#include <cstdint>

namespace rizoda {

enum class TReadDirection : std::int8_t { kBackward = -1, kNone = 0, kForward = 1 };

class TReadHook {
 public:
  virtual ~TReadHook() = default;

  // Called before an unbuffered read. Returns true when the table changed on
  // disk and the caller must restart its operation.
  virtual bool BeginRead() = 0;

  // For read-ahead in index order: how many record numbers following
  // `record_no` in `direction` the cursor's index will visit consecutively
  // (record_no + 1, + 2, ... forward), at most `limit`. 0 when unknown.
  virtual int ConsecutiveRecordsAhead(std::int32_t record_no, TReadDirection direction, int limit) {
    (void)record_no;
    (void)direction;
    (void)limit;
    return 0;
  }

  // The record this reader asked for last with read-ahead (0 = none yet),
  // kept by TDataFile::GetRecord: each reader's reads are judged in order or
  // not on their own, so that two cursors scanning one table at once still
  // read blocks.
  std::int32_t LastReadAhead = 0;
};

}  // namespace rizoda
