#include "engine/cursor/visible_set.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/cursor_filter.h"
#include "engine/index/index_file_layout.h"

namespace rizoda {

TVisibleSet::TVisibleSet() = default;
TVisibleSet::~TVisibleSet() = default;

// --- Filters ------------------------------------------------------------------------------

void TVisibleSet::AddFilter(std::unique_ptr<TFilter> filter) {
  if (filter->Dependent()) {
    FFilters.push_back(std::move(filter));
    return;
  }
  const auto first_dependent =
      std::find_if(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Dependent(); });
  FFilters.insert(first_dependent, std::move(filter));
}

std::size_t TVisibleSet::FilterIndex(const TFilter* filter) const {
  for (std::size_t i = 0; i < FFilters.size(); ++i) {
    if (FFilters[i].get() == filter) return i;
  }
  return FFilters.size();
}

bool TVisibleSet::EraseFilter(std::size_t i) {
  const bool was_active = FFilters[i]->Active();
  FFilters.erase(FFilters.begin() + static_cast<std::ptrdiff_t>(i));
  return was_active;
}

bool TVisibleSet::ClearFilters() {
  const bool was_active = AnyFilterActive();
  FFilters.clear();
  return was_active;
}

bool TVisibleSet::AnyFilterActive() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Active(); });
}

// --- Bitmap mode ------------------------------------------------------------------------

void TVisibleSet::DecideMode(bool physical_order) {
  ForgetOrder();
  const bool want = physical_order || AnyFilterActive();
  if (!want && FBitmapMode) {
    // The buffers stay for the next filter: a table of a million slots
    // would otherwise allocate and zero three sets of 125 KB each time.
    // The active records are left as they are: every build collects them
    // anew, and refilling a set that is still full costs nothing.
    FVisibleRecords.ResetKeepingBuffer();
    FRangeRecords.ResetKeepingBuffer();
    FVisibleCount = 0;
  }
  FBitmapMode = want;
}

void TVisibleSet::Release() noexcept {
  FFilters.clear();
  FVisibleRecords.SetSize(0);
  FRangeRecords.SetSize(0);
  FActiveRecords.SetSize(0);
  FBitmapMode = false;
  FVisibleCount = 0;
}

// --- Building the bitmaps -------------------------------------------------------------

// Every slot is active when the record count says so; otherwise the deleted
// slots are collected and inverted.
void TVisibleSet::CollectActiveRecords(TVisibleSetReader& reader) {
  const std::int32_t slots = reader.SlotCount();
  FActiveRecords.SetSize(slots);
  if (reader.RecordCount() == slots) {
    FActiveRecords.Fill();
    return;
  }
  reader.CollectDeletedRecords(FActiveRecords);
  FActiveRecords.Invert();
}

void TVisibleSet::CollectRangeRecords(TVisibleSetReader& reader) {
  if (!reader.Ranged()) {
    FRangeRecords.SetSize(0);
    return;
  }
  FRangeRecords.SetSize(reader.SlotCount());
  reader.CollectRangeRecords(FRangeRecords, FActiveRecords);
}

// Each active filter's bitmap, in list order: it starts as the active
// records (within the range) and keeps those that pass. A dependent filter
// that no index answers fully tests only the records that passed the active
// filters before it. A filter that is one key range of few keys is built
// from its records instead, each checked against the active records and the
// range: no pass over every slot. Returns the number of filters built that
// way; FFewRecords then holds the members of the last one.
std::int32_t TVisibleSet::BuildFilterBitmaps(TVisibleSetReader& reader) {
  const bool ranged = reader.Ranged();
  std::int32_t listed = 0;
  for (std::size_t i = 0; i < FFilters.size(); ++i) {
    TFilter& filter = *FFilters[i];
    if (!filter.Active()) continue;
    TRecordsBitmap& bitmap = filter.Bitmap();
    if (filter.ListFewRecords(FActiveRecords.Size(), FFewRecords)) {
      bitmap.SetSize(FActiveRecords.Size());
      bitmap.Clear();
      std::size_t kept = 0;
      for (const std::int32_t r : FFewRecords) {
        if (!FActiveRecords.Contains(r) || (ranged && !FRangeRecords.Contains(r)) ||
            bitmap.Contains(r)) {
          continue;
        }
        bitmap.Include(r);
        FFewRecords[kept++] = r;
      }
      FFewRecords.resize(kept);
      ++listed;
      continue;
    }
    bitmap.Assign(FActiveRecords);
    if (ranged) bitmap.IntersectWith(FRangeRecords);
    if (filter.Dependent() && filter.Level() != 2) {
      for (std::size_t j = 0; j < i; ++j) {
        if (FFilters[j]->Active()) bitmap.IntersectWith(FFilters[j]->Bitmap());
      }
    }
    filter.Evaluate(bitmap);
  }
  return listed;
}

