// `TDataFile`: the data file (".DAT") of one table — its header, its field
// descriptors and its record slots with the record cache.
//
// Layouts are in data_file_layout.h (header, descriptors) and record_image.h
// (slots). The handler keeps the 127-byte header and the descriptor block in
// memory with two flags: header changed (set by every change of
// FirstFreeRecord, NextRecordNo, LastAutoInc, LastBlobSerial and by
// MarkHeaderChanged) and descriptors changed (set on creation and by
// AlterFieldDesc); each is cleared by the write that puts it on disk.
//
// Record cache. Records read or appended are held as `TRecord`s, found by
// record number through a hash index (after a look at the most recently used
// one) and kept in a recency list. The nominal capacity is min(DataBufferBytes div
// RecordSize, DataBufferRecords) of the session; a full cache reuses its least
// recently used record that is neither pinned nor dirty, writes the dirty ones
// first when none is clean (never inside a transaction) and grows by 64 when
// everything is pinned or dirty. The records a walk reads ahead enter at the
// least recently used end and no look of a walk makes a record recent, so a
// walk over a table larger than the cache does not push out what lookups use
// (see LoadBlock). Reads come in blocks of up to 8192 bytes of
// whole slots; dirty records are written in runs of consecutive slots, one
// write per run. The cache's records come from slabs (TRecordSlabs), so a
// cache as large as the table costs no allocation per record; slabs beyond
// what the capacity needs are freed when the cache is trimmed or dropped.
// Cursors' own buffers are pooled (TRecordStack).
//
// Every failure raises ERIZODAEngineError with the table's name. A failed read
// or write (9217/9218) and the corruption and limit errors (8961, 8962, 9479)
// leave the in-memory header and the cached images as they were: a record
// that could not be written stays dirty.
//
// The owning `TDataTable` gives the file its `TTableState` (settings, lock
// state, WrittenTo) and tells it whether the table has a primary index. One
// session's thread uses the file at a time; records returned pinned must be
// released (TRecordPin does) before the file is closed or destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/collation.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/read_hook.h"
#include "engine/storage/record.h"
#include "engine/storage/table_state.h"

namespace rizoda {

using TFieldDescBytes = std::array<std::uint8_t, kFieldDescSize>;

// What a new table's header is built from (InitHeader).
struct TDataHeaderInit {
  std::uint16_t LocaleID = 0;
  std::uint16_t SortID = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;     // at most 15 characters are kept
  std::string Description;  // at most 50 characters are kept
  std::uint16_t BlobBlockSize = 512;
};

class TDataFile;

// The cached records of one data file by record number: an open-addressing
// hash table with linear probing, at most half full (it doubles before an
// insert would pass that), so a lookup, an insert and an erase cost one hash
// and a few neighbouring slots whatever the numbers are. Groups of 8
// consecutive numbers are spread by Fibonacci hashing and keep their order
// inside the group, so runs of consecutive numbers (a scan, appends) sit in
// neighbouring slots and numbers far apart (1 and 2147483647, strides of a
// power of two) in distinct slots alike. Erasing
// shifts the records after it back, so there are no tombstones and lookups
// never slow down with use. It holds pointers it does not own; one thread at
// a time, like its file.
class TRecordIndex {
 public:
  TRecordIndex() = default;
  TRecordIndex(const TRecordIndex&) = delete;
  TRecordIndex& operator=(const TRecordIndex&) = delete;

  // The record listed under `record_no`, or nullptr.
  TRecord* Find(std::int32_t record_no) const;
  // Lists `record` under `record_no` (> 0); false, and nothing changes, when
  // the number is listed already. May grow the table (std::bad_alloc leaves
  // it as it was); never after Reserve made room.
  bool Insert(std::int32_t record_no, TRecord* record);
  // Takes `record` listed under `record_no` out; false, and nothing changes,
  // when the number lists another record or none.
  bool Erase(std::int32_t record_no, const TRecord* record);
  // Room for `count` records without growing on insert. std::bad_alloc.
  void Reserve(std::size_t count);
  // Forgets every record. Without room for more than 4 x `count` records
  // the table keeps its size, else it shrinks to what `count` needs.
  void Clear(std::size_t count = 0);
  // Shrinks to what `count` needs when the table is more than four times
  // that (after a transaction grew the cache); nothing otherwise.
  void ShrinkTo(std::size_t count);
  std::size_t Count() const { return FCount; }

