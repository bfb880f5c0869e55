// The rizoda tool on a table with a memo: imports and updates of many more
// records than a cursor may hold BLOB values open at once, empty memos
// included, dumped back value for value and verified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;

std::string Memo(int i) {
  if (i % 3 == 0) return "";
  return "note " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 700), 'x');
}

TEST(ToolMemo, ImportAndUpdateOfHundredsOfMemoRecords) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "ID:autoinc", "Name:string:30", "Note:memo",
                    "--index", "=ID,primary"})
                .Code,
            kExitOk);
  const int n = 400;
  std::string csv = "\"Name\",\"Note\"\r\n";
  std::string dumped = "\"ID\",\"Name\",\"Note\"\r\n";
  for (int i = 1; i <= n; ++i) {
    csv += "\"n" + std::to_string(i) + "\",\"" + Memo(i) + "\"\r\n";
    // An empty memo is stored as null, which the dump writes as nothing.
    const std::string memo = Memo(i).empty() ? "" : "\"" + Memo(i) + "\"";
    dumped += std::to_string(i) + ",\"n" + std::to_string(i) + "\"," + memo + "\r\n";
  }
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  TRun imported = Rizoda({"import", dir.path(), "T", dir.File("in.csv")});
  ASSERT_EQ(imported.Code, kExitOk) << imported.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "T"}).Out, std::to_string(n) + "\n");
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T"}).Out, dumped);

  // Every memo emptied, then every one set again.
  TRun emptied = Rizoda({"update", dir.path(), "T", "Note="});
  ASSERT_EQ(emptied.Code, kExitOk) << emptied.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "T", "--filter", "Note IS NULL"}).Out,
            std::to_string(n) + "\n");
  TRun set = Rizoda({"update", dir.path(), "T", "Note=the same for all"});
  ASSERT_EQ(set.Code, kExitOk) << set.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "T", "--filter", "Note = 'the same for all'"}).Out,
            std::to_string(n) + "\n");
  TRun verified = Rizoda({"verify", dir.path(), "T"});
  EXPECT_EQ(verified.Code, kExitOk) << verified.Out << verified.Err;
}

}  // namespace
