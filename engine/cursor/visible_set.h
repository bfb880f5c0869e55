// `TVisibleSet`: the records a cursor shows, its filters, and the caches
// built on the records shown.
//
// Bitmap mode. While a filter is active, or the cursor is in physical order,
// the records the cursor shows are the members of a bitmap over the table's
// slots, the visible records: the active records (the slots Sys Deleted does
// not mark deleted), within the range's records (index order with a range
// only) and within every active filter's bitmap. Rebuild makes them all
// anew; the cursor's own writes keep them right record by record
// (UpdateRecord, RemoveRecord), and the count of visible records follows
// each change. Out of bitmap mode the bitmaps are empty and the range alone
// decides what the cursor shows.
//
// The caches, for index order under a filter:
//   the visible order  the sequence numbers of the visible keys, ascending
//                      (visible_order.h), collected by the cursor's walk
//   the visible keys   the keys of the visible records, sorted, for a filter
//                      that shows few records out of many: the cursor seeks
//                      the next of them instead of walking to it
// Each is valid while it was not forgotten and the table's change counters
// are those it was collected under. Every change of the bitmaps forgets
// both; the cursor's own writes carry them over their change instead
// (CaptureOrder before it, CarryOrder after it).
//
// Filters. The set owns the cursor's filters in their list order: the
// independent ones first as they were added, the dependent ones (callbacks,
// evaluated only on the records that passed the filters before them) after.
//
// The set reads the table through a `TVisibleSetReader` its cursor hands it
// per call: counts, Sys Deleted, the range, the active index's keys and the
// records. A read that finds the table changed by another program
// resynchronises the cursor, which rebuilds the set; a build under way then
// starts again from the beginning.
//
// Owned by its cursor; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/visible_order.h"
#include "engine/index/keys.h"
#include "engine/index/records_bitmap.h"
#include "engine/table/data_table.h"

namespace rizoda {

class TFilter;

// What the visible set reads of its cursor's table and view. Calls may read
// the files, and a read may resynchronise the cursor (which rebuilds the set
// it is reading for).
class TVisibleSetReader {
 public:
  // How a record's key was read (ReadKey).
  enum class TKeyRead : std::uint8_t { kBuilt, kChanged, kNoKey };

  // --- The table ---------------------------------------------------------------------
  // The data file's slots.
  virtual std::int32_t SlotCount() = 0;
  // The table's record count (the index file's).
  virtual std::int32_t RecordCount() = 0;
  // The change counters as the cursor last saw them.
  virtual const TChangeCounters& Snapshot() const = 0;
  // The slots Sys Deleted marks deleted: `deleted` (sized to the slots by
  // the caller) ends holding exactly them.
  virtual void CollectDeletedRecords(TRecordsBitmap& deleted) = 0;

  // --- The order and the range ---------------------------------------------------
  virtual bool PhysicalOrder() const = 0;
  // A range restricts the cursor (index order only).
  virtual bool Ranged() const = 0;
  // The records of the range's keys: `range` (sized to the slots by the
  // caller) ends holding exactly them; `active` holds the active records.
  virtual void CollectRangeRecords(TRecordsBitmap& range, const TRecordsBitmap& active) = 0;
  // Whether the key of `record` lies within the range.
  virtual bool InRange(const std::uint8_t* record) const = 0;

  // --- The active index -------------------------------------------------------------
  virtual const TKeyContext& Keys() const = 0;
  // The key of `record` into `key`; false when the index builds none.
  virtual bool BuildKey(const std::uint8_t* record, std::uint8_t* key) const = 0;
  // Whether its pages keep key counts (sequence numbers cost a descent).
  virtual bool KeepsCounts() = 0;
  // The sequence number of `record`'s key (record `record_no`), 0 when the
  // key is not in the index.
  virtual std::int64_t KeySequence(const std::uint8_t* record, std::int32_t record_no) = 0;
  // Reads record `record_no` and builds its key into `key`: kChanged when
  // the read found the table changed (the cursor resynchronised), kNoKey
  // when the index builds no key from a record.
  virtual TKeyRead ReadKey(std::int32_t record_no, std::uint8_t* key) = 0;

