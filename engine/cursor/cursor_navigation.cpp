// Navigation in index order: change detection, the crack model, moving by
// keys, loading records with read-ahead, counting and numbering positions.
//
// Crack states and the moves between them (index and physical order alike):
//
//                 GoFirstVisible / GetNextRecord        MoveBy(+1) fails
//   BOF crack  ---------------------------------> key ------------------> EOF crack
//   (AtBOF)    <--------------------------------- key <------------------ (AtEOF)
//                 MoveBy(-1) fails                      GoLastVisible / GetPriorRecord
//
//   MoveToBegin: -> BOF crack    MoveToEnd: -> EOF crack
//   no visible key (empty table, empty range, filter shows nothing): nowhere
//   (AtBOF and AtEOF, SequenceNumber 0); every move from nowhere stays there.
//
// On a crack the position still designates the first (last) visible key, so
// a failing step keeps the key it had reached.
//
// After a change by another cursor or program (Resynchronize):
//
//   crack          stays that crack, at the first (last) visible key now
//   key still there  stays on it
//   key gone       on the key after it (on the last key when none follows),
//                  with the step towards the lost key pending: the next
//                  GetNextRecord (GetPriorRecord when it stands before the
//                  lost key) shows the record it stands on. GetCurrentRecord
//                  shows it too and settles the position there.
#include <algorithm>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

// --- Change detection ---------------------------------------------------------------

