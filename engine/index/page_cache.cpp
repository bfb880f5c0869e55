#include "engine/index/page_cache.h"

#include <algorithm>
#include <cassert>
#include <span>

#include "base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/read_hook.h"

namespace rizoda {

// --- TPageStack ----------------------------------------------------------------

std::unique_ptr<TCachedPage> TPageStack::Take() {
  if (FSpare.empty()) return std::make_unique<TCachedPage>();
  std::unique_ptr<TCachedPage> page = std::move(FSpare.back());
  FSpare.pop_back();
  return page;
}

void TPageStack::Give(std::unique_ptr<TCachedPage> page) {
  if (FSpare.size() < kMaxSpare) FSpare.push_back(std::move(page));
}

// --- TPageCache: bookkeeping ------------------------------------------------------

TPageCache::~TPageCache() {
  for (TSlotCache& c : FSlots) {
    for (TCachedPage* page : c.Pages) delete page;
  }
  // A handle that outlives its index file is a program error.
  assert(FDetached.empty());
  for (TCachedPage* page : FDetached) delete page;
}

int TPageCache::InitialCapacity() const {
  return std::max(1, FFile.TableState().S().IndexBufferBytes / 8192);
}

int TPageCache::Capacity(int slot) const {
  const int capacity = FSlots[Index(slot)].Capacity;
  return capacity < 0 ? InitialCapacity() : capacity;
}

TPageCache::TSlotCache& TPageCache::Slot(int slot) {
  assert(slot >= 0 && slot < kIndexSlotCount);
  TSlotCache& c = FSlots[Index(slot)];
  if (c.Capacity < 0) c.Capacity = InitialCapacity();
  return c;
}

// Temporary indexes are secondary ones; slots 0, 31 and 32 never are.
bool TPageCache::IsTemporary(int slot) const {
  return slot >= 1 && slot <= kMaxSecondaryIndexes && FFile.Desc(slot).Temporary();
}

void TPageCache::Unlink(TSlotCache& c, TCachedPage* page) {
  (page->FNewer != nullptr ? page->FNewer->FOlder : c.Head) = page->FOlder;
  (page->FOlder != nullptr ? page->FOlder->FNewer : c.Tail) = page->FNewer;
  page->FNewer = page->FOlder = nullptr;
}

void TPageCache::MoveToHead(TSlotCache& c, TCachedPage* page) {
  if (c.Head == page) return;
  Unlink(c, page);
  page->FOlder = c.Head;
  (c.Head != nullptr ? c.Head->FNewer : c.Tail) = page;
  c.Head = page;
}

// The two most recent pages first: a descent and its neighbour steps keep
// coming back to them.
TCachedPage* TPageCache::Lookup(TSlotCache& c, std::int32_t page_no) {
  TCachedPage* page = c.Head;
  if (page != nullptr && page->PageNo() == page_no) return page;
  if (page != nullptr && (page = page->FOlder) != nullptr && page->PageNo() == page_no) {
    MoveToHead(c, page);
    return page;
  }
  const auto it = std::lower_bound(c.Numbers.begin(), c.Numbers.end(), page_no);
  if (it == c.Numbers.end() || *it != page_no) return nullptr;
  page = c.Pages[static_cast<std::size_t>(it - c.Numbers.begin())];
  MoveToHead(c, page);
  return page;
}

void TPageCache::AddPage(TSlotCache& c, TCachedPage* page) {
  const auto it = std::upper_bound(c.Numbers.begin(), c.Numbers.end(), page->PageNo());
  const auto at = it - c.Numbers.begin();
  assert(it == c.Numbers.begin() || it[-1] != page->PageNo());
  c.Numbers.insert(it, page->PageNo());
  c.Pages.insert(c.Pages.begin() + at, page);
  page->FNewer = nullptr;
  page->FOlder = c.Head;
  (c.Head != nullptr ? c.Head->FNewer : c.Tail) = page;
  c.Head = page;
}

// Every page a holder may change is listed when it is handed out: a flush
// finds every modified page on the list.
void TPageCache::List(TCachedPage* page, int slot) {
  page->FSlot = slot;
  if (page->FListed) return;
  page->FListed = true;
  page->FListedPrev = nullptr;
  page->FListedNext = FListedHead;
  if (FListedHead != nullptr) FListedHead->FListedPrev = page;
  FListedHead = page;
}

void TPageCache::Unlist(TCachedPage* page) {
  if (!page->FListed) return;
  (page->FListedPrev != nullptr ? page->FListedPrev->FListedNext : FListedHead) = page->FListedNext;
  if (page->FListedNext != nullptr) page->FListedNext->FListedPrev = page->FListedPrev;
  page->FListedNext = page->FListedPrev = nullptr;
  page->FListed = false;
}

void TPageCache::RemovePage(TSlotCache& c, TCachedPage* page) {
  const auto it = std::lower_bound(c.Numbers.begin(), c.Numbers.end(), page->PageNo());
  const auto at = it - c.Numbers.begin();
  if (it == c.Numbers.end() || *it != page->PageNo() ||
      c.Pages[static_cast<std::size_t>(at)] != page)
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "cached page missing from its sorted list",
                       TIndexFile::PagePlace(page->PageNo()));
  c.Numbers.erase(it);
  c.Pages.erase(c.Pages.begin() + at);
  Unlink(c, page);
  Unlist(page);
}

