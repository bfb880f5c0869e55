/*
 * Connects the dataset framework to an engine table cursor. Opening takes the cursor from
 * CreateHandle, builds field definitions from its descriptors and sizes the record buffers. Reads
 * copy records into those buffers, one at a time or from a prefetched block, with a position and
 * flag at InfoOffset and a bookmark at BookmarkOffset. Posts, deletes and cancels go through the
 * cursor and discard its BLOB buffers. Key buffers collect range bounds in dsSetKey state, and
 * filters are engine filters built from the filter text and OnFilterRecord. A cloned cursor serves
 * reads by position and is dropped whenever records, ranges or filters change.
 */
#include "engine/components/rizoda_dataset.h"

#include <algorithm>
#include <cstring>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/std_fields.h"
#include "dataset/text_utils.h"
#include "base/engine_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/field_mapping.h"
#include "engine/components/rizoda_blob_stream.h"
#include "base/byte_order.h"

namespace rizoda {

using namespace dataset;

TRIZODADataSet::TRIZODADataSet(TComponent* owner) : TDataSet(owner) {}

TRIZODADataSet::~TRIZODADataSet() {
  // Close runs while the object is marked destroying; its errors are dropped so destruction
  // continues.
  SetDestroying();
  try {
    Close();
  } catch (...) {
  }
}

// ---- Buffers ------------------------------------------------------------------------

TRecordBuffer TRIZODADataSet::AllocRecordBuffer() {
  // Reserving first means push_back cannot fail after the allocation, so a failed registration
  // does not leak the new buffer.
  FRecordBuffers.reserve(FRecordBuffers.size() + 1);
  // Zero-filled and FBufferSize bytes long, which InternalOpen sizes to reach past the largest
  // bookmark.
  TRecordBuffer buffer = new char[static_cast<std::size_t>(FBufferSize)]();
  FRecordBuffers.push_back(buffer);
  return buffer;
}

void TRIZODADataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // Unregistered first so OwnsRecordBuffer stops recognizing it; the caller's pointer is then
  // nulled.
  std::erase(FRecordBuffers, buffer);
  delete[] buffer;
  buffer = nullptr;
}

// Recognizes the buffers this dataset hands out: record buffers, the before-image, the filter
// buffer and the record part of each key buffer after its kKeyHeader header.
bool TRIZODADataSet::OwnsRecordBuffer(const std::uint8_t* buffer) const {
  const auto* p = reinterpret_cast<const char*>(buffer);
  if (std::find(FRecordBuffers.begin(), FRecordBuffers.end(), p) != FRecordBuffers.end())
    return true;
  if (!FOldBuffer.empty() && p == FOldBuffer.data()) return true;
  if (!FFilterBuffer.empty() && buffer == FFilterBuffer.data()) return true;
  for (const auto& key : FKeyBuffers)
    if (!key.empty() && buffer == key.data() + kKeyHeader) return true;
  return false;
}

void TRIZODADataSet::StoreRecordInfo(TRecordBuffer buffer, std::int32_t sequence) {
  // The sequence is the record's visible position, stored little-endian; -1 marks a record being
  // inserted.
  PutLEI32(Image(buffer) + InfoOffset(), sequence);
}

TBookmarkFlag TRIZODADataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag byte sits right after the 4-byte position.
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
}

void TRIZODADataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + 4] = static_cast<char>(flag);
}

void TRIZODADataSet::GetBookmarkData(TRecordBuffer buffer, char* data) {
  std::memcpy(data, buffer + BookmarkOffset(), static_cast<std::size_t>(FBookmarkSize));
}

void TRIZODADataSet::SetBookmarkData(TRecordBuffer buffer, const char* data) {
  std::memcpy(buffer + BookmarkOffset(), data, static_cast<std::size_t>(FBookmarkSize));
}

// ---- Opening and closing --------------------------------------------------------------

void TRIZODADataSet::InitFieldDefsFromCursor(TDataCursor& cursor) {
  FieldDefs().Clear();
  std::vector<TFieldDescBuffer> descriptors;
  descriptors.reserve(static_cast<std::size_t>(cursor.FieldCount()));
  // Cursor field numbers start at 1; each descriptor is copied into a fixed-size buffer before the
  // definitions are built.
  for (int i = 1; i <= cursor.FieldCount(); ++i) {
    TFieldDescBuffer bytes{};
    std::memcpy(bytes.data(), cursor.FieldDesc(i).Bytes(), bytes.size());
    descriptors.push_back(bytes);
  }
  AddFieldDefsFromDescriptors(FieldDefs(), descriptors);
  FieldDefs().Updated = true;
}

void TRIZODADataSet::InternalInitFieldDefs() {
  if (FCursor) InitFieldDefsFromCursor(*FCursor);
}

