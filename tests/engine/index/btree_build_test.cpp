// The bottom-up builder against key-by-key insertion: for indexes of every
// kind and amounts of keys around the page boundaries, the built tree passes
// the whole-file check (fill rules included) and answers every walk,
// position, seek and count as a tree made by inserts in random order does.
#include "engine/index/btree_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace rizoda {
namespace {

using testing::PutFlipped;
using testing::TDefOptions;
using testing::TextKey;
using testing::TKey;
using testing::TTreeFixture;

struct TBuildCase {
  const char* Name;
  bool Primary;
  std::uint16_t Field;  // 2 integer, 3 string(200), 4 string(20)
  TDefOptions Options;
  TLocalePair Locale;
};

// Given as Locale to the collated cases; a nonzero LocaleID also lowers the largest key count in
// the parameterised test from 12000 to 3000.
constexpr TLocalePair kJapanese{0x0411, 0};

// Each entry becomes one instantiation of BTreeBuildTest. Entries with NoKeyCounts skip every
// KeysBefore and LocateSequence check in ExpectSameAnswers, because those checks are gated on
// KeepsCounts.
const TBuildCase kCases[] = {
    {"unique integers", true, 2, {}, {}},
    {"integers with duplicates", false, 2, {.Unique = false}, {}},
    {"strings, no compression", false, 3, {.Unique = false}, {}},
    {"strings, FULL", false, 3, {.Unique = false, .Compression = kCompressFull}, {}},
    {"short strings, DUPBYTE, no counts",
     false,
     4,
     {.Unique = false, .Compression = kCompressDupByte, .NoKeyCounts = true},
     {}},
    {"unique strings, TRAILBYTE, descending",
     true,
     3,
     {.Descending = true, .Compression = kCompressTrailByte},
     {}},
    {"descending field", false, 2, {.Unique = false, .DescendingFields = {true}}, {}},
    {"CP932 strings, collated", false, 4, {.Unique = false}, kJapanese},
    {"CP932 strings, collated, case-insensitive, descending",
     false,
     4,
     {.Unique = false, .Descending = true, .CaseInsensitive = true},
     kJapanese},
    {"unique strings, no counts", true, 4, {.NoKeyCounts = true}, {}},
};

class BTreeBuildTest : public ::testing::TestWithParam<TBuildCase> {};

// Keys with duplicates, nulls, shared prefixes and CP932 double-byte text.
TKey RandomKey(const TBuildCase& c, const TKeyContext& keys, std::mt19937& random,
               std::int32_t row_id) {
  // Integer keys: key[0] is 1 for a value and 0 for a null (one in fifty); bytes 1 to 4 hold the
  // flipped value. Non-unique indexes add the row id at bytes 5 to 8, so equal values still make
  // distinct keys. The spread of 3000 gives values from -1500 to 1499, so duplicate cases see many
  // repeats.
  if (c.Field == 2) {
    TKey key(keys.KeySize(), 0);
    const bool null = random() % 50 == 0;
    key[0] = null ? 0 : 1;
    const std::uint32_t spread = keys.Unique() ? 200000 : 3000;
    PutFlipped(key.data() + 1, null ? 0 : static_cast<std::int32_t>(random() % spread) - 1500);
    if (!keys.Unique()) PutFlipped(key.data() + 5, row_id);
    // A descending field has its first five bytes (null flag and value) inverted. The row id after
    // them is left as written.
    if (!c.Options.DescendingFields.empty())
      for (int i = 0; i < 5; ++i) key[static_cast<std::size_t>(i)] ^= 0xFF;
    return key;
  }
  static const char* const kPieces[] = {"\x82\xa0", "\x83\x41", "\x88\x9f", "a", "B", "b", "P"};
  std::string text;
  // For field 3, a third of the keys start with 120 to 159 'P's, a long shared prefix for the
  // compressions to work on.
  if (c.Field == 3 && random() % 3 == 0) text.assign(120 + random() % 40, 'P');
  const int tail = 1 + static_cast<int>(random() % (c.Field == 3 ? 30 : 6));
  // The bound keeps this part within 19 bytes, so field 4 keys stay short. For field 3 keys that
  // start with the long prefix, this loop adds nothing (the text already passes 17 bytes), and the
  // loop below gives them their only tail.
  for (int i = 0; i < tail && text.size() + 2 <= 19; ++i) text += kPieces[random() % 7];
  if (c.Field == 3)
    for (int i = 0; i < tail; ++i) text += kPieces[random() % 7];
  TKey key = TextKey(text, keys.KeySize(), keys.Unique(), row_id);
  // One key in fifty is zeroed everywhere except the last four bytes of a non-unique key, which
  // hold the row id. Zeroed keys that collide in a unique index are dropped by the test's seen
  // set.
  if (random() % 50 == 0) std::fill(key.begin(), key.end() - (keys.Unique() ? 0 : 4), 0);
  // Case-insensitive cases raise every key byte equal to 'a' or 'b' to 'A' or 'B', over the whole
  // key.
  if (c.Options.CaseInsensitive)
    for (auto& b : key)
      if (b == 'a' || b == 'b') b = static_cast<std::uint8_t>(b - 32);
  return key;
}

// Two fixtures get the same locale and the same index definition. `built` receives the bottom-up
// build and `inserted` receives key-by-key inserts. Only the slot from the second AddIndex is
// kept, and it is used for both trees.
struct TTwoTrees {
  explicit TTwoTrees(const TBuildCase& c) {
    for (TTreeFixture* f : {&built, &inserted}) {
      f->locale = c.Locale;
      // For a secondary index, the comma operator first calls NoPrimary and then adds the
      // non-unique index.
      slot = c.Primary ? f->AddIndex(true, {c.Field}, c.Options)
                       : (f->NoPrimary(), f->AddIndex(false, {c.Field}, c.Options));
    }
  }
  // The key context comes from `built` and is used to make and compare keys for both trees.
  const TKeyContext& Keys() { return built.contexts[static_cast<std::size_t>(slot)]; }
  TTreeFixture built;
  TTreeFixture inserted;
  int slot = 0;
};

// Walks of the built tree `a` are checked directly against `sorted` and `values`, while seeks on
// random probes are checked against the inserted tree `b`. The caller's generator is consumed, so
// successive calls draw different probes.
void ExpectSameAnswers(TTwoTrees& t, const std::vector<TKey>& sorted,
                       const std::vector<std::int32_t>& values, std::mt19937& random,
                       const TBuildCase& c) {
  const std::size_t k = t.Keys().KeySize();
  TBTree a = t.built.Tree(t.slot);
  TBTree b = t.inserted.Tree(t.slot);
  ASSERT_EQ(a.KeyTotal(), static_cast<std::int64_t>(sorted.size()));
  ASSERT_EQ(b.KeyTotal(), static_cast<std::int64_t>(sorted.size()));
  // The whole walk, forwards, with positions.
  TLeafPosition at = a.First();
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    ASSERT_TRUE(at) << c.Name << " key " << i;
    ASSERT_EQ(TKey(at.Key(), at.Key() + k), sorted[i]) << c.Name << " key " << i;
    ASSERT_EQ(at.RecordNo(), values[i]);
    if (a.KeepsCounts()) {
      // With counts kept, each leaf position knows how many keys precede it, here exactly its
      // index in `sorted`.
      ASSERT_EQ(at.KeysBefore, static_cast<std::int64_t>(i));
    }
    const TStep step = a.StepForward(at);
    // Stepping from the last key must report kEnd rather than kMoved.
    ASSERT_EQ(step, i + 1 == sorted.size() ? TStep::kEnd : TStep::kMoved);
  }
  TLeafPosition last = a.Last();
  // The backward walk covers at most the last 200 keys; with 12000 keys it checks 11999 down to
  // 11800. No step is tried from key 0.
  for (std::size_t i = sorted.size(); i-- > 0 && i + 200 > sorted.size();) {
    ASSERT_EQ(TKey(last.Key(), last.Key() + k), sorted[i]);
    if (i > 0) {
      ASSERT_EQ(a.StepBackward(last), TStep::kMoved);
    }
  }
  // Seeks for present and absent keys, and positions, answer alike.
  for (int probe = 0; probe < 200; ++probe) {
    // Even probes use a present key. Odd probes use a fresh random key with a random row id, which
    // may or may not be present.
    TKey key = probe % 2 == 0 ? sorted[random() % sorted.size()]
                              : RandomKey(c, t.Keys(), random, static_cast<std::int32_t>(random()));
    EXPECT_EQ(a.FindKey(key.data()), b.FindKey(key.data())) << c.Name;
    // Mode 1 seeks the first key not below the probe, and mode 0 the last key not above it. Both
    // trees must agree on whether such a key exists and on which key it is.
    for (int mode = 0; mode < 2; ++mode) {
      TLeafPosition pa = mode ? a.SeekFirstNotBelow(key.data()) : a.SeekLastNotAbove(key.data());
      TLeafPosition pb = mode ? b.SeekFirstNotBelow(key.data()) : b.SeekLastNotAbove(key.data());
      ASSERT_EQ(static_cast<bool>(pa), static_cast<bool>(pb)) << c.Name;
      if (!pa) continue;
      EXPECT_EQ(TKey(pa.Key(), pa.Key() + k), TKey(pb.Key(), pb.Key() + k)) << c.Name;
      if (a.KeepsCounts()) {
        EXPECT_EQ(pa.KeysBefore, pb.KeysBefore) << c.Name;
      }
    }
    if (a.KeepsCounts()) {
      // n runs from 1 to size because LocateSequence is checked as 1-based: n = 1 must give
      // sorted[0].
      const auto n = static_cast<std::int64_t>(random() % sorted.size()) + 1;
      TLeafPosition pa = a.LocateSequence(n);
      ASSERT_TRUE(pa);
      EXPECT_EQ(TKey(pa.Key(), pa.Key() + k), sorted[static_cast<std::size_t>(n - 1)]);
    }
  }
}

