// The image a page keeps and packs again only where it changed, against a
// whole pack of the same page after every step, and its changed span
// against the image last written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index/page.h"
#include "index_test_support.h"

namespace rizoda {
namespace {

using TImage = std::array<std::uint8_t, kIndexPageSize>;
using TKey = std::vector<std::uint8_t>;

struct TPageKind {
  const char* Name;
  TPageFormat Format;
  std::uint8_t Type;  // the type the page starts with
};

TPageFormat Format(std::uint16_t key_size, bool unique, std::uint8_t compression, int slot = 1,
                   bool no_counts = false) {
  return TPageFormat{key_size, static_cast<std::uint8_t>(slot), unique, no_counts, compression};
}

const TPageKind kKinds[] = {
    {"fixed leaf, unique", Format(9, true, kCompressNone), kPageLeaf},
    {"fixed leaf, duplicates", Format(26, false, kCompressNone), kPageRootLeaf},
    {"inner with counts", Format(26, false, kCompressNone), kPageInner},
    {"inner with counts, unique", Format(5, true, kCompressNone, 0), kPageRoot},
    {"inner without counts", Format(12, false, kCompressNone, 2, true), kPageInner},
    {"Sys Text inner", Format(68, false, kCompressFull, kSysTextSlot), kPageRoot},
    {"DUPBYTE leaf, unique", Format(20, true, kCompressDupByte), kPageLeaf},
    {"DUPBYTE leaf, duplicates", Format(20, false, kCompressDupByte), kPageRootLeaf},
    {"TRAILBYTE leaf, unique", Format(30, true, kCompressTrailByte), kPageLeaf},
    {"TRAILBYTE leaf, duplicates", Format(30, false, kCompressTrailByte), kPageLeaf},
    {"FULL leaf, unique", Format(26, true, kCompressFull), kPageLeaf},
    {"FULL leaf, duplicates", Format(26, false, kCompressFull), kPageRootLeaf},
    {"text-index parameters", Format(68, false, kCompressFull, kSysTextSlot), kPageParams},
};

// Keys that share prefixes, end in zeros and repeat their field part, so
// that D, Z and D inside the RowId suffix all occur.
TKey RandomKey(std::mt19937& random, const TPageFormat& f) {
  const std::size_t k = f.KeySize;
  TKey key(k, 0);
  const std::size_t shared = random() % k;
  std::fill(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(shared), 0x41);
  const std::size_t tail = random() % (k + 1);
  for (std::size_t i = shared; i < k - std::min(tail, k - shared); ++i)
    key[i] = static_cast<std::uint8_t>(random() % 3);
  if (!f.Unique && random() % 2) PutBE32(key.data() + k - 4, random() % 4);
  return key;
}

// The kept image must be what a whole pack writes; every byte outside the
// changed span must still be the baseline's.
void ExpectImageExact(const TPage& page, const TImage& baseline, bool baseline_known,
                      const std::string& where) {
  TImage full;
  ASSERT_EQ(page.PackPage(full.data()), nullptr) << where;
  for (std::size_t i = 0; i < kIndexPageSize; ++i) {
    ASSERT_EQ(page.Image()[i], full[i]) << where << ": byte " << i;
  }
  if (!baseline_known) return;
  for (std::size_t i = 0; i < kIndexPageSize; ++i) {
    if (i >= page.SpanBegin() && i < page.SpanEnd()) continue;
    ASSERT_EQ(page.Image()[i], baseline[i]) << where << ": byte " << i << " outside the span ["
                                            << page.SpanBegin() << ", " << page.SpanEnd() << ")";
  }
}

// One page under random changes through every mutating call, a second page
// of the same index to move entries to and from.
class TImageModel {
 public:
  TImageModel(const TPageKind& kind, unsigned seed) : FKind(kind), FRandom(seed) {
    for (TPage* page : {&FPage, &FOther}) {
      page->Setup(kind.Format);
      page->SetPageType(kind.Type);
    }
  }

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      Change(FPage);
      if (FRandom() % 5 == 0) Change(FOther);
      for (TPage* page : {&FPage, &FOther}) {
        while (page->Overfull()) page->RemoveEntry(page->EntryCount());
      }
      if (FRandom() % 3 != 0) continue;
      for (int which = 0; which < 2; ++which) {
        TPage& page = which == 0 ? FPage : FOther;
        const std::string where = std::string(FKind.Name) + ", step " + std::to_string(step) +
                                  (which == 0 ? "" : ", second page");
        ASSERT_EQ(page.Repack(), nullptr) << where;
        ExpectImageExact(page, FBaseline[which], page.BaselineOnDisk(), where);
        if (HasFailure()) return;
        if (FRandom() % 2 == 0) {
          std::memcpy(FBaseline[which].data(), page.Image(), kIndexPageSize);
          page.ImageWritten();
          EXPECT_GE(page.SpanBegin(), page.SpanEnd());
        }
      }
    }
  }

