/*
 * Exercises the B-tree index through the tree fixture: inserts that split leaves and grow levels,
 * deletes that empty or merge leaves and collapse the root, and searches by key and by sequence
 * number. It also covers stepping between leaves, range collection into bitmaps and lists, reads
 * that restart after a change, and damaged pages, which must raise an index-corruption error
 * rather than hang. Most tests finish with the fixture's checker, which walks the whole file and
 * lists every inconsistency. Page references taken from the fixture are released before the tree
 * is used again.
 */
#include "engine/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace rizoda {
namespace {

using kvltest::PatchFileBytes;
using testing::CodeOf;
using testing::IntKey;
using testing::TDefOptions;
using testing::TextKey;
using testing::TKey;
using testing::TTreeFixture;

// Capacities that follow from the key sizes (4083 entry bytes a page):
constexpr int kIntLeafCapacity = 4083 / 9;    // 453: key 5 + record 4
constexpr int kText200Capacity = 4083 / 210;  // 19: non-unique key 206 + 4

// Joins a gtest fixture with the tree fixture, so each test can use its index slots, page access,
// commit, reopen and checker directly.
class BTreeTest : public ::testing::Test, protected TTreeFixture {
 protected:
  // Inserts every value from `from` to `to` inclusive, and gives each key its own value as the
  // record number. Later checks can then compare RecordNo against the key, for example key 700
  // holding record 700.
  void InsertInts(int slot, int from, int to) {
    TBTree tree = Tree(slot);
    for (int v = from; v <= to; ++v) tree.InsertKey(IntKey(v).data(), v);
  }
  // Unique string(200) keys "K0000".."K<n-1>", ascending.
  static TKey Text(int i) {
    // Sixteen bytes hold "K", four zero-padded digits and the terminator. The padding makes byte
    // order match numeric order below 10000: "K0009" sorts before "K0010".
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    return TextKey(text, 202, true, 0);
  }
  // Turns each checker finding into its own non-fatal failure, so one test reports every problem
  // it meets instead of stopping at the first.
  void ExpectSound() {
    const std::vector<std::string> problems = Check();
    for (const std::string& p : problems) ADD_FAILURE() << p;
  }
};

TEST_F(BTreeTest, FirstKeyCreatesARootLeafWithOneEntry) {
  const int slot = AddIndex(true, {2});
  Tree(slot).InsertKey(IntKey(42).data(), 7);
  TPageRef root = Page(slot, Root(slot));
  EXPECT_EQ(root->PageType(), kPageRootLeaf);
  ASSERT_EQ(root->EntryCount(), 1);
  EXPECT_EQ(root->Value(1), 7);
  // After the insert, the descent path recorded only one level, because the root is itself the
  // leaf.
  EXPECT_EQ(path.Level, 1);
  root.Release();
  EXPECT_TRUE(Tree(slot).FindKey(IntKey(42).data()));
  EXPECT_FALSE(Tree(slot).FindKey(IntKey(41).data()));
}

// With c = 453, inserts 1..453 leave a full root leaf. The 454th key is one more than fits, so it
// forces the first split.
TEST_F(BTreeTest, AscendingInsertsFillLeavesToCapacityPlusOneBeforeSplitting) {
  const int slot = AddIndex(true, {2});
  const int c = kIntLeafCapacity;
  InsertInts(slot, 1, c);
  EXPECT_EQ(Page(slot, Root(slot))->PageType(), kPageRootLeaf);

  InsertInts(slot, c + 1, c + 1);  // c + 1 entries: the first split
  TPageRef root = Page(slot, Root(slot));
  EXPECT_EQ(root->PageType(), kPageRoot);
  ASSERT_EQ(root->EntryCount(), 2);
  // Worked split: (453 + 1) / 2 = 227 entries go right and 454 - 227 = 227 stay left. The root's
  // two entries carry those per-child key counts.
  const int right = (c + 1) / 2;
  EXPECT_EQ(root->Count(1), c + 1 - right);
  EXPECT_EQ(root->Count(2), right);
  EXPECT_EQ(root->Count(1) + root->Count(2), c + 1);
  EXPECT_EQ(Page(slot, root->Value(2))->PageType(), kPageLeaf);
  const std::int32_t last_leaf = root->Value(2);
  root.Release();

  // The right leaf fills to c + 1 again and splits into the same halves.
  InsertInts(slot, c + 2, c + 1 + (c + 1 - right));
  EXPECT_EQ(Page(slot, last_leaf)->EntryCount(), c + 1 - right);
  // Two splits of 454 share the 227 keys between them: 2 * 454 - 227 = 681 keys in total.
  EXPECT_EQ(Tree(slot).KeyTotal(), 2 * (c + 1) - right);
  ExpectSound();
}

TEST_F(BTreeTest, NewSmallestKeyBecomesFirstKeyAlongTheLeftmostPath) {
  const int slot = AddIndex(true, {3});
  TBTree tree = Tree(slot);
  // Keys K0010..K0599 give 590 entries. K0001 then sorts below every one of them, so each page on
  // the leftmost path must take it as its first key.
  for (int i = 10; i < 600; ++i) tree.InsertKey(Text(i).data(), i);
  tree.InsertKey(Text(1).data(), 1);
  int levels = 0;
  for (std::int32_t p = Root(slot); p != 0; ++levels) {
    TPageRef page = Page(slot, p);
    EXPECT_EQ(TKey(page->FirstKey(), page->FirstKey() + 202), Text(1)) << "level " << levels;
    // Value(1) of an inner page is its first child, so the loop descends the leftmost edge until
    // it reaches a leaf.
    p = page->IsLeaf() ? 0 : page->Value(1);
  }
  // Worked depth: 590 keys at 19 a leaf need about 31 leaves. At 19 children an inner page, those
  // leaves need at least two inner pages above them and a root above those.
  EXPECT_GE(levels, 3);  // 590 keys, 19 a page
  ExpectSound();
}

TEST_F(BTreeTest, DeletingTheOnlyKeyFreesTheRootForTheNextInsert) {
  const int slot = AddIndex(true, {2});
  Tree(slot).InsertKey(IntKey(1).data(), 1);
  const std::int32_t root = Root(slot);
  Tree(slot).DeleteKey(IntKey(1).data());
  EXPECT_EQ(Root(slot), 0);
  // The freed root becomes the head of the slot's free chain.
  EXPECT_EQ(file->FreePage(slot), root);
  EXPECT_EQ(Tree(slot).KeyTotal(), 0);
  EXPECT_FALSE(Tree(slot).First());
  Reopen();
  // After a reopen, the next insert takes its root from the free chain, so the old page number
  // comes back and the chain is left empty.
  Tree(slot).InsertKey(IntKey(2).data(), 2);
  EXPECT_EQ(Root(slot), root);
  EXPECT_EQ(file->FreePage(slot), 0);
  ExpectSound();
}

TEST_F(BTreeTest, CompressedLeafStaysUntilItIsEmpty) {
  // With full compression the long shared 150-character prefix shrinks each entry, so a leaf holds
  // far more than the 19 uncompressed keys.
  const int slot = AddIndex(false, {3}, TDefOptions{.Unique = false, .Compression = kCompressFull});
  TBTree tree = Tree(slot);
  const std::string prefix(150, 'P');
  // Long shared prefixes: far more than 19 keys a leaf.
  int n = 0;
  tree.InsertKey(TextKey(prefix + "0", 206, false, 0).data(), 1);
  // Keeps inserting until the root leaf splits. n then counts how many keys the compressed leaf
  // held beyond the first.
  while (Page(slot, Root(slot))->PageType() == kPageRootLeaf) {
    ++n;
    tree.InsertKey(TextKey(prefix + std::to_string(n), 206, false, n).data(), n + 1);
  }
  TPageRef root = Page(slot, Root(slot));
  const std::int32_t left = root->Value(1);
  const std::int32_t right = root->Value(2);
  root.Release();
  const int left_count = Page(slot, left)->EntryCount();
  ASSERT_GT(left_count, kText200Capacity);
  // Delete the left leaf's keys, smallest first, down to one: no merge.
  TLeafPosition first = tree.First();
  std::vector<TKey> keys;
  // Copies the keys out before deleting, because each deletion rewrites the leaf the position
  // points into.
  for (int i = 1; i <= left_count; ++i)
    keys.emplace_back(first.Leaf->Key(i), first.Leaf->Key(i) + 206);
  // Clears the position so nothing from it is used once deletions start changing the leaf.
  first = TLeafPosition();
  for (int i = 0; i + 1 < left_count; ++i) tree.DeleteKey(keys[static_cast<std::size_t>(i)].data());
  EXPECT_EQ(Page(slot, left)->EntryCount(), 1);
  // A leaf left with one compressed entry is not merged into its neighbour; the root still has
  // both children.
  EXPECT_EQ(Page(slot, Root(slot))->EntryCount(), 2);
  ExpectSound();
  // The last one empties it: it goes, and the root with one child collapses.
  tree.DeleteKey(keys.back().data());
  EXPECT_EQ(Root(slot), right);
  EXPECT_EQ(Page(slot, right)->PageType(), kPageRootLeaf);
  ExpectSound();
}

TEST_F(BTreeTest, TwoLevelRootLeftWithOneChildHandsOverToIt) {
  const int slot = AddIndex(true, {2});
  const int c = kIntLeafCapacity;
  // 454 keys split into two leaves of 227 each.
  InsertInts(slot, 1, c + 1);  // two leaves of 227
  TPageRef root = Page(slot, Root(slot));
  const std::int32_t left = root->Value(1);
  root.Release();
  TBTree tree = Tree(slot);
  // The right leaf falls below half (226): the two fit one page and merge.
  tree.DeleteKey(IntKey(c + 1).data());
  tree.DeleteKey(IntKey(c).data());
  EXPECT_EQ(Root(slot), left);
  TPageRef leaf = Page(slot, left);
  EXPECT_EQ(leaf->PageType(), kPageRootLeaf);
  EXPECT_EQ(leaf->EntryCount(), c - 1);
  // As the only leaf, the merged page links to no neighbour on either side.
  EXPECT_EQ(leaf->PrevPage(), 0);
  EXPECT_EQ(leaf->NextPage(), 0);
  leaf.Release();
  ExpectSound();
}

TEST_F(BTreeTest, DeletingAMissingKeyRaises8965AndChangesNothing) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 1000);
  // Commits first, so the later FlushPages result reflects only what the failed calls touched.
  Commit();
  EXPECT_EQ(CodeOf([&] { Tree(slot).DeleteKey(IntKey(5000).data()); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { Tree(slot).ReplaceKey(IntKey(5000).data(), IntKey(1).data(), 1); }),
            RIZODA_INDEXCORRUPT);
  EXPECT_FALSE(file->FlushPages(false));  // no page was touched
  EXPECT_FALSE(file->HeaderChanged());
  EXPECT_EQ(Tree(slot).KeyTotal(), 1000);
  // A freshly added index has no root at all, and deleting from it fails the same way.
  const int empty = AddIndex(false, {4});
  EXPECT_EQ(CodeOf([&] { Tree(empty).DeleteKey(TextKey("x", 26, false, 1).data()); }),
            RIZODA_INDEXCORRUPT);
}

