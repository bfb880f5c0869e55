// A cursor's visible set alone, driven through a reader over a model table
// (records by slot, each with one integer key, a range over the keys, the
// change counters): membership kept right through inserts, changes and
// deletes beside a std::set, a rebuild agreeing with the kept set, the
// visible order's validity across changes of the table's counters and of
// the bitmaps, own writes carrying the order over their change, and the
// visible keys of a sparse filter.
#include "engine/cursor/visible_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/field_type.h"
#include "tests/engine/index/index_test_support.h"

namespace rizoda {
namespace {

using testing::Definition;
using testing::KeyContext;
using testing::TTestTable;

// One integer field, a unique index on it.
const TTestTable& Shape() {
  static const TTestTable table{{kTypeInteger}};
  return table;
}

class TModelReader final : public TVisibleSetReader {
 public:
  TModelReader() : FKeys(KeyContext(Shape(), 1, Definition(Shape(), "V", {1}))) {}

  // --- The model ---------------------------------------------------------------------
  std::int32_t Slots = 0;
  std::map<std::int32_t, std::int32_t> Values;  // record number -> key value
  bool Physical = true;
  bool RangeOn = false;
  std::int32_t Low = 0;
  std::int32_t High = 0;
  TChangeCounters Counters;
  // ReadKey calls so far, and the one (1-based) at which another program's
  // change is found (0: never).
  int Reads = 0;
  int ChangeAtRead = 0;
  bool NoKey = false;

  std::vector<std::uint8_t> Image(std::int32_t record_no) const {
    std::vector<std::uint8_t> r = Shape().Record(record_no);
    Shape().SetInt32(r, 1, Values.at(record_no));
    return r;
  }
  bool Inside(std::int32_t value) const { return !RangeOn || (value >= Low && value <= High); }
  // Sequence numbers of the keys of `shown` records among all records.
  std::vector<std::int32_t> Sequences(const std::function<bool(std::int32_t)>& shown) const {
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;  // value, record
    for (auto [r, v] : Values) keys.emplace_back(v, r);
    std::sort(keys.begin(), keys.end());
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (shown(keys[i].second)) out.push_back(static_cast<std::int32_t>(i + 1));
    }
    return out;
  }

  // --- TVisibleSetReader -------------------------------------------------------------
  std::int32_t SlotCount() override { return Slots; }
  std::int32_t RecordCount() override { return static_cast<std::int32_t>(Values.size()); }
  const TChangeCounters& Snapshot() const override { return Counters; }
  void CollectDeletedRecords(TRecordsBitmap& deleted) override {
    deleted.Clear();
    for (std::int32_t r = 1; r <= Slots; ++r) {
      if (!Values.contains(r)) deleted.Include(r);
    }
  }
  bool PhysicalOrder() const override { return Physical; }
  bool Ranged() const override { return RangeOn && !Physical; }
  void CollectRangeRecords(TRecordsBitmap& range, const TRecordsBitmap&) override {
    range.Clear();
    for (auto [r, v] : Values) {
      if (Inside(v)) range.Include(r);
    }
  }
  bool InRange(const std::uint8_t* record) const override {
    std::int32_t value = 0;
    std::memcpy(&value, record + Shape().Field(1).DataOffset(), 4);
    return Inside(value);
  }
  const TKeyContext& Keys() const override { return FKeys; }
  bool BuildKey(const std::uint8_t* record, std::uint8_t* key) const override {
    if (NoKey) return false;
    FKeys.BuildKey(record, key);
    return true;
  }
  bool KeepsCounts() override { return true; }
  std::int64_t KeySequence(const std::uint8_t* record, std::int32_t record_no) override {
    if (!Values.contains(record_no) ||
        Image(record_no) != std::vector<std::uint8_t>(record, record + Shape().RecordSize)) {
      return 0;
    }
    const auto s = Sequences([&](std::int32_t r) { return r == record_no; });
    return s.empty() ? 0 : s.front();
  }
  TKeyRead ReadKey(std::int32_t record_no, std::uint8_t* key) override {
    if (++Reads == ChangeAtRead) {
      ++Counters.Data;
      return TKeyRead::kChanged;
    }
    const std::vector<std::uint8_t> image = Image(record_no);
    return BuildKey(image.data(), key) ? TKeyRead::kBuilt : TKeyRead::kNoKey;
  }

