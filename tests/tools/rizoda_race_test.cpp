// rizoda's filtered delete and update while another program (a real second
// process) deletes and changes records of the same key range: records the
// other program deleted or moved out of the filter are skipped, records it
// changed are read again and changed, the count is told, exactly the right
// records end up changed, and the table verifies sound.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_error.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda;
using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;
using namespace dataset;

// Books: SNo (primary), Book_ID (ByBook), Mark, Note; Book_ID 0..2999.
constexpr int kRecords = 3000;
constexpr int kLow = 1000;  // the commands select Book_ID in [kLow, kRecords)

void MakeBooks(const kvltest::TempDir& dir) {
  ASSERT_EQ(Rizoda({"create", dir.path(), "Books", "SNo:autoinc", "Book_ID:integer", "Mark:integer",
                    "Note:integer", "--index", "=SNo,primary", "--index", "ByBook=Book_ID"})
                .Code,
            kExitOk);
  std::string csv = "\"Book_ID\",\"Mark\",\"Note\"\r\n";
  for (int i = 0; i < kRecords; ++i) csv += std::to_string(i) + ",0,0\r\n";
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  ASSERT_EQ(Rizoda({"import", dir.path(), "Books", dir.File("in.csv")}).Code, kExitOk);
}

// The other program: from the top of the selected range down (so it meets
// the tool coming up), every 7th record deleted, every 5th moved out of the
// range (Book_ID + 10000), every 3rd given Note 7 (it stays selected). It
// logs "D book mark" for a deletion with the record's Mark at that time,
// "M book" for a move, "T book" for a touch; records the tool deleted first
// are passed over.
int OtherProgram(const std::string& dir, kvltest::Signal& ready) {
  TRIZODASession session;
  session.SetSessionName("other");
  TRIZODATable t;
  t.SetSessionName("other");
  t.SetDatabaseName(dir);
  t.SetTableName("Books");
  t.SetIndexName("ByBook");
  t.Open();
  std::ofstream log(dir + "/other.log");
  ready.Send();
  for (int b = kRecords - 1; b >= kLow; --b) {
    const bool del = b % 7 == 0, move = b % 5 == 0, touch = b % 3 == 0;
    if (!del && !move && !touch) continue;
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        if (!t.Locate("Book_ID", {TVariant(std::int64_t{b})}, {})) break;  // gone
        if (del) {
          const int mark = t.FieldByName("Mark")->AsInteger();
          t.Delete();
          log << "D " << b << " " << mark << "\n";
        } else {
          t.Edit();
          if (move) t.FieldByName("Book_ID")->SetAsInteger(b + 10000);
          if (!move) t.FieldByName("Note")->SetAsInteger(7);
          t.Post();
          log << (move ? "M " : "T ") << b << "\n";
        }
        break;
      } catch (const std::exception&) {
        if (t.State() != dsBrowse) t.Cancel();
        // Closing releases whatever the failed edit may have left locked.
        t.Close();
        t.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  log.flush();
  return log ? 0 : 1;
}

struct TOtherLog {
  std::map<int, int> Deleted;  // book -> Mark when deleted
  std::set<int> Moved, Touched;
};

TOtherLog ReadLog(const kvltest::TempDir& dir) {
  TOtherLog log;
  std::istringstream in(kvltest::ReadFileBytes(dir.File("other.log")));
  std::string kind;
  int book = 0;
  while (in >> kind >> book) {
    if (kind == "D") {
      in >> log.Deleted[book];
    } else {
      (kind == "M" ? log.Moved : log.Touched).insert(book);
    }
  }
  return log;
}

// The table as a map Book_ID -> Mark, through the tool's own dump.
std::map<int, int> Contents(const kvltest::TempDir& dir) {
  const TRun dump = Rizoda({"dump", dir.path(), "Books"});
  std::map<int, int> books;
  std::istringstream in(dump.Out);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    int sno = 0, book = 0, mark = 0;
    char comma = 0;
    std::istringstream fields(line);
    fields >> sno >> comma >> book >> comma >> mark;
    books[book] = mark;
  }
  return books;
}

long CountIn(const std::string& text, const std::string& before) {
  const std::size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  const std::size_t start = text.rfind(' ', at - 1);
  return std::stol(text.substr(start + 1, at - start - 1));
}

// What the tool says: "... N records <verb>" and "(M records were ...)".
// The records both races select: Book_ID in [kLow, kRecords).
std::string RaceFilter() {
  return "Book_ID >= " + std::to_string(kLow) + " AND Book_ID < " + std::to_string(kRecords);
}

// Makes the table, starts OtherProgram on it and runs rizoda with `args`
// meanwhile; `r` is the tool's run once the other program has ended well.
void RunBesideOtherProgram(const kvltest::TempDir& dir, const std::vector<std::string>& args,
                           TRun& r) {
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  kvltest::Signal ready;
  kvltest::ChildProcess other([&] { return OtherProgram(dir.path(), ready); });
  ASSERT_EQ(ready.Wait(), '!');
  r = Rizoda(args);
  ASSERT_EQ(other.Wait(), 0);
}