TEST_F(BTreeTest, ReplaceKeyMovesTheRecordToItsNewKey) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 100);
  Tree(slot).ReplaceKey(IntKey(50).data(), IntKey(500).data(), 50);
  // Key 500 is above all of 1..100, so the moved record becomes the last entry, with sequence
  // number 100 out of 100 keys.
  EXPECT_FALSE(Tree(slot).FindKey(IntKey(50).data()));
  TLeafPosition last = Tree(slot).Last();
  EXPECT_EQ(TKey(last.Key(), last.Key() + 5), IntKey(500));
  EXPECT_EQ(last.RecordNo(), 50);
  EXPECT_EQ(last.SequenceNumber(), 100);
}

TEST_F(BTreeTest, LargeInsertGrowsTheCacheByFoursAndTrimCutsItBack) {
  const int slot = AddIndex(true, {3});  // 19 keys a page: a deep tree
  // While the write lock is held, pages are not written out. The cache has to grow to hold the
  // changed pages, and the test expects that growth to come in steps of four above a base of two.
  state.WriteLockHeld = true;
  TBTree tree = Tree(slot);
  for (int i = 0; i < 400; ++i) tree.InsertKey(Text(i).data(), i + 1);
  const int grown = file->Cache().Capacity(slot);
  EXPECT_GT(grown, 2);
  EXPECT_EQ((grown - 2) % 4, 0);
  EXPECT_EQ(file->Cache().Stats().Writes, 0u);  // nothing written under the lock
  state.WriteLockHeld = false;
  Commit();
  // After the commit has written the pages, trimming shrinks the slot's cache back to its base
  // capacity.
  file->TrimPageCache();
  EXPECT_EQ(file->Cache().Capacity(slot), 2);
  EXPECT_EQ(Tree(slot).KeyTotal(), 400);
  ExpectSound();
}

