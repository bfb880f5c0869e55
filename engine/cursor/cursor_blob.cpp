// BLOB values through the cursor: open BLOB buffers with their handles in
// record buffers, reading and changing them, and writing them with the
// record they belong to.
//
// Handles. While a BLOB field of a record buffer is open, the buffer holds a
// negative handle in the field's first word (issued by TBlobHandles,
// blob_handles.h): one not open in this cursor is refused (10030). At most
// TBlobHandles::kMaxOpen buffers are open at once (9494).
//
// Who frees a buffer. Every buffer ends in one of these ways:
//
//   opened by OpenBlob (a stream) --- CloseBlob / ReleaseBlob, last open ---+
//        |                                                                  |
//        | changed and still named by its record buffer (ReleaseBlob)       v
//        v                                                                freed
//   held for its record --- InsertRecord / ModifyRecord write it ---------->^
//        ^               --- DiscardBlobs (cancel), DeleteRecord, close --->^
//        |
//   opened by the cursor for its own use (CopyForAppend)
//
// A buffer still open by a stream when its record is written stays until
// the stream lets it go.
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

TBlobBuffer* TDataCursor::BlobOf(const std::uint8_t* buffer, int field) const {
  return BlobOfHandle(GetLEI32(FieldBytes(FieldDesc(field), buffer).Data));
}

std::int32_t TDataCursor::AddBlob(std::unique_ptr<TBlobBuffer> blob) {
  if (FBlobs.Full()) Raise(RIZODA_OPENBLOBLIMIT);
  return FBlobs.Add(std::move(blob));
}

void TDataCursor::FreeBlobs() {
  FBlobs.Clear();
}

void TDataCursor::DiscardBlobs() noexcept {
  FBlobs.Discard();
}

std::size_t TDataCursor::OpenBlobCount() const {
  return FBlobs.Count();
}

// --- The BLOB stream's operations (status results) -----------------------------------------

