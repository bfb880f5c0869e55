// `TBlobFile`: the BLOB file (".BLB") of one table — its 512-byte header, its
// blocks with the block cache, and the chains of blocks that hold the values
// of BLOB fields (layout in blob_file_layout.h).
//
// Header. The handler keeps the header in memory with a header-changed flag,
// set by every change of FirstFreeBlock or NextBlockNo and by
// MarkBlobChanged, and cleared by the write that puts the header on disk
// (ChangeCount + 1 on every write).
//
// Block cache. Blocks read or appended are held as `TBlock`s, listed by block
// number (binary search, after a look at the four most recently used) and in
// a recency list. The nominal capacity is min(BlobBufferBytes div
// BlobBlockSize, BlobBufferBlocks) of the session; a full cache reuses its
// least recently used block that is neither pinned nor dirty, writes the dirty
// ones first when none is clean (never inside a transaction) and grows by 32
// when everything is pinned or dirty. A miss reads up to 16384 bytes of
// consecutive blocks at once; dirty blocks are written in runs of consecutive
// blocks, one write per run. Spare blocks are pooled (TBlockStack, 32).
//
// Values. A value is a chain of blocks linked forward and backward, every
// block carrying the value's revision serial, the first also its length.
// Chains and the free-block chain come from the file and are never trusted:
// a link out of range, a loop, a used-byte count beyond the data area or a
// length the chain cannot hold raises 8963 (or 8711 for a chain that ends too
// early) naming the table; nothing loops or reads out of bounds.
//
// Failures raise ERIZODAEngineError with the table's name. A failed read or
// write (9217/9218) leaves the in-memory header and the cached blocks as they
// were: a block that could not be written stays dirty. The chain operations
// (WriteChain, FreeChain) check a chain completely before they change it, so
// a damaged chain leaves everything as it was; a failure of the file in the
// middle of one leaves changed blocks in the cache, and the table should then
// drop the cached blocks and re-read the header (DiscardBuffers) rather than
// flush them.
//
// The owning `TDataTable` gives the file its `TTableState` (settings, lock
// state, WrittenTo, Encrypted) and the block size from the data-file header.
// Operations that change the file require the table write lock (or exclusive
// use); they make no change check of their own. One session's thread uses the
// file at a time; blocks returned pinned must be released (TBlockPin does)
// before the file is closed or destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file_layout.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/read_hook.h"
#include "engine/storage/table_state.h"

namespace rizoda {

class TBlobFile;

// A pinned block of a BLOB file, released when the holder goes away.
class TBlockPin {
 public:
  TBlockPin() = default;
  TBlockPin(TBlobFile* file, TBlock* block) : FFile(file), FBlock(block) {}
  ~TBlockPin() { Release(); }
  TBlockPin(TBlockPin&& other) noexcept : FFile(other.FFile), FBlock(other.FBlock) {
    other.FBlock = nullptr;
  }
  TBlockPin& operator=(TBlockPin&& other) noexcept;
  TBlockPin(const TBlockPin&) = delete;
  TBlockPin& operator=(const TBlockPin&) = delete;

  TBlock* Get() const { return FBlock; }
  TBlock* operator->() const { return FBlock; }
  TBlock& operator*() const { return *FBlock; }
  explicit operator bool() const { return FBlock != nullptr; }
  // Unpins now (nothing when empty).
  void Release() noexcept;

 private:
  TBlobFile* FFile = nullptr;
  TBlock* FBlock = nullptr;
};

class TBlobFile : public TFileHandler {
 public:
  // `state` is the table's shared state (see table_state.h); without one the
  // file keeps a default state of its own. Errors carry the state's table
  // name when it has one, else the file name's stem.
  explicit TBlobFile(std::string file_name = {}, TTableState* state = nullptr,
                     TFileList* registry = nullptr);
  ~TBlobFile() override;

  TTableState& State() const { return *FState; }

  // --- Block size ----------------------------------------------------------