 private:
  TKeyContext FKeys;
};

std::set<std::int32_t> Members(const TRecordsBitmap& b) {
  std::set<std::int32_t> out;
  for (std::int32_t r = b.NextMember(1); r != 0; r = b.NextMember(r + 1)) out.insert(r);
  return out;
}

std::vector<std::int32_t> Entries(const TVisibleOrder& order) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < order.Size(); ++i) out.push_back(order.At(i));
  return out;
}

// Public: the tables of cases below change the fixture through it.
class VisibleSetTest : public ::testing::Test {
 public:
  // The records the model shows.
  std::set<std::int32_t> Shown() const {
    std::set<std::int32_t> out;
    for (auto [r, v] : FReader.Values) {
      if (FReader.Inside(v) || FReader.Physical) out.insert(r);
    }
    return out;
  }
  void ExpectAgrees(const char* where) {
    const std::set<std::int32_t> shown = Shown();
    ASSERT_EQ(Members(FSet.Records()), shown) << where;
    ASSERT_EQ(FSet.Count(), static_cast<std::int32_t>(shown.size())) << where;
    std::set<std::int32_t> active;
    for (auto [r, v] : FReader.Values) active.insert(r);
    ASSERT_EQ(Members(FSet.ActiveRecords()), active) << where;
  }
  // What the cursor's walk collects: the sequence numbers of the shown keys.
  void CollectOrder() {
    TVisibleOrder& order = FSet.StartOrder();
    for (const std::int32_t s :
         FReader.Sequences([&](std::int32_t r) { return FSet.Records().Contains(r); })) {
      order.Append(s);
    }
    FSet.SealOrder(FReader.Counters);
  }
  std::vector<std::int32_t> ExpectedOrder() const {
    return FReader.Sequences([&](std::int32_t r) { return FSet.Records().Contains(r); });
  }
  // Index order under a range, in bitmap mode (as a filter that passes
  // every record leaves it), over records 1..n with values 10, 20, ...
  void IndexOrderWithRange(std::int32_t n, std::int32_t low, std::int32_t high) {
    FReader.Slots = n;
    for (std::int32_t r = 1; r <= n; ++r) FReader.Values[r] = r * 10;
    FReader.Physical = false;
    FReader.RangeOn = true;
    FReader.Low = low;
    FReader.High = high;
    FSet.DecideMode(true);
    FSet.Rebuild(FReader);
  }
  // One own write as the cursor makes it: captured, the model changed and
  // committed (new counters), the bitmaps updated, carried.
  void Write(std::int32_t record_no, const std::int32_t* value) {
    std::vector<std::uint8_t> old_image;
    if (FReader.Values.contains(record_no)) old_image = FReader.Image(record_no);
    const std::uint8_t* old_record = old_image.empty() ? nullptr : old_image.data();
    const TVisibleSet::TOrderCarry carry = FSet.CaptureOrder(FReader, old_record, record_no);
    std::vector<std::uint8_t> new_image;
    if (value == nullptr) {
      FReader.Values.erase(record_no);
      ++FReader.Counters.Index;
      FSet.RemoveRecord(record_no);
    } else {
      FReader.Values[record_no] = *value;
      FReader.Slots = std::max(FReader.Slots, record_no);
      ++FReader.Counters.Index;
      new_image = FReader.Image(record_no);
      FSet.UpdateRecord(FReader, record_no, new_image.data());
    }
    FSet.CarryOrder(FReader, carry, old_record, new_image.empty() ? nullptr : new_image.data(),
                    record_no);
  }

  TModelReader FReader;
  TVisibleSet FSet;
};