TDataCursor::TReadScope::TReadScope(TDataCursor& cursor, bool begin_read) : FCursor(cursor) {
  cursor.RequireOpen();
  try {
    if (begin_read) {
      cursor.BeginRead();
    } else {
      cursor.CheckForChanges();
    }
  } catch (...) {
    try {
      cursor.EndRead();
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
}

TDataCursor::TReadScope::~TReadScope() {
  try {
    FCursor.EndRead();
  } catch (...) {  // an unlock failure counts as released (data_table.h)
  }
}

void TDataCursor::CheckForChanges() {
  RequireOpen();
  if (FNoLocking) return;
  const bool strict = FTable->State().S().StrictChangeDetection;
  if (FExclusive || FSharedExclusive) {
    // An exclusive table changes only through this program's cursors: a
    // sibling cursor's write moves the counters in memory. The original
    // exclusive cursor is checked too whenever it has siblings, or it would
    // keep counts and positions its clone has made stale.
    if (FTable->CursorCount() <= 1) return;
    if (FTable->Counters() != FChangeSnapshot) Resynchronize();
    return;
  }
  if (strict) {
    BeginRead();
  } else if (FTable->Counters() != FChangeSnapshot) {
    Resynchronize();
  }
}

bool TDataCursor::BeginRead() {
  if (!FOpen || FNoLocking || FResynchronizing) return false;
  const bool changed = FTable->LockRead();
  if (changed || FTable->Counters() != FChangeSnapshot) {
    Resynchronize();
    return true;
  }
  return false;
}

void TDataCursor::EndRead() {
  if (FTable != nullptr && FTable->ReadLockHeld()) FTable->UnlockRead();
}

void TDataCursor::Resynchronize() {
  if (FResynchronizing) return;
  FResynchronizing = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FResynchronizing};
  std::array<std::uint8_t, kMaxKeySize> bookmark{};
  const bool was_nowhere = Nowhere();
  const bool was_bof = FPos.OnBOFCrack();
  const bool was_eof = FPos.OnEOFCrack();
  const std::int8_t gap = FPos.Gap();
  GetBookmark(bookmark.data());
  FChangeSnapshot = FTable->Counters();
  FResyncPath.Clear();
  Recount();
  // A crack is kept whatever changed at the ends: seeking its old key would
  // put a cursor before the first record onto the old first one when
  // records were inserted before it, and its next step would pass them.
  if (was_nowhere || was_bof) {
    GoFirstVisible();
    FPos.ToBOFCrack();
    LoadRecord(TDir::kForward);
    return;
  }
  if (was_eof) {
    GoLastVisible();
    FPos.ToEOFCrack();
    LoadRecord(TDir::kBackward);
    return;
  }
  GotoBookmark(bookmark.data(), true, true);
  if (Nowhere()) return;
  // The key reached is not the one left: the step towards the lost key must
  // land here, not pass this record. Found again, the cursor keeps what an
  // earlier resynchronisation left pending.
  std::array<std::uint8_t, kMaxKeySize> here{};
  GetBookmark(here.data());
  const int order = CompareBookmarks(here.data(), bookmark.data());
  FPos.SetGap(order == 0 ? gap : static_cast<std::int8_t>(order > 0 ? 1 : -1));
}

bool TDataCursor::TakeResyncGap(TDir dir) {
  return FPos.TakeGap(static_cast<int>(dir));
}

// --- Positions ------------------------------------------------------------------

TBTree TDataCursor::Tree() {
  return TBTree(FTable->IndexFile(), FKeys, this, FResynchronizing ? FResyncPath : FPath);
}

void TDataCursor::SetNowhere() {
  FPos.SetNowhere();
}

void TDataCursor::StorePosition(const TLeafPosition& at, std::int64_t sequence) {
  FPos.StoreKey(at.PageNo(), at.Slot, at.Key(), FKeys.KeySize(), at.RecordNo(), sequence);
}

// The 1-based position of a key among all keys of the index. Indexes that
// keep no key counts (Sys Text, NoKeyCounts) know only the part on the leaf;
// the leaves to its left are then counted, page by page.
std::int64_t TDataCursor::SequenceOf(TBTree& tree, const TLeafPosition& at) {
  if (tree.KeepsCounts()) return at.SequenceNumber();
  std::int64_t before = at.Slot - 1;
  std::int32_t page_no = at.Leaf->PrevPage();
  std::int64_t guard = FTable->IndexFile().NextPageNo();
  while (page_no != 0 && guard-- > 0) {
    TPageRef leaf = tree.ReadLeaf(page_no);
    if (!leaf) break;  // restarted: the caller's position is only approximate now
    before += leaf->EntryCount();
    page_no = leaf->PrevPage();
  }
  return before + 1;
}

bool TDataCursor::InRange(const std::uint8_t* key) const {
  if (!FRangeActive) return true;
  const std::size_t n = FKeys.KeySize();
  return FKeys.CompareKeys(key, FRangeStartKey.data(), n) >= 0 &&
         FKeys.CompareKeys(key, FRangeEndKey.data(), n) <= 0;
}

bool TDataCursor::Visible(const TLeafPosition& at) const {
  if (!InRange(at.Key())) return false;
  return !FVisible.BitmapMode() || FVisible.Records().Contains(at.RecordNo());
}

// One step at a time in `dir` until a visible key: kMoved on it, kEnd when the
// index or the range runs out (`at` is then no position to keep), kRestart
// when the cursor resynchronised.
TStep TDataCursor::StepToVisible(TBTree& tree, TLeafPosition& at, TDir dir,
                                 std::int64_t& sequence) {
  const std::size_t n = FKeys.KeySize();
  TStep jumped = TStep::kEnd;
  if (JumpToVisible(tree, at, dir, sequence, jumped)) return jumped;
  for (;;) {
    TStep step = dir == TDir::kForward ? tree.StepForward(at) : tree.StepBackward(at);
    if (step != TStep::kMoved) return step;
    sequence += static_cast<int>(dir);
    if (FRangeActive) {
      if (dir == TDir::kForward && FKeys.CompareKeys(at.Key(), FRangeEndKey.data(), n) > 0) {
        return TStep::kEnd;
      }
      if (dir == TDir::kBackward && FKeys.CompareKeys(at.Key(), FRangeStartKey.data(), n) < 0) {
        return TStep::kEnd;
      }
    }
    if (!FVisible.BitmapMode() || FVisible.Records().Contains(at.RecordNo())) return TStep::kMoved;
    SkipHiddenOnLeaf(at, dir, sequence);
  }
}

// Under a filter most keys may be hidden: the rest of a hidden run on the
// current leaf is passed with one bitmap test per key, without a step's
// checks. `at` stops on the last hidden key before a visible one (or on the
// leaf's last key), so the next step lands on the visible key or crosses to
// the next leaf as usual. Keys beyond the range end are never visible, so
// the run may pass them: the next step's range check ends the walk.
void TDataCursor::SkipHiddenOnLeaf(TLeafPosition& at, TDir dir, std::int64_t& sequence) const {
  const TPage& leaf = *at.Leaf;
  int slot = at.Slot;
  if (dir == TDir::kForward) {
    const int last = leaf.EntryCount();
    while (slot < last && !FVisible.Records().Contains(leaf.Value(slot + 1))) ++slot;
  } else {
    while (slot > 1 && !FVisible.Records().Contains(leaf.Value(slot - 1))) --slot;
  }
  const int moved = slot - at.Slot;
  at.Slot = slot;
  at.KeysBefore += moved;
  sequence += moved;
}

// The leaf of the current position read again (it may have changed since):
// the slot clamped to the page. When the page no longer holds the current key
// there (a change this cursor was not told of), the key is sought anew; a key
// that is gone leaves the step towards it pending, as Resynchronize does.
// False on a restart.
bool TDataCursor::ReadCurrentLeaf(TBTree& tree, TLeafPosition& at) {
  TPageRef leaf = tree.ReadLeaf(FPos.PageNo());
  if (!leaf) return false;
  const std::size_t n = FKeys.KeySize();
  if (leaf->IsLeaf() && leaf->EntryCount() > 0) {
    int slot = std::clamp(FPos.Slot(), 1, leaf->EntryCount());
    if (leaf->Value(slot) == FPos.KeyRecordNo() &&
        std::memcmp(leaf->Key(slot), FPos.Key(), n) == 0) {
      at.Leaf = std::move(leaf);
      at.Slot = slot;
      at.KeysBefore = FPos.Sequence() - 1;
      return true;
    }
  }
  leaf.Release();
  TLeafPosition found = tree.SeekFirstNotBelow(FPos.Key());
  if (!found) found = tree.Last();
  if (!found) return false;
  const int order = FKeys.CompareKeys(found.Key(), FPos.Key(), n);
  const std::int8_t gap = FPos.Gap();
  StorePosition(found, SequenceOf(tree, found));
  FPos.SetGap(order == 0 ? gap : static_cast<std::int8_t>(order > 0 ? 1 : -1));
  at = std::move(found);
  at.KeysBefore = FPos.Sequence() - 1;
  return true;
}

void TDataCursor::GoFirstVisible() {
  if (PhysicalOrder()) {
    PhysicalFirst();
    return;
  }
  if (GetRecordCount() == 0) {
    SetNowhere();
    return;
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TBTree tree = Tree();
    TLeafPosition at = FRangeActive ? tree.SeekFirstNotBelow(FRangeStartKey.data()) : tree.First();
    if (!at ||
        (FRangeActive && FKeys.CompareKeys(at.Key(), FRangeEndKey.data(), FKeys.KeySize()) > 0)) {
      SetNowhere();
      return;
    }
    std::int64_t sequence = SequenceOf(tree, at);
    if (!Visible(at)) {
      TStep step = StepToVisible(tree, at, TDir::kForward, sequence);
      if (step == TStep::kRestart) continue;
      if (step == TStep::kEnd) {
        SetNowhere();
        return;
      }
    }
    StorePosition(at, sequence);
    FPos.SettleOnKey();
    return;
  }
  Raise(RIZODA_INDEXCORRUPT);
}

void TDataCursor::GoLastVisible() {
  if (PhysicalOrder()) {
    PhysicalLast();
    return;
  }
  if (GetRecordCount() == 0) {
    SetNowhere();
    return;
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TBTree tree = Tree();
    TLeafPosition at = FRangeActive ? tree.SeekLastNotAbove(FRangeEndKey.data()) : tree.Last();
    if (!at ||
        (FRangeActive && FKeys.CompareKeys(at.Key(), FRangeStartKey.data(), FKeys.KeySize()) < 0)) {
      SetNowhere();
      return;
    }
    std::int64_t sequence = SequenceOf(tree, at);
    if (!Visible(at)) {
      TStep step = StepToVisible(tree, at, TDir::kBackward, sequence);
      if (step == TStep::kRestart) continue;
      if (step == TStep::kEnd) {
        SetNowhere();
        return;
      }
    }
    StorePosition(at, sequence);
    FPos.SettleOnKey();
    return;
  }
  Raise(RIZODA_INDEXCORRUPT);
}

// The scroll's common case: one key forward (+1) or backward (-1) on the
// leaf that holds the current key, which still holds it there. False when
// the step leaves the leaf or anything is not as expected: the general path
// then decides.
bool TDataCursor::StepWithinLeaf(int step) {
  TPageRef leaf = FTable->IndexFile().Fetch(FActiveIndex, FPos.PageNo(), this);
  if (!leaf || !leaf->IsLeaf()) return false;
  const int slot = FPos.Slot();
  const int next = slot + step;
  if (slot < 1 || slot > leaf->EntryCount() || next < 1 || next > leaf->EntryCount()) {
    return false;
  }
  const std::size_t n = FKeys.KeySize();
  if (leaf->Value(slot) != FPos.KeyRecordNo() || std::memcmp(leaf->Key(slot), FPos.Key(), n) != 0) {
    return false;
  }
  const std::uint8_t* key = leaf->Key(next);
  if (FRangeActive && (step > 0 ? FKeys.CompareKeys(key, FRangeEndKey.data(), n) > 0
                                : FKeys.CompareKeys(key, FRangeStartKey.data(), n) < 0)) {
    return false;
  }
  FPos.StepOnLeaf(next, key, n, leaf->Value(next), step);
  return true;
}

// |n| visible keys forward (n > 0) or backward. Each step is stored as it is
// made, so a restart (the cursor resynchronised meanwhile) goes on from the
// new place with the steps still to make. A failing step sets the crack flag
// of its direction and keeps the last key reached. A step a
// resynchronisation left pending is made by staying on the key reached.
void TDataCursor::MoveBy(std::int32_t n) {
  if (n == 0 || Nowhere()) return;
  const TDir dir = n > 0 ? TDir::kForward : TDir::kBackward;
  std::int64_t remaining = n > 0 ? static_cast<std::int64_t>(n) : -static_cast<std::int64_t>(n);
  if (TakeResyncGap(dir) && --remaining == 0) return;
  if (PhysicalOrder()) {
    PhysicalMoveBy(static_cast<std::int32_t>(dir == TDir::kForward ? remaining : -remaining));
    return;
  }
  if (remaining == 1 && !FVisible.BitmapMode() && StepWithinLeaf(static_cast<int>(dir))) return;
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TBTree tree = Tree();
    TLeafPosition at;
    if (!ReadCurrentLeaf(tree, at)) continue;
    if (Nowhere()) return;
    if (TakeResyncGap(dir) && --remaining == 0) return;
    std::int64_t sequence = FPos.Sequence();
    bool restarted = false;
    while (remaining > 0) {
      TStep step = StepToVisible(tree, at, dir, sequence);
      if (step == TStep::kRestart) {
        restarted = true;
        break;
      }
      if (step == TStep::kEnd) {
        FPos.SetAtEOF(dir == TDir::kForward);
        FPos.SetAtBOF(dir == TDir::kBackward);
        return;
      }
      --remaining;
      StorePosition(at, sequence);
      FPos.SettleOnKey();
    }
    if (!restarted) return;
    if (Nowhere()) return;
  }
  Raise(RIZODA_INDEXCORRUPT);
}

