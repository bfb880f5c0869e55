// Byte layout of a table's index file (".IDX"): 4096-byte pages; page 0 is the
// header, pages 1.. belong to the indexes. Other programs open the same files,
// so every offset and width here is binding. Integers are little-endian; key
// bytes are the order-preserving encodings of the key builder.
//
// TIndexHeader (page 0, 4096 bytes):
//   off   len  type      name               meaning
//     0     4  int32     ChangeCount        +1 on every header write
//     4     4  -         reserved           zero, never changed
//     8     1  uint8     FormatVersion      always 5
//     9     4  int32     NextPageNo         next page to append; 1 when empty
//    13     1  uint8     SecondaryCount     secondary indexes in slots 1..n
//    14  3960  -         IndexDescs         33 x TIndexDesc, slot s at 14+120s
//  3974     4  int32     ActiveRecordCount  active (not deleted) records
//  3978     1  uint8     NoPrimaryIndex     1: the table has no primary index
//  3979     1  uint8     (writer's header-changed flag at write time)
//  3980   116  -         reserved, zero
//
// Descriptor slots: 0 primary, 1..30 secondary, 31 "Sys Deleted" (every slot of
// the data file by status and RowId), 32 "Sys Text" (the word index).
//
// TIndexDesc (120 bytes):
//   off  len  type        name              meaning
//     0   31  sstr(30)    IndexName         empty for the primary index
//    31    2  uint16      KeySize           key bytes (fields + 4 if non-unique)
//    33    1  uint8       Descending        whole index descending
//    34    1  uint8       CaseInsensitive   string parts upper-cased
//    35    1  uint8       Unique            no RowId suffix
//    36    1  uint8       Compression       0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
//    37    1  uint8       KeyFieldCount     0..16
//    38   16  uint8[16]   DescendingFields  per key field
//    54   32  uint16[16]  KeyFields         field numbers in key order
//    86    4  int32       RootPage          0 = empty index
//    90    4  int32       FreePage          head of the index's free pages
//    94    1  uint8       reserved          0 when a secondary index is added
//    95    1  -           reserved
//    96    4  int32       ParamPage         slot 32: first parameter page
//   100    1  uint8       NoKeyCounts       inner pages keep no subtree counts
//   101    1  uint8       Temporary         pages live in a private file
//   102   18  -           reserved, zero
//
// Page header (first 13 bytes of every index page; entries from byte 13):
//     0    1  uint8   PageType    0 root (2+ levels), 1 inner, 2 leaf,
//                                 3 root that is the only leaf, 4 parameters
//     1    2  uint16  EntryCount
//     3    4  int32   PrevPage    same level, 0 = first; 0 on roots
//     7    4  int32   NextPage    same level; free chain; parameter chain
//    11    2  uint16  UsedBytes   compressed leaves only (<= 4083)
//
// Entries fill bytes 13..4095 (4083 bytes) from byte 13 without gaps, in
// ascending index order; unused bytes are zero. K is the index's KeySize;
// C, the compressible part of a key, is K for a unique index and K - 4 (the
// RowId suffix is always stored whole) otherwise.
//   inner/root (types 0, 1)   key[K] child:int32 [count:int32]    K+8 or K+4
//                             (no count on slot 32 or with NoKeyCounts)
//   leaf, NONE                key[K] record:int32                 K+4
//   leaf, DUPBYTE             D key[D..K) record                  K-D+5
//   leaf, TRAILBYTE           Z key[0..C-Z) [suffix] record       K-Z+5
//   leaf, FULL                D Z key[D..C-Z) [suffix] record     K-D-Z+6
//                             when D >= C (non-unique): Z = 0 and key[D..K)
// D = leading bytes equal to the previous key on the page (0 on the first
// entry; at most 254 and K); Z = zero bytes cut from the end of key[D..C)
// (FULL) or key[0..C) (TRAILBYTE), at most 254. A reader copies D bytes from
// the previous key and restores Z zeros. The D byte of a FULL page's first
// entry is written 0 and ignored when read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_order.h"

