// The record cache of TDataFile: slots, row identifiers, block reads and runs
// of writes. See data_file.h for the rules.
//
// Cached records sit in `FIndex` (a hash index by record number) and in an
// intrusive recency list from `FHead` (most recent) to `FTail`. Every cached
// record is in both, exactly once; nothing here depends on the order of
// record numbers except the writes, which sort the numbers they write.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace rizoda {

namespace {

constexpr std::size_t kCapacityStep = 64;
constexpr std::int32_t kMaxRowId = 2147483647;
// The smallest index table, and the multiplier of Fibonacci hashing
// (2^32 divided by the golden ratio).
constexpr std::size_t kMinIndexSlots = 16;
constexpr std::uint32_t kFibonacci = 0x9E3779B9u;
constexpr std::uint32_t kIndexGroup = 8;
static_assert(kMinIndexSlots >= kIndexGroup);

std::int32_t NextCounter(std::int32_t value) {
  return value >= kMaxRowId ? 1 : value + 1;
}

}  // namespace

// --- Index by record number ----------------------------------------------------

// At most half full: twice the count, rounded up to a power of two.
std::size_t TRecordIndex::SlotsFor(std::size_t count) {
  std::size_t slots = kMinIndexSlots;
  while (slots / 2 < count) slots *= 2;
  return slots;
}

// Numbers are hashed in groups of kIndexGroup: a group's numbers sit side by
// side from the slot its group hashes to. A walk over consecutive records (a
// scan, a bulk load's index build) then finds them in neighbouring slots, one
// cache line after the other, instead of one cache miss per record in a table
// of megabytes; groups far apart (strides of any power of two included) are
// still spread by Fibonacci hashing.
std::size_t TRecordIndex::Home(std::int32_t record_no) const {
  const auto n = static_cast<std::uint32_t>(record_no);
  const std::uint64_t group = static_cast<std::uint32_t>((n / kIndexGroup) * kFibonacci);
  return static_cast<std::size_t>(((group >> FShift) * kIndexGroup + n % kIndexGroup) & FMask);
}

TRecord* TRecordIndex::Find(std::int32_t record_no) const {
  if (FCount == 0) return nullptr;
  for (std::size_t i = Home(record_no);; i = (i + 1) & FMask) {
    const TSlot& slot = FSlots[i];
    if (slot.RecordNo == record_no) return slot.Record;
    if (slot.RecordNo == 0) return nullptr;
  }
}

void TRecordIndex::Rebuild(std::size_t slots) {
  std::vector<TSlot> old(slots);
  old.swap(FSlots);
  FMask = slots - 1;
  FShift = 32 - (std::countr_zero(slots) - std::countr_zero(kIndexGroup));
  for (const TSlot& slot : old) {
    if (slot.RecordNo == 0) continue;
    std::size_t i = Home(slot.RecordNo);
    while (FSlots[i].RecordNo != 0) i = (i + 1) & FMask;
    FSlots[i] = slot;
  }
}

void TRecordIndex::Reserve(std::size_t count) {
  if (FSlots.empty() || FSlots.size() / 2 < count) Rebuild(SlotsFor(count));
}

bool TRecordIndex::Insert(std::int32_t record_no, TRecord* record) {
  assert(record_no > 0 && record != nullptr);
  Reserve(FCount + 1);
  std::size_t i = Home(record_no);
  for (; FSlots[i].RecordNo != 0; i = (i + 1) & FMask) {
    if (FSlots[i].RecordNo == record_no) return false;
  }
  FSlots[i] = {record_no, record};
  ++FCount;
  return true;
}

bool TRecordIndex::Erase(std::int32_t record_no, const TRecord* record) {
  if (FCount == 0 || record_no == 0) return false;
  std::size_t hole = Home(record_no);
  for (; FSlots[hole].RecordNo != record_no; hole = (hole + 1) & FMask) {
    if (FSlots[hole].RecordNo == 0) return false;
  }
  if (FSlots[hole].Record != record) return false;
  // Backward shift: a later slot of the same probe run moves into the hole
  // unless its home lies cyclically after the hole (then the hole does not
  // cut it off from its home).
  for (std::size_t j = (hole + 1) & FMask; FSlots[j].RecordNo != 0; j = (j + 1) & FMask) {
    std::size_t home = Home(FSlots[j].RecordNo);
    bool stays = hole <= j ? hole < home && home <= j : hole < home || home <= j;
    if (stays) continue;
    FSlots[hole] = FSlots[j];
    hole = j;
  }
  FSlots[hole] = TSlot{};
  --FCount;
  return true;
}

