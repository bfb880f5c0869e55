// `TRIZODADataSet`: the dataset framework (dataset/) over one engine cursor
// (`TDataCursor`). The framework asks for record buffers, the next or prior
// record, field values, posts and deletes; this class answers with the
// cursor's operations. Descendants (the table component) supply the cursor.
//
// Record buffer (one per framework buffer, zero-filled):
//
//   offset                         width          content
//   0                              RecordSize     the engine record image
//   RecordSize                     CalcFieldsSize calculated and lookup fields
//   RecordSize + CalcFieldsSize    4              int32 sequence number among
//                                                 the visible records (-1 new)
//   ... + 4                        1              bookmark flag (bfCurrent ...)
//   ... + 5                        3              zero
//   ... + 8                        BookmarkSize   the cursor's bookmark; the
//                                                 area holds the longest key
//                                                 (kMaxKeySize), so selecting
//                                                 another index keeps the
//                                                 buffers
//
// Key buffers (six: edit key, range start, range end, applied range start,
// applied range end, saved copy): an 8-byte header (byte 0 "modified",
// byte 1 the number of key fields assigned) followed by a record image.
//
// Ownership. The dataset owns its record, before-image, key and block
// buffers, and a clone cursor used to read rows by position; the cursor
// itself belongs to the descendant (CreateHandle / DestroyHandle). Used by
// one thread; several datasets on one table share the engine's table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

class TFilter;
class TRIZODABlobStream;

class TRIZODADataSet : public dataset::TDataSet {
 public:
  explicit TRIZODADataSet(dataset::TComponent* owner = nullptr);
  ~TRIZODADataSet() override;
  const char* ClassName() const override { return "TRIZODADataSet"; }

  // The cursor while open (nullptr when closed).
  TDataCursor* Handle() const { return FCursor; }
  // The record image the fields read now (RecordSize bytes; its record
  // number at offset 1 and RowId at offset 5), nullptr when there is none.
  const std::uint8_t* CurrentImage() {
    return reinterpret_cast<const std::uint8_t*>(ActiveRecordBuffer());
  }

  // Field display labels from the engine's field descriptions at open.
  bool AutoDisplayLabels = false;
  // A new record starts as a copy of the current one.
  bool CopyOnAppend = false;

  // ---- Bookmarks -------------------------------------------------------------
  // A missing bookmark sorts after a present one, two missing ones are
  // equal; an undecided cursor comparison counts as equal.
  int CompareBookmarks(const dataset::TBookmark& a, const dataset::TBookmark& b) override;
  bool BookmarkValid(const dataset::TBookmark& bookmark) override;

  // ---- Key ranges --------------------------------------------------------------
  // Key-edit state on the range start (end) buffer: field assignments go to
  // the key fields of the active index; Post keeps them, Cancel restores.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart() { SetRangeStart(); }
  void EditRangeEnd() { SetRangeEnd(); }
  // The range from the key buffers (nothing when unchanged since the last
  // apply); moves to the first record.
  void ApplyRange();
  // Drops an applied range; moves to the first record.
  void CancelRange();
  // Start and end from values of the first key fields (fewer values than
  // key fields make a partial key), then ApplyRange.
  void SetRange(const std::vector<dataset::TVariant>& start_values,
                const std::vector<dataset::TVariant>& end_values);
  // Key information of the active index.
  int KeyFieldCount() const { return FKeyFieldCount; }
  // The field object of key field `index` (0-based). "Field index out of
  // range." / "Cannot access index field %s.".
  dataset::TField& IndexField(int index) const;

  // ---- Filters -----------------------------------------------------------------
  void SetFilterText(const std::string& text) override;
  void SetFiltered(bool filtered) override;
  void SetFilterOptions(dataset::TFilterOptions options) override;
  void SetOnFilterRecord(dataset::TFilterRecordEvent handler) override;
  // Search through the engine: a filter of the key fields' values on a
  // clone of the cursor (indexes answer the terms on indexed fields); the
  // framework's scan for what the expression language cannot say the same
  // way (rizoda_dataset_locate.cpp).
  bool Locate(std::string_view key_fields, const std::vector<dataset::TVariant>& values,
              dataset::TLocateOptions options) override;
  dataset::TVariant Lookup(std::string_view key_fields,
                           const std::vector<dataset::TVariant>& values,
                           std::string_view result_field) override;

  // ---- BLOBs and positions -------------------------------------------------------
  std::unique_ptr<dataset::TStream> CreateBlobStream(dataset::TField& field,
                                                     dataset::TBlobStreamMode mode) override;
  void SetRecNo(int value) override;
  void SetBlockReadSize(int size) override;

 protected:
  // The descendant's cursor: made and opened (CreateHandle), closed and
  // freed (DestroyHandle).
  virtual TDataCursor* CreateHandle() = 0;
  virtual void DestroyHandle() = 0;
  // After the buffers exist and the cursor stands at the start (table
  // components apply their master range here).
  virtual void OpenCursorComplete() {}
  // A new record: before OnNewRecord (table components copy master values).
  virtual void NewRecordValues() {}

  // Rebuilds the key information and the buffers that depend on the active
  // index (after an index switch).
  void SwitchToIndex();
  // After an index switch of the cursor failed (it was on `slot_before`):
  // when the cursor dropped the range the dataset has applied, the range is
  // put back while the index is the one it was built for, otherwise the
  // dataset forgets it too. Never raises.
  void RangeAfterFailedSwitch(int slot_before) noexcept;
  void ResetKeyBuffers();
  void DropPositionCursor();
  // Rebuilds the field definitions from the cursor's descriptors.
  void InitFieldDefsFromCursor(TDataCursor& cursor);

