// `TPage`: the unpacked, in-memory form of one index page.
//
// On disk a page is 4096 bytes whose entries may be variable-length
// (compressed leaves, index_file_layout.h). In memory every entry occupies a
// fixed-stride slot of K + 10 bytes, so that searches are binary searches over
// plain keys and inserting or removing an entry is one memmove:
//
//   slot offset  width  meaning
//   0            K      the full key
//   K            4      trailer value: child page (inner) or record number (leaf)
//   K + 4        4      subtree key count (inner pages that keep counts)
//   K + 8        1      D: leading bytes shared with the previous key (compressed leaves)
//   K + 9        1      Z: zero bytes cut from the end of the compressible part
//
// Entries are addressed by 1-based position, as the tree algorithms do. On
// compressed leaves D, Z and `UsedBytes` are kept current by every change,
// so `Overfull` is exact at all times. The slot buffer grows in 4096-byte
// steps, and a page may hold one entry more than fits on disk until the tree
// splits it; `PackPage` refuses a page that does not fit.
//
// Text-index parameter pages (type 4) carry their 4083 data bytes raw
// (`ParamData`) instead of entries.
//
// The page also keeps its disk image (`Repack`, `Image`). A change to the
// entries mostly touches the end of a page (a key appended to the last leaf)
// or one number (a subtree count), so the image is kept valid up to the
// first entry changed since it was last packed and only the rest is packed
// again; a trailer or count changed on a page of fixed-size entries is
// written into the image at once. Every change that may move an entry's
// bytes lowers that mark, so the image always equals what `PackPage` would
// write. Beside it the page follows the span of image bytes that may differ
// from its baseline: the image last written, or read when the bytes read
// were exactly what packing gives (`BaselineOnDisk`). A write of only that
// span then leaves the disk as a whole-page write would.
//
// A page object belongs to the index file's cache; its pin count and modified
// flag are the cache's bookkeeping and never reach the disk. A page only read
// carries no image (its 4096 bytes are taken when it is first packed or read
// to be changed). Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/index/index_file_layout.h"

namespace rizoda {

// The settings of the index a page belongs to, taken from its descriptor.
struct TPageFormat {
  std::uint16_t KeySize = 0;  // 1..526 (at least 5 when not unique)
  std::uint8_t Slot = 0;      // descriptor slot 0..32
  bool Unique = true;
  bool NoKeyCounts = false;  // inner pages keep no subtree counts
  std::uint8_t Compression = kCompressNone;

  // Whether inner pages of this index carry a count per entry.
  bool KeepsCounts() const { return !NoKeyCounts && Slot != kSysTextSlot; }
  // Length of the compressible part of a key (all but the RowId suffix).
  std::size_t CompressibleSize() const {
    return Unique ? KeySize : static_cast<std::size_t>(KeySize) - kRowIdSuffixSize;
  }
  // Checks the settings against what a page can represent; nullptr when
  // they are usable, otherwise what is wrong.
  const char* Check() const;
};

class TPage {
 public:
  TPage() = default;
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Gives the object to an index (its format must pass Check) and clears it:
  // page number 0, type 0, no entries, no links, unmodified, unpinned, no
  // kept image and nothing known of the disk.
  void Setup(const TPageFormat& format);
  // Clears the contents, keeping the format and the page number: type 0, no
  // entries, no links, used bytes 0, not freed.
  void Clear();
  const TPageFormat& Format() const { return FFormat; }

  // --- Header --------------------------------------------------------------
  std::int32_t PageNo() const { return FPageNo; }
  void SetPageNo(std::int32_t page_no) { FPageNo = page_no; }
  std::uint8_t PageType() const { return FPageType; }
  // A page that becomes a compressed leaf gets its D, Z and used bytes
  // computed.
  void SetPageType(std::uint8_t type);
  int EntryCount() const { return FEntryCount; }
  std::int32_t PrevPage() const { return FPrevPage; }
  void SetPrevPage(std::int32_t page) { FPrevPage = page; }
  std::int32_t NextPage() const { return FNextPage; }
  void SetNextPage(std::int32_t page) { FNextPage = page; }
  // Bytes the entries take on disk; 0 unless a compressed leaf.
  int UsedBytes() const { return IsCompressedLeaf() ? FUsedBytes : 0; }

  bool IsLeaf() const { return FPageType == kPageLeaf || FPageType == kPageRootLeaf; }
  bool IsRoot() const { return FPageType == kPageRoot || FPageType == kPageRootLeaf; }
  bool IsParamPage() const { return FPageType == kPageParams; }
  bool IsCompressedLeaf() const { return IsLeaf() && FFormat.Compression != kCompressNone; }