TEST_F(BTreeTest, SequenceNumbersAndTheReverseWalkAgree) {
  const int slot = AddIndex(true, {2});
  // Inserts the even keys 2000 down to 2 in descending order, so key v has sequence number v / 2
  // (key 500 is number 250) and record number v.
  for (int v = 2000; v >= 2; v -= 2) Tree(slot).InsertKey(IntKey(v).data(), v);  // 1000 keys
  TBTree tree = Tree(slot);
  for (const int v : {2, 4, 500, 1000, 1998, 2000}) {
    TLeafPosition at = tree.LocateFirstNotBelow(IntKey(v).data());
    ASSERT_TRUE(at.Exact);
    EXPECT_EQ(at.SequenceNumber(), v / 2);
    // LocateSequence must undo LocateFirstNotBelow, finding the key again from its sequence number
    // alone.
    TLeafPosition back = tree.LocateSequence(v / 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(TKey(back.Key(), back.Key() + 5), IntKey(v));
  }
  // The descent path names each level's position and parent.
  ASSERT_TRUE(tree.FindKey(IntKey(1000).data()));
  // The 1000 keys need three leaves under one root, so the path has two levels. Position[1] is the
  // child's entry in the root and Position[2] is the slot in the leaf.
  ASSERT_EQ(path.Level, 2);
  EXPECT_EQ(path.Parent[1], 0);
  EXPECT_EQ(path.Parent[2], Root(slot));
  TPageRef root = Page(slot, Root(slot));
  TPageRef leaf = Page(slot, root->Value(path.Position[1]));
  EXPECT_EQ(leaf->Value(path.Position[2]), 1000);
  leaf.Release();
  root.Release();
  // Between keys and beyond both ends.
  TLeafPosition between = tree.SeekFirstNotBelow(IntKey(501).data());
  EXPECT_EQ(between.RecordNo(), 502);
  EXPECT_EQ(between.SequenceNumber(), 251);
  EXPECT_EQ(tree.SeekLastNotAbove(IntKey(501).data()).RecordNo(), 500);
  // 2001 is beyond the largest key and 1 is below the smallest (2). Sequence numbers run only from
  // 1 to 1000.
  EXPECT_FALSE(tree.SeekFirstNotBelow(IntKey(2001).data()));
  EXPECT_FALSE(tree.SeekLastNotAbove(IntKey(1).data()));
  EXPECT_FALSE(tree.LocateSequence(0));
  EXPECT_FALSE(tree.LocateSequence(1001));
  EXPECT_EQ(tree.Last().SequenceNumber(), 1000);
}

TEST_F(BTreeTest, StepsCrossLeavesBothWays) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 2000);
  TBTree tree = Tree(slot);
  TLeafPosition at = tree.First();
  int seen = 1;
  // Each kMoved step crosses to the next entry, over leaf boundaries too. Record and sequence both
  // match the running count because keys and records are 1..2000.
  while (tree.StepForward(at) == TStep::kMoved) {
    ++seen;
    ASSERT_EQ(at.RecordNo(), seen);
    ASSERT_EQ(at.SequenceNumber(), seen);
  }
  EXPECT_EQ(seen, 2000);
  EXPECT_EQ(at.RecordNo(), 2000);  // kEnd leaves the position
  while (tree.StepBackward(at) == TStep::kMoved) --seen;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(at.SequenceNumber(), 1);
}