void TVisibleSet::BuildOnce(TVisibleSetReader& reader, std::int32_t slots) {
  ForgetOrder();
  FVisibleRecords.SetSize(slots);
  if (slots == 0) {
    FRangeRecords.SetSize(0);
    FActiveRecords.SetSize(0);
    for (const auto& filter : FFilters) filter->Bitmap().SetSize(0);
    FVisibleRecords.Clear();
    FVisibleCount = 0;
    return;
  }
  CollectActiveRecords(reader);
  CollectRangeRecords(reader);
  const std::int32_t listed = BuildFilterBitmaps(reader);
  // Every filter's bitmap lies within the active records and the range
  // already: the visible set is their intersection.
  std::vector<const TRecordsBitmap*> active;
  for (const auto& filter : FFilters) {
    if (filter->Active()) active.push_back(&filter->Bitmap());
  }
  if (active.size() == 1 && listed == 1) {
    // One filter of few records: the visible set is its list.
    FVisibleRecords.Clear();
    for (const std::int32_t r : FFewRecords) FVisibleRecords.Include(r);
    FVisibleCount = static_cast<std::int32_t>(FFewRecords.size());
    return;
  }
  if (active.size() == 1) {
    // The common case: copied and counted in one pass.
    FVisibleCount = FVisibleRecords.AssignCounting(*active.front());
    return;
  }
  if (active.empty()) {
    FVisibleRecords.Assign(FActiveRecords);
    if (reader.Ranged()) FVisibleRecords.IntersectWith(FRangeRecords);
  } else {
    FVisibleRecords.Assign(*active.front());
    for (std::size_t i = 1; i < active.size(); ++i) FVisibleRecords.IntersectWith(*active[i]);
  }
  FVisibleCount = FVisibleRecords.Count();
}

// A read that finds the table changed by another program (the cursor has
// resynchronised meanwhile) starts the whole build again: the slots, the
// range and the active records may all have moved.
void TVisibleSet::Rebuild(TVisibleSetReader& reader) {
  if (FBuilding) return;
  FBuilding = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FBuilding};
  for (;;) {
    try {
      BuildOnce(reader, reader.SlotCount());
      return;
    } catch (const TFilterRestart&) {
    }
  }
}

// --- The cursor's own writes: the bitmaps -----------------------------------------------

void TVisibleSet::UpdateRecord(TVisibleSetReader& reader, std::int32_t record_no,
                               const std::uint8_t* record) {
  if (!FBitmapMode || record_no < 1) return;
  ForgetOrder();
  const std::int32_t slots = std::max(reader.SlotCount(), record_no);
  if (FVisibleRecords.Size() < slots) FVisibleRecords.SetSize(slots);
  if (FActiveRecords.Size() < slots) FActiveRecords.SetSize(slots);
  const bool was_visible = FVisibleRecords.Contains(record_no);
  bool visible = true;
  if (reader.Ranged()) {
    if (FRangeRecords.Size() < slots) FRangeRecords.SetSize(slots);
    const bool inside = reader.InRange(record);
    if (inside) {
      FRangeRecords.Include(record_no);
    } else {
      FRangeRecords.Exclude(record_no);
    }
    visible = inside;
  }
  FActiveRecords.Include(record_no);
  for (const auto& filter : FFilters) {
    if (!filter->Active()) continue;
    TRecordsBitmap& bitmap = filter->Bitmap();
    if (bitmap.Size() < slots) bitmap.SetSize(slots);
    if (filter->Test(record, record_no)) {
      bitmap.Include(record_no);
    } else {
      bitmap.Exclude(record_no);
      visible = false;
    }
  }
  if (visible) {
    FVisibleRecords.Include(record_no);
  } else {
    FVisibleRecords.Exclude(record_no);
  }
  // Counted by the change alone: a count of the whole bitmap after every
  // write would cost a pass over the slots per record changed.
  FVisibleCount += (visible ? 1 : 0) - (was_visible ? 1 : 0);
}

