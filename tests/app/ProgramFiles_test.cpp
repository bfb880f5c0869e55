// Where the files kept beside the program go: the program's directory for a
// copy that may write there, the user's directories for an installed program.
#include "app/ProgramFiles.h"

#include <gtest/gtest.h>

#include "platform/directories.h"
#include "tests/support/scoped_env.h"

namespace kvlchk {
namespace {

// A program counts as beside its files only when its directory is known, is not InstalledDir and
// passes Writable. The root case shows that the installed directory loses even when it is
// writable.
TEST(TProgramFiles, AnInstalledOrReadOnlyProgramUsesTheUsersDirectories) {
  struct Case {
    const char* what;
    std::string program_dir;
    bool writable;
    bool beside;
  };
  const Case cases[] = {
      {"a copy in a writable directory", "/home/k/kvl/", true, true},
      {"a copy in a read-only directory", "/mnt/cd/kvl/", false, false},
      {"the installed program, even for root", "/usr/bin/", true, false},
      {"the installed program", "/usr/bin/", false, false},
      {"an unknown program directory", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProgramFiles files;
    files.ProgramDir = c.program_dir;
    files.InstalledDir = "/usr/bin/";
    files.DataDir = "/home/k/.local/share/kvlchk/";
    files.CacheDir = "/home/k/.cache/kvlchk/";
    std::vector<std::string> asked;
    // Writable is recorded so that the loop below can check it is only ever asked about the
    // program's directory.
    files.Writable = [&](const std::string& dir) {
      asked.push_back(dir);
      return c.writable;
    };
    EXPECT_EQ(files.BesideProgram(), c.beside);
    // When the program is not beside its files, updater files go to DataDir and CSV files to
    // CacheDir.
    EXPECT_EQ(files.UpdaterDir(), c.beside ? c.program_dir : files.DataDir);
    EXPECT_EQ(files.CsvDir(), c.beside ? c.program_dir : files.CacheDir);
    for (const std::string& dir : asked) EXPECT_EQ(dir, c.program_dir);
  }
}

TEST(TProgramFiles, TheDefaultsComeFromTheProgramAndTheEnvironment) {
  kvltest::ScopedEnv home("HOME", "/home/k");
  // With XDG_DATA_HOME unset, DataDir falls back to HOME plus .local/share. A set XDG_CACHE_HOME
  // is used as given. Both end in kvlchk/ with a trailing slash.
  kvltest::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  kvltest::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/k");
  const TProgramFiles files;
  EXPECT_EQ(files.ProgramDir, platform::ExeDir());
  EXPECT_EQ(files.DataDir, "/home/k/.local/share/kvlchk/");
  EXPECT_EQ(files.CacheDir, "/var/cache/k/kvlchk/");
  // InstalledDir is an absolute directory ending in a slash, the same shape as ProgramDir.
  ASSERT_FALSE(files.InstalledDir.empty());
  EXPECT_EQ(files.InstalledDir.front(), '/');
  EXPECT_EQ(files.InstalledDir.back(), '/');
  // The test program runs from its build directory, which it may write.
  EXPECT_TRUE(files.BesideProgram());

  // These inner ScopedEnv objects replace the values set above for the rest of the test.
  kvltest::ScopedEnv no_home("HOME", std::nullopt);
  kvltest::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  kvltest::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  const TProgramFiles homeless;
  // With no HOME and no XDG variables there is nothing to build on, so both directories are empty.
  EXPECT_EQ(homeless.DataDir, "");
  EXPECT_EQ(homeless.CacheDir, "");
}

}  // namespace
}  // namespace kvlchk
