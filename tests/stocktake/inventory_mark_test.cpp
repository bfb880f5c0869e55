// Marking tenkenF after the report: true for every scanned book, false for
// every other one, only changed records written, seen by another program
// that keeps BOOK open meanwhile, and a record another program holds named
// in the failure.
#include "stocktake/inventory_mark.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/reconcile.h"
#include "stocktake/stocktake_error.h"
#include "tests/stocktake/library_fixture.h"
#include "tests/support/child_process.h"

namespace {

using kvltest::TLibrary;

// Books 1..6: 1 plain, 2 on loan, 3 discarded, 4 marked by last year's
// stocktake; 1, 2 and 3 scanned, 7 scanned but unknown.
void Fill(TLibrary& library) {
  library.AddBook({.Id = 1});
  library.AddBook({.Id = 2, .OnLoanFlag = true});
  library.AddBook({.Id = 3, .Discarded = true});
  for (std::int32_t id : {4, 5, 6}) library.AddBook({.Id = id});
  library.Scan(1);
  library.Scan(2);
  library.Scan(3, 2);
  library.Scan(7);
  library.CloseAll();
  // Last year's mark on book 4.
  rizoda::TRIZODATable t;
  t.SetSessionName(library.SessionName());
  t.SetDatabaseName(library.LibraryDir());
  t.SetTableName("BOOK");
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    if (t.FieldByName("BOOK_ID")->AsInteger() != 4) continue;
    t.Edit();
    t.FieldByName("tenkenF")->SetAsBoolean(true);
    t.Post();
  }
}

const std::map<std::int32_t, int> kMarked = {{1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 0}};

TEST(InventoryMark, ScannedBooksTrueOthersFalseOnlyChangesWritten) {
  TLibrary library;
  Fill(library);
  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto first = stocktake::MarkInventory(
      library.LibraryDir(), report,
      [&progress](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  EXPECT_EQ(first.Books, 6);
  EXPECT_EQ(first.SetTrue, 3);
  EXPECT_EQ(first.SetFalse, 1);  // book 4; 5 and 6 were false already
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>{0, 6}));
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{6, 6}));
  EXPECT_EQ(library.Marks(), kMarked);

  // A second run finds nothing to write.
  const auto second = stocktake::MarkInventory(library.LibraryDir(), report);
  EXPECT_EQ(second.SetTrue + second.SetFalse, 0);
  EXPECT_EQ(library.Marks(), kMarked);
}

// Another program keeps BOOK open through the marking and then reads every
// mark through its same open table: with strict change detection at once,
// without it (buffered records are trusted) after the dataset's refresh.
TEST(InventoryMark, SeenByAnotherProgramKeepingBookOpen) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict change detection" : "refresh");
    TLibrary library;
    Fill(library);
    const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
    const std::string dir = library.LibraryDir();
    kvltest::Signal ready, marked;
    kvltest::ChildProcess other([&] {
      rizoda::TRIZODASession session;
      session.SetSessionName("other");
      session.SetStrictChangeDetection(strict);
      rizoda::TRIZODATable t;
      t.SetSessionName("other");
      t.SetDatabaseName(dir);
      t.SetTableName("BOOK");
      t.Open();
      t.First();  // positioned, records buffered
      ready.Send();
      if (marked.Wait() != '!') return 3;
      if (!strict) t.Refresh();
      std::map<std::int32_t, int> seen;
      for (t.First(); !t.Eof(); t.Next())
        seen[t.FieldByName("BOOK_ID")->AsInteger()] = t.FieldByName("tenkenF")->AsBoolean();
      return seen == kMarked ? 0 : 4;
    });
    ASSERT_EQ(ready.Wait(), '!');
    stocktake::MarkInventory(dir, report);
    marked.Send();
    EXPECT_EQ(other.Wait(), 0);
  }
}

// A book another program is editing (its record lock held past the
// session's retries): the failure names BOOK and the book; what was marked
// before stays marked, and a run after the other program let go finishes.
TEST(InventoryMark, RecordHeldByAnotherProgram) {
  TLibrary library;
  Fill(library);
  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  const std::string dir = library.LibraryDir();
  kvltest::Signal ready, done;
  kvltest::ChildProcess other([&] {
    rizoda::TRIZODASession session;
    session.SetSessionName("other");
    rizoda::TRIZODATable t;
    t.SetSessionName("other");
    t.SetDatabaseName(dir);
    t.SetTableName("BOOK");
    t.Open();
    for (t.First(); t.FieldByName("BOOK_ID")->AsInteger() != 2; t.Next()) {
    }
    t.Edit();  // pessimistic: the record lock is taken here and held
    ready.Send();
    done.Wait();
    t.Cancel();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  std::string message;
  stocktake::EStocktake::TKind kind{};
  try {
    stocktake::MarkInventory(dir, report);
  } catch (const stocktake::EStocktake& e) {
    message = platform::Cp932ToUtf8(e.what());
    kind = e.Kind;
  }
  done.Send();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(kind, stocktake::EStocktake::Locked) << message;
  EXPECT_NE(message.find("図書番号 2 の点検フラグを書き込めません"), std::string::npos) << message;
  EXPECT_NE(message.find("BOOK"), std::string::npos) << message;
  auto marks = library.Marks();
  EXPECT_EQ(marks[1], 1);  // before book 2
  EXPECT_EQ(marks[2], 0);
  stocktake::MarkInventory(dir, report);
  EXPECT_EQ(library.Marks(), kMarked);
}

}  // namespace
