// Visible positions under a filter while the cursor itself inserts, changes
// and deletes records: the positions the cursor reports (and jumps to) agree
// with a model of the visible records in index order after every write, and
// a loop that deletes or changes every record a filter shows does not
// collect the positions again after each record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/visible_order.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

// SNo (primary), Book_ID (non-unique index ByBook).
TTableCreateDefinition BookTable() {
  TTableCreateDefinition d = CheckTable();
  d.SecondaryIndexes = {Index({.Name = "ByBook", .Fields = {2}, .Unique = false})};
  return d;
}

// The visible records as (Book_ID, SNo), which is the order of ByBook
// (its keys end with the RowId, the SNo).
using TModel = std::set<std::pair<std::int32_t, std::int32_t>>;

class VisibleOrderTest : public CursorFixture {
 protected:
  // `count` records with Book_ID drawn from 0..`values`-1, remembered in
  // FBooks (SNo -> Book_ID); the cursor on ByBook.
  std::unique_ptr<TDataCursor> Fill(const std::string& name, int count, int values,
                                    bool exclusive) {
    Create(name, BookTable());
    auto c = Open(name, exclusive);
    std::vector<std::vector<std::uint8_t>> records;
    FBooks.clear();
    for (int i = 0; i < count; ++i) {
      const std::int32_t b = Next(values);
      records.push_back(Ints(*c, {{2, b}}));
      FBooks[i + 1] = b;
    }
    AddRecords(*c, records);
    c->SetIndexByName("ByBook");
    return c;
  }
  void Filter(TDataCursor& c, const std::string& text) {
    TFilterDefinition d;
    d.Text = text;
    d.Estimate = true;
    c.ActivateFilter(c.AddFilter(std::move(d)));
  }
  std::int32_t Next(int n) {
    return static_cast<std::int32_t>(FRandom() % static_cast<unsigned>(n));
  }
  // The records of FBooks that `passes`, in ByBook's order.
  template <typename F>
  std::vector<std::pair<std::int32_t, std::int32_t>> Visible(F passes) const {
    TModel model;
    for (auto [sno, b] : FBooks)
      if (passes(sno, b)) model.emplace(b, sno);
    return {model.begin(), model.end()};
  }
  // Every position both ways, and the count.
  void ExpectPositions(TDataCursor& c,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& visible) {
    ASSERT_EQ(c.GetRecordCount(), static_cast<std::int32_t>(visible.size()));
    std::vector<std::uint8_t> r(c.RecordSize());
    for (std::size_t p = 1; p <= visible.size(); ++p) {
      ASSERT_TRUE(c.GotoVisiblePosition(static_cast<std::int32_t>(p))) << p;
      ASSERT_EQ(c.GetCurrentRecord(r.data(), false), 0);
      ASSERT_EQ(IntField(c, r.data(), 1), visible[p - 1].second) << "position " << p;
      ASSERT_EQ(c.GetVisiblePosition(), static_cast<std::int32_t>(p));
    }
  }

  std::mt19937 FRandom{2024};
  std::map<std::int32_t, std::int32_t> FBooks;
};

TEST(VisibleOrderList, ShiftsAgreeWithAPlainVector) {
  std::mt19937 random(7);
  TVisibleOrder list;
  std::vector<std::int32_t> plain;
  for (std::int32_t s = 1; s <= 200; s += 2) {
    list.Append(s);
    plain.push_back(s);
  }
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t limit = plain.empty() ? 1 : plain.back() + 2;
    const std::int32_t s = 1 + static_cast<std::int32_t>(random() % static_cast<unsigned>(limit));
    const auto at = std::lower_bound(plain.begin(), plain.end(), s);
    switch (random() % 3) {
      case 0:  // a key at s goes
        if (at != plain.end() && *at == s) plain.erase(at);
        for (auto& v : plain) v -= v > s ? 1 : 0;
        list.KeyRemoved(s);
        break;
      case 1: {  // a key comes in at s
        const bool listed = random() % 2 == 0;
        for (auto& v : plain) v += v >= s ? 1 : 0;
        if (listed) plain.insert(std::lower_bound(plain.begin(), plain.end(), s), s);
        list.KeyInserted(s, listed);
        break;
      }
      default: {  // the key at s is shown or hidden
        const bool listed = random() % 2 == 0;
        const bool now = at != plain.end() && *at == s;
        if (now && !listed) plain.erase(at);
        if (!now && listed) plain.insert(at, s);
        list.SetListed(s, listed);
      }
    }
    ASSERT_EQ(list.Size(), plain.size()) << "step " << step;
    for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(list.At(i), plain[i]) << step;
  }
}

