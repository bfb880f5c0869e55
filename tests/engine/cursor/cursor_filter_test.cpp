// Cursor filters: which records a filter shows, when an index answers a term
// instead of the records, the filter list's limits and errors, and how the
// cursor moves and counts while filters change and records are written.
#include "engine/cursor/cursor_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/exp_filter.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

// SNo auto-increment (primary), A integer (index ByA), B integer (no index),
// T string 20 (in the text index).
TTableCreateDefinition FilterTable() {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
              Field(3, "B", kTypeInteger), Field(4, "T", kTypeString, 0, 20)};
  d.PrimaryIndex = Index({.Fields = {1}});
  d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false})};
  d.TextIndex = Index({.Name = "Sys Text", .Fields = {4}, .Unique = false});
  d.StopWords = std::vector<std::string>{"THE", "AND"};
  return d;
}

class FilterTest : public WriteFixture {
 protected:
  void SetUp() override {
    Create("F", FilterTable());
    c = Open("F");
  }

  // Records with A = B = 1..n and T = "word<i>" (every tenth "the and").
  void Fill(int n) {
    for (std::int32_t i = 1; i <= n; ++i) {
      std::vector<std::uint8_t> r(c->RecordSize(), 0);
      c->InitRecord(r.data());
      c->SetFieldValue(2, r.data(), &i);
      c->SetFieldValue(3, r.data(), &i);
      const std::string t = i % 10 == 0 ? "the and" : (i % 2 ? "apple pie" : "apricot jam");
      c->SetFieldValue(4, r.data(), t.c_str());
      c->InsertRecord(r.data());
    }
  }

  TFilter* Filter(const std::string& text, bool activate = true) {
    TFilterDefinition d;
    d.Text = text;
    d.Estimate = true;
    TFilter* f = c->AddFilter(std::move(d));
    if (activate) c->ActivateFilter(f);
    return f;
  }

  std::int32_t CurrentA() { return IntField(*c, c->CurrentRecord(), 2); }

  // Another cursor of the table deletes the record with this A.
  void DeleteElsewhere(std::int32_t a) {
    auto other = Open("F");
    other->SetIndexByName("ByA");
    std::vector<std::uint8_t> key(other->RecordSize());
    other->SetFieldValue(2, key.data(), &a);
    ASSERT_TRUE(other->FindKey(false, key.data(), nullptr, 0, false, 1));
    std::vector<std::uint8_t> doomed = Current(*other);
    other->DeleteRecord(doomed.data());
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(FilterTest, IntegerComparisonReadsRecordsOnlyWithoutAnIndex) {
  Fill(100);
  struct TCase {
    const char* Text;
    std::int32_t Count;
    std::int64_t Reads;
  } cases[] = {
      {"A > 50", 50, 0},               // ByA answers it
      {"B > 50", 50, 100},             // every record read
      {"A <= 20 AND B > 10", 10, 20},  // the index narrows what the loop reads
      {"A IN (3, 5, 200)", 2, 0},
      {"A BETWEEN 10 AND 19", 10, 0},
      {"NOT (A >= 3)", 2, 0},
      {"A IS NULL", 0, 0},
      // Two terms of one index make one key range; equal keys take the
      // exclusive bound.
      {"A >= 10 AND A <= 19", 10, 0},
      {"A > 40 AND A < 45", 4, 0},
      {"A > 10 AND A >= 10", 90, 0},
      {"A < 50 AND A <= 49", 49, 0},
      {"A >= 20 AND A < 20", 0, 0},
      {"A = 7 AND A > 5", 1, 0},
      {"A = 7 AND A > 7", 0, 0},
  };
  for (const TCase& k : cases) {
    TFilter* f = Filter(k.Text);
    EXPECT_EQ(c->GetRecordCount(), k.Count) << k.Text;
    EXPECT_EQ(f->RecordsTested(), k.Reads) << k.Text;
    c->DropFilter(f);
  }
  EXPECT_FALSE(c->BitmapMode());
  EXPECT_EQ(c->GetRecordCount(), 100);
}

// An exclusive cursor's changes may not be written yet when the record loop
// reads the slots from the file: the loop must see them all the same.
TEST_F(FilterTest, TheRecordLoopSeesChangesNotYetWritten) {
  c.reset();
  c = Open("F", true);
  Fill(300);
  TFilter* f = Filter("B > 290");
  EXPECT_EQ(f->RecordsTested(), 300);
  EXPECT_EQ(Column(*c, 3), (std::vector<std::int32_t>{291, 292, 293, 294, 295, 296, 297, 298,
                                                      299, 300}));
  c->DropFilter(f);
  // Records changed after the filter came: a new filter reads them again.
  ASSERT_TRUE(c->GotoSequenceNumber(5));
  std::vector<std::uint8_t> r = Current(*c);
  const std::int32_t big = 1000;
  c->SetFieldValue(3, r.data(), &big);
  c->ModifyRecord(r.data());
  Filter("B > 999");
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{5}));
}