int TDataCursor::OpenBlob(std::uint8_t* buffer, int field) {
  RequireOpen();
  TConstFieldDescView d = FieldDesc(field);
  if (d.Type() != kTypeBlob || FTable->BlobFile() == nullptr) return RIZODA_NOTABLOB;
  const TFieldBytes ref = FieldBytes(d, buffer);
  const std::int32_t first = GetLEI32(ref.Data);
  if (first < 0) {
    TBlobBuffer* open = BlobOfHandle(first);
    if (open == nullptr) return RIZODA_INVALIDBLOBHANDLE;
    open->AddOpen();
    return 0;
  }
  if (FBlobs.Full()) return RIZODA_OPENBLOBLIMIT;
  auto blob = std::make_unique<TBlobBuffer>(*FTable->BlobFile(), this, field, first,
                                            GetLEI32(ref.Data + 4));
  blob->SetRecordNo(RecordStatus(buffer) == kSlotActive ? RecordLink(buffer) : 0);
  // The stream retries a value another program rewrote (8708) after a
  // refresh, and names the field in what it cannot mend: the read's
  // failures come back as codes.
  try {
    TReadScope scope(*this, false);
    if (first != 0) blob->ReadValue();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  blob->AddOpen();
  const bool empty = blob->Length() == 0;
  const std::int32_t handle = AddBlob(std::move(blob));
  SetFieldValue(field, buffer, &handle, false, empty);
  return 0;
}

int TDataCursor::GetBlobSize(const std::uint8_t* buffer, int field, std::uint32_t& size) {
  RequireOpen();
  if (FieldDesc(field).Type() != kTypeBlob) return RIZODA_NOTABLOB;
  TBlobBuffer* blob = BlobOf(buffer, field);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  size = static_cast<std::uint32_t>(blob->Length());
  return 0;
}

int TDataCursor::ReadBlob(const std::uint8_t* buffer, int field, std::uint32_t offset,
                          std::uint32_t count, std::uint8_t* target, std::uint32_t& read) {
  RequireOpen();
  read = 0;
  if (FieldDesc(field).Type() != kTypeBlob) return RIZODA_NOTABLOB;
  TBlobBuffer* blob = BlobOf(buffer, field);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  read = static_cast<std::uint32_t>(blob->Read(offset, target, count));
  return 0;
}

int TDataCursor::WriteBlob(std::uint8_t* buffer, int field, std::uint32_t offset,
                           std::uint32_t count, const std::uint8_t* source) {
  RequireOpen();
  if (FieldDesc(field).Type() != kTypeBlob) return RIZODA_NOTABLOB;
  TBlobBuffer* blob = BlobOf(buffer, field);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  if (FReadOnly) return RIZODA_OSEACCES;
  try {
    blob->Write(offset, {source, count});
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  const std::int32_t handle = GetLEI32(FieldBytes(FieldDesc(field), buffer).Data);
  SetFieldValue(field, buffer, &handle, false, blob->Length() == 0);
  return 0;
}

int TDataCursor::TruncateBlob(std::uint8_t* buffer, int field, std::uint32_t length) {
  RequireOpen();
  if (FieldDesc(field).Type() != kTypeBlob) return RIZODA_NOTABLOB;
  TBlobBuffer* blob = BlobOf(buffer, field);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  if (FReadOnly) return RIZODA_OSEACCES;
  try {
    blob->SetLength(length);
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  const std::int32_t handle = GetLEI32(FieldBytes(FieldDesc(field), buffer).Data);
  SetFieldValue(field, buffer, &handle, false, blob->Length() == 0);
  return 0;
}

// The last close frees the buffer and puts the stored reference back into
// the record buffer: the value as last written, or as it was read (changes
// that were not written with a record are given up).
int TDataCursor::CloseBlob(std::uint8_t* buffer, int field) {
  RequireOpen();
  TConstFieldDescView d = FieldDesc(field);
  if (d.Type() != kTypeBlob) return RIZODA_NOTABLOB;
  const std::int32_t handle = GetLEI32(FieldBytes(d, buffer).Data);
  TBlobBuffer* blob = BlobOfHandle(handle);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  if (blob->RemoveOpen() > 0) return 0;
  RestoreReference(buffer, d, *blob);
  FBlobs.Free(handle);
  return 0;
}

int TDataCursor::ReleaseBlob(std::int32_t handle, std::uint8_t* buffer, int field) {
  RequireOpen();
  TBlobBuffer* blob = BlobOfHandle(handle);
  if (blob == nullptr) return RIZODA_INVALIDBLOBHANDLE;
  if (blob->RemoveOpen() > 0) return 0;
  TConstFieldDescView d = FieldDesc(field);
  const bool named =
      buffer != nullptr && d.Type() == kTypeBlob && GetLEI32(FieldBytes(d, buffer).Data) == handle;
  if (named && blob->Modified()) return 0;  // held for its record
  if (named) RestoreReference(buffer, d, *blob);
  FBlobs.Free(handle);
  return 0;
}

void TDataCursor::ReplaceBlobHandles(std::uint8_t* buffer) const {
  for (int i = 1; i <= FFieldCount; ++i) {
    TConstFieldDescView d = FieldDesc(i);
    if (d.Type() != kTypeBlob || d.Computed()) continue;
    if (const TBlobBuffer* blob = BlobOf(buffer, i)) RestoreReference(buffer, d, *blob);
  }
}

void TDataCursor::RestoreReference(std::uint8_t* buffer, TConstFieldDescView d,
                                   const TBlobBuffer& blob) const {
  std::uint8_t* data = buffer + d.Offset() + 1;
  PutLEI32(data, blob.FirstBlock());
  PutLEI32(data + 4, blob.FirstBlock() != 0 ? blob.Serial() : 0);
  buffer[d.Offset()] = blob.FirstBlock() != 0 ? 1 : 0;
}

// --- With the record ----------------------------------------------------------------------

// Insert and modify: every changed BLOB buffer of the record gets a new
// change stamp and is written; the record image (and the caller's buffer,
// for buffers the cursor frees now) get the stored references. Changed
// buffers of another record are refused (8963). `owner_no` is the record
// the buffers were opened on (0 for a new record). True when the BLOB file
// changed.
bool TDataCursor::WriteRecordBlobs(std::uint8_t* buffer, std::uint8_t* image,
                                   std::int32_t record_no, std::int32_t owner_no) {
  if (const std::int32_t other = FBlobs.ChangedOutside(owner_no, record_no); other != 0) {
    const std::string what = "changed BLOB buffer of record " + std::to_string(other) +
                             " written with record " + std::to_string(record_no);
    if (TBlobFile* file = FTable->BlobFile()) file->RaiseCorrupt(RIZODA_MEMOCORRUPT, what);
    Raise(RIZODA_MEMOCORRUPT, what);
  }
  TDataFile& data = FTable->DataFile();
  bool changed = false;
  for (int i = 1; i <= FFieldCount; ++i) {
    TConstFieldDescView d = FieldDesc(i);
    if (d.Type() != kTypeBlob || d.Computed()) continue;
    std::uint8_t* ref = image + d.Offset() + 1;
    const std::int32_t handle = GetLEI32(ref);
    TBlobBuffer* blob = BlobOfHandle(handle);
    if (handle < 0 && blob == nullptr) Raise(RIZODA_INVALIDBLOBHANDLE);
    if (blob == nullptr && handle > 0 && owner_no == 0) {
      // A new record whose buffer names another record's stored value: it
      // gets a copy of its own, or deleting either record would take the
      // other's value with it.
      std::vector<std::uint8_t> value;
      FTable->BlobFile()->ReadChain(nullptr, handle, GetLEI32(ref + 4), value);
      std::int32_t first = 0;
      const std::int32_t serial = data.IssueBlobSerial();
      if (!value.empty()) {
        FTable->BlobFile()->WriteChain(first, serial, value.data(), value.size());
      }
      PutLEI32(ref, first);
      PutLEI32(ref + 4, first != 0 ? serial : 0);
      image[d.Offset()] = first != 0 ? 1 : 0;
      changed = true;
      continue;
    }
    if (blob == nullptr) continue;
    if (blob->Modified()) {
      blob->SetSerial(data.IssueBlobSerial());
      blob->WriteValue();
      changed = true;
    }
    blob->SetRecordNo(record_no);
    PutLEI32(ref, blob->FirstBlock());
    PutLEI32(ref + 4, blob->FirstBlock() != 0 ? blob->Serial() : 0);
    image[d.Offset()] = blob->FirstBlock() != 0 ? 1 : 0;
    if (blob->OpenCount() == 0) {
      std::memcpy(buffer + d.Offset(), image + d.Offset(), 9);
      FBlobs.Free(handle);
    }
  }
  return changed;
}

// Delete: every stored value of the record leaves the BLOB file; buffers
// the cursor holds for the record are freed.
void TDataCursor::FreeRecordBlobs(const std::uint8_t* image, std::int32_t record_no) {
  TBlobFile* file = FTable->BlobFile();
  if (file == nullptr) return;
  for (int i = 1; i <= FFieldCount; ++i) {
    TConstFieldDescView d = FieldDesc(i);
    if (d.Type() != kTypeBlob || d.Computed()) continue;
    const TFieldBytes ref = FieldBytes(d, image);
    std::int32_t first = GetLEI32(ref.Data);
    if (first > 0) file->FreeChain(first, GetLEI32(ref.Data + 4), false);
  }
  FBlobs.FreeOfRecord(record_no);
}

}  // namespace rizoda
