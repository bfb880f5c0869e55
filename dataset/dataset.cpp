// TDataSet: opening and closing, states and notifications, fields and
// calculated fields.
#include "dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "dataset/data_source.h"
#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"

namespace dataset {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  SetDestroying();
  try {
    // Close can throw from event handlers, InternalCancel aside, or from InternalClose.
    Close();
  } catch (...) {
    // A destructor must not throw; close what is left regardless.
    FState = dsInactive;
    // The fallback forces the state inactive without notification, and CloseCursor still frees
    // buffers and fields; its errors are swallowed.
    try {
      CloseCursor();
    } catch (...) {
    }
  }
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  // Owned components (default fields, fields created with this owner) go
  // while this dataset still exists; persistent fields of other owners stay
  // and forget it.
  DestroyComponents();
  // Fields owned elsewhere survive, so their back pointers are cleared.
  for (TField* field : FFields) field->FDataSet = nullptr;
  FFields.FList.clear();
}

// ---- Opening and closing ----------------------------------------------------

void TDataSet::Open() {
  // Open does nothing while open or opening.
  if (FState != dsInactive) return;
  DoBeforeOpen();
  // Sources report dsOpening as dsInactive, so links stay inactive meanwhile.
  SetState(dsOpening);
  try {
    // With no persistent fields, InternalOpen creates default fields, and closing frees them.
    FDefaultFields = FFields.Count() == 0;
    InternalOpen();
    FBOF = true;
    FEOF = false;
    int wanted = 1;
    // The window gets the largest count any link asks for, at least 1; for example, a 20-row grid
    // and a single-record control give 20.
    for (TDataSource* source : FDataSources)
      for (TDataLink* link : source->FDataLinks) wanted = std::max(wanted, link->BufferCount());
    AllocateBuffers(wanted);
    ClearBuffers();
    InternalFirst();
    CursorPosChanged();
    GetNextRecords();
    // Bof is true after opening; Eof is true only when no record was read.
    FBOF = true;
    FEOF = FRecordCount == 0;
  } catch (...) {
    // The failure path undoes opening in reverse, and InternalClose errors are swallowed so the
    // original exception propagates.
    FreeAllBuffers();
    try {
      if (IsCursorOpen()) InternalClose();
    } catch (...) {
    }
    BindFields(false);
    if (FDefaultFields) DestroyFields();
    FDefaultFields = false;
    SetState(dsInactive);
    throw;
  }
  // Links activate only here, after the window is filled.
  SetState(dsBrowse);
  DoAfterOpen();
  // AfterScroll fires only when there is a current record.
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::Close() {
  if (FState == dsInactive) return;
  DoBeforeClose();
  if (FState == dsEdit || FState == dsInsert) {
    // Closing discards a pending edit; the descendant releases its lock.
    try {
      // InternalCancel errors are ignored so the close still completes.
      InternalCancel();
    } catch (...) {
    }
  }
  // Reopening then starts in normal browse mode.
  if (FState == dsBlockRead) FBlockReadSize = 0;
  // Links get the deactivation while buffers and fields still exist.
  SetState(dsInactive);
  CloseCursor();
  DoAfterClose();
}

void TDataSet::CloseCursor() {
  FreeFieldBuffers();
  ClearBuffers();
  FreeAllBuffers();
  try {
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    // On failure, fields are still unbound and default ones destroyed before rethrowing.
    BindFields(false);
    if (FDefaultFields) DestroyFields();
    throw;
  }
  BindFields(false);
  if (FDefaultFields) DestroyFields();
  FDefaultFields = false;
}

// ---- States and notifications -----------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  if (FState == state) return;
  FState = state;
  // Every real state change clears Modified, including posting back to dsBrowse.
  FModified = false;
  DataEvent(deUpdateState);
}

