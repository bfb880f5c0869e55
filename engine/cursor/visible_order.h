// `TVisibleOrder`: the sequence numbers (places in the index) of the keys a
// filtered cursor shows, ascending, so that the place of a row among the
// rows shown is a binary search away (cursor_visible_order.cpp collects it).
//
// A key put into or taken out of the index moves every key after it by one
// place. The cursor's own writes tell the list so instead of dropping it,
// which would cost a walk of the whole range after every change: the list
// keeps an offset added to all its entries and an unused front, so a change
// costs the entries on its shorter side (nothing for the first or last
// visible record, which is where a loop deleting or changing every shown
// record works).
//
// A value type owned by its cursor; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rizoda {

class TVisibleOrder {
 public:
  std::size_t Size() const { return FItems.size() - FBegin; }
  bool Empty() const { return Size() == 0; }
  // The i-th sequence number (0-based).
  std::int32_t At(std::size_t i) const { return FItems[FBegin + i] + FOffset; }
  // The index of the first entry >= `sequence` (Size() when none is).
  std::size_t LowerBound(std::int64_t sequence) const;
  bool Contains(std::int64_t sequence) const;

  void Clear();
  void Reserve(std::size_t n) { FItems.reserve(n); }
  // Appends an entry above every other one (while the list is collected).
  void Append(std::int32_t sequence) { FItems.push_back(sequence - FOffset); }

  // The key at `sequence` left the index: the entries above it move down
  // one place; its own entry, when listed, goes.
  void KeyRemoved(std::int64_t sequence);
  // A key came into the index at `sequence`: the entries from there on move
  // up one place; with `listed` the new key gets an entry.
  void KeyInserted(std::int64_t sequence, bool listed);
  // The key at `sequence` stays where it is and is shown (`listed`) or no
  // longer shown.
  void SetListed(std::int64_t sequence, bool listed);

 private:
  // Removes entry i (relative), moving the shorter side.
  void EraseAt(std::size_t i);
  // Puts `stored` at entry i (relative), moving the shorter side.
  void InsertAt(std::size_t i, std::int32_t stored);
  // Adds `delta` to the entries [from, to) (relative).
  void AddTo(std::size_t from, std::size_t to, std::int32_t delta);

  std::vector<std::int32_t> FItems;  // entries minus FOffset; [0, FBegin) unused
  std::size_t FBegin = 0;
  std::int32_t FOffset = 0;
};

}  // namespace rizoda
