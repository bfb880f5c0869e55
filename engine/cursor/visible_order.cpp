/*
 * Keeps ascending sequence numbers as stored values plus a shared FOffset, with an unused front
 * [0, FBegin) in FItems. A shift of all entries above a place is done either directly or by moving
 * FOffset and compensating the entries below, whichever side is shorter. Inserts and erases
 * likewise move the shorter side, using the free front.
 */
#include "engine/cursor/visible_order.h"

#include <algorithm>

namespace rizoda {

// At adds FOffset, so the search compares true sequence numbers, not stored values.
std::size_t TVisibleOrder::LowerBound(std::int64_t sequence) const {
  std::size_t low = 0;
  std::size_t high = Size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (At(middle) < sequence) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool TVisibleOrder::Contains(std::int64_t sequence) const {
  const std::size_t i = LowerBound(sequence);
  return i < Size() && At(i) == sequence;
}

void TVisibleOrder::Clear() {
  FItems.clear();
  FBegin = 0;
  FOffset = 0;
}

void TVisibleOrder::AddTo(std::size_t from, std::size_t to, std::int32_t delta) {
  for (std::size_t i = FBegin + from; i < FBegin + to; ++i) FItems[i] += delta;
}

void TVisibleOrder::EraseAt(std::size_t i) {
  // With Size 10 and i 2, only the two front entries move up one, and FBegin grows.
  if (i < Size() - 1 - i) {
    // The front moves up into the gap.
    std::copy_backward(FItems.begin() + static_cast<std::ptrdiff_t>(FBegin),
                       FItems.begin() + static_cast<std::ptrdiff_t>(FBegin + i),
                       FItems.begin() + static_cast<std::ptrdiff_t>(FBegin + i + 1));
    ++FBegin;
  } else {
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(FBegin + i));
  }
  // Emptying resets FBegin and FOffset as well, so the unused front is dropped.
  if (Empty()) Clear();
}

void TVisibleOrder::InsertAt(std::size_t i, std::int32_t stored) {
  // Moving the front down needs at least one unused slot before FBegin.
  if (FBegin > 0 && i < Size() - i) {
    // The front moves down into the unused space.
    std::copy(FItems.begin() + static_cast<std::ptrdiff_t>(FBegin),
              FItems.begin() + static_cast<std::ptrdiff_t>(FBegin + i),
              FItems.begin() + static_cast<std::ptrdiff_t>(FBegin - 1));
    --FBegin;
    FItems[FBegin + i] = stored;
  } else {
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(FBegin + i), stored);
  }
}

void TVisibleOrder::KeyRemoved(std::int64_t sequence) {
  const std::size_t i = LowerBound(sequence);
  const bool listed = i < Size() && At(i) == sequence;
  const std::size_t above = listed ? i + 1 : i;
  // Entries [above, Size()) move down one: either they do, or the offset
  // does and the entries below make up for it.
  if (i < Size() - above) {
    --FOffset;
    AddTo(0, i, 1);
    if (listed) FItems[FBegin + i] += 1;
  } else {
    AddTo(above, Size(), -1);
  }
  if (listed) EraseAt(i);
}

void TVisibleOrder::KeyInserted(std::int64_t sequence, bool listed) {
  const std::size_t i = LowerBound(sequence);
  // With entries 5, 8, 20, inserting at 6 gives i 1: FOffset rises and entry 5 is lowered back, so
  // 8 and 20 read as 9 and 21.
  if (i < Size() - i) {
    ++FOffset;
    AddTo(0, i, -1);
  } else {
    AddTo(i, Size(), 1);
  }
  // The stored value is the sequence minus FOffset, so At returns `sequence` at place i.
  if (listed) InsertAt(i, static_cast<std::int32_t>(sequence) - FOffset);
}

void TVisibleOrder::SetListed(std::int64_t sequence, bool listed) {
  const std::size_t i = LowerBound(sequence);
  const bool now = i < Size() && At(i) == sequence;
  // The key keeps its place, so no other entry shifts.
  if (now && !listed) EraseAt(i);
  if (!now && listed) InsertAt(i, static_cast<std::int32_t>(sequence) - FOffset);
}

}  // namespace rizoda