TEST_F(FilterTest, ConstantFiltersShowAllOrNothing) {
  Fill(12);
  TFilter* yes = Filter("1 = 1");
  EXPECT_EQ(c->GetRecordCount(), 12);
  EXPECT_EQ(yes->RecordsTested(), 0);
  c->DropFilter(yes);
  Filter("1 = 0");
  EXPECT_EQ(c->GetRecordCount(), 0);
  std::vector<std::uint8_t> r(c->RecordSize());
  c->MoveToBegin();
  EXPECT_EQ(c->GetNextRecord(r.data()), RIZODA_EOF);
}

TEST_F(FilterTest, ActivationMovesOffAFailingRecordToTheNearestVisibleOne) {
  Fill(10);
  ASSERT_TRUE(c->GotoSequenceNumber(5));
  ASSERT_EQ(CurrentA(), 5);
  Filter("A < 5 OR A > 7");
  EXPECT_EQ(CurrentA(), 8);
  // In index order positions count the keys the filter hides too.
  EXPECT_EQ(c->GetSequenceNumber(), 8);
  EXPECT_EQ(c->GetRecordCount(), 7);
}

TEST_F(FilterTest, RecordsWrittenThroughTheCursorFollowTheFilter) {
  Fill(10);
  Filter("A < 5");
  ASSERT_EQ(c->GetRecordCount(), 4);
  Insert(*c, {{2, 100}, {3, 1}});  // fails: stays invisible
  EXPECT_EQ(c->GetRecordCount(), 4);
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{1, 2, 3, 4}));
  Insert(*c, {{2, 0}, {3, 1}});  // passes
  EXPECT_EQ(c->GetRecordCount(), 5);
  // Modified so that it fails: it leaves the visible set.
  c->MoveToBegin();
  std::vector<std::uint8_t> r(c->RecordSize());
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  ASSERT_EQ(IntField(*c, r.data(), 2), 1);
  std::int32_t big = 50;
  c->SetFieldValue(2, r.data(), &big);
  c->ModifyRecord(r.data());
  EXPECT_EQ(c->GetRecordCount(), 4);
  // Deleted: the count goes down.
  c->MoveToBegin();
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  c->DeleteRecord(r.data());
  EXPECT_EQ(c->GetRecordCount(), 3);
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{3, 4, 0}));  // in SNo order
  c->DeactivateFilter(nullptr);
  EXPECT_EQ(c->GetRecordCount(), 11);
  ExpectConsistent(*c);
}

TEST_F(FilterTest, FilterListLimitsAndErrors) {
  Fill(3);
  for (int i = 0; i < 64; ++i) Filter("A > " + std::to_string(i % 3), false);
  EXPECT_EQ(CodeOf([&] { Filter("A > 0", false); }), RIZODA_INTERNALLIMIT);
  TFilter* first = c->Filter(0);
  c->DropFilter(first);
  EXPECT_EQ(CodeOf([&] { c->ActivateFilter(first); }), RIZODA_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { c->DropFilter(first); }), RIZODA_NOSUCHFILTER);
  c->DropFilter(nullptr);
  EXPECT_EQ(c->FilterCount(), 0);
  struct TBad {
    const char* Text;
  } bad[] = {{"A >"}, {"A + 1"}, {"Nope = 1"}, {""}};
  for (const TBad& b : bad) {
    EXPECT_EQ(CodeOf([&] { Filter(b.Text, false); }), RIZODA_INVALIDFILTER) << b.Text;
  }
  EXPECT_EQ(c->FilterCount(), 0);
  // Replacing the expression of an inactive filter is refused.
  TFilter* inactive = Filter("A > 1", false);
  EXPECT_EQ(CodeOf([&] { c->ReplaceFilterExpression(inactive, nullptr); }), RIZODA_NOSUCHFILTER);
}

