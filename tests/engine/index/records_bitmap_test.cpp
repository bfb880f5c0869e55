/*
 * Checks TRecordsBitmap, a set of record numbers from 1 to Size stored in 32-bit words, and
 * TRecordsBitmapStack, which hands out and takes back such sets. Fixed examples pin down the word
 * layout, the buffer growth, counting, stepping and the set operations with sets of other sizes.
 * Randomized tests compare every query with a plain vector<bool> model, both after random filling
 * and after random sequences of operations. The model sequence also checks that no word outside
 * FirstWord and EndWord holds a member. The last test checks that bitmaps taken from the pool come
 * back empty and that the pool keeps at most 64 spares.
 */
#include "engine/index/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace rizoda {
namespace {

TEST(RecordsBitmap, NewAndSized) {
  TRecordsBitmap b;
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.BufferSize(), 0u);
  // 40 records need two 32-bit words, so RoundedSize is 64. The buffer is taken in steps, and two
  // words still fit in the first step of 256.
  b.SetSize(40);
  EXPECT_EQ(b.Size(), 40);
  EXPECT_EQ(b.RoundedSize(), 64);
  EXPECT_EQ(b.WordCount(), 2u);
  EXPECT_EQ(b.BufferSize(), 256u);
  EXPECT_EQ(b.Count(), 0);
  // 2049 records need 65 words, one more than the first step holds, so the buffer grows to a
  // second step of 512.
  b.SetSize(64 * 32 + 1);  // 65 words: two buffer steps
  EXPECT_EQ(b.WordCount(), 65u);
  EXPECT_EQ(b.BufferSize(), 512u);
  b.SetSize(10);  // shrinking frees nothing
  EXPECT_EQ(b.BufferSize(), 512u);
  // Size 0 releases the buffer, and a negative size is stored as 0.
  b.SetSize(0);
  EXPECT_EQ(b.BufferSize(), 0u);
  b.SetSize(-7);
  EXPECT_EQ(b.Size(), 0);
}

TEST(RecordsBitmap, RecordZeroAndBelowAreNeverMembers) {
  TRecordsBitmap b;
  b.SetSize(40);
  // Records are numbered from 1, so Include and Exclude ignore 0 and negative numbers.
  b.Include(0);
  b.Include(-5);
  EXPECT_EQ(b.Count(), 0);
  EXPECT_FALSE(b.Contains(0));
  EXPECT_FALSE(b.Contains(-1));
  b.Exclude(0);
  EXPECT_EQ(b.Count(), 0);
}

TEST(RecordsBitmap, WordLayout) {
  // Record r is bit (r - 1) % 32 of word (r - 1) / 32, least significant first.
  TRecordsBitmap b;
  b.SetSize(40);
  for (int r : {1, 3, 32, 33, 40}) b.Include(r);
  // Records 1 and 3 set bits 0 and 2, making 5, and record 32 sets bit 31, giving 0x80000005. In
  // word 1, record 33 sets bit 0 and record 40 sets bit 7, giving 0x81.
  EXPECT_EQ(b.Word(0), 0x80000005u);
  EXPECT_EQ(b.Word(1), 0x00000081u);
}