 protected:
  ~TVisibleSetReader() = default;
};

class TVisibleSet {
 public:
  static constexpr std::size_t kMaxFilters = 64;

  TVisibleSet();
  ~TVisibleSet();
  TVisibleSet(const TVisibleSet&) = delete;
  TVisibleSet& operator=(const TVisibleSet&) = delete;

  // --- Filters --------------------------------------------------------------------------
  std::size_t FilterCount() const { return FFilters.size(); }
  TFilter* Filter(std::size_t i) const { return FFilters[i].get(); }
  // Takes `filter` into the list (independent filters before dependent
  // ones); the caller keeps to kMaxFilters.
  void AddFilter(std::unique_ptr<TFilter> filter);
  // The filter's place in the list; FilterCount() when it is not there.
  std::size_t FilterIndex(const TFilter* filter) const;
  // Frees the filter at `i`; whether it was active.
  bool EraseFilter(std::size_t i);
  // Frees every filter; whether one was active.
  bool ClearFilters();
  bool AnyFilterActive() const;

  // --- Bitmap mode and the bitmaps ----------------------------------------------------
  bool BitmapMode() const { return FBitmapMode; }
  const TRecordsBitmap& Records() const { return FVisibleRecords; }
  const TRecordsBitmap& RangeRecords() const { return FRangeRecords; }
  const TRecordsBitmap& ActiveRecords() const { return FActiveRecords; }
  std::int32_t Count() const { return FVisibleCount; }
  // Whether the sequence numbers of index order count hidden keys (bitmap
  // mode in index order).
  bool NumbersHiddenKeys(const TVisibleSetReader& reader) const {
    return FBitmapMode && !reader.PhysicalOrder();
  }
  // Bitmap mode on in physical order or with an active filter, else off (the
  // bitmaps then emptied, their buffers kept for the next filter). Forgets
  // the caches.
  void DecideMode(bool physical_order);
  // Holds bitmap mode off for its lifetime (a recount of the range bounds
  // alone: the bitmaps stay as they are).
  class TModeOff {
   public:
    explicit TModeOff(TVisibleSet& set) : FSet(set) { FSet.FBitmapMode = false; }
    ~TModeOff() { FSet.FBitmapMode = true; }
    TModeOff(const TModeOff&) = delete;
    TModeOff& operator=(const TModeOff&) = delete;

   private:
    TVisibleSet& FSet;
  };
  // Everything an open cursor held: filters freed, bitmaps emptied (buffers
  // too), bitmap mode off.
  void Release() noexcept;
  // The active records, the range's records, every active filter's bitmap
  // and the visible records anew; started again whenever a read finds the
  // table changed. Nothing when called during its own build (a read that
  // resynchronised). Read and filter errors propagate.
  void Rebuild(TVisibleSetReader& reader);
  // After an insert or modify of record `record_no` as `record` (bitmap mode
  // only): its membership in the active and range records, each active
  // filter's bitmap and the visible records, and the count.
  void UpdateRecord(TVisibleSetReader& reader, std::int32_t record_no, const std::uint8_t* record);
  // After a delete of record `record_no` (bitmap mode only).
  void RemoveRecord(std::int32_t record_no);

