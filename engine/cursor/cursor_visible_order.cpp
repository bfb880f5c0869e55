// Positions among the visible records in index order under a filter.
//
// A key's sequence number is its place in the index, so with a filter the
// visible keys are numbered with gaps (the hidden keys between them count).
// Callers that number rows need the place among the rows shown: the
// sequence numbers of the visible keys, ascending, turn one into the other
// (position p is the p-th entry; a key's position is found by binary
// search). The list costs one walk of the range and four bytes per visible
// record; it is dropped whenever the bitmaps, the range or the index change
// and not trusted after any committed change to the table.
#include <algorithm>

#include "engine/components/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

const std::vector<std::int32_t>& TDataCursor::VisibleOrder() {
  if (FVisibleOrderValid && FVisibleOrderSnapshot == FChangeSnapshot) return FVisibleOrder;
  const std::size_t n = FKeys.KeySize();
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    // A read that resynchronises rebuilds the bitmaps, which forgets the
    // list: collect it again from the new state.
    FVisibleOrderValid = true;
    FVisibleOrder.clear();
    FVisibleOrder.reserve(static_cast<std::size_t>(std::max(FVisibleCount, 0)));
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
          FVisibleOrder.push_back(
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
  if (!FOpen || FSequenceNumber == 0) return 0;
  if (!NumbersHiddenKeys()) return GetSequenceNumber();
  const std::vector<std::int32_t>* order = &FVisibleOrder;
  if (!FVisibleOrderValid || FVisibleOrderSnapshot != FChangeSnapshot) {
    TReadScope scope(*this, false);
    if (FSequenceNumber == 0) return 0;
    order = &VisibleOrder();
  }
  // On a crack the position designates the first (last) visible key, so the
  // key is in the list; the lower bound also gives a sensible place for a
  // key the cursor reached before it learnt of a change.
  const auto it = std::lower_bound(order->begin(), order->end(), FSequenceNumber);
  const auto place = static_cast<std::int32_t>(it - order->begin()) + 1;
  return std::min(place, static_cast<std::int32_t>(order->size()));
}

bool TDataCursor::GotoVisiblePosition(std::int32_t n) {
  if (!NumbersHiddenKeys()) return GotoSequenceNumber(n);
  TReadScope scope(*this, false);
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    const TChangeSnapshot before = FChangeSnapshot;
    const std::vector<std::int32_t>& order = VisibleOrder();
    const auto count = static_cast<std::int32_t>(order.size());
    if (count == 0) {
      SetNowhere();
    } else if (n < 1) {
      GoFirstVisible();
      if (!Nowhere()) FAtBOF = true;
    } else if (n > count) {
      GoLastVisible();
      if (!Nowhere()) FAtEOF = true;
    } else {
      // The key at that sequence number is visible: one descent lands on it.
      GotoSequenceIndex(order[static_cast<std::size_t>(n - 1)] - FRangeFirstSeq + 1);
    }
    // A read on the way found another program's change: the list it used
    // numbered the old state.
    if (FChangeSnapshot != before) continue;
    LoadRecord(TDir::kForward);
    return n >= 1 && n <= count && !FAtBOF && !FAtEOF &&
           FSequenceNumber == order[static_cast<std::size_t>(n - 1)];
  }
  Raise(RIZODA_INDEXCORRUPT);
}

}  // namespace rizoda