TEST(RecordsBitmap, ExamplesOfThreeMembers) {
  TRecordsBitmap b;
  b.SetSize(40);
  for (int r : {3, 5, 40}) b.Include(r);
  EXPECT_EQ(b.Count(), 3);
  // CountBefore(r) counts the members below r: only 3 lies below 5, and all three lie below 41.
  EXPECT_EQ(b.CountBefore(5), 1);
  EXPECT_EQ(b.CountBefore(41), 3);
  EXPECT_EQ(b.CountBefore(1), 0);
  EXPECT_EQ(b.CountBefore(3), 0);
  EXPECT_EQ(b.CountBefore(4), 1);

  std::int32_t position = 0;
  std::int32_t counter = 10;
  // From position 0, two steps visit 3 and then 5, so the position ends on 5 and the counter rises
  // by two. The call returns true because both steps were found.
  EXPECT_TRUE(b.StepForward(position, 2, counter));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(counter, 12);
  // Only 40 remains past 5, so the step stops there, adds one to the counter and returns false.
  EXPECT_FALSE(b.StepForward(position, 2, counter));
  EXPECT_EQ(position, 40);
  EXPECT_EQ(counter, 13);

  position = 41;
  counter = 3;
  // Starting past the size, three steps back visit 40, 5 and 3, and the counter falls by three.
  EXPECT_TRUE(b.StepBackward(position, 3, counter));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(counter, 0);
  // No member lies below 3, so a failed step leaves the position where it was.
  EXPECT_FALSE(b.StepBackward(position, 1, counter));
  EXPECT_EQ(position, 3);

  // NextMember and PriorMember include r itself and return 0 when no member is found. NthMember
  // counts from 1 and returns 0 when there are fewer members.
  EXPECT_EQ(b.NextMember(4), 5);
  EXPECT_EQ(b.NextMember(41), 0);
  EXPECT_EQ(b.PriorMember(39), 5);
  EXPECT_EQ(b.PriorMember(2), 0);
  EXPECT_EQ(b.NthMember(3), 40);
  EXPECT_EQ(b.NthMember(4), 0);
}

TEST(RecordsBitmap, InvertCountsOnlyRecordsOfTheSet) {
  TRecordsBitmap b;
  b.SetSize(40);
  b.Include(3);
  // Invert complements only records 1 to 40, so the 39 other records become members.
  b.Invert();
  EXPECT_EQ(b.Count(), 39);
  EXPECT_FALSE(b.Contains(3));
  // Growing afterwards brings in no member that was never given.
  b.SetSize(100);
  EXPECT_EQ(b.Count(), 39);
  EXPECT_FALSE(b.Contains(41));
  b.Fill();
  EXPECT_EQ(b.Count(), 100);
  b.SetSize(50);
  b.SetSize(100);
  // Shrinking to 50 dropped records 51 to 100, and growing back brings none of them back.
  EXPECT_EQ(b.Count(), 50) << "shrinking drops the members past the new size";
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
}

TEST(RecordsBitmap, IncludePastSizeGrowsInsteadOfWritingOutside) {
  TRecordsBitmap b;
  b.SetSize(10);
  // Including a record past the size grows the set to that record, instead of writing past its
  // words.
  b.Include(5000);
  EXPECT_EQ(b.Size(), 5000);
  EXPECT_TRUE(b.Contains(5000));
  EXPECT_EQ(b.Count(), 1);
  EXPECT_FALSE(b.Contains(5001));
  b.Exclude(6000);  // past the size: nothing to clear
  EXPECT_EQ(b.Size(), 5000);
}

TEST(RecordsBitmap, SetOperationsWithSetsOfOtherSizes) {
  TRecordsBitmap a;
  TRecordsBitmap small;
  a.SetSize(100);
  small.SetSize(40);
  for (int r : {1, 39, 40, 41, 99}) a.Include(r);
  small.Fill();

  TRecordsBitmap and_result;
  and_result.Assign(a);
  EXPECT_EQ(and_result.BufferSize(), a.BufferSize());
  // Records past 40 count as absent from small, so only 1, 39 and 40 of a survive.
  and_result.IntersectWith(small);  // records past 40 are absent from `small`
  EXPECT_EQ(and_result.Count(), 3);
  EXPECT_FALSE(and_result.Contains(41));

  TRecordsBitmap or_result;
  or_result.SetSize(40);
  // The union keeps the target's size of 40, so a's members 41 and 99 are dropped and stay dropped
  // when the set grows.
  or_result.UnionWith(a);  // a's members past 40 stay out of a 40-record set
  EXPECT_EQ(or_result.Count(), 3);
  or_result.SetSize(100);
  EXPECT_EQ(or_result.Count(), 3);

  TRecordsBitmap big;
  big.SetSize(100);
  big.UnionWith(small);
  EXPECT_EQ(big.Count(), 40);
}