void TRIZODADataSet::SwitchToIndex() {
  // Key information is cleared first, so a cursor in physical order ends with no key fields and a
  // zero key length.
  FKeyFieldCount = 0;
  FKeyFieldNos.fill(0);
  FKeyCaseInsensitive = false;
  FKeyLength = 0;
  FBookmarkSize = static_cast<int>(FCursor->BookmarkSize());
  SetBookmarkSize(FBookmarkSize);
  if (!FCursor->PhysicalOrder()) {
    TIndexDescBytes desc = FCursor->IndexDesc(FCursor->ActiveIndex());
    TIndexDescView view(desc.data());
    // Capped at kMaxKeyFields so FKeyFieldNos is not written past its end.
    FKeyFieldCount = std::min<int>(view.KeyFieldCount(), kMaxKeyFields);
    for (int i = 0; i < FKeyFieldCount; ++i)
      FKeyFieldNos[static_cast<std::size_t>(i)] = view.KeyField(i);
    FKeyCaseInsensitive = view.CaseInsensitive();
    FKeyLength = view.KeySize();
  }
}

void TRIZODADataSet::ResetKeyBuffers() {
  for (auto& key : FKeyBuffers) {
    // Each key buffer is a kKeyHeader header followed by a record image. Header byte 0 marks the
    // key as set, and byte 1 counts the key fields assigned (see SetFieldData).
    key.assign(static_cast<std::size_t>(kKeyHeader + FRecordSize), 0);
  }
}

void TRIZODADataSet::InternalOpen() {
  FCursor = CreateHandle();
  if (!FCursor) DatabaseError(msg::kTableHandleError);
  FRecordSize = FCursor->RecordSize();
  FCanModify = !FCursor->ReadOnly();
  // Must come before the buffer size below, which depends on FBookmarkSize.
  SwitchToIndex();
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Only data fields with a physical number get a display label from the field description and an
  // Origin from the cursor.
  for (TField* field : Fields()) {
    if (field->FieldKind() != fkData || field->FieldNo() <= 0) continue;
    if (AutoDisplayLabels) {
      const std::string description(FCursor->FieldDesc(field->FieldNo()).Description());
      if (!description.empty()) field->SetDisplayLabel(description);
    }
    field->Origin = FCursor->QualifiedFieldName(field->FieldNo());
  }
  // The bookmark grows with the key of the index selected later; buffers
  // allocated now must hold any of them.
  FBufferSize = BookmarkOffset() + std::max(FBookmarkSize, kMaxKeySize);
  FOldBuffer.assign(static_cast<std::size_t>(FBufferSize), 0);
  ResetKeyBuffers();
  FCursor->SetReadAheadCount(1);
  FCursor->MoveToBegin();
  OpenCursorComplete();
  // Filters are built last, once the cursor is fully open.
  BuildFilters();
}

void TRIZODADataSet::InternalClose() {
  // The order matters. Streams are detached and filters dropped while FCursor is still set, since
  // DropFilters does nothing without it, and the position clones go before the handle.
  DetachBlobStreams();
  DropFilters();
  DropPositionCursor();
  FBlock.clear();
  FBlock.shrink_to_fit();
  // The block is emptied so a reopened dataset does not read records left from this cursor.
  FBlockCount = FBlockPos = FBlockCapacity = 0;
  for (auto& key : FKeyBuffers) key.clear();
  FOldBuffer.clear();
  FKeyFieldCount = 0;
  FCursor = nullptr;
  DestroyHandle();
}

// Streams kept past the close refuse their operations; the cursor's close
// drops their buffers with everything else.
void TRIZODADataSet::DetachBlobStreams() noexcept {
  for (TRIZODABlobStream* stream : FBlobStreams) stream->Detach();
  FBlobStreams.clear();
}

void TRIZODADataSet::DropPositionCursor() {
  FPositionCursor.reset();
  // The locate filter pointer is cleared together with the locate cursor.
  FLocateFilter = nullptr;
  FLocateCursor.reset();
}

// ---- Reading records ---------------------------------------------------------------------

template <typename F>
int TRIZODADataSet::CursorStatus(F&& call, std::string& message) {
  // Turns a thrown std::exception into its engine code and message; a returned code passes through
  // unchanged, and exceptions of other types propagate.
  try {
    return call();
  } catch (const std::exception& e) {
    message = e.what();
    return EngineCodeOf(e);
  }
}

