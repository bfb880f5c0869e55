// Model-based test of the B-tree: random inserts, deletes and replaces on
// indexes of every kind, against an ordered reference container. After every
// batch the whole file is checked (order, first keys, counts, links, depth,
// capacity, every page reached once), and descents, the reverse walk, steps
// and key ranges are compared with the reference.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace rizoda {
namespace {

using testing::CodeOf;
using testing::PutFlipped;
using testing::TDefOptions;
using testing::TextKey;
using testing::TKey;
using testing::TTreeFixture;

// Operations is the total number of steps Run takes, in batches of up to 1000.
struct TModelCase {
  const char* Name;
  bool Primary;  // unique index in slot 0; else a secondary one
  std::uint16_t Field;
  TDefOptions Options;
  int Operations;
  int Target;  // the tree grows towards this many keys, then shrinks to few
};

// Field 2 is an integer (key 5 bytes: 453 a leaf), field 3 a string of 200
// (19 keys a page: deep trees), field 4 a string of 20.
const TModelCase kCases[] = {
    {"unique integers", true, 2, {}, 60000, 6000},
    {"strings, no compression", false, 3, {.Unique = false}, 50000, 4000},
    {"strings, FULL", false, 3, {.Unique = false, .Compression = kCompressFull}, 50000, 3000},
    {"short strings, DUPBYTE, no counts",
     false,
     4,
     {.Unique = false, .Compression = kCompressDupByte, .NoKeyCounts = true},
     50000,
     3000},
    {"unique strings, TRAILBYTE, descending",
     true,
     3,
     {.Descending = true, .Compression = kCompressTrailByte},
     40000,
     1500},
    {"unique strings, no counts", true, 4, {.NoKeyCounts = true}, 40000, 2000},
};

// Keeps the tree and an ordered std::map in step. FKeysList holds the same keys in no order, so
// random picks are uniform. For primary cases, the kSysDeletedSlot tree also gets one key per row
// id, mirrored in FDeleted.
class TModel {
 public:
  // `guided`: every descent tries the positions of the one before first.
  TModel(const TModelCase& c, std::uint32_t seed, bool guided = false) : FCase(c), FRandom(seed) {
    // With Guided set, each descent starts from the positions left by the previous one, whatever
    // tree or key that was.
    FFix.path.Guided = guided;
    FSlot = c.Primary ? FFix.AddIndex(true, {c.Field}, c.Options)
                      : (FFix.NoPrimary(), FFix.AddIndex(false, {c.Field}, c.Options));
    // Primary cases also write to kSysDeletedSlot, so that slot's context must be set up.
    if (c.Primary) FFix.SetupContext(kSysDeletedSlot);
    FKeys = &FFix.contexts[static_cast<std::size_t>(FSlot)];
    FKeySize = FKeys->KeySize();
    // The references are rebuilt with comparators pointing into FFix.contexts. The null
    // comparators of the member initialisers are replaced before any comparison.
    FRef = TRef(TLess{FKeys});
    FDeleted = TRef(TLess{&FFix.contexts[kSysDeletedSlot]});
  }

