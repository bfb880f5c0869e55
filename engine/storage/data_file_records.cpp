// The record cache of TDataFile: slots, row identifiers, block reads and runs
// of writes. See data_file.h for the rules.
//
// Cached records sit in `FSorted` (a deque ordered by record number: binary
// search, and evictions at either end cost nothing, which is where a scan or
// a run of appends takes them) and in an intrusive recency list from `FHead`
// (most recent) to `FTail`. Every cached record is in both, exactly once.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/components/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace rizoda {

namespace {

// How many of the most recently used records are looked at before the
// binary search.
constexpr int kRecentLookups = 4;
constexpr std::size_t kCapacityStep = 64;
// Up to how many evicted records leave the sorted list one at a time rather
// than in one pass over it.
constexpr std::size_t kFewVictims = 8;
constexpr std::int32_t kMaxRowId = 2147483647;

std::int32_t NextCounter(std::int32_t value) {
  return value >= kMaxRowId ? 1 : value + 1;
}

}  // namespace

// --- Lists ---------------------------------------------------------------------

TDataFile::TSortedList::iterator TDataFile::LowerBound(std::int32_t record_no) {
  return std::lower_bound(FSorted.begin(), FSorted.end(), record_no,
                          [](const TRecord* r, std::int32_t n) { return r->FRecordNo < n; });
}

TDataFile::TSortedList::const_iterator TDataFile::LowerBound(std::int32_t record_no) const {
  return std::lower_bound(FSorted.begin(), FSorted.end(), record_no,
                          [](const TRecord* r, std::int32_t n) { return r->FRecordNo < n; });
}

bool TDataFile::IsCached(std::int32_t record_no) const {
  auto it = LowerBound(record_no);
  return it != FSorted.end() && (*it)->FRecordNo == record_no;
}

void TDataFile::LinkHead(TRecord* record) {
  record->FOlder = FHead;
  record->FNewer = nullptr;
  if (FHead != nullptr) FHead->FNewer = record;
  FHead = record;
  if (FTail == nullptr) FTail = record;
}

void TDataFile::Unlink(TRecord* record) {
  if (record->FNewer != nullptr) record->FNewer->FOlder = record->FOlder;
  if (record->FOlder != nullptr) record->FOlder->FNewer = record->FNewer;
  if (FHead == record) FHead = record->FOlder;
  if (FTail == record) FTail = record->FNewer;
  record->FNewer = record->FOlder = nullptr;
}

void TDataFile::Touch(TRecord* record) {
  if (FHead == record) return;
  Unlink(record);
  LinkHead(record);
}

TRecord* TDataFile::FindCached(std::int32_t record_no) {
  TRecord* r = FHead;
  for (int i = 0; i < kRecentLookups && r != nullptr; ++i, r = r->FOlder) {
    if (r->FRecordNo == record_no) {
      Touch(r);
      return r;
    }
  }
  // A scan asks for the record after the one it found last: try that
  // position before searching (a stale hint is merely a miss).
  if (FHint + 1 < FSorted.size() && FSorted[FHint + 1]->FRecordNo == record_no) {
    r = FSorted[++FHint];
    Touch(r);
    return r;
  }
  auto it = LowerBound(record_no);
  if (it == FSorted.end() || (*it)->FRecordNo != record_no) return nullptr;
  FHint = static_cast<std::size_t>(it - FSorted.begin());
  Touch(*it);
  return *it;
}

void TDataFile::EraseSorted(TRecord* record) {
  // Evictions mostly take the lowest or highest numbers (scans, appends).
  if (!FSorted.empty() && FSorted.front() == record) {
    FSorted.pop_front();
    if (FHint > 0) --FHint;
    return;
  }
  if (!FSorted.empty() && FSorted.back() == record) {
    FSorted.pop_back();
    return;
  }
  auto it = LowerBound(record->FRecordNo);
  if (it == FSorted.end() || *it != record) Raise(RIZODA_FILECORRUPT);
  FSorted.erase(it);
}

