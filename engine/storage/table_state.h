// The state a table's three files share with the table object that owns them.
//
// A `TDataTable` owns its data, index and BLOB files and one `TTableState`;
// each file holds a pointer to it. The files read the session settings and
// the lock state from it (a short read is tolerated only while the table is
// exclusive or holds the transaction lock; eviction may write dirty buffers
// only when no transaction holds them) and set `WrittenTo` on every write.
// Tests of a single file make a TTableState of their own. Not thread-safe: a
// table is used by one session, one thread at a time.
#pragma once

#include <string>

#include "engine/storage/session_settings.h"

namespace rizoda {

struct TTableState {
  // The table's name as messages show it (no path, no extension) and its
  // directory; the context of every engine error the files raise.
  std::string TableName;
  std::string Directory;
  const TSessionSettings* Settings = nullptr;

  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoLocking = false;
  bool InMemory = false;
  // The data file's `Encrypted` flag: every page, slot and block is scrambled.
  bool Encrypted = false;

  // Lock state (maintained by the table's lock operations).
  bool ReadLockHeld = false;
  bool WriteLockHeld = false;
  bool TransactionLockHeld = false;
  bool InTransaction = false;

  // Set by every header, page, record or block write; cleared only when the
  // table is closed.
  bool WrittenTo = false;

  const TSessionSettings& S() const {
    static const TSessionSettings kDefaults;
    return Settings != nullptr ? *Settings : kDefaults;
  }
};

}  // namespace rizoda