TEST_F(BTreeTest, CollectsTheRecordsOfAKeyRange) {
  const int slot = AddIndex(true, {2});
  // Key v * 10 holds record v, so every range in keys maps to an easily computed range of records.
  for (int v = 1; v <= 3000; ++v) Tree(slot).InsertKey(IntKey(v * 10).data(), v);
  TRecordsBitmap bitmap;
  bitmap.SetSize(3000);
  // Record 1 is set beforehand, so the test can show that collecting clears the bitmap first.
  bitmap.Include(1);  // cleared first
  Tree(slot).CollectKeyRange(IntKey(995).data(), IntKey(25000).data(), bitmap);
  // 995..25000 covers keys 1000..25000, that is records 100..2500, which is 2401 records.
  EXPECT_EQ(bitmap.Count(), 2500 - 100 + 1);
  EXPECT_FALSE(bitmap.Contains(99));
  EXPECT_TRUE(bitmap.Contains(100));
  EXPECT_TRUE(bitmap.Contains(2500));
  EXPECT_FALSE(bitmap.Contains(2501));

  // On one leaf: true when the rest of the page qualified.
  TLeafPosition first = Tree(slot).First();
  TRecordsBitmap part;
  part.SetSize(10);  // record numbers past the set's size are skipped
  // Starting at slot 2 with limit key 40, the call takes keys 20, 30 and 40 (records 2..4). It
  // returns false because the rest of the leaf lies above the limit.
  EXPECT_FALSE(CollectRange(*first.Leaf, 2, IntKey(40).data(), contexts[0], part));
  EXPECT_EQ(part.Count(), 3);
  // From slot 1 with a limit above every key, the whole leaf qualifies, so the call returns true.
  // The bitmap was sized 10, so only records 1..10 are counted.
  EXPECT_TRUE(CollectRange(*first.Leaf, 1, IntKey(1000000).data(), contexts[0], part));
  EXPECT_EQ(part.Count(), 10);

  // The same keys as a list, in index order; ranges that end on a key, between
  // keys, at a leaf's edge and before the first key.
  const int per_leaf = first.Leaf->EntryCount();
  struct TCase {
    int Low, High;
  } cases[] = {{995, 25000}, {10, 10}, {11, 19}, {10, per_leaf * 10},
               {10, per_leaf * 10 + 10}, {1, 5}, {29995, 99999}};
  for (const TCase& k : cases) {
    // Pre-filled with a stray value, so the test can show the list is cleared before collecting.
    std::vector<std::int32_t> records{77};  // cleared first
    Tree(slot).CollectKeyRange(IntKey(k.Low).data(), IntKey(k.High).data(), records);
    std::vector<std::int32_t> expected;
    for (int v = 1; v <= 3000; ++v) {
      if (v * 10 >= k.Low && v * 10 <= k.High) expected.push_back(v);
    }
    EXPECT_EQ(records, expected) << k.Low << ".." << k.High;
  }
  // With a limit the walk gives up past it, across leaves too.
  const int across = per_leaf + 5;  // keys 10 .. across * 10
  for (const std::size_t limit : {std::size_t{0}, std::size_t(across - 1), std::size_t(across)}) {
    std::vector<std::int32_t> records;
    const bool within =
        Tree(slot).CollectKeyRange(IntKey(10).data(), IntKey(across * 10).data(), records, limit);
    EXPECT_EQ(within, limit >= std::size_t(across)) << limit;
    // The walk collects one record past the limit before it gives up. Limit 0 yields 1 record and
    // limit across - 1 yields all across records, both reported as not within; only limit across
    // fits.
    EXPECT_EQ(records.size(), std::min(limit + 1, std::size_t(across))) << limit;
  }
  // Where a key range ends on one leaf: binary search from a position on.
  for (int position = 1; position <= per_leaf + 1; position += 7) {
    for (int limit = 0; limit <= per_leaf + 2; ++limit) {
      // Limit key limit * 10 + 5 falls just after key number limit, so the answer is that key's
      // slot, capped at the leaf's last entry. If the start position's key is already above the
      // limit, the answer is position - 1. For example, position 8 with limit 3 gives 7.
      const int expected = std::max(position - 1, std::min(limit, per_leaf));
      ASSERT_EQ(LastNotAbove(*first.Leaf, position, IntKey(limit * 10 + 5).data(), contexts[0]),
                expected)
          << position << " " << limit;
    }
  }
}