  void Run() {
    int batch = 0;
    for (int done = 0; done < FCase.Operations; ++batch) {
      // Two batches in three run with WriteLockHeld set; per the comment, the others may flush.
      FFix.state.WriteLockHeld = batch % 3 != 2;  // some batches may flush to make room
      // The last batch takes whatever steps remain, so it may be shorter than 1000.
      const int n = std::min(1000, FCase.Operations - done);
      for (int i = 0; i < n; ++i) Step();
      done += n;
      FFix.state.WriteLockHeld = false;
      FFix.Commit();
      // Batches 1, 5, 9 and so on discard and trim cached pages, so the following reads come from
      // the file.
      if (batch % 4 == 1) {
        FFix.file->DiscardPages(false);
        FFix.file->TrimPageCache();
      }
      // Batches 9, 19 and so on reopen the file before verifying.
      if (batch % 10 == 9) FFix.Reopen();
      Verify();
      // Stop at the first batch that fails, so later checks don't pile on.
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  struct TLess {
    const TKeyContext* Keys;
    bool operator()(const TKey& a, const TKey& b) const {
      return Keys->CompareKeys(a.data(), b.data(), Keys->KeySize()) < 0;
    }
  };
  using TRef = std::map<TKey, std::int32_t, TLess>;

  TBTree Tree() { return FFix.Tree(FSlot); }

  // Keys with long shared prefixes and trailing zeros, so every compression
  // has something to do; RowIds make non-unique keys distinct.
  TKey NewKey(std::int32_t row_id) {
    std::string text;
    // Integer keys ignore row_id: byte 0 is 1, followed by a value from -100000 to 99999. FreshKey
    // rejects repeats.
    if (FCase.Field == 2) {
      TKey key(5, 0);
      key[0] = 1;
      PutFlipped(key.data() + 1, static_cast<std::int32_t>(FRandom() % 200000) - 100000);
      return key;
    }
    // A third share long prefixes, a third long random text, the rest short.
    const unsigned kind = FCase.Field == 3 ? FRandom() % 3 : 2;
    if (kind == 0) text.assign(120 + FRandom() % 40, 'P');
    // Kind 1 gets 40 to 189 letters, the other kinds 1 to 8. Only 'A' to 'F' are used, so keys
    // often share prefixes.
    const int tail =
        kind == 1 ? 40 + static_cast<int>(FRandom() % 150) : 1 + static_cast<int>(FRandom() % 8);
    for (int i = 0; i < tail; ++i) text += static_cast<char>('A' + FRandom() % 6);
    return TextKey(text, FKeySize, FKeys->Unique(), row_id);
  }
  // Draws keys until one is not held by the reference under the index's comparison.
  TKey FreshKey(std::int32_t row_id) {
    for (;;) {
      TKey key = NewKey(row_id);
      if (FRef.find(key) == FRef.end()) return key;
    }
  }
  // Keys for kSysDeletedSlot: byte 0 stays 0 and the row id is flipped into bytes 1 to 4.
  static TKey DeletedKey(std::int32_t row_id) {
    TKey key(5, 0);
    PutFlipped(key.data() + 1, row_id);
    return key;
  }

  void Step() {
    // Steps alternate between phases of 20000: 0 to 19999 grow, 20000 to 39999 shrink, and so on.
    // While below Target, rolls 2 to 59 insert in a growing phase and 2 to 19 in a shrinking one.
    // Otherwise rolls below 80 delete and the rest replace. An empty tree always inserts, except
    // on the 2% DeleteMissing rolls.
    const bool grow = (FStep++ / 20000) % 2 == 0;
    const int size = static_cast<int>(FRef.size());
    const unsigned roll = FRandom() % 100;
    if (roll < 2) return DeleteMissing();
    if (size == 0 || (roll < (grow ? 60u : 20u) && size < FCase.Target)) return Insert();
    if (roll < 80) return Delete();
    return Replace();
  }

  void Insert() {
    // Row ids only increase, so FLastRowId + 1 is never yet in use.
    const std::int32_t row_id = ++FLastRowId;
    const TKey key = FreshKey(row_id);
    Tree().InsertKey(key.data(), row_id);
    FRef.emplace(key, row_id);
    FKeysList.push_back(key);
    if (FCase.Primary) {
      // Primary cases also enter the row id into the kSysDeletedSlot tree and its mirror.
      FFix.Tree(kSysDeletedSlot).InsertKey(DeletedKey(row_id).data(), row_id);
      FDeleted.emplace(DeletedKey(row_id), row_id);
    }
  }
  std::size_t Pick() { return FRandom() % FKeysList.size(); }
  // Overwrites with the last key and pops, since the list's order does not matter.
  void Forget(std::size_t i) {
    FKeysList[i] = FKeysList.back();
    FKeysList.pop_back();
  }
  void Delete() {
    const std::size_t i = Pick();
    const TKey key = FKeysList[i];
    const std::int32_t row_id = FRef.at(key);
    Tree().DeleteKey(key.data());
    FRef.erase(key);
    Forget(i);
    if (FCase.Primary) {
      FFix.Tree(kSysDeletedSlot).DeleteKey(DeletedKey(row_id).data());
      FDeleted.erase(DeletedKey(row_id));
    }
  }
  void Replace() {
    const std::size_t i = Pick();
    const TKey old_key = FKeysList[i];
    const std::int32_t row_id = FRef.at(old_key);
    const TKey new_key = FreshKey(row_id);
    // The row id stays the same and only the key changes, so the kSysDeletedSlot tree is not
    // touched.
    Tree().ReplaceKey(old_key.data(), new_key.data(), row_id);
    FRef.erase(old_key);
    FRef.emplace(new_key, row_id);
    FKeysList[i] = new_key;
  }
  void DeleteMissing() {
    // A fresh key is not in the tree, so deleting it must throw RIZODA_INDEXCORRUPT.
    const TKey key = FreshKey(FLastRowId + 1);
    EXPECT_EQ(CodeOf([&] { Tree().DeleteKey(key.data()); }), RIZODA_INDEXCORRUPT);
  }

  void Verify() {
    for (const std::string& p : FFix.Check()) ADD_FAILURE() << FCase.Name << ": " << p;
    TBTree tree = Tree();
    ASSERT_EQ(tree.KeyTotal(), static_cast<std::int64_t>(FRef.size())) << FCase.Name;
    if (FCase.Primary) {
      ASSERT_EQ(FFix.Tree(kSysDeletedSlot).KeyTotal(), static_cast<std::int64_t>(FDeleted.size()));
    }
    VerifyWalk(tree);
    if (FRef.empty()) return;
    // Each of the 25 probes checks one present key and one absent key.
    for (int probe = 0; probe < 25; ++probe) {
      VerifyPresent(tree, FKeysList[Pick()]);
      VerifyAbsent(tree, FreshKey(FLastRowId + 1));
    }
    VerifyRange(tree);
  }

  // The leaves, in order, hold exactly the reference, forwards and back.
  void VerifyWalk(TBTree& tree) {
    TLeafPosition at = tree.First();
    ASSERT_EQ(static_cast<bool>(at), !FRef.empty());
    if (!at) return;
    std::int64_t n = 0;
    TStep step = TStep::kMoved;
    for (auto it = FRef.begin(); it != FRef.end(); ++it, ++n) {
      ASSERT_EQ(step, TStep::kMoved) << FCase.Name << " at key " << n;
      ASSERT_EQ(TKey(at.Key(), at.Key() + FKeySize), it->first) << FCase.Name << " key " << n;
      ASSERT_EQ(at.RecordNo(), it->second);
      if (tree.KeepsCounts()) {
        ASSERT_EQ(at.KeysBefore, n);
      }
      step = tree.StepForward(at);
    }
    EXPECT_EQ(step, TStep::kEnd);
    TLeafPosition last = tree.Last();
    EXPECT_EQ(TKey(last.Key(), last.Key() + FKeySize), FRef.rbegin()->first);
    int back = 0;
    // The reverse walk is limited to 300 keys, and it stops early if a step does not move.
    for (auto it = FRef.rbegin(); it != FRef.rend() && back < 300; ++it, ++back) {
      ASSERT_EQ(TKey(last.Key(), last.Key() + FKeySize), it->first);
      if (tree.StepBackward(last) != TStep::kMoved) break;
    }
  }

  // The number of reference keys below `key`; for a present key this is its zero-based position.
  std::int64_t Rank(const TKey& key) { return std::distance(FRef.begin(), FRef.lower_bound(key)); }

  void VerifyPresent(TBTree& tree, const TKey& key) {
    ASSERT_TRUE(tree.FindKey(key.data()));
    TLeafPosition at = tree.LocateFirstNotBelow(key.data());
    ASSERT_TRUE(at.Exact);
    EXPECT_EQ(at.RecordNo(), FRef.at(key));
    TLeafPosition last = tree.LocateLastNotAbove(key.data());
    ASSERT_TRUE(last.Exact);
    if (!tree.KeepsCounts()) return;
    const std::int64_t rank = Rank(key);
    EXPECT_EQ(at.KeysBefore, rank);
    EXPECT_EQ(last.KeysBefore, rank);
    // LocateSequence takes rank + 1 because sequence numbers start at 1.
    TLeafPosition back = tree.LocateSequence(rank + 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(TKey(back.Key(), back.Key() + FKeySize), key);
  }

  void VerifyAbsent(TBTree& tree, const TKey& key) {
    EXPECT_FALSE(tree.FindKey(key.data()));
    // `above` is the first reference key not below the probe. A last key not above the probe
    // exists only if `above` is not the first key.
    const auto above = FRef.lower_bound(key);
    TLeafPosition next = tree.SeekFirstNotBelow(key.data());
    ASSERT_EQ(static_cast<bool>(next), above != FRef.end());
    if (next) {
      EXPECT_EQ(TKey(next.Key(), next.Key() + FKeySize), above->first);
      if (tree.KeepsCounts()) {
        EXPECT_EQ(next.KeysBefore, Rank(key));
      }
    }
    TLeafPosition prev = tree.SeekLastNotAbove(key.data());
    ASSERT_EQ(static_cast<bool>(prev), above != FRef.begin());
    if (prev) {
      EXPECT_EQ(TKey(prev.Key(), prev.Key() + FKeySize), std::prev(above)->first);
    }
  }

  void VerifyRange(TBTree& tree) {
    // Both bounds are present keys, swapped into order if needed. The bitmap is sized by the
    // largest row id given out so far.
    TKey low = FKeysList[Pick()], high = FKeysList[Pick()];
    if (TLess{FKeys}(high, low)) std::swap(low, high);
    TRecordsBitmap bitmap;
    bitmap.SetSize(FLastRowId);
    tree.CollectKeyRange(low.data(), high.data(), bitmap);
    std::int32_t expected = 0;
    // The range includes both bounds. Every row in it must be set, and the matching count shows no
    // row outside the range was set.
    for (auto it = FRef.lower_bound(low); it != FRef.upper_bound(high); ++it) {
      ++expected;
      ASSERT_TRUE(bitmap.Contains(it->second));
    }
    EXPECT_EQ(bitmap.Count(), expected);
  }

  const TModelCase& FCase;
  std::mt19937 FRandom;
  TTreeFixture FFix;
  int FSlot = 0;
  const TKeyContext* FKeys = nullptr;
  std::uint16_t FKeySize = 0;
  TRef FRef{TLess{nullptr}};
  TRef FDeleted{TLess{nullptr}};
  std::vector<TKey> FKeysList;
  std::int32_t FLastRowId = 0;
  int FStep = 0;
};

class BTreeModelTest : public ::testing::TestWithParam<TModelCase> {};

TEST_P(BTreeModelTest, RandomChangesKeepTheTreeEqualToTheReference) {
  TModel model(GetParam(), 20240601u);
  model.Run();
}

// The guesses come from whichever descent went before (another key, the
// other index, a tree that split or shrank since, pages read again): the
// answers must be the searches' own.
TEST_P(BTreeModelTest, RandomChangesThroughAGuidedPathKeepTheTreeEqualToTheReference) {
  // This test uses a different seed from the unguided one, so the two runs change the trees
  // differently.
  TModel model(GetParam(), 20240602u, true);
  model.Run();
}

// Test names keep only the letters and digits of Name.
INSTANTIATE_TEST_SUITE_P(Indexes, BTreeModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TModelCase>& param) {
                           std::string name;
                           for (const char* p = param.param.Name; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace rizoda
