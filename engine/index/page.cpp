#include "engine/index/page.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "engine/storage/byte_compare.h"

namespace rizoda {
namespace {

constexpr std::size_t kSlotTail = 10;  // trailer, count, D, Z
constexpr std::size_t kOffD = 8;       // from the end of the key
constexpr std::size_t kOffZ = 9;

// Trailing zero bytes of [begin, end), at most kMaxDupTrail.
int TrailingZeros(const std::uint8_t* begin, const std::uint8_t* end) {
  int n = 0;
  while (end > begin && end[-1] == 0 && n < kMaxDupTrail) {
    --end;
    ++n;
  }
  return n;
}

}  // namespace

const char* TPageFormat::Check() const {
  if (KeySize == 0 || KeySize > kMaxKeySize) return "key size out of range";
  if (!Unique && KeySize <= kRowIdSuffixSize) return "key size leaves no room for the RowId";
  if (Compression > kCompressFull) return "unknown compression";
  if (Slot >= kIndexSlotCount) return "descriptor slot out of range";
  return nullptr;
}

void TPage::Setup(const TPageFormat& format) {
  assert(format.Check() == nullptr);
  FFormat = format;
  FPageNo = 0;
  FModified = false;
  FPinCount = 0;
  Reserve(0);
  Clear();
  InvalidateImage();
  // A page object given to another page keeps no image it may not need.
  std::vector<std::uint8_t>().swap(FImage);
}

void TPage::InvalidateImage() {
  FImageValid = false;
  FPackedEntries = 0;
  FBaselineOnDisk = false;
  FSpanBegin = 0;
  FSpanEnd = kIndexPageSize;
}

void TPage::Clear() {
  FPageType = kPageRoot;
  FEntryCount = 0;
  FPrevPage = 0;
  FNextPage = 0;
  FUsedBytes = 0;
  FFreed = false;
  std::memset(FBuffer.data(), 0, kPageEntryBytes);
  Touch(1);
}

void TPage::SetPageType(std::uint8_t type) {
  const bool was_compressed = IsCompressedLeaf();
  const bool was_leaf = IsLeaf();
  const bool was_params = IsParamPage();
  FPageType = type;
  // A root becoming an inner page (or a root leaf a leaf) keeps its entries'
  // form; any other change packs them anew.
  if (was_leaf != IsLeaf() || was_compressed != IsCompressedLeaf() || was_params != IsParamPage())
    Touch(1);
  if (IsCompressedLeaf() && !was_compressed) {
    FUsedBytes = 0;
    for (int i = 1; i <= FEntryCount; ++i) FUsedBytes += EntryBytes(i);
    Recompress(1, FEntryCount);
  }
}

// The buffer holds at least a page's data (parameter pages) and grows in
// 4096-byte steps, keeping its contents.
void TPage::Reserve(int entries) {
  std::size_t need = std::max(kIndexPageSize, static_cast<std::size_t>(entries) * Stride());
  if (need <= FBuffer.size()) return;
  need = (need + kIndexPageSize - 1) / kIndexPageSize * kIndexPageSize;
  FBuffer.resize(need);
}

std::size_t TPage::FixedEntrySize() const {
  const std::size_t k = FFormat.KeySize;
  if (IsLeaf()) return k + kTrailerSize;
  return k + kTrailerSize + (FFormat.KeepsCounts() ? kCountSize : 0);
}

bool TPage::Overfull() const {
  if (IsParamPage()) return false;
  if (IsCompressedLeaf()) return FUsedBytes > static_cast<int>(kPageEntryBytes);
  return FEntryCount > Capacity();
}

// --- Compression bookkeeping ----------------------------------------------

int TPage::EntryBytes(int i) const {
  const int k = FFormat.KeySize;
  switch (FFormat.Compression) {
    case kCompressDupByte:
      return k - D(i) + 5;
    case kCompressTrailByte:
      return k - Z(i) + 5;
    case kCompressFull:
      return k - D(i) - Z(i) + 6;
    default:
      return k + 4;
  }
}

void TPage::ComputeDZ(int i, int& d, int& z) const {
  const int k = FFormat.KeySize;
  const int c = static_cast<int>(FFormat.CompressibleSize());
  const std::uint8_t* key = Key(i);
  d = 0;
  z = 0;
  const std::uint8_t compression = FFormat.Compression;
  if (i > 1 && (compression == kCompressDupByte || compression == kCompressFull)) {
    d = static_cast<int>(
        FirstDifference(key, Key(i - 1), 0, static_cast<std::size_t>(std::min(kMaxDupTrail, k))));
  }
  if (compression == kCompressTrailByte) {
    z = TrailingZeros(key, key + c);
  } else if (compression == kCompressFull && d < c) {
    // With D inside the RowId suffix nothing is cut (Z = 0).
    z = TrailingZeros(key + d, key + c);
  }
}

void TPage::Recompress(int first, int last) {
  if (!IsCompressedLeaf()) return;
  first = std::max(first, 1);
  last = std::min(last, FEntryCount);
  for (int i = first; i <= last; ++i) {
    const int before = EntryBytes(i);
    int d, z;
    ComputeDZ(i, d, z);
    Slot(i)[FFormat.KeySize + kOffD] = static_cast<std::uint8_t>(d);
    Slot(i)[FFormat.KeySize + kOffZ] = static_cast<std::uint8_t>(z);
    FUsedBytes += EntryBytes(i) - before;
  }
}

// --- Entry changes ----------------------------------------------------------

void TPage::InsertEntry(int i, const std::uint8_t* key, std::int32_t value, std::int32_t count) {
  assert(i >= 1 && i <= FEntryCount + 1);
  // A key taken from this very page would move when the buffer grows.
  std::uint8_t own[kMaxKeySize];
  if (key >= FBuffer.data() && key < FBuffer.data() + FBuffer.size()) {
    std::memcpy(own, key, FFormat.KeySize);
    key = own;
  }
  const std::size_t size = FixedEntrySize();
  const bool shift = ShiftsInImage(i) && ImageOffset(FPackedEntries + 2, size) <= kIndexPageSize;
  if (!shift) Touch(i);
  Reserve(FEntryCount + 1);
  std::uint8_t* slot = Slot(i);
  std::memmove(slot + Stride(), slot, static_cast<std::size_t>(FEntryCount - i + 1) * Stride());
  std::memcpy(slot, key, FFormat.KeySize);
  std::memset(slot + FFormat.KeySize, 0, kSlotTail);
  ++FEntryCount;
  PutField(i, FFormat.KeySize, value);
  PutField(i, FFormat.KeySize + kTrailerSize, count);
  if (IsCompressedLeaf()) {
    FUsedBytes += EntryBytes(i);
    Recompress(i, i + 1);
  }
  if (shift) {
    // The packed entries from i on move up by one in the image as well, and
    // the new entry is packed into the gap: a key inserted mid-page is one
    // memmove, not a repack of the rest of the page entry by entry.
    const std::size_t at = ImageOffset(i, size);
    const std::size_t packed_end = ImageOffset(FPackedEntries + 1, size);
    std::memmove(FImage.data() + at + size, FImage.data() + at, packed_end - at);
    PackFixedEntry(FImage.data() + at, i);
    ++FPackedEntries;
    FImageEnd = std::max(FImageEnd, packed_end + size);
    Widen(at, packed_end + size);
  }
}

void TPage::RemoveEntry(int i) {
  assert(i >= 1 && i <= FEntryCount);
  if (ShiftsInImage(i)) {
    // The packed entries after i move down by one in the image as well (the
    // bytes left behind at the old end are packed over or zeroed by Repack).
    const std::size_t size = FixedEntrySize();
    const std::size_t at = ImageOffset(i, size);
    const std::size_t packed_end = ImageOffset(FPackedEntries + 1, size);
    std::memmove(FImage.data() + at, FImage.data() + at + size, packed_end - at - size);
    --FPackedEntries;
    Widen(at, packed_end - size);
  } else {
    Touch(i);
  }
  if (IsCompressedLeaf()) FUsedBytes -= EntryBytes(i);
  std::uint8_t* slot = Slot(i);
  std::memmove(slot, slot + Stride(), static_cast<std::size_t>(FEntryCount - i) * Stride());
  --FEntryCount;
  Recompress(i, i);
}

void TPage::ReplaceKey(int i, const std::uint8_t* key) {
  assert(i >= 1 && i <= FEntryCount);
  Touch(i);
  std::memmove(Slot(i), key, FFormat.KeySize);
  Recompress(i, i + 1);
}

void TPage::MoveEntriesTo(TPage& target, int first, int count, int at) {
  assert(&target != this);
  assert(target.FFormat.KeySize == FFormat.KeySize);
  assert(first >= 1 && count >= 0 && first + count - 1 <= FEntryCount);
  assert(at >= 1 && at <= target.FEntryCount + 1);
  if (count == 0) return;
  // Compressed leaves get every D and Z recomputed below.
  Touch(IsCompressedLeaf() ? 1 : first);
  target.Touch(target.IsCompressedLeaf() ? 1 : at);
  const std::size_t stride = Stride();
  target.Reserve(target.FEntryCount + count);
  std::uint8_t* dst = target.Slot(at);
  std::memmove(dst + count * stride, dst,
               static_cast<std::size_t>(target.FEntryCount - at + 1) * stride);
  std::memcpy(dst, Slot(first), static_cast<std::size_t>(count) * stride);
  target.FEntryCount += count;
  std::uint8_t* src = Slot(first);
  std::memmove(src, src + count * stride,
               static_cast<std::size_t>(FEntryCount - first - count + 1) * stride);
  FEntryCount -= count;
  // Both pages are recomputed whole: moves happen only on splits and merges.
  for (TPage* page : {this, &target}) {
    if (!page->IsCompressedLeaf()) continue;
    page->FUsedBytes = 0;
    for (int i = 1; i <= page->FEntryCount; ++i) {
      int d, z;
      page->ComputeDZ(i, d, z);
      page->Slot(i)[page->FFormat.KeySize + kOffD] = static_cast<std::uint8_t>(d);
      page->Slot(i)[page->FFormat.KeySize + kOffZ] = static_cast<std::uint8_t>(z);
      page->FUsedBytes += page->EntryBytes(i);
    }
  }
}

void TPage::SetValue(int i, std::int32_t v) {
  PutField(i, FFormat.KeySize, v);
  PatchImage(i, FFormat.KeySize, v, true);
}

void TPage::SetCount(int i, std::int32_t v) {
  PutField(i, FFormat.KeySize + kTrailerSize, v);
  PatchImage(i, FFormat.KeySize + kTrailerSize, v, !IsLeaf() && FFormat.KeepsCounts());
}

// A key added below a page changes one count in each page above it: on
// pages of fixed-size entries that count is written into the image where it
// stands, so the page is not packed again from there.
void TPage::PatchImage(int i, std::size_t offset, std::int32_t v, bool in_image) {
  if (!in_image || i > FPackedEntries) return;
  if (FFreed || IsParamPage() || IsCompressedLeaf()) {
    Touch(i);
    return;
  }
  const std::size_t at = ph::kEntries + static_cast<std::size_t>(i - 1) * FixedEntrySize() + offset;
  std::uint8_t bytes[sizeof v];
  PutLEI32(bytes, v);
  if (std::memcmp(FImage.data() + at, bytes, sizeof bytes) == 0) return;
  std::memcpy(FImage.data() + at, bytes, sizeof bytes);
  Widen(at, at + sizeof bytes);
}

// --- Counts ---------------------------------------------------------------

std::int64_t TPage::KeysBefore(int i) const {
  if (IsLeaf()) return i - 1;
  std::int64_t total = 0;
  for (int j = 1; j < i && j <= FEntryCount; ++j) total += Count(j);
  return total;
}

int TPage::ConsecutiveRun(int i, int limit, int direction) const {
  int run = 0;
  int j = i;
  while (run < limit) {
    const int next = j + direction;
    if (next < 1 || next > FEntryCount) break;
    if (static_cast<std::int64_t>(Value(next)) != static_cast<std::int64_t>(Value(j)) + direction)
      break;
    ++run;
    j = next;
  }
  return run;
}

// --- Packing --------------------------------------------------------------

// The 13 header bytes as packing writes them (`header` zeroed before).
void TPage::PackHeader(std::uint8_t* header) const {
  header[ph::kPageType] = FPageType;
  PutLEI32(header + ph::kNextPage, FNextPage);
  if (IsParamPage()) return;
  PutLEI32(header + ph::kPrevPage, FPrevPage);
  if (FFreed) return;
  PutLE16(header + ph::kEntryCount, static_cast<std::uint16_t>(FEntryCount));
  if (IsCompressedLeaf()) PutLE16(header + ph::kUsedBytes, static_cast<std::uint16_t>(FUsedBytes));
}

const char* TPage::PackPage(std::uint8_t* image) const {
  std::memset(image, 0, kIndexPageSize);
  if (!IsParamPage() && !FFreed && Overfull()) return "the entries do not fit the page";
  PackHeader(image);
  std::uint8_t* out = image + ph::kEntries;
  if (IsParamPage()) {
    std::memcpy(out, FBuffer.data(), kPageEntryBytes);
  } else if (!FFreed) {
    if (IsCompressedLeaf()) {
      PackCompressed(out, 1);
    } else {
      PackFixed(out, 1);
    }
  }
  return nullptr;
}

std::size_t TPage::PackedOffset(int i) const {
  if (!IsCompressedLeaf()) return ph::kEntries + static_cast<std::size_t>(i - 1) * FixedEntrySize();
  // The used bytes are exact, so counting back from the end serves as well
  // as counting from the start: whichever is shorter.
  int before = 0;
  if (i - 1 <= FEntryCount / 2) {
    for (int j = 1; j < i; ++j) before += EntryBytes(j);
  } else {
    before = FUsedBytes;
    for (int j = i; j <= FEntryCount; ++j) before -= EntryBytes(j);
  }
  return ph::kEntries + static_cast<std::size_t>(before);
}

const char* TPage::Repack() {
  if (!IsParamPage() && !FFreed && Overfull()) return "the entries do not fit the page";
  if (!FImageValid) FImage.assign(kIndexPageSize, 0);
  std::uint8_t* image = FImage.data();
  if (!FImageValid) {
    FImageEnd = ph::kEntries;
    FPackedEntries = 0;
    FImageValid = true;
    Widen(0, kIndexPageSize);
  }
  std::size_t from = ph::kEntries;
  std::size_t end = ph::kEntries;
  if (IsParamPage()) {
    // The data bytes are written through ParamData unseen: always whole.
    std::memcpy(image + ph::kEntries, FBuffer.data(), kPageEntryBytes);
    end = kIndexPageSize;
    FPackedEntries = 0;
  } else if (FFreed) {
    FPackedEntries = 0;
  } else {
    const int m = std::min(FPackedEntries, FEntryCount);
    from = PackedOffset(m + 1);
    std::uint8_t* out = image + from;
    out = IsCompressedLeaf() ? PackCompressed(out, m + 1) : PackFixed(out, m + 1);
    end = static_cast<std::size_t>(out - image);
    FPackedEntries = FEntryCount;
  }
  if (FImageEnd > end) std::memset(image + end, 0, FImageEnd - end);
  Widen(from, std::max(end, FImageEnd));
  FImageEnd = end;
  std::uint8_t header[ph::kEntries] = {};
  PackHeader(header);
  std::size_t first = 0;
  while (first < ph::kEntries && header[first] == image[first]) ++first;
  if (first < ph::kEntries) {
    std::size_t last = ph::kEntries;
    while (header[last - 1] == image[last - 1]) --last;
    std::memcpy(image + first, header + first, last - first);
    Widen(first, last);
  }
  return nullptr;
}

// A slot starts with the entry as the page stores it: the key, the trailer
// and (inner pages with counts) the count, the two numbers in the host's
// byte order. On a little-endian host that is the page's order, and an entry
// is one copy of K + 4 or K + 8 bytes. Every entry but the last is copied in
// whole 8-byte words: the few bytes a word copies past the entry come from
// the next slot and land where the next entry is written over them.
std::uint8_t* TPage::PackFixed(std::uint8_t* out, int first) const {
  const std::size_t k = FFormat.KeySize;
  const bool counts = !IsLeaf() && FFormat.KeepsCounts();
  const std::size_t size = k + kTrailerSize + (counts ? kCountSize : 0);
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(kSlotTail >= kTrailerSize + kCountSize);
    const std::size_t stride = Stride();
    if (first > FEntryCount) return out;
    const std::uint8_t* in = Slot(first);
    for (int i = first; i < FEntryCount; ++i) {
      for (std::size_t j = 0; j < size; j += 8) std::memcpy(out + j, in + j, 8);
      out += size;
      in += stride;
    }
    std::memcpy(out, in, size);
    out += size;
  } else {
    for (int i = first; i <= FEntryCount; ++i) {
      std::memcpy(out, Key(i), k);
      out += k;
      PutLEI32(out, Value(i));
      out += kTrailerSize;
      if (counts) {
        PutLEI32(out, Count(i));
        out += kCountSize;
      }
    }
  }
  return out;
}