TEST_F(FilterTest, ReplaceDeactivateAndCloneKeepTheListConsistent) {
  Fill(20);
  TFilter* f = Filter("A > 15");
  EXPECT_EQ(c->GetRecordCount(), 5);
  TExpTokenPtr other = ParseFilterText("A <= 3", "F", TCursorColumnResolver(*c));
  c->ReplaceFilterExpression(f, std::move(other));
  EXPECT_EQ(c->GetRecordCount(), 3);
  std::unique_ptr<TDataCursor> clone = c->CloneCursor();
  EXPECT_EQ(clone->FilterCount(), 1);
  EXPECT_EQ(clone->GetRecordCount(), 3);
  EXPECT_EQ(Column(*clone, 2), (std::vector<std::int32_t>{1, 2, 3}));
  c->DeactivateFilter(f);
  EXPECT_EQ(c->GetRecordCount(), 20);
  EXPECT_EQ(clone->GetRecordCount(), 3);
}

TEST_F(FilterTest, CallbackFiltersSeeOnlyWhatEarlierFiltersPassed) {
  Fill(30);
  std::vector<std::int32_t> asked;
  TFilterDefinition d;
  d.Callback = [&](void*, TDataCursor& cursor, const std::uint8_t* record, std::int32_t) {
    std::int32_t b = 0;
    cursor.GetFieldValue(3, record, &b);
    asked.push_back(b);
    return b % 2 == 0;
  };
  TFilter* callback = c->AddFilter(std::move(d));
  TFilter* expression = Filter("A > 20", false);
  // The independent expression filter is put before the dependent callback.
  EXPECT_EQ(c->Filter(0), expression);
  EXPECT_EQ(c->Filter(1), callback);
  c->ActivateFilter(nullptr);
  EXPECT_EQ(c->GetRecordCount(), 5);
  EXPECT_EQ(asked.size(), 10u);
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{22, 24, 26, 28, 30}));
}

TEST_F(FilterTest, TextSearch) {
  Fill(30);
  struct TCase {
    const char* Text;
    std::int32_t Count;
  } cases[] = {
      {"TEXTSEARCH('apple' IN T)", 15},  // the odd numbers
      {"TEXTSEARCH('ap*' IN T)", 27},
      {"TEXTSEARCH('apricot jam' IN T)", 12},  // even, but not 10, 20, 30
      {"TEXTSEARCH('apple jam' IN T)", 0},
      {"TEXTSEARCH('the and' IN T)", 0},  // stop words only
      {"TEXTSEARCH('the' IN T)", 0},
  };
  for (const TCase& k : cases) {
    TFilter* f = Filter(k.Text);
    EXPECT_EQ(c->GetRecordCount(), k.Count) << k.Text;
    EXPECT_EQ(f->Level(), 2) << k.Text;
    c->DropFilter(f);
  }
}

TEST_F(FilterTest, FilterWithRangeAndSecondaryIndexOrder) {
  Fill(40);
  c->SetIndexByName("ByA");
  std::int32_t low = 10, high = 30;
  std::vector<std::uint8_t> lo(c->RecordSize()), hi(c->RecordSize());
  c->SetFieldValue(2, lo.data(), &low);
  c->SetFieldValue(2, hi.data(), &high);
  c->SetRange(false, lo.data(), 1, hi.data(), 1);
  Filter("B > 25 OR B < 12");
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{10, 11, 26, 27, 28, 29, 30}));
  EXPECT_EQ(c->GetRecordCount(), 7);
  c->CancelRange();
  EXPECT_EQ(c->GetRecordCount(), 26);
}