void TRecordIndex::Clear(std::size_t count) {
  FCount = 0;
  if (!FSlots.empty() && FSlots.size() > 4 * SlotsFor(count)) {
    FSlots.clear();
    Rebuild(SlotsFor(count));
    return;
  }
  std::fill(FSlots.begin(), FSlots.end(), TSlot{});
}

void TRecordIndex::ShrinkTo(std::size_t count) {
  std::size_t want = SlotsFor(std::max(count, FCount));
  if (FSlots.size() > 4 * want) Rebuild(want);
}

// --- Lists ---------------------------------------------------------------------

bool TDataFile::IsCached(std::int32_t record_no) const {
  return FIndex.Find(record_no) != nullptr;
}

void TDataFile::LinkHead(TRecord* record) {
  record->FOlder = FHead;
  record->FNewer = nullptr;
  if (FHead != nullptr) FHead->FNewer = record;
  FHead = record;
  if (FTail == nullptr) FTail = record;
}

// The least recently used end: where a walk's read-ahead enters (see
// LoadBlock).
void TDataFile::LinkTail(TRecord* record) {
  record->FNewer = FTail;
  record->FOlder = nullptr;
  if (FTail != nullptr) FTail->FOlder = record;
  FTail = record;
  if (FHead == nullptr) FHead = record;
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

// The most recent record is asked for again and again within one operation
// (the cursor reads, checks and changes the same record); it is looked at
// before the index. Looking further down the recency list cost more than
// the index lookup it could save.
// A walk's look (`recent` false) leaves the record where it is: a record
// becomes recent only when it is asked for by itself (see LoadBlock).
TRecord* TDataFile::FindCached(std::int32_t record_no, bool recent) {
  if (FHead != nullptr && FHead->FRecordNo == record_no) return FHead;
  TRecord* r = FIndex.Find(record_no);
  if (r != nullptr && recent) Touch(r);
  return r;
}

// Takes a cached record out of both lists. A record the index does not list
// under its number means the cache is damaged: 8962.
void TDataFile::Evict(TRecord* record) {
  if (!FIndex.Erase(record->FRecordNo, record)) {
    RaiseCorrupt(RIZODA_FILECORRUPT, "cached record missing from the cache's sorted list",
                 RecordPlace(record->FRecordNo));
  }
  Unlink(record);
}

// Forgets a cached record without writing it: a pinned one lives on outside
// the cache (FOrphans) until it is released.
void TDataFile::Forget(TRecord* record) {
  record->FNewer = record->FOlder = nullptr;
  record->FDirty = false;
  if (record->FPinCount > 0) {
    record->FOrphan = true;
    FOrphans.push_back(record);
  } else {
    GiveBack(record);
  }
}

bool TDataFile::InReadRegion(std::int32_t record_no) const {
  return FRegionFirst != 0 && record_no >= FRegionFirst && record_no <= FRegionLast;
}

// --- Getting a record buffer -------------------------------------------------

// May be reused: not pinned, not dirty, and not one of the block being loaded.
bool TDataFile::Evictable(const TRecord* record) const {
  return record->FPinCount == 0 && !record->FDirty && !InReadRegion(record->FRecordNo);
}

// The least recently used record that may be reused, looking from `from`
// towards the most recent.
TRecord* TDataFile::FindVictim(TRecord* from) const {
  for (TRecord* r = from; r != nullptr; r = r->FNewer) {
    if (Evictable(r)) return r;
  }
  return nullptr;
}

// A detached record buffer (in neither list) for a record about to be cached.
TRecord* TDataFile::AcquireBuffer() {
  if (FIndex.Count() < FCapacity) return TakeSpare();
  TRecord* victim = FindVictim(FTail);
  if (victim == nullptr && !FState->InTransaction && !FState->TransactionLockHeld) {
    WriteDirtyRecords();
    victim = FindVictim(FTail);
  }
  if (victim == nullptr) {
    FCapacity += kCapacityStep;
    return TakeSpare();
  }
  Evict(victim);
  victim->Resize(RecordSize());
  return victim;
}

// `count` detached buffers for the records of one block, the same ones
// AcquireBuffer would hand out one after the other. The recency walk goes on
// from the last victim instead of starting at the tail again: the records it
// passed (pinned, dirty, or of this block) are still not free, and walking
// them for every buffer made a block over records cached long ago cost the
// square of its length. On failure the buffers taken so far are in `out`.
void TDataFile::AcquireBuffers(std::size_t count, std::vector<TRecord*>& out) {
  TRecord* from = FTail;
  while (out.size() < count) {
    if (FIndex.Count() + out.size() < FCapacity) {
      out.push_back(TakeSpare());
      continue;
    }
    TRecord* victim = FindVictim(from);
    if (victim == nullptr && !FState->InTransaction && !FState->TransactionLockHeld) {
      WriteDirtyRecords();
      victim = FindVictim(FTail);
    }
    if (victim == nullptr) {
      from = nullptr;
      FCapacity += kCapacityStep;
      out.push_back(TakeSpare());
      continue;
    }
    from = victim->FNewer;
    Evict(victim);
    out.push_back(victim);
    victim->Resize(RecordSize());
  }
}

// A spare slab record sized for this file's slots (its image unset: the
// caller blanks or loads it).
TRecord* TDataFile::TakeSpare() {
  TRecord* record = FSlabs.Take(this);
  try {
    record->Resize(RecordSize());
  } catch (...) {
    FSlabs.Give(record);
    throw;
  }
  return record;
}

// A record leaving the cache: a slab's becomes spare, a record of its own
// (never cached now, but handled alike) goes to the pool.
void TDataFile::GiveBack(TRecord* record) {
  if (record->FSlab != 0) {
    FSlabs.Give(record);
  } else {
    FPool.Give(std::unique_ptr<TRecord>(record));
  }
}

std::unique_ptr<TRecord> TDataFile::NewRecordBuffer() {
  return FPool.Take(this, RecordSize());
}

void TDataFile::DisposeRecordBuffer(std::unique_ptr<TRecord> record) {
  if (record != nullptr && record->FOwner == this && record->FSlab == 0) {
    FPool.Give(std::move(record));
  }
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
  // Undoing is rare: one walk over the cache finds the appended slots
  // wherever their numbers are.
  for (TRecord* r = FHead; r != nullptr;) {
    TRecord* older = r->FOlder;
    if (r->FRecordNo >= state.NextRecordNo) {
      Evict(r);
      Forget(r);
    }
    r = older;
  }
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
  if (IsCached(record_no)) {
    RaiseCorrupt(RIZODA_FILECORRUPT, "slot to append is cached already", RecordPlace(record_no));
  }
  FIndex.Reserve(FIndex.Count() + 1);  // the insert below cannot fail then
  TRecord* record = AcquireBuffer();
  record->Blank(record_no);
  record->FDirty = true;
  NoteDirty(record_no);
  FIndex.Insert(record_no, record);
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
  if (n < 1 || n > SlotCount()) {
    RaiseCorrupt(RIZODA_FILECORRUPT,
                 "FirstFreeRecord " + std::to_string(n) + " outside the file's " +
                     std::to_string(SlotCount()) + " slots",
                 TFilePlace::Header());
  }
  TRecordPin pin;
  if (!GetRecord(hook, n, pin)) return false;
  std::int32_t link = pin->Link();
  if (pin->Status() == kSlotActive) {
    RaiseCorrupt(RIZODA_FILECORRUPT, "slot on the free-slot chain is active", RecordPlace(n));
  }
  if (link < 0 || link > SlotCount() || link == n) {
    RaiseCorrupt(RIZODA_FILECORRUPT,
                 "free-slot link " + std::to_string(link) +
                     (link == n ? " to itself"
                                : " outside the file's " + std::to_string(SlotCount()) + " slots"),
                 RecordPlace(n));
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
  if (record_no <= 0) {
    RaiseCorrupt(RIZODA_FILECORRUPT, "record number below 1 asked for", RecordPlace(record_no));
  }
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
  const bool walk = read_ahead && in_order;
  TRecord* record = FindCached(record_no, !walk);
  if (record == nullptr) {
    if (hook != nullptr && !FState->S().StrictChangeDetection && hook->BeginRead()) return false;
    if (record_no > SlotCount()) {
      RaiseCorrupt(RIZODA_FILECORRUPT,
                   "record number past the file's " + std::to_string(SlotCount()) + " slots",
                   RecordPlace(record_no));
    }
    int count = BlockCount(hook, record_no, walk, by_index, direction);
    const bool backward = direction == TReadDirection::kBackward;
    std::int32_t first = backward ? record_no - count + 1 : record_no;
    ReadBlock(first, count, walk, backward);
    record = FindCached(record_no, !walk);
    if (record == nullptr) {
      RaiseCorrupt(RIZODA_FILECORRUPT, "slot not read (the file ends before it)",
                   RecordPlace(record_no));
    }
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
void TDataFile::ReadBlock(std::int32_t first, int count, bool walk, bool backward) {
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
  LoadBlock(data, first, static_cast<int>(got / size), walk, backward);
}

int TDataFile::ScanSlots(TReadHook* hook, std::int32_t first, int count, std::uint8_t* out) {
  if (first <= 0) {
    RaiseCorrupt(RIZODA_FILECORRUPT, "record number below 1 asked for", RecordPlace(first));
  }
  const std::int64_t room = static_cast<std::int64_t>(SlotCount()) - first + 1;
  count = static_cast<int>(std::clamp<std::int64_t>(count, 0, room));
  if (count == 0) return 0;
  if (hook != nullptr && !FState->S().StrictChangeDetection && hook->BeginRead()) return -1;
  const std::size_t size = RecordSize();
  const std::size_t want = size * static_cast<std::size_t>(count);
  const std::size_t got = ReadAt(SlotOffset(first), out, want, /*allow_short=*/true);
  int filled = static_cast<int>(got / size);
  const bool scrambled = Encrypted();
  for (int i = 0; i < filled; ++i) {
    LoadSlotImage(out + static_cast<std::size_t>(i) * size, size, first + i, scrambled);
  }
  // Every other cached record holds what the file holds (a change by
  // another program empties the cache); only the dirty ones are newer, and
  // slots appended but not yet written exist only there.
  if (!FDirtyNos.empty()) {
    SortDirtyNos();
    const std::int32_t last = first + count - 1;
    for (auto it = std::lower_bound(FDirtyNos.begin(), FDirtyNos.end(), first);
         it != FDirtyNos.end() && *it <= last; ++it) {
      const TRecord* r = FIndex.Find(*it);
      if (r == nullptr || !r->FDirty) continue;
      const int i = *it - first;
      std::memcpy(out + static_cast<std::size_t>(i) * size, r->Image(), size);
      if (i == filled) ++filled;
    }
  }
  // A slot neither in the file nor changed here: the file is shorter than
  // its header says, which only a writer of this program may leave behind.
  if (filled < count && !ShortReadTolerated()) Raise(RIZODA_READERR);
  return filled;
}

// Scan resistance. A walk (reads in order with read-ahead) asks for each
// record once, as it passes: the records its blocks bring in enter at the
// cold end of the recency list, in the order the walk will pass them (the
// one passed first is evicted first), and no look of a walk makes a record
// recent (FindCached). A walk over a table larger than the cache then
// recycles the buffers of the blocks it has passed instead of pushing out
// what lookups use, and its working set stays a block or two; a table that
// fits stays cached whole. A record asked for by itself becomes recent.
void TDataFile::LoadBlock(const std::uint8_t* data, std::int32_t first, int count, bool walk,
                          bool backward) {
  std::size_t size = RecordSize();
  bool scrambled = Encrypted();
  // Which slots need a new buffer. The cached ones are not evicted below
  // (they lie in the read region), so they can be reloaded afterwards.
  FMissing.clear();
  FReload.clear();
  for (std::int32_t n = first; n < first + count; ++n) {
    TRecord* r = FIndex.Find(n);
    if (r == nullptr) {
      FMissing.push_back(n);
    } else {
      FReload.push_back(r);
    }
  }
  if (FMissing.empty()) {
    for (TRecord* r : FReload) {
      if (r->FPinCount == 0 && !r->FDirty) {
        r->LoadImage(data + (r->FRecordNo - first) * size, r->FRecordNo, scrambled);
      }
    }
    return;
  }
  FFresh.clear();
  try {
    // Room in the index first: the inserts below cannot fail then.
    FIndex.Reserve(FIndex.Count() + FMissing.size());
    AcquireBuffers(FMissing.size(), FFresh);
  } catch (...) {
    for (TRecord* r : FFresh) GiveBack(r);
    FFresh.clear();
    throw;
  }
  // Reload what is cached and free to change.
  for (TRecord* r : FReload) {
    if (r->FPinCount == 0 && !r->FDirty) {
      r->LoadImage(data + (r->FRecordNo - first) * size, r->FRecordNo, scrambled);
    }
  }
  // Cache the rest.
  for (std::size_t i = 0; i < FMissing.size(); ++i) {
    TRecord* r = FFresh[i];
    r->LoadImage(data + (FMissing[i] - first) * size, FMissing[i], scrambled);
    r->FDirty = false;
    FIndex.Insert(FMissing[i], r);
  }
  // Linked at the tail the last passed first, so that the tail ends with
  // the first one the walk passes.
  const std::size_t n = FMissing.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!walk) {
      LinkHead(FFresh[i]);
    } else {
      LinkTail(FFresh[backward ? i : n - 1 - i]);
    }
  }
  FFresh.clear();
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

// Records mostly become dirty in ascending order (appends, a walk that
// changes what it passes): the list is sorted only when a number came out of
// order, not on every look.
void TDataFile::SortDirtyNos() {
  if (FDirtySorted) return;
  std::sort(FDirtyNos.begin(), FDirtyNos.end());
  FDirtyNos.erase(std::unique(FDirtyNos.begin(), FDirtyNos.end()), FDirtyNos.end());
  FDirtySorted = true;
}

bool TDataFile::WriteDirtyRecords() {
  SortDirtyNos();
  std::vector<TRecord*> due;
  std::vector<std::int32_t> waiting;  // dirty, but pinned or being loaded
  for (std::int32_t n : FDirtyNos) {
    TRecord* r = FIndex.Find(n);
    if (r == nullptr || !r->FDirty) continue;
    if (r->FPinCount == 0 && !InReadRegion(n)) {
      due.push_back(r);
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
  FDirtyNos = std::move(waiting);  // in order, as the list was
  return wrote;
}

void TDataFile::DropCachedRecords() {
  for (TRecord* r = FHead; r != nullptr;) {
    TRecord* older = r->FOlder;
    Forget(r);
    r = older;
  }
  FHead = FTail = nullptr;
  FDirtyNos.clear();
  FDirtySorted = true;
  FLastAhead = 0;
  FCapacity = std::max(FCapacity, NominalCapacity());
  FIndex.Clear(NominalCapacity());
  FSlabs.Release(NominalCapacity());
}

// Evicts least recently used records first, as a full cache does; one walk
// from the tail, since the records it passes stay unevictable.
void TDataFile::TrimCache() {
  std::size_t target = NominalCapacity();
  bool wrote = false;
  TRecord* from = FTail;
  while (FIndex.Count() > target) {
    TRecord* victim = FindVictim(from);
    if (victim == nullptr && !wrote && !FState->InTransaction && !FState->TransactionLockHeld) {
      WriteDirtyRecords();
      wrote = true;
      from = FTail;
      continue;
    }
    if (victim == nullptr) break;
    from = victim->FNewer;
    Evict(victim);
    GiveBack(victim);
  }
  FCapacity = std::max(FIndex.Count(), target);
  FIndex.ShrinkTo(FCapacity);
  FSlabs.Release(FCapacity);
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