// Takes `records` (all cached, in any order) out of the sorted list in one
// pass over it.
void TDataFile::EraseSortedAll(std::vector<TRecord*>& records) {
  if (records.empty()) return;
  // A few are taken out one by one: the pass over the whole list cost a
  // single-record read into a full cache more than the read itself.
  if (records.size() <= kFewVictims) {
    for (TRecord* r : records) EraseSorted(r);
    return;
  }
  std::sort(records.begin(), records.end(),
            [](const TRecord* a, const TRecord* b) { return a->FRecordNo < b->FRecordNo; });
  std::size_t next = 0;
  auto keep = std::remove_if(FSorted.begin(), FSorted.end(), [&](const TRecord* r) {
    if (next < records.size() && records[next] == r) {
      ++next;
      return true;
    }
    return false;
  });
  FSorted.erase(keep, FSorted.end());
  FHint = 0;
  if (next != records.size()) Raise(RIZODA_FILECORRUPT);
}

void TDataFile::InsertSorted(TRecord* record) {
  if (FSorted.empty() || FSorted.back()->FRecordNo < record->FRecordNo) {
    FSorted.push_back(record);
    return;
  }
  auto it = LowerBound(record->FRecordNo);
  if (it != FSorted.end() && (*it)->FRecordNo == record->FRecordNo) Raise(RIZODA_FILECORRUPT);
  FSorted.insert(it, record);
}

bool TDataFile::InReadRegion(std::int32_t record_no) const {
  return FRegionFirst != 0 && record_no >= FRegionFirst && record_no <= FRegionLast;
}

// --- Getting a record buffer -------------------------------------------------

// The least recently used record that may be reused: not pinned, not dirty,
// and not one of the block being loaded.
TRecord* TDataFile::FindVictim() const {
  for (TRecord* r = FTail; r != nullptr; r = r->FNewer) {
    if (r->FPinCount == 0 && !r->FDirty && !InReadRegion(r->FRecordNo)) return r;
  }
  return nullptr;
}

// A detached record buffer (in neither list) for a record about to be cached,
// `pending` other buffers having been taken for the same block already.
TRecord* TDataFile::AcquireBuffer(std::size_t pending) {
  if (FSorted.size() + pending < FCapacity) {
    return FPool.Take(this, RecordSize()).release();
  }
  TRecord* victim = FindVictim();
  if (victim == nullptr && !FState->InTransaction && !FState->TransactionLockHeld) {
    WriteDirtyRecords();
    victim = FindVictim();
  }
  if (victim == nullptr) {
    FCapacity += kCapacityStep;
    return FPool.Take(this, RecordSize()).release();
  }
  EraseSorted(victim);
  Unlink(victim);
  victim->Resize(RecordSize());
  return victim;
}

// `count` detached buffers for the records of one block, the same ones
// AcquireBuffer would hand out one after the other, but with the evicted
// records taken out of the sorted list together: one at a time, each
// eviction from the middle of a full cache moved a quarter of the list on
// average, and a read-ahead block of hundreds of records (a seek on an index
// whose keys follow the record numbers) cost hundreds of such moves.
void TDataFile::AcquireBuffers(std::size_t count, std::vector<TRecord*>& out) {
  std::vector<TRecord*> victims;
  // The recency walk goes on from the last victim instead of starting at the
  // tail again: the records it passed (pinned, dirty, or of this block) are
  // still not free, and walking them for every buffer made a block over
  // records cached long ago cost the square of its length.
  TRecord* from = FTail;
  auto next_victim = [&]() -> TRecord* {
    for (TRecord* r = from; r != nullptr; r = r->FNewer) {
      if (r->FPinCount == 0 && !r->FDirty && !InReadRegion(r->FRecordNo)) {
        from = r->FNewer;
        return r;
      }
    }
    from = nullptr;
    return nullptr;
  };
  try {
    while (out.size() < count) {
      if (FSorted.size() - victims.size() + out.size() < FCapacity) {
        out.push_back(FPool.Take(this, RecordSize()).release());
        continue;
      }
      // Victims already taken are off the recency list: not found again.
      TRecord* victim = next_victim();
      if (victim == nullptr && !FState->InTransaction && !FState->TransactionLockHeld) {
        WriteDirtyRecords();
        from = FTail;
        victim = next_victim();
      }
      if (victim == nullptr) {
        FCapacity += kCapacityStep;
        out.push_back(FPool.Take(this, RecordSize()).release());
        continue;
      }
      Unlink(victim);
      victims.push_back(victim);
      out.push_back(victim);
    }
  } catch (...) {
    EraseSortedAll(victims);
    throw;
  }
  EraseSortedAll(victims);
  for (TRecord* r : victims) r->Resize(RecordSize());
}

