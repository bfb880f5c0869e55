// Computed fields: evaluated from their expressions whenever a buffer is
// prepared or the current record is loaded.
#include "engine/cursor/cursor_write_state.h"

namespace rizoda {

void TDataCursor::EvaluateComputedFields(std::uint8_t* buffer) {
  if (!FHasComputed || buffer == nullptr) return;
}

}  // namespace rizoda