namespace rizoda {

inline constexpr std::size_t kIndexPageSize = 4096;
inline constexpr std::uint8_t kIndexFormatVersion = 5;
inline constexpr int kIndexSlotCount = 33;
inline constexpr int kPrimarySlot = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kSysDeletedSlot = 31;
inline constexpr int kSysTextSlot = 32;
inline constexpr std::uint8_t kNoIndexSlot = 255;
inline constexpr int kMaxKeyFields = 16;
inline constexpr int kMaxKeyFieldBytes = 522;
inline constexpr int kMaxKeySize = 526;
inline constexpr int kRowIdSuffixSize = 4;
inline constexpr std::uint16_t kSysDeletedKeySize = 5;
inline constexpr std::uint16_t kSysTextKeySize = 68;

// Limits of the index file, checked when a page is appended.
inline constexpr std::int64_t kMaxIndexPages = 2'000'000'000;
inline constexpr std::int64_t kMaxIndexFileBytes = 4'000'000'000;

namespace ih {
inline constexpr std::size_t kChangeCount = 0;
inline constexpr std::size_t kReserved4 = 4;
inline constexpr std::size_t kFormatVersion = 8;
inline constexpr std::size_t kNextPageNo = 9;
inline constexpr std::size_t kSecondaryCount = 13;
inline constexpr std::size_t kIndexDescs = 14;
inline constexpr std::size_t kActiveRecordCount = 3974;
inline constexpr std::size_t kNoPrimaryIndex = 3978;
inline constexpr std::size_t kHeaderChangedFlag = 3979;
inline constexpr std::size_t kReserved3980 = 3980;
inline constexpr std::size_t kSize = kIndexPageSize;
}  // namespace ih

inline constexpr std::size_t kIndexDescSize = 120;
static_assert(ih::kIndexDescs + kIndexSlotCount * kIndexDescSize == ih::kActiveRecordCount);
static_assert(ih::kReserved3980 + 116 == ih::kSize);

namespace idd {
inline constexpr std::size_t kIndexName = 0;  // short string of 30
inline constexpr std::size_t kKeySize = 31;
inline constexpr std::size_t kDescending = 33;
inline constexpr std::size_t kCaseInsensitive = 34;
inline constexpr std::size_t kUnique = 35;
inline constexpr std::size_t kCompression = 36;
inline constexpr std::size_t kKeyFieldCount = 37;
inline constexpr std::size_t kDescendingFields = 38;
inline constexpr std::size_t kKeyFields = 54;
inline constexpr std::size_t kRootPage = 86;
inline constexpr std::size_t kFreePage = 90;
inline constexpr std::size_t kReserved94 = 94;
inline constexpr std::size_t kReserved95 = 95;
inline constexpr std::size_t kParamPage = 96;
inline constexpr std::size_t kNoKeyCounts = 100;
inline constexpr std::size_t kTemporary = 101;
inline constexpr std::size_t kReserved102 = 102;
static_assert(kKeyFields + 2 * kMaxKeyFields == kRootPage);
static_assert(kReserved102 + 18 == kIndexDescSize);
}  // namespace idd

inline constexpr std::size_t kIndexNameCapacity = 30;

enum TCompression : std::uint8_t {
  kCompressNone = 0,       // "NONE"
  kCompressDupByte = 1,    // "DUPBYTE"
  kCompressTrailByte = 2,  // "TRAILBYTE"
  kCompressFull = 3,       // "FULL"
};

namespace ph {
inline constexpr std::size_t kPageType = 0;
inline constexpr std::size_t kEntryCount = 1;
inline constexpr std::size_t kPrevPage = 3;
inline constexpr std::size_t kNextPage = 7;
inline constexpr std::size_t kUsedBytes = 11;
inline constexpr std::size_t kEntries = 13;
}  // namespace ph

inline constexpr std::size_t kPageEntryBytes = kIndexPageSize - ph::kEntries;  // 4083

enum TPageType : std::uint8_t {
  kPageRoot = 0,      // root of a tree of two or more levels
  kPageInner = 1,     // inner, not root
  kPageLeaf = 2,      // leaf, not root
  kPageRootLeaf = 3,  // root that is also the only leaf
  kPageParams = 4,    // text-index parameter page
};

// Fixed names of the two system slots.
inline constexpr std::string_view kSysDeletedName = "Sys Deleted";
inline constexpr std::string_view kSysTextName = "Sys Text";

// Entry trailers: child page or record number (4), subtree count (4).
inline constexpr std::size_t kTrailerSize = 4;
inline constexpr std::size_t kCountSize = 4;

// Compressed leaf entries: D (leading bytes shared with the previous key) and
// Z (zero bytes cut from the end of the compressible part) are each at most
// this value.
inline constexpr int kMaxDupTrail = 254;

// The text-index parameter stream on type-4 pages (data from byte 13):
//   int32 word count; per stop word: int32 length, the word's bytes;
//   int32 32, the 32-byte SpaceChars set; int32 32, the 32-byte IncludeChars set.
// An item (length word or data run) never straddles two pages: one that does
// not fit into the rest of a page starts at byte 13 of the next page.
// A character set has bit (c mod 8) of byte (c div 8) set for character c.
inline constexpr std::size_t kCharSetSize = 32;

// A read-write view over one 120-byte index descriptor.
class TIndexDescView {
 public:
  explicit TIndexDescView(std::uint8_t* bytes) : FBytes(bytes) {}

