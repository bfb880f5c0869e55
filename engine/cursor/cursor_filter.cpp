// The cursor's filter list: adding, activating, deactivating, dropping and
// replacing filters.
//
// The list holds at most 64 filters. Independent filters come first in the
// order they were added; dependent ones (callbacks, evaluated only on records
// that passed the filters before them) follow. Every change of the active set
// re-decides bitmap mode, recounts (which rebuilds the bitmaps) and puts the
// cursor back on its record, or the nearest visible one when that record no
// longer passes.
#include "engine/cursor/cursor_filter.h"

#include <algorithm>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {
namespace {

constexpr std::size_t kMaxFilters = 64;

}  // namespace

TFilter* TDataCursor::AddFilter(TFilterDefinition definition) {
  TReadScope scope(*this, false);
  if (FFilters.size() >= kMaxFilters) Raise(RIZODA_INTERNALLIMIT);
  auto made = std::make_unique<TFilter>(*this, std::move(definition));
  TFilter* filter = made.get();
  if (filter->Dependent()) {
    FFilters.push_back(std::move(made));
  } else {
    const auto first_dependent = std::find_if(FFilters.begin(), FFilters.end(),
                                              [](const auto& f) { return f->Dependent(); });
    FFilters.insert(first_dependent, std::move(made));
  }
  return filter;
}

// The filter's place in the list; 10050 when it is not there.
std::size_t TDataCursor::FilterIndex(const TFilter* filter) const {
  for (std::size_t i = 0; i < FFilters.size(); ++i) {
    if (FFilters[i].get() == filter) return i;
  }
  Raise(RIZODA_NOSUCHFILTER);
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
    for (const auto& f : FFilters) f->SetActive(true);
  } else {
    FFilters[FilterIndex(filter)]->SetActive(true);
  }
  FiltersChanged();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  TReadScope scope(*this, false);
  if (filter == nullptr) {
    for (const auto& f : FFilters) f->SetActive(false);
  } else {
    FFilters[FilterIndex(filter)]->SetActive(false);
  }
  FiltersChanged();
}

void TDataCursor::DropFilter(TFilter* filter) {
  TReadScope scope(*this, false);
  bool was_active = false;
  if (filter == nullptr) {
    for (const auto& f : FFilters) was_active = was_active || f->Active();
    FFilters.clear();
  } else {
    const std::size_t i = FilterIndex(filter);
    was_active = FFilters[i]->Active();
    FFilters.erase(FFilters.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (was_active) FiltersChanged();
}

void TDataCursor::ReplaceFilterExpression(TFilter* filter, TExpTokenPtr token) {
  TReadScope scope(*this, false);
  TFilter& f = *FFilters[FilterIndex(filter)];
  if (!f.Active()) Raise(RIZODA_NOSUCHFILTER);
  f.ReplaceExpression(std::move(token));
  FiltersChanged();
}

}  // namespace rizoda