// Rows numbered for a grid: in index order under a filter the sequence
// number counts hidden keys, the visible position does not, and it follows
// writes through this cursor and through another one.
TEST_F(FilterTest, VisiblePositionsNumberTheRowsShownAndFollowChanges) {
  Fill(10);
  c->SetIndexByName("ByA");
  Filter("B > 5");  // A = 6..10 visible
  ASSERT_EQ(c->GetRecordCount(), 5);
  ASSERT_TRUE(c->GotoVisiblePosition(2));
  EXPECT_EQ(CurrentA(), 7);
  EXPECT_EQ(c->GetSequenceNumber(), 7);
  EXPECT_EQ(c->GetVisiblePosition(), 2);

  Insert(*c, {{2, 0}, {3, 100}});  // visible, sorts first
  Insert(*c, {{2, 1}, {3, 1}});    // hidden, sorts before A = 6 as well
  ASSERT_TRUE(c->GotoVisiblePosition(1));
  EXPECT_EQ(CurrentA(), 0);
  ASSERT_TRUE(c->GotoVisiblePosition(3));
  EXPECT_EQ(CurrentA(), 7);
  EXPECT_EQ(c->GetSequenceNumber(), 9);

  // Another cursor deletes the first visible record.
  auto other = Open("F");
  other->SetIndexByName("ByA");
  std::vector<std::uint8_t> r(other->RecordSize());
  other->MoveToBegin();
  ASSERT_EQ(other->GetNextRecord(r.data()), 0);
  ASSERT_EQ(IntField(*other, r.data(), 2), 0);
  other->DeleteRecord(r.data());
  ASSERT_TRUE(c->GotoVisiblePosition(2));
  EXPECT_EQ(CurrentA(), 7);
  EXPECT_EQ(c->GetRecordCount(), 5);
  EXPECT_FALSE(c->GotoVisiblePosition(6));
  EXPECT_TRUE(c->AtEOF());
  EXPECT_EQ(CurrentA(), 10);
  EXPECT_EQ(c->GetVisiblePosition(), 5);
}

// A range over most of the index is collected through the keys outside it;
// equal keys on both sides of a bound and the empty slots of deleted records
// must not blur the set.
TEST_F(FilterTest, AWideRangeIsCollectedThroughItsComplement) {
  Fill(60);
  std::vector<std::uint8_t> r;
  for (std::int32_t sno : {58, 30, 20, 3}) {  // from the top: positions stay put
    ASSERT_TRUE(c->GotoSequenceNumber(sno));
    r = Current(*c);
    c->DeleteRecord(r.data());
  }
  Insert(*c, {{2, 5}, {3, 5}});
  Insert(*c, {{2, 55}, {3, 55}});  // two deleted slots reused, two stay empty
  c->SetIndexByName("ByA");
  const auto bounds = [&](std::int32_t low, std::int32_t high) {
    std::vector<std::uint8_t> lo(c->RecordSize()), hi(c->RecordSize());
    c->SetFieldValue(2, lo.data(), &low);
    c->SetFieldValue(2, hi.data(), &high);
    c->SetRange(false, lo.data(), 1, hi.data(), 1);
  };
  Filter("B >= 0");
  for (const auto& [low, high] : {std::pair{5, 55}, std::pair{10, 12}}) {
    bounds(low, high);
    std::vector<std::int32_t> expected;
    for (std::int32_t a = low; a <= high; ++a) {
      if (a == 20 || a == 30) continue;
      expected.push_back(a);
      if (a == 5 || a == 55) expected.push_back(a);
    }
    EXPECT_EQ(Column(*c, 2), expected) << low;
    EXPECT_EQ(c->RangeRecords().Count(), static_cast<std::int32_t>(expected.size())) << low;
    EXPECT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(expected.size())) << low;
  }
}

