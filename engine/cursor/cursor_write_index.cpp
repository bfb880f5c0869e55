// The cursor's side of the indexes record changes keep in step
// (record_writer.h): its shape handed to the writer, a unique check's error
// named, the texts of the text-indexed fields, undoing a change that failed
// half-way.
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/index/index_file_layout.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

void TDataCursor::TWriteStateDeleter::operator()(TWriteState* state) const noexcept {
  delete state;
}

TDataCursor::TWriteState& TDataCursor::WriteState() {
  if (!FWrite) FWrite.reset(new TWriteState);
  return *FWrite;
}

void TDataCursor::PrepareWriteIndexes() {
  WriteState().Prepare(*FTable, {FFieldShapes, FRecordSize, FLocale, FTable->TableName()},
                       FDeletedKeys);
}

// Unique checks before anything changes. 9729 names the index (empty for the
// primary index).
void TDataCursor::UniqueChecks(const std::uint8_t* record, const std::uint8_t* old_record) {
  if (auto index = WriteState().UniqueViolation(FTable->IndexFile(), FDeletedKeys, record,
                                                old_record, FKeepRowIds)) {
    RaiseEngineError(
        RIZODA_KEYVIOL,
        {.index = *index, .table = FTable->TableName(), .database = FDirectory.Path()});
  }
}

void TDataCursor::BeginUndo() {
  WriteState().BeginUndo(*FTable);
}

void TDataCursor::UndoWrite() noexcept {
  WriteState().UndoChange(*FTable, FExclusive);
}

// --- Sys Text ----------------------------------------------------------------------------

// The text a text-indexed field holds in `record`: a string field's
// characters, a memo's value from its open BLOB buffer (a memo without one
// is read from the BLOB file).
std::string TDataCursor::FieldText(int field, const std::uint8_t* record) {
  TConstFieldDescView d = FieldDesc(field);
  TFieldBytes bytes = FieldBytes(d, record);
  if (d.Type() == kTypeString) {
    if (bytes.Null) return {};
    const auto* begin = reinterpret_cast<const char*>(bytes.Data);
    return std::string(begin, strnlen(begin, bytes.Size));
  }
  const std::int32_t ref = GetLEI32(bytes.Data);
  if (ref < 0) {
    TBlobBuffer* blob = BlobOfHandle(ref);
    if (blob == nullptr) return {};
    auto v = blob->Value();
    return std::string(v.begin(), v.end());
  }
  if (ref == 0 || FTable->BlobFile() == nullptr) return {};
  std::vector<std::uint8_t> value;
  const std::int32_t serial = GetLEI32(bytes.Data + 4);
  FTable->BlobFile()->ReadChain(nullptr, ref, serial, value);
  return std::string(value.begin(), value.end());
}

void TDataCursor::AddTextWords(const std::uint8_t* record, std::int32_t record_no) {
  if (!WriteState().HasTextIndex()) return;
  WriteState().AddTextWords(
      FTable->IndexFile(), TextIndexParams(), [&](int f) { return FieldText(f, record); },
      RecordRowId(record), record_no);
}

void TDataCursor::RemoveTextWords(const std::uint8_t* record, std::int32_t record_no) {
  if (!WriteState().HasTextIndex()) return;
  WriteState().RemoveTextWords(
      FTable->IndexFile(), TextIndexParams(), [&](int f) { return FieldText(f, record); },
      RecordRowId(record), record_no);
}

// A memo's old text is its BLOB buffer's value as read.
bool TDataCursor::ReplaceTextWords(const std::uint8_t* old_record, const std::uint8_t* new_record,
                                   std::int32_t record_no) {
  if (!WriteState().HasTextIndex()) return false;
  auto old_text = [&](int f) {
    TConstFieldDescView d = FieldDesc(f);
    if (d.Type() != kTypeString) {
      const std::int32_t ref = GetLEI32(FieldBytes(d, new_record).Data);
      if (TBlobBuffer* blob = ref < 0 ? BlobOfHandle(ref) : nullptr) {
        auto v = blob->Original();
        return std::string(v.begin(), v.end());
      }
    }
    return FieldText(f, old_record);
  };
  return WriteState().ReplaceTextWords(
      FTable->IndexFile(), TextIndexParams(), old_text, RecordRowId(old_record),
      [&](int f) { return FieldText(f, new_record); }, RecordRowId(new_record), record_no);
}

}  // namespace rizoda