TEST_P(BTreeBuildTest, BuiltTreeAnswersAsInsertedOneAndKeepsTheFillRules) {
  const TBuildCase& c = GetParam();
  // A fixed seed makes every run draw the same keys.
  std::mt19937 random(20261213);
  // Around one page, two pages (the last one short), and thousands.
  // Collated cases are slower (every comparison decodes CP932): fewer keys.
  const std::size_t most = c.Locale.LocaleID != 0 ? 3000 : 12000;
  // The counts 453, 454 and 460 sit at, and just past, one full leaf of 5-byte integer keys. The
  // count `most` gives a multi-level tree.
  for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{19}, std::size_t{20},
                            std::size_t{29}, std::size_t{137}, std::size_t{453}, std::size_t{454},
                            std::size_t{460}, std::size_t{700}, most}) {
    SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(count) + " keys");
    TTwoTrees t(c);
    const TKeyContext& keys = t.Keys();
    TSortedKeys list(keys.KeySize());
    auto less = [&](const TKey& x, const TKey& y) {
      return keys.CompareKeys(x.data(), y.data(), keys.KeySize()) < 0;
    };
    // The set orders keys by the index's own comparison, so keys equal under the collation are
    // skipped, not only byte-equal ones. n still advances, so row ids stay unique.
    std::set<TKey, decltype(less)> seen(less);
    for (std::int32_t n = 1; seen.size() < count; ++n) {
      TKey key = RandomKey(c, keys, random, n);
      if (!seen.insert(key).second) continue;
      // Each new key goes into the unsorted list for the builder, and also straight into the
      // inserted tree in random generation order.
      list.Add(key.data(), n);
      t.inserted.Tree(t.slot).InsertKey(key.data(), n);
    }
    // After sorting by the index comparison, the loop below asserts that each key is strictly
    // above the one before, since duplicates were never added.
    list.Sort(keys);
    std::vector<TKey> sorted;
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < list.Size(); ++i) {
      sorted.emplace_back(list.Key(i), list.Key(i) + keys.KeySize());
      values.push_back(list.Value(i));
      if (i > 0) {
        ASSERT_LT(keys.CompareKeys(list.Key(i - 1), list.Key(i), keys.KeySize()), 0);
      }
    }
    // The builder writes into the still empty slot of the built fixture;
    // RefusesAnIndexThatHoldsKeys shows that a slot holding keys is refused.
    TBTreeBuilder builder(*t.built.file, t.slot);
    builder.Build(list);
    // Check returns one text per problem it finds in the file, so an empty result passes.
    for (const std::string& p : t.built.Check()) ADD_FAILURE() << p;
    ExpectSameAnswers(t, sorted, values, random, c);
    // What reached the disk reads back the same.
    t.built.Reopen();
    t.built.SetupContext(t.slot);
    for (const std::string& p : t.built.Check()) ADD_FAILURE() << p;
    ExpectSameAnswers(t, sorted, values, random, c);
    // If anything failed, the deletion phase is skipped.
    if (HasFailure()) return;
    // The built tree goes on changing as any other.
    for (int i = 0; i < 50 && !sorted.empty(); ++i) {
      const std::size_t j = random() % sorted.size();
      t.built.Tree(t.slot).DeleteKey(sorted[j].data());
      sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(j));
    }
    for (const std::string& p : t.built.Check()) ADD_FAILURE() << p;
  }
}

