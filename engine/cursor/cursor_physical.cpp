// Physical order (tables without a usable index), and what the visible set
// (visible_set.h) reads through the cursor: the deleted slots from
// Sys Deleted and the records of the range's keys.
//
// In physical order the position is a record number; the visible records are
// the members of VisibleRecords in ascending record order, and the sequence
// number is the count of visible records up to and including the current one.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_visible_reader.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

// --- Physical order --------------------------------------------------------------------

void TDataCursor::PhysicalFirst() {
  FPos.ClearGap();
  const std::int32_t n = FVisible.Records().NextMember(1);
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, 1);
}

void TDataCursor::PhysicalLast() {
  FPos.ClearGap();
  const std::int32_t n = FVisible.Records().PriorMember(FVisible.Records().Size());
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, FVisible.Count());
}

void TDataCursor::PhysicalMoveBy(std::int32_t n) {
  FPos.ClearGap();
  std::int32_t position = FPos.PhysicalRecordNo();
  std::int32_t counter = FPos.Sequence();
  const bool moved = n > 0 ? FVisible.Records().StepForward(position, n, counter)
                           : FVisible.Records().StepBackward(position, -n, counter);
  if (position != FPos.PhysicalRecordNo() && FVisible.Records().Contains(position)) {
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
  std::int32_t n = FVisible.Records().NextMember(record_no);
  if (n == 0) n = FVisible.Records().PriorMember(record_no);
  if (n == 0) {
    SetNowhere();
    return;
  }
  FPos.StorePhysical(n, FVisible.Records().CountBefore(n) + 1);
}

void TDataCursor::PhysicalSequence(std::int32_t n) {
  FPos.ClearGap();
  if (FVisible.Count() == 0) {
    SetNowhere();
    return;
  }
  if (n < 1) {
    PhysicalFirst();
    FPos.SetAtBOF(true);
    return;
  }
  if (n > FVisible.Count()) {
    PhysicalLast();
    FPos.SetAtEOF(true);
    return;
  }
  const std::int32_t m = FVisible.Records().NthMember(n);
  if (m == 0) {
    PhysicalLast();
    FPos.SetAtEOF(true);
    return;
  }
  FPos.StorePhysical(m, n);
}

// --- Bitmaps: what the visible set reads -------------------------------------------

std::int32_t TDataCursor::TVisibleReader::SlotCount() {
  return FCursor.FTable->DataFile().SlotCount();
}

std::int32_t TDataCursor::TVisibleReader::RecordCount() {
  return FCursor.FTable->IndexFile().ActiveRecordCount();
}

// The Sys Deleted keys with status 1, collected by one walk.
void TDataCursor::TVisibleReader::CollectDeletedRecords(TRecordsBitmap& deleted) {
  std::array<std::uint8_t, kSysDeletedKeySize> low{kSlotDeleted, 0, 0, 0, 0};
  std::array<std::uint8_t, kSysDeletedKeySize> high{kSlotDeleted, 0xFF, 0xFF, 0xFF, 0xFF};
  TDataCursor& c = FCursor;
  TBTree tree(c.FTable->IndexFile(), c.FDeletedKeys, &c,
              c.FResynchronizing ? c.FResyncPath : c.FPath);
  tree.CollectKeyRange(low.data(), high.data(), deleted);
}

bool TDataCursor::TVisibleReader::InRange(const std::uint8_t* record) const {
  std::array<std::uint8_t, kMaxKeySize> key{};
  return FCursor.BuildKey(record, key.data()) && FCursor.InRange(key.data());
}

std::int64_t TDataCursor::TVisibleReader::KeySequence(const std::uint8_t* record,
                                                      std::int32_t record_no) {
  TBTree tree = FCursor.Tree();
  return FCursor.KeySequence(tree, record, record_no);
}

TVisibleSetReader::TKeyRead TDataCursor::TVisibleReader::ReadKey(std::int32_t record_no,
                                                                 std::uint8_t* key) {
  TRecordPin pin;
  if (!FCursor.FTable->DataFile().GetRecord(&FCursor, record_no, pin)) return TKeyRead::kChanged;
  return FCursor.BuildKey(pin->Image(), key) ? TKeyRead::kBuilt : TKeyRead::kNoKey;
}

// The records of the range's keys. A range holding more than half of the
// index is collected through its complement, the keys before and after it,
// which are fewer to walk; the empty slots the complement also holds are
// removed with the active records (collected first).
void TDataCursor::CollectRangeRecords(TRecordsBitmap& range, const TRecordsBitmap& active) {
  if (FRangeFirstSeq == 0) {
    range.Clear();
    return;
  }
  TBTree tree = Tree();
  const std::int64_t inside = std::int64_t{FRangeLastSeq} - FRangeFirstSeq + 1;
  const std::int64_t total = tree.KeepsCounts() ? tree.KeyTotal() : 0;
  if (total <= 0 || inside * 2 <= total || !CollectOutsideRange(tree, total, range, active)) {
    tree.CollectKeyRange(FRangeStartKey.data(), FRangeEndKey.data(), range);
  }
}

// The complement path of CollectRangeRecords: the keys outside the range are
// found by position (the neighbours of RangeFirstSeq and RangeLastSeq), so a
// partial bound shared by several keys cannot blur the edge. False, with
// nothing kept, when a position cannot be found (the index changed): the
// caller then walks the range itself.
bool TDataCursor::CollectOutsideRange(TBTree& tree, std::int64_t total, TRecordsBitmap& range,
                                      const TRecordsBitmap& active) {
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
  part->SetSize(range.Size());
  range.Clear();
  if (FRangeFirstSeq > 1) {
    if (!ends(1, FRangeFirstSeq - 1)) return false;
    tree.CollectKeyRange(low.data(), high.data(), *part);
    range.UnionWith(*part);
  }
  if (FRangeLastSeq < total) {
    if (!ends(std::int64_t{FRangeLastSeq} + 1, total)) return false;
    tree.CollectKeyRange(low.data(), high.data(), *part);
    range.UnionWith(*part);
  }
  range.Invert();
  range.IntersectWith(active);
  return true;
}

// --- Bitmaps: the cursor's forwarders ----------------------------------------------------

void TDataCursor::DecideBitmapMode() {
  FVisible.DecideMode(PhysicalOrder());
}

void TDataCursor::RebuildBitmaps() {
  TVisibleReader reader(*this);
  FVisible.Rebuild(reader);
}

void TDataCursor::UpdateBitmapsForRecord(std::int32_t record_no, const std::uint8_t* buffer) {
  TVisibleReader reader(*this);
  FVisible.UpdateRecord(reader, record_no, buffer);
}

void TDataCursor::RemoveRecordFromBitmaps(std::int32_t record_no) {
  FVisible.RemoveRecord(record_no);
}

}  // namespace rizoda
