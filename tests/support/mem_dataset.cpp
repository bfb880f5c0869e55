/*
 * An in-memory dataset for tests: each row in FRows is a fixed-size byte image with a row id, and
 * FCursor indexes FRows, with -1 before the first row and the row count past the last. Each field
 * slot is one null-flag byte followed by the value, and a BLOB slot holds a 4-byte index into
 * FBlobs. A record buffer is the image, then the calculated fields, then an info area at
 * InfoOffset: a 4-byte record number, a 1-byte bookmark flag and the 4-byte row id that serves as
 * the bookmark. Posting, bookmarks and resync find rows by that id with a linear search, so a row
 * keeps its identity across inserts and deletes.
 */
#include "tests/support/mem_dataset.h"

#include <cstring>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/std_fields.h"
#include "dataset/text_utils.h"

namespace kvltest {

using namespace dataset;

namespace {

// The slot value size is 4 for a BLOB (its FBlobs index); for other types it is the DataSize of a
// temporary field of that type and size.
int ImageValueSize(const TFieldDef& def) {
  if (IsBlobType(def.DataType)) return 4;
  TField* probe = CreateFieldOfType(def.DataType, nullptr, def.Size);
  const int size = probe->DataSize();
  delete probe;
  return size;
}

std::uint32_t LoadId(const char* p) {
  std::uint32_t id;
  std::memcpy(&id, p, 4);
  return id;
}

}  // namespace

// A BLOB value of the active record: reads the stored value, collects writes,
// and on destruction stores them as a new value of the record buffer.
class TMemDataSet::TMemBlobStream : public TBlobStream {
 public:
  TMemBlobStream(TMemDataSet& ds, TField& field, TBlobStreamMode mode)
      : TBlobStream(field, mode), FDataSet(ds) {
    // The read-only and editing-state checks apply only to streams that may write.
    if (mode != bmRead) {
      if (field.ReadOnly) DatabaseError(Format(msg::kFieldReadOnly, {field.DisplayName()}));
      if (ds.State() != dsEdit && ds.State() != dsInsert) DatabaseError(msg::kNotEditing);
    }
    FRecord = ds.ActiveRecordBuffer();
    if (FRecord && mode != bmWrite) {
      const char* p = FRecord + ds.FieldOffset(field);
      // A zero flag byte means no stored value, so the stream starts empty.
      if (p[0])
        FData.Write(ds.FBlobs[LoadId(p + 1)].data(),
                    static_cast<std::int64_t>(ds.FBlobs[LoadId(p + 1)].size()));
      FData.SetPosition(0);
    }
    // A write stream counts as changed from the start, so destroying it untouched still stores an
    // empty, null value.
    FChanged = mode == bmWrite;  // a write stream truncates at once
  }
  ~TMemBlobStream() override {
    // With nothing written, or with no active record, the stored value is left as it was.
    if (!FChanged || !FRecord) return;
    // Each change appends a new FBlobs entry instead of overwriting the old one, so a buffer
    // copied before the edit, such as the old-value buffer, still points at its earlier value.
    FDataSet.FBlobs.push_back(FData.Data());
    const auto id = static_cast<std::uint32_t>(FDataSet.FBlobs.size() - 1);
    char* p = FRecord + FDataSet.FieldOffset(Field());
    // An empty value gets a zero flag byte and so reads as null, though the id is still written.
    p[0] = FData.Size() > 0 ? 1 : 0;
    std::memcpy(p + 1, &id, 4);
    // The field-change event is what a direct field write raises, so anything bound to the field
    // sees the new value.
    FDataSet.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&Field()));
  }
  std::int64_t Read(void* buffer, std::int64_t count) override { return FData.Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    FChanged = true;
    return FData.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return FData.Seek(offset, origin);
  }

 private:
  TMemDataSet& FDataSet;
  TMemoryStream FData;
  TRecordBuffer FRecord = nullptr;
  bool FChanged = false;
};

TMemDataSet::~TMemDataSet() {
  SetDestroying();
  Close();
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseError(Format(msg::kNotBlobField, {field.DisplayName()}));
  CheckActive();
  return std::make_unique<TMemBlobStream>(*this, field, mode);
}

TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // The trailing () zero-fills the buffer, so every slot of a fresh buffer reads as null.
  return new char[static_cast<std::size_t>(FBufferSize)]();
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TMemDataSet::InternalOpen() {
  FOffsets.clear();
  FRecordSize = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    FOffsets.push_back(FRecordSize);
    // A slot is one flag byte plus its value: a field with 4-byte data followed by a BLOB gives
    // offsets 0 and 5 and a record size of 10.
    FRecordSize += 1 + ImageValueSize(FieldDefs()[i]);
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(4);
  // The 5 + 4 bytes after the image and calculated fields hold the record number and bookmark
  // flag, then the row id.
  FBufferSize = FRecordSize + CalcFieldsSize() + 5 + 4;
  // Rows held from before this open are resized to the current record size; any added bytes are
  // zero, so new fields read as null.
  for (TRow& row : FRows) row.Image.resize(static_cast<std::size_t>(FRecordSize), '\0');
  // Separate scratch buffers serve old values, FindRecord and record-number counting, so none of
  // these overwrites the active buffer.
  FOldBuffer = AllocRecordBuffer();
  FFindBuffer = AllocRecordBuffer();
  FCountBuffer = AllocRecordBuffer();
  FOldValid = false;
  FCursor = -1;
  FOpen = true;
}

