// Positions among the visible records in index order under a filter, and
// the jump over hidden keys for a filter that shows few records.
//
// A key's sequence number is its place in the index, so with a filter the
// visible keys are numbered with gaps (the hidden keys between them count).
// Callers that number rows need the place among the rows shown: the
// sequence numbers of the visible keys, ascending, turn one into the other
// (position p is the p-th entry; a key's position is found by binary
// search). The list costs one walk of the range and four bytes per visible
// record; it is dropped whenever the bitmaps, the range or the index change
// and not trusted after a committed change to the table, except that the
// cursor's own writes carry it over their change (CarryVisibleOrder), so
// that a loop changing or deleting the records a filter shows does not walk
// the range again after every record.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"

namespace rizoda {

const TVisibleOrder& TDataCursor::VisibleOrder() {
  if (FVisibleOrderValid && FVisibleOrderSnapshot == FChangeSnapshot) return FVisibleOrder;
  const std::size_t n = FKeys.KeySize();
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    // A read that resynchronises rebuilds the bitmaps, which forgets the
    // list: collect it again from the new state.
    FVisibleOrderValid = true;
    ++FOrderBuilds;
    FVisibleOrder.Clear();
    FVisibleOrder.Reserve(static_cast<std::size_t>(std::max(FVisibleCount, 0)));
    if (FVisibleCount > 0) {
      TBTree tree = Tree();
      TLeafPosition at =
          FRangeActive ? tree.SeekFirstNotBelow(FRangeStartKey.data()) : tree.First();
      if (!FVisibleOrderValid) continue;
      if (at && !(FRangeActive && FKeys.CompareKeys(at.Key(), FRangeEndKey.data(), n) > 0)) {
        std::int64_t sequence = SequenceOf(tree, at);
        TStep step = TStep::kMoved;
        if (!Visible(at)) step = StepToVisible(tree, at, TDir::kForward, sequence);
        while (step == TStep::kMoved) {
          FVisibleOrder.Append(
              static_cast<std::int32_t>(std::clamp<std::int64_t>(sequence, 0, INT32_MAX)));
          step = StepToVisible(tree, at, TDir::kForward, sequence);
        }
        if (step == TStep::kRestart || !FVisibleOrderValid) continue;
      }
    }
    if (!FVisibleOrderValid) continue;
    FVisibleOrderSnapshot = FChangeSnapshot;
    return FVisibleOrder;
  }
  FVisibleOrderValid = false;
  Raise(RIZODA_INDEXCORRUPT);
}

std::int32_t TDataCursor::GetVisiblePosition() {
  if (!FOpen || FPos.Sequence() == 0) return 0;
  if (!NumbersHiddenKeys()) return GetSequenceNumber();
  const TVisibleOrder* order = &FVisibleOrder;
  if (!FVisibleOrderValid || FVisibleOrderSnapshot != FChangeSnapshot) {
    TReadScope scope(*this, false);
    if (FPos.Sequence() == 0) return 0;
    order = &VisibleOrder();
  }
  // On a crack the position designates the first (last) visible key, so the
  // key is in the list; the lower bound also gives a sensible place for a
  // key the cursor reached before it learnt of a change.
  const auto place = static_cast<std::int32_t>(order->LowerBound(FPos.Sequence())) + 1;
  return std::min(place, static_cast<std::int32_t>(order->Size()));
}

bool TDataCursor::GotoVisiblePosition(std::int32_t n) {
  if (!NumbersHiddenKeys()) return GotoSequenceNumber(n);
  TReadScope scope(*this, false);
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    const TChangeSnapshot before = FChangeSnapshot;
    const TVisibleOrder& order = VisibleOrder();
    const auto count = static_cast<std::int32_t>(order.Size());
    if (count == 0) {
      SetNowhere();
    } else if (n < 1) {
      GoFirstVisible();
      FPos.ToBOFCrack();
    } else if (n > count) {
      GoLastVisible();
      FPos.ToEOFCrack();
    } else {
      // The key at that sequence number is visible: one descent lands on it.
      GotoSequenceIndex(order.At(static_cast<std::size_t>(n - 1)) - FRangeFirstSeq + 1);
    }
    // A read on the way found another program's change: the list it used
    // numbered the old state.
    if (FChangeSnapshot != before) continue;
    LoadRecord(TDir::kForward);
    return n >= 1 && n <= count && FPos.OnKey() &&
           FPos.Sequence() == order.At(static_cast<std::size_t>(n - 1));
  }
  Raise(RIZODA_INDEXCORRUPT);
}

