/*
 * Implements the BLOB stream over the table component's cursor. The constructor checks the mode,
 * registers the stream in the dataset's FBlobStreams and opens the BLOB, which writes a handle
 * into the record buffer. Every operation first goes through Cursor(), which refuses a detached
 * stream, and then through Record(), which refuses a record buffer that no longer holds that
 * handle. The destructor unregisters the stream, tells linked controls of a change and releases
 * the BLOB. Detach is the path for a dataset that closes first.
 */
#include "engine/components/rizoda_blob_stream.h"

#include <algorithm>
#include <limits>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "base/engine_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/rizoda_dataset.h"
#include "base/byte_order.h"

namespace rizoda {

using namespace dataset;

TRIZODABlobStream::TRIZODABlobStream(TRIZODADataSet& dataset, TField& field, TBlobStreamMode mode)
    : TBlobStream(field, mode),
      FDataSet(&dataset),
      FFieldName(field.FieldName()),
      FFieldNo(field.FieldNo()) {
  if (mode != bmRead) {
    if (field.ReadOnly) DatabaseError(FormatMessage(msg::kFieldReadOnly, field.DisplayName()));
    if (dataset.State() != dsEdit && dataset.State() != dsInsert) DatabaseError(msg::kNotEditing);
  }
  // Reserving before the BLOB is opened means the push_back at the end cannot reallocate and throw
  // once a BLOB is held. Only this reserve can fail, and it runs before anything needs undoing.
  dataset.FBlobStreams.reserve(dataset.FBlobStreams.size() + 1);
  FRecord = reinterpret_cast<std::uint8_t*>(dataset.ActiveRecordBuffer());
  // With no active record, the stream stays unopened and its operations return 0, apart from the
  // checks of Cursor().
  if (FRecord) {  // an empty dataset has nothing to read
    Open();
    if (mode == bmWrite) {
      const int code = Cursor().TruncateBlob(FRecord, FFieldNo, 0);
      if (code != 0) {
        // A constructor that throws runs no destructor, so the opened BLOB must be released here.
        // The stream is not yet registered with the dataset at this point.
        Release();
        Raise(code);
      }
      // Emptying the value counts as a change, so the destructor notifies linked controls even
      // when nothing is written afterwards.
      FChanged = true;
    }
  }
  dataset.FBlobStreams.push_back(this);
}

// A value another program rewrote is opened once more after a refresh, but
// only while the dataset browses: in edit or insert state a refresh would
// post or lose the pending change, and the post would be refused anyway.
void TRIZODABlobStream::Open() {
  TDataCursor& cursor = Cursor();
  int code = cursor.OpenBlob(FRecord, FFieldNo);
  if (code == RIZODA_KEYORRECDELETED && FDataSet->State() == dsBrowse) {
    FDataSet->Refresh();
    FRecord = reinterpret_cast<std::uint8_t*>(FDataSet->ActiveRecordBuffer());
    // When the refresh leaves no active record, the stream stays unopened and its operations
    // return 0.
    if (!FRecord) return;  // nothing left to read
    code = cursor.OpenBlob(FRecord, FFieldNo);
  }
  if (code != 0) Raise(code);
  // After OpenBlob, the handle is the 32-bit little-endian value one byte into the field's slot in
  // the record buffer. RecordHoldsHandle compares later reads of that spot against it.
  FHandle = GetLEI32(FRecord + cursor.FieldDesc(FFieldNo).Offset() + 1);
  FOpened = true;
}

TRIZODABlobStream::~TRIZODABlobStream() {
  if (!FDataSet) return;  // detached: the closed cursor dropped the buffer
  auto& streams = FDataSet->FBlobStreams;
  streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
  // The change event is sent only while the record still holds this handle. Exceptions from it are
  // swallowed, because a destructor must not throw.
  if (FChanged && FOpened && RecordHoldsHandle()) {
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&Field()));
    } catch (...) {
    }
  }
  Release();
}

void TRIZODABlobStream::Detach() noexcept {
  FDataSet = nullptr;
  FOpened = false;
  FRecord = nullptr;
}

void TRIZODABlobStream::Release() noexcept {
  // FOpened is cleared before the call, so the BLOB is released at most once even if ReleaseBlob
  // throws. The record is passed only while it still holds the handle; otherwise the cursor gets
  // nullptr.
  if (!FOpened || !FDataSet || !FDataSet->FCursor) return;
  FOpened = false;
  try {
    FDataSet->FCursor->ReleaseBlob(FHandle, RecordHoldsHandle() ? FRecord : nullptr, FFieldNo);
  } catch (...) {
  }
}

