// Physical order (tables without a usable index) and the record bitmaps:
// the active records from Sys Deleted, the range's records, and the visible
// set that navigation in bitmap mode walks.
//
// In physical order the position is a record number; the visible records are
// the members of VisibleRecords in ascending record order, and the sequence
// number is the count of visible records up to and including the current one.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

// --- Physical order --------------------------------------------------------------------

void TDataCursor::PhysicalFirst() {
  FPos.ClearGap();
  const std::int32_t n = FVisibleRecords.NextMember(1);
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, 1);
}

void TDataCursor::PhysicalLast() {
  FPos.ClearGap();
  const std::int32_t n = FVisibleRecords.PriorMember(FVisibleRecords.Size());
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, FVisibleCount);
}

void TDataCursor::PhysicalMoveBy(std::int32_t n) {
  FPos.ClearGap();
  std::int32_t position = FPos.PhysicalRecordNo();
  std::int32_t counter = FPos.Sequence();
  const bool moved = n > 0 ? FVisibleRecords.StepForward(position, n, counter)
                           : FVisibleRecords.StepBackward(position, -n, counter);
  if (position != FPos.PhysicalRecordNo() && FVisibleRecords.Contains(position)) {
    FPos.SetPhysicalRecordNo(position);
    FPos.SetSequence(counter);
  }
  if (moved) {
    FPos.SettleOnKey();
  } else {
    FPos.SetAtEOF(n > 0);
    FPos.SetAtBOF(n < 0);
  }
}

// To record `record_no` or the first visible one after it, else the last one
// before it (a bookmark's rule): below 1 counts as 1, beyond the slots as the
// last slot.
void TDataCursor::PhysicalGoto(std::int32_t record_no) {
  FPos.ClearGap();
  const std::int32_t slots = FTable->DataFile().SlotCount();
  if (record_no < 1) record_no = 1;
  if (record_no > slots) record_no = slots;
  std::int32_t n = FVisibleRecords.NextMember(record_no);
  if (n == 0) n = FVisibleRecords.PriorMember(record_no);
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, FVisibleRecords.CountBefore(n) + 1);
}

void TDataCursor::PhysicalSequence(std::int32_t n) {
  FPos.ClearGap();
  if (FVisibleCount == 0) {
    SetNowhere();
    return;
  }
  if (n < 1) {
    PhysicalFirst();
    FPos.SetAtBOF(true);
    return;
  }
  if (n > FVisibleCount) {
    PhysicalLast();
    FPos.SetAtEOF(true);
    return;
  }
  const std::int32_t m = FVisibleRecords.NthMember(n);
  if (m == 0) {
    PhysicalLast();
    FPos.SetAtEOF(true);
    return;
  }
  FPos.StorePhysical(m, n);
}

// --- Bitmaps ---------------------------------------------------------------------------