  // The data-file header's BlobBlockSize (0 = 512). Takes effect at the next
  // Open or Create, which refuse a size below 64 or above 65535 with 9498.
  void SetBlockSize(std::uint32_t stored_size) { FBlockSizeSetting = stored_size; }
  // The block size in use while open; otherwise the one the next Open uses.
  std::uint32_t BlockSize() const;
  // Data bytes per block: BlockSize() - 18.
  std::size_t BlockDataSize() const { return BlockSize() - bb::kHeaderSize; }

  // --- File ------------------------------------------------------------------

  // Creates the file (empty, opened exclusively; the file layer's errors)
  // and sets up the header in memory: FormatVersion 5, no free block, next
  // block 1, header changed. It reaches the disk at the next WriteBlobHeader.
  void Create() override;
  // Opens the file, reads and checks the header (ReadBlobHeader) and sizes
  // the cache. 9498 for a bad block size, the file layer's errors, then those
  // of ReadBlobHeader; on any failure the file is closed again.
  void Open() override;
  // Drops every cached block without writing and closes the file.
  void Close() override;

  // --- Header ----------------------------------------------------------------

  TConstBlobHeaderView Header() const { return TConstBlobHeaderView(FHeader.data()); }
  std::int32_t ChangeCount() const { return Header().ChangeCount(); }
  std::int32_t FirstFreeBlock() const { return Header().FirstFreeBlock(); }
  std::int32_t NextBlockNo() const { return Header().NextBlockNo(); }
  // Blocks in the file (cached appends included).
  std::int32_t BlockCount() const { return NextBlockNo() - 1; }
  bool HeaderChanged() const { return FHeaderChanged; }

  // Reads the header from disk (unscrambled for encrypted tables) and clears
  // the header-changed flag. 9217 on a failed or short read; 12035 when
  // FormatVersion is not 5; 8961 when NextBlockNo is outside 1..2,000,000,001.
  // On failure the header in memory stays as it was.
  void ReadBlobHeader();
  // Reads the header from disk; when its ChangeCount differs from the one in
  // memory it replaces the in-memory header (checked as by ReadBlobHeader)
  // and the result is true. The cached blocks are left to the caller
  // (CheckChanges drops them).
  bool BlobHeaderChangedOnDisk();
  // When `force` or the header-changed flag is set: ChangeCount + 1, byte 13
  // := the flag, writes the 512 bytes (scrambled for encrypted tables), sets
  // WrittenTo, clears the flag and returns true; false otherwise. 9218 leaves
  // the header in memory as it was.
  bool WriteBlobHeader(bool force);
  // ChangeCount + 1 in memory and the header-changed flag set, nothing
  // written (exclusive tables and transactions).
  void MarkBlobChanged();
  // Cuts the file back to its header, flushes it with ForceBufferFlush and
  // resets FormatVersion 5, NextBlockNo 1 and FirstFreeBlock 0 (header
  // changed); every cached block is dropped unwritten. 9218 from the cut
  // leaves everything as it was.
  void EmptyBlobFile();
  // Checks the header in memory: 12035 when FormatVersion is not 5; 8961
  // when NextBlockNo is below 1, or FirstFreeBlock is not 0 while the file
  // has no block, or lies outside 0..NextBlockNo - 1.
  void VerifyBlobFile() const;

  // --- Blocks ----------------------------------------------------------------

