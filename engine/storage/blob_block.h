// `TBlock`, one block of a BLOB file held in memory, and `TBlockStack`, the
// pool of spare blocks of one BLOB file.
//
// A block belongs to one `TBlobFile` (its owner). It is either in the owner's
// pool or in the owner's block cache (then it is listed by number and in the
// recency list, and may be pinned by users and dirty). It holds the five
// fields of the 18-byte block header and the data area, BlobBlockSize - 18
// bytes (layout in blob_file_layout.h).
//
//   pool --take--> cached, clean --changed--> cached, dirty
//   cached, dirty --written back--> cached, clean --evicted--> pool
//
// Every setter and CopyIn marks the block dirty: a changed block always
// reaches the file at the next write-back. A pinned block (PinCount > 0) is
// never evicted, written back or reused. Used by one thread at a time (its
// session's); copying is meaningless and deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/scramble.h"

namespace rizoda {

class TBlobFile;

class TBlock {
 public:
  // A blank block with a data area of `data_size` bytes.
  TBlock(TBlobFile* owner, std::size_t data_size);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  TBlobFile* Owner() const { return FOwner; }
  std::int32_t BlockNo() const { return FBlockNo; }
  bool Dirty() const { return FDirty; }
  void MarkDirty() { FDirty = true; }
  std::uint16_t PinCount() const { return FPinCount; }

  // Block header fields; each setter marks the block dirty.
  std::int32_t PrevBlock() const { return FPrevBlock; }
  std::int32_t NextBlock() const { return FNextBlock; }
  std::uint16_t UsedBytes() const { return FUsedBytes; }
  std::int32_t Serial() const { return FSerial; }
  std::int32_t TotalLength() const { return FTotalLength; }
  void SetPrevBlock(std::int32_t v);
  void SetNextBlock(std::int32_t v);
  void SetUsedBytes(std::uint16_t v);
  void SetSerial(std::int32_t v);
  void SetTotalLength(std::int32_t v);

  // The data area, DataSize() bytes.
  const std::uint8_t* Data() const { return FData.get(); }
  std::size_t DataSize() const { return FDataSize; }
  // Copies `count` bytes into the data area at `offset` (dirty) or out of
  // it. 10029 when the range passes the end of the data area.
  void CopyIn(std::size_t offset, const std::uint8_t* source, std::size_t count);
  void CopyOut(std::size_t offset, std::uint8_t* target, std::size_t count) const;

  // Zeroes the header fields and the data area (dirty).
  void Blank();
  // The on-disk image: 18 header bytes, then the data area; DiskSize() bytes.
  std::size_t DiskSize() const;
  // Loads the image read from disk, unscrambling a copy when `scrambled`.
  // Leaves the dirty flag alone.
  void Load(const std::uint8_t* disk, bool scrambled);
  // Stores the image into `disk`, scrambled when `scrambled`.
  void Store(std::uint8_t* disk, bool scrambled) const;

 private:
  friend class TBlobFile;
  friend class TBlockStack;

  [[noreturn]] void RaiseBadLength() const;

  TBlobFile* FOwner;
  std::int32_t FBlockNo = 0;
  bool FDirty = false;
  // Dropped from the cache while pinned: freed when the last pin goes.
  bool FOrphan = false;
  std::uint16_t FPinCount = 0;
  std::int32_t FPrevBlock = 0;
  std::int32_t FNextBlock = 0;
  std::uint16_t FUsedBytes = 0;
  std::int32_t FSerial = 0;
  std::int32_t FTotalLength = 0;
  std::size_t FDataSize;
  std::unique_ptr<std::uint8_t[]> FData;
  // Recency list of the owner's cache: head = most recently used.
  TBlock* FNewer = nullptr;
  TBlock* FOlder = nullptr;
};

// A pool of spare blocks of one BLOB file, at most kCapacity; a block given
// back to a full pool is destroyed. A block taken from the pool is blank,
// clean, unpinned and numbered 0.
class TBlockStack {
 public:
  static constexpr std::size_t kCapacity = 32;

  TBlockStack() = default;
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;

  // A spare block with a data area of `data_size` bytes for `owner`, or a
  // new one when the pool has none of that size.
  std::unique_ptr<TBlock> Take(TBlobFile* owner, std::size_t data_size);
  // Gives a block back; destroyed when the pool is full.
  void Give(std::unique_ptr<TBlock> block);
  void Clear() { FSpare.clear(); }
  std::size_t Count() const { return FSpare.size(); }

 private:
  std::vector<std::unique_ptr<TBlock>> FSpare;
};

}  // namespace rizoda