void TDataCursor::DecideBitmapMode() {
  ForgetVisibleOrder();
  bool want = PhysicalOrder();
  for (const auto& filter : FFilters) want = want || filter->Active();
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

// Every slot is active when the record count says so; otherwise the deleted
// slots are the Sys Deleted keys with status 1, collected by one walk and
// inverted.
void TDataCursor::CollectActiveRecords() {
  const std::int32_t slots = FTable->DataFile().SlotCount();
  FActiveRecords.SetSize(slots);
  if (FTable->IndexFile().ActiveRecordCount() == slots) {
    FActiveRecords.Fill();
    return;
  }
  std::array<std::uint8_t, kSysDeletedKeySize> low{kSlotDeleted, 0, 0, 0, 0};
  std::array<std::uint8_t, kSysDeletedKeySize> high{kSlotDeleted, 0xFF, 0xFF, 0xFF, 0xFF};
  TBTree tree(FTable->IndexFile(), FDeletedKeys, this, FResynchronizing ? FResyncPath : FPath);
  tree.CollectKeyRange(low.data(), high.data(), FActiveRecords);
  FActiveRecords.Invert();
}

// The records of the range's keys. A range holding more than half of the
// index is collected through its complement, the keys before and after it,
// which are fewer to walk; the empty slots the complement also holds are
// removed with the active records (collected first).
void TDataCursor::CollectRangeRecords() {
  if (!FRangeActive || PhysicalOrder()) {
    FRangeRecords.SetSize(0);
    return;
  }
  FRangeRecords.SetSize(FTable->DataFile().SlotCount());
  if (FRangeFirstSeq == 0) {
    FRangeRecords.Clear();
    return;
  }
  TBTree tree = Tree();
  const std::int64_t inside = std::int64_t{FRangeLastSeq} - FRangeFirstSeq + 1;
  const std::int64_t total = tree.KeepsCounts() ? tree.KeyTotal() : 0;
  if (total <= 0 || inside * 2 <= total || !CollectOutsideRange(tree, total)) {
    tree.CollectKeyRange(FRangeStartKey.data(), FRangeEndKey.data(), FRangeRecords);
  }
}

// The complement path of CollectRangeRecords: the keys outside the range are
// found by position (the neighbours of RangeFirstSeq and RangeLastSeq), so a
// partial bound shared by several keys cannot blur the edge. False, with
// nothing kept, when a position cannot be found (the index changed): the
// caller then walks the range itself.
bool TDataCursor::CollectOutsideRange(TBTree& tree, std::int64_t total) {
  const std::size_t n = FKeys.KeySize();
  std::array<std::uint8_t, kMaxKeySize> low{};
  std::array<std::uint8_t, kMaxKeySize> high{};
  // The first and last key of a part outside the range; false when missing.
  auto ends = [&](std::int64_t from, std::int64_t to) {
    TLeafPosition a = tree.LocateSequence(from);
    if (!a) return false;
    std::memcpy(low.data(), a.Key(), n);
    a = TLeafPosition{};
    TLeafPosition b = tree.LocateSequence(to);
    if (!b) return false;
    std::memcpy(high.data(), b.Key(), n);
    return true;
  };
  TPooledBitmap part;
  part->SetSize(FRangeRecords.Size());
  FRangeRecords.Clear();
  if (FRangeFirstSeq > 1) {
    if (!ends(1, FRangeFirstSeq - 1)) return false;
    tree.CollectKeyRange(low.data(), high.data(), *part);
    FRangeRecords.UnionWith(*part);
  }
  if (FRangeLastSeq < total) {
    if (!ends(std::int64_t{FRangeLastSeq} + 1, total)) return false;
    tree.CollectKeyRange(low.data(), high.data(), *part);
    FRangeRecords.UnionWith(*part);
  }
  FRangeRecords.Invert();
  FRangeRecords.IntersectWith(FActiveRecords);
  return true;
}

// Each active filter's bitmap, in list order: it starts as the active
// records (within the range) and keeps those that pass. A dependent filter
// that no index answers fully tests only the records that passed the active
// filters before it. A filter that is one key range of few keys is built
// from its records instead, each checked against the active records and the
// range: no pass over every slot. Returns the number of filters built that
// way; FFewRecords then holds the members of the last one.
std::int32_t TDataCursor::BuildFilterBitmaps() {
  const bool ranged = FRangeActive && !PhysicalOrder();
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

void TDataCursor::BuildBitmapsOnce(std::int32_t slots) {
  ForgetVisibleOrder();
  FVisibleRecords.SetSize(slots);
  if (slots == 0) {
    FRangeRecords.SetSize(0);
    FActiveRecords.SetSize(0);
    for (const auto& filter : FFilters) filter->Bitmap().SetSize(0);
    FVisibleRecords.Clear();
    FVisibleCount = 0;
    return;
  }
  CollectActiveRecords();
  CollectRangeRecords();
  const std::int32_t listed = BuildFilterBitmaps();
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
    if (FRangeActive && !PhysicalOrder()) FVisibleRecords.IntersectWith(FRangeRecords);
  } else {
    FVisibleRecords.Assign(*active.front());
    for (std::size_t i = 1; i < active.size(); ++i) FVisibleRecords.IntersectWith(*active[i]);
  }
  FVisibleCount = FVisibleRecords.Count();
}

// A read that finds the table changed by another program (the cursor has
// resynchronised meanwhile) starts the whole build again: the slots, the
// range and the active records may all have moved.
void TDataCursor::RebuildBitmaps() {
  if (FBuildingBitmaps) return;
  FBuildingBitmaps = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FBuildingBitmaps};
  for (;;) {
    try {
      BuildBitmapsOnce(FTable->DataFile().SlotCount());
      return;
    } catch (const TFilterRestart&) {
    }
  }
}

void TDataCursor::UpdateBitmapsForRecord(std::int32_t record_no, const std::uint8_t* buffer) {
  if (!FBitmapMode || record_no < 1) return;
  ForgetVisibleOrder();
  const std::int32_t slots = std::max(FTable->DataFile().SlotCount(), record_no);
  if (FVisibleRecords.Size() < slots) FVisibleRecords.SetSize(slots);
  if (FActiveRecords.Size() < slots) FActiveRecords.SetSize(slots);
  const bool was_visible = FVisibleRecords.Contains(record_no);
  bool visible = true;
  if (FRangeActive && !PhysicalOrder()) {
    if (FRangeRecords.Size() < slots) FRangeRecords.SetSize(slots);
    std::array<std::uint8_t, kMaxKeySize> key{};
    const bool inside = BuildKey(buffer, key.data()) && InRange(key.data());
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
    if (filter->Test(buffer, record_no)) {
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

void TDataCursor::RemoveRecordFromBitmaps(std::int32_t record_no) {
  if (!FBitmapMode) return;
  ForgetVisibleOrder();
  FRangeRecords.Exclude(record_no);
  FActiveRecords.Exclude(record_no);
  for (const auto& filter : FFilters) filter->Bitmap().Exclude(record_no);
  if (FVisibleRecords.Contains(record_no)) {
    FVisibleRecords.Exclude(record_no);
    --FVisibleCount;
  }
}

}  // namespace rizoda
