// The B+-tree operations on one index of a table's index file.
//
// Keys live in leaves with the record number of their record; inner pages
// hold per child the child's first key, its page number and (unless the index
// is Sys Text or has NoKeyCounts) the number of keys in its subtree. Pages of
// one level are doubly linked. Those counts turn a key into its 1-based
// position in the index (its sequence number) and back with one descent.
//
// A `TBTree` is made for one operation (or a few) from the index file, the
// key context of the index (which names its slot and compares its keys), the
// calling cursor's read hook and the cursor's descent path. It holds no pages
// between calls: every page it pins is released before a call returns or
// throws, except the leaf handed back in a `TLeafPosition`.
//
// Restarts. A read from disk first lets the hook check for changes by
// another program; when it finds one it drops the caches and the fetch asks
// for a restart. Reading operations (FindKey, the Locate and Seek functions,
// KeyTotal, CollectKeyRange) then start again from the root; stepping
// returns kRestart so that the cursor can find its key again. Changing
// operations (InsertKey, DeleteKey, ReplaceKey) require the table's write
// lock, under which no other program can change the table: a restart there
// would mean pages already changed were dropped, so it raises 8965 instead
// of continuing on half-changed pages.
//
// Every page read is checked before it is used: a page type that does not fit
// its level, a page without entries, a child or sibling link outside the file,
// a path deeper than 64 levels and siblings out of key order raise 8965 with
// the table name, so a damaged file cannot crash or hang a descent or a walk.
//
// Not thread-safe: a table is used by one session at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/keys.h"
#include "engine/index/page_cache.h"
#include "engine/index/records_bitmap.h"
#include "engine/storage/read_hook.h"

namespace rizoda {

// The path of the last descent, owned by the calling cursor: per level (the
// root is level 1) the 1-based entry position chosen on that level's page
// (0 is possible on inner levels of an insertion: the key is below every
// entry) and the number of that page's parent (0 for the root).
//
// A guided path serves one index's changes (a record writer keeps one per
// index): its exact searches and change descents try on each level first
// the position the last descent took there, which two comparisons confirm
// when the key falls where it fell before (the key a unique check looked
// for, then inserted; keys that ascend, as RowIds and counters do). Only a
// guess: an unconfirmed one costs those comparisons and the page is
// searched as always, so the answer never depends on what changed in
// between.
struct TDescentPath {
  static constexpr int kMaxLevels = 64;
  std::array<std::int32_t, kMaxLevels + 1> Position{};  // [1..Level]
  std::array<std::int32_t, kMaxLevels + 1> Parent{};    // [1..Level]
  std::uint8_t Level = 0;                               // the leaf's level
  bool Guided = false;
  void Clear() { Level = 0; }
  static TDescentPath MakeGuided() {
    TDescentPath path;
    path.Guided = true;
    return path;
  }
};

// A place on a leaf: the pinned leaf page, the 1-based entry on it and the
// number of keys before it in the whole index. Empty (no leaf) when there is
// no such key. KeysBefore is exact on indexes that keep key counts; on the
// others only the part counted on the leaf is known.
struct TLeafPosition {
  TPageRef Leaf;
  int Slot = 0;
  std::int64_t KeysBefore = 0;
  bool Exact = false;  // the descent met the search key itself

  explicit operator bool() const { return static_cast<bool>(Leaf); }
  std::int64_t SequenceNumber() const { return KeysBefore + 1; }
  std::int32_t PageNo() const { return Leaf->PageNo(); }
  const std::uint8_t* Key() const { return Leaf->Key(Slot); }
  std::int32_t RecordNo() const { return Leaf->Value(Slot); }
};

enum class TStep : std::uint8_t { kMoved, kEnd, kRestart };

// The pages a changing operation pinned along its path, per level (the root
// is level 1). A tree is made for every key a record write changes, so only
// the levels pinned are ever touched: nothing is set up for the 64 a path
// may have, nor walked when the pins go.
class TPathPins {
 public:
  explicit TPathPins(TPageCache& cache) : FCache(&cache) {}
  TPathPins(const TPathPins&) = delete;
  TPathPins& operator=(const TPathPins&) = delete;
  ~TPathPins() { ReleaseAll(); }