namespace {

// A filter counts as sparse when walking the hidden keys between two visible
// ones would cost more than a descent: fewer than one visible record in
// this many keys. Up to kMaxJumpKeys records' keys are kept for it.
constexpr std::int64_t kSparseKeysPerVisible = 512;
constexpr std::int32_t kMaxJumpKeys = 4096;

}  // namespace

// The visible records' keys, read from the records, sorted: 1 when
// collected, 0 when a read found the table changed (the cursor has
// resynchronised), -1 when the active index builds no key from a record.
int TDataCursor::CollectVisibleKeys() {
  const std::size_t n = FKeys.KeySize();
  // A read that resynchronises takes a new snapshot (and may collect the
  // keys of the new state itself): this collection is then stale.
  const TChangeSnapshot start = FChangeSnapshot;
  std::vector<std::uint8_t> keys;
  keys.reserve(static_cast<std::size_t>(FVisibleCount) * n);
  TDataFile& data = FTable->DataFile();
  for (std::int32_t r = FVisibleRecords.NextMember(1); r != 0;
       r = FVisibleRecords.NextMember(r + 1)) {
    TRecordPin pin;
    if (!data.GetRecord(this, r, pin) || FChangeSnapshot != start) return 0;
    keys.resize(keys.size() + n);
    if (!BuildKey(pin->Image(), keys.data() + keys.size() - n)) return -1;
    if (r == INT32_MAX) break;
  }
  const std::size_t count = keys.size() / n;
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return FKeys.CompareKeys(keys.data() + a * n, keys.data() + b * n, n) < 0;
  });
  FVisibleKeys.resize(keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(FVisibleKeys.data() + i * n, keys.data() + order[i] * n, n);
  }
  FVisibleKeysSnapshot = FChangeSnapshot;
  FVisibleKeysValid = true;
  ++FOrderBuilds;
  return 1;
}

std::int64_t TDataCursor::KeySequence(TBTree& tree, const std::uint8_t* record,
                                      std::int32_t record_no) {
  std::array<std::uint8_t, kMaxKeySize> key{};
  if (!BuildKey(record, key.data())) return 0;
  const TLeafPosition at = tree.SeekFirstNotBelow(key.data());
  if (!at || at.RecordNo() != record_no ||
      FKeys.CompareKeys(at.Key(), key.data(), FKeys.KeySize()) != 0) {
    return 0;
  }
  return SequenceOf(tree, at);
}

TDataCursor::TOrderCarry TDataCursor::CaptureVisibleOrder(const std::uint8_t* old_record,
                                                          std::int32_t record_no) {
  TOrderCarry carry;
  if (!NumbersHiddenKeys() || !FVisibleOrderValid || FVisibleOrderSnapshot != FChangeSnapshot) {
    return carry;
  }
  try {
    TBTree tree = Tree();
    // Without key counts in the pages a sequence number costs a walk.
    if (!tree.KeepsCounts()) return carry;
    if (old_record != nullptr) {
      carry.OldSequence = KeySequence(tree, old_record, record_no);
      if (carry.OldSequence == 0) return carry;
    }
  } catch (...) {
    return carry;
  }
  carry.KeysValid = FVisibleKeysValid && FVisibleKeysSnapshot == FChangeSnapshot;
  carry.Builds = FOrderBuilds;
  carry.Valid = true;
  return carry;
}