 private:
  struct TSlot {
    std::int32_t RecordNo = 0;  // 0: empty (record numbers start at 1)
    TRecord* Record = nullptr;
  };
  static std::size_t SlotsFor(std::size_t count);
  std::size_t Home(std::int32_t record_no) const;
  void Rebuild(std::size_t slots);

  std::vector<TSlot> FSlots;
  std::size_t FMask = 0;
  int FShift = 32;
  std::size_t FCount = 0;
};

// A pinned record of a data file, released when the holder goes away.
class TRecordPin {
 public:
  TRecordPin() = default;
  TRecordPin(TDataFile* file, TRecord* record) : FFile(file), FRecord(record) {}
  ~TRecordPin() { Release(); }
  TRecordPin(TRecordPin&& other) noexcept : FFile(other.FFile), FRecord(other.FRecord) {
    other.FRecord = nullptr;
  }
  TRecordPin& operator=(TRecordPin&& other) noexcept;
  TRecordPin(const TRecordPin&) = delete;
  TRecordPin& operator=(const TRecordPin&) = delete;

  TRecord* Get() const { return FRecord; }
  TRecord* operator->() const { return FRecord; }
  TRecord& operator*() const { return *FRecord; }
  explicit operator bool() const { return FRecord != nullptr; }
  // Unpins now (nothing when empty).
  void Release() noexcept;

 private:
  TDataFile* FFile = nullptr;
  TRecord* FRecord = nullptr;
};

class TDataFile : public TFileHandler {
 public:
  // `state` is the table's shared state (see table_state.h); without one the
  // file keeps a default state of its own. Errors carry the state's table
  // name when it has one, else the file name's stem.
  explicit TDataFile(std::string file_name = {}, TTableState* state = nullptr,
                     TFileList* registry = nullptr);
  ~TDataFile() override;

  TTableState& State() const { return *FState; }
  // How the file learns whether the table has no primary index (the index
  // file's flag): freed slots are reused only when it answers false. Without
  // a query the table counts as having one.
  void SetNoPrimaryIndexQuery(std::function<bool()> query) { FNoPrimaryIndex = std::move(query); }

  // --- Header and descriptors ----------------------------------------------

  // Builds the header and descriptors of a new table and creates the file
  // (empty; both reach the disk at the next WriteHeader / WriteDescriptors).
  // Each descriptor is copied with its physical size, physical scale and
  // offset computed (auto-increment at 5, the others from 9 on), reserved
  // bytes zeroed. 9492 for more than 1024 fields, 9498 for a 129th BLOB field,
  // 9477 for a record size above 65535 — all before the file is created —
  // then the create errors of the file layer.
  void InitHeader(const TDataHeaderInit& init, std::span<const TFieldDescBytes> descriptors);

  // Opens the file, reads and checks the header (12035 for another format
  // version, 8961 for more than 1024 fields or a record size below 9),
  // reads the descriptors (8961 when one addresses bytes beyond the record)
  // and sizes the cache. On any failure the file is closed again.
  void Open() override;
  // Drops every cached record without writing and closes the file.
  void Close() override;

  // Reads the header from disk and clears the header-changed flag. 9217 on
  // a failed or short read, 12035 / 8961 for a header that does not fit the
  // open table (version, field count, record size, slot count).
  void ReadHeader();
  // Reads the header from disk; when its ChangeCount differs from the one in
  // memory it replaces the in-memory header (checked as by ReadHeader) and
  // the result is true.
  bool HeaderChangedOnDisk();
  // When `force` or the header-changed flag is set: ChangeCount + 1,
  // WriterStamp 33000, LastUpdated now, writes the header, sets WrittenTo,
  // clears the flag and returns true; false otherwise. 9218 leaves the header
  // in memory as it was.
  bool WriteHeader(bool force);
  // Reads the descriptor block (unscrambled for encrypted tables). 9217.
  void ReadDescriptors();
  // Writes the descriptors when they changed (scrambled for encrypted
  // tables), flushing with ForceBufferFlush; true when written. 9218.
  bool WriteDescriptors();
  // Increments ChangeCount in memory and sets the header-changed flag.
  void MarkHeaderChanged();
  bool HeaderChanged() const { return FHeaderChanged; }
  bool DescriptorsChanged() const { return FDescriptorsChanged; }