  // --- Capacity ------------------------------------------------------------
  // Bytes of one entry on disk on a page with fixed-size entries.
  std::size_t FixedEntrySize() const;
  // Entries a page with fixed-size entries holds: floor(4083 / entry size).
  // Compressed leaves have no fixed capacity (see Overfull).
  int Capacity() const { return static_cast<int>(kPageEntryBytes / FixedEntrySize()); }
  // More entries than the page can hold on disk: above Capacity, or
  // UsedBytes above 4083 on a compressed leaf.
  bool Overfull() const;

  // --- Entries (1 <= i <= EntryCount) ----------------------------------------
  const std::uint8_t* Key(int i) const { return Slot(i); }
  // The key of entry i for writing in place. The image is then packed again
  // from entry i; D and Z are not recomputed (use ReplaceKey on compressed
  // leaves).
  std::uint8_t* MutableKey(int i) {
    Touch(i);
    return Slot(i);
  }
  const std::uint8_t* FirstKey() const { return Slot(1); }
  std::int32_t Value(int i) const { return GetField(i, FFormat.KeySize); }
  void SetValue(int i, std::int32_t v);
  std::int32_t Count(int i) const { return GetField(i, FFormat.KeySize + kTrailerSize); }
  void SetCount(int i, std::int32_t v);
  int D(int i) const { return Slot(i)[FFormat.KeySize + 8]; }
  int Z(int i) const { return Slot(i)[FFormat.KeySize + 9]; }

  // Inserts an entry so that it becomes entry `i` (1 <= i <= EntryCount + 1);
  // the entries from i on move up by one. `count` is the subtree count of an
  // inner entry.
  void InsertEntry(int i, const std::uint8_t* key, std::int32_t value, std::int32_t count = 0);
  // Removes entry i; the later entries move down by one.
  void RemoveEntry(int i);
  // Replaces the key of entry i (a parent's key of a child whose first key
  // changed).
  void ReplaceKey(int i, const std::uint8_t* key);
  // Moves `count` entries starting at `first` from this page to `target`
  // (same format), where they become entries at, at + 1, ... Splits, merges
  // and redistribution are built on it.
  void MoveEntriesTo(TPage& target, int first, int count, int at);

  // Subtree keys before entry i: on inner pages the sum of the counts of
  // entries 1..i-1, on leaves i - 1.
  std::int64_t KeysBefore(int i) const;
  // Keys in the subtree: the sum of all counts (inner), EntryCount (leaf).
  std::int64_t KeyTotal() const { return KeysBefore(FEntryCount + 1); }
  // From entry i, how many further entries in `direction` (+1 or -1) staying
  // on the page, at most `limit`, carry record numbers stepping by exactly 1
  // in that direction.
  int ConsecutiveRun(int i, int limit, int direction) const;

  // --- Parameter pages -------------------------------------------------------
  // The 4083 raw data bytes of a type-4 page (valid after Setup). Parameter
  // pages are always packed whole, so writing through the pointer is safe.
  std::uint8_t* ParamData() { return FBuffer.data(); }
  const std::uint8_t* ParamData() const { return FBuffer.data(); }

  // --- Disk form -------------------------------------------------------------
  // Writes the whole 4096-byte page image (unscrambled), as `Repack` keeps
  // it. A freed page is written with EntryCount 0 and no entries. Returns
  // nullptr, or what prevents it (a page that does not fit); the image is
  // then undefined.
  const char* PackPage(std::uint8_t* image) const;
  // Brings the kept image (`Image`) up to date, packing only what changed
  // since it was last packed, and widens the changed span by the bytes that
  // may differ. Returns nullptr, or what prevents packing (a page that does
  // not fit); the image is then left as it was.
  const char* Repack();
  // The image as last packed by Repack or kept by UnpackPage (4096 bytes,
  // unscrambled); valid until the object is changed or set up again.
  const std::uint8_t* Image() const { return FImage.data(); }
  // Bytes [SpanBegin, SpanEnd) of the image may differ from the baseline;
  // every other byte equals it. An empty span has SpanBegin >= SpanEnd.
  std::size_t SpanBegin() const { return FSpanBegin; }
  std::size_t SpanEnd() const { return FSpanEnd; }
  // Whether the baseline is what the file holds at this page: set by a
  // written image (ImageWritten) or by an image read that packing
  // reproduces byte for byte.
  bool BaselineOnDisk() const { return FBaselineOnDisk; }
  // The image as packed now is on disk: it becomes the baseline.
  void ImageWritten() {
    FBaselineOnDisk = true;
    FSpanBegin = kIndexPageSize;
    FSpanEnd = 0;
  }
  // What the file holds at this page is not known (a failed write).
  void ForgetBaseline() { FBaselineOnDisk = false; }
  // Reads a 4096-byte page image (unscrambled) into this object, which keeps
  // its format and takes `page_no`. With `header_only` the entries are not
  // read (a page taken from the free chain). Every count, D, Z and length is
  // checked against the page before it is used: returns nullptr, or what is
  // wrong (the object is then left cleared). With `keep_image` the image
  // read becomes the kept image and the baseline (see BaselineOnDisk): a
  // page about to be changed is then written where it changed only. Without
  // it (and on a header-only read) the page carries no image until it is
  // packed, whole.
  const char* UnpackPage(std::int32_t page_no, const std::uint8_t* image, bool header_only = false,
                         bool keep_image = true);

