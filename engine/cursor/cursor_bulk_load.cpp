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
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/cursor/index_loader.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

// Byte strings of one length, each kept once: open addressing over numbers
// into one array of keys, so that a load of millions of records costs no
// allocation per key.
class TKeySet {
 public:
  explicit TKeySet(std::size_t size) : FSize(size), FSlots(1024, 0) {}
  bool Contains(const std::uint8_t* key) const {
    for (std::size_t i = Hash(key) & Mask();; i = (i + 1) & Mask()) {
      const std::uint32_t n = FSlots[i];
      if (n == 0) return false;
      if (std::memcmp(At(n), key, FSize) == 0) return true;
    }
  }
  // The key must not be in the set.
  void Insert(const std::uint8_t* key) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    FKeys.insert(FKeys.end(), key, key + FSize);
    Place(static_cast<std::uint32_t>(++FCount));
  }

 private:
  std::size_t Mask() const { return FSlots.size() - 1; }
  const std::uint8_t* At(std::uint32_t n) const { return FKeys.data() + (n - 1) * FSize; }
  std::size_t Hash(const std::uint8_t* key) const {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < FSize; ++i) h = (h ^ key[i]) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void Place(std::uint32_t n) {
    std::size_t i = Hash(At(n)) & Mask();
    while (FSlots[i] != 0) i = (i + 1) & Mask();
    FSlots[i] = n;
  }
  void Grow() {
    FSlots.assign(FSlots.size() * 2, 0);
    for (std::uint32_t n = 1; n <= FCount; ++n) Place(n);
  }

  std::size_t FSize;
  std::vector<std::uint32_t> FSlots;  // 0 empty, else key number (1-based)
  std::vector<std::uint8_t> FKeys;
  std::size_t FCount = 0;
};

// The keys of the loaded records in every unique index (and, when RowIds
// are kept from the caller, in Sys Deleted), to refuse a record whose key
// an earlier record of the load already holds. Byte-ordered keys are
// compared by hashing; keys under a collation by the index's comparison.
// An index whose key is the auto-increment value alone needs no set while
// the table issues the RowIds: each is above every RowId before it.
struct TDataCursor::TBulkLoad {
  struct TUniqueKeys {
    const TKeyContext* Keys = nullptr;
    std::string Name;
    bool Collated = false;
    bool RowIdOnly = false;
    std::unique_ptr<TKeySet> Hashed;
    std::set<std::string, std::function<bool(const std::string&, const std::string&)>> Ordered;
    std::array<std::uint8_t, kMaxKeySize> Pending{};  // the key of the record being appended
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
    u->RowIdOnly = !FKeepRowIds && keys.Slot() != kSysDeletedSlot && keys.PartCount() == 1 &&
                   keys.Part(0).DataOffset == rec::kRowId && keys.Part(0).FlagOffset < 0;
    if (!u->Collated) u->Hashed = std::make_unique<TKeySet>(keys.KeySize());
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
  // A wrap of the RowIds (after 2147483647 comes 1) ends what RowIdOnly
  // relies on.
  const bool wraps = !FKeepRowIds && data.LastAutoInc() == INT32_MAX;
  for (const auto& u : FBulk->Unique) {
    if (wraps) u->RowIdOnly = false;
    if (u->RowIdOnly) continue;
    if (u->Keys->Slot() == kSysDeletedSlot) {
      TKeyContext::BuildDeletedKey(buffer, u->Pending.data());
    } else {
      u->Keys->BuildKey(buffer, u->Pending.data());
    }
    const bool seen =
        u->Collated ? u->Ordered.count(std::string(reinterpret_cast<const char*>(u->Pending.data()),
                                                   u->Keys->KeySize())) != 0
                    : u->Hashed->Contains(u->Pending.data());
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
    FillNewRecordImage(data, pin, n, buffer, FRecordSize, FKeepRowIds);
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
    if (u->RowIdOnly) continue;
    if (u->Collated) {
      u->Ordered.emplace(reinterpret_cast<const char*>(u->Pending.data()), u->Keys->KeySize());
    } else {
      u->Hashed->Insert(u->Pending.data());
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
