/*
 * Builds an index's tree bottom-up from keys already sorted in memory. TSortedKeys keeps every key
 * with its little-endian value in one flat byte buffer and sorts only a vector of entry numbers,
 * so the entries themselves never move. Build writes the leaf level into a TLevel that records
 * each page's first key, page number and key total. It then builds inner levels, each over the one
 * below, until a single page remains, which becomes the root. NextPage links each new page after
 * the previous page of its level and releases that one, so a level holds at most one page at a
 * time.
 */
#include "engine/index/btree_build.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/engine_error.h"
#include "engine/index/btree.h"

namespace rizoda {

// --- TSortedKeys ----------------------------------------------------------------------

void TSortedKeys::Add(const std::uint8_t* key, std::int32_t value) {
  // Each entry number is the count of entries added before it, so FOrder starts in insertion order
  // and Key(i) is the i-th added key until Sort.
  const std::size_t at = FEntries.size();
  FEntries.resize(at + Stride());
  std::memcpy(FEntries.data() + at, key, FKeySize);
  PutLEI32(FEntries.data() + at + FKeySize, value);
  FOrder.push_back(static_cast<std::uint32_t>(FOrder.size()));
}

void TSortedKeys::Reserve(std::size_t count) {
  FEntries.reserve(count * Stride());
  FOrder.reserve(count);
}

// The value is the 4 bytes stored directly after the key of the i-th entry in sorted order.
std::int32_t TSortedKeys::Value(std::size_t i) const {
  return GetLEI32(Entry(FOrder[i]) + FKeySize);
}

void TSortedKeys::Sort(const TKeyContext& keys) {
  const std::size_t size = FKeySize;
  // std::sort is not stable, so keys that compare equal are ordered by their values to keep the
  // result the same on every run.
  std::sort(FOrder.begin(), FOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint8_t* ka = Entry(a);
    const std::uint8_t* kb = Entry(b);
    const int c = keys.CompareKeys(ka, kb, size);
    if (c != 0) return c < 0;
    return GetLEI32(ka + size) < GetLEI32(kb + size);
  });
}

void TSortedKeys::Clear() {
  FEntries.clear();
  // clear keeps capacity, and MemoryBytes counts capacity; shrink_to_fit asks for the memory to be
  // returned.
  FEntries.shrink_to_fit();
  FOrder.clear();
  FOrder.shrink_to_fit();
}

// --- TBTreeBuilder --------------------------------------------------------------------

TBTreeBuilder::TBTreeBuilder(TIndexFile& file, int slot)
    : FFile(file), FSlot(slot), FFormat(file.PageFormat(slot)) {}

// Full pages; a last page below half its capacity shares with its left
// neighbour, which keeps t - floor(t / 2) of the t entries of both.
std::vector<int> TBTreeBuilder::PlanPages(std::size_t count, int capacity) {
  // Example with capacity 10: 25 entries give 10, 10, 5, since 5 is not below 10 / 2. 23 entries
  // give a last page of 3, so t = 13 and the plan becomes 10, 7, 6. 0 entries give an empty plan.
  // A single page is kept even when it is small, because it is the root.
  const std::size_t c = static_cast<std::size_t>(capacity);
  const std::size_t pages = (count + c - 1) / c;
  std::vector<int> plan(pages, capacity);
  if (pages == 0) return plan;
  const std::size_t last = count - (pages - 1) * c;
  plan.back() = static_cast<int>(last);
  if (pages >= 2 && last < c / 2) {
    const std::size_t t = c + last;
    plan[pages - 2] = static_cast<int>(t - t / 2);
    plan[pages - 1] = static_cast<int>(t / 2);
  }
  return plan;
}

// FPages counts every page allocated, across all levels.
TPageRef TBTreeBuilder::NextPage(TPageRef& previous, std::uint8_t type) {
  TPageRef page(&FFile.Cache(), FFile.AllocPage(FSlot));
  ++FPages;
  page->SetPageType(type);
  if (previous) {
    previous->SetNextPage(page->PageNo());
    page->SetPrevPage(previous->PageNo());
    previous.Release();
  }
  return page;
}

// The page is complete: its entry for the level above.
void TBTreeBuilder::Close(TPageRef& page, TLevel& out) {
  // Marking the page modified is what makes the cache write it; nothing else touches the page
  // after this.
  const std::size_t at = out.Keys.size();
  out.Keys.resize(at + FFormat.KeySize);
  std::memcpy(out.Keys.data() + at, page->FirstKey(), FFormat.KeySize);
  out.Pages.push_back(page->PageNo());
  out.Totals.push_back(page->KeyTotal());
  page->SetModified(true);
}