void ExpectCounts(const TRun& r, const std::string& verb, long& changed, long& skipped) {
  changed = CountIn(r.Err, " records " + verb);
  ASSERT_GE(changed, 0) << r.Err;
  skipped = 0;
  const std::size_t open = r.Err.find(" (");
  if (open != std::string::npos) skipped = std::stol(r.Err.substr(open + 2));
}

TEST(ToolRace, FilteredUpdateBesideAProgramDeletingAndChanging) {
  kvltest::TempDir dir;
  TRun r;
  ASSERT_NO_FATAL_FAILURE(RunBesideOtherProgram(
      dir, {"update", dir.path(), "Books", "--index", "ByBook", "--filter", RaceFilter(), "Mark=1"},
      r));
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  long updated = 0, skipped = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectCounts(r, "updated", updated, skipped));
  // The other program may take records away before the tool lists them.
  EXPECT_LE(updated + skipped, kRecords - kLow) << r.Err;

  const TOtherLog log = ReadLog(dir);
  const std::map<int, int> books = Contents(dir);
  long marked_gone = 0;
  for (const auto& [book, mark] : log.Deleted) marked_gone += mark == 1 ? 1 : 0;
  long marked = 0;
  for (int b = 0; b < kRecords; ++b) {
    SCOPED_TRACE(b);
    const bool moved = log.Moved.count(b) > 0;
    const auto it = books.find(moved ? b + 10000 : b);
    if (log.Deleted.count(b)) {
      EXPECT_EQ(it, books.end());
      continue;
    }
    ASSERT_NE(it, books.end());
    if (b < kLow) {
      EXPECT_EQ(it->second, 0);  // never selected
    } else if (!moved) {
      // Still selected at the end: the tool changed it, whatever the other
      // program did to it before or after.
      EXPECT_EQ(it->second, 1);
    } else {
      EXPECT_TRUE(it->second == 0 || it->second == 1);  // moved out before or after
    }
    marked += it->second == 1 ? 1 : 0;
  }
  EXPECT_EQ(updated, marked + marked_gone) << r.Err;
  EXPECT_GT(log.Deleted.size() + log.Moved.size(), 0u);
  EXPECT_EQ(Rizoda({"verify", dir.path(), "Books"}).Code, kExitOk);
}

TEST(ToolRace, FilteredDeleteBesideAProgramDeletingAndChanging) {
  kvltest::TempDir dir;
  TRun r;
  ASSERT_NO_FATAL_FAILURE(
      RunBesideOtherProgram(dir, {"delete", dir.path(), "Books", "--filter", RaceFilter()}, r));
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  long deleted = 0, skipped = 0;
  ASSERT_NO_FATAL_FAILURE(ExpectCounts(r, "deleted", deleted, skipped));
  EXPECT_LE(deleted + skipped, kRecords - kLow) << r.Err;

  const TOtherLog log = ReadLog(dir);
  const std::map<int, int> books = Contents(dir);
  // Left: the records never selected, and those moved out of the range
  // before the tool reached them (which it skipped).
  long moved_and_kept = 0;
  for (const auto& [book, mark] : books) {
    if (book < kLow) {
      EXPECT_EQ(mark, 0) << book;
    } else {
      EXPECT_TRUE(book >= 10000 && log.Moved.count(book - 10000)) << book;
      ++moved_and_kept;
    }
  }
  for (int b = 0; b < kLow; ++b) EXPECT_EQ(books.count(b), 1u) << b;
  EXPECT_EQ(deleted, kRecords - kLow - moved_and_kept - static_cast<long>(log.Deleted.size()))
      << r.Err;
  EXPECT_GT(log.Deleted.size() + log.Touched.size(), 0u);
  EXPECT_EQ(Rizoda({"verify", dir.path(), "Books"}).Code, kExitOk);
}

// A record another program keeps locked: the tool waits as the session's
// lock settings say, then stops with the record's key and the number of
// records changed before it; those stay changed.
TEST(ToolRace, ARecordLockedElsewhereStopsWithItsKeyAndTheCount) {
  kvltest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  kvltest::Signal ready, done;
  kvltest::ChildProcess other([&] {
    TRIZODASession session;
    session.SetSessionName("other");
    TRIZODATable t;
    t.SetSessionName("other");
    t.SetDatabaseName(dir.path());
    t.SetTableName("Books");
    t.Open();
    if (!t.Locate("Book_ID", {TVariant(std::int64_t{1500})}, {})) return 1;
    t.Edit();  // pessimistic: the record's lock is held until the edit ends
    ready.Send();
    done.Wait();
    t.Cancel();
    return 0;
  });
  ASSERT_EQ(ready.Wait(), '!');
  const TRun r = Rizoda(
      {"update", dir.path(), "Books", "--filter", "Book_ID >= " + std::to_string(kLow), "Mark=1"});
  done.Send();
  ASSERT_EQ(other.Wait(), 0);
  EXPECT_EQ(r.Code, kExitError);
  EXPECT_NE(r.Err.find("record SNo=1501: RIZODA Engine Error # 10258"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("500 records were updated before it"), std::string::npos) << r.Err;
  const std::map<int, int> books = Contents(dir);
  for (int b = 0; b < kRecords; ++b) EXPECT_EQ(books.at(b), b >= kLow && b < 1500 ? 1 : 0) << b;
}

}  // namespace