TDataCursor& TRIZODABlobStream::Cursor() const {
  // Each public operation calls this first, so a detached stream raises even for calls that would
  // do nothing.
  if (!FDataSet || !FDataSet->FCursor) DatabaseError(dataset::msg::kDataSetClosed);
  return *FDataSet->FCursor;
}

// The record buffer is read only while the dataset still has it (a buffer
// of its window, its before-image or key buffers, or the buffer of its
// current state); what it freed or reused is never touched.
bool TRIZODABlobStream::RecordHoldsHandle() const {
  if (!FRecord || !FDataSet || !FDataSet->FCursor) return false;
  TRIZODADataSet& d = *FDataSet;
  // Before reading the handle, the buffer is checked against the dataset's active record and its
  // owned buffers, so a freed buffer is never dereferenced.
  if (reinterpret_cast<std::uint8_t*>(d.ActiveRecordBuffer()) != FRecord &&
      !d.OwnsRecordBuffer(FRecord)) {
    return false;
  }
  return GetLEI32(FRecord + d.FCursor->FieldDesc(FFieldNo).Offset() + 1) == FHandle;
}

std::uint8_t* TRIZODABlobStream::Record() const {
  if (!RecordHoldsHandle()) Raise(RIZODA_INVALIDBLOBHANDLE);
  return FRecord;
}

void TRIZODABlobStream::Raise(int code) const {
  RaiseEngineError(static_cast<std::uint16_t>(code),
                   {.field = FFieldName, .table = Cursor().TableName()});
}

std::int64_t TRIZODABlobStream::Read(void* buffer, std::int64_t count) {
  TDataCursor& cursor = Cursor();
  if (!FOpened || count <= 0) return 0;
  std::uint32_t read = 0;
  // One call reads at most INT32_MAX bytes; a caller wanting more gets a short count.
  const auto n = static_cast<std::uint32_t>(
      std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  const int code = cursor.ReadBlob(Record(), FFieldNo, static_cast<std::uint32_t>(FPosition), n,
                                   static_cast<std::uint8_t*>(buffer), read);
  // Reaching the end of the BLOB is not an error: the bytes read so far are returned and the
  // position advances by them.
  if (code == 0 || code == RIZODA_ENDOFBLOB) {
    FPosition += read;
    return read;
  }
  // A position past the end, which Seek allows, reads as 0 bytes instead of raising.
  if (code == RIZODA_INVALIDBLOBOFFSET) return 0;
  Raise(code);
}

std::int64_t TRIZODABlobStream::Write(const void* buffer, std::int64_t count) {
  TDataCursor& cursor = Cursor();
  if (!FOpened || count <= 0) return 0;
  const int code =
      cursor.WriteBlob(Record(), FFieldNo, static_cast<std::uint32_t>(FPosition),
                       static_cast<std::uint32_t>(count), static_cast<const std::uint8_t*>(buffer));
  if (code != 0) Raise(code);
  // The position advances by the full request, because WriteBlob reports no partial count.
  FPosition += count;
  FChanged = true;
  return count;
}

std::int64_t TRIZODABlobStream::Size() {
  TDataCursor& cursor = Cursor();
  if (!FOpened) return 0;
  std::uint32_t size = 0;
  const int code = cursor.GetBlobSize(Record(), FFieldNo, size);
  if (code != 0) Raise(code);
  return size;
}

void TRIZODABlobStream::SetSize(std::int64_t size) {
  TDataCursor& cursor = Cursor();
  if (!FOpened) return;
  const int code = cursor.TruncateBlob(Record(), FFieldNo, static_cast<std::uint32_t>(size));
  if (code != 0) Raise(code);
  FChanged = true;
  // After shrinking, the position is pulled back to the new size so the next Read starts at the
  // end at most.
  FPosition = std::min(FPosition, size);
}

std::int64_t TRIZODABlobStream::Seek(std::int64_t offset, dataset::TSeekOrigin origin) {
  Cursor();
  switch (origin) {
    case dataset::soBeginning:
      FPosition = offset;
      break;
    case dataset::soCurrent:
      FPosition += offset;
      break;
    case dataset::soEnd:
      // For an unopened stream Size() is 0, so seeking from the end is relative to 0.
      FPosition = Size() + offset;
      break;
  }
  // Negative results are clamped to 0, while positions past the end are kept; Read then returns 0
  // there.
  FPosition = std::max<std::int64_t>(FPosition, 0);
  return FPosition;
}

}  // namespace rizoda
