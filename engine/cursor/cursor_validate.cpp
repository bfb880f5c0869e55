// New record buffers (defaults, a copy of the current record) and the value
// checks every insert and modify runs first.
#include <array>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/table/data_directory.h"
#include "engine/storage/record_image.h"

namespace rizoda {

namespace {

// Room for the value bytes of any field (a string of 250 characters and its
// terminator, a BCD value).
constexpr std::size_t kValueCapacity = 256;

}  // namespace

void TDataCursor::InitRecord(std::uint8_t* buffer) {
  RequireOpen();
  std::memset(buffer, 0, FRecordSize);
  if (FHasDefaults) {
    const TMoment now = CurrentMoment();
    std::array<std::uint8_t, kValueCapacity> value{};
    for (int i = 1; i <= FFieldCount; ++i) {
      TConstFieldDescView d = FieldDesc(i);
      if (d.Default().empty() || d.Computed()) continue;
      switch (FieldTextToValue(d, d.Default(), now, value.data())) {
        case TFieldTextResult::kValue:
          SetFieldValue(i, buffer, value.data());
          break;
        case TFieldTextResult::kNoValue:
          break;
        case TFieldTextResult::kInvalid:
          RaiseEngineError(RIZODA_INVALIDVCHKSTRUCT, {.text = d.Default(),
                                                      .field = d.Name(),
                                                      .table = FTable->TableName(),
                                                      .database = FDirectory.Path()});
      }
    }
  }
  EvaluateComputedFields(buffer);
}

// Required, minimum and maximum, field by field; the first failing field
// stops the check. A null value is compared as its zeroed data.
void TDataCursor::ValidateRecord(const std::uint8_t* buffer) {
  RequireOpen();
  if (!FHasValueChecks) return;
  const TMoment now = CurrentMoment();
  std::array<std::uint8_t, kValueCapacity> bound{};
  for (int i = 1; i <= FFieldCount; ++i) {
    TConstFieldDescView d = FieldDesc(i);
    auto fail = [&](std::uint16_t code) {
      RaiseEngineError(
          code, {.field = d.Name(), .table = FTable->TableName(), .database = FDirectory.Path()});
    };
    const TFieldBytes value = FieldBytes(d, buffer);
    if (d.Required() && value.Null) fail(RIZODA_REQDERR);
    if (!d.Minimum().empty() &&
        FieldTextToValue(d, d.Minimum(), now, bound.data()) == TFieldTextResult::kValue &&
        CompareFieldValues(d, value.Data, bound.data(), FLocale) < 0) {
      fail(RIZODA_MINVALERR);
    }
    if (!d.Maximum().empty() &&
        FieldTextToValue(d, d.Maximum(), now, bound.data()) == TFieldTextResult::kValue &&
        CompareFieldValues(d, value.Data, bound.data(), FLocale) > 0) {
      fail(RIZODA_MAXVALERR);
    }
  }
}

// The current record's values as a new record: BLOBs copied into new BLOB
// buffers of `buffer` (held open by the cursor until the insert writes
// them or the record is given up), everything else by the put rules.
int TDataCursor::CopyForAppend(std::uint8_t* buffer) {
  TReadScope scope(*this, false);
  if (Nowhere()) return RIZODA_NOCURRREC;
  LoadRecord(TDir::kForward);
  const std::vector<std::uint8_t> source(FCurrentRecord->Image(),
                                         FCurrentRecord->Image() + FRecordSize);
  std::memset(buffer, 0, FRecordSize);
  std::array<std::uint8_t, kValueCapacity> value{};
  for (int i = 1; i <= FFieldCount; ++i) {
    TConstFieldDescView d = FieldDesc(i);
    if (d.Computed() || GetFieldValue(i, source.data(), nullptr)) continue;
    if (d.Type() == kTypeBlob) {
      TBlobFile* file = FTable->BlobFile();
      if (file == nullptr) continue;
      const TFieldBytes ref = FieldBytes(d, source.data());
      std::vector<std::uint8_t> data;
      if (GetLEI32(ref.Data) > 0) {
        for (int attempt = 0; attempt < 3; ++attempt) {
          if (file->ReadChain(attempt < 2 ? this : nullptr, GetLEI32(ref.Data),
                              GetLEI32(ref.Data + 4), data)) {
            break;
          }
        }
      }
      auto blob = std::make_unique<TBlobBuffer>(*file, this, i, 0, 0);
      blob->Write(0, data);
      const std::int32_t handle = AddBlob(std::move(blob));
      SetFieldValue(i, buffer, &handle, false, data.empty());
      continue;
    }
    GetFieldValue(i, source.data(), value.data());
    SetFieldValue(i, buffer, value.data());
  }
  if (FKeepRowIds) SetRecordRowId(buffer, RecordRowId(source.data()));
  EvaluateComputedFields(buffer);
  return 0;
}

}  // namespace rizoda
