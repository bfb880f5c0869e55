// `TDataSet`: the record-buffer dataset. It keeps a window of record buffers
// around the current record for the data-aware controls, moves through the
// records, edits, inserts, posts and deletes them, and sends notifications to
// its data sources. A descendant (the table engine's dataset, or a test
// dataset over memory) supplies the records through the protected protocol
// below: record buffers, reading the next/prior/current record, positioning,
// posting, bookmarks and field data.
//
// States and transitions (State()):
//
//              Open                         Edit
//   dsInactive ----> dsOpening ----> dsBrowse <-----> dsEdit
//        ^            (InternalOpen)  |  ^  ^  Post/Cancel
//        |                            |  |  |           Insert/Append
//        +------------ Close ---------+  |  +---------> dsInsert
//                                        |   Post/Cancel
//                 SetKey (descendants)   |
//                 dsSetKey <-------------+ Post/Cancel
//                 dsBlockRead <--------> dsBrowse  (SetBlockReadSize > 0 / <= 0)
//
//   Temporary states, entered and left around one piece of work while the
//   dataset stays where it was: dsCalcFields (OnCalcFields on a record
//   buffer), dsFilter (OnFilterRecord), dsOldValue / dsNewValue / dsCurValue
//   (reading a field's old, new or current value), dsInternalCalc.
//
//   A failed Post leaves the dataset in dsEdit or dsInsert with the record
//   buffer as it was; nothing changed. Insert and Append first bring a pending
//   edit or insert to an end (CheckBrowseMode: Post when modified, else
//   Cancel), so a record left pending by a failed Post is posted before the
//   next Append; if that Post fails again the Append does not happen. Close
//   discards a pending edit or insert (its lock is released through
//   InternalCancel).
//
// The buffer window. The dataset holds BufferCount() record buffers (the
// largest buffer count its data links ask for, at least 1) plus one spare.
// Buffers 0 .. RecordCountInWindow()-1 hold consecutive records; the active
// record is one of them. Links see the window through their own first-record
// offset, and scrolls are announced with the distance the records moved.
//
// Random row access. A virtual grid over a million records asks for the rows
// it paints by position: ReadRecordAt reads one record into a scratch buffer
// without touching the current record, the window or the state. The default
// walks from the nearest known position; descendants answer directly
// (GetRecordAt).
//
// Ownership. The dataset owns its default fields (created at Open when it has
// no persistent fields, freed at Close), its field and index definitions and
// its record buffers. Persistent fields belong to their owner and are only
// listed here. Data sources register themselves; the dataset detaches them when
// destroyed. A descendant calls SetDestroying() and Close() in its own
// destructor, while its part of the protocol still exists. One dataset is used
// by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/component.h"
#include "dataset/db_types.h"
#include "dataset/field.h"
#include "dataset/field_defs.h"
#include "dataset/stream.h"

namespace dataset {

class TDataSource;
class TDataLink;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;
  const char* ClassName() const override { return "TDataSet"; }

