// TDataSet: editing, inserting, posting, cancelling and deleting records.
#include <algorithm>

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"

namespace dataset {

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Observers receive deCheckBrowseMode before any pending edit is resolved.
  DataEvent(deCheckBrowseMode);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // A pending edit or insert is posted only if it was modified; otherwise it is cancelled.
      // Either path ends in dsBrowse.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  // Only the edit, insert and set-key states accept an update; any other state raises the
  // not-editing error.
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(msg::kNotEditing);
  DataEvent(deUpdateRecord);
}

// Runs `operation`; on a database error asks `handler` whether to fail
// (rethrow), abort (silently, EAbort) or retry.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler) {
  // The operation is retried as long as the handler sets the action to something other than daFail
  // or daAbort. With no handler the action stays daFail, so the original error is rethrown.
  for (;;) {
    try {
      (this->*operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (handler) handler(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  // Calling Edit while already editing or inserting returns without firing any events.
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  CheckNotBlockRead();
  // Editing an empty dataset starts an insert instead.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  // A pending key edit is resolved before the record is opened for editing.
  if (FState == dsSetKey) CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckActive();
  CheckNotBlockRead();
  CheckBrowseMode();  // posts a pending record first; a failure stops here
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  InternalInsert();
  SetState(dsInsert);
  // If OnNewRecord throws, the new buffer is discarded and the dataset returns to browse with its
  // window refilled, and then the exception propagates.
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // FModified is cleared after OnNewRecord runs, so values set there alone leave the record
  // unmodified and CheckBrowseMode would cancel it rather than post it.
  FModified = false;
  DataEvent(deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The displaced row's bookmark must be taken before the buffers are rotated.
  const TBookmark displaced = GetBookmark();
  const bool empty = FRecordCount == 0;
  // The unused buffer moves into the active slot; the records from there on
  // move up one (the last leaves a full window).
  std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FRecordCount,
              FBuffers.begin() + FRecordCount + 1);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // The new buffer is flagged BOF when the dataset was empty and EOF when the displaced row had no
  // bookmark; otherwise it carries the displaced row's bookmark.
  if (empty || displaced.empty())
    SetBookmarkFlag(buffer, empty ? bfBOF : bfEOF);
  else
    SetBookmarkData(buffer, displaced.data());
  // FRecordCount grows only while the window still has room.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  FBOF = FEOF = false;
  CursorPosChanged();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is cleared, the new record goes into buffer 0 flagged EOF, and the earlier records
  // are then read in behind it.
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  FEOF = false;
  GetPriorRecords();
  EndInsertAppend();
}

void TDataSet::InternalPost() {
  CheckRequiredFields();
  if (FState == dsInsert)
    InternalAddRecord(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  DatabaseError(Format(msg::kNotSupported, {Name(), "inserting records"}));
}

void TDataSet::Post() {
  UpdateRecord();
  switch (FState) {
    case dsEdit:
    case dsInsert:
      DataEvent(deCheckBrowseMode);
      DoBeforePost();
      // Only the edit state repositions the cursor before InternalPost runs.
      if (FState == dsEdit) UpdateCursorPos();
      CheckOperation(&TDataSet::InternalPost, OnPostError);
      FreeFieldBuffers();
      SetState(dsBrowse);
      Resync({});
      DoAfterPost();
      break;
    case dsSetKey:
      // Posting a key passes true to PostKeyBuffer, while Cancel passes false.
      PostKeyBuffer(true);
      SetState(dsBrowse);
      DataEvent(deDataSetChange);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  switch (FState) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode);
      DoBeforeCancel();
      UpdateCursorPos();
      InternalCancel();
      FreeFieldBuffers();
      SetState(dsBrowse);
      Resync({});
      DoAfterCancel();
      break;
    }
    case dsSetKey:
      PostKeyBuffer(false);
      SetState(dsBrowse);
      DataEvent(deDataSetChange);
      break;
    default:
      break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting an unposted insert or key edit just cancels it.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  CheckNotBlockRead();
  if (FRecordCount == 0) DatabaseError(msg::kDataSetEmpty);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  // Only the first min(values, fields) fields are set, and null values leave their field
  // unchanged; for example, 3 values for 5 fields sets fields 0 to 2.
  const int n = std::min(static_cast<int>(values.size()), FFields.Count());
  for (int i = 0; i < n; ++i)
    if (!VarIsNull(values[static_cast<std::size_t>(i)]))
      FFields[i]->SetValue(values[static_cast<std::size_t>(i)]);
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert) DatabaseError(msg::kNotEditing);
  // Only data fields that are not read-only are cleared; other fields keep their values.
  for (TField* field : FFields)
    if (field->FieldKind() == fkData && !field->ReadOnly) field->Clear();
}

}  // namespace dataset