void TDataFile::GiveBack(TRecord* record) {
  FPool.Give(std::unique_ptr<TRecord>(record));
}

std::unique_ptr<TRecord> TDataFile::NewRecordBuffer() {
  return FPool.Take(this, RecordSize());
}

void TDataFile::DisposeRecordBuffer(std::unique_ptr<TRecord> record) {
  if (record != nullptr && record->FOwner == this) FPool.Give(std::move(record));
}

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record == nullptr) return;
  if (record->FPinCount > 0) --record->FPinCount;
  if (record->FOrphan && record->FPinCount == 0) {
    auto it = std::find(FOrphans.begin(), FOrphans.end(), record);
    if (it != FOrphans.end()) FOrphans.erase(it);
    record->FOrphan = false;
    GiveBack(record);
  }
}

// --- Row identifiers and serials ---------------------------------------------

std::int32_t TDataFile::IssueRowId() {
  std::int32_t value = NextCounter(LastAutoInc());
  MutableHeader().SetLastAutoInc(value);
  SetHeaderChanged();
  return value;
}

void TDataFile::RaiseLastAutoInc(std::int32_t value) {
  if (value == LastAutoInc()) return;
  MutableHeader().SetLastAutoInc(value);
  SetHeaderChanged();
}

std::int32_t TDataFile::IssueBlobSerial() {
  std::int32_t value = NextCounter(LastBlobSerial());
  MutableHeader().SetLastBlobSerial(value);
  SetHeaderChanged();
  return value;
}

TDataFile::TSlotState TDataFile::SaveSlotState() const {
  return {FirstFreeRecord(), NextRecordNo(), LastAutoInc(), LastBlobSerial(), FHeaderChanged};
}

void TDataFile::RestoreSlotState(const TSlotState& state) {
  while (!FSorted.empty() && FSorted.back()->FRecordNo >= state.NextRecordNo) {
    TRecord* r = FSorted.back();
    FSorted.pop_back();
    Unlink(r);
    r->FDirty = false;
    if (r->FPinCount > 0) {
      r->FOrphan = true;
      FOrphans.push_back(r);
    } else {
      GiveBack(r);
    }
  }
  FHint = 0;
  TDataHeaderView h = MutableHeader();
  h.SetFirstFreeRecord(state.FirstFreeRecord);
  h.SetNextRecordNo(state.NextRecordNo);
  h.SetLastAutoInc(state.LastAutoInc);
  h.SetLastBlobSerial(state.LastBlobSerial);
  FHeaderChanged = state.HeaderChanged;
}

// --- Slots ---------------------------------------------------------------------

std::uint64_t TDataFile::SlotOffset(std::int32_t record_no) const {
  return DataOffset() + static_cast<std::uint64_t>(record_no - 1) * RecordSize();
}

std::int32_t TDataFile::NextFreeSlot() const {
  bool no_primary = FNoPrimaryIndex ? FNoPrimaryIndex() : false;
  return FirstFreeRecord() == 0 || no_primary ? NextRecordNo() : FirstFreeRecord();
}

