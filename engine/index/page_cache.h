// The index file's page cache: per descriptor slot, the unpacked pages
// (`TPage`) of that index that are in memory, and the pool of spare page
// objects.
//
// Each of the 33 slots has its own cache:
//   - a list of its page objects sorted by page number (binary search),
//   - a most-recently-used chain through the same objects (head = most
//     recent); the two most recent are looked at before the sorted list,
//   - a capacity, initially the session's index buffer bytes / 8192 (at least
//     1). When a page object is needed and every cached page is modified or
//     pinned (and flushing is not allowed or did not help) the capacity grows
//     by 4; `TrimPageCache` cuts it back. Modified pages are never written to
//     make room during a write operation or a transaction.
// Across the slots, the pages handed out since a flush last looked at them
// are listed (a page changes only while pinned), so that the flush of every
// commit looks at the few pages a write touched instead of every page in
// memory.
// A page given up leaves the cache and goes to the pool (`TPageStack`, at
// most 4 spare objects); objects beyond that are destroyed.
//
// Pins. Every page handed out is pinned; the holder releases it once
// (`ReleasePage`, or a `TPageRef` that does it on scope exit). Pinned and
// modified pages are never given up. When the pages of an index are dropped
// while one is still pinned (another program's change found during a
// descent), the object leaves the cache at once and goes to the pool when
// its last pin is released, so a holder never sees its page reused.
//
// Owned by `TIndexFile` (one per open table); everything it reads and writes
// goes through the file. Not thread-safe: a table is used by one session at a
// time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/index_file_layout.h"
#include "engine/index/page.h"

namespace rizoda {

class TIndexFile;
class TReadHook;

// A page object as the cache keeps it: the page plus its place in the
// most-recently-used chain.
class TCachedPage : public TPage {
 private:
  friend class TPageCache;
  TCachedPage* FNewer = nullptr;  // towards the head (more recent)
  TCachedPage* FOlder = nullptr;  // towards the tail
  bool FDetached = false;         // dropped while pinned: pool it on release
  // On the list of pages handed out since the last flush, with its slot.
  bool FListed = false;
  int FSlot = 0;
  TCachedPage* FListedNext = nullptr;
  TCachedPage* FListedPrev = nullptr;
};

// Spare page objects for reuse, at most four.
class TPageStack {
 public:
  static constexpr std::size_t kMaxSpare = 4;
  // A spare object or a new one.
  std::unique_ptr<TCachedPage> Take();
  // Keeps the object when fewer than four are spare, else destroys it.
  void Give(std::unique_ptr<TCachedPage> page);
  std::size_t SpareCount() const { return FSpare.size(); }

 private:
  std::vector<std::unique_ptr<TCachedPage>> FSpare;
};

// Counters for statistics only.
struct TPageCacheStats {
  std::uint64_t Fetches = 0;   // FetchPage calls
  std::uint64_t Reads = 0;     // pages read from disk
  std::uint64_t Appended = 0;  // pages appended at the end of a file
  std::uint64_t Writes = 0;    // write calls (one per run of pages)
};

class TPageCache {
 public:
  explicit TPageCache(TIndexFile& file) : FFile(file) {}
  ~TPageCache();
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // See TIndexFile::FetchPage. `from_cache`, when given, tells whether the
  // page was already in memory.
  TPage* FetchPage(int slot, std::int32_t page_no, TReadHook* hook, bool empty,
                   bool* from_cache = nullptr);
  void ReleasePage(TPage* page) noexcept;
  TPage* AllocPage(int slot);
  void DisposePage(int slot, TPage* page);
  bool FlushPages(bool temporary);
  void DiscardPages(bool temporary);
  // Every slot, without writing (closing, emptying the file).
  void DiscardAll();
  void TrimPageCache();
  // Lets `slot`'s cache hold at least `pages` pages (a bulk build writing
  // its pages in runs); TrimPageCache cuts it back.
  void ReserveCapacity(int slot, int pages);

  // The cached page `page_no` of `slot` without touching the chain or its
  // pin, or nullptr (checks and diagnostics).
  const TPage* CachedPage(int slot, std::int32_t page_no) const;
  int CachedCount(int slot) const { return FSlots[Index(slot)].Count(); }
  int Capacity(int slot) const;
  int InitialCapacity() const;
  std::size_t SpareCount() const { return FPool.SpareCount(); }
  const TPageCacheStats& Stats() const { return FStats; }

 private:
  struct TSlotCache {
    std::vector<std::int32_t> Numbers;  // sorted page numbers
    std::vector<TCachedPage*> Pages;    // same order, owned
    TCachedPage* Head = nullptr;        // most recent
    TCachedPage* Tail = nullptr;        // least recent
    int Capacity = -1;                  // -1: not yet set from the session
    int Count() const { return static_cast<int>(Pages.size()); }
  };

  static std::size_t Index(int slot) { return static_cast<std::size_t>(slot); }
  TSlotCache& Slot(int slot);
  bool IsTemporary(int slot) const;
  TPage* Fetch(int slot, std::int32_t page_no, TReadHook* hook, bool empty, bool* from_cache,
               bool free_page);
  void ReadFreePage(TPage& page, std::int32_t page_no, bool temporary);
  TCachedPage* Lookup(TSlotCache& c, std::int32_t page_no);
  void MoveToHead(TSlotCache& c, TCachedPage* page);
  void Unlink(TSlotCache& c, TCachedPage* page);
  void AddPage(TSlotCache& c, TCachedPage* page);
  void List(TCachedPage* page, int slot);
  void Unlist(TCachedPage* page);
  void RemovePage(TSlotCache& c, TCachedPage* page);
  TCachedPage* FindVictim(const TSlotCache& c) const;
  bool MayWriteToMakeRoom() const;
  std::unique_ptr<TCachedPage> TakeObject(int slot);
  void DropPages(int slot);
  void Recycle(TCachedPage* page);

  TIndexFile& FFile;
  std::array<TSlotCache, kIndexSlotCount> FSlots;
  std::vector<TCachedPage*> FDetached;  // dropped while pinned, owned
  std::vector<TPage*> FDirty;           // FlushPages's, kept for its capacity
  TCachedPage* FListedHead = nullptr;   // pages handed out since a flush looked
  TPageStack FPool;
  TPageCacheStats FStats;
};

// A pin on a cached page, released when the handle goes (exceptions
// included). Move-only; an empty handle holds nothing.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TPageCache* cache, TPage* page) : FCache(cache), FPage(page) {}
  TPageRef(TPageRef&& other) noexcept : FCache(other.FCache), FPage(other.FPage) {
    other.FPage = nullptr;
  }
  TPageRef& operator=(TPageRef&& other) noexcept {
    if (this != &other) {
      Release();
      FCache = other.FCache;
      FPage = other.FPage;
      other.FPage = nullptr;
    }
    return *this;
  }
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  ~TPageRef() { Release(); }

  TPage* Get() const { return FPage; }
  TPage* operator->() const { return FPage; }
  TPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Hands the pin over to the caller, who must release the page itself.
  TPage* Detach() {
    TPage* page = FPage;
    FPage = nullptr;
    return page;
  }
  void Release() noexcept {
    if (FPage != nullptr) FCache->ReleasePage(FPage);
    FPage = nullptr;
  }

 private:
  TPageCache* FCache = nullptr;
  TPage* FPage = nullptr;
};

}  // namespace rizoda