  // The page pinned at `level` (pinned before: the descent set it).
  TPage& operator[](std::size_t level) const { return *FPages[level]; }
  // Pins `page` (a page of the cache) at `level`, releasing what that level
  // held.
  void Set(std::size_t level, TPageRef page) {
    while (FTop < level) FPages[++FTop] = nullptr;
    if (FPages[level] != nullptr) FCache->ReleasePage(FPages[level]);
    FPages[level] = page.Detach();
  }
  void ReleaseAll() noexcept {
    for (; FTop > 0; --FTop) {
      if (FPages[FTop] != nullptr) FCache->ReleasePage(FPages[FTop]);
    }
  }

 private:
  TPageCache* FCache;
  std::size_t FTop = 0;                                     // levels 1..FTop are set
  std::array<TPage*, TDescentPath::kMaxLevels + 1> FPages;  // left unset on purpose
};

class TBTree {
 public:
  // The index is `keys.Slot()` of `file`; `hook` may be null (no change
  // checks). All three and `path` must outlive the object.
  TBTree(TIndexFile& file, const TKeyContext& keys, TReadHook* hook, TDescentPath& path);
  TBTree(const TBTree&) = delete;
  TBTree& operator=(const TBTree&) = delete;

  int Slot() const { return FSlot; }
  // Whether inner pages carry subtree key counts (not Sys Text, not
  // NoKeyCounts): sequence numbers from descents are exact only then.
  bool KeepsCounts() const { return FFormat.KeepsCounts(); }

  // --- Changes (the table's write lock held) ---------------------------------
  // Whether the key (KeySize bytes) is in the index.
  bool FindKey(const std::uint8_t* key);
  // Inserts the key with its value (record number). Uniqueness is the
  // caller's: it asks FindKey first. 9479 when the file is full; 8965 for
  // damage met on the way (no page has changed when the descent fails).
  void InsertKey(const std::uint8_t* key, std::int32_t value);
  // Removes the key, merging or redistributing pages that become too empty
  // and collapsing the root. 8965 when the key is not in the index (nothing
  // changes) or for damage.
  void DeleteKey(const std::uint8_t* key);
  // DeleteKey(old_key), then InsertKey(new_key, value); 8965 when the old key
  // is not present (nothing changes).
  void ReplaceKey(const std::uint8_t* old_key, const std::uint8_t* new_key, std::int32_t value);

  // --- Positioning descents ------------------------------------------------------
  // Descends as FindKey does; on the leaf the position is the first entry not
  // below the key, or the leaf's last entry when every entry is below it (the
  // key then belongs before the next leaf's first entry).
  TLeafPosition LocateFirstNotBelow(const std::uint8_t* key);
  // On the leaf the last entry not above the key, or entry 1 when every entry
  // is above it.
  TLeafPosition LocateLastNotAbove(const std::uint8_t* key);
  // The first key >= `key` of the whole index (moving to the next leaf when
  // needed), or empty when there is none.
  TLeafPosition SeekFirstNotBelow(const std::uint8_t* key);
  // The last key <= `key`, or empty when there is none.
  TLeafPosition SeekLastNotAbove(const std::uint8_t* key);
  // The first / last key of the index; empty when the index has none.
  TLeafPosition First();
  TLeafPosition Last();
  // The key at sequence number `n` (1-based), choosing on each inner page the
  // child whose counts cover it; empty when n is outside 1..KeyTotal. Only
  // for indexes that keep counts (8965 otherwise).
  TLeafPosition LocateSequence(std::int64_t n);
  // Keys in the index: the root's counts, or a walk over the leaves on an
  // index without counts.
  std::int64_t KeyTotal();