// Appends slot `record_no` (= NextRecordNo) as a blank record. The record is
// dirty from the start, so the slot the header now counts always reaches the
// file, even when the caller gives up before filling it.
bool TDataFile::AppendSlot(std::int32_t record_no, TRecordPin& out) {
  if (record_no > kMaxRecordSlots ||
      DataOffset() + static_cast<std::uint64_t>(record_no) * RecordSize() >
          static_cast<std::uint64_t>(kMaxDataFileBytes)) {
    Raise(RIZODA_TABLEFULL);
  }
  if (IsCached(record_no)) Raise(RIZODA_FILECORRUPT);
  TRecord* record = AcquireBuffer(0);
  record->Blank(record_no);
  record->FDirty = true;
  NoteDirty(record_no);
  InsertSorted(record);
  LinkHead(record);
  ++record->FPinCount;
  MutableHeader().SetNextRecordNo(record_no + 1);
  SetHeaderChanged();
  out = TRecordPin(this, record);
  return true;
}

bool TDataFile::AllocateSlot(TReadHook* hook, TRecordPin& out) {
  bool no_primary = FNoPrimaryIndex ? FNoPrimaryIndex() : false;
  if (FirstFreeRecord() == 0 || no_primary) return GetRecord(hook, NextRecordNo(), out);
  // A chain entry must name a deleted slot of the file whose link stays
  // inside the file; anything else would hand out a live record (or loop)
  // and its data would be overwritten.
  std::int32_t n = FirstFreeRecord();
  if (n < 1 || n > SlotCount()) Raise(RIZODA_FILECORRUPT);
  TRecordPin pin;
  if (!GetRecord(hook, n, pin)) return false;
  std::int32_t link = pin->Link();
  if (pin->Status() == kSlotActive || link < 0 || link > SlotCount() || link == n) {
    Raise(RIZODA_FILECORRUPT);
  }
  if (link != FirstFreeRecord()) {
    MutableHeader().SetFirstFreeRecord(link);
    SetHeaderChanged();
  }
  out = std::move(pin);
  return true;
}

void TDataFile::FreeSlot(TRecord& record) {
  std::int32_t next = NextFreeSlot();
  record.SetStatus(kSlotDeleted);
  record.SetLink(next == NextRecordNo() ? 0 : next);
  if (!record.FDirty) NoteDirty(record.FRecordNo);
  record.FDirty = true;
  MutableHeader().SetFirstFreeRecord(record.FRecordNo);
  SetHeaderChanged();
}

// --- Reading -------------------------------------------------------------------

bool TDataFile::GetRecord(TReadHook* hook, std::int32_t record_no, TRecordPin& out, bool read_ahead,
                          bool by_index, TReadDirection direction) {
  out.Release();
  if (record_no == NextRecordNo()) return AppendSlot(record_no, out);
  if (record_no <= 0) Raise(RIZODA_FILECORRUPT);
  // Read-ahead pays only for reads that go on in order (scans). A random
  // read (a key lookup) that loaded a whole block turned hundreds of
  // neighbours it will never ask for into cache records and evicted as many
  // that were of use.
  bool in_order = true;
  if (read_ahead) {
    const std::int32_t step = direction == TReadDirection::kBackward ? -1 : 1;
    std::int32_t& last = hook != nullptr ? hook->LastReadAhead : FLastAhead;
    in_order = last == 0 || record_no == last || record_no == last + step;
    last = record_no;
  }
  TRecord* record = FindCached(record_no);
  if (record == nullptr) {
    if (hook != nullptr && !FState->S().StrictChangeDetection && hook->BeginRead()) return false;
    if (record_no > SlotCount()) Raise(RIZODA_FILECORRUPT);
    int count = BlockCount(hook, record_no, read_ahead && in_order, by_index, direction);
    std::int32_t first = direction == TReadDirection::kBackward ? record_no - count + 1 : record_no;
    ReadBlock(first, count);
    record = FindCached(record_no);
    if (record == nullptr) Raise(RIZODA_FILECORRUPT);
  }
  ++record->FPinCount;
  out = TRecordPin(this, record);
  return true;
}