void TMemDataSet::InternalClose() {
  if (FOldBuffer) FreeRecordBuffer(FOldBuffer);
  if (FFindBuffer) FreeRecordBuffer(FFindBuffer);
  if (FCountBuffer) FreeRecordBuffer(FCountBuffer);
  FOpen = false;
}

int TMemDataSet::FieldOffset(const TField& field) const {
  // FieldNo counts from 1; a field with no matching def makes at throw std::out_of_range.
  return FOffsets.at(static_cast<std::size_t>(field.FieldNo() - 1));
}

int TMemDataSet::IndexOfId(std::uint32_t id) const {
  for (std::size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Id == id) return static_cast<int>(i);
  return -1;
}

void TMemDataSet::Load(int index, TRecordBuffer buffer) {
  const TRow& row = FRows[static_cast<std::size_t>(index)];
  std::memcpy(buffer, row.Image.data(), static_cast<std::size_t>(FRecordSize));
  // The row id goes into the info area so that bookmarks, InternalPost and InternalSetToRecord can
  // find the row again.
  std::memcpy(buffer + InfoOffset() + 5, &row.Id, 4);
}

bool TMemDataSet::Accepts(int index, TRecordBuffer buffer) {
  Load(index, buffer);
  // FForceFilter makes FindRecord apply the record filter even while Filtered is off.
  if (!Filtered() && !FForceFilter) return true;
  return RecordFilterAccepts(buffer);
}

TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  ++GetRecordCalls;
  const int n = static_cast<int>(FRows.size());
  switch (mode) {
    case gmCurrent:
      // gmCurrent fails when the cursor is off the rows or its row is filtered out; do_check
      // chooses between throwing and returning grError.
      if (FCursor < 0 || FCursor >= n || !Accepts(FCursor, buffer)) {
        if (do_check) DatabaseError(msg::kRecordNotFound);
        return grError;
      }
      break;
    case gmNext: {
      // From -1 or any row the scan moves to the next accepted row; at the end the cursor parks at
      // n, past the last row.
      int i = std::max(FCursor + 1, 0);
      while (i < n && !Accepts(i, buffer)) ++i;
      FCursor = std::min(i, n);
      if (i >= n) return grEOF;
      break;
    }
    case gmPrior: {
      // The min with n - 1 lets a backward scan start from a cursor parked past the end.
      int i = std::min(FCursor - 1, n - 1);
      while (i >= 0 && !Accepts(i, buffer)) --i;
      FCursor = std::max(i, -1);
      if (i < 0) return grBOF;
      break;
    }
  }
  // Unfiltered, the record number is index + 1; filtered, it is 1 plus the accepted rows before
  // the cursor, counted in FCountBuffer: with rows 0 and 2 accepted and the cursor at 3, it is 3.
  std::int32_t recno = FCursor + 1;
  if (Filtered()) {
    recno = 1;
    for (int i = 0; i < FCursor; ++i) recno += Accepts(i, FCountBuffer) ? 1 : 0;
  }
  std::memcpy(buffer + InfoOffset(), &recno, 4);
  buffer[InfoOffset() + 4] = static_cast<char>(bfCurrent);
  GetCalcFields(buffer);
  return grOK;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(FBufferSize));
  // A record number of -1 marks a buffer that holds no stored row yet.
  const std::int32_t none = -1;
  std::memcpy(buffer + InfoOffset(), &none, 4);
}

void TMemDataSet::InternalPost() {
  CheckRequiredFields();
  // Each pending FailPosts count fails one post with a DatabaseError before any row changes.
  if (FailPosts > 0) {
    --FailPosts;
    DatabaseError("Simulated post failure");
  }
  FOldValid = false;
  TRecordBuffer buffer = ActiveBuffer();
  std::string image(buffer, static_cast<std::size_t>(FRecordSize));
  // An edit replaces the row found by the id in the buffer, not the row at the cursor.
  if (State() == dsEdit) {
    const int i = IndexOfId(LoadId(buffer + InfoOffset() + 5));
    if (i < 0) DatabaseError(msg::kRecordNotFound);
    FRows[static_cast<std::size_t>(i)].Image = image;
    FCursor = i;
    return;
  }
  // A new row is appended by default, put first for bfBOF, and for bfInserted goes before the row
  // whose id the buffer carries, or is appended when that row is gone.
  int at = static_cast<int>(FRows.size());
  const TBookmarkFlag flag = GetBookmarkFlag(buffer);
  if (flag == bfBOF) at = 0;
  if (flag == bfInserted) {
    const int i = IndexOfId(LoadId(buffer + InfoOffset() + 5));
    if (i >= 0) at = i;
  }
  // New ids come from ++FLastId, so an id is not handed out twice while FLastId only grows.
  FRows.insert(FRows.begin() + at, TRow{++FLastId, image});
  FCursor = at;
}

