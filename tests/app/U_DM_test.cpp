#include "app/U_DM.h"

#include <gtest/gtest.h>

#include "platform/cp932.h"
#include "platform/directories.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

TEST(TDM, CreationMakesThePrivateDirectoryAndKeepsItForSessionBBB) {
  kvltest::TempDir tmp;
  kvltest::ScopedEnv env("TMPDIR", tmp.File("作業"));
  ASSERT_TRUE(platform::CreateDir(platform::Utf8ToCp932(tmp.File("作業"))));
  const std::string expected = platform::Utf8ToCp932(tmp.File("作業/$$/kvl/"));
  TDM dm;
  EXPECT_EQ(dm.PrivateDir(), expected);
  EXPECT_EQ(EnginePrivateDir(), expected);
  EXPECT_TRUE(platform::DirExists(expected));
  // A second data module finds the directory in place and keeps it all the same.
  TDM again;
  EXPECT_EQ(again.PrivateDir(), expected);
}

TEST(TDM, AnUnusableTemporaryDirectoryIsNotReported) {
  kvltest::TempDir tmp;
  kvltest::WriteFileBytes(tmp.File("file"), "x");
  kvltest::ScopedEnv env("TMPDIR", tmp.File("file"));
  TDM dm;
  EXPECT_EQ(dm.PrivateDir(), tmp.File("file/$$/kvl/"));
  EXPECT_FALSE(platform::DirExists(dm.PrivateDir()));
}

TEST(TDM, CreationFillsTheLibraryTableNames) {
  kvltest::TempDir tmp;
  kvltest::ScopedEnv env("TMPDIR", tmp.path());
  TDM dm;
  const std::array<std::string, kTableNameCount> expected = {"Book", "HKN",    "kashibo", "name",
                                                             "NDC",  "UKEIRE", "ZAIGEN",  "WK01"};
  EXPECT_EQ(TableNames, expected);
  EXPECT_EQ(TableNameLast, 7);
}

}  // namespace
}  // namespace kvlchk