// Entry i exactly, not a byte beyond: the image after it holds packed entries.
void TPage::PackFixedEntry(std::uint8_t* out, int i) const {
  const std::size_t k = FFormat.KeySize;
  std::memcpy(out, Key(i), k);
  PutLEI32(out + k, Value(i));
  if (!IsLeaf() && FFormat.KeepsCounts()) PutLEI32(out + k + kTrailerSize, Count(i));
}

bool TPage::ShiftsInImage(int i) const {
  return i <= FPackedEntries && FImageValid && !FFreed && !IsParamPage() && !IsCompressedLeaf();
}

std::uint8_t* TPage::PackCompressed(std::uint8_t* out, int first) const {
  const std::size_t k = FFormat.KeySize;
  const std::size_t c = FFormat.CompressibleSize();
  const bool unique = FFormat.Unique;
  const auto put = [&out](const std::uint8_t* from, std::size_t n) {
    std::memcpy(out, from, n);
    out += n;
  };
  for (int i = first; i <= FEntryCount; ++i) {
    const std::uint8_t* key = Key(i);
    const std::size_t d = static_cast<std::size_t>(D(i));
    const std::size_t z = static_cast<std::size_t>(Z(i));
    switch (FFormat.Compression) {
      case kCompressDupByte:
        *out++ = static_cast<std::uint8_t>(d);
        put(key + d, k - d);
        break;
      case kCompressTrailByte:
        *out++ = static_cast<std::uint8_t>(z);
        put(key, c - z);
        if (!unique) put(key + c, kRowIdSuffixSize);
        break;
      default:  // FULL
        *out++ = static_cast<std::uint8_t>(d);
        *out++ = static_cast<std::uint8_t>(z);
        if (d >= c) {
          put(key + d, k - d);
        } else {
          put(key + d, c - z - d);
          if (!unique) put(key + c, kRowIdSuffixSize);
        }
        break;
    }
    PutLEI32(out, Value(i));
    out += kTrailerSize;
  }
  return out;
}

