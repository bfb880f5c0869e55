// Changing a tree: insertion with page splits, deletion with merging,
// redistribution and root collapse. Every page of the descent path stays
// pinned in FPins until the operation ends, so parents are at hand without a
// second fetch and none of them can be given up by the cache meanwhile.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/engine_error.h"
#include "engine/index/btree.h"

namespace rizoda {
namespace {

std::size_t At(int level) {
  return static_cast<std::size_t>(level);
}

// Releases the pinned path however the operation ends.
class TPinGuard {
 public:
  explicit TPinGuard(TPathPins& pins) : FPins(pins) {}
  ~TPinGuard() { FPins.ReleaseAll(); }
  TPinGuard(const TPinGuard&) = delete;
  TPinGuard& operator=(const TPinGuard&) = delete;

 private:
  TPathPins& FPins;
};

}  // namespace

// Under the write lock no other program can change the table; a hook that
// still reports a change has dropped pages this operation already changed.
TPageRef TBTree::FetchForChange(std::int32_t page_no) {
  TPageRef page = FFile.Fetch(FSlot, page_no, FHook);
  if (!page) Corrupt("the table changed during an index change");
  return page;
}

TPageRef TBTree::Alloc() {
  return TPageRef(&FFile.Cache(), FFile.AllocPage(FSlot));
}

void TBTree::Dispose(TPage& page) {
  FFile.DisposePage(FSlot, &page);
}

// The count an inner entry carries for `page`.
std::int32_t TBTree::Total(const TPage& page) const {
  return KeepsCounts() ? static_cast<std::int32_t>(page.KeyTotal()) : 0;
}

// Descends pinning every page: the insertion position (last entry below the
// key, 0 when all are above) or the descent position (at least 1) on every
// level. Nothing is changed on the way, so damage found here leaves the tree
// as it was.
TBTree::TChangeDescent TBTree::DescendForChange(const std::uint8_t* key, bool insert) {
  const int guided = FPath.Guided ? FPath.Level : 0;
  FPath.Clear();
  std::int32_t page_no = FFile.RootPage(FSlot);
  std::int32_t parent = 0;
  for (int level = 1;; ++level) {
    if (level > TDescentPath::kMaxLevels) Corrupt("path deeper than 64 levels");
    TPageRef page = FetchForChange(page_no);
    CheckLevel(*page, level);
    bool exact = false;
    int pos = SearchPageFrom(*page, key, level <= guided ? FPath.Position[At(level)] : 0, exact);
    if (!insert) pos = std::max(pos, 1);
    FPath.Position[At(level)] = pos;
    FPath.Parent[At(level)] = parent;
    FPath.Level = static_cast<std::uint8_t>(level);
    const bool leaf = page->IsLeaf();
    const std::int32_t child = leaf ? 0 : page->Value(std::max(pos, 1));
    FPins.Set(At(level), std::move(page));
    if (leaf) return TChangeDescent{level, exact};
    parent = page_no;
    page_no = child;
  }
}

// --- Insertion ------------------------------------------------------------------------

void TBTree::InsertKey(const std::uint8_t* key, std::int32_t value) {
  TPinGuard guard(FPins);
  if (FFile.RootPage(FSlot) == 0) {
    TPageRef root = Alloc();
    root->SetPageType(kPageRootLeaf);
    root->InsertEntry(1, key, value);
    FFile.SetRootPage(FSlot, root->PageNo());
    FPath.Level = 1;
    FPath.Position[1] = 1;
    FPath.Parent[1] = 0;
    return;
  }
  const TChangeDescent d = DescendForChange(key, true);
  if (KeepsCounts()) {
    for (int level = 1; level < d.Level; ++level) {
      TPage& page = FPins[At(level)];
      const int j = std::max(FPath.Position[At(level)], 1);
      page.SetCount(j, page.Count(j) + 1);
      page.SetModified(true);
    }
  }
  InsertIntoPage(d.Level, key, value, 0);
}

// Inserts after the path position of `level`, which then names the new
// entry; a new first entry changes the parents' keys; a page over capacity
// splits.
void TBTree::InsertIntoPage(int level, const std::uint8_t* key, std::int32_t value,
                            std::int32_t count) {
  TPage& page = FPins[At(level)];
  const int pos = FPath.Position[At(level)] + 1;
  page.InsertEntry(pos, key, value, count);
  page.SetModified(true);
  FPath.Position[At(level)] = pos;
  if (pos == 1) PropagateFirstKey(level);
  if (page.Overfull()) Split(level);
}

// The first key of the page at `level` becomes its parent's key for it, and
// so on upwards while the entry changed is the first of its page.
void TBTree::PropagateFirstKey(int level) {
  std::uint8_t key[kMaxKeySize];
  std::memcpy(key, FPins[At(level)].FirstKey(), FKeySize);
  for (int up = level - 1; up >= 1; --up) {
    TPage& parent = FPins[At(up)];
    int& pos = FPath.Position[At(up)];
    if (pos == 0) pos = 1;
    if (pos > parent.EntryCount()) Corrupt("path position outside its page");
    if (std::memcmp(parent.Key(pos), key, FKeySize) != 0) {
      parent.ReplaceKey(pos, key);
      parent.SetModified(true);
    }
    if (pos != 1) break;
  }
}

// Of n entries the page keeps the first n - floor(n / 2), a new right
// sibling takes the rest; a root split makes a new root above both.
void TBTree::Split(int level) {
  TPage& page = FPins[At(level)];
  const bool was_root = page.IsRoot();
  const bool leaf = page.IsLeaf();
  TPageRef right = Alloc();
  right->SetPageType(leaf ? kPageLeaf : kPageInner);
  page.SetPageType(leaf ? kPageLeaf : kPageInner);
  const int n = page.EntryCount();
  page.MoveEntriesTo(*right, n - n / 2 + 1, n / 2, 1);

  right->SetNextPage(page.NextPage());
  if (page.NextPage() != 0) {
    TPageRef after = FetchForChange(page.NextPage());
    after->SetPrevPage(right->PageNo());
    after->SetModified(true);
  }
  page.SetNextPage(right->PageNo());
  right->SetPrevPage(page.PageNo());
  if (page.IsCompressedLeaf()) FitCompressedSplit(page, *right);
  page.SetModified(true);
  right->SetModified(true);

  if (was_root) {
    if (level != 1) FFile.RaiseCorrupt(RIZODA_TABLEFULL, "root page below the top of the path");
    TPageRef root = Alloc();
    root->SetPageType(kPageRoot);
    root->InsertEntry(1, page.FirstKey(), page.PageNo(), Total(page));
    root->InsertEntry(2, right->FirstKey(), right->PageNo(), Total(*right));
    FFile.SetRootPage(FSlot, root->PageNo());
    return;
  }
  TPage& parent = FPins[At(level - 1)];
  int& q = FPath.Position[At(level - 1)];
  q = std::max(q, 1);
  if (q > parent.EntryCount() || parent.Value(q) != page.PageNo())
    Corrupt("parent entry does not lead to the page");
  parent.SetCount(q, Total(page));
  parent.SetModified(true);
  InsertIntoPage(level - 1, right->FirstKey(), right->PageNo(), Total(*right));
}

// Halves by count may leave one side of a compressed leaf over the page:
// entries move across the split until both fit.
void TBTree::FitCompressedSplit(TPage& page, TPage& right) {
  const int limit = static_cast<int>(kPageEntryBytes);
  if (right.UsedBytes() > limit) {
    while (right.UsedBytes() > limit && right.EntryCount() > 1)
      right.MoveEntriesTo(page, 1, 1, page.EntryCount() + 1);
  } else {
    while (page.UsedBytes() > limit && page.EntryCount() > 1)
      page.MoveEntriesTo(right, page.EntryCount(), 1, 1);
  }
  if (page.Overfull() || right.Overfull()) Corrupt("a compressed leaf cannot be made to fit");
}

// --- Deletion -------------------------------------------------------------------------------

void TBTree::DeleteKey(const std::uint8_t* key) {
  TPinGuard guard(FPins);
  if (FFile.RootPage(FSlot) == 0) Corrupt("key to delete is not in the index");
  const TChangeDescent d = DescendForChange(key, false);
  if (!d.Exact) Corrupt("key to delete is not in the index");
  if (KeepsCounts()) {
    for (int level = 1; level < d.Level; ++level) {
      TPage& page = FPins[At(level)];
      const int j = FPath.Position[At(level)];
      page.SetCount(j, page.Count(j) - 1);
      page.SetModified(true);
    }
  }
  RemoveFromPage(d.Level);
}

void TBTree::ReplaceKey(const std::uint8_t* old_key, const std::uint8_t* new_key,
                        std::int32_t value) {
  DeleteKey(old_key);
  InsertKey(new_key, value);
}

// Removes the entry at the path position of `level`, then keeps the page
// within its fill rules.
void TBTree::RemoveFromPage(int level) {
  TPage& page = FPins[At(level)];
  int& pos = FPath.Position[At(level)];
  if (pos < 1 || pos > page.EntryCount()) Corrupt("path position outside its page");
  page.RemoveEntry(pos);
  page.SetModified(true);
  const int count = page.EntryCount();
  if (pos > count) pos = count;
  if (count > 0 && pos == 1) PropagateFirstKey(level);

  if (page.IsCompressedLeaf()) {
    if (count == 0) RemoveEmptyCompressedLeaf(level);
    return;
  }
  if (count >= page.Capacity() / 2) return;
  if (level == 1) {
    CollapseRoot(page);
    return;
  }
  Rebalance(level);
}

// An empty root leaf empties the index; an inner root with one child hands
// the tree to that child.
void TBTree::CollapseRoot(TPage& root) {
  if (root.IsLeaf()) {
    if (root.EntryCount() > 0) return;
    Dispose(root);
    FFile.SetRootPage(FSlot, 0);
    return;
  }
  if (root.EntryCount() != 1) return;
  const std::int32_t child_no = root.Value(1);
  TPageRef child = FetchForChange(child_no);
  if (child->PageType() != kPageInner && child->PageType() != kPageLeaf)
    Corrupt("page type does not fit its level in the tree");
  Dispose(root);
  child->SetPageType(child->IsLeaf() ? kPageRootLeaf : kPageRoot);
  child->SetPrevPage(0);
  child->SetNextPage(0);
  child->SetModified(true);
  FFile.SetRootPage(FSlot, child_no);
}

// Compressed leaves are never merged; an empty one leaves its level, and its
// entry leaves the parent.
void TBTree::RemoveEmptyCompressedLeaf(int level) {
  TPage& page = FPins[At(level)];
  if (level == 1) {
    Dispose(page);
    FFile.SetRootPage(FSlot, 0);
    return;
  }
  TPage& parent = FPins[At(level - 1)];
  int& q = FPath.Position[At(level - 1)];
  q = std::max(q, 1);
  if (q > parent.EntryCount() || parent.Value(q) != page.PageNo())
    Corrupt("parent entry does not lead to the page");
  const std::int32_t prev = page.PrevPage();
  const std::int32_t next = page.NextPage();
  if (next != 0) {
    TPageRef after = FetchForChange(next);
    after->SetPrevPage(prev);
    after->SetModified(true);
  }
  if (prev != 0) {
    TPageRef before = FetchForChange(prev);
    before->SetNextPage(next);
    before->SetModified(true);
  }
  page.SetPrevPage(0);
  page.SetNextPage(0);
  Dispose(page);
  RemoveFromPage(level - 1);
}

// A page with fixed-size entries below half its capacity merges with a
// sibling under the same parent when both fit one page, or else shares
// entries with it: the left sibling unless the page is its parent's first
// child with siblings after it.
void TBTree::Rebalance(int level) {
  TPage& page = FPins[At(level)];
  TPage& parent = FPins[At(level - 1)];
  int& q = FPath.Position[At(level - 1)];
  q = std::max(q, 1);
  if (q > parent.EntryCount() || parent.Value(q) != page.PageNo())
    Corrupt("parent entry does not lead to the page");
  if (q == parent.EntryCount() || q != 1) {
    MergeOrShareLeft(level, page, parent, q);
  } else {
    MergeOrShareRight(level, page, parent);
  }
}

void TBTree::MergeOrShareLeft(int level, TPage& page, TPage& parent, int q) {
  const std::int32_t left_no = page.PrevPage();
  if (q < 2 || left_no == 0 || parent.Value(q - 1) != left_no)
    Corrupt("no sibling where one is needed");
  TPageRef left = FetchForChange(left_no);
  if (left->PageType() != page.PageType()) Corrupt("sibling link to a page of another kind");
  left->SetModified(true);
  parent.SetModified(true);
  if (left->EntryCount() + page.EntryCount() < page.Capacity()) {
    page.MoveEntriesTo(*left, 1, page.EntryCount(), left->EntryCount() + 1);
    const std::int32_t next = page.NextPage();
    left->SetNextPage(next);
    if (next != 0) {
      TPageRef after = FetchForChange(next);
      after->SetPrevPage(left_no);
      after->SetModified(true);
    }
    page.SetPrevPage(0);
    page.SetNextPage(0);
    Dispose(page);
    parent.SetCount(q - 1, Total(*left));
    RemoveFromPage(level - 1);  // the page's entry, at q
    return;
  }
  const int t = left->EntryCount() + page.EntryCount();
  const int keep = t - t / 2;
  left->MoveEntriesTo(page, keep + 1, left->EntryCount() - keep, 1);
  page.SetModified(true);
  parent.ReplaceKey(q, page.FirstKey());
  parent.SetCount(q, Total(page));
  parent.SetCount(q - 1, Total(*left));
}

void TBTree::MergeOrShareRight(int level, TPage& page, TPage& parent) {
  const std::int32_t right_no = page.NextPage();
  if (right_no == 0 || parent.Value(2) != right_no) Corrupt("no sibling where one is needed");
  TPageRef right = FetchForChange(right_no);
  if (right->PageType() != page.PageType()) Corrupt("sibling link to a page of another kind");
  right->SetModified(true);
  parent.SetModified(true);
  if (right->EntryCount() + page.EntryCount() < page.Capacity()) {
    page.MoveEntriesTo(*right, 1, page.EntryCount(), 1);
    const std::int32_t prev = page.PrevPage();
    right->SetPrevPage(prev);
    if (prev != 0) {
      TPageRef before = FetchForChange(prev);
      before->SetNextPage(right_no);
      before->SetModified(true);
    }
    page.SetPrevPage(0);
    page.SetNextPage(0);
    Dispose(page);
    parent.ReplaceKey(2, right->FirstKey());
    parent.SetCount(2, Total(*right));
    FPath.Position[At(level - 1)] = 1;
    RemoveFromPage(level - 1);  // the page's entry, at 1
    return;
  }
  const int t = page.EntryCount() + right->EntryCount();
  const int keep = t / 2;
  right->MoveEntriesTo(page, 1, keep - page.EntryCount(), page.EntryCount() + 1);
  page.SetModified(true);
  parent.SetCount(1, Total(page));
  parent.ReplaceKey(2, right->FirstKey());
  parent.SetCount(2, Total(*right));
  // A page that had lost every entry has a new first key.
  FPath.Position[At(level - 1)] = 1;
  PropagateFirstKey(level);
}

}  // namespace rizoda