  std::string_view IndexName() const {
    return GetShortString(FBytes + idd::kIndexName, kIndexNameCapacity);
  }
  std::uint16_t KeySize() const { return GetLE16(FBytes + idd::kKeySize); }
  bool Descending() const { return FBytes[idd::kDescending] != 0; }
  bool CaseInsensitive() const { return FBytes[idd::kCaseInsensitive] != 0; }
  bool Unique() const { return FBytes[idd::kUnique] != 0; }
  std::uint8_t Compression() const { return FBytes[idd::kCompression]; }
  std::uint8_t KeyFieldCount() const { return FBytes[idd::kKeyFieldCount]; }
  bool DescendingField(int i) const {
    return FBytes[idd::kDescendingFields + static_cast<std::size_t>(i)] != 0;
  }
  std::uint16_t KeyField(int i) const {
    return GetLE16(FBytes + idd::kKeyFields + 2 * static_cast<std::size_t>(i));
  }
  std::int32_t RootPage() const { return GetLEI32(FBytes + idd::kRootPage); }
  std::int32_t FreePage() const { return GetLEI32(FBytes + idd::kFreePage); }
  std::int32_t ParamPage() const { return GetLEI32(FBytes + idd::kParamPage); }
  bool NoKeyCounts() const { return FBytes[idd::kNoKeyCounts] != 0; }
  bool Temporary() const { return FBytes[idd::kTemporary] != 0; }