  // --- The visible order ------------------------------------------------------------------
  // Forgets the visible order and the visible keys.
  void ForgetOrder() { FVisibleOrderValid = FVisibleKeysValid = false; }
  // The visible order when it is valid under the counters `now`, else null.
  const TVisibleOrder* CurrentOrder(const TChangeCounters& now) const {
    return FVisibleOrderValid && FVisibleOrderSnapshot == now ? &FVisibleOrder : nullptr;
  }
  // A collection begins: the list emptied and counted as a collection, valid
  // until something forgets it (a resynchronising read during the walk).
  TVisibleOrder& StartOrder();
  // Whether the collection under way still stands.
  bool OrderIntact() const { return FVisibleOrderValid; }
  // The collection is complete and stands under `now`.
  void SealOrder(const TChangeCounters& now) { FVisibleOrderSnapshot = now; }
  void DropOrder() { FVisibleOrderValid = false; }
  // Collections of either list so far.
  std::int64_t OrderBuilds() const { return FOrderBuilds; }

  // --- The visible keys -------------------------------------------------------------------
  // Whether the filter shows so few of the table's `record_count` records
  // that seeking its keys beats walking the hidden ones (bitmap mode only).
  bool Sparse(std::int32_t record_count) const;
  // The visible keys, collected when they are not valid: 1 when at hand, 0
  // when a read found the table changed, -1 when the index builds no key
  // from a record.
  int EnsureKeys(TVisibleSetReader& reader);
  // The nearest visible key after (`forward`) or before `key`, or null.
  // Requires EnsureKeys. Valid until the keys change.
  const std::uint8_t* NeighbourKey(const TKeyContext& keys, const std::uint8_t* key,
                                   bool forward) const;

  // --- The cursor's own writes ---------------------------------------------------------
  // What a write carries over its change: captured once it holds its locks
  // and before it changes anything, carried after the commit and the bitmap
  // update.
  struct TOrderCarry {
    bool Valid = false;
    bool KeysValid = false;
    std::int64_t Builds = 0;
    std::int64_t OldSequence = 0;
  };
  // `old_record`: the record as it was, null for an insert. An invalid carry
  // when the lists are not valid now or cannot be followed.
  TOrderCarry CaptureOrder(TVisibleSetReader& reader, const std::uint8_t* old_record,
                           std::int32_t record_no);
  // `new_record`: the record as it is, null for a delete. Leaves the lists
  // forgotten when it cannot tell; a list collected during the write stands.
  void CarryOrder(TVisibleSetReader& reader, const TOrderCarry& carry,
                  const std::uint8_t* old_record, const std::uint8_t* new_record,
                  std::int32_t record_no);

 private:
  void CollectActiveRecords(TVisibleSetReader& reader);
  void CollectRangeRecords(TVisibleSetReader& reader);
  std::int32_t BuildFilterBitmaps(TVisibleSetReader& reader);
  void BuildOnce(TVisibleSetReader& reader, std::int32_t slots);
  int CollectKeys(TVisibleSetReader& reader);
  // The first visible key not below `key` (FVisibleKeys.size() / key size
  // when none is).
  std::size_t KeyLowerBound(const TKeyContext& keys, const std::uint8_t* key) const;

  std::vector<std::unique_ptr<TFilter>> FFilters;
  bool FBitmapMode = false;
  TRecordsBitmap FVisibleRecords;
  TRecordsBitmap FRangeRecords;
  TRecordsBitmap FActiveRecords;
  std::int32_t FVisibleCount = 0;
  bool FBuilding = false;
  // The members of the last filter built from a list of few keys.
  std::vector<std::int32_t> FFewRecords;
  // The visible order, valid while the flag is set and the table's counters
  // are those it was collected under.
  TVisibleOrder FVisibleOrder;
  bool FVisibleOrderValid = false;
  TChangeCounters FVisibleOrderSnapshot;
  // Collections of either list so far: a carry stands only when no list was
  // collected anew during its write.
  std::int64_t FOrderBuilds = 0;
  // The visible records' keys, sorted (KeySize bytes each), valid on the
  // same terms.
  std::vector<std::uint8_t> FVisibleKeys;
  bool FVisibleKeysValid = false;
  TChangeCounters FVisibleKeysSnapshot;
};

}  // namespace rizoda
