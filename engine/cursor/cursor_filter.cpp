// Stand-in until filters are built: no filter can be added, and operations on
// all filters (none) do nothing. Replaced by the filter implementation.
#include "engine/cursor/cursor_filter.h"

#include "engine/components/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

TFilter* TDataCursor::AddFilter(TFilterDefinition definition) {
  (void)definition;
  Raise(RIZODA_INVALIDFILTER, "filters are not available");
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (filter != nullptr) Raise(RIZODA_NOSUCHFILTER);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (filter != nullptr) Raise(RIZODA_NOSUCHFILTER);
}

void TDataCursor::DropFilter(TFilter* filter) {
  if (filter != nullptr) Raise(RIZODA_NOSUCHFILTER);
}

void TDataCursor::ReplaceFilterExpression(TFilter* filter, TExpTokenPtr token) {
  (void)token;
  (void)filter;
  Raise(RIZODA_NOSUCHFILTER);
}

}  // namespace rizoda