// The least recently used page that is neither modified nor pinned.
TCachedPage* TPageCache::FindVictim(const TSlotCache& c) const {
  for (TCachedPage* page = c.Tail; page != nullptr; page = page->FNewer) {
    if (!page->Modified() && page->PinCount() == 0) return page;
  }
  return nullptr;
}

void TPageCache::Recycle(TCachedPage* page) {
  FPool.Give(std::unique_ptr<TCachedPage>(page));
}

// Whether modified pages may be written to make room. Not in the middle of
// a write operation (its tree is half changed), and not while a transaction
// holds the changes: they must reach the files only at its commit, under the
// write lock and with the headers, or never.
bool TPageCache::MayWriteToMakeRoom() const {
  const TTableState& state = FFile.TableState();
  return !state.WriteLockHeld && !state.InTransaction && !state.TransactionLockHeld;
}

// A page object for `slot`: below capacity a spare or new one; at capacity
// the least recently used page that can be given up (after a flush when
// nothing can and writing is allowed); failing that the capacity grows by 4.
std::unique_ptr<TCachedPage> TPageCache::TakeObject(int slot) {
  const TPageFormat format = FFile.PageFormat(slot);
  TSlotCache& c = Slot(slot);
  std::unique_ptr<TCachedPage> page;
  if (c.Count() >= c.Capacity) {
    TCachedPage* victim = FindVictim(c);
    if (victim == nullptr && MayWriteToMakeRoom()) {
      FlushPages(IsTemporary(slot));
      victim = FindVictim(c);
    }
    if (victim != nullptr) {
      RemovePage(c, victim);
      page.reset(victim);
    } else {
      c.Capacity += 4;
    }
  }
  if (page == nullptr) page = FPool.Take();
  page->Setup(format);
  return page;
}

// --- Fetching -------------------------------------------------------------------------

TPage* TPageCache::FetchPage(int slot, std::int32_t page_no, TReadHook* hook, bool empty,
                             bool* from_cache) {
  return Fetch(slot, page_no, hook, empty, from_cache, false);
}

// A page taken from a free chain is read for its header only, and must be
// one: a page with entries on disk belongs to a tree, and a chain that leads
// there (a loop through pages handed out before) would hand it out twice.
void TPageCache::ReadFreePage(TPage& page, std::int32_t page_no, bool temporary) {
  std::array<std::uint8_t, kIndexPageSize> image;
  FFile.ReadPageImage(page_no, temporary, image.data());
  if (TPageHeaderView(image.data()).EntryCount() != 0)
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "a page of the free chain holds entries",
                       TIndexFile::PagePlace(page_no));
  if (const char* why = page.UnpackPage(page_no, image.data(), true))
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, why, TIndexFile::PagePlace(page_no));
}