void TVisibleSet::RemoveRecord(std::int32_t record_no) {
  if (!FBitmapMode) return;
  ForgetOrder();
  FRangeRecords.Exclude(record_no);
  FActiveRecords.Exclude(record_no);
  for (const auto& filter : FFilters) filter->Bitmap().Exclude(record_no);
  if (FVisibleRecords.Contains(record_no)) {
    FVisibleRecords.Exclude(record_no);
    --FVisibleCount;
  }
}

// --- The visible order and keys -----------------------------------------------------------

TVisibleOrder& TVisibleSet::StartOrder() {
  FVisibleOrderValid = true;
  ++FOrderBuilds;
  FVisibleOrder.Clear();
  FVisibleOrder.Reserve(static_cast<std::size_t>(std::max(FVisibleCount, 0)));
  return FVisibleOrder;
}

namespace {

// A filter counts as sparse when walking the hidden keys between two visible
// ones would cost more than a descent: fewer than one visible record in
// this many keys. Up to kMaxJumpKeys records' keys are kept for it.
constexpr std::int64_t kSparseKeysPerVisible = 512;
constexpr std::int32_t kMaxJumpKeys = 4096;

}  // namespace

bool TVisibleSet::Sparse(std::int32_t record_count) const {
  return FBitmapMode && FVisibleCount > 0 && FVisibleCount <= kMaxJumpKeys &&
         std::int64_t{FVisibleCount} * kSparseKeysPerVisible < record_count;
}

int TVisibleSet::EnsureKeys(TVisibleSetReader& reader) {
  if (FVisibleKeysValid && FVisibleKeysSnapshot == reader.Snapshot()) return 1;
  return CollectKeys(reader);
}

// The visible records' keys, read from the records, sorted.
int TVisibleSet::CollectKeys(TVisibleSetReader& reader) {
  const TKeyContext& k = reader.Keys();
  const std::size_t n = k.KeySize();
  // A read that resynchronises takes a new snapshot (and may collect the
  // keys of the new state itself): this collection is then stale.
  const TChangeCounters start = reader.Snapshot();
  std::vector<std::uint8_t> keys;
  keys.reserve(static_cast<std::size_t>(FVisibleCount) * n);
  for (std::int32_t r = FVisibleRecords.NextMember(1); r != 0;
       r = FVisibleRecords.NextMember(r + 1)) {
    keys.resize(keys.size() + n);
    const TVisibleSetReader::TKeyRead read = reader.ReadKey(r, keys.data() + keys.size() - n);
    if (read == TVisibleSetReader::TKeyRead::kChanged || reader.Snapshot() != start) return 0;
    if (read == TVisibleSetReader::TKeyRead::kNoKey) return -1;
    if (r == INT32_MAX) break;
  }
  const std::size_t count = keys.size() / n;
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return k.CompareKeys(keys.data() + a * n, keys.data() + b * n, n) < 0;
  });
  FVisibleKeys.resize(keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(FVisibleKeys.data() + i * n, keys.data() + order[i] * n, n);
  }
  FVisibleKeysSnapshot = reader.Snapshot();
  FVisibleKeysValid = true;
  ++FOrderBuilds;
  return 1;
}

