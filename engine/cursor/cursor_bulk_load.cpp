// The exclusive bulk load: records appended without index maintenance, the
// indexes filled at the end from the appended slots (index_loader.h).
//
//   BeginBulkLoad (flush: the load starts from a committed table)
//     -> InsertRecord ... (append; unique keys checked against the index and
//        the records loaded so far; a refused record leaves nothing behind)
//     -> EndBulkLoad (fill the indexes, count the records, flush)
//        | failure: RollBackUnflushed, the table as before BeginBulkLoad
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/cursor/index_loader.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

// The keys of the loaded records in every unique index (and, when RowIds
// are kept from the caller, in Sys Deleted), to refuse a record whose key
// an earlier record of the load already holds. Byte-ordered keys are
// compared by hashing; keys under a collation by the index's comparison.
struct TDataCursor::TBulkLoad {
  struct TUniqueKeys {
    const TKeyContext* Keys = nullptr;
    std::string Name;
    bool Collated = false;
    std::unordered_set<std::string> Hashed;
    std::set<std::string, std::function<bool(const std::string&, const std::string&)>> Ordered;
    std::string Pending;  // the key of the record being appended
  };
  std::int32_t First = 0;
  std::vector<std::unique_ptr<TUniqueKeys>> Unique;
};

void TDataCursor::TBulkLoadDeleter::operator()(TBulkLoad* load) const noexcept {
  delete load;
}

void TDataCursor::BeginBulkLoad() {
  RequireWritable();
  if (!FExclusive) Raise(RIZODA_NEEDEXCLACCESS);
  if (FTable->InTransaction()) Raise(RIZODA_OSEACCES);
  if (FBulk) return;
  // Loaded now: a memo's words are taken when the indexes are filled.
  TextIndexParams();
  FTable->FlushBuffers();
  FChangeSnapshot = FTable->Counters();
  PrepareWriteIndexes();
  std::unique_ptr<TBulkLoad, TBulkLoadDeleter> load(new TBulkLoad);
  load->First = FTable->DataFile().NextRecordNo();
  auto add = [&](const TKeyContext& keys, std::string name) {
    auto u = std::make_unique<TBulkLoad::TUniqueKeys>();
    u->Keys = &keys;
    u->Name = std::move(name);
    u->Collated = keys.Slot() != kSysDeletedSlot && keys.Pair().LocaleID != 0;
    const TKeyContext* k = &keys;
    u->Ordered = decltype(u->Ordered)([k](const std::string& a, const std::string& b) {
      return k->CompareKeys(reinterpret_cast<const std::uint8_t*>(a.data()),
                            reinterpret_cast<const std::uint8_t*>(b.data()), k->KeySize()) < 0;
    });
    load->Unique.push_back(std::move(u));
  };
  for (const auto& entry : WriteState().Indexes())
    if (entry->Keys.Unique()) add(entry->Keys, entry->Name);
  if (FKeepRowIds) add(FDeletedKeys, std::string(kSysDeletedName));
  FBulk = std::move(load);
}

// One record at the end of the data file; every check before the slot is
// taken, so a refused record leaves nothing.
void TDataCursor::AppendLoadedRecord(std::uint8_t* buffer) {
  TDataFile& data = FTable->DataFile();
  const std::int32_t n = data.NextRecordNo();
  const std::uint64_t end = data.DataOffset() + static_cast<std::uint64_t>(n) * data.RecordSize();
  if (n > kMaxRecordSlots || end > static_cast<std::uint64_t>(kMaxDataFileBytes))
    Raise(RIZODA_TABLEFULL);
  if (!FKeepRowIds)
    SetRecordRowId(buffer, data.LastAutoInc() == INT32_MAX ? 1 : data.LastAutoInc() + 1);
  SetRecordStatus(buffer, kSlotActive);
  // Against the records the indexes hold (those before the load) ...
  UniqueChecks(buffer, nullptr);
  // ... and against the records loaded before this one.
  std::array<std::uint8_t, kMaxKeySize> key{};
  for (const auto& u : FBulk->Unique) {
    if (u->Keys->Slot() == kSysDeletedSlot) {
      TKeyContext::BuildDeletedKey(buffer, key.data());
    } else {
      u->Keys->BuildKey(buffer, key.data());
    }
    u->Pending.assign(reinterpret_cast<const char*>(key.data()), u->Keys->KeySize());
    const bool seen =
        u->Collated ? u->Ordered.count(u->Pending) != 0 : u->Hashed.count(u->Pending) != 0;
    if (seen) {
      RaiseEngineError(
          RIZODA_KEYVIOL,
          {.index = u->Name, .table = FTable->TableName(), .database = FDirectory.Path()});
    }
  }

  const TDataFile::TSlotState before = data.SaveSlotState();
  try {
    TRecordPin pin;
    data.GetRecord(nullptr, n, pin);
    std::uint8_t* image = pin->Image();
    pin->Blank(n, false);
    if (FKeepRowIds) {
      if (RecordRowId(buffer) > data.LastAutoInc()) data.RaiseLastAutoInc(RecordRowId(buffer));
    } else {
      data.IssueRowId();
    }
    const std::size_t physical = data.RecordSize();
    const std::size_t fields = std::min<std::size_t>(physical, FRecordSize);
    if (fields > rec::kFirstField)
      std::memcpy(image + rec::kFirstField, buffer + rec::kFirstField, fields - rec::kFirstField);
    SetRecordRowId(image, RecordRowId(buffer));
    bool blob_changed = false;
    if (data.BlobFieldCount() > 0) blob_changed = WriteRecordBlobs(buffer, image, n, 0);
    pin->MarkDirty();
    pin.Release();
    FTable->MarkChanged(true, false, blob_changed);
  } catch (...) {
    data.RestoreSlotState(before);
    throw;
  }
  for (const auto& u : FBulk->Unique) {
    if (u->Collated) {
      u->Ordered.insert(std::move(u->Pending));
    } else {
      u->Hashed.insert(std::move(u->Pending));
    }
  }
}

void TDataCursor::EndBulkLoad(const std::function<void(int)>& progress) {
  if (!FBulk) return;
  const std::int32_t first = FBulk->First;
  FBulk.reset();
  RequireWritable();
  TIndexFile& index = FTable->IndexFile();
  try {
    TIndexLoader loader(*FTable, TextIndexParams());
    const std::int32_t active = loader.Fill(first, progress);
    index.SetActiveRecordCount(index.ActiveRecordCount() + active);
    FTable->MarkChanged(true, true, false);
    FTable->FlushBuffers(true);
  } catch (...) {
    FTable->RollBackUnflushed();
    try {
      FChangeSnapshot = FTable->Counters();
      Recount();
      MoveToBegin();
    } catch (...) {  // the load's error is the one to report
    }
    throw;
  }
  FChangeSnapshot = FTable->Counters();
  Recount();
  MoveToBegin();
}

}  // namespace rizoda
