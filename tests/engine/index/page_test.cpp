/*
 * Checks how TPage lays its entries out in a packed page image and reads them back. The golden
 * tests compare PackPage output with hex images for each compression mode and page type. The other
 * tests check capacity and Overfull, random insert and remove sequences, moving entries between
 * pages, the key counts of inner and leaf pages, and UnpackPage refusing malformed images. Every
 * test calls Setup with a TPageFormat before anything else and sets the page type before
 * inserting. Every round trip unpacks into a second page set up with the first page's Format(), so
 * both read the image the same way.
 */
#include "engine/index/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "index_test_support.h"

namespace rizoda {
namespace {

using testing::FromHex;
using testing::Hex;
using TImage = std::array<std::uint8_t, kIndexPageSize>;
using TKey = std::vector<std::uint8_t>;

// Builds a TPageFormat from its fields in declaration order. The slot defaults to 1 and counts
// stay on, so most tests only choose the key size, uniqueness and compression.
TPageFormat Format(std::uint16_t key_size, bool unique, std::uint8_t compression, int slot = 1,
                   bool no_counts = false) {
  return TPageFormat{key_size, static_cast<std::uint8_t>(slot), unique, no_counts, compression};
}

// Three keys of a non-unique index on a string field of size 2 (K = 8,
// compressible part 4): the last two share their field part, so the D of
// the third reaches into the RowId suffix.
const char* const kKeys[] = {"01 41 42 00 80 00 00 01", "01 41 43 00 80 00 00 02",
                             "01 41 43 00 80 00 00 03"};

// Inserts the three kKeys at positions 1 to 3 with values 10, 11 and 12. The golden images and the
// round-trip checks expect exactly these values.
void FillLeaf(TPage& page, std::uint8_t type = kPageRootLeaf) {
  page.SetPageType(type);
  for (int i = 0; i < 3; ++i) page.InsertEntry(i + 1, FromHex(kKeys[i]).data(), 10 + i);
}

// The packed image as hex up to the end of the entries; every later byte
// must be zero.
std::string PackedHex(const TPage& page, std::size_t used) {
  // PackPage returns nullptr on success, so any other result fails the test. The loop then checks
  // that every byte past the last entry is zero, and only the header and entries are returned as
  // hex.
  TImage image;
  EXPECT_EQ(page.PackPage(image.data()), nullptr);
  for (std::size_t i = ph::kEntries + used; i < kIndexPageSize; ++i) {
    if (image[i] != 0) ADD_FAILURE() << "byte " << i << " not zero";
  }
  return Hex(image.data(), ph::kEntries + used);
}

// --- Golden pages, bytes worked out by hand ---------------------------------------

TEST(PackPage, GoldenLeafOfEachCompression) {
  struct TCase {
    std::uint8_t Compression;
    std::size_t Used;
    const char* Image;
  };
  // Used counts only the entry bytes after the header. PackedHex adds ph::kEntries to it when it
  // checks the zero tail.
  const TCase cases[] = {
      {kCompressNone, 36,
       "03 03 00 00 00 00 00 00 00 00 00 00 00 "
       "01 41 42 00 80 00 00 01 0A 00 00 00 "
       "01 41 43 00 80 00 00 02 0B 00 00 00 "
       "01 41 43 00 80 00 00 03 0C 00 00 00"},
      {kCompressDupByte, 30,
       "03 03 00 00 00 00 00 00 00 00 00 1E 00 "
       "00 01 41 42 00 80 00 00 01 0A 00 00 00 "
       "02 43 00 80 00 00 02 0B 00 00 00 "
       "07 03 0C 00 00 00"},
      {kCompressTrailByte, 36,
       "03 03 00 00 00 00 00 00 00 00 00 24 00 "
       "01 01 41 42 80 00 00 01 0A 00 00 00 "
       "01 01 41 43 80 00 00 02 0B 00 00 00 "
       "01 01 41 43 80 00 00 03 0C 00 00 00"},
      {kCompressFull, 31,
       "03 03 00 00 00 00 00 00 00 00 00 1F 00 "
       "00 01 01 41 42 80 00 00 01 0A 00 00 00 "
       "02 01 43 80 00 00 02 0B 00 00 00 "
       "07 00 03 0C 00 00 00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Compression));
    TPage page;
    page.Setup(Format(8, false, c.Compression));
    FillLeaf(page);
    // UsedBytes stays 0 without compression, while each compressed mode reports the size of its
    // entries.
    EXPECT_EQ(page.UsedBytes(), c.Compression == kCompressNone ? 0 : static_cast<int>(c.Used));
    EXPECT_EQ(PackedHex(page, c.Used), Hex(FromHex(c.Image)));

    // The page number is not stored in the image but passed to UnpackPage, so back.PageNo() must
    // be 9 here.
    TImage image;
    page.PackPage(image.data());
    TPage back;
    back.Setup(page.Format());
    ASSERT_EQ(back.UnpackPage(9, image.data()), nullptr);
    EXPECT_EQ(back.PageNo(), 9);
    ASSERT_EQ(back.EntryCount(), 3);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(Hex(back.Key(i), 8), kKeys[i - 1]);
      // FillLeaf stored the values 10 to 12, which is 9 + i for entry i.
      EXPECT_EQ(back.Value(i), 9 + i);
    }
  }
}

TEST(PackPage, GoldenInnerPagesWithAndWithoutCounts) {
  TPage page;
  // The third argument of InsertEntry is the entry's value and the fourth is its count. The
  // expected image shows the count 300 after the value, as this inner page keeps counts.
  page.Setup(Format(8, false, kCompressFull));
  page.SetPageType(kPageInner);
  page.SetPrevPage(4);
  page.SetNextPage(0x0102);
  page.InsertEntry(1, FromHex(kKeys[0]).data(), 7, 300);
  EXPECT_EQ(PackedHex(page, 16),
            "01 01 00 04 00 00 00 02 01 00 00 00 00 "
            "01 41 42 00 80 00 00 01 07 00 00 00 2C 01 00 00");
  TPage no_counts;
  // The no_counts flag stays false here, yet the expected entry is 4 bytes shorter, with no count
  // after the value. The kSysTextSlot format alone drops the count.
  no_counts.Setup(Format(8, false, kCompressFull, kSysTextSlot));
  no_counts.SetPageType(kPageRoot);
  no_counts.InsertEntry(1, FromHex(kKeys[0]).data(), 7, 300);
  EXPECT_EQ(PackedHex(no_counts, 12),
            "00 01 00 00 00 00 00 00 00 00 00 00 00 "
            "01 41 42 00 80 00 00 01 07 00 00 00");
}

TEST(PackPage, FreedAndParameterPages) {
  TPage page;
  page.Setup(Format(8, false, kCompressFull));
  FillLeaf(page, kPageLeaf);
  page.SetPrevPage(3);
  page.SetNextPage(6);
  // A freed page packs only its header with the links, and no entry bytes, so the used size passed
  // to PackedHex is 0.
  page.SetFreed(true);
  EXPECT_EQ(PackedHex(page, 0), "02 00 00 03 00 00 00 06 00 00 00 00 00");

  TPage params;
  params.Setup(Format(68, false, kCompressFull, kSysTextSlot));
  params.SetPageType(kPageParams);
  params.SetNextPage(12);
  params.ParamData()[0] = 0x16;
  // The last byte of ParamData lands on the last byte of the image, so the parameter data runs to
  // the end of the page.
  params.ParamData()[kPageEntryBytes - 1] = 0xEE;
  TImage image;
  ASSERT_EQ(params.PackPage(image.data()), nullptr);
  // The 14 bytes are the 13-byte header followed by the first parameter byte.
  EXPECT_EQ(Hex(image.data(), 14), "04 00 00 00 00 00 00 0C 00 00 00 00 00 16");
  EXPECT_EQ(image[kIndexPageSize - 1], 0xEE);
  TPage back;
  back.Setup(params.Format());
  ASSERT_EQ(back.UnpackPage(5, image.data()), nullptr);
  EXPECT_TRUE(back.IsParamPage());
  EXPECT_EQ(back.NextPage(), 12);
  EXPECT_EQ(back.ParamData()[kPageEntryBytes - 1], 0xEE);
}

// --- Capacity -------------------------------------------------------------------------

TEST(PageCapacity, FixedEntriesOfAStringIndex) {
  // A non-unique index on a string field of size 20: K = 1 + 21 + 4 = 26.
  TPage page;
  // Each leaf entry takes K + 4 = 30 bytes, and 136 × 30 = 4080 fits within the 4083 entry bytes
  // that UnpackPage accepts. A 137th entry would need 4110.
  page.Setup(Format(26, false, kCompressNone));
  page.SetPageType(kPageLeaf);
  EXPECT_EQ(page.Capacity(), 136);
  // Inner entries also carry a 4-byte count, making 34 bytes each. 120 × 34 = 4080, while 121
  // would need 4114.
  page.SetPageType(kPageInner);
  EXPECT_EQ(page.Capacity(), 120);
  TPage no_counts;
  // With no_counts set, a root page stores no counts, so its entries are as small as leaf entries
  // and the capacity is again 136.
  no_counts.Setup(Format(26, false, kCompressNone, 1, true));
  no_counts.SetPageType(kPageRoot);
  EXPECT_EQ(no_counts.Capacity(), 136);

  // One entry more than the capacity fits in memory until the split.
  page.SetPageType(kPageLeaf);
  TKey key(26, 0);
  // Setting only the last byte of the key gives 137 distinct keys in ascending order. Overfull
  // turns true only once the count passes the capacity.
  for (int i = 1; i <= 137; ++i) {
    key[25] = static_cast<std::uint8_t>(i);
    page.InsertEntry(i, key.data(), i);
    EXPECT_EQ(page.Overfull(), i > 136);
  }
  TImage image;
  // An overfull page refuses to pack. Removing the extra entry makes it pack again.
  EXPECT_NE(page.PackPage(image.data()), nullptr);
  page.RemoveEntry(137);
  EXPECT_EQ(page.PackPage(image.data()), nullptr);
}

TEST(PageCapacity, FullCompressionHoldsFarMoreKeysWithSharedPrefixes) {
  TPage page;
  // Every key starts with the byte 1 and the text "Library" followed by a four-digit number, and
  // ends with a big-endian suffix that has its high bit set. Neighbouring keys therefore share
  // long prefixes.
  page.Setup(Format(26, false, kCompressFull));
  page.SetPageType(kPageRootLeaf);
  int n = 0;
  // Entries are appended until the page goes overfull, so n counts the entry that tipped it over.
  while (!page.Overfull()) {
    TKey key(26, 0);
    const std::string text = "Library" + std::to_string(1000 + n);
    key[0] = 1;
    std::memcpy(key.data() + 1, text.data(), text.size());
    PutBE32(key.data() + 22, 0x80000000u + static_cast<std::uint32_t>(n));
    ++n;
    page.InsertEntry(n, key.data(), n);
  }
  // Full compression must hold more than twice the 136 fixed entries. Overfull here means more
  // than 4083 used bytes, and dropping the last entry brings the page back under that limit.
  EXPECT_GT(n, 136 * 2);
  EXPECT_GT(page.UsedBytes(), 4083);
  page.RemoveEntry(n);
  EXPECT_LE(page.UsedBytes(), 4083);
  TImage image;
  EXPECT_EQ(page.PackPage(image.data()), nullptr);
}

// --- Round trips ------------------------------------------------------------------------

// Keys with long shared prefixes, runs of trailing zeros and equal field parts
// (D inside the RowId suffix), changed at random positions: after every
// change the page packs, unpacks to the same entries, and its used bytes are
// exactly what the entries take (UnpackPage checks them against the image).
TEST(PackPage, RoundTripsEveryCompressionUnderRandomChanges) {
  // The fixed seed makes every failing step reproducible.
  std::mt19937 random(2024);
  for (const std::uint8_t compression :
       {kCompressNone, kCompressDupByte, kCompressTrailByte, kCompressFull}) {
    for (const bool unique : {true, false}) {
      for (const std::uint16_t k : {std::uint16_t{5}, std::uint16_t{26}, std::uint16_t{300}}) {
        SCOPED_TRACE(testing::Hex(&compression, 1) + (unique ? " unique K=" : " K=") +
                     std::to_string(k));
        TPage page;
        page.Setup(Format(k, unique, compression));
        page.SetPageType(kPageLeaf);
        for (int step = 0; step < 120; ++step) {
          if (page.EntryCount() > 0 && random() % 4 == 0) {
            page.RemoveEntry(1 + static_cast<int>(random() % page.EntryCount()));
          } else {
            TKey key(k, 0);
            // The key starts with a prefix of 0x41 bytes and ends with up to tail zero bytes. The
            // bytes in between take the values 0 to 2. The min keeps the middle from starting
            // after its end: for k = 5, shared = 3 and tail = 4, the loop runs to 5 − 2 = 3, so
            // the middle is empty and the last two bytes stay zero.
            const std::size_t shared = random() % k;
            std::fill(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(shared), 0x41);
            const std::size_t tail = random() % (k + 1);
            for (std::size_t i = shared; i < k - std::min(tail, k - shared); ++i)
              key[i] = static_cast<std::uint8_t>(random() % 3);
            // For non-unique indexes the last four bytes are sometimes replaced by a small
            // big-endian number. Equal field parts then differ only inside that suffix.
            if (!unique && random() % 2)
              PutBE32(key.data() + k - 4, static_cast<std::uint32_t>(random() % 4));
            page.InsertEntry(1 + static_cast<int>(random() % (page.EntryCount() + 1)), key.data(),
                             static_cast<std::int32_t>(random()));
          }
          while (page.Overfull()) page.RemoveEntry(page.EntryCount());
          TImage image;
          ASSERT_EQ(page.PackPage(image.data()), nullptr);
          TPage back;
          back.Setup(page.Format());
          ASSERT_EQ(back.UnpackPage(1, image.data()), nullptr) << "step " << step;
          ASSERT_EQ(back.EntryCount(), page.EntryCount());
          // UnpackPage recomputes the used bytes from the image, so this equality checks the
          // page's running total against the entries it actually holds.
          ASSERT_EQ(back.UsedBytes(), page.UsedBytes());
          for (int i = 1; i <= page.EntryCount(); ++i) {
            ASSERT_EQ(std::memcmp(back.Key(i), page.Key(i), k), 0);
            ASSERT_EQ(back.Value(i), page.Value(i));
          }
        }
      }
    }
  }
}

// Pages with fixed-size entries against the layout written out plainly:
// key, little-endian trailer, little-endian count (inner pages that keep
// counts), then zeros. Full pages, one entry, and key sizes whose entries are
// shorter than, equal to and just past a multiple of eight bytes.
TEST(PackPage, FixedEntriesMatchTheLayoutByteForByte) {
  // The key, value and count bytes are random, so no compression could hide a misplaced byte.
  std::mt19937 random(77);
  struct Case {
    std::uint16_t k;
    std::uint8_t type;
    bool no_counts;
  };
  std::vector<Case> cases;
  // The inner case runs with no_counts set, while root pages keep counts. The four page types thus
  // cover both entry widths.
  for (const std::uint16_t k : {1, 3, 4, 5, 9, 12, 13, 26, 100, 526}) {
    cases.push_back({k, kPageLeaf, false});
    cases.push_back({k, kPageRootLeaf, false});
    cases.push_back({k, kPageRoot, false});
    cases.push_back({k, kPageInner, true});
  }
  for (const Case& c : cases) {
    TPage page;
    page.Setup(Format(c.k, true, kCompressNone, 1, c.no_counts));
    page.SetPageType(c.type);
    // Only non-leaf pages that keep counts write a 4-byte count after each value.
    const bool counts = !page.IsLeaf() && !c.no_counts;
    SCOPED_TRACE("K=" + std::to_string(c.k) + " type " + std::to_string(c.type) +
                 (counts ? " with counts" : ""));
    // Each case packs one entry, two entries, and a page filled to its capacity.
    for (const int n : {1, 2, page.Capacity()}) {
      page.Clear();
      page.SetPageType(c.type);
      std::vector<std::uint8_t> expected(kIndexPageSize, 0);
      expected[ph::kPageType] = c.type;
      PutLE16(expected.data() + ph::kEntryCount, static_cast<std::uint16_t>(n));
      // A negative next page checks that the links are written as signed little-endian values.
      page.SetPrevPage(0x01020304);
      page.SetNextPage(-2);
      PutLEI32(expected.data() + ph::kPrevPage, 0x01020304);
      PutLEI32(expected.data() + ph::kNextPage, -2);
      std::uint8_t* out = expected.data() + ph::kEntries;
      for (int i = 1; i <= n; ++i) {
        TKey key(c.k);
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        const auto value = static_cast<std::int32_t>(random());
        const auto count = static_cast<std::int32_t>(random());
        page.InsertEntry(i, key.data(), value, count);
        out = std::copy(key.begin(), key.end(), out);
        PutLEI32(out, value);
        out += 4;
        if (counts) {
          PutLEI32(out, count);
          out += 4;
        }
      }
      TImage image;
      // Pre-filling the image with 0xEE makes every zero in the expected image a byte that
      // PackPage itself wrote.
      image.fill(0xEE);
      ASSERT_EQ(page.PackPage(image.data()), nullptr);
      ASSERT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), expected) << n << " entries";
    }
  }
}

