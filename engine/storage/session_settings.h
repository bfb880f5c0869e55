// The settings of an engine session that its tables' files consult: cache
// budgets, change detection, flushing and the lock retry rules.
//
// One instance lives in each `TDataSession`; the tables of the session hold a
// pointer to it (see TTableState), so a changed setting takes effect at once.
// Plain data; used from the session's thread only.
#pragma once

#include <cstdint>

#include "engine/storage/lock_layout.h"

namespace rizoda {

enum TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

struct TSessionSettings {
  std::int16_t ProgressSteps = 20;
  // After every buffer write, ask the operating system to flush the file.
  bool ForceBufferFlush = false;
  // Check the change counters on disk before every cursor operation.
  bool StrictChangeDetection = false;
  // Extra attempts for a record lock, and the wait between attempts.
  std::uint8_t LockRetryCount = 15;
  std::int16_t LockWaitTime = 100;
  TLockProtocol LockProtocol = lpPessimistic;
  // Cache budgets: records (bytes and count), index pages (bytes), BLOB blocks
  // (bytes and count).
  std::int32_t DataBufferBytes = 16384;
  std::int32_t DataBufferRecords = 8192;
  std::int32_t IndexBufferBytes = 16384;
  std::int32_t BlobBufferBytes = 32768;
  std::int32_t BlobBufferBlocks = 8192;
  // Table read, write and transaction locks: attempts in all, and the wait
  // between two of them. Not a property of the session components; tests
  // shorten the wait for a lock that never comes.
  std::int32_t TableLockAttempts = kTableLockAttempts;
  std::int32_t TableLockRetryMs = kTableLockRetryMs;
};

}  // namespace rizoda
