// `TRecord`, one record slot held in memory, and `TRecordStack`, the pool of
// spare records of one data file.
//
// A record belongs to one `TDataFile` (its owner). It is either spare, in the
// owner's record cache (then it is listed by number and in the recency list,
// and may be pinned by users and dirty), or lent out as a cursor's own buffer
// (NewRecordBuffer / DisposeRecordBuffer). Its image is the slot image of
// record_image.h, RecordSize bytes.
//
// Where the image lives. The cache's records are carved out of slabs of the
// owner (TRecordSlabs): one allocation holds many records and their images
// side by side, so caching a record allocates nothing. A record of its own (a
// cursor's buffer, from TRecordStack) holds its image in a buffer that grows in
// steps of 64 bytes, zero-filled when it grows; so does a slab record asked to
// grow past its slot. The key buffer, a work area for sort keys with the same
// growth, is allocated only when it is first asked for.
//
//   spare --take--> cached, clean --modify + MarkDirty--> cached, dirty
//   cached, dirty --written back--> cached, clean --evicted--> spare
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
  ~TRecord();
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
  std::uint8_t* Image() { return FImage; }
  const std::uint8_t* Image() const { return FImage; }
  std::size_t Size() const { return FSize; }
  // Makes the image `size` bytes; a buffer that must grow loses its contents
  // (zero-filled), one that is large enough keeps them. std::bad_alloc.
  void Resize(std::size_t size);
  // The key work buffer, at least `size` bytes. std::bad_alloc.
  std::uint8_t* KeyBuffer(std::size_t size);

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
  friend class TRecordSlabs;

  // The buffers a record allocates for itself: an image grown past what it
  // was given, and the key work area.
  struct TOwnBuffers {
    TIoBuffer Image{kRecordBufferGranularity};
    TIoBuffer Key{kRecordBufferGranularity};
  };
  TOwnBuffers& Own();

  // A cached record is one cache line: what a lookup touches sits together.
  TDataFile* FOwner;
  std::uint8_t* FImage = nullptr;
  // Recency list of the owner's cache: head = most recently used; a spare
  // slab record is linked through FOlder.
  TRecord* FNewer = nullptr;
  TRecord* FOlder = nullptr;
  std::int32_t FRecordNo = 0;
  std::uint32_t FSize = 0;
  std::uint32_t FRoom = 0;  // bytes at FImage
  // The slab the record was carved from, 1-based (0: a record of its own).
  std::uint32_t FSlab = 0;
  std::uint16_t FPinCount = 0;
  bool FDirty = false;
  // Dropped from the cache while pinned: made spare when the last pin goes.
  bool FOrphan = false;
  std::unique_ptr<TOwnBuffers> FOwn;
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

// The slabs the record cache of one data file carves its records from. A
// slab is one allocation of records and one of their images, `SlotBytes`
// each (left unset until a record is loaded or blanked); the spare records
// of every slab sit on one free list, so taking and giving back a record
// allocates nothing. Slabs grow with the cache (64 records, then as many as
// there are, up to 4096 at a time). A slab whose records are all spare can
// be freed (Release), so a cache that grew for a transaction gives its
// memory back. One thread at a time, like its file; the records die with
// their slabs, pinned or not.
class TRecordSlabs {
 public:
  TRecordSlabs() = default;
  ~TRecordSlabs();
  TRecordSlabs(const TRecordSlabs&) = delete;
  TRecordSlabs& operator=(const TRecordSlabs&) = delete;

  // A spare record for `owner`: clean, unpinned, unlinked, its image the
  // slot it was given (contents unset, Size() whatever it was). A new slab
  // when none is spare: std::bad_alloc leaves everything as it was.
  TRecord* Take(TDataFile* owner);
  // Makes a record from Take spare again.
  void Give(TRecord* record);
  // The image size of new slabs. Records of older slabs still serve (an
  // image that must grow gets a buffer of its own); their slabs are freed
  // as soon as all their records are spare.
  void SetSlotBytes(std::size_t bytes);
  // Frees slabs whose records are all spare, as long as at least `keep`
  // records stay held in slabs.
  void Release(std::size_t keep);
  // Records held in slabs, and how many of them are spare.
  std::size_t Count() const { return FCount; }
  std::size_t SpareCount() const { return FSpareCount; }

 private:
  struct TSlab {
    std::unique_ptr<TRecord[]> Records;
    std::unique_ptr<std::uint8_t[]> Images;
    std::uint32_t Size = 0;       // records
    std::uint32_t SlotBytes = 0;  // image bytes per record
    std::uint32_t Used = 0;       // records not spare
  };
  static constexpr std::size_t kFirstSlab = 64;
  static constexpr std::size_t kLargestSlab = 4096;
  void Grow();
  void Free(const std::vector<bool>& doomed);

  std::vector<TSlab> FSlabs;  // a freed slab leaves an empty entry (ids stay)
  TRecord* FSpare = nullptr;  // linked through FOlder
  std::size_t FSlotBytes = 0;
  std::size_t FCount = 0;
  std::size_t FSpareCount = 0;
};

}  // namespace rizoda
