// `TRecord`, one record slot held in memory, and `TRecordStack`, the pool of
// spare records of one data file.
//
// A record belongs to one `TDataFile` (its owner). It is either in the owner's
// pool, in the owner's record cache (then it is listed by number and in the
// recency list, and may be pinned by users and dirty), or lent out as a
// cursor's own buffer (NewRecordBuffer / DisposeRecordBuffer). Its image is
// the slot image of record_image.h, RecordSize bytes, held in a buffer that
// grows in steps of 64 bytes (zero-filled when it grows); the key buffer is a
// work area for sort keys with the same growth.
//
//   pool --take--> cached, clean --modify + MarkDirty--> cached, dirty
//   cached, dirty --written back--> cached, clean --evicted--> pool
//
// A pinned record (PinCount > 0) is never evicted, written back or reused. A
// record is used by one thread at a time (its session's); copying is
// meaningless and deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/io_buffer.h"
#include "engine/storage/scramble.h"

namespace rizoda {

class TDataFile;

class TRecord {
 public:
  explicit TRecord(TDataFile* owner = nullptr) : FOwner(owner) {}
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  TDataFile* Owner() const { return FOwner; }
  std::int32_t RecordNo() const { return FRecordNo; }
  bool Dirty() const { return FDirty; }
  std::uint16_t PinCount() const { return FPinCount; }
  // The image differs from the disk and must be written back (the owning
  // file is told, so that writing back need not look at every cached record).
  void MarkDirty();

  // The image: Size() bytes, valid until the next Resize.
  std::uint8_t* Image() { return FImage.Data(); }
  const std::uint8_t* Image() const { return FImage.Data(); }
  std::size_t Size() const { return FSize; }
  // Makes the image `size` bytes; a buffer that must grow loses its contents
  // (zero-filled), one that is large enough keeps them.
  void Resize(std::size_t size);
  // The key work buffer, at least `size` bytes.
  std::uint8_t* KeyBuffer(std::size_t size) { return FKey.Reserve(size); }

  // Header fields of the image (Size() must be at least 9).
  std::uint8_t Status() const;
  void SetStatus(std::uint8_t status);
  std::int32_t Link() const;
  void SetLink(std::int32_t link);
  std::int32_t RowId() const;
  void SetRowId(std::int32_t row_id);

  // Takes the number `n`; an active image (status 0) also gets it in bytes
  // 1 to 4.
  void SetRecordNo(std::int32_t n);
  // Zeroes the image and numbers it `n` (bytes 1 to 4). With `issue_row_id`
  // the owner issues the next RowId into bytes 5 to 8 (TDataFile::IssueRowId).
  void Blank(std::int32_t n, bool issue_row_id = false);
  // Loads the slot image read from disk for slot `slot`: unscrambled with
  // `seed` when `scrambled`, and an active image numbered `slot`.
  void LoadImage(const std::uint8_t* disk, std::int32_t slot, bool scrambled,
                 TScrambleSeed seed = kDataSeed);
  // Stores the image into `disk` (Size() bytes), scrambled when `scrambled`.
  void StoreImage(std::uint8_t* disk, bool scrambled, TScrambleSeed seed = kDataSeed) const;

 private:
  friend class TDataFile;
  friend class TRecordStack;

  TDataFile* FOwner;
  std::int32_t FRecordNo = 0;
  bool FDirty = false;
  // Dropped from the cache while pinned: freed when the last pin goes.
  bool FOrphan = false;
  std::uint16_t FPinCount = 0;
  std::size_t FSize = 0;
  TIoBuffer FImage{kRecordBufferGranularity};
  TIoBuffer FKey{kRecordBufferGranularity};
  // Recency list of the owner's cache: head = most recently used.
  TRecord* FNewer = nullptr;
  TRecord* FOlder = nullptr;
};

// A slot image read from disk made, in place, into what a cached record of
// slot `slot` would hold: unscrambled when `scrambled`, an active image
// numbered `slot` (TRecord::LoadImage does the same on its copy).
void LoadSlotImage(std::uint8_t* image, std::size_t size, std::int32_t slot, bool scrambled,
                   TScrambleSeed seed = kDataSeed);

// A pool of spare records of one data file, at most kCapacity; a record given
// back to a full pool is destroyed. A record taken from the pool is blank
// (zero image, bytes 1 to 4 its old number), clean and unpinned.
class TRecordStack {
 public:
  static constexpr std::size_t kCapacity = 64;

  TRecordStack() = default;
  TRecordStack(const TRecordStack&) = delete;
  TRecordStack& operator=(const TRecordStack&) = delete;

  // A spare record of `size` bytes for `owner`, or a new one when the pool
  // is empty.
  std::unique_ptr<TRecord> Take(TDataFile* owner, std::size_t size);
  // Gives a record back; destroyed when the pool is full.
  void Give(std::unique_ptr<TRecord> record);
  void Clear() { FSpare.clear(); }
  std::size_t Count() const { return FSpare.size(); }

 private:
  std::vector<std::unique_ptr<TRecord>> FSpare;
};

}  // namespace rizoda
