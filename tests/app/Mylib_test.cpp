#include "app/Mylib.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cp932.h"
#include "platform/directories.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using platform::Sjis;
using Levels = std::vector<std::string>;

TEST(DirPathLevels, EachSeparatorOfItsOwnEndsALevel) {
  const std::string so = Sjis("ソ");   // 0x83 0x5C: its trail byte is the backslash
  const std::string hyo = Sjis("表");  // 0x95 0x5C
  struct Case {
    std::string path;
    char separator;
    Levels levels;
  };
  const Case cases[] = {
      {"/tmp/$$/kvl/", '/', {"/", "/tmp/", "/tmp/$$/", "/tmp/$$/kvl/"}},
      {"a/b", '/', {"a/"}},
      {"abc", '/', {}},
      {"", '/', {}},
      {"a//b/", '/', {"a/", "a//", "a//b/"}},
      {"/" + Sjis("点検") + "/" + so + "/",
       '/',
       {"/", "/" + Sjis("点検") + "/", "/" + Sjis("点検") + "/" + so + "/"}},
      // With the backslash as separator, as the library system's other
      // programs walk their paths: a trail byte 0x5C is no separator.
      {"C:\\$$\\kvl\\", '\\', {"C:\\", "C:\\$$\\", "C:\\$$\\kvl\\"}},
      {"C:" + so, '\\', {}},
      {"C:" + so + "\\", '\\', {"C:" + so + "\\"}},
      {"C:\\" + hyo + so + "\\x", '\\', {"C:\\", "C:\\" + hyo + so + "\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DirPathLevels(c.path, c.separator), c.levels) << c.path;
}

TEST(MakeDirPath, CreatesTheLevelsInOrderAndIgnoresFailures) {
  Levels calls;
  auto record = [&](bool result) {
    return [&calls, result](const std::string& level) {
      calls.push_back(level);
      return result;
    };
  };
  EXPECT_FALSE(MakeDirPath("/tmp/$$/kvl/", record(false)));
  EXPECT_EQ(calls, (Levels{"/", "/tmp/", "/tmp/$$/", "/tmp/$$/kvl/"}));
  calls.clear();
  EXPECT_TRUE(MakeDirPath("x/y/", record(true)));
  EXPECT_EQ(calls, (Levels{"x/", "x/y/"}));
}

TEST(MakeDirPath, CreatesMissingLevelsOnDiskAndSkipsExistingOnes) {
  kvltest::TempDir tmp;
  const std::string base = platform::Utf8ToCp932(tmp.path());
  const std::string path = base + "/$$/" + Sjis("蔵書ソ") + "/kvl/";
  EXPECT_TRUE(MakeDirPath(path));
  EXPECT_TRUE(platform::DirExists(path));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.File("$$/蔵書ソ/kvl")));
  // Every level exists now: all creations fail, nothing is reported.
  EXPECT_FALSE(MakeDirPath(path));
  // Only text up to the last separator is a directory.
  EXPECT_TRUE(MakeDirPath(base + "/a/b/last"));
  EXPECT_TRUE(platform::DirExists(base + "/a/b"));
  EXPECT_FALSE(platform::DirExists(base + "/a/b/last"));
}

TEST(MakeDirPath, ATrailByteIsNoSeparatorOnDisk) {
  kvltest::TempDir tmp;
  kvltest::ScopedCurrentDir cd(tmp.path());
  const std::string so = Sjis("ソ");
  EXPECT_FALSE(MakeDirPath("x" + so));
  EXPECT_FALSE(MakeDirPath("x" + so + "\\"));
  EXPECT_FALSE(platform::DirExists("x"));
  EXPECT_TRUE(MakeDirPath("x" + so + "/"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.File("xソ")));
}

}  // namespace
}  // namespace kvlchk