TEST(PackPage, MovingEntriesBetweenPagesKeepsBothExact) {
  TPage left;
  TPage right;
  left.Setup(Format(8, false, kCompressFull));
  right.Setup(left.Format());
  left.SetPageType(kPageLeaf);
  right.SetPageType(kPageLeaf);
  TKey key = FromHex("01 41 43 00 80 00 00 00");
  for (int i = 1; i <= 10; ++i) {
    key[7] = static_cast<std::uint8_t>(i);
    left.InsertEntry(i, key.data(), i);
  }
  // Moves the five entries from position 6 onward into right, starting at its position 1. Right's
  // first entry is now the first on its page, so it shares no prefix (D is 0).
  left.MoveEntriesTo(right, 6, 5, 1);  // a split: the upper half
  EXPECT_EQ(left.EntryCount(), 5);
  EXPECT_EQ(right.EntryCount(), 5);
  EXPECT_EQ(right.D(1), 0);
  EXPECT_EQ(right.Value(1), 6);
  // Both pages hold five keys that differ only in the last byte, so both report the same size. The
  // figures fit 13 bytes for a page's first entry and 7 for each later one.
  EXPECT_EQ(left.UsedBytes(), 13 + 4 * 7);
  EXPECT_EQ(right.UsedBytes(), 13 + 4 * 7);
  // Right's first entry, value 6, goes back to position 6 of left. Left now has six entries (13 +
  // 5 × 7) and right has four (13 + 3 × 7).
  right.MoveEntriesTo(left, 1, 1, 6);  // and back one
  EXPECT_EQ(left.Value(6), 6);
  EXPECT_EQ(left.UsedBytes(), 13 + 5 * 7);
  EXPECT_EQ(right.UsedBytes(), 13 + 3 * 7);
}