// Physical order and index order under a range: random inserts (also far
// beyond the slots), changes and deletes, the set compared with the model
// after each, and a rebuild from the reader agreeing with what was kept.
TEST_F(VisibleSetTest, MembershipFollowsWritesBesideAModel) {
  for (const bool ranged : {false, true}) {
    SCOPED_TRACE(ranged ? "index order, range" : "physical order");
    FReader = TModelReader();
    FSet.Release();
    FReader.Physical = !ranged;
    FReader.RangeOn = ranged;
    FReader.Low = 300;
    FReader.High = 700;
    FSet.DecideMode(true);
    FSet.Rebuild(FReader);
    ExpectAgrees("empty");
    std::mt19937 random(ranged ? 7 : 3);
    for (int step = 0; step < 3000; ++step) {
      const std::uint32_t op = random() % 10;
      const auto value = static_cast<std::int32_t>(random() % 1000);
      if (op < 5 || FReader.Values.empty()) {
        // Mostly the next slot, sometimes one far beyond (the bitmaps grow).
        const std::int32_t r = random() % 50 == 0
                                   ? FReader.Slots + 1 + static_cast<std::int32_t>(random() % 5000)
                                   : FReader.Slots + 1;
        FReader.Values[r] = value;
        FReader.Slots = std::max(FReader.Slots, r);
        const auto image = FReader.Image(r);
        FSet.UpdateRecord(FReader, r, image.data());
      } else {
        auto it = FReader.Values.begin();
        std::advance(it, static_cast<long>(random() % FReader.Values.size()));
        const std::int32_t r = it->first;
        if (op < 8) {
          it->second = value;
          const auto image = FReader.Image(r);
          FSet.UpdateRecord(FReader, r, image.data());
        } else {
          FReader.Values.erase(it);
          FSet.RemoveRecord(r);
        }
      }
      // The count after every write, the whole set now and then.
      ASSERT_EQ(FSet.Count(), std::count_if(FReader.Values.begin(), FReader.Values.end(),
                                            [&](const auto& e) {
                                              return FReader.Physical || FReader.Inside(e.second);
                                            }))
          << "step " << step;
      if (step % 50 == 49) {
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees("after writes"));
      }
      if (step % 500 == 499) {
        FSet.Rebuild(FReader);
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees("rebuilt"));
      }
    }
    // Every slot active: the rebuild fills instead of reading Sys Deleted.
    for (std::int32_t r = 1; r <= FReader.Slots; ++r) {
      if (!FReader.Values.contains(r)) FReader.Values[r] = 500;
    }
    FSet.Rebuild(FReader);
    ExpectAgrees("every slot active");
  }
}

// Out of bitmap mode the bitmaps are empty and writes leave them so.
TEST_F(VisibleSetTest, OutOfBitmapModeNothingIsKept) {
  IndexOrderWithRange(20, 0, 1000);
  ASSERT_EQ(FSet.Count(), 20);
  FSet.DecideMode(false);
  EXPECT_FALSE(FSet.BitmapMode());
  EXPECT_EQ(FSet.Count(), 0);
  EXPECT_TRUE(Members(FSet.Records()).empty());
  FReader.Values[21] = 5;
  const auto image = FReader.Image(21);
  FSet.UpdateRecord(FReader, 21, image.data());
  FSet.RemoveRecord(3);
  EXPECT_EQ(FSet.Count(), 0);
  EXPECT_TRUE(Members(FSet.Records()).empty());
}