TPage* TPageCache::Fetch(int slot, std::int32_t page_no, TReadHook* hook, bool empty,
                         bool* from_cache, bool free_page) {
  ++FStats.Fetches;
  if (page_no == 0) {
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "page number 0 requested", TIndexFile::PagePlace(0));
  }
  TSlotCache& c = Slot(slot);
  if (TCachedPage* page = Lookup(c, page_no)) {
    page->Pin();
    List(page, slot);
    if (from_cache != nullptr) *from_cache = true;
    return page;
  }
  if (from_cache != nullptr) *from_cache = false;
  // Before a read from disk the caller checks whether another program
  // changed the table; if so it has dropped the caches and starts over.
  if (hook != nullptr && !FFile.TableState().S().StrictChangeDetection && hook->BeginRead())
    return nullptr;
  const bool temporary = IsTemporary(slot);
  // Only AllocPage appends: a link to the next page to append (or beyond)
  // is damage, never a reason to grow the file.
  if (!FFile.ValidPageNo(page_no, temporary))
    FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, "page number outside the file",
                       TIndexFile::PagePlace(page_no));
  std::unique_ptr<TCachedPage> page = TakeObject(slot);
  try {
    if (free_page) {
      ReadFreePage(*page, page_no, temporary);
    } else {
      FFile.ReadPage(*page, page_no, temporary, empty);
    }
  } catch (...) {
    FPool.Give(std::move(page));
    throw;
  }
  ++FStats.Reads;
  TCachedPage* cached = page.release();
  AddPage(c, cached);
  cached->Pin();
  List(cached, slot);
  return cached;
}

void TPageCache::ReleasePage(TPage* page) noexcept {
  auto* cached = static_cast<TCachedPage*>(page);
  cached->Unpin();
  if (!cached->FDetached || cached->PinCount() > 0) return;
  FDetached.erase(std::find(FDetached.begin(), FDetached.end(), cached));
  cached->FDetached = false;
  try {
    Recycle(cached);
  } catch (...) {
    // Keeping a spare is an optimisation; Recycle has freed the object.
  }
}

const TPage* TPageCache::CachedPage(int slot, std::int32_t page_no) const {
  const TSlotCache& c = FSlots[Index(slot)];
  const auto it = std::lower_bound(c.Numbers.begin(), c.Numbers.end(), page_no);
  if (it == c.Numbers.end() || *it != page_no) return nullptr;
  return c.Pages[static_cast<std::size_t>(it - c.Numbers.begin())];
}

// --- Allocation -----------------------------------------------------------------------

TPage* TPageCache::AllocPage(int slot) {
  const bool temporary = IsTemporary(slot);
  TPage* page;
  if (const std::int32_t free = FFile.FreePage(slot); free != 0) {
    bool cached = false;
    TPageRef guard(this, Fetch(slot, free, nullptr, true, &cached, true));
    const std::int32_t next = guard->NextPage();
    // A page in memory that is not marked free is part of a tree: handing it
    // out again would overwrite it.
    const char* damage = cached && !guard->Freed() ? "a page of the free chain is in use"
                         : next == free || (next != 0 && !FFile.ValidPageNo(next, temporary))
                             ? "free chain link"
                             : nullptr;
    if (damage != nullptr) {
      // Only the header was read: the object must not serve later fetches.
      TCachedPage* read = static_cast<TCachedPage*>(guard.Get());
      guard.Release();
      if (!cached && read->PinCount() == 0) {
        RemovePage(Slot(slot), read);
        Recycle(read);
      }
      FFile.RaiseCorrupt(RIZODA_INDEXCORRUPT, damage, TIndexFile::PagePlace(free));
    }
    FFile.SetFreePage(slot, next);
    page = guard.Detach();
  } else {
    std::unique_ptr<TCachedPage> fresh = TakeObject(slot);
    try {
      fresh->SetPageNo(FFile.AppendPageNo(temporary));
    } catch (...) {
      FPool.Give(std::move(fresh));
      throw;
    }
    ++FStats.Appended;
    TCachedPage* added = fresh.release();
    AddPage(Slot(slot), added);
    added->Pin();
    List(added, slot);
    page = added;
  }
  page->Clear();
  page->SetModified(true);
  return page;
}