  // The descriptor at `position` (1..FieldCount), valid until the descriptors
  // are read again, altered or the file is closed. 9985 outside the range.
  TConstFieldDescView FieldDesc(int position) const;
  // Copies of a descriptor whose bytes 357..358 hold its position: by
  // position (9985 outside the range), by name (ASCII case-insensitive) and
  // by field number; nullopt when not found.
  TFieldDescBytes GetFieldDesc(int position) const;
  std::optional<TFieldDescBytes> FindFieldDesc(std::string_view name) const;
  std::optional<TFieldDescBytes> FindFieldDescByNumber(int field_no) const;
  // Replaces field number, name, subtype, description, required flag,
  // minimum, maximum and default of the descriptor at `position` with those
  // of `source` (768 bytes) and marks the descriptors changed. 9985.
  void AlterFieldDesc(int position, const std::uint8_t* source);

  // Checks the header, descriptors and file length; 12035, 15878 (locale
  // not installed) or 8961 for the first inconsistency.
  void VerifyStructure();

  // Cuts the file back to header and descriptors and resets ChangeCount,
  // FirstFreeRecord, NextRecordNo and LastAutoInc (header changed); every
  // cached record is dropped. 9218 leaves everything as it was.
  void Empty();

  // The in-memory header.
  TConstDataHeaderView Header() const { return TConstDataHeaderView(FHeader.data()); }
  std::uint16_t FieldCount() const { return Header().FieldCount(); }
  std::uint16_t BlobFieldCount() const { return Header().BlobFieldCount(); }
  std::uint16_t RecordSize() const { return Header().RecordSize(); }
  std::int32_t LastAutoInc() const { return Header().LastAutoInc(); }
  std::int32_t LastBlobSerial() const { return Header().LastBlobSerial(); }
  std::int32_t ChangeCount() const { return Header().ChangeCount(); }
  std::int32_t FirstFreeRecord() const { return Header().FirstFreeRecord(); }
  std::int32_t NextRecordNo() const { return Header().NextRecordNo(); }
  std::int32_t SlotCount() const { return NextRecordNo() - 1; }
  std::uint32_t BlobBlockSize() const;  // 512 when stored as 0
  std::uint16_t LocaleID() const { return Header().LocaleID(); }
  std::uint16_t SortID() const { return Header().SortID(); }
  TLocalePair Locale() const { return {LocaleID(), SortID()}; }
  std::uint16_t UserMajorVersion() const { return Header().UserMajorVersion(); }
  std::uint16_t UserMinorVersion() const { return Header().UserMinorVersion(); }
  bool Encrypted() const { return Header().Encrypted() != 0; }
  // Password and description as plain text (unscrambled).
  std::string Password() const;
  std::string Description() const;
  // Byte offset of slot 1.
  std::uint64_t DataOffset() const { return DataAreaOffset(FieldCount()); }
  int RecordsPerBlock() const { return FRecordsPerBlock; }

  // --- Records -------------------------------------------------------------