int TDataFile::BlockCount(TReadHook* hook, std::int32_t record_no, bool read_ahead, bool by_index,
                          TReadDirection direction) const {
  if (!read_ahead) return 1;
  bool backward = direction == TReadDirection::kBackward;
  std::int64_t room = backward ? record_no : static_cast<std::int64_t>(SlotCount()) - record_no + 1;
  std::int64_t limit =
      std::min<std::int64_t>({FRecordsPerBlock, room, static_cast<std::int64_t>(FCapacity)});
  if (limit <= 1) return 1;
  if (!by_index) return static_cast<int>(limit);
  if (hook == nullptr) return 1;
  int ahead = hook->ConsecutiveRecordsAhead(
      record_no, backward ? TReadDirection::kBackward : TReadDirection::kForward,
      static_cast<int>(limit - 1));
  return static_cast<int>(std::clamp<std::int64_t>(1 + std::max(ahead, 0), 1, limit));
}

bool TDataFile::ShortReadTolerated() const {
  return (FState->Exclusive || FState->TransactionLockHeld) && FState->WrittenTo;
}

// Reads slots first .. first + count - 1 and caches them. Records already
// cached are reloaded unless pinned or dirty. The buffers are all taken
// before any image is loaded, so a failure leaves the cache as it was.
void TDataFile::ReadBlock(std::int32_t first, int count) {
  struct TRegion {
    TDataFile* File;
    ~TRegion() { File->FRegionFirst = File->FRegionLast = 0; }
  } region{this};
  FRegionFirst = first;
  FRegionLast = first + count - 1;

  std::size_t size = RecordSize();
  std::size_t want = size * static_cast<std::size_t>(count);
  std::uint8_t* data = ReadBuffer(want);
  std::size_t got = ReadAt(SlotOffset(first), data, want, /*allow_short=*/true);
  if (got < want && !ShortReadTolerated()) Raise(RIZODA_READERR);
  LoadBlock(data, first, static_cast<int>(got / size));
}

void TDataFile::LoadBlock(const std::uint8_t* data, std::int32_t first, int count) {
  std::size_t size = RecordSize();
  bool scrambled = Encrypted();
  // Which slots need a new buffer: one pass beside the cached ones.
  std::vector<std::int32_t> missing;
  missing.reserve(static_cast<std::size_t>(count));
  auto cached = LowerBound(first);
  for (std::int32_t n = first; n < first + count; ++n) {
    if (cached != FSorted.end() && (*cached)->FRecordNo == n) {
      ++cached;
    } else {
      missing.push_back(n);
    }
  }
  std::vector<TRecord*> fresh;
  fresh.reserve(missing.size());
  try {
    AcquireBuffers(missing.size(), fresh);
  } catch (...) {
    for (TRecord* r : fresh) GiveBack(r);
    throw;
  }
  // Reload what is cached and free to change.
  auto it = LowerBound(first);
  for (; it != FSorted.end() && (*it)->FRecordNo < first + count; ++it) {
    TRecord* r = *it;
    if (r->FPinCount == 0 && !r->FDirty) {
      r->LoadImage(data + (r->FRecordNo - first) * size, r->FRecordNo, scrambled);
    }
  }
  // Cache the rest, merged into the sorted list in one step.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    TRecord* r = fresh[i];
    r->LoadImage(data + (missing[i] - first) * size, missing[i], scrambled);
    r->FDirty = false;
    LinkHead(r);
  }
  if (fresh.empty()) return;
  auto lo = LowerBound(first);
  auto hi = std::find_if(lo, FSorted.end(),
                         [&](const TRecord* r) { return r->FRecordNo >= first + count; });
  std::vector<TRecord*> merged;
  merged.reserve(static_cast<std::size_t>(hi - lo) + fresh.size());
  std::merge(lo, hi, fresh.begin(), fresh.end(), std::back_inserter(merged),
             [](const TRecord* a, const TRecord* b) { return a->FRecordNo < b->FRecordNo; });
  auto pos = FSorted.erase(lo, hi);
  FSorted.insert(pos, merged.begin(), merged.end());
}