// Randomized comparison against a plain reference across word boundaries,
// dense and sparse.
class TReference {
 public:
  // Bit r stands for record r directly, and slot 0 is never used, so Size() is one less than the
  // vector.
  explicit TReference(int size) : FBits(static_cast<std::size_t>(size) + 1) {}
  bool Has(int r) const { return r >= 1 && r < static_cast<int>(FBits.size()) && FBits[r]; }
  void Set(int r, bool v) { FBits[r] = v; }
  int Size() const { return static_cast<int>(FBits.size()) - 1; }
  int CountBefore(int r) const {
    int n = 0;
    for (int i = 1; i < r && i <= Size(); ++i) n += Has(i);
    return n;
  }
  // Expected end of a step: position, counter change, moved all.
  void Step(int& position, int n, int& counter, bool& all, int direction) const {
    int visited = 0;
    // The first record looked at is the one next to the position, moved into 1..Size. Starting
    // positions outside the set therefore still step over real records.
    int first = direction > 0 ? std::max(position + 1, 1) : std::min(position - 1, Size());
    for (int r = first; visited < n && r >= 1 && r <= Size(); r += direction) {
      if (Has(r)) {
        position = r;
        ++visited;
      }
    }
    counter += direction * visited;
    // The position ends on the last member visited. With n = 0 nothing is visited, so all is true
    // and the position is unchanged.
    all = visited == n;
  }

 private:
  std::vector<bool> FBits;
};

TEST(RecordsBitmap, RestrictToKeepsOnlyListedMembers) {
  TRecordsBitmap b;
  b.SetSize(100);
  for (std::int32_t r : {1, 5, 32, 33, 64, 99, 100}) b.Include(r);
  // Unordered, repeated, not members, outside the set.
  b.RestrictTo({100, 5, 5, 6, 0, -3, 101, 33, 2147483647});
  EXPECT_EQ(b.Count(), 3);
  for (std::int32_t r : {5, 33, 100}) EXPECT_TRUE(b.Contains(r)) << r;
  EXPECT_EQ(b.Size(), 100);
  // An empty list removes every member.
  b.RestrictTo({});
  EXPECT_EQ(b.Count(), 0);
}

TEST(RecordsBitmap, AssignCountingCopiesAndCounts) {
  for (std::int32_t size : {0, 1, 31, 32, 33, 64, 65, 1000}) {
    TRecordsBitmap a;
    a.SetSize(size);
    for (std::int32_t r = 1; r <= size; r += 3) a.Include(r);
    TRecordsBitmap b;
    b.SetSize(2000);
    // The target starts full and larger than every source, so any leftover word from the fill
    // would show up in the comparison.
    b.Fill();  // everything of the old contents goes
    // AssignCounting returns the new member count and copies the source's size and buffer size as
    // well as its members.
    EXPECT_EQ(b.AssignCounting(a), a.Count()) << size;
    EXPECT_EQ(b.Size(), size);
    EXPECT_EQ(b.BufferSize(), a.BufferSize());
    EXPECT_EQ(b.Count(), a.Count());
    for (std::int32_t r = 1; r <= size; ++r) ASSERT_EQ(b.Contains(r), a.Contains(r)) << r;
  }
}

