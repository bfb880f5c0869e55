// Stand-in until record changes are built: the edit start of GetCurrentRecord
// with lock = true is refused. Replaced by the record-change implementation.
#include "engine/components/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

void TDataCursor::EditStart(std::uint8_t* buffer) {
  (void)buffer;
  Raise(RIZODA_NOTINITIALIZED, "record changes are not available");
}

}  // namespace rizoda