void TDataCursor::CarryVisibleOrder(const TOrderCarry& carry, const std::uint8_t* old_record,
                                    const std::uint8_t* new_record, std::int32_t record_no) {
  // A list collected during the write already numbers the new state.
  if (!carry.Valid || carry.Builds != FOrderBuilds || !NumbersHiddenKeys()) return;
  ForgetVisibleOrder();
  const std::size_t n = FKeys.KeySize();
  std::array<std::uint8_t, kMaxKeySize> old_key{};
  std::array<std::uint8_t, kMaxKeySize> new_key{};
  try {
    TBTree tree = Tree();
    if (old_record != nullptr && !BuildKey(old_record, old_key.data())) return;
    const bool visible = new_record != nullptr && FVisibleRecords.Contains(record_no);
    if (new_record == nullptr) {
      FVisibleOrder.KeyRemoved(carry.OldSequence);
    } else if (!BuildKey(new_record, new_key.data())) {
      return;
    } else if (old_record != nullptr && std::memcmp(old_key.data(), new_key.data(), n) == 0) {
      // The key stayed: only whether the record is shown may have changed.
      FVisibleOrder.SetListed(carry.OldSequence, visible);
    } else {
      const std::int64_t sequence = KeySequence(tree, new_record, record_no);
      if (sequence == 0) return;
      if (old_record != nullptr) FVisibleOrder.KeyRemoved(carry.OldSequence);
      FVisibleOrder.KeyInserted(sequence, visible);
    }
  } catch (...) {
    return;
  }
  FVisibleOrderValid = true;
  FVisibleOrderSnapshot = FChangeSnapshot;
  // The sparse filter's keys: a deleted record's key goes; other changes
  // collect them again when they are next needed.
  if (carry.KeysValid && new_record == nullptr) {
    const std::size_t count = FVisibleKeys.size() / n;
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (FKeys.CompareKeys(FVisibleKeys.data() + middle * n, old_key.data(), n) < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < count && FKeys.CompareKeys(FVisibleKeys.data() + low * n, old_key.data(), n) == 0) {
      const auto at = FVisibleKeys.begin() + static_cast<std::ptrdiff_t>(low * n);
      FVisibleKeys.erase(at, at + static_cast<std::ptrdiff_t>(n));
    }
    FVisibleKeysValid = true;
    FVisibleKeysSnapshot = FChangeSnapshot;
  }
}

// One step of StepToVisible for a sparse filter: the nearest visible key
// beyond `at` in `dir` is found among the visible records' keys and sought
// by one descent. True with `result` when decided (kMoved with `at` and
// `sequence` on that key, kEnd when there is none, kRestart when a read
// resynchronised); false when the filter is not sparse or the index does not
// hold the key it should (then the caller walks).
bool TDataCursor::JumpToVisible(TBTree& tree, TLeafPosition& at, TDir dir, std::int64_t& sequence,
                                TStep& result) {
  if (!FBitmapMode || PhysicalOrder() || FVisibleCount <= 0 || FVisibleCount > kMaxJumpKeys ||
      FActiveIndex == kSysTextSlot || !tree.KeepsCounts() ||
      std::int64_t{FVisibleCount} * kSparseKeysPerVisible >=
          FTable->IndexFile().ActiveRecordCount()) {
    return false;
  }
  if (!FVisibleKeysValid || FVisibleKeysSnapshot != FChangeSnapshot) {
    const int collected = CollectVisibleKeys();
    if (collected < 0) return false;
    if (collected == 0) {
      result = TStep::kRestart;
      return true;
    }
  }
  const std::size_t n = FKeys.KeySize();
  const std::size_t count = FVisibleKeys.size() / n;
  const std::uint8_t* here = at.Key();
  // Binary search: the first key above `here` (forward) or the last below.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int c = FKeys.CompareKeys(FVisibleKeys.data() + middle * n, here, n);
    if (dir == TDir::kForward ? c <= 0 : c < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (dir == TDir::kForward ? low == count : low == 0) {
    result = TStep::kEnd;
    return true;
  }
  std::array<std::uint8_t, kMaxKeySize> target{};
  std::memcpy(target.data(), FVisibleKeys.data() + (dir == TDir::kForward ? low : low - 1) * n, n);
  TLeafPosition found = tree.SeekFirstNotBelow(target.data());
  if (!found || FKeys.CompareKeys(found.Key(), target.data(), n) != 0 ||
      !FVisibleRecords.Contains(found.RecordNo())) {
    return false;
  }
  sequence = SequenceOf(tree, found);
  at = std::move(found);
  result = TStep::kMoved;
  return true;
}

}  // namespace rizoda