// The order stands while nothing forgot it and the counters are those it was
// collected under.
TEST_F(VisibleSetTest, OrderValidityAcrossChanges) {
  struct TCase {
    const char* Name;
    std::function<void(VisibleSetTest&)> Change;
    bool Stands;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](VisibleSetTest&) {}, true},
      {"another program's data change", [](VisibleSetTest& t) { ++t.FReader.Counters.Data; },
       false},
      {"another program's index change", [](VisibleSetTest& t) { ++t.FReader.Counters.Index; },
       false},
      {"another program's BLOB change", [](VisibleSetTest& t) { ++t.FReader.Counters.Blob; },
       false},
      {"forgotten", [](VisibleSetTest& t) { t.FSet.ForgetOrder(); }, false},
      {"bitmap mode decided", [](VisibleSetTest& t) { t.FSet.DecideMode(true); }, false},
      {"bitmaps rebuilt", [](VisibleSetTest& t) { t.FSet.Rebuild(t.FReader); }, false},
      {"a record updated",
       [](VisibleSetTest& t) {
         const auto image = t.FReader.Image(4);
         t.FSet.UpdateRecord(t.FReader, 4, image.data());
       },
       false},
      {"a record removed", [](VisibleSetTest& t) { t.FSet.RemoveRecord(4); }, false},
      {"a change counted and counted back",
       [](VisibleSetTest& t) {
         ++t.FReader.Counters.Data;
         --t.FReader.Counters.Data;
       },
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FReader = TModelReader();
    IndexOrderWithRange(10, 25, 75);
    CollectOrder();
    const std::int64_t builds = FSet.OrderBuilds();
    ASSERT_NE(FSet.CurrentOrder(FReader.Counters), nullptr);
    c.Change(*this);
    const TVisibleOrder* order = FSet.CurrentOrder(FReader.Counters);
    EXPECT_EQ(order != nullptr, c.Stands);
    if (order != nullptr) {
      EXPECT_EQ(Entries(*order), ExpectedOrder());
    }
    EXPECT_EQ(FSet.OrderBuilds(), builds);
  }
}

// The cursor's own inserts, changes (in and out of the range, key kept or
// moved) and deletes carry the order: afterwards it stands under the new
// counters and equals a fresh collection, without one.
TEST_F(VisibleSetTest, OwnWritesCarryTheOrder) {
  IndexOrderWithRange(200, 500, 1500);
  CollectOrder();
  const std::int64_t builds = FSet.OrderBuilds();
  std::mt19937 random(11);
  for (int step = 0; step < 400; ++step) {
    const std::uint32_t op = random() % 3;
    // Values stay unique, as the index is: drawn until unused.
    std::int32_t value = 0;
    do {
      value = static_cast<std::int32_t>(random() % 2000);
    } while (std::any_of(FReader.Values.begin(), FReader.Values.end(),
                         [&](const auto& e) { return e.second == value; }));
    if (op == 0 || FReader.Values.size() < 5) {
      Write(FReader.Slots + 1, &value);
    } else {
      auto it = FReader.Values.begin();
      std::advance(it, static_cast<long>(random() % FReader.Values.size()));
      const std::int32_t r = it->first;
      if (op == 1) {
        // Half the changes keep the key (only the membership may change).
        if (random() % 2 == 0) value = it->second;
        Write(r, &value);
      } else {
        Write(r, nullptr);
      }
    }
    const TVisibleOrder* order = FSet.CurrentOrder(FReader.Counters);
    ASSERT_NE(order, nullptr) << "step " << step;
    ASSERT_EQ(Entries(*order), ExpectedOrder()) << "step " << step;
  }
  EXPECT_EQ(FSet.OrderBuilds(), builds);
}

// A carry does not stand when the order was not current as the write began,
// nor over a list collected anew during the write.
TEST_F(VisibleSetTest, ACarryStandsOnlyOverTheListItCaptured) {
  IndexOrderWithRange(20, 0, 1000);
  // Not collected: nothing to carry.
  std::int32_t value = 55;
  Write(3, &value);
  EXPECT_EQ(FSet.CurrentOrder(FReader.Counters), nullptr);
  // Collected under counters another program has moved since.
  CollectOrder();
  ++FReader.Counters.Data;
  value = 56;
  Write(4, &value);
  EXPECT_EQ(FSet.CurrentOrder(FReader.Counters), nullptr);
  // Collected anew during the write (a resynchronising read): that list
  // stands, not the carried one.
  CollectOrder();
  const auto image = FReader.Image(5);
  const TVisibleSet::TOrderCarry carry = FSet.CaptureOrder(FReader, image.data(), 5);
  ASSERT_TRUE(carry.Valid);
  FReader.Values.erase(5);
  ++FReader.Counters.Index;
  FSet.RemoveRecord(5);
  CollectOrder();
  const std::vector<std::int32_t> collected = Entries(*FSet.CurrentOrder(FReader.Counters));
  FSet.CarryOrder(FReader, carry, image.data(), nullptr, 5);
  ASSERT_NE(FSet.CurrentOrder(FReader.Counters), nullptr);
  EXPECT_EQ(Entries(*FSet.CurrentOrder(FReader.Counters)), collected);
  // In physical order nothing is carried.
  FReader.Physical = true;
  EXPECT_FALSE(FSet.CaptureOrder(FReader, nullptr, 30).Valid);
}

