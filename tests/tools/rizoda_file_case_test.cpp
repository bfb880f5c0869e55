// rizoda finds table files whatever the case of their names, and names both
// files when two of them differ only in case.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;

TEST(ToolFileCase, FindsFilesInAnyCaseAndNamesBothOfTwo) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "Book", "n:integer"}).Code, kExitOk);
  for (const char* ext : {".DAT", ".IDX"}) {
    ASSERT_EQ(std::rename(dir.File(std::string("Book") + ext).c_str(),
                          dir.File(std::string("book") + ext).c_str()),
              0);
  }
  const TRun found = Rizoda({"count", dir.path(), "BOOK"});
  EXPECT_EQ(found.Code, kExitOk);
  EXPECT_EQ(found.Out, "0\n");
  kvltest::WriteFileBytes(dir.File("BOOK.DAT"), kvltest::ReadFileBytes(dir.File("book.DAT")));
  const TRun both = Rizoda({"count", dir.path(), "Book"});
  EXPECT_EQ(both.Code, kExitError);
  EXPECT_NE(both.Err.find("Access denied to table 'BOOK.DAT' and 'book.DAT'"), std::string::npos)
      << both.Err;
}

}  // namespace
