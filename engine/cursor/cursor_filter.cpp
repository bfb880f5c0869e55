// The cursor's filter list: adding, activating, deactivating, dropping and
// replacing filters.
//
// The list (kept by the visible set, visible_set.h) holds at most 64
// filters. Independent filters come first in the order they were added;
// dependent ones (callbacks, evaluated only on records that passed the
// filters before them) follow. Every change of the active set
// re-decides bitmap mode, recounts (which rebuilds the bitmaps) and puts the
// cursor back on its record, or the nearest visible one when that record no
// longer passes.
#include "engine/cursor/cursor_filter.h"

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

TFilter* TDataCursor::AddFilter(TFilterDefinition definition) {
  TReadScope scope(*this, false);
  if (FVisible.FilterCount() >= TVisibleSet::kMaxFilters) Raise(RIZODA_INTERNALLIMIT);
  auto made = std::make_unique<TFilter>(*this, std::move(definition));
  TFilter* filter = made.get();
  FVisible.AddFilter(std::move(made));
  return filter;
}

// The filter's place in the list; 10050 when it is not there.
std::size_t TDataCursor::FilterIndex(const TFilter* filter) const {
  const std::size_t i = FVisible.FilterIndex(filter);
  if (i == FVisible.FilterCount()) Raise(RIZODA_NOSUCHFILTER);
  return i;
}

// After the active set changed: bitmap mode, bitmaps and count anew, and the
// cursor on its record or the nearest visible one.
void TDataCursor::FiltersChanged() {
  DecideBitmapMode();
  Recount();
  RepositionOnCurrentRecord();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  TReadScope scope(*this, false);
  if (filter == nullptr) {
    for (std::size_t i = 0; i < FVisible.FilterCount(); ++i) FVisible.Filter(i)->SetActive(true);
  } else {
    FVisible.Filter(FilterIndex(filter))->SetActive(true);
  }
  FiltersChanged();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  TReadScope scope(*this, false);
  if (filter == nullptr) {
    for (std::size_t i = 0; i < FVisible.FilterCount(); ++i) FVisible.Filter(i)->SetActive(false);
  } else {
    FVisible.Filter(FilterIndex(filter))->SetActive(false);
  }
  FiltersChanged();
}

void TDataCursor::DropFilter(TFilter* filter) {
  TReadScope scope(*this, false);
  const bool was_active =
      filter == nullptr ? FVisible.ClearFilters() : FVisible.EraseFilter(FilterIndex(filter));
  if (was_active) FiltersChanged();
}

void TDataCursor::ReplaceFilterExpression(TFilter* filter, TExpTokenPtr token) {
  TReadScope scope(*this, false);
  TFilter& f = *FVisible.Filter(FilterIndex(filter));
  if (!f.Active()) Raise(RIZODA_NOSUCHFILTER);
  f.ReplaceExpression(std::move(token));
  FiltersChanged();
}

}  // namespace rizoda