void TBTreeBuilder::BuildFixedLeaves(const TSortedKeys& keys, TLevel& out) {
  // Each fixed leaf entry is the key plus its 4-byte value.
  const int capacity =
      static_cast<int>(kPageEntryBytes / (static_cast<std::size_t>(FFormat.KeySize) + 4));
  const std::vector<int> plan = PlanPages(keys.Size(), capacity);
  // A plan of one page makes that leaf the root, so no inner level is built over it.
  const std::uint8_t type = plan.size() == 1 ? kPageRootLeaf : kPageLeaf;
  TPageRef page;
  std::size_t next = 0;
  for (int entries : plan) {
    page = NextPage(page, type);
    // Positions in the page are 1-based, while next runs over the whole sorted sequence across
    // pages.
    for (int i = 1; i <= entries; ++i, ++next)
      page->InsertEntry(i, keys.Key(next), keys.Value(next));
    Close(page, out);
  }
}

// Entries go on while the page's UsedBytes stays within 4083; the entry that
// would overfill it starts the next page.
void TBTreeBuilder::BuildCompressedLeaves(const TSortedKeys& keys, TLevel& out) {
  // Compressed entries vary in size, so PlanPages cannot be used: each entry is tried on the page
  // and taken back if the page overflows. The last page may therefore be nearly empty.
  TPageRef page;
  page = NextPage(page, kPageLeaf);
  for (std::size_t next = 0; next < keys.Size(); ++next) {
    page->InsertEntry(page->EntryCount() + 1, keys.Key(next), keys.Value(next));
    if (!page->Overfull()) continue;
    // A key that overfills an empty page would overfill every page, so the build stops here.
    if (page->EntryCount() == 1)
      FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "a key does not fit a page");
    page->RemoveEntry(page->EntryCount());
    Close(page, out);
    page = NextPage(page, kPageLeaf);
    page->InsertEntry(1, keys.Key(next), keys.Value(next));
  }
  // No page has been closed yet, so this one page holds every key and is the root leaf.
  if (out.Size() == 0) page->SetPageType(kPageRootLeaf);
  Close(page, out);
}

void TBTreeBuilder::BuildInnerLevel(const TLevel& below, TLevel& out) {
  // An inner entry is the key and a 4-byte page number, plus a 4-byte count when the index keeps
  // counts.
  const std::size_t entry = FFormat.KeySize + (FFormat.KeepsCounts() ? 8u : 4u);
  const std::vector<int> plan = PlanPages(below.Size(), static_cast<int>(kPageEntryBytes / entry));
  const std::uint8_t type = plan.size() == 1 ? kPageRoot : kPageInner;
  TPageRef page;
  std::size_t next = 0;
  for (int entries : plan) {
    page = NextPage(page, type);
    for (int i = 1; i <= entries; ++i, ++next) {
      const std::int64_t total = below.Totals[next];
      page->InsertEntry(i, below.Keys.data() + next * FFormat.KeySize, below.Pages[next],
                        FFormat.KeepsCounts() ? static_cast<std::int32_t>(total) : 0);
    }
    Close(page, out);
    // Without counts a page's KeyTotal is not its subtree's: carry the sum.
    std::int64_t sum = 0;
    for (std::size_t i = next - static_cast<std::size_t>(entries); i < next; ++i)
      sum += below.Totals[i];
    out.Totals.back() = sum;
  }
}

void TBTreeBuilder::Build(const TSortedKeys& keys) {
  // The builder only writes into an empty index, because it never links its pages to existing
  // ones.
  if (FFile.RootPage(FSlot) != 0)
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "an index built from sorted keys already holds keys");
  if (keys.KeySize() != FFormat.KeySize)
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "key size of the index does not match its keys");
  // An empty key set leaves RootPage at 0 and FLevels at 0.
  if (keys.Empty()) return;
  FFile.Cache().ReserveCapacity(FSlot, kBuildCachePages);
  TLevel level;
  if (FFormat.Compression != kCompressNone) {
    BuildCompressedLeaves(keys, level);
  } else {
    BuildFixedLeaves(keys, level);
  }
  FLevels = 1;
  // Each pass shrinks the level until a single entry remains; with a single leaf the loop does not
  // run.
  while (level.Size() > 1) {
    if (FLevels == TDescentPath::kMaxLevels)
      FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "path deeper than 64 levels");
    TLevel above;
    BuildInnerLevel(level, above);
    level = std::move(above);
    ++FLevels;
  }
  FFile.SetRootPage(FSlot, level.Pages.front());
}

}  // namespace rizoda
