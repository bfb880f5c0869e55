#include "engine/components/rizoda_blob_stream.h"

#include <algorithm>
#include <limits>

#include "dataset/database_error.h"
#include "engine/components/engine_error.h"
#include "engine/components/rizoda_dataset.h"

namespace rizoda {

using namespace dataset;

TRIZODABlobStream::TRIZODABlobStream(TRIZODADataSet& dataset, TField& field, TBlobStreamMode mode)
    : TBlobStream(field, mode), FDataSet(dataset) {
  if (mode != bmRead) {
    if (field.ReadOnly) DatabaseError(FormatMessage(msg::kFieldReadOnly, field.DisplayName()));
    if (dataset.State() != dsEdit && dataset.State() != dsInsert) DatabaseError(msg::kNotEditing);
  }
  FRecord = reinterpret_cast<std::uint8_t*>(dataset.ActiveRecordBuffer());
  if (!FRecord) return;  // an empty dataset: nothing to read
  Open();
  if (mode == bmWrite) {
    const int code = FDataSet.FCursor->TruncateBlob(FRecord, field.FieldNo(), 0);
    if (code != 0) Raise(code);
    FChanged = true;
  }
}

void TRIZODABlobStream::Open() {
  TDataCursor& cursor = *FDataSet.FCursor;
  int code = cursor.OpenBlob(FRecord, Field().FieldNo());
  if (code == RIZODA_KEYORRECDELETED) {
    cursor.RefreshCursor();
    FDataSet.Refresh();
    FRecord = reinterpret_cast<std::uint8_t*>(FDataSet.ActiveRecordBuffer());
    code = cursor.OpenBlob(FRecord, Field().FieldNo());
  }
  if (code != 0) Raise(code);
  FOpened = true;
}

TRIZODABlobStream::~TRIZODABlobStream() {
  if (!FOpened) return;
  try {
    if (FChanged) {
      FDataSet.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&Field()));
    } else if (FDataSet.State() != dsFilter && FDataSet.State() != dsOldValue) {
      FDataSet.FCursor->CloseBlob(FRecord, Field().FieldNo());
    }
  } catch (...) {
  }
}

void TRIZODABlobStream::Raise(int code) const {
  RaiseEngineError(static_cast<std::uint16_t>(code),
                   {.field = Field().FieldName(), .table = FDataSet.FCursor->TableName()});
}

std::int64_t TRIZODABlobStream::Read(void* buffer, std::int64_t count) {
  if (!FOpened || count <= 0) return 0;
  std::uint32_t read = 0;
  const auto n = static_cast<std::uint32_t>(
      std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  const int code =
      FDataSet.FCursor->ReadBlob(FRecord, Field().FieldNo(), static_cast<std::uint32_t>(FPosition),
                                 n, static_cast<std::uint8_t*>(buffer), read);
  if (code == 0 || code == RIZODA_ENDOFBLOB) {
    FPosition += read;
    return read;
  }
  if (code == RIZODA_INVALIDBLOBOFFSET) return 0;
  Raise(code);
}

std::int64_t TRIZODABlobStream::Write(const void* buffer, std::int64_t count) {
  if (!FOpened || count <= 0) return 0;
  const int code = FDataSet.FCursor->WriteBlob(
      FRecord, Field().FieldNo(), static_cast<std::uint32_t>(FPosition),
      static_cast<std::uint32_t>(count), static_cast<const std::uint8_t*>(buffer));
  if (code != 0) Raise(code);
  FPosition += count;
  FChanged = true;
  return count;
}

std::int64_t TRIZODABlobStream::Size() {
  if (!FOpened) return 0;
  std::uint32_t size = 0;
  const int code = FDataSet.FCursor->GetBlobSize(FRecord, Field().FieldNo(), size);
  if (code != 0) Raise(code);
  return size;
}

void TRIZODABlobStream::SetSize(std::int64_t size) {
  if (!FOpened) return;
  const int code =
      FDataSet.FCursor->TruncateBlob(FRecord, Field().FieldNo(), static_cast<std::uint32_t>(size));
  if (code != 0) Raise(code);
  FChanged = true;
  FPosition = std::min(FPosition, size);
}

std::int64_t TRIZODABlobStream::Seek(std::int64_t offset, dataset::TSeekOrigin origin) {
  switch (origin) {
    case dataset::soBeginning:
      FPosition = offset;
      break;
    case dataset::soCurrent:
      FPosition += offset;
      break;
    case dataset::soEnd:
      FPosition = Size() + offset;
      break;
  }
  FPosition = std::max<std::int64_t>(FPosition, 0);
  return FPosition;
}

}  // namespace rizoda