TEST(RecordsBitmap, RandomizedAgainstReference) {
  std::mt19937 rng(20240611);
  for (double density : {0.0, 0.02, 0.5, 0.97, 1.0}) {
    // The sizes sit on both sides of word boundaries, so partial last words are tested next to
    // full ones.
    for (int size : {1, 31, 32, 33, 64, 95, 500, 2113}) {
      TRecordsBitmap b;
      b.SetSize(size);
      TReference ref(size);
      std::bernoulli_distribution member(density);
      for (int r = 1; r <= size; ++r) {
        if (member(rng)) {
          b.Include(r);
          ref.Set(r, true);
        }
      }
      // Runs of all-ones and all-zero words in the middle.
      if (size > 200) {
        // Records 65 to 160 fill words 2 to 4 completely, and records 161 to 200 clear word 5 and
        // part of word 6, whatever the density.
        for (int r = 65; r <= 160; ++r) {
          b.Include(r);
          ref.Set(r, true);
        }
        for (int r = 161; r <= 200; ++r) {
          b.Exclude(r);
          ref.Set(r, false);
        }
      }
      SCOPED_TRACE(::testing::Message() << "size " << size << " density " << density);
      ASSERT_EQ(b.Count(), ref.CountBefore(size + 1));
      // Queries range from -2 to size + 3, so positions outside the set are asked too.
      std::uniform_int_distribution<int> any(-2, size + 3);
      std::uniform_int_distribution<int> steps(0, 80);
      for (int i = 0; i < 300; ++i) {
        int r = any(rng);
        ASSERT_EQ(b.Contains(r), ref.Has(r)) << r;
        ASSERT_EQ(b.CountBefore(r), ref.CountBefore(r)) << r;
        for (int direction : {1, -1}) {
          std::int32_t position = any(rng);
          int n = steps(rng);
          std::int32_t counter = 1000;
          int want_position = position;
          int want_counter = counter;
          bool want_all = false;
          ref.Step(want_position, n, want_counter, want_all, direction);
          bool all = direction > 0 ? b.StepForward(position, n, counter)
                                   : b.StepBackward(position, n, counter);
          ASSERT_EQ(all, want_all)
              << "dir " << direction << " from " << want_position << " n " << n;
          ASSERT_EQ(position, want_position);
          ASSERT_EQ(counter, want_counter);
        }
        int next = 0;
        for (int k = std::max(r, 1); k <= size && next == 0; ++k) next = ref.Has(k) ? k : 0;
        ASSERT_EQ(b.NextMember(r), next) << r;
        int prior = 0;
        for (int k = std::min(r, size); k >= 1 && prior == 0; --k) prior = ref.Has(k) ? k : 0;
        ASSERT_EQ(b.PriorMember(r), prior) << r;
        // For negative r the remainder is negative, and the max lifts it to 1.
        int nth = std::max(1, r % 50);
        int want_nth = 0;
        for (int k = 1, seen = 0; k <= size && want_nth == 0; ++k) {
          if (ref.Has(k) && ++seen == nth) want_nth = k;
        }
        ASSERT_EQ(b.NthMember(nth), want_nth) << nth;
      }
      // Invert is the complement within the size.
      b.Invert();
      // After Invert, the members are exactly the records the reference lacked.
      ASSERT_EQ(b.Count(), size - ref.CountBefore(size + 1));
    }
  }
}