TEST(PageCounts, KeysBeforeTotalsAndRuns) {
  TPage page;
  page.Setup(Format(8, true, kCompressNone));
  page.SetPageType(kPageInner);
  TKey key(8, 0);
  // The counts are 10, 20, 30 and 40, so on an inner page KeysBefore(3) sums the first two counts
  // to 30, and the total is 100.
  for (int i = 1; i <= 4; ++i) page.InsertEntry(i, key.data(), 100 + i, i * 10);
  EXPECT_EQ(page.KeysBefore(1), 0);
  EXPECT_EQ(page.KeysBefore(3), 30);
  EXPECT_EQ(page.KeyTotal(), 100);
  page.SetPageType(kPageLeaf);
  // On a leaf every entry counts as one key, whatever count it was given.
  EXPECT_EQ(page.KeysBefore(3), 2);
  EXPECT_EQ(page.KeyTotal(), 4);
  page.SetValue(4, 7);
  // The values 101, 102 and 103 run on from entry 1 for two further entries before 7 breaks the
  // run, so the result is 2. The second argument caps the run, so a cap of 1 gives 1.
  EXPECT_EQ(page.ConsecutiveRun(1, 10, 1), 2);  // 101, 102, 103, then 7
  EXPECT_EQ(page.ConsecutiveRun(3, 10, -1), 2);
  EXPECT_EQ(page.ConsecutiveRun(1, 1, 1), 1);
}