TDataSet::TTempState::TTempState(TDataSet& dataset, TDataSetState state, TRecordBuffer buffer)
    : FDataSet(dataset),
      FOldState(dataset.FState),
      FOldCalc(dataset.FCalcBuffer),
      FOldFilter(dataset.FFilterBuffer),
      FOldOverride(dataset.FReadOverride) {
  // Calculation and filter states point their own buffer at `buffer`.
  if (state == dsCalcFields || state == dsInternalCalc) dataset.FCalcBuffer = buffer;
  if (state == dsFilter) dataset.FFilterBuffer = buffer;
  // dsBrowse keeps FState and only redirects reads to `buffer`.
  if (state == dsBrowse)
    dataset.FReadOverride = buffer;  // a scratch record read
  else
    dataset.FState = state;
  // While depth is above zero, DataEvent returns at once.
  ++dataset.FTempStateDepth;
}

TDataSet::TScratchRead::TScratchRead(TDataSet& dataset, TRecordBuffer buffer)
    : FDataSet(dataset), FOldOverride(dataset.FReadOverride) {
  dataset.FReadOverride = buffer;
  ++dataset.FTempStateDepth;  // reading another row tells nobody
}

TDataSet::TScratchRead::~TScratchRead() {
  // The previous override is restored, so nested scratch reads unwind correctly.
  FDataSet.FReadOverride = FOldOverride;
  --FDataSet.FTempStateDepth;
}

TDataSet::TTempState::~TTempState() {
  // All saved values are restored; nested temporary states unwind in reverse.
  FDataSet.FState = FOldState;
  FDataSet.FCalcBuffer = FOldCalc;
  FDataSet.FFilterBuffer = FOldFilter;
  FDataSet.FReadOverride = FOldOverride;
  --FDataSet.FTempStateDepth;
}

void TDataSet::DisableControls() {
  // Calls nest: two DisableControls need two EnableControls, and the first resets the remembered
  // state change.
  if (FDisableCount++ == 0) FStateChangedWhileDisabled = false;
}

void TDataSet::EnableControls() {
  // An extra EnableControls at zero is ignored.
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  // A state change held back is replayed first, then one deDataSetChange is sent when active.
  if (FStateChangedWhileDisabled) DataEvent(deUpdateState);
  FStateChangedWhileDisabled = false;
  if (Active()) DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (FTempStateDepth > 0) return;  // calculation and filtering tell nobody
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    // Only data and internal-calc fields mark the record modified.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
    // After a data field changes, calculated fields are recomputed on the active buffer, except
    // during key editing.
    if (FState != dsSetKey && AutoCalcFields && FCalcFieldsSize > 0 &&
        field->FieldKind() == fkData && ActiveBuffer())
      CalculateFields(ActiveBuffer());
  }
  // These two events pass even while controls are disabled, so pending control values are still
  // collected and edits still end.
  const bool always = event == deUpdateRecord || event == deCheckBrowseMode;
  // While disabled, other events are dropped and only a state change is remembered.
  if (ControlsDisabled() && !always) {
    if (event == deUpdateState) FStateChangedWhileDisabled = true;
  } else if (FState == dsBlockRead &&
             (event == deDataSetScroll || event == deDataSetChange || event == deRecordChange)) {
    // Block reading moves without telling the controls; leaving it tells them once.
  } else {
    NotifyDataSources(event, info);
  }
  // The field's own Change runs even when sources were not told.
  if (event == deFieldChange) reinterpret_cast<TField*>(info)->Change();
}

void TDataSet::NotifyDataSources(TDataEvent event, std::intptr_t info) {
  // A handler may detach a source; iterate over a copy.
  const std::vector<TDataSource*> sources = FDataSources;
  // The loop skips sources detached by an earlier handler.
  for (TDataSource* source : sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end())
      source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  FDataSources.push_back(source);
  // The new source's links may need more rows.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source),
                     FDataSources.end());
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource*) {
  // A plain dataset has no master; descendants with master links answer
  // whether their master chain reaches `source`.
  return false;
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // Lookup fields forget a removed dataset; CalculateLookups then raises the lookup-info error for
  // them.
  for (TField* field : FFields)
    if (field->FLookupDataSet == component) field->FLookupDataSet = nullptr;
}

// ---- Checks -------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(msg::kDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(msg::kDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(msg::kDataSetReadOnly);
}