  // Returns block `block_no` pinned in `out` (true), or false without a block
  // when `hook`'s BeginRead found the table changed (the caller restarts its
  // step). `block_no` = NextBlockNo appends a blank block (9479 beyond
  // 2,000,000,000 blocks or 4,000,000,000 bytes; the header changes). A block
  // that is not cached is read with up to `count` - 1 following blocks when
  // `read_ahead` (at most 16384 bytes). 8963 for a number outside
  // 1..NextBlockNo; 9217 for a failed or refused short read.
  bool GetBlock(TReadHook* hook, std::int32_t block_no, TBlockPin& out, bool read_ahead = false,
                int count = 1);
  // Unpins (the count never goes below 0).
  void ReleaseBlock(TBlock* block);
  // A blank block for a value, pinned and dirty: the head of the free chain
  // (FirstFreeBlock moves on to its link) or an appended block. 8963 when the
  // chain leads outside the file, to itself, or back to a block it already
  // gave out since the header was read; 9479 as for appending.
  void AllocateBlock(TBlockPin& out);
  // Puts the block at the head of the free chain (its next link := the old
  // head, dirty); its other fields and data stay. 8963 when it is the head
  // already (a second free would make the chain loop).
  void FreeBlock(TBlock& block);
  // Frees the whole chain from `first_block` and sets `first_block` to 0;
  // nothing when it is 0. A block carrying another serial than `serial`
  // fails with 8963 unless `repair`, which gives it the serial. 8963 for a
  // chain that leaves the file, loops or holds a block pinned by another
  // user; the chain is checked before anything changes.
  void FreeChain(std::int32_t& first_block, std::int32_t serial, bool repair);

  // Writes every dirty, unpinned block outside the read in progress, one
  // write per run of consecutive blocks; true if anything was written. 9218
  // (the blocks of the failed run and after stay dirty).
  bool WriteDirtyBlocks();
  // Forgets every cached block without writing (a pinned one lives on
  // outside the cache until it is released).
  void DropCachedBlocks();
  // Evicts down to the nominal capacity (writing dirty blocks once when
  // needed, never in a transaction) and resets the capacity.
  void TrimBlockCache();
  // The BLOB file's part of flushing a table's buffers: dirty blocks, the
  // header (forced by `force_header`), a flush to the device when anything
  // was written and `force_os_flush` or ForceBufferFlush, then
  // TrimBlockCache when `trim`. True when anything was written.
  bool WriteBuffers(bool force_header, bool force_os_flush, bool trim);

  // --- Values (TBlobBuffer) --------------------------------------------------

  // Reads the value whose reference is (`first_block`, `serial`) into
  // `value`; first block 0 is the empty value. False when a read was
  // abandoned because the table changed (the caller starts again). 8708 when
  // a block carries another serial (changed by another user); 8711 when the
  // chain ends before the value's length; 8963 for a damaged chain.
  bool ReadChain(TReadHook* hook, std::int32_t first_block, std::int32_t serial,
                 std::vector<std::uint8_t>& value);
  // Stores `length` (> 0) bytes as the value of the reference whose first
  // block is `first_block` (0: none yet), reusing the old chain's blocks in
  // order, allocating more when the value grew and freeing the rest when it
  // shrank; every block gets `serial`. Sets `first_block` on success. 8963
  // for a damaged old chain (nothing changed then); 10029 for a length above
  // 2147483647; 9479 when the file is full.
  void WriteChain(std::int32_t& first_block, std::int32_t serial, const std::uint8_t* data,
                  std::size_t length);

  // --- Locks -----------------------------------------------------------------

  // The table write lock's range of this file (0xFFFEFFFF, 65536 bytes) and
  // a reader's byte 0xFFFFFFFF - r (r from BlobReadLockByte). One attempt
  // each; false when held elsewhere (or, for the unlocks, not held here).
  bool LockWriteRange() { return LockRange(kBlobWriteLockOffset, kBlobWriteLockLength); }
  bool UnlockWriteRange() { return UnlockRange(kBlobWriteLockOffset, kBlobWriteLockLength); }
  bool LockReadByte(std::uint16_t r) { return LockRange(BlobReadLockOffset(r), 1); }
  bool UnlockReadByte(std::uint16_t r) { return UnlockRange(BlobReadLockOffset(r), 1); }

  // --- Cache state (tests, diagnostics) --------------------------------------

  std::size_t CachedCount() const { return FSorted.size(); }
  std::size_t CacheCapacity() const { return FCapacity; }
  bool IsCached(std::int32_t block_no) const;
  std::size_t PoolCount() const { return FPool.Count(); }
  // Blocks per read-ahead: 16384 div BlockSize, at least 1.
  int ReadAheadBlocks() const { return FReadAheadBlocks; }

 private:
  using TSortedList = std::deque<TBlock*>;