// --- Records --------------------------------------------------------------------------

int TDataCursor::ConsecutiveRecordsAhead(std::int32_t record_no, TReadDirection direction,
                                         int limit) {
  if (!FOpen || limit <= 0) return 0;
  const int step = direction == TReadDirection::kBackward ? -1 : 1;
  if (PhysicalOrder()) {
    int run = 0;
    while (run < limit && FVisible.Records().Contains(record_no + step * (run + 1))) ++run;
    return run;
  }
  const TPage* leaf = FTable->IndexFile().Cache().CachedPage(FActiveIndex, FPos.PageNo());
  if (leaf == nullptr || !leaf->IsLeaf() || FPos.Slot() < 1 || FPos.Slot() > leaf->EntryCount() ||
      leaf->Value(FPos.Slot()) != record_no) {
    return 0;
  }
  return leaf->ConsecutiveRun(FPos.Slot(), limit, step);
}

// The record at the position into CurrentRecord, read ahead in `dir`; blank
// when there is none. A read abandoned because the cursor resynchronised is
// made again at the new position.
void TDataCursor::LoadRecord(TDir dir) {
  TDataFile& data = FTable->DataFile();
  std::uint8_t* image = FCurrentRecord->Image();
  const auto direction =
      dir == TDir::kForward ? TReadDirection::kForward : TReadDirection::kBackward;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::int32_t n = CurrentRecordNo();
    if (n == 0) {
      std::memset(image, 0, FRecordSize);
      return;
    }
    // A key may only name an existing slot: never let a damaged index make
    // the data file append one.
    if (n < 1 || n > data.SlotCount()) {
      data.RaiseCorrupt(RIZODA_FILECORRUPT,
                        "the index names a record outside the file's " +
                            std::to_string(data.SlotCount()) + " slots",
                        data.RecordPlace(n));
    }
    TRecordPin pin;
    if (!data.GetRecord(attempt < 2 ? this : nullptr, n, pin, true, !PhysicalOrder(), direction)) {
      continue;
    }
    const std::size_t size = std::min<std::size_t>(pin->Size(), FRecordSize);
    std::memcpy(image, pin->Image(), size);
    if (size < FRecordSize) std::memset(image + size, 0, FRecordSize - size);
    pin.Release();
    EvaluateComputedFields(image);
    return;
  }
}