// --- Writing -------------------------------------------------------------------

bool TDataFile::WriteRun(std::vector<TRecord*>::const_iterator first, std::size_t count) {
  std::size_t size = RecordSize();
  std::uint8_t* data = WriteBuffer(size * count);
  bool scrambled = Encrypted();
  for (std::size_t i = 0; i < count; ++i) first[i]->StoreImage(data + i * size, scrambled);
  WriteAt(SlotOffset((*first)->FRecordNo), data, size * count);
  FState->WrittenTo = true;
  for (std::size_t i = 0; i < count; ++i) first[i]->FDirty = false;
  return true;
}

bool TDataFile::WriteDirtyRecords() {
  std::sort(FDirtyNos.begin(), FDirtyNos.end());
  FDirtyNos.erase(std::unique(FDirtyNos.begin(), FDirtyNos.end()), FDirtyNos.end());
  std::vector<TRecord*> due;
  std::vector<std::int32_t> waiting;  // dirty, but pinned or being loaded
  for (std::int32_t n : FDirtyNos) {
    auto it = LowerBound(n);
    if (it == FSorted.end() || (*it)->FRecordNo != n || !(*it)->FDirty) continue;
    if ((*it)->FPinCount == 0 && !InReadRegion(n)) {
      due.push_back(*it);
    } else {
      waiting.push_back(n);
    }
  }
  bool wrote = false;
  std::size_t start = 0;
  while (start < due.size()) {
    std::size_t end = start + 1;
    while (end < due.size() && due[end]->FRecordNo == due[end - 1]->FRecordNo + 1) ++end;
    wrote = WriteRun(due.begin() + static_cast<std::ptrdiff_t>(start), end - start) || wrote;
    start = end;
  }
  // Only now: a failed write leaves every number listed.
  FDirtyNos = std::move(waiting);
  return wrote;
}

void TDataFile::DropCachedRecords() {
  for (TRecord* r : FSorted) {
    r->FNewer = r->FOlder = nullptr;
    r->FDirty = false;
    if (r->FPinCount > 0) {
      r->FOrphan = true;
      FOrphans.push_back(r);
    } else {
      GiveBack(r);
    }
  }
  FSorted.clear();
  FDirtyNos.clear();
  FHead = FTail = nullptr;
  FLastAhead = 0;
  FCapacity = std::max(FCapacity, NominalCapacity());
}

void TDataFile::TrimCache() {
  std::size_t target = NominalCapacity();
  bool wrote = false;
  while (FSorted.size() > target) {
    TRecord* victim = FindVictim();
    if (victim == nullptr && !wrote && !FState->InTransaction && !FState->TransactionLockHeld) {
      WriteDirtyRecords();
      wrote = true;
      continue;
    }
    if (victim == nullptr) break;
    EraseSorted(victim);
    Unlink(victim);
    GiveBack(victim);
  }
  FCapacity = std::max(FSorted.size(), target);
}

bool TDataFile::WriteBuffers(bool force_header, bool force_os_flush, bool trim) {
  bool wrote = WriteDirtyRecords();
  wrote = WriteHeader(force_header) || wrote;
  wrote = WriteDescriptors() || wrote;
  if (wrote && (force_os_flush || FState->S().ForceBufferFlush)) Flush();
  if (trim) TrimCache();
  return wrote;
}

}  // namespace rizoda
