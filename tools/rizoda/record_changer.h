// Changing the records a command selects (an index range, a filter) while
// other programs use the table: the walk of `delete` and `update`.
//
// The records that pass when the command starts are listed first (their
// bookmark and RowId); each is then sought again and changed. A change that
// moves a record in the index order or out of the filter therefore neither
// visits it twice nor skips another. Beside other programs:
//   - a record another program deleted, or changed so that it no longer
//     passes the filter (or its key moved), is no longer found and is
//     skipped; a record whose key another record took since is told apart
//     by its RowId;
//   - a record another program changed between our read and our change
//     (8708) is read again and checked against the filter again;
//   - waiting for a record another program holds follows the session's
//     lock settings (LockRetryCount, LockWaitTime); what still fails stops
//     the command with the record's key and the number of records changed
//     before it.
// One thread; the table stays owned by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "engine/components/rizoda_table.h"

namespace rizoda::tool {

struct TChangeCount {
  long Changed = 0;
  // Listed, then deleted or changed out of the selection by another program.
  long Skipped = 0;
};

// Applies `change` to every record `table` (open, ranged and filtered as
// the command asks) shows, each one positioned as the current record.
// `change` deletes it, or edits and posts it; on an exception it leaves the
// table in browse mode. `verb` ("deleted", "updated") words the messages;
// progress goes to `progress` every 100,000 records. Raises EDatabaseError
// naming the record and the records changed before it when a change fails
// for another reason than those above.
TChangeCount ChangeEachRecord(TRIZODATable& table, const std::string& verb, std::ostream& progress,
                              const std::function<void()>& change);

}  // namespace rizoda::tool