// Test names come from Name, with every character that is not a letter or digit replaced by '_'.
INSTANTIATE_TEST_SUITE_P(Indexes, BTreeBuildTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TBuildCase>& param) {
                           std::string name;
                           for (const char* p = param.param.Name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Full leaves where key-by-key ascending inserts leave them half full.
TEST(BTreeBuild, LeavesAreFullAndTheLastSharesWithItsNeighbour) {
  TTreeFixture f;
  const int slot = f.AddIndex(true, {2});
  const TKeyContext& keys = f.contexts[static_cast<std::size_t>(slot)];
  // 5-byte keys: 453 a leaf, 453 / 2 = 226 at least on the last one.
  TSortedKeys list(keys.KeySize());
  // Keys 1 to 553 are added, each with its own value as the record number.
  for (std::int32_t v = 1; v <= 453 + 100; ++v) list.Add(testing::IntKey(v).data(), v);
  list.Sort(keys);
  TBTreeBuilder builder(*f.file, slot);
  builder.Build(list);
  // Two levels means leaves under a root; the three pages are two leaves and the root.
  EXPECT_EQ(builder.Levels(), 2);
  EXPECT_EQ(builder.Pages(), 3);
  TPageRef root = f.Page(slot, f.Root(slot));
  ASSERT_EQ(root->PageType(), kPageRoot);
  ASSERT_EQ(root->EntryCount(), 2);
  // 553 keys minus one full leaf of 453 leaves only 100, below the half-leaf minimum of 226. The
  // last two leaves therefore share: 276 go to the last and 553 - 276 = 277 to the first.
  EXPECT_EQ(root->Count(1), 553 - 276);
  EXPECT_EQ(root->Count(2), 276);
  // A root entry's Value is its child's page number.
  TPageRef left = f.Page(slot, root->Value(1));
  TPageRef right = f.Page(slot, root->Value(2));
  EXPECT_EQ(left->PageType(), kPageLeaf);
  EXPECT_EQ(left->NextPage(), right->PageNo());
  EXPECT_EQ(right->PrevPage(), left->PageNo());
  // A link of 0 means there is no neighbour on that side.
  EXPECT_EQ(left->PrevPage(), 0);
  EXPECT_EQ(right->NextPage(), 0);
  // The root's second key equals the first key of its child.
  EXPECT_EQ(TKey(right->FirstKey(), right->FirstKey() + 5), TKey(root->Key(2), root->Key(2) + 5));
  for (const std::string& p : f.Check()) ADD_FAILURE() << p;
}

// The pages of a small built tree, byte for byte: 454 integer keys (5 bytes,
// 453 a leaf) make two leaves of 227 (the last shares with the first) and a
// root above them, in the order they were appended.
TEST(BTreeBuild, PagesOfASmallTreeByteForByte) {
  TTreeFixture f;
  const int slot = f.AddIndex(true, {2});
  TSortedKeys list(5);
  // The record number is 1000 + v, so records are told apart from keys in the bytes below.
  for (std::int32_t v = 1; v <= 454; ++v) list.Add(testing::IntKey(v).data(), 1000 + v);
  list.Sort(f.contexts[static_cast<std::size_t>(slot)]);
  // The builder is used as a temporary. Commit writes the pages before the file is read as bytes.
  TBTreeBuilder(*f.file, slot).Build(list);
  f.Commit();
  const std::string file = kvltest::ReadFileBytes(f.name);
  // The file holds exactly four 4096-byte pages, and the built tree takes pages 1 to 3.
  ASSERT_EQ(file.size(), 4u * 4096);
  // page(n, at, count) returns `count` bytes starting at offset `at` of page n.
  auto page = [&](int n, std::size_t at, std::size_t count) {
    return std::vector<std::uint8_t>(file.begin() + n * 4096 + static_cast<long>(at),
                                     file.begin() + n * 4096 + static_cast<long>(at + count));
  };
  using V = std::vector<std::uint8_t>;
  // Leaf 1: type 2, 227 entries (E3 00), no previous, next page 2, then
  // key 1 (01 80 00 00 01) with record 1001 (E9 03 00 00).
  EXPECT_EQ(page(1, 0, 22), (V{0x02, 0xE3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0xE9, 0x03, 0x00, 0x00}));
  // Its last entry (227th, at 13 + 226 * 9): key 227 (E3), record 1227 (CB 04).
  EXPECT_EQ(page(1, 13 + 226 * 9, 9), (V{0x01, 0x80, 0x00, 0x00, 0xE3, 0xCB, 0x04, 0x00, 0x00}));
  // Entries are 9 bytes (a 5-byte key and a 4-byte record) after a 13-byte header. The bytes after
  // the 227th entry must be zero.
  EXPECT_EQ(page(1, 13 + 227 * 9, 4), (V{0, 0, 0, 0}));
  // Leaf 2: type 2, 227 entries, previous page 1, no next; key 228 (E4),
  // record 1228 (CC 04).
  EXPECT_EQ(page(2, 0, 22), (V{0x02, 0xE3, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0xE4, 0xCC, 0x04, 0x00, 0x00}));
  // Root: type 0, 2 entries, no links; per child its first key, page number
  // and count (227 = E3 00 00 00); nothing after.
  EXPECT_EQ(
      page(3, 0, 13 + 2 * 13 + 4),
      (V{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80,
         0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0xE3, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00,
         0xE4, 0x02, 0x00, 0x00, 0x00, 0xE3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The root, written last, is page 3.
  EXPECT_EQ(f.file->RootPage(slot), 3);
}

// Building onto a slot that already holds a key must throw RIZODA_INDEXCORRUPT.
TEST(BTreeBuild, RefusesAnIndexThatHoldsKeys) {
  TTreeFixture f;
  const int slot = f.AddIndex(true, {2});
  f.Tree(slot).InsertKey(testing::IntKey(1).data(), 1);
  TSortedKeys list(5);
  list.Add(testing::IntKey(2).data(), 2);
  EXPECT_EQ(testing::CodeOf([&] { TBTreeBuilder(*f.file, slot).Build(list); }),
            RIZODA_INDEXCORRUPT);
}

}  // namespace
}  // namespace rizoda