  static bool HasFailure() { return ::testing::Test::HasFatalFailure(); }

 private:
  int Pick(const TPage& page) { return 1 + static_cast<int>(FRandom() % page.EntryCount()); }

  void Change(TPage& page) {
    const TPageFormat& f = FKind.Format;
    if (page.IsParamPage()) {
      const unsigned what = FRandom() % 4;
      if (what == 0) {
        page.ParamData()[FRandom() % kPageEntryBytes] = static_cast<std::uint8_t>(FRandom());
      } else if (what == 1) {
        page.SetNextPage(static_cast<std::int32_t>(FRandom() % 50));
      } else if (what == 2) {
        std::memset(page.ParamData(), static_cast<int>(FRandom() % 256), FRandom() % 100);
      } else {
        Reread(page, FRandom() % 2 == 0);
      }
      return;
    }
    const int n = page.EntryCount();
    switch (FRandom() % 16) {
      case 0:
      case 1:
      case 2:
      case 3: {  // most changes add a key, at the end as often as not
        const TKey key = RandomKey(FRandom, f);
        const int at = FRandom() % 2 ? n + 1 : 1 + static_cast<int>(FRandom() % (n + 1));
        page.InsertEntry(at, key.data(), static_cast<std::int32_t>(FRandom()),
                         static_cast<std::int32_t>(FRandom() % 1000));
        break;
      }
      case 4:
        if (n > 0) page.RemoveEntry(Pick(page));
        break;
      case 5:
        if (n > 0) page.ReplaceKey(Pick(page), RandomKey(FRandom, f).data());
        break;
      case 6:
      case 7:
        if (n > 0) page.SetValue(Pick(page), static_cast<std::int32_t>(FRandom() % 7));
        break;
      case 8:
      case 9:
        if (n > 0) page.SetCount(Pick(page), static_cast<std::int32_t>(FRandom() % 7));
        break;
      case 10: {
        TPage& other = &page == &FPage ? FOther : FPage;
        if (n > 0 && !other.Freed()) {
          const int first = Pick(page);
          const int count = 1 + static_cast<int>(FRandom() % (n - first + 1));
          const int at = 1 + static_cast<int>(FRandom() % (other.EntryCount() + 1));
          page.MoveEntriesTo(other, first, count, at);
        }
        break;
      }
      case 11:
        if (n > 0) {
          const int i = Pick(page);
          page.MutableKey(i)[FRandom() % f.KeySize] = static_cast<std::uint8_t>(FRandom());
          // D and Z are the caller's on compressed leaves: give the key back
          // through ReplaceKey there.
          if (page.IsCompressedLeaf()) {
            const TKey copy(page.Key(i), page.Key(i) + f.KeySize);
            page.ReplaceKey(i, copy.data());
          }
        }
        break;
      case 12: {  // a root that gets a level above it, a split root leaf
        static constexpr std::uint8_t kTurn[] = {kPageInner, kPageRoot, kPageRootLeaf, kPageLeaf};
        std::uint8_t type = kTurn[FRandom() % 4];
        // A leaf and an inner page of the same index rarely trade places;
        // when they do the entries take their other form.
        if (FRandom() % 4 != 0) {
          const bool leaf = page.IsLeaf();
          if ((type == kPageRootLeaf || type == kPageLeaf) != leaf)
            type = leaf ? (type == kPageInner ? kPageLeaf : kPageRootLeaf)
                        : (type == kPageLeaf ? kPageInner : kPageRoot);
        }
        page.SetPageType(type);
        break;
      }
      case 13:
        page.SetPrevPage(static_cast<std::int32_t>(FRandom() % 9));
        page.SetNextPage(static_cast<std::int32_t>(FRandom() % 9));
        break;
      case 14:
        if (FRandom() % 4 == 0) {
          if (page.Freed() || FRandom() % 2) {
            const std::uint8_t type = page.PageType();
            page.Clear();
            page.SetPageType(type);
          } else {  // disposed as the cache does it
            const std::uint8_t type = page.PageType();
            page.Clear();
            page.SetPageType(type);
            page.SetNextPage(7);
            page.SetFreed(true);
          }
        }
        break;
      default:
        if (!page.Freed()) Reread(page, FRandom() % 3 == 0);
        break;
    }
  }