std::size_t TVisibleSet::KeyLowerBound(const TKeyContext& keys, const std::uint8_t* key) const {
  const std::size_t n = keys.KeySize();
  std::size_t low = 0;
  std::size_t high = FVisibleKeys.size() / n;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (keys.CompareKeys(FVisibleKeys.data() + middle * n, key, n) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

const std::uint8_t* TVisibleSet::NeighbourKey(const TKeyContext& keys, const std::uint8_t* key,
                                              bool forward) const {
  const std::size_t n = keys.KeySize();
  const std::size_t count = FVisibleKeys.size() / n;
  // Binary search: the first key above `key` (forward) or the last below.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int c = keys.CompareKeys(FVisibleKeys.data() + middle * n, key, n);
    if (forward ? c <= 0 : c < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (forward ? low == count : low == 0) return nullptr;
  return FVisibleKeys.data() + (forward ? low : low - 1) * n;
}

// --- The cursor's own writes: the lists -----------------------------------------------

TVisibleSet::TOrderCarry TVisibleSet::CaptureOrder(TVisibleSetReader& reader,
                                                   const std::uint8_t* old_record,
                                                   std::int32_t record_no) {
  TOrderCarry carry;
  if (!NumbersHiddenKeys(reader) || CurrentOrder(reader.Snapshot()) == nullptr) return carry;
  try {
    // Without key counts in the pages a sequence number costs a walk.
    if (!reader.KeepsCounts()) return carry;
    if (old_record != nullptr) {
      carry.OldSequence = reader.KeySequence(old_record, record_no);
      if (carry.OldSequence == 0) return carry;
    }
  } catch (...) {
    return carry;
  }
  carry.KeysValid = FVisibleKeysValid && FVisibleKeysSnapshot == reader.Snapshot();
  carry.Builds = FOrderBuilds;
  carry.Valid = true;
  return carry;
}

void TVisibleSet::CarryOrder(TVisibleSetReader& reader, const TOrderCarry& carry,
                             const std::uint8_t* old_record, const std::uint8_t* new_record,
                             std::int32_t record_no) {
  // A list collected during the write already numbers the new state.
  if (!carry.Valid || carry.Builds != FOrderBuilds || !NumbersHiddenKeys(reader)) return;
  ForgetOrder();
  const TKeyContext& keys = reader.Keys();
  const std::size_t n = keys.KeySize();
  std::array<std::uint8_t, kMaxKeySize> old_key{};
  std::array<std::uint8_t, kMaxKeySize> new_key{};
  try {
    if (old_record != nullptr && !reader.BuildKey(old_record, old_key.data())) return;
    const bool visible = new_record != nullptr && FVisibleRecords.Contains(record_no);
    if (new_record == nullptr) {
      FVisibleOrder.KeyRemoved(carry.OldSequence);
    } else if (!reader.BuildKey(new_record, new_key.data())) {
      return;
    } else if (old_record != nullptr && std::memcmp(old_key.data(), new_key.data(), n) == 0) {
      // The key stayed: only whether the record is shown may have changed.
      FVisibleOrder.SetListed(carry.OldSequence, visible);
    } else {
      const std::int64_t sequence = reader.KeySequence(new_record, record_no);
      if (sequence == 0) return;
      if (old_record != nullptr) FVisibleOrder.KeyRemoved(carry.OldSequence);
      FVisibleOrder.KeyInserted(sequence, visible);
    }
  } catch (...) {
    return;
  }
  FVisibleOrderValid = true;
  FVisibleOrderSnapshot = reader.Snapshot();
  // The sparse filter's keys: a deleted record's key goes; other changes
  // collect them again when they are next needed.
  if (carry.KeysValid && new_record == nullptr) {
    const std::size_t low = KeyLowerBound(keys, old_key.data());
    if (low < FVisibleKeys.size() / n &&
        keys.CompareKeys(FVisibleKeys.data() + low * n, old_key.data(), n) == 0) {
      const auto at = FVisibleKeys.begin() + static_cast<std::ptrdiff_t>(low * n);
      FVisibleKeys.erase(at, at + static_cast<std::ptrdiff_t>(n));
    }
    FVisibleKeysValid = true;
    FVisibleKeysSnapshot = reader.Snapshot();
  }
}

}  // namespace rizoda
