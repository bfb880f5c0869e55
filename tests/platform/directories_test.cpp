/*
 * Tests the directory and file-query helpers against the real file system. The helpers take and
 * return CP932 paths, while the tests build UTF-8 paths and convert them. The checks cover the
 * current directory, creating one level, temporary and per-user directories read from the
 * environment, writability probing, existence, execute bits and modification time. Environment
 * variables and the working directory are changed through scoped helpers, so each case restores
 * them when it ends.
 */
#include "platform/directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ScopedCurrentDir;
using kvltest::ScopedEnv;
using kvltest::TempDir;

// Lists the entry names, without their directory, of a UTF-8 path; used to count what a probe left
// behind.
std::vector<std::string> ListNames(const std::string& utf8_dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(utf8_dir))
    names.push_back(e.path().filename().string());
  return names;
}

// Returns only the permission bits, including setuid, setgid and sticky. A failed stat is reported
// as a test failure and yields 0 from the zeroed struct.
mode_t ModeOf(const std::string& utf8_path) {
  struct stat st {};
  EXPECT_EQ(::stat(utf8_path.c_str(), &st), 0) << utf8_path;
  return st.st_mode & 07777;
}

TEST(Directories, CurrentDirIsReportedInCp932WithoutTrailingSeparator) {
  TempDir tmp;
  // The name ends in ソ, whose CP932 form ends in the backslash code, so a trailing-separator strip
  // that looked at raw bytes would cut that character.
  const std::string dir_utf8 = tmp.File("点検ソ");
  ASSERT_EQ(::mkdir(dir_utf8.c_str(), 0777), 0);
  ScopedCurrentDir cd(dir_utf8);
  // GetCurrentDir answers in CP932 with no trailing separator, so it must equal the plain
  // converted path.
  EXPECT_EQ(GetCurrentDir(), Utf8ToCp932(dir_utf8));
}

TEST(Directories, CurrentDirIsNotCutShortInADeepTree) {
  TempDir tmp;
  ScopedCurrentDir cd(tmp.path());
  // Well past both 260 bytes and PATH_MAX (4096); built and removed with
  // relative names, which stay short.
  constexpr int kLevels = 50;
  std::string dir = tmp.path();
  // Each level adds 101 bytes, so 50 levels add 5050 bytes to the temporary path, well past 4096.
  for (int i = 0; i < kLevels; ++i) {
    const std::string name(100, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
    ASSERT_EQ(::chdir(name.c_str()), 0);
    dir += "/" + name;
  }
  // Read before the tree is removed, while the path still exists.
  const std::string got = GetCurrentDir();
  // Unwinds in reverse with chdir(".."), so every rmdir gets a short 100-byte relative name.
  for (int i = kLevels - 1; i >= 0; --i) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir(std::string(100, static_cast<char>('a' + i % 26)).c_str()), 0);
  }
  EXPECT_EQ(got, dir);
}

TEST(Directories, CreateDirMakesOneLevelAndFailsWhenItExistsOrHasNoParent) {
  TempDir tmp;
  // The trailing slash checks that CreateDir accepts a path ending in a separator.
  const std::string dir = Utf8ToCp932(tmp.File("図書")) + "/";
  EXPECT_TRUE(CreateDir(dir));
  EXPECT_TRUE(DirExists(dir));
  // A second create on the same path fails, so the result says whether this call made the
  // directory.
  EXPECT_FALSE(CreateDir(dir));
  // Only one level is made; a missing parent is not created.
  EXPECT_FALSE(CreateDir(tmp.File("missing/child")));
  EXPECT_FALSE(CreateDir(""));
}

TEST(Directories, TempDirFollowsTmpdirAndEndsWithSeparator) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  };
  // Unset and empty TMPDIR both fall back to /tmp/. A trailing slash is added once, never doubled,
  // and a UTF-8 value comes back in CP932.
  const Case cases[] = {
      {std::nullopt, "/tmp/"},           {"", "/tmp/"},
      {"/var/tmp", "/var/tmp/"},         {"/var/tmp/", "/var/tmp/"},
      {"/tmp/作業", Sjis("/tmp/作業/")},
  };
  for (const Case& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TempDir(), c.expected) << c.tmpdir.value_or("(unset)");
  }
}

TEST(Directories, ExeDirIsTheDirectoryOfThisTestProgram) {
  const std::string dir = ExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The test binary is expected to be named test_platform and to sit in the returned directory.
  EXPECT_TRUE(FileExists(dir + "test_platform"));
}