TEST_F(BTreeTest, IndexWithoutCountsTotalsItsLeaves) {
  // Without key counts the tree has nothing to answer sequence lookups with. Its total has to come
  // from counting leaf entries instead.
  const int slot = AddIndex(false, {4}, TDefOptions{.Unique = false, .NoKeyCounts = true});
  TBTree tree = Tree(slot);
  EXPECT_FALSE(tree.KeepsCounts());
  for (int i = 0; i < 700; ++i)
    tree.InsertKey(TextKey("v" + std::to_string(i % 7), 26, false, i).data(), i + 1);
  EXPECT_EQ(tree.KeyTotal(), 700);
  EXPECT_EQ(CodeOf([&] { tree.LocateSequence(1); }), RIZODA_INDEXCORRUPT);
  ExpectSound();
}

// --- Restarts -----------------------------------------------------------------------------

class TChangeHook : public TReadHook {
 public:
  explicit TChangeHook(TIndexFile& file) : FFile(file) {}
  // Counts every call. While Changes is positive, it drops the file's cached pages and reports a
  // change, which sends the reading tree back to the start; once Changes reaches zero it reports
  // none.
  bool BeginRead() override {
    ++Calls;
    if (Changes == 0) return false;
    --Changes;
    FFile.DiscardPages(false);
    return true;
  }
  int Calls = 0;
  int Changes = 0;