  // The page read back from its whole pack, with stray bytes after the
  // entries (and in the ignored D of a FULL page) when `stray`: the image
  // kept is still the packed one, and known to be on disk only when the
  // bytes read were exactly that.
  void Reread(TPage& page, bool stray) {
    if (page.Overfull()) return;
    TImage image;
    ASSERT_EQ(page.PackPage(image.data()), nullptr);
    const int which = &page == &FPage ? 0 : 1;
    std::size_t used = kIndexPageSize;
    while (used > ph::kEntries && image[used - 1] == 0) --used;
    if (stray && used < kIndexPageSize && !page.IsParamPage()) {
      image[used + FRandom() % (kIndexPageSize - used)] = 0x5A;
    }
    if (stray && page.IsCompressedLeaf() && FKind.Format.Compression == kCompressFull &&
        page.EntryCount() > 0) {
      image[ph::kEntries] = 3;
    }
    if (!stray && page.IsCompressedLeaf() && FRandom() % 2) ShareNothing(page, image);
    const std::int32_t page_no = page.PageNo();
    ASSERT_EQ(page.UnpackPage(page_no, image.data()), nullptr);
    TImage full;
    ASSERT_EQ(page.PackPage(full.data()), nullptr);
    EXPECT_EQ(page.BaselineOnDisk(), full == image);
    std::memcpy(FBaseline[which].data(), image.data(), kIndexPageSize);
  }

  // Another writer may share fewer bytes than it could: the entries
  // written again with D and Z 0, when they still fit. Such a page packs
  // back as it was read, until its D and Z are computed anew.
  void ShareNothing(const TPage& page, TImage& image) {
    const TPageFormat& f = FKind.Format;
    const std::size_t head = f.Compression == kCompressFull ? 2 : 1;
    const std::size_t size = head + f.KeySize + kTrailerSize;
    if (page.EntryCount() * size > kPageEntryBytes) return;
    std::memset(image.data() + ph::kEntries, 0, kPageEntryBytes);
    std::uint8_t* out = image.data() + ph::kEntries;
    for (int i = 1; i <= page.EntryCount(); ++i) {
      out += head;  // D (and Z) 0
      std::memcpy(out, page.Key(i), f.KeySize);
      out += f.KeySize;
      PutLEI32(out, page.Value(i));
      out += kTrailerSize;
    }
    PutLE16(image.data() + ph::kUsedBytes,
            static_cast<std::uint16_t>(out - image.data() - ph::kEntries));
  }

  const TPageKind& FKind;
  std::mt19937 FRandom;
  TPage FPage;
  TPage FOther;
  TImage FBaseline[2] = {};
};

TEST(PageImage, PackedWhereChangedEqualsAWholePackForEveryKindOfPage) {
  for (const TPageKind& kind : kKinds) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(kind.Name) + ", seed " + std::to_string(seed));
      TImageModel model(kind, seed);
      model.Run(1500);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The span a small change leaves: a key appended to a leaf takes its entry