  void SetIndexName(std::string_view v) {
    PutShortString(FBytes + idd::kIndexName, kIndexNameCapacity, v);
  }
  void SetKeySize(std::uint16_t v) { PutLE16(FBytes + idd::kKeySize, v); }
  void SetDescending(bool v) { FBytes[idd::kDescending] = v ? 1 : 0; }
  void SetCaseInsensitive(bool v) { FBytes[idd::kCaseInsensitive] = v ? 1 : 0; }
  void SetUnique(bool v) { FBytes[idd::kUnique] = v ? 1 : 0; }
  void SetCompression(std::uint8_t v) { FBytes[idd::kCompression] = v; }
  void SetKeyFieldCount(std::uint8_t v) { FBytes[idd::kKeyFieldCount] = v; }
  void SetDescendingField(int i, bool v) {
    FBytes[idd::kDescendingFields + static_cast<std::size_t>(i)] = v ? 1 : 0;
  }
  void SetKeyField(int i, std::uint16_t v) {
    PutLE16(FBytes + idd::kKeyFields + 2 * static_cast<std::size_t>(i), v);
  }
  void SetRootPage(std::int32_t v) { PutLEI32(FBytes + idd::kRootPage, v); }
  void SetFreePage(std::int32_t v) { PutLEI32(FBytes + idd::kFreePage, v); }
  void SetParamPage(std::int32_t v) { PutLEI32(FBytes + idd::kParamPage, v); }
  void SetNoKeyCounts(bool v) { FBytes[idd::kNoKeyCounts] = v ? 1 : 0; }
  void SetTemporary(bool v) { FBytes[idd::kTemporary] = v ? 1 : 0; }

  std::uint8_t* Bytes() const { return FBytes; }

 private:
  std::uint8_t* FBytes;
};

// A read-write view over the 4096-byte header page (page 0).
class TIndexHeaderView {
 public:
  explicit TIndexHeaderView(std::uint8_t* bytes) : FBytes(bytes) {}

  std::int32_t ChangeCount() const { return GetLEI32(FBytes + ih::kChangeCount); }
  std::uint8_t FormatVersion() const { return FBytes[ih::kFormatVersion]; }
  std::int32_t NextPageNo() const { return GetLEI32(FBytes + ih::kNextPageNo); }
  std::uint8_t SecondaryCount() const { return FBytes[ih::kSecondaryCount]; }
  std::int32_t ActiveRecordCount() const { return GetLEI32(FBytes + ih::kActiveRecordCount); }
  bool NoPrimaryIndex() const { return FBytes[ih::kNoPrimaryIndex] != 0; }
  std::uint8_t HeaderChangedFlag() const { return FBytes[ih::kHeaderChangedFlag]; }
  // Slot 0..32; the caller checks the range.
  TIndexDescView Desc(int slot) const {
    return TIndexDescView(FBytes + ih::kIndexDescs +
                          kIndexDescSize * static_cast<std::size_t>(slot));
  }

  void SetChangeCount(std::int32_t v) { PutLEI32(FBytes + ih::kChangeCount, v); }
  void SetFormatVersion(std::uint8_t v) { FBytes[ih::kFormatVersion] = v; }
  void SetNextPageNo(std::int32_t v) { PutLEI32(FBytes + ih::kNextPageNo, v); }
  void SetSecondaryCount(std::uint8_t v) { FBytes[ih::kSecondaryCount] = v; }
  void SetActiveRecordCount(std::int32_t v) { PutLEI32(FBytes + ih::kActiveRecordCount, v); }
  void SetNoPrimaryIndex(bool v) { FBytes[ih::kNoPrimaryIndex] = v ? 1 : 0; }
  void SetHeaderChangedFlag(std::uint8_t v) { FBytes[ih::kHeaderChangedFlag] = v; }

  std::uint8_t* Bytes() const { return FBytes; }

 private:
  std::uint8_t* FBytes;
};

// A read-only view over the 13-byte header of an index page image.
class TPageHeaderView {
 public:
  explicit TPageHeaderView(const std::uint8_t* bytes) : FBytes(bytes) {}

  std::uint8_t PageType() const { return FBytes[ph::kPageType]; }
  std::uint16_t EntryCount() const { return GetLE16(FBytes + ph::kEntryCount); }
  std::int32_t PrevPage() const { return GetLEI32(FBytes + ph::kPrevPage); }
  std::int32_t NextPage() const { return GetLEI32(FBytes + ph::kNextPage); }
  std::uint16_t UsedBytes() const { return GetLE16(FBytes + ph::kUsedBytes); }

 private:
  const std::uint8_t* FBytes;
};

}  // namespace rizoda