  // Returns record `record_no` pinned in `out` (true), or false without a
  // record when `hook`'s BeginRead found the table changed (the caller
  // restarts its step). `record_no` = NextRecordNo appends a blank slot
  // (9479 beyond the table limits). A record that is not cached is read with
  // its neighbours: with `read_ahead`, up to RecordsPerBlock slots in
  // `direction` (in index order as `hook` tells when `by_index`), but only
  // when the reads run in order: the record asked for is the one asked for
  // last with read-ahead (by `hook`, or without a hook since the cache was
  // emptied), the next one in `direction`, or the first such read. Any other
  // record is a random read (a key lookup) and only its own slot is read. 8962 for record 0 or one
  // beyond the slots; 9217 for a failed or refused short read.
  bool GetRecord(TReadHook* hook, std::int32_t record_no, TRecordPin& out, bool read_ahead = false,
                 bool by_index = false, TReadDirection direction = TReadDirection::kForward);
  // Reads slots `first` .. `first + count - 1` for a pass that only looks
  // at them (a filter's record loop) into `out` (count * RecordSize bytes),
  // as cached records would hold them, without entering the record cache:
  // one read per call, and a pass over a large table neither evicts what
  // others use nor pays for caching what it reads once. A record changed in
  // this program and not yet written comes from the cache. Returns how many
  // slots from `first` on were filled (fewer at the end of the file), or -1
  // when `hook`'s BeginRead found the table changed (the caller restarts).
  // 8962 for `first` below 1; 9217 for a failed or refused short read.
  int ScanSlots(TReadHook* hook, std::int32_t first, int count, std::uint8_t* out);
  // Unpins (the count never goes below 0).
  void ReleaseRecord(TRecord* record);
  // Gets the slot for a new record, pinned: an appended blank slot, or the
  // head of the free chain still holding the deleted image (FirstFreeRecord
  // moves on to its link). False as for GetRecord. 8962 when the chain does
  // not lead to a deleted slot inside the file; 9479.
  bool AllocateSlot(TReadHook* hook, TRecordPin& out);
  // Marks the cached record deleted and puts it at the head of the free
  // chain (dirty).
  void FreeSlot(TRecord& record);
  // NextRecordNo when the free chain is empty or the table has no primary
  // index, else FirstFreeRecord.
  std::int32_t NextFreeSlot() const;
  // A record buffer of RecordSize bytes from the pool, and its return.
  std::unique_ptr<TRecord> NewRecordBuffer();
  void DisposeRecordBuffer(std::unique_ptr<TRecord> record);

  // LastAutoInc + 1 (after 2147483647: 1), header changed; the new value.
  std::int32_t IssueRowId();
  // LastAutoInc := value when different (header changed).
  void RaiseLastAutoInc(std::int32_t value);
  // The same rule as IssueRowId on LastBlobSerial.
  std::int32_t IssueBlobSerial();

  // The header fields a record change moves (slots, counters), so that a
  // change that fails half-way can be undone in memory. Restoring also
  // forgets the cached slots appended since (numbers >= the saved
  // NextRecordNo) without writing them.
  struct TSlotState {
    std::int32_t FirstFreeRecord = 0;
    std::int32_t NextRecordNo = 1;
    std::int32_t LastAutoInc = 0;
    std::int32_t LastBlobSerial = 0;
    bool HeaderChanged = false;
  };
  TSlotState SaveSlotState() const;
  void RestoreSlotState(const TSlotState& state);

  // Writes every dirty, unpinned record outside the block being read, one
  // write per run of consecutive slots; true if anything was written. 9218.
  bool WriteDirtyRecords();
  // Record `record_no` became dirty (TRecord::MarkDirty).
  void NoteDirty(std::int32_t record_no) {
    if (!FDirtyNos.empty() && record_no <= FDirtyNos.back()) FDirtySorted = false;
    FDirtyNos.push_back(record_no);
  }
  // Forgets every cached record without writing (a pinned one lives on
  // outside the cache until it is released).
  void DropCachedRecords();
  // Evicts down to the nominal capacity (writing dirty records once when
  // needed, never in a transaction) and resets the capacity.
  void TrimCache();
  // The data file's part of flushing a table's buffers: dirty records, the
  // header (forced by `force_header`), the descriptors; a flush to the device
  // when anything was written and `force_os_flush` or ForceBufferFlush; then
  // TrimCache when `trim`. True when anything was written.
  bool WriteBuffers(bool force_header, bool force_os_flush, bool trim);

  // Where a corruption error about record slot `record_no` points
  // (RaiseCorrupt).
  TFilePlace RecordPlace(std::int64_t record_no) const;

  // Cache state (tests, diagnostics).
  std::size_t CachedCount() const { return FIndex.Count(); }
  std::size_t CacheCapacity() const { return FCapacity; }
  bool IsCached(std::int32_t record_no) const;
  // Spare records: the cache's and the pool's.
  std::size_t PoolCount() const { return FSlabs.SpareCount() + FPool.Count(); }
  // Records held in the cache's slabs, spare or not.
  std::size_t SlabRecordCount() const { return FSlabs.Count(); }