void TDataCursor::CopyOut(std::uint8_t* buffer) const {
  if (buffer != nullptr) std::memcpy(buffer, FCurrentRecord->Image(), FRecordSize);
}

// --- Public navigation ----------------------------------------------------------------

void TDataCursor::MoveToBegin() {
  TReadScope scope(*this, false);
  GoFirstVisible();
  FPos.ToBOFCrack();
  LoadRecord(TDir::kForward);
}

void TDataCursor::MoveToEnd() {
  TReadScope scope(*this, false);
  GoLastVisible();
  FPos.ToEOFCrack();
  LoadRecord(TDir::kBackward);
}

int TDataCursor::GetCurrentRecord(std::uint8_t* buffer, bool lock) {
  TReadScope scope(*this, false);
  if (lock) EditStart(buffer);
  if (Nowhere()) return RIZODA_NOCURRREC;
  if (FPos.AtBOF() || FPos.AtEOF()) {
    if (buffer != nullptr) std::memset(buffer, 0, FRecordSize);
    return FPos.AtBOF() ? RIZODA_BOF : RIZODA_EOF;
  }
  LoadRecord(TDir::kForward);
  CopyOut(buffer);
  FPos.ClearGap();
  return 0;
}

int TDataCursor::GetNextRecord(std::uint8_t* buffer) {
  TReadScope scope(*this, false);
  if (FPos.AtBOF()) {
    GoFirstVisible();
  } else {
    MoveBy(1);
  }
  if (FPos.AtEOF()) {
    if (buffer != nullptr) std::memset(buffer, 0, FRecordSize);
    return RIZODA_EOF;
  }
  LoadRecord(TDir::kForward);
  CopyOut(buffer);
  FPos.ClearGap();
  return 0;
}