void TDataSet::CheckNotBlockRead() const {
  if (FState == dsBlockRead) DatabaseError(msg::kBlockReading);
}

void TDataSet::CheckRequiredFields() {
  // Read-only and non-data fields are exempt from the required check.
  for (TField* field : FFields)
    if (field->Required && !field->ReadOnly && field->FieldKind() == fkData && field->IsNull())
      DatabaseError(Format(msg::kFieldRequired, {field->DisplayName()}));
}

// ---- Fields ---------------------------------------------------------------------

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // Only definitions without a field of the same name get one.
    if (!FFields.FindField(def.Name)) def.CreateField(this, this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields are owned here; persistent ones belong to someone else.
  std::vector<TField*> owned;
  // Fields are collected first so deletion does not happen while iterating FFields.
  for (TField* field : FFields)
    if (field->Owner() == this) owned.push_back(field);
  for (TField* field : owned) delete field;
}

void TDataSet::BindFields(bool binding) {
  // Both totals are rebuilt from scratch on each bind or unbind.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (TField* field : FFields) {
    field->FOffset = 0;
    if (!binding) {
      // Unbinding keeps the numbers of data and internal-calc fields.
      if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) field->FFieldNo = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->FFieldNo = 0;
      // Each calculated or lookup field gets one indicator byte plus its data; with sizes 4 and 8,
      // the offsets are 0 and 5 and the area takes 14 bytes.
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + field->DataSize();
      continue;
    }
    if (field->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
    const int i = FFieldDefs.IndexOf(field->FieldName());
    if (i < 0) DatabaseError(Format(msg::kFieldNotFound, {field->FieldName()}));
    const TFieldDef& def = FFieldDefs[i];
    // Fixed and variable strings are interchangeable; other types must match exactly.
    const bool compatible = def.DataType == field->DataType() ||
                            (def.DataType == ftFixedChar && field->DataType() == ftString) ||
                            (def.DataType == ftString && field->DataType() == ftFixedChar);
    if (!compatible)
      DatabaseError(Format(
          msg::kFieldTypeMismatch,
          {field->FieldName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType)}));
    // Non-BLOB string and byte fields also take the definition's size.
    field->FFieldNo = def.FieldNo;
    // A string field declared shorter than the table's would cut values.
    if (!field->IsBlob() && (def.DataType == ftString || def.DataType == ftFixedChar ||
                             def.DataType == ftBytes || def.DataType == ftVarBytes))
      field->FSize = def.Size;
  }
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  // FieldByName raises for a missing name.
  for (const std::string& name : SplitFieldList(names)) list.push_back(FieldByName(name));
  return list;
}

std::vector<std::string> TDataSet::GetFieldNames() const {
  std::vector<std::string> names;
  for (TField* field : FFields) names.push_back(field->FieldName());
  return names;
}

void TDataSet::FreeFieldBuffers() {
  for (TField* field : FFields) field->FreeBuffers();
}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
  // The temporary state lasts until the value is read and returned.
  TTempState temp(*this, state);
  return field.Value();
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  DatabaseError(Format(msg::kNoBlobStreams, {Name()}));
}

// ---- Field data -------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveRecordBuffer() {
  // Buffers are readable during dsOpening while the first records are read.
  if (!Active() && FState != dsOpening) return nullptr;
  // The scratch override applies only to these states; calculation and filter states keep their
  // own buffers.
  if (FReadOverride &&
      (FState == dsBrowse || FState == dsEdit || FState == dsInsert || FState == dsBlockRead))
    return FReadOverride;
  return GetStateRecordBuffer(FState);
}