 private:
  TIndexFile& FFile;
};

TEST_F(BTreeTest, ReadsStartOverAfterAChangeAndChangesRefuseIt) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 2000);
  Reopen();
  TChangeHook hook(*file);
  hook.Changes = 2;
  // The search survives two forced restarts and still finds the key, and in doing so it uses up
  // both changes.
  EXPECT_TRUE(Tree(slot, &hook).FindKey(IntKey(1500).data()));
  EXPECT_EQ(hook.Changes, 0);
  hook.Changes = 1;
  EXPECT_EQ(Tree(slot, &hook).LocateFirstNotBelow(IntKey(700).data()).SequenceNumber(), 700);

  file->DiscardPages(false);
  hook.Changes = 1;
  // With the write lock held, an insert does not start over on a change; it gives up with an
  // index-corruption error.
  state.WriteLockHeld = true;
  EXPECT_EQ(CodeOf([&] { Tree(slot, &hook).InsertKey(IntKey(5000).data(), 5000); }),
            RIZODA_INDEXCORRUPT);
}

TEST_F(BTreeTest, StepAcrossAChangeAsksForARestartAndKeepsThePosition) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 1000);
  Reopen();
  TChangeHook hook(*file);
  TBTree tree = Tree(slot, &hook);
  TLeafPosition at = tree.First();
  // Puts the position on the first leaf's last entry, so the next step has to cross to the
  // following leaf, where the change is noticed.
  at.Slot = at.Leaf->EntryCount();
  const std::int32_t record = at.RecordNo();
  hook.Changes = 1;
  // The interrupted step leaves the position where it was, so the caller can simply try the step
  // again.
  EXPECT_EQ(tree.StepForward(at), TStep::kRestart);
  EXPECT_EQ(at.RecordNo(), record);
  EXPECT_EQ(tree.StepForward(at), TStep::kMoved);
  EXPECT_EQ(at.RecordNo(), record + 1);
}

// --- Damaged files --------------------------------------------------------------------------

struct TDamage {
  const char* Name;
  // Where to write, from the tree's pages: (root, first leaf, second leaf).
  std::function<void(const std::string& file, std::int32_t root, std::int32_t leaf1,
                     std::int32_t leaf2)>
      Patch;
};