// --- Unpacking ------------------------------------------------------------

const char* TPage::UnpackPage(std::int32_t page_no, const std::uint8_t* image, bool header_only,
                              bool keep_image) {
  Clear();
  FPageNo = page_no;
  FModified = false;
  const TPageHeaderView header(image);
  FPageType = header.PageType();
  FPrevPage = header.PrevPage();
  FNextPage = header.NextPage();
  const char* error = nullptr;
  if (FPageType > kPageParams) {
    error = "unknown page type";
  } else if (header_only) {
    InvalidateImage();
    return nullptr;
  } else if (IsParamPage()) {
    std::memcpy(FBuffer.data(), image + ph::kEntries, kPageEntryBytes);
  } else {
    FEntryCount = 0;
    error = IsCompressedLeaf() ? UnpackCompressed(image, header.UsedBytes()) : UnpackFixed(image);
  }
  if (error != nullptr) {
    Clear();
    FPageType = kPageRoot;
    InvalidateImage();
    return error;
  }
  if (keep_image) {
    KeepReadImage(image);
  } else {
    InvalidateImage();
  }
  return nullptr;
}

// The image read becomes the kept one as packing would write it: the header
// fields rewritten, zeros after the entries, the ignored D of a FULL page's
// first entry 0. Most pages come back byte for byte, and only then is the
// image known to be on disk.
void TPage::KeepReadImage(const std::uint8_t* image) {
  InvalidateImage();
  FImage.resize(kIndexPageSize);
  std::uint8_t* kept = FImage.data();
  std::size_t end = kIndexPageSize;
  if (!IsParamPage()) {
    end = ph::kEntries + static_cast<std::size_t>(
                             IsCompressedLeaf() ? FUsedBytes : FEntryCount * FixedEntrySize());
  }
  std::memset(kept, 0, ph::kEntries);
  PackHeader(kept);
  std::memcpy(kept + ph::kEntries, image + ph::kEntries, end - ph::kEntries);
  std::memset(kept + end, 0, kIndexPageSize - end);
  if (IsCompressedLeaf() && FFormat.Compression == kCompressFull && FEntryCount > 0)
    kept[ph::kEntries] = 0;
  FImageValid = true;
  FImageEnd = end;
  FPackedEntries = IsParamPage() ? 0 : FEntryCount;
  FSpanBegin = kIndexPageSize;
  FSpanEnd = 0;
  FBaselineOnDisk = std::memcmp(kept, image, kIndexPageSize) == 0;
}

