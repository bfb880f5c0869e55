// kvlchk-reconcile: the seven count lines in UTF-8, the CSV file, the
// marking, the exit statuses for usage and data errors, the help.
#include "tools/reconcile/reconcile_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "tests/stocktake/library_fixture.h"
#include "tests/support/child_process.h"

namespace {

using kvlchk::reconcile::kExitData;
using kvlchk::reconcile::kExitOk;
using kvlchk::reconcile::kExitUsage;

struct TResult {
  int Code;
  std::string Out;
  std::string Err;
};

// Runs the tool in this process with string streams for output, so each test sees exactly what it
// wrote to each stream.
TResult Reconcile(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = kvlchk::reconcile::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// Book 1 found, 2 missing, 3 on loan, unknown 99 scanned twice.
void Fill(kvltest::TLibrary& library) {
  library.AddPlace(1, "図書室");
  library.AddBook({.Id = 1, .Title = "見つかった本", .CallNumber = "913", .Place = 1});
  library.AddBook(
      {.Id = 2, .Title = "なくなった本", .Author = "著者", .CallNumber = "913", .Place = 1});
  library.AddBook({.Id = 3, .Place = 1});
  library.AddLoan(3, false);
  library.Scan(1);
  library.Scan(99, 2);
  library.CloseAll();
}

TEST(ReconcileTool, CountsCsvAndMark) {
  kvltest::TLibrary library;
  Fill(library);
  const std::string csv = library.Check().File("report.csv");
  const TResult r = Reconcile(
      {"--library", library.LibraryDir(), "--check=" + library.CheckDir(), "--csv", csv, "--mark"});
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
  // One line per category in fixed order: book 1 in the first, 2 in the second, 3 in the third,
  // and 99 counted both as unregistered and as a duplicate because it was scanned twice.
  EXPECT_EQ(r.Out,
            "確認済 1\n不明 1\n貸出中 1\n貸出中に読込 0\n廃棄済に読込 0\n未登録 1\n重複 1\n");
  // The CSV is compared after conversion from CP932 and uses CRLF line ends; book 1 gets no row,
  // and the scan count column shows 0 for unscanned books and 2 for book 99.
  EXPECT_EQ(platform::Cp932ToUtf8(kvltest::ReadFileBytes(csv)),
            "区分,図書番号,書名,著作者,請求記号,保管場所,読込回数\r\n"
            "不明,2,なくなった本,著者,913,図書室,0\r\n"
            "貸出中,3,,,,図書室,0\r\n"
            "未登録,99,,,,,2\r\n"
            "重複,99,,,,,2\r\n");
  // With --mark only book 1, the one scanned, gets its tenkenF set; books 2 and 3 end at 0 and
  // count as unchanged.
  EXPECT_EQ(r.Err, "tenkenF: 1 set, 0 cleared, 2 unchanged\n");
  EXPECT_EQ(library.Marks(), (std::map<std::int32_t, int>{{1, 1}, {2, 0}, {3, 0}}));
}

// Without --check the check table is looked for in the current directory.
TEST(ReconcileTool, CheckDefaultsToCurrentDirectory) {
  kvltest::TLibrary library;
  Fill(library);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(library.CheckDir().c_str()), 0);
  const TResult r = Reconcile({"--library", library.LibraryDir()});
  // The directory is restored before any expectation runs, so a failing check does not leave later
  // tests in the check directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r.Code, kExitOk) << r.Err;
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "確認済 1");
}

TEST(ReconcileTool, UsageErrors) {
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } kCases[] = {
      {{}, "--library DIR is required"},
      {{"--check", "."}, "--library DIR is required"},
      {{"--library"}, "--library needs a value"},
      {{"--library="}, "--library needs a value"},
      {{"--library", "a", "--library", "b"}, "--library given twice"},
      {{"--library", "a", "--mark=yes"}, "--mark takes no value"},
      {{"--library", "a", "--marks"}, "unknown option --marks"},
      {{"--library", "a", "extra"}, "unexpected argument 'extra'"},
      {{"--library", "\xF0\x9F\x93\x9A"}, "--library: the character at byte 1 has no CP932 form"},
  };
  // Every case must fail with the usage status, name its problem on stderr and print nothing on
  // stdout; the last case passes a UTF-8 character that CP932 cannot hold.
  for (const auto& c : kCases) {
    const TResult r = Reconcile(c.Args);
    EXPECT_EQ(r.Code, kExitUsage) << c.Message;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST(ReconcileTool, DataErrors) {
  kvltest::TLibrary library;
  Fill(library);
  {
    // The check directory is given as the library, and it holds no BOOK table.
    const TResult r = Reconcile({"--library", library.CheckDir(), "--check", library.CheckDir()});
    EXPECT_EQ(r.Code, kExitData);
    EXPECT_EQ(r.Err,
              "kvlchk-reconcile: 「BOOK」テーブルがありません (" + library.CheckDir() + ")\n");
    EXPECT_EQ(r.Out, "");
  }
  {
    // A CSV path inside a directory that does not exist makes creating the file fail, reported as
    // a data error rather than a usage error.
    const TResult r = Reconcile({"--library", library.LibraryDir(), "--check", library.CheckDir(),
                                 "--csv", "/nonexistent/dir/report.csv"});
    EXPECT_EQ(r.Code, kExitData);
    EXPECT_NE(r.Err.find("cannot create /nonexistent/dir/report.csv"), std::string::npos) << r.Err;
  }
}

// Another program holding BOOK for itself: exit 1 at once, BOOK named.
TEST(ReconcileTool, BookLockedByAnotherProgram) {
  kvltest::TLibrary library;
  Fill(library);
  const std::string dir = library.LibraryDir();
  kvltest::Signal ready, done;
  kvltest::ChildProcess other([&] { return kvltest::HoldBookExclusively(dir, ready, done); });
  // The run starts only after the child has signalled '!' through ready.
  ASSERT_EQ(ready.Wait(), '!');
  const TResult r = Reconcile({"--library", dir, "--check", library.CheckDir(), "--mark"});
  // Released only after the run returns, so the tool must fail at once instead of waiting for the
  // lock.
  done.Send();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(r.Code, kExitData);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(
      r.Err.find("kvlchk-reconcile: 「BOOK」テーブルは他のプログラムが使用中です (" + dir + "): "),
      std::string::npos)
      << r.Err;
}

TEST(ReconcileTool, Help) {
  const TResult r = Reconcile({"--help"});
  EXPECT_EQ(r.Code, kExitOk);
  // Checks that the usage line, each option, the exit-status section and one category name all
  // appear in the help.
  for (const char* text :
       {"Usage: kvlchk-reconcile --library DIR [--check DIR] [--csv FILE] [--mark]",
        "--library DIR", "--check DIR", "--csv FILE", "--mark", "Exit status", "廃棄済に読込"})
    EXPECT_NE(r.Out.find(text), std::string::npos) << text;
  EXPECT_EQ(r.Err, "");
}

}  // namespace