// The visible keys of a sparse filter: collected sorted, the neighbours of
// any key found among them, dropped by a change another program made during
// the collection, a deleted record's key removed by the carry.
TEST_F(VisibleSetTest, VisibleKeysOfASparseFilter) {
  // 40 records of values 10..400; the range shows 100..300 (21 records).
  IndexOrderWithRange(40, 100, 300);
  EXPECT_TRUE(FSet.Sparse(21 * 512 + 1));
  EXPECT_FALSE(FSet.Sparse(21 * 512));
  const TKeyContext& keys = FReader.Keys();
  const std::size_t n = keys.KeySize();
  auto key_of = [&](std::int32_t value) {
    std::vector<std::uint8_t> r = Shape().Record(1);
    Shape().SetInt32(r, 1, value);
    std::array<std::uint8_t, kMaxKeySize> k{};
    keys.BuildKey(r.data(), k.data());
    return k;
  };
  auto value_of = [&](const std::uint8_t* key) -> std::int32_t {
    if (key == nullptr) return -1;
    for (std::int32_t v = 0; v <= 2000; ++v) {
      if (std::memcmp(key_of(v).data(), key, n) == 0) return v;
    }
    return -2;
  };
  // A change found at the fifth read: nothing collected.
  FReader.ChangeAtRead = 5;
  EXPECT_EQ(FSet.EnsureKeys(FReader), 0);
  FReader.ChangeAtRead = 0;
  // An index that builds no key from a record.
  FReader.NoKey = true;
  EXPECT_EQ(FSet.EnsureKeys(FReader), -1);
  FReader.NoKey = false;
  const std::int64_t builds = FSet.OrderBuilds();
  ASSERT_EQ(FSet.EnsureKeys(FReader), 1);
  EXPECT_EQ(FSet.OrderBuilds(), builds + 1);
  const int reads = FReader.Reads;
  ASSERT_EQ(FSet.EnsureKeys(FReader), 1);
  EXPECT_EQ(FReader.Reads, reads) << "kept keys are not collected again";
  struct TNeighbour {
    std::int32_t From;
    bool Forward;
    std::int32_t Expected;  // -1: none
  };
  const TNeighbour cases[] = {
      {0, true, 100},    {100, true, 110},  {105, true, 110}, {300, true, -1},
      {299, true, 300},  {0, false, -1},    {100, false, -1}, {105, false, 100},
      {300, false, 290}, {999, false, 300}, {999, true, -1},
  };
  for (const TNeighbour& c : cases) {
    EXPECT_EQ(value_of(FSet.NeighbourKey(keys, key_of(c.From).data(), c.Forward)), c.Expected)
        << c.From << (c.Forward ? " forward" : " backward");
  }
  // A delete carried: its key is gone from the kept keys, which still stand.
  CollectOrder();
  Write(15, nullptr);  // value 150
  ASSERT_EQ(FSet.EnsureKeys(FReader), 1);
  EXPECT_EQ(FReader.Reads, reads);
  EXPECT_EQ(value_of(FSet.NeighbourKey(keys, key_of(140).data(), true)), 160);
  // Another program's change: collected again.
  ++FReader.Counters.Data;
  ASSERT_EQ(FSet.EnsureKeys(FReader), 1);
  EXPECT_GT(FReader.Reads, reads);
}

}  // namespace
}  // namespace rizoda
