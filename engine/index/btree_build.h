// Building an index's tree bottom-up from keys already in index order: the
// bulk path of a load into an empty index, of a repair and of an index made
// on a table that holds records.
//
// Key-by-key insertion touches every level for every key and leaves leaves
// half full (ascending keys split each leaf in the middle). The builder
// writes each level once, left to right: leaves filled to capacity, then
// each inner level over the level below, with the first key, page number and
// (where the index keeps them) subtree count of every child. The result is a
// tree the insertion rules could have made, and every reader (this engine
// or another program) walks it as any other:
//   - pages with fixed-size entries hold their capacity, floor(4083 / entry
//     size); when the last page of a level would hold fewer than half of it,
//     it shares with its left neighbour as deletion's redistribution does
//     (of t entries the left keeps t - floor(t / 2)), so every page but the
//     root holds at least half its capacity;
//   - compressed leaves are filled while UsedBytes stays within 4083;
//   - a level of one page is the root (type 3 over no inner level, else 0);
//   - pages of a level are linked in key order, 0 at both ends.
// Pages come from the index file's allocation (the index's free chain, then
// the end of the file), so a level is written in ascending page numbers
// wherever the file is appended to, and the cache writes it in long runs.
//
// `TSortedKeys` holds the keys of one index with their record numbers in
// memory and sorts them with the index's own comparison (collation,
// descending flags). Memory: (KeySize + 8) bytes per key; nothing spills to
// disk, so a load is limited by memory (about 140 MB for a million keys of
// the largest size, 17 MB for a million integer keys).
//
// Not thread-safe; the table's index file is used by one session at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/keys.h"

namespace rizoda {

// Keys of one index with their record numbers, sorted in index order.
class TSortedKeys {
 public:
  explicit TSortedKeys(std::uint16_t key_size) : FKeySize(key_size) {}
  TSortedKeys(const TSortedKeys&) = delete;
  TSortedKeys& operator=(const TSortedKeys&) = delete;

  std::uint16_t KeySize() const { return FKeySize; }
  // Adds a key (KeySize bytes) and its value; the order is undefined until
  // Sort.
  void Add(const std::uint8_t* key, std::int32_t value);
  void Reserve(std::size_t count);
  // Sorts by `keys.CompareKeys` over the whole key; keys that compare equal
  // (a unique index's duplicates, or bytes the collation does not tell
  // apart) follow each other by ascending value.
  void Sort(const TKeyContext& keys);
  std::size_t Size() const { return FOrder.size(); }
  bool Empty() const { return FOrder.empty(); }
  // The i-th key and value (0-based) in sorted order, valid until the next
  // Add, Sort or Clear.
  const std::uint8_t* Key(std::size_t i) const { return Entry(FOrder[i]); }
  std::int32_t Value(std::size_t i) const;
  // Bytes held.
  std::size_t MemoryBytes() const {
    return FEntries.capacity() + FOrder.capacity() * sizeof(std::uint32_t);
  }
  void Clear();

 private:
  std::size_t Stride() const { return static_cast<std::size_t>(FKeySize) + 4; }
  const std::uint8_t* Entry(std::uint32_t n) const { return FEntries.data() + n * Stride(); }

  std::uint16_t FKeySize;
  std::vector<std::uint8_t> FEntries;  // key, value (little-endian) per entry
  std::vector<std::uint32_t> FOrder;   // entry numbers in sorted order
};

class TBTreeBuilder {
 public:
  // The index in `slot` of `file`, which must hold no keys (RootPage 0).
  TBTreeBuilder(TIndexFile& file, int slot);
  TBTreeBuilder(const TBTreeBuilder&) = delete;
  TBTreeBuilder& operator=(const TBTreeBuilder&) = delete;

  // Pages the cache of the index may hold while building: modified pages
  // are written in runs of this many when the cache may write to make room
  // (an exclusive table outside a transaction); otherwise they stay in
  // memory until the table's commit.
  static constexpr int kBuildCachePages = 256;

  // Builds the tree from `keys` (sorted, strictly ascending in the index's
  // order: the caller has refused duplicates of a unique index) and sets the
  // index's RootPage; nothing when `keys` is empty. 8965 when the index
  // already holds keys or `keys` does not fit its key size; 9479 when the
  // file would grow past its limit; the page cache's write errors (9218).
  // On an error the pages built so far stay modified in the cache and the
  // root is not set: the caller discards the table's buffers.
  void Build(const TSortedKeys& keys);

  // Pages the tree took, and its levels (statistics and tests).
  std::int64_t Pages() const { return FPages; }
  int Levels() const { return FLevels; }

 private:
  // The entries of the level being built over: per child its first key, its
  // page number and the keys in its subtree.
  struct TLevel {
    std::vector<std::uint8_t> Keys;
    std::vector<std::int32_t> Pages;
    std::vector<std::int64_t> Totals;
    std::size_t Size() const { return Pages.size(); }
  };
  // Entries per page for `count` entries on pages holding `capacity`.
  static std::vector<int> PlanPages(std::size_t count, int capacity);
  void BuildFixedLeaves(const TSortedKeys& keys, TLevel& out);
  void BuildCompressedLeaves(const TSortedKeys& keys, TLevel& out);
  void BuildInnerLevel(const TLevel& below, TLevel& out);
  // A new page of the level, linked after `previous` (which is released).
  TPageRef NextPage(TPageRef& previous, std::uint8_t type);
  void Close(TPageRef& page, TLevel& out);

  TIndexFile& FFile;
  int FSlot;
  TPageFormat FFormat;
  std::int64_t FPages = 0;
  int FLevels = 0;
};

}  // namespace rizoda