TGetResult TRIZODADataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  // Block reading serves only forward reads in dsBlockRead state with a block allocated; every
  // other read goes straight to the cursor.
  if (State() == dsBlockRead && mode == gmNext && FBlockCapacity > 0)
    return ReadBlock(buffer, do_check);
  std::string message;
  std::uint8_t* image = Image(buffer);
  const int code = CursorStatus(
      [&] {
        switch (mode) {
          case gmNext:
            return FCursor->GetNextRecord(image);
          case gmPrior:
            return FCursor->GetPriorRecord(image);
          default:
            return FCursor->GetCurrentRecord(image);
        }
      },
      message);
  // On success the buffer gets the current flag, the visible position, the calculated fields and
  // the cursor's bookmark.
  if (code == 0) {
    SetBookmarkFlag(buffer, bfCurrent);
    StoreRecordInfo(buffer, FCursor->GetVisiblePosition());
    GetCalcFields(buffer);
    FCursor->GetBookmark(image + BookmarkOffset());
    return grOK;
  }
  // Start and end of data are results, not errors; any other code raises only when do_check is
  // set, else it gives grError.
  if (code == RIZODA_BOF) return grBOF;
  if (code == RIZODA_EOF) return grEOF;
  if (do_check) {
    RaiseEngineError(static_cast<std::uint16_t>(code),
                     {.text = message, .table = FCursor->TableName()});
  }
  return grError;
}

// Block reading: records come from a block the cursor fills with
// GetNextRecords; the cursor stands on the block's last record.
TGetResult TRIZODADataSet::ReadBlock(TRecordBuffer buffer, bool do_check) {
  // A new block is read once each record of the previous one has been handed out; GetNextRecords
  // sets count to the number it read.
  if (FBlockPos >= FBlockCount) {
    std::int32_t count = FBlockCapacity;
    std::string message;
    const int code =
        CursorStatus([&] { return FCursor->GetNextRecords(count, FBlock.data()); }, message);
    FBlockCount = count;
    FBlockPos = 0;
    // Only the last record's position is known, since the cursor stands on it.
    FBlockLastSeq = count > 0 ? FCursor->GetVisiblePosition() : 0;
    if (count == 0) {
      // An empty block with end of data or success means there are no more records.
      if (code == RIZODA_EOF || code == 0) return grEOF;
      if (do_check)
        RaiseEngineError(static_cast<std::uint16_t>(code),
                         {.text = message, .table = FCursor->TableName()});
      return grError;
    }
  }
  const std::uint8_t* record = FBlock.data() + static_cast<std::size_t>(FBlockPos) * FRecordSize;
  std::memcpy(buffer, record, static_cast<std::size_t>(FRecordSize));
  SetBookmarkFlag(buffer, bfCurrent);
  // Positions count back from the last record. Example: in a block of 5 records whose last is at
  // position 105, the record at FBlockPos 0 gets 105 - (5 - 1 - 0) = 101.
  StoreRecordInfo(buffer, FBlockLastSeq - (FBlockCount - 1 - FBlockPos));
  std::uint8_t* bookmark = Image(buffer) + BookmarkOffset();
  // The cursor stands on the block's last record, so each bookmark is built from the record
  // itself: its link in physical order, otherwise its key through BuildKey.
  if (FCursor->PhysicalOrder()) {
    PutLEI32(bookmark, RecordLink(record));
  } else {
    FCursor->BuildKey(record, bookmark);
  }
  ++FBlockPos;
  GetCalcFields(buffer);
  return grOK;
}

void TRIZODADataSet::SetBlockReadSize(int size) {
  // Block reading is set up only for a positive size while the dataset uses fewer than two
  // buffers; anything else turns it off.
  if (size > 0 && BufferCount() < 2) {
    CheckActive();
    // The largest int asks for as many records as fit in 65536 bytes, at least one. Example:
    // records of 200 bytes give 327.
    const int capacity = size == std::numeric_limits<int>::max()
                             ? std::max(1, 65536 / std::max(1, FRecordSize))
                             : size;
    TDataSet::SetBlockReadSize(size);
    FBlockCapacity = capacity;
    FBlock.assign(static_cast<std::size_t>(capacity) * FRecordSize, 0);
    FBlockCount = FBlockPos = 0;
    // The next read continues after the current record.
    CursorPosChanged();
    UpdateCursorPos();
    return;
  }
  // Turning block reading off frees the block and forgets its records.
  FBlockCapacity = 0;
  FBlockCount = FBlockPos = 0;
  FBlock.clear();
  TDataSet::SetBlockReadSize(size);
}

void TRIZODADataSet::InternalFirst() {
  FCursor->MoveToBegin();
}

void TRIZODADataSet::InternalLast() {
  FCursor->MoveToEnd();
}

int TRIZODADataSet::GetRecordCount() {
  CheckActive();
  return FCursor->GetRecordCount();
}

int TRIZODADataSet::GetRecNo() {
  // While calculated fields are computed, the calc buffer is the one read; a record being inserted
  // reads -1.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveRecordBuffer();
  if (!buffer) return -1;
  return GetLEI32(Image(buffer) + InfoOffset());
}

void TRIZODADataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Asking for the current number neither scrolls nor fires scroll events.
  if (value == RecNo()) return;
  DoBeforeScroll();
  FCursor->GotoVisiblePosition(value);
  Resync({rmCenter});
  DoAfterScroll();
}