const char* TPage::UnpackFixed(const std::uint8_t* image) {
  const int count = TPageHeaderView(image).EntryCount();
  if (count > Capacity()) return "entry count beyond the page's capacity";
  Reserve(count);
  const std::size_t k = FFormat.KeySize;
  const bool counts = !IsLeaf() && FFormat.KeepsCounts();
  const std::uint8_t* in = image + ph::kEntries;
  for (int i = 1; i <= count; ++i) {
    std::uint8_t* slot = Slot(i);
    std::memcpy(slot, in, k);
    std::memset(slot + k, 0, kSlotTail);
    in += k;
    FEntryCount = i;
    SetValue(i, GetLEI32(in));
    in += kTrailerSize;
    if (counts) {
      // A subtree holds no fewer than 0 keys; positions are sums of these.
      if (GetLEI32(in) < 0) return "negative key count";
      SetCount(i, GetLEI32(in));
      in += kCountSize;
    }
  }
  return nullptr;
}

// Reads variable-length entries, checking every length against the used
// bytes before touching the bytes it covers.
const char* TPage::UnpackCompressed(const std::uint8_t* image, int used_bytes) {
  const int count = TPageHeaderView(image).EntryCount();
  if (used_bytes > static_cast<int>(kPageEntryBytes)) return "used bytes beyond the page";
  // Every compressed entry takes at least 5 bytes.
  if (count * 5 > used_bytes) return "entry count beyond the used bytes";
  Reserve(count);
  const int k = FFormat.KeySize;
  const int c = static_cast<int>(FFormat.CompressibleSize());
  const bool unique = FFormat.Unique;
  const int max_d = std::min(kMaxDupTrail, k);
  const std::uint8_t* in = image + ph::kEntries;
  const std::uint8_t* const end = in + used_bytes;
  const auto take = [&](std::uint8_t* to, int n) {
    if (end - in < n) return false;
    std::memcpy(to, in, static_cast<std::size_t>(n));
    in += n;
    return true;
  };
  for (int i = 1; i <= count; ++i) {
    std::uint8_t* key = Slot(i);
    int d = 0;
    int z = 0;
    if (end - in < (FFormat.Compression == kCompressFull ? 2 : 1))
      return "entry past the used bytes";
    if (FFormat.Compression != kCompressTrailByte) d = *in++;
    if (FFormat.Compression != kCompressDupByte) z = *in++;
    if (i == 1) {
      if (FFormat.Compression == kCompressDupByte && d != 0) return "D on the first entry";
      d = 0;  // FULL: written 0 and ignored
    }
    if (d > max_d) return "D beyond the key";
    if (i > 1) std::memcpy(key, Slot(i - 1), static_cast<std::size_t>(d));
    bool ok;
    if (FFormat.Compression == kCompressDupByte) {
      ok = take(key + d, k - d);
    } else if (FFormat.Compression == kCompressFull && !unique && d >= c) {
      if (z != 0) return "Z with D inside the RowId suffix";
      ok = take(key + d, k - d);
    } else {
      const int from = FFormat.Compression == kCompressFull ? d : 0;
      if (z > std::min(kMaxDupTrail, c - from)) return "Z beyond the key";
      ok = take(key + from, c - from - z) && (unique || take(key + c, kRowIdSuffixSize));
      std::memset(key + c - z, 0, static_cast<std::size_t>(z));
    }
    std::uint8_t value[kTrailerSize];
    if (!ok || !take(value, kTrailerSize)) return "entry past the used bytes";
    key[k + kOffD] = static_cast<std::uint8_t>(d);
    key[k + kOffZ] = static_cast<std::uint8_t>(z);
    FEntryCount = i;
    SetValue(i, GetLEI32(value));
    SetCount(i, 0);
  }
  if (in != end) return "used bytes do not match the entries";
  // D and Z stay as written (a writer may have shared fewer bytes than it
  // could): they describe the same keys, and packing reproduces the page.
  FUsedBytes = used_bytes;
  return nullptr;
}

}  // namespace rizoda
