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
#include "engine/cursor/cursor_visible_reader.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"

namespace rizoda {

const TVisibleOrder& TDataCursor::VisibleOrder() {
  if (const TVisibleOrder* current = FVisible.CurrentOrder(FChangeSnapshot)) return *current;
  const std::size_t n = FKeys.KeySize();
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    // A read that resynchronises rebuilds the bitmaps, which forgets the
    // list: collect it again from the new state.
    TVisibleOrder& order = FVisible.StartOrder();
    if (FVisible.Count() > 0) {
      TBTree tree = Tree();
      TLeafPosition at =
          FRangeActive ? tree.SeekFirstNotBelow(FRangeStartKey.data()) : tree.First();
      if (!FVisible.OrderIntact()) continue;
      if (at && !(FRangeActive && FKeys.CompareKeys(at.Key(), FRangeEndKey.data(), n) > 0)) {
        std::int64_t sequence = SequenceOf(tree, at);
        TStep step = TStep::kMoved;
        if (!Visible(at)) step = StepToVisible(tree, at, TDir::kForward, sequence);
        while (step == TStep::kMoved) {
          order.Append(static_cast<std::int32_t>(std::clamp<std::int64_t>(sequence, 0, INT32_MAX)));
          step = StepToVisible(tree, at, TDir::kForward, sequence);
        }
        if (step == TStep::kRestart || !FVisible.OrderIntact()) continue;
      }
    }
    if (!FVisible.OrderIntact()) continue;
    FVisible.SealOrder(FChangeSnapshot);
    return order;
  }
  FVisible.DropOrder();
  Raise(RIZODA_INDEXCORRUPT);
}

std::int32_t TDataCursor::GetVisiblePosition() {
  if (!FOpen || FPos.Sequence() == 0) return 0;
  if (!NumbersHiddenKeys()) return GetSequenceNumber();
  const TVisibleOrder* order = FVisible.CurrentOrder(FChangeSnapshot);
  if (order == nullptr) {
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
  TVisibleReader reader(*this);
  return FVisible.CaptureOrder(reader, old_record, record_no);
}

void TDataCursor::CarryVisibleOrder(const TOrderCarry& carry, const std::uint8_t* old_record,
                                    const std::uint8_t* new_record, std::int32_t record_no) {
  TVisibleReader reader(*this);
  FVisible.CarryOrder(reader, carry, old_record, new_record, record_no);
}

// One step of StepToVisible for a sparse filter: the nearest visible key
// beyond `at` in `dir` is found among the visible records' keys and sought
// by one descent. True with `result` when decided (kMoved with `at` and
// `sequence` on that key, kEnd when there is none, kRestart when a read
// resynchronised); false when the filter is not sparse or the index does not
// hold the key it should (then the caller walks).
bool TDataCursor::JumpToVisible(TBTree& tree, TLeafPosition& at, TDir dir, std::int64_t& sequence,
                                TStep& result) {
  if (!FVisible.Sparse(FTable->IndexFile().ActiveRecordCount()) || PhysicalOrder() ||
      FActiveIndex == kSysTextSlot || !tree.KeepsCounts()) {
    return false;
  }
  TVisibleReader reader(*this);
  const int collected = FVisible.EnsureKeys(reader);
  if (collected < 0) return false;
  if (collected == 0) {
    result = TStep::kRestart;
    return true;
  }
  const std::size_t n = FKeys.KeySize();
  const std::uint8_t* next = FVisible.NeighbourKey(FKeys, at.Key(), dir == TDir::kForward);
  if (next == nullptr) {
    result = TStep::kEnd;
    return true;
  }
  std::array<std::uint8_t, kMaxKeySize> target{};
  std::memcpy(target.data(), next, n);
  TLeafPosition found = tree.SeekFirstNotBelow(target.data());
  if (!found || FKeys.CompareKeys(found.Key(), target.data(), n) != 0 ||
      !FVisible.Records().Contains(found.RecordNo())) {
    return false;
  }
  sequence = SequenceOf(tree, found);
  at = std::move(found);
  result = TStep::kMoved;
  return true;
}

}  // namespace rizoda
