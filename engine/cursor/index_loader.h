// Filling a table's indexes from its record slots in bulk: the keys of each
// index are gathered from the slots, sorted with the index's own comparison
// and written bottom-up (TBTreeBuilder) into an index that holds no keys,
// or inserted in key order into one that does. Serves the rebuild of a
// repair (every slot, every index emptied first) and the end of a bulk load
// (the slots appended by the load into indexes that may already hold the
// table's older records).
//
// One index at a time: its keys are held in memory while it is built, then
// freed, so the memory needed is that of the largest index's keys,
// (KeySize + 8) bytes per key (TSortedKeys). The slots are read straight
// from the data file in runs (TDataFile::ScanSlots), records not yet written
// coming from its cache.
//
// Unique indexes: two slots with keys that compare equal, or a new key equal
// to one already in the index, raise 9729 naming the index and the record
// (the later slot of the two); the caller undoes what was built.
//
// The table must be open in this program alone (exclusive), writable,
// outside a transaction; one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/btree_build.h"
#include "engine/index/keys.h"
#include "engine/index/text_index.h"
#include "engine/table/data_table.h"

namespace rizoda {

class TIndexLoader {
 public:
  // Key contexts for every index in use (primary unless NoPrimaryIndex,
  // secondary 1..SecondaryCount, Sys Deleted, Sys Text when it has fields);
  // 8961 / 8965 for descriptors no key can be built from.
  TIndexLoader(TDataTable& table, const TTextIndexParams& params);
  TIndexLoader(const TIndexLoader&) = delete;
  TIndexLoader& operator=(const TIndexLoader&) = delete;

  // Indexes filled, Sys Deleted and Sys Text included.
  int IndexCount() const;
  // Fills every index with the keys of slots `first` .. the last slot:
  // deleted slots get only their Sys Deleted key. `progress` (optional) is
  // called with 0..100. Returns the active records among the slots. 9729 as
  // above; 9479 when the index file is full; the file errors. On an error
  // the index pages are half-changed in the cache: the caller discards them.
  std::int32_t Fill(std::int32_t first, const std::function<void(int)>& progress = {});

 private:
  // Visits every slot from `first` on: (record image, slot number).
  void ForEachSlot(std::int32_t first,
                   const std::function<void(const std::uint8_t*, std::int32_t)>& visit);
  void Gather(int slot, std::int32_t first, TSortedKeys& keys);
  void Load(int slot, TSortedKeys& keys);
  [[noreturn]] void KeyViolation(int slot, std::int32_t record_no) const;
  std::string IndexName(int slot) const;

  TDataTable& FTable;
  TDataFile& FData;
  TIndexFile& FIndex;
  const TTextIndexParams& FParams;
  std::vector<TFieldShape> FFields;
  std::array<std::unique_ptr<TKeyContext>, kIndexSlotCount> FKeys;
  std::vector<std::uint16_t> FTextFields;
  std::vector<std::uint8_t> FScan;
};

}  // namespace rizoda