  // --- Cache bookkeeping -----------------------------------------------------
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  bool Freed() const { return FFreed; }
  void SetFreed(bool freed) { FFreed = freed; }
  int PinCount() const { return FPinCount; }
  void Pin() { ++FPinCount; }
  void Unpin() {
    if (FPinCount > 0) --FPinCount;
  }

 private:
  std::size_t Stride() const { return static_cast<std::size_t>(FFormat.KeySize) + 10; }
  std::uint8_t* Slot(int i) { return FBuffer.data() + static_cast<std::size_t>(i - 1) * Stride(); }
  const std::uint8_t* Slot(int i) const {
    return FBuffer.data() + static_cast<std::size_t>(i - 1) * Stride();
  }
  std::int32_t GetField(int i, std::size_t offset) const {
    std::int32_t v;
    std::memcpy(&v, Slot(i) + offset, sizeof v);
    return v;
  }
  void PutField(int i, std::size_t offset, std::int32_t v) {
    std::memcpy(Slot(i) + offset, &v, sizeof v);
  }
  // Entries from i on may no longer be in the image as they stand.
  void Touch(int i) {
    if (i <= FPackedEntries) FPackedEntries = i - 1;
  }
  // Widens the changed span to cover [begin, end).
  void Widen(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    FSpanBegin = std::min(FSpanBegin, begin);
    FSpanEnd = std::max(FSpanEnd, end);
  }
  // Writes `v` into the packed entry i at `offset` from the entry's start
  // when the page has fixed-size entries and entry i is packed already;
  // otherwise lowers the mark to i. `in_image`: whether that field is part
  // of the entry on disk at all.
  void PatchImage(int i, std::size_t offset, std::int32_t v, bool in_image);
  // Image offset of entry i's first byte (entries 1..i-1 packed).
  std::size_t PackedOffset(int i) const;
  void PackHeader(std::uint8_t* header) const;
  void InvalidateImage();
  void KeepReadImage(const std::uint8_t* image);
  void Reserve(int entries);
  // Recomputes D and Z of entries first..last (clamped) on a compressed
  // leaf and adjusts the used bytes.
  void Recompress(int first, int last);
  int EntryBytes(int i) const;
  void ComputeDZ(int i, int& d, int& z) const;
  const char* UnpackFixed(const std::uint8_t* image);
  const char* UnpackCompressed(const std::uint8_t* image, int used_bytes);
  // Pack entries first..EntryCount at `out`; return the end.
  std::uint8_t* PackFixed(std::uint8_t* out, int first) const;
  void PackFixedEntry(std::uint8_t* out, int i) const;
  // Whether entry i is packed in the kept image among entries of one fixed
  // size, so that an entry inserted or removed there is followed in the
  // image by moving the packed entries after it.
  bool ShiftsInImage(int i) const;
  // Image offset of fixed-size entry i.
  static std::size_t ImageOffset(int i, std::size_t size) {
    return ph::kEntries + static_cast<std::size_t>(i - 1) * size;
  }
  std::uint8_t* PackCompressed(std::uint8_t* out, int first) const;

  TPageFormat FFormat;
  std::int32_t FPageNo = 0;
  std::uint8_t FPageType = kPageRoot;
  int FEntryCount = 0;
  std::int32_t FPrevPage = 0;
  std::int32_t FNextPage = 0;
  int FUsedBytes = 0;
  bool FModified = false;
  bool FFreed = false;
  int FPinCount = 0;
  std::vector<std::uint8_t> FBuffer;
  // The kept image: valid when FImageValid, its entries 1..FPackedEntries
  // as they stand, its entry bytes ending at FImageEnd (zero beyond).
  std::vector<std::uint8_t> FImage;
  bool FImageValid = false;
  int FPackedEntries = 0;
  std::size_t FImageEnd = ph::kEntries;
  std::size_t FSpanBegin = 0;
  std::size_t FSpanEnd = kIndexPageSize;
  bool FBaselineOnDisk = false;
};

}  // namespace rizoda
