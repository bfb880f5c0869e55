// rizoda finds table files whatever the case of their names, and names both
// files when two of them differ only in case.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;

TEST(ToolFileCase, FindsFilesInAnyCaseAndNamesBothOfTwo) {
  kvltest::TempDir dir;
  auto run = [](const std::vector<std::string>& args, std::string* err = nullptr) {
    std::ostringstream out, errors;
    const int code = RunRizoda(args, out, errors);
    if (err != nullptr) *err = errors.str();
    return std::make_pair(code, out.str());
  };
  ASSERT_EQ(run({"create", dir.path(), "Book", "n:integer"}).first, kExitOk);
  for (const char* ext : {".DAT", ".IDX"}) {
    ASSERT_EQ(std::rename(dir.File(std::string("Book") + ext).c_str(),
                          dir.File(std::string("book") + ext).c_str()),
              0);
  }
  EXPECT_EQ(run({"count", dir.path(), "BOOK"}), std::make_pair(kExitOk, std::string("0\n")));
  kvltest::WriteFileBytes(dir.File("BOOK.DAT"), kvltest::ReadFileBytes(dir.File("book.DAT")));
  std::string err;
  EXPECT_EQ(run({"count", dir.path(), "Book"}, &err).first, kExitError);
  EXPECT_NE(err.find("Access denied to table 'BOOK.DAT' and 'book.DAT'"), std::string::npos) << err;
}

}  // namespace