  // --- Walking the leaves --------------------------------------------------------
  // The next / previous key, across sibling links; KeysBefore follows.
  // kEnd leaves `at` unchanged; so does kRestart (another program changed
  // the table: the caller finds its key again).
  TStep StepForward(TLeafPosition& at);
  TStep StepBackward(TLeafPosition& at);
  // The page `page_no` of this index again (a cursor re-reading its leaf):
  // pinned, or empty on a restart. The caller checks that it is still a leaf
  // with entries: another program may have changed it.
  TPageRef ReadLeaf(std::int32_t page_no);
  // Adds to `bitmap` the record numbers of every key from `low` to `high`
  // (both included, index order). The bitmap is cleared first (and again when
  // the walk restarts); record numbers outside 1..bitmap.Size() are damage
  // and skipped, so the caller sizes the set to the table's record slots.
  void CollectKeyRange(const std::uint8_t* low, const std::uint8_t* high, TRecordsBitmap& bitmap);
  // The same keys' record numbers appended to `records` in index order
  // (cleared first and on a restart), unchecked: for a few keys out of many,
  // where passing over a whole set would cost more than the keys. False when
  // the range holds more than `limit` keys: the walk stops there, `records`
  // holding the first limit + 1.
  bool CollectKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                       std::vector<std::int32_t>& records, std::size_t limit = SIZE_MAX);

 private:
  template <typename Reset, typename Take>
  void WalkKeyRange(const std::uint8_t* low, const std::uint8_t* high, Reset reset, Take take);

  enum class TMode : std::uint8_t {
    kExact,
    kFirstNotBelow,
    kLastNotAbove,
    kLeftmost,
    kRightmost,
    kSequence
  };
  struct TChangeDescent {
    int Level = 0;
    bool Exact = false;
  };

  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    return FKeys.CompareKeys(a, b, FKeySize);
  }
  int SearchPage(const TPage& page, const std::uint8_t* key, bool& exact) const;
  // SearchPage, trying `guess` first (see TDescentPath; 0: no guess).
  int SearchPageFrom(const TPage& page, const std::uint8_t* key, int guess, bool& exact) const;
  // 8965 about the index, at page `page_no` when one is known.
  [[noreturn]] void Corrupt(const char* why, std::int32_t page_no = 0) const;
  void CheckLevel(const TPage& page, int level) const;
  void CheckSibling(const TPage& from, const TPage& to, bool forward) const;

  TLeafPosition Locate(TMode mode, const std::uint8_t* key, std::int64_t n);
  bool TryDescend(TMode mode, const std::uint8_t* key, std::int64_t n, TLeafPosition& out);
  TStep Step(TLeafPosition& at, bool forward);

  // Changing operations: the pages of the path stay pinned in FPins.
  TPageRef FetchForChange(std::int32_t page_no);
  TPageRef Alloc();
  void Dispose(TPage& page);
  std::int32_t Total(const TPage& page) const;
  TChangeDescent DescendForChange(const std::uint8_t* key, bool insert);
  void InsertIntoPage(int level, const std::uint8_t* key, std::int32_t value, std::int32_t count);
  void PropagateFirstKey(int level);
  void Split(int level);
  void FitCompressedSplit(TPage& page, TPage& right);
  void RemoveFromPage(int level);
  void RemoveEmptyCompressedLeaf(int level);
  void CollapseRoot(TPage& root);
  void Rebalance(int level);
  void MergeOrShareLeft(int level, TPage& page, TPage& parent, int q);
  void MergeOrShareRight(int level, TPage& page, TPage& parent);

  TIndexFile& FFile;
  const TKeyContext& FKeys;
  TReadHook* FHook;
  TDescentPath& FPath;
  int FSlot;
  std::uint16_t FKeySize;
  TPageFormat FFormat;
  TPathPins FPins;
};

// The page-level helpers the cursor uses on a leaf:
// Sets the record number of every entry from `position` on whose key is not
// above `high_key`; true when the whole rest of the page qualified (the
// caller goes on with the next leaf), false when a key above `high_key`
// stopped it. Record numbers outside 1..bitmap.Size() are skipped.
bool CollectRange(const TPage& leaf, int position, const std::uint8_t* high_key,
                  const TKeyContext& keys, TRecordsBitmap& bitmap);
// The last entry from `position` on whose key is not above `high_key`
// (position - 1 when there is none), found by binary search.
int LastNotAbove(const TPage& leaf, int position, const std::uint8_t* high_key,
                 const TKeyContext& keys);

}  // namespace rizoda