// and the header's count; a count changed on an inner page only its four
// bytes; a value set to what it was nothing at all.
TEST(PageImage, SmallChangesLeaveSmallSpans) {
  TPage inner;
  inner.Setup(Format(8, false, kCompressNone));
  inner.SetPageType(kPageRoot);
  TKey key(8, 0);
  for (int i = 1; i <= 50; ++i) {
    key[7] = static_cast<std::uint8_t>(i);
    inner.InsertEntry(i, key.data(), 100 + i, i);
  }
  ASSERT_EQ(inner.Repack(), nullptr);
  EXPECT_EQ(inner.SpanBegin(), 0u);
  EXPECT_EQ(inner.SpanEnd(), kIndexPageSize);
  inner.ImageWritten();
  inner.SetCount(20, 77);
  ASSERT_EQ(inner.Repack(), nullptr);
  const std::size_t count_at = ph::kEntries + 19 * 16 + 12;
  EXPECT_EQ(inner.SpanBegin(), count_at);
  EXPECT_EQ(inner.SpanEnd(), count_at + 4);
  inner.ImageWritten();
  inner.SetValue(3, 103);
  ASSERT_EQ(inner.Repack(), nullptr);
  EXPECT_GE(inner.SpanBegin(), inner.SpanEnd());

  TPage leaf;
  leaf.Setup(Format(26, false, kCompressFull));
  leaf.SetPageType(kPageLeaf);
  TKey text(26, 0);
  std::memcpy(text.data(), "\x01Library", 8);
  for (int i = 1; i <= 40; ++i) {
    PutBE32(text.data() + 22, 0x80000000u + static_cast<std::uint32_t>(i));
    leaf.InsertEntry(i, text.data(), i);
  }
  ASSERT_EQ(leaf.Repack(), nullptr);
  leaf.ImageWritten();
  const std::size_t end = ph::kEntries + static_cast<std::size_t>(leaf.UsedBytes());
  PutBE32(text.data() + 22, 0x80000000u + 41u);
  leaf.InsertEntry(41, text.data(), 41);
  ASSERT_EQ(leaf.Repack(), nullptr);
  // EntryCount and UsedBytes in the header, then the new entry.
  EXPECT_EQ(leaf.SpanBegin(), static_cast<std::size_t>(ph::kEntryCount));
  EXPECT_EQ(leaf.SpanEnd(), ph::kEntries + static_cast<std::size_t>(leaf.UsedBytes()));
  EXPECT_GT(leaf.SpanEnd(), end);
  TImage full;
  ASSERT_EQ(leaf.PackPage(full.data()), nullptr);
  EXPECT_EQ(std::memcmp(full.data(), leaf.Image(), kIndexPageSize), 0);
}

// A page read without keeping its image knows nothing of the disk: its
// first pack is whole and covers the whole page.
TEST(PageImage, APageReadWithoutItsImageIsPackedAndWrittenWhole) {
  TPage page;
  page.Setup(Format(8, false, kCompressNone));
  page.SetPageType(kPageRootLeaf);
  TKey key(8, 0);
  for (int i = 1; i <= 30; ++i) {
    key[7] = static_cast<std::uint8_t>(i);
    page.InsertEntry(i, key.data(), i);
  }
  TImage image;
  ASSERT_EQ(page.PackPage(image.data()), nullptr);
  TPage read;
  read.Setup(page.Format());
  ASSERT_EQ(read.UnpackPage(4, image.data(), false, false), nullptr);
  EXPECT_FALSE(read.BaselineOnDisk());
  read.SetValue(3, 99);
  ASSERT_EQ(read.Repack(), nullptr);
  EXPECT_EQ(read.SpanBegin(), 0u);
  EXPECT_EQ(read.SpanEnd(), kIndexPageSize);
  TImage full;
  ASSERT_EQ(read.PackPage(full.data()), nullptr);
  EXPECT_EQ(std::memcmp(full.data(), read.Image(), kIndexPageSize), 0);

  ASSERT_EQ(read.UnpackPage(4, image.data()), nullptr);
  EXPECT_TRUE(read.BaselineOnDisk());
  read.SetValue(3, 99);
  ASSERT_EQ(read.Repack(), nullptr);
  EXPECT_EQ(read.SpanEnd() - read.SpanBegin(), 4u);
}

}  // namespace
}  // namespace rizoda
