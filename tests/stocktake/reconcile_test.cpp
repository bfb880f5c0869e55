// The stocktake report on a library built as the library system builds it:
// every category, shelf order, storage place names, optional tables, table
// file names in other cases, and a table that is missing, damaged or locked
// by another program.
#include "stocktake/reconcile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/stocktake_error.h"
#include "tests/stocktake/library_fixture.h"
#include "tests/support/child_process.h"

namespace {

using kvltest::TLibrary;
using kvltest::TTestBook;
using stocktake::TCategory;

std::vector<std::int32_t> Ids(const stocktake::TReport& report, TCategory category) {
  std::vector<std::int32_t> ids;
  for (const auto& row : report.List(category)) ids.push_back(row.BookId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string Utf8(const std::string& cp932) {
  return platform::Cp932ToUtf8(cp932);
}

// The report's failure, in UTF-8 ("(no error)" when there is none).
std::string FailureOf(TLibrary& library, stocktake::EStocktake::TKind* kind = nullptr) {
  try {
    stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  } catch (const stocktake::EStocktake& e) {
    if (kind) *kind = e.Kind;
    return Utf8(e.what());
  }
  return "(no error)";
}

// Every way a book or a scan falls into the categories.
TEST(Reconcile, EveryCategory) {
  TLibrary library;
  library.AddPlace(1, "図書室");
  struct Case {
    std::int32_t Id;
    bool LoanFlag, LoanOpen, LoanReturned, Discarded;
    int Scans;
  };
  const Case kCases[] = {
      {101, false, false, false, false, 1},  // 確認済
      {102, false, false, false, false, 0},  // 不明
      {103, true, false, false, false, 0},   // 貸出中 by flag
      {104, false, true, false, false, 0},   // 貸出中 by loan record
      {105, true, true, false, false, 0},    // 貸出中 by both, listed once
      {106, false, false, true, false, 0},   // returned loan: 不明
      {107, false, false, true, false, 1},   // returned loan, scanned: 確認済
      {108, true, false, false, false, 1},   // 貸出中に読込 by flag
      {109, false, true, false, false, 2},   // 貸出中に読込 by record, and 重複
      {110, false, false, false, true, 1},   // 廃棄済に読込
      {111, false, false, false, true, 0},   // discarded, not scanned: nowhere
      {112, true, true, false, true, 1},     // discarded wins over on loan
      {113, false, false, false, false, 2},  // 確認済 and 重複
  };
  for (const Case& c : kCases) {
    library.AddBook({.Id = c.Id,
                     .Title = "本" + std::to_string(c.Id),
                     .Author = "著者",
                     .CallNumber = "913",
                     .Place = 1,
                     .OnLoanFlag = c.LoanFlag,
                     .Discarded = c.Discarded});
    if (c.LoanOpen) library.AddLoan(c.Id, false);
    if (c.LoanReturned) library.AddLoan(c.Id, true);
    library.Scan(c.Id, c.Scans);
  }
  library.Scan(900001);
  library.Scan(900002, 3);
  library.CloseAll();

  const stocktake::TReport report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  using V = std::vector<std::int32_t>;
  EXPECT_EQ(Ids(report, TCategory::Confirmed), (V{101, 107, 113}));
  EXPECT_EQ(Ids(report, TCategory::Missing), (V{102, 106}));
  EXPECT_EQ(Ids(report, TCategory::OnLoan), (V{103, 104, 105}));
  EXPECT_EQ(Ids(report, TCategory::ScannedOnLoan), (V{108, 109}));
  EXPECT_EQ(Ids(report, TCategory::ScannedDiscarded), (V{110, 112}));
  EXPECT_EQ(Ids(report, TCategory::Unregistered), (V{900001, 900002}));
  EXPECT_EQ(Ids(report, TCategory::Duplicate), (V{109, 113, 900002}));
  EXPECT_EQ(report.ScanCount, 13u);

  // Rows carry the book's texts and the times scanned.
  const auto& duplicates = report.List(TCategory::Duplicate);
  const auto dup = std::find_if(duplicates.begin(), duplicates.end(),
                                [](const auto& r) { return r.BookId == 113; });
  ASSERT_NE(dup, duplicates.end());
  EXPECT_EQ(Utf8(dup->Title), "本113");
  EXPECT_EQ(Utf8(dup->Author), "著者");
  EXPECT_EQ(Utf8(dup->Place), "図書室");
  EXPECT_EQ(dup->Scans, 2);
  const auto& unknown = report.List(TCategory::Unregistered);
  EXPECT_EQ(unknown[1].Scans, 3);
  EXPECT_EQ(unknown[1].Title, "");
  EXPECT_EQ(unknown[1].Place, "");
  EXPECT_EQ(report.List(TCategory::Missing)[0].Scans, 0);

  EXPECT_EQ(Utf8(stocktake::CategoryName(TCategory::ScannedOnLoan)), "貸出中に読込");
}

// Lists come in shelf order: storage place code, call number, number; books
// without a place last. Place names from HKN; a code HKN does not know is
// shown as the number.
TEST(Reconcile, ShelfOrderAndPlaceNames) {
  TLibrary library;
  library.AddPlace(1, "図書室");
  library.AddPlace(2, "書庫");
  library.AddBook({.Id = 1, .CallNumber = "913.6", .Place = 2});
  library.AddBook({.Id = 2, .CallNumber = "913.6", .Place = 1});
  library.AddBook({.Id = 3, .CallNumber = "210", .Place = 1});
  library.AddBook({.Id = 4, .CallNumber = "007", .Place = std::nullopt});
  library.AddBook({.Id = 5, .CallNumber = "913.6", .Place = 1});
  library.AddBook({.Id = 6, .CallNumber = "100", .Place = 7});
  library.CloseAll();
  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  std::vector<std::int32_t> order;
  std::vector<std::string> places;
  for (const auto& row : report.List(TCategory::Missing)) {
    order.push_back(row.BookId);
    places.push_back(Utf8(row.Place));
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 5, 1, 6, 4}));
  EXPECT_EQ(places, (std::vector<std::string>{"図書室", "図書室", "図書室", "書庫", "7", ""}));
}

// Without kashibo there are no loan records (the flag still counts); without
// HKN storage places are shown as their codes.
TEST(Reconcile, OptionalTablesMissing) {
  TLibrary library(/*with_loans=*/false, /*with_places=*/false);
  library.AddBook({.Id = 1, .Place = 3});
  library.AddBook({.Id = 2, .Place = 3, .OnLoanFlag = true});
  library.CloseAll();
  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  EXPECT_FALSE(report.HasLoanTable);
  EXPECT_FALSE(report.HasPlaceTable);
  EXPECT_EQ(Ids(report, TCategory::Missing), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(Ids(report, TCategory::OnLoan), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(report.List(TCategory::Missing)[0].Place, "3");
}

// Directories copied from Windows machines keep whatever case their files
// had.
TEST(Reconcile, TableFilesInOtherCases) {
  TLibrary library;
  library.AddPlace(1, "図書室");
  library.AddBook({.Id = 1, .Place = 1});
  library.AddBook({.Id = 2, .Place = 1});
  library.AddLoan(2, false);
  library.Scan(1);
  library.CloseAll();
  const std::pair<const kvltest::TempDir*, std::vector<std::pair<std::string, std::string>>>
      kRenames[] = {
          {&library.Library(),
           {{"BOOK.DAT", "Book.dat"},
            {"BOOK.IDX", "book.IDX"},
            {"BOOK.BLB", "Book.Blb"},
            {"kashibo.DAT", "KASHIBO.DAT"},
            {"kashibo.IDX", "Kashibo.idx"},
            {"HKN.DAT", "hkn.dat"},
            {"HKN.IDX", "hkn.idx"}}},
          {&library.Check(), {{"ChkTBL.DAT", "chktbl.dat"}, {"ChkTBL.IDX", "CHKTBL.IDX"}}},
      };
  for (const auto& [dir, renames] : kRenames)
    for (const auto& [from, to] : renames)
      ASSERT_EQ(std::rename(dir->File(from).c_str(), dir->File(to).c_str()), 0) << from;
  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  EXPECT_TRUE(report.HasLoanTable);
  EXPECT_TRUE(report.HasPlaceTable);
  EXPECT_EQ(Ids(report, TCategory::Confirmed), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(Ids(report, TCategory::OnLoan), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(Utf8(report.List(TCategory::OnLoan)[0].Place), "図書室");
}

// A missing BOOK or ChkTBL, a damaged BOOK, a BOOK without a field the report
// reads: a message naming the table.
TEST(Reconcile, MissingAndDamagedTables) {
  using K = stocktake::EStocktake::TKind;
  {
    TLibrary library;
    library.CloseAll();
    for (const char* f : {"BOOK.DAT", "BOOK.IDX", "BOOK.BLB"})
      std::remove(library.Library().File(f).c_str());
    K kind{};
    const std::string message = FailureOf(library, &kind);
    EXPECT_EQ(kind, K::Missing);
    EXPECT_NE(message.find("「BOOK」テーブルがありません"), std::string::npos) << message;
    EXPECT_NE(message.find(library.LibraryDir()), std::string::npos) << message;
  }
  {
    TLibrary library;
    library.CloseAll();
    for (const char* f : {"ChkTBL.DAT", "ChkTBL.IDX"}) std::remove(library.Check().File(f).c_str());
    EXPECT_NE(FailureOf(library).find("「ChkTBL」テーブルがありません"), std::string::npos);
  }
  {
    TLibrary library;
    library.AddBook({.Id = 1});
    library.CloseAll();
    // FieldCount (offset 23) beyond the engine's limit of 1024.
    kvltest::PatchFileBytes(library.Library().File("BOOK.DAT"), 23, std::string("\xFF\xFF", 2));
    K kind{};
    const std::string message = FailureOf(library, &kind);
    EXPECT_EQ(kind, K::Damaged) << message;
    EXPECT_NE(message.find("「BOOK」テーブルが壊れています"), std::string::npos) << message;
  }
  {
    TLibrary library;
    library.CloseAll();
    // A HKN of another shape: no HKN field.
    for (const char* f : {"HKN.DAT", "HKN.IDX"}) std::remove(library.Library().File(f).c_str());
    rizoda::TRIZODATable t;
    t.SetSessionName(library.SessionName());
    t.SetDatabaseName(library.LibraryDir());
    t.SetTableName("HKN");
    t.FieldDefs().Add("HKN_ID", dataset::ftInteger);
    t.FieldDefs().Add("NAME", dataset::ftString, 24);
    t.CreateTable();
    EXPECT_NE(FailureOf(library).find("「HKN」テーブルにフィールド「HKN」がありません"),
              std::string::npos);
  }
}

// Another program holding BOOK for itself: the report says BOOK is in use,
// at once, and reads nothing.
TEST(Reconcile, TableLockedByAnotherProgram) {
  TLibrary library;
  library.AddBook({.Id = 1});
  library.CloseAll();
  kvltest::Signal ready, done;
  const std::string dir = library.LibraryDir();
  kvltest::ChildProcess other([&] { return kvltest::HoldBookExclusively(dir, ready, done); });
  ASSERT_EQ(ready.Wait(), '!');
  stocktake::EStocktake::TKind kind{};
  const std::string message = FailureOf(library, &kind);
  done.Send();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(kind, stocktake::EStocktake::Locked) << message;
  EXPECT_NE(message.find("「BOOK」テーブルは他のプログラムが使用中です"), std::string::npos)
      << message;
  // Once the other program is gone the report reads.
  EXPECT_EQ(FailureOf(library), "(no error)");
}

}  // namespace