// Sets of a few members among many slots are cleared, copied, counted and
// walked over the words that may hold members only, and a full set knows it
// is full: after any sequence of operations the members must still be
// exactly those of a plain model, no word outside the bounds may hold a
// member, and a set that says it is full must be.
TEST(RecordsBitmap, RandomOperationSequencesAgreeWithAModel) {
  using TModel = std::vector<bool>;  // index r - 1 for record r
  // The model stores record r at index r − 1, and its size is the set's size.
  const auto check = [](const TRecordsBitmap& b, const TModel& m, int step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    ASSERT_EQ(b.Size(), static_cast<std::int32_t>(m.size()));
    ASSERT_LE(b.EndWord(), b.WordCount());
    for (std::uint32_t w = 0; w < b.WordCount(); ++w) {
      // Words before FirstWord or from EndWord onward must hold no member.
      if (w < b.FirstWord() || w >= b.EndWord()) {
        ASSERT_EQ(b.Word(w), 0u) << w;
      }
    }
    std::vector<std::int32_t> members;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (m[i]) members.push_back(static_cast<std::int32_t>(i + 1));
    }
    ASSERT_EQ(b.Count(), static_cast<std::int32_t>(members.size()));
    if (b.Full()) {
      ASSERT_EQ(b.Count(), b.Size());
    }
    std::vector<std::int32_t> walked;
    for (std::int32_t r = b.NextMember(1); r != 0; r = b.NextMember(r + 1)) walked.push_back(r);
    ASSERT_EQ(walked, members);
    walked.clear();
    for (std::int32_t r = b.PriorMember(b.Size()); r != 0; r = b.PriorMember(r - 1)) {
      walked.insert(walked.begin(), r);
    }
    ASSERT_EQ(walked, members);
    std::int32_t position = 0;
    std::int32_t counter = 0;
    // Asking for one more step than there are members must fail and count every member exactly
    // once.
    const bool all = b.StepForward(position, static_cast<std::int32_t>(members.size()) + 1, counter);
    ASSERT_FALSE(all);
    ASSERT_EQ(counter, static_cast<std::int32_t>(members.size()));
    if (!members.empty()) {
      ASSERT_EQ(b.NthMember(static_cast<std::int32_t>(members.size())), members.back());
      ASSERT_EQ(b.CountBefore(members.back()), static_cast<std::int32_t>(members.size()) - 1);
      position = b.Size() + 1;
      counter = 0;
      // Stepping back from past the size over every member must end on the lowest one.
      ASSERT_TRUE(b.StepBackward(position, static_cast<std::int32_t>(members.size()), counter));
      ASSERT_EQ(position, members.front());
    }
  };
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 40; ++round) {
    TRecordsBitmap a;
    TRecordsBitmap b;
    TModel ma;
    TModel mb;
    // Even rounds use sizes under 300 and odd rounds sizes under 5000, so both small sets and sets
    // spanning many words are tested.
    const int scale = round % 2 == 0 ? 300 : 5000;
    for (int step = 0; step < 120; ++step) {
      // `b` changes a little too, so that the two sets' bounds differ.
      if (pick(3) == 0) {
        // b's size and members change in about one step in three, so a is combined with sets of
        // changing bounds.
        const int size = pick(scale);
        b.SetSize(size);
        mb.resize(static_cast<std::size_t>(size));
        for (int k = pick(4); k > 0 && size > 0; --k) {
          const int r = 1 + pick(size);
          b.Include(r);
          mb[static_cast<std::size_t>(r - 1)] = true;
        }
        if (pick(8) == 0) {
          b.Fill();
          mb.assign(mb.size(), true);
        }
      }
      const int size = static_cast<int>(ma.size());
      switch (pick(12)) {
        case 0: {  // grow or shrink, sometimes to nothing
          const int n = pick(6) == 0 ? 0 : pick(scale);
          a.SetSize(n);
          ma.resize(static_cast<std::size_t>(n));
          break;
        }
        case 1: {  // a few records in or out
          const bool member = pick(2) == 0;
          for (int k = 1 + pick(6); k > 0 && size > 0; --k) {
            const int r = 1 + pick(size);
            if (member) {
              a.Include(r);
            } else {
              a.Exclude(r);
            }
            ma[static_cast<std::size_t>(r - 1)] = member;
          }
          break;
        }
        case 2:
          a.Clear();
          ma.assign(ma.size(), false);
          break;
        case 3:
          a.Fill();
          ASSERT_TRUE(a.Full());
          ma.assign(ma.size(), true);
          break;
        case 4:
          a.Invert();
          ma.flip();
          break;
        case 5:
          a.IntersectWith(b);
          // Records past b's size count as absent from b, so they leave a.
          for (std::size_t i = 0; i < ma.size(); ++i) ma[i] = ma[i] && i < mb.size() && mb[i];
          break;
        case 6:
          a.UnionWith(b);
          // Only records within both sizes can join, and a's size stays the same.
          for (std::size_t i = 0; i < ma.size() && i < mb.size(); ++i) ma[i] = ma[i] || mb[i];
          break;
        case 7:
          a.Assign(b);
          ma = mb;
          ASSERT_EQ(a.BufferSize(), b.BufferSize());
          break;
        case 8:
          ASSERT_EQ(a.AssignCounting(b), b.Count());
          ma = mb;
          break;
        case 9: {
          std::vector<std::int32_t> list;
          // The numbers run from −1 to size + 1, so zero, negative and too-large records appear in
          // the list alongside real ones.
          for (int k = pick(8); k > 0; --k) list.push_back(pick(size + 3) - 1);
          a.RestrictTo(list);
          TModel kept(ma.size(), false);
          for (const std::int32_t r : list) {
            const auto i = static_cast<std::size_t>(r - 1);
            if (r >= 1 && r <= size) kept[i] = ma[i];
          }
          ma = kept;
          break;
        }
        case 10:
          // The set drops to size 0, and the model is emptied to match.
          a.ResetKeepingBuffer();
          ma.clear();
          break;
        default:
          if (size > 0) {  // a member past the size grows the set
            const int r = size + 1 + pick(40);
            a.Include(r);
            ma.resize(static_cast<std::size_t>(r));
            ma[static_cast<std::size_t>(r - 1)] = true;
          }
          break;
      }
      check(a, ma, step);
      // An ASSERT inside the lambda leaves only the lambda, so the test stops here once a check
      // has failed.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(RecordsBitmapStack, AcquiredBitmapsAreEmptyAndSparesAreCapped) {
  TRecordsBitmapStack pool;
  std::vector<std::unique_ptr<TRecordsBitmap>> held;
  std::set<TRecordsBitmap*> addresses;
  // Each of the 65 bitmaps gets a different member, so a reused bitmap that kept its contents
  // would be caught.
  for (int i = 0; i < 65; ++i) {
    held.push_back(pool.AcquireBitmap());
    held.back()->SetSize(100);
    held.back()->Include(i + 1);
    addresses.insert(held.back().get());
  }
  for (auto& b : held) {
    // ReleaseBitmap takes the unique_ptr by reference and leaves it null once the pool has taken
    // it.
    pool.ReleaseBitmap(b);
    EXPECT_EQ(b, nullptr) << "the caller's reference is cleared";
  }
  // The pool keeps at most 64 spares, so the 65th release destroys its bitmap.
  EXPECT_EQ(pool.SpareCount(), 64u) << "the 65th spare was destroyed";

  // A spare is handed back with size 0. Growing it shows that no member of its earlier use
  // survives.
  std::unique_ptr<TRecordsBitmap> again = pool.AcquireBitmap();
  EXPECT_TRUE(addresses.count(again.get()) == 1) << "a spare is reused";
  EXPECT_EQ(again->Size(), 0);
  EXPECT_EQ(again->Count(), 0);
  again->SetSize(100);
  EXPECT_EQ(again->Count(), 0) << "no member of its earlier use survives";
  EXPECT_EQ(pool.SpareCount(), 63u);

  std::unique_ptr<TRecordsBitmap> none;
  // Releasing a null pointer changes nothing, and the spare count stays 63 until again is
  // released.
  pool.ReleaseBitmap(none);  // ignored
  pool.ReleaseBitmap(again);
  EXPECT_EQ(pool.SpareCount(), 64u);
  {
    // TPooledBitmap takes a bitmap from the pool for its lifetime and returns it when it goes out
    // of scope, so the spare count goes back to 64.
    TPooledBitmap scoped(pool);
    EXPECT_EQ(pool.SpareCount(), 63u);
    scoped->SetSize(8);
    scoped->Fill();
  }
  EXPECT_EQ(pool.SpareCount(), 64u);
}

}  // namespace
}  // namespace rizoda