int TDataCursor::GetPriorRecord(std::uint8_t* buffer) {
  TReadScope scope(*this, false);
  if (FPos.AtEOF()) {
    GoLastVisible();
  } else {
    MoveBy(-1);
  }
  if (FPos.AtBOF()) {
    if (buffer != nullptr) std::memset(buffer, 0, FRecordSize);
    return RIZODA_BOF;
  }
  LoadRecord(TDir::kBackward);
  CopyOut(buffer);
  FPos.ClearGap();
  return 0;
}

int TDataCursor::GetNextRecords(std::int32_t& count, std::uint8_t* buffers) {
  RequireOpen();
  const std::int32_t wanted = count;
  count = 0;
  if (FPos.AtEOF()) return RIZODA_EOF;
  for (std::int32_t i = 0; i < wanted; ++i) {
    int status = GetNextRecord(buffers + static_cast<std::size_t>(i) * FRecordSize);
    if (status != 0) return status;
    ++count;
  }
  return 0;
}

std::int32_t TDataCursor::GetRecordCount() const {
  if (!FOpen) return 0;
  if (FVisible.BitmapMode()) return FVisible.Count();
  if (FRangeFirstSeq == 0 || FRangeLastSeq == 0) return 0;
  // The bounds may come from a header another program wrote: no overflow.
  const std::int64_t count = std::int64_t{FRangeLastSeq} - FRangeFirstSeq + 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, INT32_MAX));
}

