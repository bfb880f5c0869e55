// The dataset's filters on a table component: Filter, FilterOptions,
// Filtered and OnFilterRecord reaching the engine's filters, the Find
// functions, and Locate and Lookup through the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;

// Each test gets a fresh temporary directory holding a Books table of six records, Book_ID 100 to
// 105. The titles mix upper and lower case and share prefixes, so the case and partial-match
// options each pick out a different set of records. The table is left open after the last Post.
class DataSetFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = std::make_unique<TRIZODASession>();
    FSession->SetSessionName("FilterTest");
    t = std::make_unique<TRIZODATable>();
    t->SetSessionName("FilterTest");
    t->SetDatabaseName(FDir.path());
    t->SetTableName("Books");
    t->FieldDefs().Add("SNo", ftAutoInc, 0, false);
    t->FieldDefs().Add("Book_ID", ftInteger, 0, false);
    t->FieldDefs().Add("Title", ftString, 20, false);
    t->IndexDefs().Add("", "SNo", {ixPrimary});
    t->IndexDefs().Add("ByTitle", "Title", {});
    t->CreateTable();
    t->Open();
    // In SNo order the records are 100 Apple, 101 apricot, 102 Banana, 103 Cherry, 104 apple pie
    // and 105 Date. Every expected list below depends on this order.
    const char* titles[] = {"Apple", "apricot", "Banana", "Cherry", "apple pie", "Date"};
    for (int i = 0; i < 6; ++i) {
      t->Append();
      t->FieldByName("Book_ID")->SetAsInteger(100 + i);
      t->FieldByName("Title")->SetAsString(titles[i]);
      t->Post();
    }
  }
  // The table is destroyed before the session that it names.
  void TearDown() override {
    t.reset();
    FSession.reset();
  }

  // Walks from First to Eof, so it leaves the cursor at Eof. Under a filter it lists only the
  // records the filter shows.
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    t->First();
    while (!t->Eof()) {
      out.push_back(t->FieldByName("Title")->AsString());
      t->Next();
    }
    return out;
  }

  kvltest::TempDir FDir;
  std::unique_ptr<TRIZODASession> FSession;
  std::unique_ptr<TRIZODATable> t;
};

TEST_F(DataSetFilterTest, FilterTextOptionsAndFiltered) {
  // Assigning the text alone does not filter; only SetFiltered(true) applies it.
  t->SetFilterText("Title = 'Ap*'");
  EXPECT_EQ(t->RecordCount(), 6);  // not filtered yet
  t->SetFiltered(true);
  // By default the compare is case sensitive and 'Ap*' matches a prefix, so the lowercase "apple
  // pie" and "apricot" are left out.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Apple"}));
  t->SetFilterOptions(TFilterOptions{foCaseInsensitive});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Apple", "apricot", "apple pie"}));
  // With foNoPartialCompare the '*' no longer matches a prefix, and no title equals the text.
  t->SetFilterOptions(TFilterOptions{foCaseInsensitive, foNoPartialCompare});
  EXPECT_EQ(t->RecordCount(), 0);
  // The options are cleared first, so the integer compare runs with the defaults. Book_ID >= 104
  // keeps 104 (apple pie) and 105 (Date).
  t->SetFilterOptions({});
  t->SetFilterText("Book_ID >= 104");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"apple pie", "Date"}));
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 6);
  // A text that ends after its operator is refused as soon as it is assigned, even while Filtered
  // is off.
  try {
    t->SetFilterText("Book_ID >");
    FAIL() << "no error";
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, 10051);
  }
}

// The handler is asked only about the records that the expression passed. Those are 102 to 105,
// which gives four calls. It accepts the odd ids 103 and 105.
TEST_F(DataSetFilterTest, OnFilterRecordAfterTheExpression) {
  int asked = 0;
  t->SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    ++asked;
    accept = d.FieldByName("Book_ID")->AsInteger() % 2 == 1;
  });
  t->SetFilterText("Book_ID > 101");
  t->SetFiltered(true);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Cherry", "Date"}));
  EXPECT_EQ(asked, 4);  // only the records the expression passed
  // A record posted that the filters refuse is not shown.
  t->Append();
  t->FieldByName("Book_ID")->SetAsInteger(200);
  t->FieldByName("Title")->SetAsString("Even");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 2);
}

// Filtered stays off. Case sensitive 'a*' matches only 101 apricot and 104 apple pie, so a second
// FindNext fails and FindLast lands on 104.
TEST_F(DataSetFilterTest, FindFunctionsUseTheFilterWithoutFiltering) {
  t->SetFilterText("Title = 'a*'");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("Title")->AsString(), "apricot");
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Title")->AsString(), "apple pie");
  EXPECT_FALSE(t->FindNext());
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("Title")->AsString(), "apple pie");
  EXPECT_EQ(t->RecordCount(), 6);
}