// A filter showing a few records out of thousands: the cursor goes from one
// visible key to the next by their keys, not by walking the hidden ones, and
// still follows records inserted and deleted meanwhile.
TEST_F(FilterTest, FewVisibleRecordsAmongManyKeys) {
  Fill(2000);
  c->SetIndexByName("ByA");
  Filter("B = 1500 OR B = 7 OR B = 2500");
  ASSERT_EQ(c->GetRecordCount(), 2);
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{7, 1500}));
  std::vector<std::uint8_t> r(c->RecordSize());
  c->MoveToEnd();
  ASSERT_EQ(c->GetPriorRecord(r.data()), 0);
  EXPECT_EQ(IntField(*c, r.data(), 2), 1500);
  EXPECT_EQ(c->GetSequenceNumber(), 1500);
  ASSERT_EQ(c->GetPriorRecord(r.data()), 0);
  EXPECT_EQ(IntField(*c, r.data(), 2), 7);
  EXPECT_EQ(c->GetPriorRecord(r.data()), RIZODA_BOF);
  ASSERT_TRUE(c->GotoVisiblePosition(2));
  EXPECT_EQ(CurrentA(), 1500);
  EXPECT_EQ(c->GetSequenceNumber(), 1500);

  Insert(*c, {{2, 2500}, {3, 2500}});  // visible, sorts last
  Insert(*c, {{2, 0}, {3, 0}});        // hidden, sorts first
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{7, 1500, 2500}));
  ASSERT_TRUE(c->GotoVisiblePosition(3));
  EXPECT_EQ(c->GetSequenceNumber(), 2002);

  DeleteElsewhere(7);
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{1500, 2500}));
}

// A filter of a few keys is built from their records alone, each checked
// against the live records and the range; the sets kept from an earlier
// filter must not leak into the next one after records come and go.
TEST_F(FilterTest, AFilterOfFewKeysKeepsToTheLiveRecordsAndTheRange) {
  Fill(2600);  // up to 10 keys make a list
  c->SetIndexByName("ByA");
  const auto shown = [&](const char* text) {
    TFilter* f = Filter(text);
    std::vector<std::int32_t> a = Column(*c, 2);
    EXPECT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(a.size())) << text;
    c->DropFilter(f);
    return a;
  };
  using TList = std::vector<std::int32_t>;
  EXPECT_EQ(shown("A = 2000"), TList{2000});
  EXPECT_EQ(shown("A >= 7 AND A <= 9"), (TList{7, 8, 9}));

  // Another cursor deletes a record while no filter is active.
  DeleteElsewhere(2000);
  EXPECT_TRUE(shown("A = 2000").empty());
  EXPECT_EQ(shown("B > 0").size(), 2599u);  // the empty slot is not read
  // Its slot is taken again: every slot holds a record once more.
  Insert(*Open("F"), {{2, 2000}, {3, 1}});
  EXPECT_EQ(shown("A = 2000"), TList{2000});
  EXPECT_EQ(shown("B > 0").size(), 2600u);

  // Within a range of ByA only the keys inside it show.
  std::vector<std::uint8_t> lo(c->RecordSize()), hi(c->RecordSize());
  const std::int32_t low = 100, high = 200;
  c->SetFieldValue(2, lo.data(), &low);
  c->SetFieldValue(2, hi.data(), &high);
  c->SetRange(false, lo.data(), 1, hi.data(), 1);
  EXPECT_TRUE(shown("A = 2000").empty());
  EXPECT_EQ(shown("A = 150"), TList{150});
  EXPECT_EQ(shown("A >= 195 AND A <= 205"), (TList{195, 196, 197, 198, 199, 200}));
}

TEST_F(FilterTest, ComputedFieldsAreEvaluatedForTheRecordLoop) {
  Fill(20);
  c->AddComputedFields({{.Name = "Twice", .Type = kTypeInteger, .Expression = "A * 2"}});
  TFilter* f = Filter("Twice > 30 AND A < 19");
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{16, 17, 18}));
  EXPECT_EQ(f->RecordsTested(), 18);  // ByA gives the candidates A < 19
  Insert(*c, {{2, 12}, {3, 0}});      // Twice 24: not shown
  EXPECT_EQ(c->GetRecordCount(), 3);
}

}  // namespace
}  // namespace rizoda::cursortest