// Random inserts, changes (of the key, of whether the record is shown) and
// deletes through a filtered cursor; after each, every visible position is
// checked against the model, both ways.
TEST_F(VisibleOrderTest, PositionsFollowTheCursorsOwnWrites) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto c = Fill(exclusive ? "Ex" : "Shared", 300, 40, exclusive);
    auto passes = [](std::int32_t sno, std::int32_t b) { return sno > 40 && b < 30; };
    Filter(*c, "SNo > 40 AND Book_ID < 30");
    std::vector<std::uint8_t> r(c->RecordSize());
    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE(step);
      auto visible = Visible(passes);
      const int what = Next(3);
      if (what == 2 || visible.empty()) {
        r = Ints(*c, {{2, Next(40)}});
        c->InsertRecord(r.data(), true);
        FBooks[IntField(*c, r.data(), 1)] = IntField(*c, r.data(), 2);
      } else {
        const auto p = static_cast<std::int32_t>(1 + Next(static_cast<int>(visible.size())));
        ASSERT_TRUE(c->GotoVisiblePosition(p));
        ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
        const std::int32_t sno = IntField(*c, r.data(), 1);
        if (what == 0) {
          c->DeleteRecord(r.data(), true);
          FBooks.erase(sno);
        } else {
          const std::int32_t b = Next(3) == 0 ? FBooks[sno] : Next(40);
          c->SetFieldValue(2, r.data(), &b);
          c->ModifyRecord(r.data(), true, true);
          FBooks[sno] = b;
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectPositions(*c, Visible(passes)));
    }
    c->CloseCursor();
  }
}

// The loops of a program that deletes, or changes out of the filter, every
// record a filter shows, asking for the position of each as a dataset does.
TEST_F(VisibleOrderTest, ALoopOverTheShownRecordsCollectsThePositionsOnce) {
  auto c = Fill("Books", 3000, 40, false);
  Filter(*c, "Book_ID < 20");
  std::vector<std::uint8_t> r(c->RecordSize());
  const std::int32_t shown = c->GetRecordCount();
  ASSERT_GT(shown, 1000);
  // Every second shown record leaves the filter, every other one is deleted.
  std::int32_t left = shown;
  const std::int64_t before = c->VisibleOrderCollections();
  c->MoveToBegin();
  for (int i = 0; c->GetNextRecord(r.data()) == 0; ++i) {
    ASSERT_EQ(c->GetVisiblePosition(), 1);
    if (i % 2 == 0) {
      const std::int32_t moved = 30;
      c->SetFieldValue(2, r.data(), &moved);
      c->ModifyRecord(r.data(), true, true);
    } else {
      c->DeleteRecord(r.data(), true);
    }
    ASSERT_EQ(c->GetRecordCount(), --left);
    c->MoveToBegin();
  }
  EXPECT_EQ(left, 0);
  // Once for the first position asked, and the keys of the last few records
  // when they are few out of many (a sparse filter's jump list, made from
  // those records); before, the positions were collected again after every
  // write, a walk of the whole index each time.
  EXPECT_LE(c->VisibleOrderCollections() - before, 3)
      << "the positions were collected again after writes";
}

}  // namespace
}  // namespace rizoda::cursortest
