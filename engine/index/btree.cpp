#include "engine/index/btree.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/engine_error.h"

namespace rizoda {

TBTree::TBTree(TIndexFile& file, const TKeyContext& keys, TReadHook* hook, TDescentPath& path)
    : FFile(file),
      FKeys(keys),
      FHook(hook),
      FPath(path),
      FSlot(keys.Slot()),
      FKeySize(keys.KeySize()),
      FFormat(file.PageFormat(keys.Slot())),
      FPins(file.Cache()) {
  // The key context and the descriptor must describe the same keys.
  if (FFormat.KeySize != FKeySize) Corrupt("key size of the index does not match its keys");
}

void TBTree::Corrupt(const char* why, std::int32_t page_no) const {
  if (page_no == 0) FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, why);
  FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, why, TIndexFile::PagePlace(page_no));
}

// --- Searching one page -------------------------------------------------------------

// Binary search over entries 1..EntryCount: the last entry not above the key
// (0 when every entry is above it); an exact match reports its own position.
int TBTree::SearchPage(const TPage& page, const std::uint8_t* key, bool& exact) const {
  int lo = 1;
  int hi = page.EntryCount();
  int last_not_above = 0;
  exact = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = Compare(page.Key(mid), key);
    if (c == 0) {
      exact = true;
      return mid;
    }
    if (c < 0) {
      last_not_above = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return last_not_above;
}

// Keys strictly ascend on a page, so an entry not above the key whose next
// entry is above it (or that is the last) is the one the binary search
// finds. A guess outside the page (0: none) goes to the search at once.
int TBTree::SearchPageFrom(const TPage& page, const std::uint8_t* key, int guess,
                           bool& exact) const {
  const int count = page.EntryCount();
  if (guess >= 1 && guess <= count) {
    const int c = Compare(page.Key(guess), key);
    if (c == 0) {
      exact = true;
      return guess;
    }
    if (c < 0 && (guess == count || Compare(page.Key(guess + 1), key) > 0)) {
      exact = false;
      return guess;
    }
    if (c > 0 && guess == 1) {
      exact = false;
      return 0;
    }
  }
  return SearchPage(page, key, exact);
}

// A page found at `level` of a descent: a root (type 0 or 3) on level 1 and
// only there, an inner page or a leaf below, never a page without entries.
void TBTree::CheckLevel(const TPage& page, int level) const {
  const std::uint8_t type = page.PageType();
  const bool fits = level == 1 ? (type == kPageRoot || type == kPageRootLeaf)
                               : (type == kPageInner || type == kPageLeaf);
  if (!fits) Corrupt("page type does not fit its level in the tree", page.PageNo());
  if (page.EntryCount() == 0) Corrupt("page without entries searched", page.PageNo());
}

// Keys strictly ascend along a level, so a sibling link that goes back (a
// loop included) shows as keys out of order.
void TBTree::CheckSibling(const TPage& from, const TPage& to, bool forward) const {
  if (to.PageType() != from.PageType() || to.EntryCount() == 0)
    Corrupt("sibling link to a page of another kind", to.PageNo());
  const int c = forward ? Compare(from.Key(from.EntryCount()), to.FirstKey())
                        : Compare(to.Key(to.EntryCount()), from.FirstKey());
  if (c >= 0) Corrupt("sibling pages out of key order", to.PageNo());
}

// --- Reading descents ---------------------------------------------------------------------

bool TBTree::TryDescend(TMode mode, const std::uint8_t* key, std::int64_t n, TLeafPosition& out) {
  out = TLeafPosition();
  const int guided = FPath.Guided && mode == TMode::kExact ? FPath.Level : 0;
  FPath.Clear();
  std::int32_t page_no = FFile.RootPage(FSlot);
  if (page_no == 0) return true;
  std::int32_t parent = 0;
  std::int64_t before = 0;
  for (int level = 1;; ++level) {
    if (level > TDescentPath::kMaxLevels) Corrupt("path deeper than 64 levels");
    TPageRef page = FFile.Fetch(FSlot, page_no, FHook);
    if (!page) return false;
    CheckLevel(*page, level);
    const int count = page->EntryCount();
    const bool leaf = page->IsLeaf();
    bool exact = false;
    int pos = 1;
    switch (mode) {
      case TMode::kExact:
        pos = SearchPageFrom(*page, key,
                             level <= guided ? FPath.Position[static_cast<std::size_t>(level)] : 0,
                             exact);
        pos = std::max(pos, 1);
        break;
      case TMode::kLastNotAbove:
        pos = std::max(SearchPage(*page, key, exact), 1);
        break;
      case TMode::kFirstNotBelow:
        pos = SearchPage(*page, key, exact);
        if (leaf && !exact) pos = std::min(pos + 1, count);
        pos = std::max(pos, 1);
        break;
      case TMode::kLeftmost:
        break;
      case TMode::kRightmost:
        pos = count;
        break;
      case TMode::kSequence: {
        std::int64_t rest = n - before;
        if (leaf) {
          if (rest < 1 || rest > count) Corrupt("key counts do not match the leaves");
          pos = static_cast<int>(rest);
          break;
        }
        for (pos = 1; pos < count && rest > page->Count(pos); ++pos) rest -= page->Count(pos);
        break;
      }
    }
    FPath.Position[static_cast<std::size_t>(level)] = pos;
    FPath.Parent[static_cast<std::size_t>(level)] = parent;
    FPath.Level = static_cast<std::uint8_t>(level);
    // An exact search needs no position: it skips the sum of counts.
    if (mode != TMode::kExact) before += page->KeysBefore(pos);
    if (leaf) {
      out.Leaf = std::move(page);
      out.Slot = pos;
      out.KeysBefore = before;
      out.Exact = exact;
      return true;
    }
    parent = page_no;
    page_no = page->Value(pos);
  }
}

TLeafPosition TBTree::Locate(TMode mode, const std::uint8_t* key, std::int64_t n) {
  TLeafPosition out;
  while (!TryDescend(mode, key, n, out)) {
  }
  return out;
}

bool TBTree::FindKey(const std::uint8_t* key) {
  return Locate(TMode::kExact, key, 0).Exact;
}

TLeafPosition TBTree::LocateFirstNotBelow(const std::uint8_t* key) {
  return Locate(TMode::kFirstNotBelow, key, 0);
}

TLeafPosition TBTree::LocateLastNotAbove(const std::uint8_t* key) {
  return Locate(TMode::kLastNotAbove, key, 0);
}

TLeafPosition TBTree::First() {
  return Locate(TMode::kLeftmost, nullptr, 0);
}

TLeafPosition TBTree::Last() {
  return Locate(TMode::kRightmost, nullptr, 0);
}

TLeafPosition TBTree::SeekFirstNotBelow(const std::uint8_t* key) {
  for (;;) {
    TLeafPosition at = LocateFirstNotBelow(key);
    if (!at || Compare(at.Key(), key) >= 0) return at;
    // Every key of the leaf is below: the answer starts the next leaf.
    switch (StepForward(at)) {
      case TStep::kMoved:
        return at;
      case TStep::kEnd:
        return TLeafPosition();
      case TStep::kRestart:
        break;
    }
  }
}

TLeafPosition TBTree::SeekLastNotAbove(const std::uint8_t* key) {
  for (;;) {
    TLeafPosition at = LocateLastNotAbove(key);
    if (!at || Compare(at.Key(), key) <= 0) return at;
    switch (StepBackward(at)) {
      case TStep::kMoved:
        return at;
      case TStep::kEnd:
        return TLeafPosition();
      case TStep::kRestart:
        break;
    }
  }
}

TLeafPosition TBTree::LocateSequence(std::int64_t n) {
  if (!KeepsCounts()) Corrupt("the index keeps no key counts");
  for (;;) {
    TPage* root = FFile.GetRootPage(FSlot, FHook);
    if (root == nullptr) return TLeafPosition();
    const std::int64_t total = root->KeyTotal();
    FFile.ReleasePage(root);
    if (n < 1 || n > total) return TLeafPosition();
    TLeafPosition out;
    if (TryDescend(TMode::kSequence, nullptr, n, out)) return out;
  }
}

std::int64_t TBTree::KeyTotal() {
  if (KeepsCounts()) {
    TPageRef root(&FFile.Cache(), FFile.GetRootPage(FSlot, FHook));
    return root ? root->KeyTotal() : 0;
  }
  for (;;) {
    TLeafPosition at = First();
    if (!at) return 0;
    std::int64_t total = 0;
    // A walk is bounded by the pages of the file: a longer one loops.
    std::int64_t pages = 0;
    const std::int64_t limit = FFile.NextPageNo();
    TStep step;
    do {
      total += at.Leaf->EntryCount();
      if (++pages > limit) Corrupt("sibling links form a loop");
      at.Slot = at.Leaf->EntryCount();
      step = StepForward(at);
    } while (step == TStep::kMoved);
    if (step == TStep::kEnd) return total;
  }
}

// --- Walking ------------------------------------------------------------------------------

TStep TBTree::Step(TLeafPosition& at, bool forward) {
  assert(at);
  if (forward ? at.Slot < at.Leaf->EntryCount() : at.Slot > 1) {
    at.Slot += forward ? 1 : -1;
    at.KeysBefore += forward ? 1 : -1;
    return TStep::kMoved;
  }
  const std::int32_t next = forward ? at.Leaf->NextPage() : at.Leaf->PrevPage();
  if (next == 0) return TStep::kEnd;
  // The current leaf stays pinned, so `at` is intact whatever happens.
  TPageRef page = FFile.Fetch(FSlot, next, FHook);
  if (!page) return TStep::kRestart;
  if (!page->IsLeaf()) Corrupt("sibling link to a page of another kind", page->PageNo());
  CheckSibling(*at.Leaf, *page, forward);
  at.Slot = forward ? 1 : page->EntryCount();
  at.KeysBefore += forward ? 1 : -1;
  at.Leaf = std::move(page);
  return TStep::kMoved;
}

TStep TBTree::StepForward(TLeafPosition& at) {
  return Step(at, true);
}

TStep TBTree::StepBackward(TLeafPosition& at) {
  return Step(at, false);
}

TPageRef TBTree::ReadLeaf(std::int32_t page_no) {
  return FFile.Fetch(FSlot, page_no, FHook);
}

// The leaves from the first key >= `low` on, each handed to `take` as the
// span of its entries not above `high`: one comparison per leaf decides
// whether the whole rest qualifies, a binary search finds where the range
// ends; `take` returns false to end the walk early. A restart calls `reset`
// and walks again from the root.
template <typename Reset, typename Take>
void TBTree::WalkKeyRange(const std::uint8_t* low, const std::uint8_t* high, Reset reset,
                          Take take) {
  for (;;) {
    reset();
    TLeafPosition at = SeekFirstNotBelow(low);
    if (!at) return;
    TStep step = TStep::kMoved;
    while (step == TStep::kMoved) {
      const TPage& leaf = *at.Leaf;
      const int first = std::max(at.Slot, 1);
      const int last = LastNotAbove(leaf, first, high, FKeys);
      if (!take(leaf, first, last) || last < leaf.EntryCount()) return;
      at.Slot = leaf.EntryCount();
      step = StepForward(at);
    }
    if (step != TStep::kRestart) return;
  }
}

void TBTree::CollectKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                             TRecordsBitmap& bitmap) {
  const std::int32_t size = bitmap.Size();
  WalkKeyRange(
      low, high, [&] { bitmap.Clear(); },
      [&](const TPage& leaf, int first, int last) {
        for (int i = first; i <= last; ++i) {
          const std::int32_t record = leaf.Value(i);
          if (record >= 1 && record <= size) bitmap.Include(record);
        }
        return true;
      });
}