  // ---- The framework's protocol -------------------------------------------------
  dataset::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(dataset::TRecordBuffer& buffer) override;
  dataset::TGetResult GetRecord(dataset::TRecordBuffer buffer, dataset::TGetMode mode,
                                bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(dataset::TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalAddRecord(dataset::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const char* bookmark) override;
  void InternalSetToRecord(dataset::TRecordBuffer buffer) override;
  void GetBookmarkData(dataset::TRecordBuffer buffer, char* data) override;
  void SetBookmarkData(dataset::TRecordBuffer buffer, const char* data) override;
  dataset::TBookmarkFlag GetBookmarkFlag(dataset::TRecordBuffer buffer) override;
  void SetBookmarkFlag(dataset::TRecordBuffer buffer, dataset::TBookmarkFlag flag) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  int GetRecordSize() override { return FRecordSize; }
  bool GetCanModify() override { return FCanModify; }
  bool GetRecordAt(int position, dataset::TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool go_forward) override;
  void PostKeyBuffer(bool commit) override;
  void SetFieldData(dataset::TField& field, const void* buffer) override;
  bool InternalGetFieldData(const dataset::TField& field, const char* record,
                            void* buffer) override;
  void InternalSetFieldData(const dataset::TField& field, char* record,
                            const void* buffer) override;
  dataset::TRecordBuffer GetStateRecordBuffer(dataset::TDataSetState state) override;
  void DoOnNewRecord() override;

 private:
  friend class TRIZODABlobStream;
  // Whether `buffer` is one the dataset holds now: a record buffer of its
  // window, the before-image, a key buffer's record or the filter record.
  bool OwnsRecordBuffer(const std::uint8_t* buffer) const;
  // The BLOB streams open on this dataset; closing detaches them.
  void DetachBlobStreams() noexcept;
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  static constexpr int kKeyHeader = 8;

  int InfoOffset() const { return FRecordSize + CalcFieldsSize(); }
  int BookmarkOffset() const { return InfoOffset() + 8; }
  std::uint8_t* Image(dataset::TRecordBuffer buffer) const {
    return reinterpret_cast<std::uint8_t*>(buffer);
  }
  void StoreRecordInfo(dataset::TRecordBuffer buffer, std::int32_t sequence);
  std::vector<std::uint8_t> AsStored(dataset::TRecordBuffer buffer) const;
  // Runs a cursor call that answers a status, turning exceptions into codes.
  template <typename F>
  int CursorStatus(F&& call, std::string& message);
  dataset::TGetResult ReadBlock(dataset::TRecordBuffer buffer, bool do_check);
  void EnterKeyEdit(TKeyIndex index);
  // The cursor's range from the applied key buffers (SetRange).
  void SetCursorRange(const std::vector<std::uint8_t>& start, const std::vector<std::uint8_t>& end);
  void ForgetAppliedRange();
  std::vector<std::uint8_t>& KeyBuffer(TKeyIndex index) { return FKeyBuffers[index]; }
  void BuildFilters();
  void DropFilters();
  void ActivateFilters(bool active);
  TFilterDefinition ExpressionFilter(const std::string& text) const;
  // Puts a filter of `text` with `options` in place of the expression filter
  // (none for an empty text), active when Filtered; on failure the old one
  // stays as it was.
  void ReplaceExpressionFilter(const std::string& text, dataset::TFilterOptions options);
  TFilterDefinition CallbackFilter();
  bool IsKeyField(const dataset::TField& field) const;
  TExpTokenPtr LocateExpression(std::string_view key_fields,
                                const std::vector<dataset::TVariant>& values,
                                dataset::TLocateOptions options);
  bool LocateInClone(std::string_view key_fields, const std::vector<dataset::TVariant>& values,
                     dataset::TLocateOptions options, bool& handled);

  TDataCursor* FCursor = nullptr;
  int FRecordSize = 0;
  int FBookmarkSize = 0;
  int FBufferSize = 0;
  std::vector<std::uint8_t> FFilterBuffer;  // the record the filter handler sees
  bool FCanModify = false;
  std::vector<char> FOldBuffer;
  std::array<std::vector<std::uint8_t>, 6> FKeyBuffers;
  TKeyIndex FKeyIndex = kiLookup;
  int FKeyFieldCount = 0;
  std::array<int, 16> FKeyFieldNos{};
  bool FKeyCaseInsensitive = false;
  int FKeyLength = 0;

  TFilter* FExprFilter = nullptr;
  TFilter* FFuncFilter = nullptr;

  std::unique_ptr<TDataCursor> FPositionCursor;
  // Locate and Lookup: the clone searched and its search filter.
  std::unique_ptr<TDataCursor> FLocateCursor;
  TFilter* FLocateFilter = nullptr;

  // The record buffers allocated and not yet freed, and the BLOB streams
  // that are open (they register and unregister themselves).
  std::vector<dataset::TRecordBuffer> FRecordBuffers;
  std::vector<TRIZODABlobStream*> FBlobStreams;

  std::vector<std::uint8_t> FBlock;
  int FBlockCapacity = 0;
  int FBlockCount = 0;
  int FBlockPos = 0;
  std::int32_t FBlockLastSeq = 0;
};

}  // namespace rizoda
