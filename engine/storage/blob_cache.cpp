// The block cache of TBlobFile: getting, appending, reading ahead, evicting and
// writing back blocks. See blob_file.h for the rules.
//
// Cached blocks sit in `FSorted` (a deque ordered by block number: binary
// search, and a chain read forward or a run of appends adds at the end) and in
// an intrusive recency list from `FHead` (most recent) to `FTail`. Every
// cached block is in both, exactly once.
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/blob_file.h"

namespace rizoda {

namespace {

// How many of the most recently used blocks are looked at before the binary
// search.
constexpr int kRecentLookups = 4;

}  // namespace

// --- Lists -----------------------------------------------------------------------

TBlobFile::TSortedList::iterator TBlobFile::LowerBound(std::int32_t block_no) {
  return std::lower_bound(FSorted.begin(), FSorted.end(), block_no,
                          [](const TBlock* b, std::int32_t n) { return b->FBlockNo < n; });
}

TBlobFile::TSortedList::const_iterator TBlobFile::LowerBound(std::int32_t block_no) const {
  return std::lower_bound(FSorted.begin(), FSorted.end(), block_no,
                          [](const TBlock* b, std::int32_t n) { return b->FBlockNo < n; });
}

bool TBlobFile::IsCached(std::int32_t block_no) const {
  auto it = LowerBound(block_no);
  return it != FSorted.end() && (*it)->FBlockNo == block_no;
}

void TBlobFile::LinkHead(TBlock* block) {
  block->FOlder = FHead;
  block->FNewer = nullptr;
  if (FHead != nullptr) FHead->FNewer = block;
  FHead = block;
  if (FTail == nullptr) FTail = block;
}

void TBlobFile::Unlink(TBlock* block) {
  if (block->FNewer != nullptr) block->FNewer->FOlder = block->FOlder;
  if (block->FOlder != nullptr) block->FOlder->FNewer = block->FNewer;
  if (FHead == block) FHead = block->FOlder;
  if (FTail == block) FTail = block->FNewer;
  block->FNewer = block->FOlder = nullptr;
}

void TBlobFile::Touch(TBlock* block) {
  if (FHead == block) return;
  Unlink(block);
  LinkHead(block);
}

TBlock* TBlobFile::FindCached(std::int32_t block_no) {
  TBlock* b = FHead;
  for (int i = 0; i < kRecentLookups && b != nullptr; ++i, b = b->FOlder) {
    if (b->FBlockNo == block_no) {
      Touch(b);
      return b;
    }
  }
  auto it = LowerBound(block_no);
  if (it == FSorted.end() || (*it)->FBlockNo != block_no) return nullptr;
  Touch(*it);
  return *it;
}

void TBlobFile::InsertSorted(TBlock* block) {
  if (FSorted.empty() || FSorted.back()->FBlockNo < block->FBlockNo) {
    FSorted.push_back(block);
    return;
  }
  auto it = LowerBound(block->FBlockNo);
  if (it != FSorted.end() && (*it)->FBlockNo == block->FBlockNo) {
    RaiseBlockCorrupt(block->FBlockNo, "block cached twice");
  }
  FSorted.insert(it, block);
}

bool TBlobFile::InReadRegion(std::int32_t block_no) const {
  return FRegionFirst != 0 && block_no >= FRegionFirst && block_no <= FRegionLast;
}

// --- Getting a block buffer ------------------------------------------------------

// The least recently used block that may be reused: not pinned, not dirty, and
// not one of the blocks being loaded.
TBlock* TBlobFile::FindVictim() const {
  for (TBlock* b = FTail; b != nullptr; b = b->FNewer) {
    if (b->FPinCount == 0 && !b->FDirty && !InReadRegion(b->FBlockNo)) return b;
  }
  return nullptr;
}

// Takes a cached block out of both lists.
void TBlobFile::Evict(TBlock* block) {
  auto it = LowerBound(block->FBlockNo);
  if (it == FSorted.end() || *it != block) {
    RaiseBlockCorrupt(block->FBlockNo, "cached block missing from the cache's sorted list");
  }
  FSorted.erase(it);
  Unlink(block);
}

// A detached block buffer (in neither list) for a block about to be cached,
// `pending` other buffers having been taken for the same read already.
TBlock* TBlobFile::AcquireBuffer(std::size_t pending) {
  if (FSorted.size() + pending < FCapacity) return FPool.Take(this, BlockDataSize()).release();
  TBlock* victim = FindVictim();
  if (victim == nullptr && !FState->InTransaction && !FState->TransactionLockHeld) {
    WriteDirtyBlocks();
    victim = FindVictim();
  }
  if (victim == nullptr) {
    FCapacity += kBlockCacheGrowth;
    return FPool.Take(this, BlockDataSize()).release();
  }
  Evict(victim);
  victim->FBlockNo = 0;
  return victim;
}

void TBlobFile::GiveBack(TBlock* block) {
  FPool.Give(std::unique_ptr<TBlock>(block));
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  if (block == nullptr) return;
  if (block->FPinCount > 0) --block->FPinCount;
  if (block->FOrphan && block->FPinCount == 0) {
    auto it = std::find(FOrphans.begin(), FOrphans.end(), block);
    if (it != FOrphans.end()) FOrphans.erase(it);
    block->FOrphan = false;
    GiveBack(block);
  }
}

// --- Getting blocks ----------------------------------------------------------------

// Appends block `block_no` (= NextBlockNo) as a blank block. It is dirty from
// the start, so the block the header now counts always reaches the file, even
// when the caller gives up before filling it.
void TBlobFile::AppendBlock(std::int32_t block_no, TBlockPin& out) {
  if (block_no > kMaxBlobBlocks || bh::kSize + static_cast<std::uint64_t>(block_no) * BlockSize() >
                                       static_cast<std::uint64_t>(kMaxBlobFileBytes)) {
    Raise(RIZODA_TABLEFULL);
  }
  if (block_no < 1 || IsCached(block_no)) {
    RaiseBlockCorrupt(block_no, block_no < 1 ? "block number below 1 to append"
                                             : "block to append is cached already");
  }
  TBlock* block = AcquireBuffer(0);
  block->FBlockNo = block_no;
  block->Blank();
  InsertSorted(block);
  LinkHead(block);
  ++block->FPinCount;
  MutableHeader().SetNextBlockNo(block_no + 1);
  FHeaderChanged = true;
  out = TBlockPin(this, block);
}

bool TBlobFile::GetBlock(TReadHook* hook, std::int32_t block_no, TBlockPin& out, bool read_ahead,
                         int count) {
  out.Release();
  if (block_no == NextBlockNo()) {
    AppendBlock(block_no, out);
    return true;
  }
  return FetchBlock(hook, block_no, out, read_ahead ? count : 1);
}

// Gets an existing block, reading it with up to `count` - 1 followers on a
// miss. The range is checked after the change check, which may have brought a
// newer header with more blocks.
bool TBlobFile::FetchBlock(TReadHook* hook, std::int32_t block_no, TBlockPin& out, int count) {
  out.Release();
  if (block_no <= 0) RaiseBlockCorrupt(block_no, "block number below 1 asked for");
  TBlock* block = FindCached(block_no);
  if (block == nullptr) {
    if (hook != nullptr && !FState->S().StrictChangeDetection && hook->BeginRead()) return false;
    if (block_no >= NextBlockNo()) {
      RaiseBlockCorrupt(block_no,
                        "block number past the file's " + std::to_string(BlockCount()) + " blocks");
    }
    std::int64_t limit = std::min<std::int64_t>(
        {FReadAheadBlocks, static_cast<std::int64_t>(NextBlockNo()) - block_no,
         std::max<std::int64_t>(static_cast<std::int64_t>(FCapacity), 1)});
    int n = static_cast<int>(std::clamp<std::int64_t>(count, 1, std::max<std::int64_t>(limit, 1)));
    ReadBlocks(block_no, n);
    block = FindCached(block_no);
    if (block == nullptr) RaiseBlockCorrupt(block_no, "block not read (the file ends before it)");
  }
  ++block->FPinCount;
  out = TBlockPin(this, block);
  return true;
}

bool TBlobFile::ShortReadTolerated() const {
  return (FState->Exclusive || FState->TransactionLockHeld) && FState->WrittenTo;
}

// Reads blocks first .. first + count - 1 in one read and caches them. The
// read comes before any change to the cache, so a failed read leaves the
// cache as it was.
void TBlobFile::ReadBlocks(std::int32_t first, int count) {
  struct TRegion {
    TBlobFile* File;
    ~TRegion() { File->FRegionFirst = File->FRegionLast = 0; }
  } region{this};
  FRegionFirst = first;
  FRegionLast = first + count - 1;

  std::size_t size = BlockSize();
  std::size_t want = size * static_cast<std::size_t>(count);
  std::uint8_t* data = ReadBuffer(want);
  std::size_t got = ReadAt(BlobBlockOffset(first, BlockSize()), data, want, /*allow_short=*/true);
  if (got < want && !ShortReadTolerated()) Raise(RIZODA_READERR);
  LoadBlocks(data, first, static_cast<int>(got / size));
}

// Caches the `count` whole blocks of `data`. Blocks cached and pinned or dirty
// keep their contents; other cached ones are reloaded; missing ones are added.
// The buffers are all taken before any block is loaded, so a failure while
// taking them (a write-back to make room) leaves the cache as it was.
void TBlobFile::LoadBlocks(const std::uint8_t* data, std::int32_t first, int count) {
  std::size_t size = BlockSize();
  bool scrambled = FState->Encrypted;
  std::vector<std::int32_t> missing;
  for (int i = 0; i < count; ++i) {
    if (!IsCached(first + i)) missing.push_back(first + i);
  }
  std::vector<TBlock*> fresh;
  fresh.reserve(missing.size());
  try {
    for (std::size_t i = 0; i < missing.size(); ++i) fresh.push_back(AcquireBuffer(fresh.size()));
  } catch (...) {
    for (TBlock* b : fresh) GiveBack(b);
    throw;
  }
  for (auto it = LowerBound(first); it != FSorted.end() && (*it)->FBlockNo < first + count; ++it) {
    TBlock* b = *it;
    if (b->FPinCount == 0 && !b->FDirty) {
      b->Load(data + static_cast<std::size_t>(b->FBlockNo - first) * size, scrambled);
    }
  }
  for (std::size_t i = 0; i < missing.size(); ++i) {
    TBlock* b = fresh[i];
    b->FBlockNo = missing[i];
    b->Load(data + static_cast<std::size_t>(missing[i] - first) * size, scrambled);
    b->FDirty = false;
    LinkHead(b);
  }
  if (fresh.empty()) return;
  auto lo = LowerBound(first);
  auto hi = std::find_if(lo, FSorted.end(),
                         [&](const TBlock* b) { return b->FBlockNo >= first + count; });
  std::vector<TBlock*> merged;
  merged.reserve(static_cast<std::size_t>(hi - lo) + fresh.size());
  std::merge(lo, hi, fresh.begin(), fresh.end(), std::back_inserter(merged),
             [](const TBlock* a, const TBlock* b) { return a->FBlockNo < b->FBlockNo; });
  auto pos = FSorted.erase(lo, hi);
  FSorted.insert(pos, merged.begin(), merged.end());
}

// --- Writing back --------------------------------------------------------------------

void TBlobFile::WriteRun(std::vector<TBlock*>::const_iterator first, std::size_t count) {
  std::size_t size = BlockSize();
  std::uint8_t* data = WriteBuffer(size * count);
  bool scrambled = FState->Encrypted;
  for (std::size_t i = 0; i < count; ++i) first[i]->Store(data + i * size, scrambled);
  WriteAt(BlobBlockOffset((*first)->FBlockNo, BlockSize()), data, size * count);
  FState->WrittenTo = true;
  for (std::size_t i = 0; i < count; ++i) first[i]->FDirty = false;
}

bool TBlobFile::WriteDirtyBlocks() {
  std::vector<TBlock*> due;
  for (TBlock* b : FSorted) {
    if (b->FDirty && b->FPinCount == 0 && !InReadRegion(b->FBlockNo)) due.push_back(b);
  }
  std::size_t start = 0;
  while (start < due.size()) {
    std::size_t end = start + 1;
    while (end < due.size() && due[end]->FBlockNo == due[end - 1]->FBlockNo + 1) ++end;
    WriteRun(due.begin() + static_cast<std::ptrdiff_t>(start), end - start);
    start = end;
  }
  return !due.empty();
}

void TBlobFile::DropCachedBlocks() {
  for (TBlock* b : FSorted) {
    b->FNewer = b->FOlder = nullptr;
    b->FDirty = false;
    if (b->FPinCount > 0) {
      b->FOrphan = true;
      FOrphans.push_back(b);
    } else {
      GiveBack(b);
    }
  }
  FSorted.clear();
  FHead = FTail = nullptr;
  FCapacity = std::max(FCapacity, NominalCapacity());
}

void TBlobFile::TrimBlockCache() {
  std::size_t target = NominalCapacity();
  bool wrote = false;
  while (FSorted.size() > target) {
    TBlock* victim = FindVictim();
    if (victim == nullptr && !wrote && !FState->InTransaction && !FState->TransactionLockHeld) {
      WriteDirtyBlocks();
      wrote = true;
      continue;
    }
    if (victim == nullptr) break;
    Evict(victim);
    GiveBack(victim);
  }
  FCapacity = std::max(FSorted.size(), target);
}

bool TBlobFile::WriteBuffers(bool force_header, bool force_os_flush, bool trim) {
  bool wrote = WriteDirtyBlocks();
  wrote = WriteBlobHeader(force_header) || wrote;
  if (wrote && (force_os_flush || FState->S().ForceBufferFlush)) Flush();
  if (trim) TrimBlockCache();
  return wrote;
}

}  // namespace rizoda