  [[noreturn]] void Raise(std::uint16_t code) const { RaiseError(code); }
  // Raises 8963 about block `block_no`, `what` saying what was wrong.
  [[noreturn]] void RaiseBlockCorrupt(std::int64_t block_no, const std::string& what) const;
  std::string LinkFault(std::int32_t link, std::int32_t block_no) const;
  static std::string SerialFault(const TBlock& block, std::int32_t serial);
  TBlobHeaderView MutableHeader() { return TBlobHeaderView(FHeader.data()); }
  void InitHeader();
  void CheckHeader(const std::uint8_t* bytes) const;
  void ReadHeaderBytes(std::array<std::uint8_t, bh::kSize>& bytes);
  void SizeCache();
  std::size_t NominalCapacity() const;
  void SetFirstFreeBlock(std::int32_t block_no);

  // Cache internals (blob_cache.cpp).
  TSortedList::iterator LowerBound(std::int32_t block_no);
  TSortedList::const_iterator LowerBound(std::int32_t block_no) const;
  TBlock* FindCached(std::int32_t block_no);
  void LinkHead(TBlock* block);
  void Unlink(TBlock* block);
  void Touch(TBlock* block);
  void InsertSorted(TBlock* block);
  bool InReadRegion(std::int32_t block_no) const;
  TBlock* FindVictim() const;
  TBlock* AcquireBuffer(std::size_t pending);
  void GiveBack(TBlock* block);
  void Evict(TBlock* block);
  void WriteRun(std::vector<TBlock*>::const_iterator first, std::size_t count);
  void AppendBlock(std::int32_t block_no, TBlockPin& out);
  bool FetchBlock(TReadHook* hook, std::int32_t block_no, TBlockPin& out, int count);
  void ReadBlocks(std::int32_t first, int count);
  void LoadBlocks(const std::uint8_t* data, std::int32_t first, int count);
  bool ShortReadTolerated() const;

  // Chain internals (blob_chain.cpp).
  void WalkChain(std::int32_t first_block, std::int32_t serial, bool check_serial,
                 std::vector<std::int32_t>& chain);
  void FreeListed(const std::vector<std::int32_t>& chain, std::size_t from, std::int32_t serial,
                  bool repair);
  int BlocksFor(std::int64_t bytes) const;
  bool TakenFromFreeChain(std::int32_t block_no) const;
  void MarkTaken(std::int32_t block_no, bool taken);
  void ForgetTaken() { FTaken.clear(); }

  std::unique_ptr<TTableState> FOwnState;
  TTableState* FState;

  std::uint32_t FBlockSizeSetting = 0;
  std::uint32_t FBlockSize = kDefaultBlobBlockSize;
  std::array<std::uint8_t, bh::kSize> FHeader{};
  bool FHeaderChanged = false;

  int FReadAheadBlocks = 1;
  std::size_t FCapacity = 0;
  TSortedList FSorted;
  TBlock* FHead = nullptr;  // most recently used
  TBlock* FTail = nullptr;  // least recently used
  std::vector<TBlock*> FOrphans;
  TBlockStack FPool;
  // Blocks of the read in progress (0 = none).
  std::int32_t FRegionFirst = 0;
  std::int32_t FRegionLast = 0;

  // Blocks handed out from the free chain since the header was last read
  // and not freed since, one bit each: meeting one again at the head of the
  // free chain means the chain loops.
  std::vector<std::uint64_t> FTaken;
  // The chain being checked or freed (kept to avoid allocating per call).
  std::vector<std::int32_t> FChain;
};

inline TBlockPin& TBlockPin::operator=(TBlockPin&& other) noexcept {
  if (this != &other) {
    Release();
    FFile = other.FFile;
    FBlock = other.FBlock;
    other.FBlock = nullptr;
  }
  return *this;
}

inline void TBlockPin::Release() noexcept {
  if (FBlock != nullptr && FFile != nullptr) FFile->ReleaseBlock(FBlock);
  FBlock = nullptr;
}

}  // namespace rizoda