// --- Hostile images ----------------------------------------------------------------

TEST(UnpackPage, RefusesImagesThatWouldReadOutsideTheirEntries) {
  struct TCase {
    const char* Label;
    std::uint8_t Compression;
    const char* Image;  // the page's first bytes; the rest zero
  };
  // Every image describes a page with key size 8. UnpackPage must refuse each one, returning
  // non-null, and leave the page with no entries rather than partly filled.
  const TCase cases[] = {
      {"entry count beyond capacity", kCompressNone, "02 F0 01"},
      {"unknown page type", kCompressNone, "09"},
      {"used bytes beyond 4083", kCompressFull, "02 01 00 00 00 00 00 00 00 00 00 F4 0F"},
      {"more entries than used bytes allow", kCompressDupByte,
       "02 09 00 00 00 00 00 00 00 00 00 0D 00 00 01 41 42 00 80 00 00 01 0A 00 00 00"},
      {"D on the first DUPBYTE entry", kCompressDupByte,
       "02 01 00 00 00 00 00 00 00 00 00 0D 00 01 01 41 42 00 80 00 00 01 0A 00 00 00"},
      {"D beyond the key", kCompressDupByte,
       "02 02 00 00 00 00 00 00 00 00 00 12 00 00 01 41 42 00 80 00 00 01 0A 00 00 00 "
       "09 0B 00 00 00"},
      {"Z beyond the compressible part", kCompressTrailByte,
       "02 01 00 00 00 00 00 00 00 00 00 08 00 05 80 00 00 01 0A 00 00 00"},
      {"Z with D inside the suffix", kCompressFull,
       "02 02 00 00 00 00 00 00 00 00 00 14 00 00 01 01 41 42 80 00 00 01 0A 00 00 00 "
       "07 01 03 0C 00 00 00"},
      {"entry past the used bytes", kCompressFull,
       "02 01 00 00 00 00 00 00 00 00 00 08 00 00 01 01 41 42 80 00 00 01 0A 00 00 00"},
      {"used bytes beyond the entries", kCompressFull,
       "02 01 00 00 00 00 00 00 00 00 00 0E 00 00 01 01 41 42 80 00 00 01 0A 00 00 00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TImage image{};
    const TKey bytes = FromHex(c.Image);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    TPage page;
    page.Setup(Format(8, false, c.Compression));
    EXPECT_NE(page.UnpackPage(3, image.data()), nullptr);
    EXPECT_EQ(page.EntryCount(), 0);
  }
}

TEST(UnpackPage, HeaderOnlyReadsNoEntries) {
  TPage page;
  page.Setup(Format(8, false, kCompressFull));
  FillLeaf(page, kPageLeaf);
  page.SetNextPage(44);
  TImage image;
  page.PackPage(image.data());
  TPage back;
  back.Setup(page.Format());
  // The third argument asks for the header only, so the links and type are read while the entries
  // are left unread.
  ASSERT_EQ(back.UnpackPage(2, image.data(), true), nullptr);
  EXPECT_EQ(back.EntryCount(), 0);
  EXPECT_EQ(back.NextPage(), 44);
  EXPECT_EQ(back.PageType(), kPageLeaf);
}

}  // namespace
}  // namespace rizoda