 private:
  [[noreturn]] void Raise(std::uint16_t code) const;
  TFilePlace FieldPlace(int position) const;
  TDataHeaderView MutableHeader() { return TDataHeaderView(FHeader.data()); }
  void SetHeaderChanged() { FHeaderChanged = true; }
  void CheckHeader(const std::uint8_t* bytes) const;
  void CheckDescriptorBounds() const;
  void SizeCache();
  std::size_t NominalCapacity() const;
  std::uint64_t SlotOffset(std::int32_t record_no) const;
  void RequirePosition(int position) const;

  // Cache internals (data_file_records.cpp).
  TRecord* FindCached(std::int32_t record_no, bool recent = true);
  void LinkHead(TRecord* record);
  void LinkTail(TRecord* record);
  void Unlink(TRecord* record);
  void Touch(TRecord* record);
  void Evict(TRecord* record);
  bool Evictable(const TRecord* record) const;
  bool InReadRegion(std::int32_t record_no) const;
  TRecord* FindVictim(TRecord* from) const;
  TRecord* AcquireBuffer();
  TRecord* TakeSpare();
  void AcquireBuffers(std::size_t count, std::vector<TRecord*>& out);
  void GiveBack(TRecord* record);
  void Forget(TRecord* record);
  bool WriteRun(std::vector<TRecord*>::const_iterator first, std::size_t count);
  void SortDirtyNos();
  bool AppendSlot(std::int32_t record_no, TRecordPin& out);
  int BlockCount(TReadHook* hook, std::int32_t record_no, bool read_ahead, bool by_index,
                 TReadDirection direction) const;
  void ReadBlock(std::int32_t first, int count, bool walk, bool backward);
  void LoadBlock(const std::uint8_t* data, std::int32_t first, int count, bool walk, bool backward);
  bool ShortReadTolerated() const;

  std::unique_ptr<TTableState> FOwnState;
  TTableState* FState;
  std::function<bool()> FNoPrimaryIndex;

  std::array<std::uint8_t, dh::kSize> FHeader{};
  std::vector<std::uint8_t> FDescriptors;
  bool FDescriptorsLoaded = false;
  bool FHeaderChanged = false;
  bool FDescriptorsChanged = false;

  int FRecordsPerBlock = 1;
  std::size_t FCapacity = 0;
  TRecordIndex FIndex;
  // The numbers of the records that became dirty since they were last
  // looked at by WriteDirtyRecords, duplicates and clean ones included:
  // every dirty cached record is listed, so a commit writes what it changed
  // without walking the whole cache.
  std::vector<std::int32_t> FDirtyNos;
  bool FDirtySorted = true;  // ascending without duplicates
  TRecord* FHead = nullptr;  // most recently used
  TRecord* FTail = nullptr;  // least recently used
  std::vector<TRecord*> FOrphans;
  TRecordSlabs FSlabs;  // the cache's records
  TRecordStack FPool;   // cursors' buffers
  // Work lists of a block read, kept to spare an allocation per read.
  std::vector<std::int32_t> FMissing;
  std::vector<TRecord*> FFresh;
  std::vector<TRecord*> FReload;
  // Slots of the block read in progress (0 = none).
  std::int32_t FRegionFirst = 0;
  std::int32_t FRegionLast = 0;
  // The record asked for last with read-ahead without a hook (0 = none since
  // the cache was emptied): a read-ahead block is read only when the reads go
  // on from it. Readers with a hook keep their own (TReadHook::LastReadAhead).
  std::int32_t FLastAhead = 0;
};

inline TRecordPin& TRecordPin::operator=(TRecordPin&& other) noexcept {
  if (this != &other) {
    Release();
    FFile = other.FFile;
    FRecord = other.FRecord;
    other.FRecord = nullptr;
  }
  return *this;
}

inline void TRecordPin::Release() noexcept {
  if (FRecord != nullptr && FFile != nullptr) FFile->ReleaseRecord(FRecord);
  FRecord = nullptr;
}

}  // namespace rizoda
