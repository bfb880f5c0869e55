/*
 * Relays dataset notifications to data-aware links. A TDataSet calls DataEvent on each registered
 * TDataSource; the source refreshes its visible state through UpdateState, forwards the event to
 * each attached TDataLink, then fires its own handlers. SetDataSet/AddDataSource and
 * SetDataSource/AddDataLink keep both sides' lists in step, and each link change asks the dataset
 * to recompute its buffer count. A link keeps FFirstRecord, its offset into the dataset's buffer
 * window, and ClampRange keeps the active record inside the link's rows.
 */
#include "dataset/data_source.h"

#include <algorithm>

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"

namespace dataset {

// ---- TDataSource --------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Marking destruction first makes RemoveDataLink skip the buffer-count update and UpdateState
  // skip OnStateChange; each link's SetDataSource(nullptr) then removes it from FDataLinks until
  // the list is empty.
  SetDestroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == FDataSet) return;
  // A dataset that already leads back to this source would make notifications loop, so it is
  // refused before anything changes.
  if (dataset && dataset->IsLinkedTo(this)) DatabaseError(msg::kCircularDataLink);
  if (FDataSet) {
    // The old dataset forgets this source before the pointer moves, so it stops sending events
    // here.
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = dataset;
  if (FDataSet) {
    // The free notification lets Notification clear FDataSet if the dataset is destroyed first.
    FreeNotification(FDataSet);
    FDataSet->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  FEnabled = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && FDataSet && FState == dsBrowse) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  // Only a direct connection counts; a null `dataset` never matches.
  return FDataSet && (FDataSet == dataset);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The dataset is going away, so the pointer is cleared without calling RemoveDataSource.
  if (operation == opRemove && component == FDataSet) {
    FDataSet = nullptr;
    UpdateState();
  }
}

void TDataSource::UpdateState() {
  TDataSetState state = (FDataSet && FEnabled) ? FDataSet->State() : dsInactive;
  // Links do not activate until Open has read its first records and switched to dsBrowse.
  if (state == dsOpening) state = dsInactive;
  if (state == FState) return;
  const bool was_active = FState != dsInactive;
  FState = state;
  // The loop runs on a copy because a link's reaction may detach links.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) {
    // UpdateActive runs only when crossing between inactive and active; dsBrowse to dsEdit skips
    // it, but UpdateEditing still runs.
    if ((FState != dsInactive) != was_active) link->UpdateActive();
    link->UpdateEditing();
  }
  if (OnStateChange && !Destroying()) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  // State updates are handled even while inactive, because that is how the source notices
  // activation.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  const std::vector<TDataLink*> links = FDataLinks;
  // The loop skips links detached by an earlier link's reaction.
  for (TDataLink* link : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(event, info);
  switch (event) {
    case deFieldChange:
      // For deFieldChange, `info` carries the TField pointer.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  // A new link may want more rows than any other.
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  if (FDataSet && !Destroying()) FDataSet->UpdateBufferCount();
}

// ---- TDataLink ---------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddDataLink(this);
  // With nullptr, both flags end false.
  UpdateActive();
  UpdateEditing();
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDataLink::UpdateActive() {
  const bool active = FDataSource && FDataSource->State() != dsInactive;
  if (active == FActive) return;
  FActive = active;
  if (active) {
    // The source reports a non-inactive state only while it has a dataset, so DataSet() is set
    // here.
    DataSet()->UpdateBufferCount();
    FFirstRecord = 0;
    ClampRange();
  } else {
    FFirstRecord = 0;
  }
  ActiveChanged();
}

void TDataLink::UpdateEditing() {
  const TDataSetState s = FDataSource ? FDataSource->State() : dsInactive;
  const bool editing = FActive && !FReadOnly && (s == dsEdit || s == dsInsert || s == dsSetKey);
  if (editing == FEditing) return;
  FEditing = editing;
  EditingChanged();
}

void TDataLink::SetReadOnly(bool read_only) {
  FReadOnly = read_only;
  UpdateEditing();
}

void TDataLink::SetBufferCount(int count) {
  // Counts below 1 become 1, for example 0 gives 1.
  count = std::max(1, count);
  if (count == FBufferCount) return;
  FBufferCount = count;
  if (FActive) {
    DataSet()->UpdateBufferCount();
    ClampRange();
  }
}

void TDataLink::ClampRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  const int active = ds->ActiveRecord();
  // Example: first 0, link count 5, active 7: 7 > 4, so first becomes 3; with 10 dataset buffers,
  // min(3, 10-5) keeps 3; with 4 buffers, max(0, -1) gives 0.
  if (active < FFirstRecord) FFirstRecord = active;
  if (active > FFirstRecord + FBufferCount - 1) FFirstRecord = active - FBufferCount + 1;
  FFirstRecord = std::min(FFirstRecord, std::max(0, ds->BufferCount() - FBufferCount));
  FFirstRecord = std::max(0, FFirstRecord);
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!FActive || !ds) return 0;
  return ds->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int row) {
  TDataSet* ds = DataSet();
  if (!FActive || !ds) return;
  // Example: current row 2, target row 4, so MoveBy(2).
  ds->MoveBy(row - ActiveRecord());
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!FActive || !ds) return 0;
  // Example: 5 link rows, 7 records in the window, first 3: min(5, 4) gives 4.
  return std::max(0, std::min(FBufferCount, ds->RecordCountInWindow() - FFirstRecord));
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  // FEditing changes only when the new state reaches this link through UpdateEditing.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // The flag blocks re-entry and mutes RecordChanged while the control stores its value.
  if (FUpdating) return;
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    // The flag is reset before rethrowing, so later updates are not blocked.
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

int TDataLink::MoveBy(int distance) {
  TDataSet* ds = DataSet();
  return (FActive && ds) ? ds->MoveBy(distance) : 0;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating)
        RecordChanged(event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      // While a key is being edited, the offset stays where it is.
      if (FDataSource->State() != dsSetKey) {
        // The records moved by `info` buffers; keep the current record inside
        // the link's window, scrolling it as little as possible.
        const int active = DataSet()->ActiveRecord();
        // Example: first 0, 3 rows, scroll info 0, active 4: last 2, count 2, first becomes 2,
        // DataSetScrolled(2).
        const int first = FFirstRecord + (event == deDataSetScroll ? static_cast<int>(info) : 0);
        const int last = first + FBufferCount - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        FFirstRecord = first + count;
        ClampRange();
      }
      if (event == deDataSetChange)
        DataSetChanged();
      else if (event == deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      // This goes through UpdateRecord, so the re-entry guard applies.
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

}  // namespace dataset