void TMemDataSet::InternalDelete() {
  if (FCursor < 0 || FCursor >= static_cast<int>(FRows.size())) DatabaseError(msg::kRecordNotFound);
  FRows.erase(FRows.begin() + FCursor);  // the cursor now sits on the next record
}

void TMemDataSet::InternalEdit() {
  // The snapshot serves old values until a post or cancel clears FOldValid.
  std::memcpy(FOldBuffer, ActiveBuffer(), static_cast<std::size_t>(FBufferSize));
  FOldValid = true;
}

void TMemDataSet::InternalCancel() {
  FOldValid = false;
}

void TMemDataSet::InternalGotoBookmark(const char* bookmark) {
  const int i = IndexOfId(LoadId(bookmark));
  if (i < 0) DatabaseError(msg::kRecordNotFound);
  FCursor = i;
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const int i = IndexOfId(LoadId(buffer + InfoOffset() + 5));
  if (i >= 0) FCursor = i;
}

void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, char* data) {
  std::memcpy(data, buffer + InfoOffset() + 5, 4);
}

void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const char* data) {
  std::memcpy(buffer + InfoOffset() + 5, data, 4);
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + 4] = static_cast<char>(flag);
}

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A bookmark stays valid only while its row exists, so one taken on a deleted row is invalid.
  return bookmark.size() == 4 && IndexOfId(LoadId(bookmark.data())) >= 0;
}

int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  const int ia = IndexOfId(LoadId(a.data())), ib = IndexOfId(LoadId(b.data()));
  // Bookmarks compare by the rows' current positions; a bookmark to a deleted row gets index -1
  // and sorts first.
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

int TMemDataSet::GetRecordCount() {
  // A filtered count runs the filter over every row on each call.
  if (!Filtered()) return static_cast<int>(FRows.size());
  int n = 0;
  for (int i = 0; i < static_cast<int>(FRows.size()); ++i) n += Accepts(i, FCountBuffer) ? 1 : 0;
  return n;
}

int TMemDataSet::GetRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // An empty dataset, or no buffer, gives -1.
  if (!buffer || IsEmpty()) return -1;
  std::int32_t recno;
  std::memcpy(&recno, buffer + InfoOffset(), 4);
  return recno;
}

void TMemDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Record numbers count only accepted rows from 1; a number beyond them leaves the cursor where
  // it was.
  if (value == RecNo()) return;
  int seen = 0;
  for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
    if (!Accepts(i, FCountBuffer)) continue;
    if (++seen == value) {
      DoBeforeScroll();
      FCursor = i;
      CursorPosChanged();
      Resync({rmExact, rmCenter});
      DoAfterScroll();
      return;
    }
  }
}

bool TMemDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // Restarting moves the cursor before the first or past the last row, so the fetch below yields
  // the first or last match.
  if (restart) go_forward ? InternalFirst() : InternalLast();
  FForceFilter = true;
  bool found;
  // FForceFilter is reset on both the normal and the throwing path, so later fetches are not
  // filtered by accident.
  try {
    found = GetRecord(FFindBuffer, go_forward ? gmNext : gmPrior, false) == grOK;
  } catch (...) {
    FForceFilter = false;
    throw;
  }
  FForceFilter = false;
  if (found) {
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

TRecordBuffer TMemDataSet::GetStateRecordBuffer(TDataSetState state) {
  if (state == dsOldValue) return FOldValid ? FOldBuffer : nullptr;
  return TDataSet::GetStateRecordBuffer(state);
}

bool TMemDataSet::InternalGetFieldData(const TField& field, const char* record, void* buffer) {
  const char* p = record + FieldOffset(field);
  // A zero flag byte means null; a null buffer lets a caller only test for a value, and BLOB data
  // is read through CreateBlobStream instead.
  if (p[0] == 0) return false;
  if (buffer && !field.IsBlob())
    std::memcpy(buffer, p + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TMemDataSet::InternalSetFieldData(const TField& field, char* record, const void* buffer) {
  char* p = record + FieldOffset(field);
  const auto size = static_cast<std::size_t>(field.IsBlob() ? 4 : field.DataSize());
  // A null buffer marks the slot null and zeroes its value bytes.
  p[0] = buffer ? 1 : 0;
  if (buffer && !field.IsBlob())
    std::memcpy(p + 1, buffer, size);
  else
    std::memset(p + 1, 0, size);
}

}  // namespace kvltest