TEST(Directories, UserDirectoriesFollowTheXdgRules) {
  struct Case {
    std::optional<std::string> home, data, cache;
    std::string data_dir, cache_dir;
  };
  // HOME supplies the defaults .local/share/ and .cache/. A non-empty absolute XDG value wins,
  // while empty or relative XDG values are ignored. With no HOME, or a relative one, a default
  // comes back as an empty string, but an absolute XDG value still works.
  const Case cases[] = {
      {"/home/k", std::nullopt, std::nullopt, "/home/k/.local/share/", "/home/k/.cache/"},
      {"/home/k/", "", "", "/home/k/.local/share/", "/home/k/.cache/"},
      {"/home/k", "/d", "/c/", "/d/", "/c/"},
      // A relative value is to be ignored.
      {"/home/k", "rel", "rel", "/home/k/.local/share/", "/home/k/.cache/"},
      {std::nullopt, "/d", std::nullopt, "/d/", ""},
      {"not/absolute", std::nullopt, std::nullopt, "", ""},
      {"/home/図書", std::nullopt, std::nullopt, Sjis("/home/図書/.local/share/"),
       Sjis("/home/図書/.cache/")},
  };
  for (const Case& c : cases) {
    // All three variables are set or unset in every case, so no value carries over from the
    // previous case.
    ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data), cache("XDG_CACHE_HOME", c.cache);
    SCOPED_TRACE(c.home.value_or("(no HOME)"));
    EXPECT_EQ(UserDataDir(), c.data_dir);
    EXPECT_EQ(UserCacheDir(), c.cache_dir);
  }
}

TEST(Directories, DirWritableTriesAndLeavesNothingBehind) {
  TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.File("作業").c_str(), 0777), 0);
  kvltest::WriteFileBytes(tmp.File("f"), "x");
  // The directory is accepted in both of the forms TempDir gives for it.
  EXPECT_TRUE(DirWritable(tmp.path()));
  EXPECT_TRUE(DirWritable(tmp.dir()));
  EXPECT_TRUE(DirWritable(Utf8ToCp932(tmp.File("作業"))));
  // A regular file is not a writable directory, even though the file itself can be written.
  EXPECT_FALSE(DirWritable(tmp.File("f")));
  EXPECT_FALSE(DirWritable(tmp.File("none")));
  EXPECT_FALSE(DirWritable(""));
  // Only "作業" and "f" may remain, so whatever was created to test writing must have been removed
  // again.
  EXPECT_EQ(ListNames(tmp.path()).size(), 2u) << "the probe file was left behind";
}

TEST(Directories, DirWritableIsFalseOnAReadOnlyMountEvenForRoot) {
  TempDir tmp;
  const std::string dir = tmp.path();
  // The check runs in a child where the directory is mounted read-only, and the lambda's value
  // becomes the result; 10 means writing was wrongly reported possible. Permission bits alone
  // would not show this for root.
  const int result = kvltest::RunWithReadOnlyDir(dir, [&] {
    // 0: the directory is seen as not writable, as it is.
    return DirWritable(dir) ? 10 : 0;
  });
  if (result == kvltest::kReadOnlyMountUnavailable) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(result, 0);
  // Back in this process the directory must be writable again, which shows the read-only mount
  // stayed in the child.
  EXPECT_TRUE(DirWritable(dir)) << "the mount leaked out of the child";
}

TEST(Directories, ExistenceTestsTellFilesFromDirectories) {
  TempDir tmp;
  kvltest::WriteFileBytes(tmp.File("f"), "x");
  EXPECT_TRUE(FileExists(tmp.File("f")));
  EXPECT_FALSE(DirExists(tmp.File("f")));
  EXPECT_TRUE(DirExists(tmp.path()));
  EXPECT_FALSE(FileExists(tmp.path()));
  EXPECT_FALSE(FileExists(tmp.File("none")));
  EXPECT_FALSE(DirExists(tmp.File("none")));
}

TEST(Directories, MakeExecutableAddsExecuteWhereReadIsGranted) {
  TempDir tmp;
  const std::string f = tmp.File("prog");
  kvltest::WriteFileBytes(f, "#!/bin/sh\n");
  // Mode 0640 grants read to the owner and the group only.
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  EXPECT_TRUE(MakeExecutable(f));
  // Execute is added exactly where read was granted, so 0640 becomes 0750 and others get nothing.
  EXPECT_EQ(ModeOf(f), 0750u);
  EXPECT_FALSE(MakeExecutable(tmp.File("none")));
  // A directory is refused even though it exists.
  EXPECT_FALSE(MakeExecutable(tmp.path()));
}

TEST(Directories, FileModifiedTimeOfRegularFilesOnly) {
  TempDir tmp;
  const std::string f = tmp.File("点検.exe");
  kvltest::WriteFileBytes(f, "x");
  const timespec times[2] = {{1714564800, 0}, {1714564801, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  // The nanosecond part is dropped rather than rounded, so {1714564801, 999999999} gives
  // 1714564801.
  EXPECT_EQ(FileModifiedTime(Utf8ToCp932(f)), std::optional<std::int64_t>(1714564801));
  // Directories and missing paths give no value at all rather than zero.
  EXPECT_EQ(FileModifiedTime(tmp.path()), std::nullopt);
  EXPECT_EQ(FileModifiedTime(tmp.File("none")), std::nullopt);
}

}  // namespace
}  // namespace platform