bool TBTree::CollectKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                             std::vector<std::int32_t>& records, std::size_t limit) {
  WalkKeyRange(
      low, high, [&] { records.clear(); },
      [&](const TPage& leaf, int first, int last) {
        for (int i = first; i <= last; ++i) {
          records.push_back(leaf.Value(i));
          if (records.size() > limit) return false;
        }
        return true;
      });
  return records.size() <= limit;
}

int LastNotAbove(const TPage& leaf, int position, const std::uint8_t* high_key,
                 const TKeyContext& keys) {
  const std::size_t n = keys.KeySize();
  int low = std::max(position, 1);
  int high = leaf.EntryCount();
  if (low > high || keys.CompareKeys(leaf.Key(high), high_key, n) <= 0) return high;
  // Invariant: entries before `low` qualify, entry `high` does not.
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (keys.CompareKeys(leaf.Key(middle), high_key, n) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low - 1;
}

bool CollectRange(const TPage& leaf, int position, const std::uint8_t* high_key,
                  const TKeyContext& keys, TRecordsBitmap& bitmap) {
  const std::int32_t size = bitmap.Size();
  const int last = LastNotAbove(leaf, position, high_key, keys);
  for (int i = std::max(position, 1); i <= last; ++i) {
    const std::int32_t record = leaf.Value(i);
    if (record >= 1 && record <= size) bitmap.Include(record);
  }
  return last == leaf.EntryCount();
}

}  // namespace rizoda