// Each case starts from First. Without loCaseInsensitive "app" matches only "apple pie" as a
// prefix. With both options "APP" first reaches Apple (100) in SNo order. The string "105" matches
// the integer field, but 103.5 matches nothing. With fields joined by ';', every value must match.
TEST_F(DataSetFilterTest, LocateAndLookup) {
  struct TCase {
    std::string Fields;
    std::vector<TVariant> Values;
    TLocateOptions Options;
    const char* Title;  // nullptr: not found
  } cases[] = {
      {"Title", {std::string("Banana")}, {}, "Banana"},
      {"Title", {std::string("banana")}, {}, nullptr},
      {"Title", {std::string("banana")}, {loCaseInsensitive}, "Banana"},
      {"Title", {std::string("app")}, {loPartialKey}, "apple pie"},
      {"Title", {std::string("APP")}, {loPartialKey, loCaseInsensitive}, "Apple"},
      {"Book_ID", {std::int64_t{103}}, {}, "Cherry"},
      {"Book_ID", {std::string("105")}, {}, "Date"},
      {"Book_ID", {103.5}, {}, nullptr},
      {"Book_ID;Title", {std::int64_t{101}, std::string("apricot")}, {}, "apricot"},
      {"Book_ID;Title", {std::int64_t{101}, std::string("Apple")}, {}, nullptr},
      {"Title", {std::string("Ap*")}, {}, nullptr},  // "*" is a character here
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Fields + " " + (k.Title ? k.Title : "(none)"));
    t->First();
    EXPECT_EQ(t->Locate(k.Fields, k.Values, k.Options), k.Title != nullptr);
    if (k.Title) {
      EXPECT_EQ(t->FieldByName("Title")->AsString(), k.Title);
    }
  }
  // Lookup returns the Title of record 102 without moving the cursor from First. For an id with no
  // record it returns an empty variant.
  t->First();
  const TVariant v = t->Lookup("Book_ID", {std::int64_t{102}}, "Title");
  EXPECT_EQ(std::get<std::string>(v), "Banana");
  EXPECT_EQ(t->FieldByName("Title")->AsString(), "Apple");  // did not move
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(t->Lookup("Book_ID", {std::int64_t{999}}, "Title")));
  // Under a filter only the visible records are found.
  t->SetFilterText("Book_ID < 103");
  t->SetFiltered(true);
  EXPECT_FALSE(t->Locate("Title", {std::string("Cherry")}, {}));
  EXPECT_TRUE(t->Locate("Title", {std::string("Banana")}, {}));
}

}  // namespace

namespace {

// A grid numbers the rows it shows: with a filter in a secondary index's
// order, where hidden keys sit between the visible ones, rows by position,
// RecNo and SetRecNo must all count the visible records only.
TEST_F(DataSetFilterTest, RowsByPositionCountOnlyTheRecordsShown) {
  // Book_ID >= 102 keeps Banana, Cherry, apple pie and Date, walked in ByTitle order.
  t->SetIndexName("ByTitle");
  t->SetFilterText("Book_ID >= 102");
  t->SetFiltered(true);
  std::vector<std::string> shown;
  std::vector<int> recnos;
  t->First();
  while (!t->Eof()) {
    shown.push_back(t->FieldByName("Title")->AsString());
    recnos.push_back(t->RecNo());
    t->Next();
  }
  ASSERT_EQ(shown.size(), 4u);
  ASSERT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(recnos, (std::vector<int>{1, 2, 3, 4}));
  for (int p = 1; p <= 4; ++p) {
    std::string title;
    // ReadRecordAt runs the callback on the p-th visible record and returns false past the last
    // one, as it does at 5 here.
    ASSERT_TRUE(t->ReadRecordAt(p, [&] { title = t->FieldByName("Title")->AsString(); }));
    EXPECT_EQ(title, shown[static_cast<std::size_t>(p - 1)]) << p;
  }
  EXPECT_FALSE(t->ReadRecordAt(5, [] {}));
  t->SetRecNo(3);
  EXPECT_EQ(t->FieldByName("Title")->AsString(), shown[2]);
  EXPECT_EQ(t->RecNo(), 3);
  // After Locate, RecNo is Date's 1-based place in the shown list.
  EXPECT_TRUE(t->Locate("Book_ID", {105}, {}));
  EXPECT_EQ(t->FieldByName("Title")->AsString(), "Date");
  EXPECT_EQ(t->RecNo(), 1 + static_cast<int>(std::find(shown.begin(), shown.end(), "Date") -
                                              shown.begin()));
}

}  // namespace