TRecordBuffer TDataSet::GetStateRecordBuffer(TDataSetState state) {
  switch (state) {
    case dsBrowse:
    case dsBlockRead:
      // On an empty dataset, browsing yields no buffer, so fields read as null.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

bool TDataSet::GetFieldData(const TField& field, void* buffer) {
  TRecordBuffer record = ActiveRecordBuffer();
  // Without a buffer, the field reads as null.
  if (!record) return false;
  if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup)
    return GetCalcFieldData(field, record, buffer);
  return InternalGetFieldData(field, record, buffer);
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
  // Only these states accept writes.
  static constexpr TSet<TDataSetState> kWritable = {
      dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsInternalCalc};
  if (!kWritable.Contains(FState)) DatabaseError(msg::kNotEditing);
  TRecordBuffer record = ActiveRecordBuffer();
  if (!record) DatabaseError(msg::kNotEditing);
  if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup) {
    SetCalcFieldData(field, record, buffer);
  } else {
    // Inside OnCalcFields, only calculated and lookup fields may be written.
    if (FState == dsCalcFields) DatabaseError(msg::kNotEditing);
    // Read-only is ignored while setting a key or filtering.
    if (field.ReadOnly && FState != dsSetKey && FState != dsFilter)
      DatabaseError(Format(msg::kFieldReadOnly, {field.DisplayName()}));
    field.Validate(buffer);
    InternalSetFieldData(field, record, buffer);
  }
  // Writes in calculation, filter and new-value states announce nothing.
  if (FState != dsCalcFields && FState != dsFilter && FState != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

bool TDataSet::InternalGetFieldData(const TField&, const char*, void*) {
  return false;
}

void TDataSet::InternalSetFieldData(const TField& field, char*, const void*) {
  DatabaseError(Format(msg::kFieldReadOnly, {field.DisplayName()}));
}

bool TDataSet::GetCalcFieldData(const TField& field, const char* record, void* buffer) {
  const char* p = record + CalcFieldsOffset() + field.Offset();
  // An indicator byte of 0 means null.
  if (p[0] == 0) return false;
  if (buffer) std::memcpy(buffer, p + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TDataSet::SetCalcFieldData(const TField& field, char* record, const void* buffer) {
  char* p = record + CalcFieldsOffset() + field.Offset();
  // A null buffer writes indicator 0 and zeroes the data.
  p[0] = buffer ? 1 : 0;
  if (buffer)
    std::memcpy(p + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  else
    std::memset(p + 1, 0, static_cast<std::size_t>(field.DataSize()));
}

// ---- Calculated fields ------------------------------------------------------------

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize > 0)
    std::memset(buffer + CalcFieldsOffset(), 0, static_cast<std::size_t>(FCalcFieldsSize));
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // Calculation runs when there is a calculated area or internal-calc fields.
  if (FCalcFieldsSize > 0 || FInternalCalcFields) CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // The area is cleared, then lookups and OnCalcFields run, with notifications muted by the
  // temporary state.
  TTempState temp(*this, dsCalcFields, buffer);
  ClearCalcFields(buffer);
  CalculateLookups();
  DoOnCalcFields();
}

void TDataSet::CalculateLookups() {
  if (FInLookup) return;  // a lookup into this same dataset must not recurse
  for (TField* field : FFields) {
    if (field->FieldKind() != fkLookup) continue;
    TDataSet* source = field->LookupDataSet();
    // Incomplete lookup settings raise, naming the field.
    if (!source || field->KeyFields.empty() || field->LookupKeyFields.empty() ||
        field->LookupResultField.empty())
      DatabaseError(Format(msg::kLookupInfoError, {field->DisplayName()}));
    // With a closed lookup dataset, the field stays null from the cleared area.
    if (!source->Active()) continue;
    std::vector<TVariant> keys;
    for (TField* key : GetFieldList(field->KeyFields)) keys.push_back(key->Value());
    // The flag is set on the lookup source and reset even on failure, so a later lookup into it is
    // not blocked.
    source->FInLookup = true;
    TVariant value;
    try {
      value = source->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
    } catch (...) {
      source->FInLookup = false;
      throw;
    }
    source->FInLookup = false;
    field->SetValue(value);
  }
}

bool TDataSet::RecordFilterAccepts(TRecordBuffer buffer) {
  if (!FOnFilterRecord) return true;
  TTempState temp(*this, dsFilter, buffer);
  bool accept = true;
  try {
    FOnFilterRecord(*this, accept);
  } catch (const std::exception& e) {
    // A failing handler is reported, and the record is kept.
    InternalHandleException(e);
    accept = true;
  }
  return accept;
}

}  // namespace dataset