// Rows by position through a clone of the cursor, so the current record and
// the window stay where they are and a grid over a million records jumps
// straight to the rows it paints.
bool TRIZODADataSet::GetRecordAt(int position, TRecordBuffer buffer) {
  // Positions start at 1.
  if (position < 1) return false;
  // The clone is made on first use and reused until DropPositionCursor discards it.
  if (!FPositionCursor) FPositionCursor = FCursor->CloneCursor();
  TDataCursor& clone = *FPositionCursor;
  if (!clone.GotoVisiblePosition(position)) return false;
  std::uint8_t* image = Image(buffer);
  if (clone.GetCurrentRecord(image) != 0) return false;
  SetBookmarkFlag(buffer, bfCurrent);
  StoreRecordInfo(buffer, position);
  clone.GetBookmark(image + BookmarkOffset());
  GetCalcFields(buffer);
  return true;
}

// ---- Writing records ------------------------------------------------------------------------

void TRIZODADataSet::InternalInitRecord(TRecordBuffer buffer) {
  // The whole buffer is zeroed before the cursor writes its defaults into the record image.
  std::memset(buffer, 0, static_cast<std::size_t>(FBufferSize));
  FCursor->InitRecord(Image(buffer));
  StoreRecordInfo(buffer, -1);
  SetBookmarkFlag(buffer, bfInserted);
}

void TRIZODADataSet::DoOnNewRecord() {
  TRecordBuffer buffer = ActiveBuffer();
  bool copied = false;
  // With CopyOnAppend set and the cursor on a record, the cursor copies that record into the new
  // one and FOldBuffer keeps the copy; otherwise FOldBuffer is zeroed.
  if (CopyOnAppend && !FCursor->Nowhere()) {
    copied = FCursor->CopyForAppend(Image(buffer)) == 0;
    if (copied) std::memcpy(FOldBuffer.data(), buffer, static_cast<std::size_t>(FRecordSize));
  }
  if (!copied) std::memset(FOldBuffer.data(), 0, FOldBuffer.size());
  // Default values are applied before the framework's OnNewRecord handler runs.
  NewRecordValues();
  TDataSet::DoOnNewRecord();
}

// BLOB values. Assigning a memo or writing a stream leaves the changed value
// in a BLOB buffer of the cursor, held for the record buffer that names it:
// a post writes and frees it; a failed post keeps it for another try or a
// cancel; cancel and delete give it up. Whatever no stream still has open
// is gone after each of them, so a program may post any number of records.
void TRIZODADataSet::InternalPost() {
  // Required fields are checked before the cursor is touched; the position clone is dropped
  // because a write changes positions.
  CheckRequiredFields();
  DropPositionCursor();
  // If InsertRecord or ModifyRecord throws, DiscardBlobs below is skipped, which keeps the BLOB
  // buffers for another try.
  if (State() == dsInsert)
    FCursor->InsertRecord(Image(ActiveBuffer()), true);
  else
    FCursor->ModifyRecord(Image(ActiveBuffer()), true, true);
  FCursor->DiscardBlobs();
}

void TRIZODADataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  DropPositionCursor();
  FCursor->InsertRecord(Image(buffer), true);
  FCursor->DiscardBlobs();
}

// The cursor refuses to delete a record that differs from the one given
// (another program changed it). During an edit the active buffer holds the
// user's changes; the record as it was read is the before-image.
void TRIZODADataSet::InternalDelete() {
  DropPositionCursor();
  if (State() == dsEdit) {
    // FOldBuffer holds the before-image stored by InternalEdit, not the user's edits.
    FCursor->DeleteRecord(reinterpret_cast<std::uint8_t*>(FOldBuffer.data()), true);
  } else {
    // Outside an edit, the active buffer is compared in its stored form (see AsStored).
    FCursor->DeleteRecord(AsStored(ActiveBuffer()).data(), true);
  }
  FCursor->DiscardBlobs();
}

// The record image of `buffer` as the table holds it: a memo a stream has
// open for reading does not make the record differ from the stored one.
std::vector<std::uint8_t> TRIZODADataSet::AsStored(TRecordBuffer buffer) const {
  std::vector<std::uint8_t> image(Image(buffer), Image(buffer) + FRecordSize);
  // Only the copy changes; the record buffer keeps its BLOB handles.
  FCursor->ReplaceBlobHandles(image.data());
  return image;
}

void TRIZODADataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  std::vector<std::uint8_t> image = AsStored(buffer);
  // The current record is read again into the stored-form image; an error is raised before the
  // buffer changes.
  const int code = FCursor->GetCurrentRecord(image.data(), true);
  if (code != 0)
    RaiseEngineError(static_cast<std::uint16_t>(code), {.table = FCursor->TableName()});
  std::memcpy(buffer, image.data(), image.size());
  // This is the before-image that InternalDelete uses during an edit and that dsOldValue reads.
  std::memcpy(FOldBuffer.data(), buffer, static_cast<std::size_t>(FRecordSize));
}