// Copies the value's four bytes in host byte order, ready for patching into the file.
std::string Le32(std::int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
// File offset of a byte inside a page: page number times page size plus the offset, cast to long
// for PatchFileBytes.
long PageAt(std::int32_t page, std::size_t offset) {
  return static_cast<long>(static_cast<std::size_t>(page) * kIndexPageSize + offset);
}

TEST_F(BTreeTest, DamagedPagesRaise8965AndTheCheckerNamesThem) {
  // Root entry: key 5 bytes, child 4, count 4; child of entry 1 at 13 + 5.
  const std::size_t child1 = ph::kEntries + 5;
  const TDamage cases[] = {
      {"child link 0",
       [&](auto& f, auto root, auto, auto) { PatchFileBytes(f, PageAt(root, child1), Le32(0)); }},
      {"child link past the end",
       [&](auto& f, auto root, auto, auto) {
         PatchFileBytes(f, PageAt(root, child1), Le32(99999));
       }},
      {"child link to the root",
       [&](auto& f, auto root, auto, auto) {
         PatchFileBytes(f, PageAt(root, child1), Le32(root));
       }},
      {"entry count beyond capacity",
       [&](auto& f, auto, auto leaf1, auto) {
         PatchFileBytes(f, PageAt(leaf1, ph::kEntryCount), std::string("\xF0\x01", 2));
       }},
      {"leaf emptied",
       [&](auto& f, auto, auto leaf1, auto) {
         PatchFileBytes(f, PageAt(leaf1, ph::kEntryCount), std::string("\0\0", 2));
       }},
  };
  for (const TDamage& damage : cases) {
    // Each case builds its own fixture, so damage from one case never reaches the next.
    TTreeFixture fx;
    const int slot = fx.AddIndex(true, {2});
    TBTree tree = fx.Tree(slot);
    for (int v = 1; v <= 1000; ++v) tree.InsertKey(IntKey(v).data(), v);
    fx.Commit();
    TPageRef root = fx.Page(slot, fx.Root(slot));
    const std::int32_t root_no = root->PageNo(), leaf1 = root->Value(1), leaf2 = root->Value(2);
    root.Release();
    // Drops the cached pages so the patched bytes are read back from the file instead of from
    // memory.
    fx.file->DiscardPages(false);
    damage.Patch(fx.name, root_no, leaf1, leaf2);
    // Both a read and a write that meet the damage must fail with index corruption, and the
    // checker must report it as well.
    EXPECT_EQ(CodeOf([&] { fx.Tree(slot).FindKey(IntKey(1).data()); }), RIZODA_INDEXCORRUPT)
        << damage.Name;
    EXPECT_EQ(CodeOf([&] { fx.Tree(slot).InsertKey(IntKey(0).data(), 0); }), RIZODA_INDEXCORRUPT)
        << damage.Name;
    EXPECT_FALSE(fx.Check().empty()) << damage.Name;
  }
}

TEST_F(BTreeTest, LoopsInLinksEndInAnErrorNotAHang) {
  const int slot = AddIndex(true, {3});
  TBTree tree = Tree(slot);
  // With 19 keys a page, 600 keys give a root over inner pages over leaves, so the root's first
  // child is an inner page.
  for (int i = 0; i < 600; ++i) tree.InsertKey(Text(i).data(), i + 1);
  Commit();
  TPageRef root = Page(slot, Root(slot));
  const std::int32_t inner = root->Value(1);
  root.Release();
  TPageRef inner_page = Page(slot, inner);
  ASSERT_EQ(inner_page->PageType(), kPageInner);
  const std::int32_t leaf = inner_page->Value(1);
  inner_page.Release();
  file->DiscardPages(false);
  // An inner page whose first child is itself: the descent never reaches a
  // leaf.
  PatchFileBytes(name, PageAt(inner, ph::kEntries + 202), Le32(inner));
  EXPECT_EQ(CodeOf([&] { Tree(slot).First(); }), RIZODA_INDEXCORRUPT);
  EXPECT_FALSE(Check().empty());
  // Puts the child link back, so the second case meets only the leaf-chain damage.
  PatchFileBytes(name, PageAt(inner, ph::kEntries + 202), Le32(leaf));
  // A leaf whose next link points back to itself.
  PatchFileBytes(name, PageAt(leaf, ph::kNextPage), Le32(leaf));
  file->DiscardPages(false);
  TLeafPosition at = Tree(slot).First();
  // Moves to the first leaf's last entry, so the next step follows the damaged next link.
  at.Slot = at.Leaf->EntryCount();
  EXPECT_EQ(CodeOf([&] { Tree(slot).StepForward(at); }), RIZODA_INDEXCORRUPT);
  EXPECT_FALSE(Check().empty());
}

TEST_F(BTreeTest, CheckerFindsBrokenChainsAndStrayPages) {
  const int slot = AddIndex(true, {2});
  InsertInts(slot, 1, 1000);
  Commit();
  EXPECT_TRUE(Check().empty());
  // A free chain that runs into a page of the tree.
  file->SetFreePage(slot, Root(slot));
  EXPECT_FALSE(Check().empty());
  file->SetFreePage(slot, 0);
  // A page no index reaches.
  TPage* stray = file->AllocPage(slot);
  file->ReleasePage(stray);
  const std::vector<std::string> problems = Check();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("reached by no index"), std::string::npos) << problems[0];
  // Turning the unreachable-page check off makes the file pass, which shows the stray page was the
  // only finding.
  EXPECT_TRUE(Check({.Unreachable = false}).empty());
}

}  // namespace
}  // namespace rizoda