std::int32_t TDataCursor::GetSequenceNumber() const {
  if (!FOpen || FPos.Sequence() == 0) return 0;
  if (PhysicalOrder()) return FPos.Sequence();
  return FPos.Sequence() - FRangeFirstSeq + 1;
}

// The key at `target` (a sequence number of the whole index): one descent by
// the key counts, or a walk on an index that keeps none. False on a restart
// or when there is no such key.
bool TDataCursor::LocateSequence(TBTree& tree, std::int64_t target, TLeafPosition& at) {
  if (tree.KeepsCounts()) {
    at = tree.LocateSequence(target);
    return static_cast<bool>(at);
  }
  at = tree.First();
  if (!at) return false;
  for (std::int64_t i = 1; i < target; ++i) {
    if (tree.StepForward(at) != TStep::kMoved) return false;
  }
  return true;
}

void TDataCursor::GotoSequenceIndex(std::int32_t n) {
  if (GetRecordCount() == 0) {
    SetNowhere();
    return;
  }
  if (!FVisible.BitmapMode()) {
    if (n < 1) {
      GoFirstVisible();
      FPos.SetAtBOF(!Nowhere() || FPos.AtBOF());
      return;
    }
    if (n > GetRecordCount()) {
      GoLastVisible();
      FPos.SetAtEOF(true);
      return;
    }
  } else {
    GoFirstVisible();
    if (Nowhere()) return;
    if (n < GetSequenceNumber()) {
      FPos.SetAtBOF(true);
      return;
    }
    GoLastVisible();
    if (n > GetSequenceNumber()) {
      FPos.SetAtEOF(true);
      return;
    }
  }
  const std::int64_t target = static_cast<std::int64_t>(n) + FRangeFirstSeq - 1;
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TBTree tree = Tree();
    TLeafPosition at;
    if (!LocateSequence(tree, target, at)) {
      if (at) continue;
      GoLastVisible();
      FPos.SetAtEOF(true);
      return;
    }
    std::int64_t sequence = target;
    if (!Visible(at)) {
      TStep step = StepToVisible(tree, at, TDir::kForward, sequence);
      if (step == TStep::kRestart) continue;
      if (step == TStep::kEnd) {
        GoLastVisible();
        return;
      }
    }
    StorePosition(at, sequence);
    FPos.SettleOnKey();
    return;
  }
  Raise(RIZODA_INDEXCORRUPT);
}

bool TDataCursor::GotoSequenceNumber(std::int32_t n) {
  TReadScope scope(*this, false);
  if (PhysicalOrder()) {
    PhysicalSequence(n);
  } else {
    GotoSequenceIndex(n);
  }
  LoadRecord(TDir::kForward);
  return FPos.OnKey() && GetSequenceNumber() == n;
}

void TDataCursor::RefreshCursor() {
  RequireOpen();
  try {
    if (!BeginRead()) Resynchronize();
  } catch (...) {
    try {
      EndRead();
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
  EndRead();
}

}  // namespace rizoda