void TRIZODADataSet::InternalCancel() {
  // Only an edit has a modification to cancel; an insert only gives up its BLOB buffers.
  if (State() == dsEdit) FCursor->CancelModify();
  FCursor->DiscardBlobs();
}

void TRIZODADataSet::InternalRefresh() {
  DropPositionCursor();
  FCursor->RefreshCursor();
}

// ---- Bookmarks ------------------------------------------------------------------------------

// A bookmark names one record: when it is gone the cursor would stand on
// the record after it (or on none), which is not the one asked for.
void TRIZODADataSet::InternalGotoBookmark(const char* bookmark) {
  if (!FCursor->GotoBookmark(reinterpret_cast<const std::uint8_t*>(bookmark))) {
    // The cursor may have moved, so the framework is told before the error.
    CursorPosChanged();
    DatabaseError(dataset::msg::kRecordNotFound);
  }
}

// The framework putting the cursor under one of its buffers: a record
// another program deleted meanwhile leaves it on the nearest one, and the
// next read shows what is there now.
void TRIZODADataSet::InternalSetToRecord(TRecordBuffer buffer) {
  FCursor->GotoBookmark(reinterpret_cast<const std::uint8_t*>(buffer + BookmarkOffset()));
}

int TRIZODADataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks compare equal to each other and after any non-empty one.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  // Without a cursor, the framework's own comparison decides.
  if (!FCursor) return TDataSet::CompareBookmarks(a, b);
  const int r = FCursor->CompareBookmarks(reinterpret_cast<const std::uint8_t*>(a.data()),
                                          reinterpret_cast<const std::uint8_t*>(b.data()));
  return r == 2 ? 0 : r;
}

bool TRIZODADataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark of the wrong size for the active index is invalid without touching the cursor. The
  // check itself moves the cursor, so the position is marked changed first.
  if (!FCursor || bookmark.size() != static_cast<std::size_t>(FBookmarkSize)) return false;
  CursorPosChanged();
  return FCursor->GotoBookmark(reinterpret_cast<const std::uint8_t*>(bookmark.data()));
}

// ---- Field data ------------------------------------------------------------------------------

TRecordBuffer TRIZODADataSet::GetStateRecordBuffer(TDataSetState state) {
  switch (state) {
    case dsSetKey:
      // Key state edits the record part of the current key buffer, after its header.
      return reinterpret_cast<TRecordBuffer>(KeyBuffer(FKeyIndex).data() + kKeyHeader);
    case dsOldValue:
      return FOldBuffer.empty() ? nullptr : FOldBuffer.data();
    default:
      return TDataSet::GetStateRecordBuffer(state);
  }
}

bool TRIZODADataSet::InternalGetFieldData(const TField& field, const char* record, void* buffer) {
  // A closed dataset, or a field without a physical number, has no record data.
  if (!FCursor || field.FieldNo() <= 0) return false;
  return !FCursor->GetFieldValue(field.FieldNo(), reinterpret_cast<const std::uint8_t*>(record),
                                 buffer);
}

void TRIZODADataSet::InternalSetFieldData(const TField& field, char* record, const void* buffer) {
  FCursor->SetFieldValue(field.FieldNo(), reinterpret_cast<std::uint8_t*>(record), buffer);
}