  // ---- Opening and closing ------------------------------------------------
  // Opens: BeforeOpen, InternalOpen, the first records read, AfterOpen (and
  // AfterScroll when not empty). A failure leaves the dataset closed.
  void Open();
  // Closes: BeforeClose, a pending edit discarded, InternalClose, default
  // fields freed, AfterClose. Nothing happens when already closed.
  void Close();
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return FState; }
  // True once a data field changed in the current edit or insert.
  bool Modified() const { return FModified; }

  // ---- Navigation ---------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by `distance` records (leaving edit state first); returns the
  // distance moved. Eof()/Bof() tell when it ran into an end.
  int MoveBy(int distance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  bool IsEmpty() const { return FRecordCount == 0; }
  // The 1-based position of the current record in the dataset's order, -1
  // when unknown or for a new record.
  int RecNo();
  // Moves to the record at 1-based `value` (leaving edit state first). The
  // base moves with MoveBy from the current position; descendants that can
  // position directly override it.
  virtual void SetRecNo(int value);
  // The number of records (filters applied), -1 when the descendant cannot
  // tell cheaply. Requires an open dataset.
  int RecordCount();
  // Brings the buffers in line with the data again (leaving edit state first).
  void Refresh();

  // ---- Editing ------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  // Posts the pending edit or insert: UpdateRecord, BeforePost, InternalPost
  // (OnPostError may retry or abort), AfterPost. On failure the dataset stays
  // in its state with the record pending. In browse state raises
  // "Dataset is not in edit or insert mode.".
  void Post();
  void Cancel();
  void Delete();
  // Posts (when modified) or cancels a pending edit or insert.
  void CheckBrowseMode();
  // Asks the data links to store their pending control values.
  void UpdateRecord();
  // Insert/Append, assign `values` to the first fields in order (null leaves a
  // field as it is), Post.
  void AppendRecord(const std::vector<TVariant>& values);
  void InsertRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);
  void ClearFields();
  bool CanModify() { return GetCanModify(); }

  // ---- Data-aware controls ------------------------------------------------
  // While disabled, links get no notifications; EnableControls sends one
  // change notification (and the state change, if any).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // Sends `event` to the data sources (and through them to their links).
  // `info` is the scroll distance for deDataSetScroll and the TField* for
  // deFieldChange / deFocusControl.
  void DataEvent(TDataEvent event, std::intptr_t info = 0);
  int BufferCount() const { return FBufferCount; }
  int ActiveRecord() const { return FActiveRecord; }
  int RecordCountInWindow() const { return FRecordCount; }
  // Reads the buffer count the links need now (a link changed its count).
  void UpdateBufferCount();
  // True when `source` leads back to this dataset through master links.
  virtual bool IsLinkedTo(TDataSource* source);

  // ---- Bookmarks ----------------------------------------------------------
  bool BookmarkAvailable();
  // The bookmark of the current record; empty when none is available.
  TBookmark GetBookmark();
  TBookmark Bookmark() { return GetBookmark(); }
  // Moves to the record of `bookmark` (BeforeScroll/AfterScroll); raises
  // "Record not found." when it no longer exists. An empty bookmark does nothing.
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0 in the dataset's order. A missing (empty) bookmark sorts after
  // a present one; two missing ones are equal. The base compares bytes.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int BookmarkSize() const { return FBookmarkSize; }

  // ---- Fields -------------------------------------------------------------
  TFields& Fields() { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField* FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  // The fields named in "A;B", in that order; raises for a missing one.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  std::vector<std::string> GetFieldNames() const;
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // True while the fields were created from the definitions at Open.
  bool DefaultFields() const { return FDefaultFields; }
  // Bytes of the calculated-fields area (1 indicator byte + data per
  // calculated or lookup field), valid while open.
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  // A field's old, new or current value (temporary state around the read).
  virtual TVariant GetStateFieldValue(TDataSetState state, TField& field);
  // A stream over the BLOB field `field` of the current record. The base
  // raises "Dataset '%s' has no BLOB streams.".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- Filters and searching ----------------------------------------------
  const std::string& Filter() const { return FFilterText; }
  virtual void SetFilterText(const std::string& text);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool filtered);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }
  // Moves to the first record whose `key_fields` ("A;B") equal `values`.
  // The base scans with ReadRecordAt; descendants use their indexes.
  virtual bool Locate(std::string_view key_fields, const std::vector<TVariant>& values,
                      TLocateOptions options);
  // The value of `result_field` in the first record matching, null if none;
  // the current record does not move.
  virtual TVariant Lookup(std::string_view key_fields, const std::vector<TVariant>& values,
                          std::string_view result_field);

  // ---- Random row access --------------------------------------------------
  // Reads the record at 1-based `position` (the dataset's order, filters
  // applied) into a scratch buffer and runs `visit` while the fields read that
  // record. The current record, the buffer window and the state stay as they
  // are and no notification is sent. False when there is no such record.
  bool ReadRecordAt(int position, const std::function<void()>& visit);
  // The display texts of `fields` at `position` (one text per field). In edit
  // state the row of the current record shows the values being edited.
  bool GetDisplayTextsAt(int position, const std::vector<TField*>& fields,
                         std::vector<std::string>& texts);

  // ---- Block reading ------------------------------------------------------
  int BlockReadSize() const { return FBlockReadSize; }
  // Size > 0 enters dsBlockRead (links are not told of each move); <= 0 ends
  // it and sends one change notification.
  virtual void SetBlockReadSize(int size);

  // ---- Settings and events ------------------------------------------------
  bool AutoCalcFields = true;
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Hooks of the definitions' Update (descendants read their table).
  virtual void UpdateFieldDefs() { InternalInitFieldDefs(); }
  virtual void UpdateIndexDefs() {}

 protected:
  // ---- The protocol descendants implement ---------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Reads the record `mode` asks for into `buffer` (with its bookmark, flag
  // bfCurrent and calculated fields: call GetCalcFields). grBOF / grEOF at the
  // ends; with `do_check`, failures raise, otherwise they answer grError.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalFirst() = 0;  // to the crack before the first record
  virtual void InternalLast() = 0;   // to the crack after the last record
  // Opens the cursor: set the bookmark size, InternalInitFieldDefs, then
  // CreateFields when DefaultFields(), then BindFields(true).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() {}
  // Blank record for an insert (engine defaults).
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Writes the active buffer: a new record in dsInsert (the base calls
  // InternalAddRecord after CheckRequiredFields), a changed one in dsEdit. The
  // cursor must end on the posted record.
  virtual void InternalPost();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalDelete() = 0;
  // Called in browse state before dsEdit (locks and re-reads the record).
  virtual void InternalEdit() {}
  // Called while still in dsEdit or dsInsert (releases what Edit took).
  virtual void InternalCancel() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  virtual void InternalHandleException(const std::exception& e) { HandleApplicationException(e); }
  virtual void InternalGotoBookmark(const char* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, char* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const char* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  // Bytes of the record image (the calculated area follows it by default).
  virtual int GetRecordSize() = 0;
  virtual bool GetCanModify() { return true; }
  // Reads the record at `position` into `buffer` as GetRecord would. The base
  // walks the cursor from the first record or from the last position it read;
  // descendants that can position directly override it.
  virtual bool GetRecordAt(int position, TRecordBuffer buffer);
  virtual bool FindRecord(bool restart, bool go_forward);
  // Post and Cancel in dsSetKey (descendants keep or restore the key buffer).
  virtual void PostKeyBuffer(bool commit) { (void)commit; }

  // Field data of the buffer of the current state. The base reads calculated
  // and lookup fields from the calculated area and data fields through
  // InternalGetFieldData.
  virtual bool GetFieldData(const TField& field, void* buffer);
  // The base checks the state ("Dataset is not in edit or insert mode."), the
  // field ("Field '%s' cannot be modified."), runs OnValidate, writes
  // (calculated area or InternalSetFieldData) and announces the change.
  virtual void SetFieldData(TField& field, const void* buffer);
  virtual bool InternalGetFieldData(const TField& field, const char* record, void* buffer);
  virtual void InternalSetFieldData(const TField& field, char* record, const void* buffer);

  // The record buffer fields read in `state`. The base answers the active
  // buffer for browse (none when empty), edit, insert, new- and current-value
  // and block-read states, the calculation buffer in dsCalcFields and
  // dsInternalCalc, the filter buffer in dsFilter, and none otherwise.
  virtual TRecordBuffer GetStateRecordBuffer(TDataSetState state);
  // Start of the calculated area in a record buffer.
  virtual int CalcFieldsOffset() { return GetRecordSize(); }
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);

  // ---- Events as virtuals (descendants may extend) -------------------------
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  // ---- Helpers for descendants --------------------------------------------
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  void CheckRequiredFields();
  void SetState(TDataSetState state);
  void SetBookmarkSize(int size) { FBookmarkSize = size; }
  TRecordBuffer ActiveBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<std::size_t>(FActiveRecord)];
  }
  // Buffer `index` of the window (0 .. RecordCountInWindow()-1 hold records).
  TRecordBuffer Buffer(int index) const { return FBuffers.at(static_cast<std::size_t>(index)); }
  // The buffer fields read now (honours ReadRecordAt's scratch buffer).
  TRecordBuffer ActiveRecordBuffer();
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // Blank a buffer for a new record: InternalInitRecord, calculated area
  // cleared, flag bfInserted.
  void InitRecord(TRecordBuffer buffer);
  // Runs the calculated fields of `buffer` when there are any.
  void GetCalcFields(TRecordBuffer buffer);
  // Runs OnFilterRecord on `buffer` in dsFilter; true when there is no
  // handler. An exception in the handler is reported through
  // InternalHandleException and the record is accepted.
  bool RecordFilterAccepts(TRecordBuffer buffer);
  bool GetCalcFieldData(const TField& field, const char* record, void* buffer);
  void SetCalcFieldData(const TField& field, char* record, const void* buffer);
  // Field objects from the definitions (default fields, owned here).
  void CreateFields();
  // Binds (numbers from the definitions, calculated offsets) or unbinds.
  // Raises "項目 '%s' が見つかりません" for a data field without definition.
  void BindFields(bool binding);
  void DestroyFields();
  // The cursor no longer sits where the window thinks.
  void CursorPosChanged() {
    FCurrentRecord = -1;
    ++FCursorMoves;
  }
  // Puts the cursor on the active record.
  void UpdateCursorPos();
  // Rebuilds the window around the cursor's record (rmExact: it must exist;
  // rmCenter: put it in the middle of the window).
  void Resync(TResyncMode mode);
  void ClearBuffers();
  void SetFound(bool found) { FFound = found; }

  // A temporary state: switches to `state` (with a record buffer for
  // calculation and filtering) and restores everything when it goes. No
  // notifications are sent meanwhile.
  class TTempState {
   public:
    TTempState(TDataSet& dataset, TDataSetState state, TRecordBuffer buffer = nullptr);
    ~TTempState();
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& FDataSet;
    TDataSetState FOldState;
    TRecordBuffer FOldCalc, FOldFilter, FOldOverride;
  };

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TField;
  friend class TFields;
  friend class TDataSource;
  friend class TDataLink;

  // While it lives, fields in browse, edit and insert states read `buffer`
  // (a row read by ReadRecordAt) and no notifications are sent.
  class TScratchRead {
   public:
    TScratchRead(TDataSet& dataset, TRecordBuffer buffer);
    ~TScratchRead();
    TScratchRead(const TScratchRead&) = delete;
    TScratchRead& operator=(const TScratchRead&) = delete;

   private:
    TDataSet& FDataSet;
    TRecordBuffer FOldOverride;
  };

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void CloseCursor();
  void AllocateBuffers(int count);
  void FreeAllBuffers();
  void SetBufferCount(int count);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  TGetResult ReadRecord(TRecordBuffer buffer, TGetMode mode, bool do_check);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler);
  void FreeFieldBuffers();
  void CheckNotBlockRead() const;
  void CalculateLookups();
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void NotifyDataSources(TDataEvent event, std::intptr_t info);
  int ScanFor(std::string_view key_fields, const std::vector<TVariant>& values,
              TLocateOptions options, const std::function<void()>& on_match);

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FDefaultFields = false;
  TFields FFields{this};
  TFieldDefs FFieldDefs{this};
  TIndexDefs FIndexDefs{this};
  std::vector<TDataSource*> FDataSources;

  // The window: FBuffers holds FBufferCount buffers and the spare.
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  bool FInternalCalcFields = false;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;

  // Random access: scratch buffer, override seen by the fields, and where the
  // cursor was left by the last default GetRecordAt.
  TRecordBuffer FScratchBuffer = nullptr;
  TRecordBuffer FReadOverride = nullptr;
  std::uint64_t FCursorMoves = 0;
  std::uint64_t FScratchMoves = 0;
  int FScratchPosition = 0;

  int FDisableCount = 0;
  int FTempStateDepth = 0;
  bool FStateChangedWhileDisabled = false;
  bool FInLookup = false;
  int FBlockReadSize = 0;

  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace dataset