// A freed page keeps its type byte and is written with no entries; its next
// link carries the free chain.
void TPageCache::DisposePage(int slot, TPage* page) {
  const std::uint8_t type = page->PageType();
  page->Clear();
  page->SetPageType(type);
  page->SetNextPage(FFile.FreePage(slot));
  page->SetFreed(true);
  page->SetModified(true);
  FFile.SetFreePage(slot, page->PageNo());
}

// --- Flushing, discarding, trimming -------------------------------------------------

// Every commit flushes: it looks only at the pages listed (see the header)
// and keeps its list of dirty pages between calls, so that it allocates
// nothing once it has seen its largest. A listed page that is neither
// modified nor pinned leaves the list: it can change only after it is handed
// out again. Pages written stay listed until the next flush finds them so.
bool TPageCache::FlushPages(bool temporary) {
  std::vector<TPage*>& dirty = FDirty;
  dirty.clear();
  for (TCachedPage* page = FListedHead; page != nullptr;) {
    TCachedPage* next = page->FListedNext;
    if (page->PinCount() == 0) {
      if (!page->Modified()) {
        Unlist(page);
      } else if (IsTemporary(page->FSlot) == temporary) {
        dirty.push_back(page);
      }
    }
    page = next;
  }
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TPage* a, const TPage* b) { return a->PageNo() < b->PageNo(); });
  // One write per run of consecutive page numbers, in ascending order.
  std::size_t start = 0;
  for (std::size_t i = 1; i <= dirty.size(); ++i) {
    if (i < dirty.size() && dirty[i]->PageNo() == dirty[i - 1]->PageNo() + 1) continue;
    FFile.WritePages(std::span<TPage* const>(dirty.data() + start, i - start), temporary);
    ++FStats.Writes;
    start = i;
  }
  return true;
}

void TPageCache::DropPages(int slot) {
  TSlotCache& c = FSlots[Index(slot)];
  std::vector<TCachedPage*> pages;
  pages.swap(c.Pages);
  c.Numbers.clear();
  c.Head = c.Tail = nullptr;
  for (TCachedPage* page : pages) {
    page->FNewer = page->FOlder = nullptr;
    Unlist(page);
    if (page->PinCount() > 0) {
      page->FDetached = true;
      FDetached.push_back(page);
    } else {
      Recycle(page);
    }
  }
}

void TPageCache::DiscardPages(bool temporary) {
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (IsTemporary(slot) == temporary) DropPages(slot);
  }
}

void TPageCache::DiscardAll() {
  for (int slot = 0; slot < kIndexSlotCount; ++slot) DropPages(slot);
}

void TPageCache::ReserveCapacity(int slot, int pages) {
  TSlotCache& c = Slot(slot);
  c.Capacity = std::max(c.Capacity, pages);
}

void TPageCache::TrimPageCache() {
  const int initial = InitialCapacity();
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    TSlotCache& c = Slot(slot);
    bool flushed = false;
    while (c.Count() > initial) {
      // One walk from the tail gives up every page it can.
      for (TCachedPage* page = c.Tail; page != nullptr && c.Count() > initial;) {
        TCachedPage* newer = page->FNewer;
        if (!page->Modified() && page->PinCount() == 0) {
          RemovePage(c, page);
          Recycle(page);
        }
        page = newer;
      }
      if (c.Count() <= initial || flushed || !MayWriteToMakeRoom()) break;
      FlushPages(IsTemporary(slot));
      flushed = true;
    }
    c.Capacity = std::max(c.Count(), initial);
  }
}

}  // namespace rizoda