bool TRIZODADataSet::IsKeyField(const TField& field) const {
  for (int i = 0; i < FKeyFieldCount; ++i)
    if (FKeyFieldNos[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
  return false;
}

void TRIZODADataSet::SetFieldData(TField& field, const void* buffer) {
  // Values may be set only in these states, and only with an active record buffer.
  static constexpr TSet<TDataSetState> kWritable = {
      dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsInternalCalc};
  if (!kWritable.Contains(State())) DatabaseError(msg::kNotEditing);
  TRecordBuffer record = ActiveRecordBuffer();
  if (!record) DatabaseError(msg::kNotEditing);
  if (State() == dsSetKey) {
    // In key state, only fields of the active index's key may be set.
    if (field.FieldNo() <= 0 || !IsKeyField(field))
      DatabaseError(FormatMessage(msg::kNotIndexField, field.DisplayName()));
    // The key buffer counts the key fields assigned so far.
    std::uint8_t* header = KeyBuffer(FKeyIndex).data();
    // header[1] keeps the highest key position assigned. Example: with key fields 3, 7 and 2,
    // setting field 7 makes it 2, and setting field 3 afterwards leaves it at 2.
    for (int i = 0; i < FKeyFieldCount; ++i)
      if (FKeyFieldNos[static_cast<std::size_t>(i)] == field.FieldNo())
        header[1] = static_cast<std::uint8_t>(std::max<int>(header[1], i + 1));
  }
  // Calculated and lookup values go to the calculated area of the record, whatever the state.
  if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup) {
    SetCalcFieldData(field, record, buffer);
  } else {
    // Data fields cannot change while calculated fields are computed; read-only fields may still
    // be set in key and filter states.
    if (State() == dsCalcFields) DatabaseError(msg::kNotEditing);
    if (field.ReadOnly && State() != dsSetKey && State() != dsFilter)
      DatabaseError(FormatMessage(msg::kFieldReadOnly, field.DisplayName()));
    field.Validate(buffer);
    // Internal calculated fields are validated but not written to the cursor's record.
    if (field.FieldKind() != fkInternalCalc) InternalSetFieldData(field, record, buffer);
  }
  // Byte 0 marks the key buffer as holding a value.
  if (State() == dsSetKey) KeyBuffer(FKeyIndex)[0] = 1;
  // The calculation, filter and new-value states change fields without a field-change event.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

std::unique_ptr<TStream> TRIZODADataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  // The field kind is checked before the dataset is required to be active.
  if (!field.IsBlob()) DatabaseError(Format(dataset::msg::kNotBlobField, {field.DisplayName()}));
  CheckActive();
  return std::make_unique<TRIZODABlobStream>(*this, field, mode);
}

// ---- Key ranges -------------------------------------------------------------------------------

TField& TRIZODADataSet::IndexField(int index) const {
  // Maps a 0-based key position to its field. A key field the dataset has no field object for is
  // reported by the cursor's field name.
  if (index < 0 || index >= FKeyFieldCount) DatabaseError(msg::kFieldIndexOutOfRange);
  const int number = FKeyFieldNos[static_cast<std::size_t>(index)];
  TField* field = const_cast<TRIZODADataSet*>(this)->Fields().FieldByNumber(number);
  if (!field) {
    const std::string name = FCursor ? std::string(FCursor->FieldDesc(number).Name()) : "";
    DatabaseError(FormatMessage(msg::kIndexFieldMissing, name));
  }
  return *field;
}

void TRIZODADataSet::EnterKeyEdit(TKeyIndex index) {
  CheckBrowseMode();
  FKeyIndex = index;
  // The key is saved in kiSave so PostKeyBuffer(false) can restore it, then cleared so its header
  // counts start at zero.
  KeyBuffer(kiSave) = KeyBuffer(index);
  std::vector<std::uint8_t>& key = KeyBuffer(index);
  std::fill(key.begin(), key.end(), 0);
  SetState(dsSetKey);
  DataEvent(deDataSetChange);
}

void TRIZODADataSet::SetRangeStart() {
  CheckActive();
  EnterKeyEdit(kiRangeStart);
}

void TRIZODADataSet::SetRangeEnd() {
  CheckActive();
  EnterKeyEdit(kiRangeEnd);
}

void TRIZODADataSet::PostKeyBuffer(bool commit) {
  // A committed key stays as edited; a cancelled one gets the saved copy back.
  if (!commit) KeyBuffer(FKeyIndex) = KeyBuffer(kiSave);
}

void TRIZODADataSet::ApplyRange() {
  CheckBrowseMode();
  // Unchanged bounds leave the cursor and the current record alone.
  if (KeyBuffer(kiRangeStart) == KeyBuffer(kiCurRangeStart) &&
      KeyBuffer(kiRangeEnd) == KeyBuffer(kiCurRangeEnd))
    return;
  const auto& start = KeyBuffer(kiRangeStart);
  const auto& end = KeyBuffer(kiRangeEnd);
  SetCursorRange(start, end);
  // The applied bounds are remembered only after the cursor accepted them.
  KeyBuffer(kiCurRangeStart) = start;
  KeyBuffer(kiCurRangeEnd) = end;
  DropPositionCursor();
  First();
}

void TRIZODADataSet::SetCursorRange(const std::vector<std::uint8_t>& start,
                                    const std::vector<std::uint8_t>& end) {
  // A key whose byte 0 is clear sets no bound at that end.
  const std::uint8_t* start_record = start[0] ? start.data() + kKeyHeader : nullptr;
  const std::uint8_t* end_record = end[0] ? end.data() + kKeyHeader : nullptr;
  FCursor->SetRange(false, start_record, end[0] ? end[1] : 0, end_record, start[0] ? start[1] : 0);
}

void TRIZODADataSet::ForgetAppliedRange() {
  for (TKeyIndex k : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    std::fill(KeyBuffer(k).begin(), KeyBuffer(k).end(), 0);
}

void TRIZODADataSet::CancelRange() {
  CheckBrowseMode();
  // With no active range there is nothing to cancel and nothing moves.
  if (!FCursor->RangeActive()) return;
  FCursor->CancelRange();
  ForgetAppliedRange();
  DropPositionCursor();
  First();
}

void TRIZODADataSet::RangeAfterFailedSwitch(int slot_before) noexcept {
  // Acts only when the cursor has lost its range while applied bounds are still remembered,
  // meaning some byte of the current key buffers is non-zero.
  if (!FCursor || FCursor->RangeActive()) return;
  const auto& start = KeyBuffer(kiCurRangeStart);
  const auto& end = KeyBuffer(kiCurRangeEnd);
  const bool applied = std::any_of(start.begin(), start.end(), [](std::uint8_t b) { return b; }) ||
                       std::any_of(end.begin(), end.end(), [](std::uint8_t b) { return b; });
  if (!applied) return;
  DropPositionCursor();
  CursorPosChanged();
  // The bounds are put back only if the active index is still the one they were built for.
  // Otherwise, or if the cursor refuses them, they are forgotten.
  if (FCursor->ActiveIndex() == slot_before) {
    try {
      SetCursorRange(start, end);
      return;
    } catch (...) {  // the switch's own error is the one to report
    }
  }
  ForgetAppliedRange();
}

void TRIZODADataSet::SetRange(const std::vector<TVariant>& start_values,
                              const std::vector<TVariant>& end_values) {
  const auto assign = [this](TKeyIndex index, const std::vector<TVariant>& values) {
    EnterKeyEdit(index);
    try {
      std::vector<std::uint8_t>& key = KeyBuffer(index);
      // No values means no bound at that end. Each value is set through the field at the same key
      // position; for example, SetRange({10}, {20}) gives both keys one field.
      key[0] = values.empty() ? 0 : 1;
      for (std::size_t i = 0; i < values.size(); ++i)
        IndexField(static_cast<int>(i)).SetValue(values[i]);
      key[1] = static_cast<std::uint8_t>(std::min<std::size_t>(values.size(), 16));
      if (values.empty()) key[0] = 0;
    } catch (...) {
      // A failing value cancels the key edit and rethrows, so the range is not applied.
      Cancel();
      throw;
    }
    Post();
  };
  assign(kiRangeStart, start_values);
  assign(kiRangeEnd, end_values);
  ApplyRange();
}

// ---- Filters
// -------------------------------------------------------------------------------------

// The expression filter of `text`: the filter options, key counts used for
// estimates, independent of the callback filter.
TFilterDefinition TRIZODADataSet::ExpressionFilter(const std::string& text) const {
  TFilterDefinition def;
  def.Text = text;
  def.CaseInsensitive = FilterOptions().Contains(foCaseInsensitive);
  def.NoPartialCompare = FilterOptions().Contains(foNoPartialCompare);
  def.Estimate = true;
  return def;
}

// The OnFilterRecord filter. The handler reads fields from a whole record
// buffer of this dataset (calculated area included), so the engine's record
// is copied into one first.
TFilterDefinition TRIZODADataSet::CallbackFilter() {
  TFilterDefinition def;
  def.Dataset = this;
  def.Dependent = true;
  // FFilterBuffer is rebuilt at full buffer size on each call, so the calculated area starts
  // zeroed. OwnsRecordBuffer accepts this buffer when the handler reads fields from it.
  def.Callback = [](void* dataset, TDataCursor&, const std::uint8_t* record, std::int32_t) {
    auto* self = static_cast<TRIZODADataSet*>(dataset);
    std::vector<std::uint8_t>& buffer = self->FFilterBuffer;
    buffer.assign(static_cast<std::size_t>(self->FBufferSize), 0);
    std::memcpy(buffer.data(), record, static_cast<std::size_t>(self->FRecordSize));
    return self->RecordFilterAccepts(reinterpret_cast<TRecordBuffer>(buffer.data()));
  };
  return def;
}

void TRIZODADataSet::BuildFilters() {
  if (!Filter().empty()) {
    // Both filters are added to the cursor on open but activated only when Filtered.
    FExprFilter = FCursor->AddFilter(ExpressionFilter(Filter()));
  }
  if (OnFilterRecord()) {
    FFuncFilter = FCursor->AddFilter(CallbackFilter());
  }
  if (Filtered()) ActivateFilters(true);
}

void TRIZODADataSet::DropFilters() {
  if (!FCursor) return;
  // Errors are ignored and the pointers cleared, so closing goes on.
  for (TFilter** f : {&FFuncFilter, &FExprFilter}) {
    if (*f) {
      try {
        FCursor->DropFilter(*f);
      } catch (...) {
      }
      *f = nullptr;
    }
  }
}

void TRIZODADataSet::ActivateFilters(bool active) {
  // Filtering changes positions, so the position clone is dropped.
  DropPositionCursor();
  if (active) {
    if (FExprFilter) FCursor->ActivateFilter(FExprFilter);
    if (FFuncFilter) FCursor->ActivateFilter(FFuncFilter);
  } else {
    // Deactivated in the reverse order of activation.
    if (FFuncFilter) FCursor->DeactivateFilter(FFuncFilter);
    if (FExprFilter) FCursor->DeactivateFilter(FExprFilter);
  }
}

// The new filter is made (and activated) before the old one goes, so a text
// the engine refuses (10051) leaves the filter, its text and what is shown
// as they were.
void TRIZODADataSet::SetFilterText(const std::string& text) {
  if (!Active()) {
    // A closed dataset only stores the text; BuildFilters uses it on open.
    TDataSet::SetFilterText(text);
    return;
  }
  CheckBrowseMode();
  ReplaceExpressionFilter(text, FilterOptions());
  // The text is stored only after the engine has accepted the new filter.
  TDataSet::SetFilterText(text);
  DropPositionCursor();
  if (Filtered()) First();
}

void TRIZODADataSet::ReplaceExpressionFilter(const std::string& text, TFilterOptions options) {
  TFilter* made = nullptr;
  // An empty text makes no new filter, so the old one is simply dropped.
  if (!text.empty()) {
    TFilterDefinition def = ExpressionFilter(text);
    def.CaseInsensitive = options.Contains(foCaseInsensitive);
    def.NoPartialCompare = options.Contains(foNoPartialCompare);
    made = FCursor->AddFilter(std::move(def));
    if (Filtered()) {
      try {
        FCursor->ActivateFilter(made);
      } catch (...) {
        try {
          FCursor->DropFilter(made);
        } catch (...) {  // the activation's error is the one to report
        }
        throw;
      }
    }
  }
  DropPositionCursor();
  TFilter* old = FExprFilter;
  FExprFilter = made;
  // The old filter is dropped only after the new one is in place.
  if (old) FCursor->DropFilter(old);
}

void TRIZODADataSet::SetFilterOptions(TFilterOptions options) {
  if (!Active()) {
    TDataSet::SetFilterOptions(options);
    return;
  }
  CheckBrowseMode();
  // The expression filter is rebuilt with the new options before they are stored, so a refused
  // rebuild leaves the old options in force.
  ReplaceExpressionFilter(Filter(), options);
  TDataSet::SetFilterOptions(options);
  DropPositionCursor();
  if (Filtered()) First();
}

void TRIZODADataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // The old callback filter goes first; whether a handler was given is read before the handler is
  // moved away.
  if (FFuncFilter) {
    FCursor->DropFilter(FFuncFilter);
    FFuncFilter = nullptr;
  }
  const bool assigned = static_cast<bool>(handler);
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (assigned) {
    FFuncFilter = FCursor->AddFilter(CallbackFilter());
    if (Filtered()) FCursor->ActivateFilter(FFuncFilter);
  }
  DropPositionCursor();
  if (Filtered()) First();
}

void TRIZODADataSet::SetFiltered(bool filtered) {
  if (!Active()) {
    TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  // No change returns before any filter work or repositioning.
  if (filtered == Filtered()) return;
  ActivateFilters(filtered);
  TDataSet::SetFiltered(filtered);
  First();
}

// Switching the filters on moves a cursor that stood on a record they hide
// to the nearest record they show. When that record lies in the direction of
// the search it is the match: stepping from it would pass it.
bool TRIZODADataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  // Taken before the filters are switched on, since switching may move the cursor.
  const bool on_record = !FCursor->AtBOF() && !FCursor->AtEOF();
  std::vector<std::uint8_t> started(FCursor->BookmarkSize());
  FCursor->GetBookmark(started.data());
  // A dataset that is not filtered switches its filters on for this search only, and off again
  // afterwards, even on error.
  const bool temporary = !Filtered();
  if (temporary) ActivateFilters(true);
  bool found = false;
  try {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(FRecordSize));
    // Example: a forward search starts on record 5, which the filters hide, and they move the
    // cursor to record 8. Since 8 lies past the start, it is the match. A restart, or a start off
    // any record, steps instead.
    const auto moved_ahead = [&] {
      if (restart || !on_record || FCursor->AtBOF() || FCursor->AtEOF()) return false;
      std::vector<std::uint8_t> here(started.size());
      FCursor->GetBookmark(here.data());
      const int order = FCursor->CompareBookmarks(here.data(), started.data());
      return go_forward ? order > 0 : order < 0;
    };
    if (moved_ahead()) {
      found = FCursor->GetCurrentRecord(scratch.data()) == 0;
    } else if (go_forward) {
      if (restart) FCursor->MoveToBegin();
      found = FCursor->GetNextRecord(scratch.data()) == 0;
    } else {
      if (restart) FCursor->MoveToEnd();
      found = FCursor->GetPriorRecord(scratch.data()) == 0;
    }
  } catch (...) {
    if (temporary) ActivateFilters(false);
    throw;
  }
  if (temporary) ActivateFilters(false);
  if (found) {
    // The found record becomes current, centered in the window.
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  } else {
    CursorPosChanged();  // the search moved the cursor off the active record
  }
  return found;
}

}  // namespace rizoda
