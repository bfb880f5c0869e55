/*
 * Tests SplitCommandLine, which splits a CP932 parameter string by backslash-and-quote rules, and
 * ShellExecute, which starts an executable or hands other targets to xdg-open. Each started
 * program is a shell script that writes what it saw to a log file. AwaitLog polls for that log
 * because ShellExecute returns once the program has started, not when it ends. PATH and the
 * current directory are swapped through scoped helpers, so every lookup is controlled.
 */
#include "platform/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp932.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ReadFileBytes;
using kvltest::ScopedEnv;
using kvltest::TempDir;
using kvltest::WaitUntil;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  const std::string so = Sjis("ソ");  // 0x83 0x5C: trail byte is a backslash
  // The rules the cases check: a backslash is literal unless quotes follow it. Two backslashes
  // then a quote give one backslash and open quoting, and three then a quote give one backslash
  // and a literal quote. A doubled quote inside quotes is one quote, and an unterminated quote
  // runs to the end. The CP932 cases show that a 0x5C trail byte is never taken for a backslash.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"http://host/KVLchk.exe\" \"\"", {"http://host/KVLchk.exe", ""}},
      {"\"\"", {""}},
      {"\"\" \"\" x", {"", "", "x"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"" + so + "\" x", {so, "x"}},
      {so + "\"y z\"", {so + "y z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

// Writes an executable script that records its working directory and its
// arguments, one "[arg]" per line, into `log` (written whole, then renamed
// into place so that a reader never sees half of it).
void WriteRecorder(const std::string& path, const std::string& log) {
  kvltest::WriteFileBytes(path,
                          "#!/bin/sh\n"
                          "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                              log + ".tmp'\n/bin/mv '" + log + ".tmp' '" + log + "'\n");
  // On failure, ASSERT in a void helper returns only from the helper; the calling test goes on and
  // then fails waiting for the log.
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::string CurrentDir() {
  // getcwd with a null buffer and size 0 allocates the buffer itself, which must be released with
  // free.
  char* cwd = ::getcwd(nullptr, 0);
  std::string dir = cwd;
  std::free(cwd);
  return dir;
}

// Waits for the recorder's log and returns it.
std::string AwaitLog(const std::string& log) {
  // The EXPECT records a timeout as a failure. The second Exists check keeps ReadFileBytes from
  // being called on a missing file.
  EXPECT_TRUE(WaitUntil([&] { return Exists(log); })) << log;
  return Exists(log) ? ReadFileBytes(log) : std::string();
}

TEST(ShellExecute, StartsAnExecutableWithTheParametersSplit) {
  TempDir tmp;
  WriteRecorder(tmp.File("updater"), tmp.File("log"));
  EXPECT_EQ(ShellExecute(tmp.File("updater"), "\"http://h/KVLchk.exe\" \"\""), kShellStarted);
  // The recorder prints pwd first, so the first line shows that with no directory given the
  // program runs in the caller's current directory. The empty quoted parameter survives as an
  // empty argument.
  EXPECT_EQ(AwaitLog(tmp.File("log")), CurrentDir() + "\n[http://h/KVLchk.exe]\n[]\n");
}

TEST(ShellExecute, RunsInTheGivenDirectoryAndResolvesARelativeNameAgainstTheCaller) {
  TempDir tmp;
  const std::string sub = tmp.File("作業");
  ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
  WriteRecorder(tmp.File("prog"), tmp.File("log"));
  // From tmp, the bare name prog resolves against the caller's directory, while the third argument
  // decides where the program runs; the log's first line is sub, which separates the two.
  kvltest::ScopedCurrentDir cd(tmp.path());
  EXPECT_EQ(ShellExecute("prog", Sjis("点検 ソ"), Utf8ToCp932(sub)), kShellStarted);
  EXPECT_EQ(AwaitLog(tmp.File("log")), sub + "\n[点検]\n[ソ]\n");
}

TEST(ShellExecute, TheStartedProgramInheritsNoOpenFiles) {
  TempDir tmp;
  // Opened without close-on-exec, as a table file with its locks might be.
  int fd = ::open(tmp.File("table.DAT").c_str(), O_RDWR | O_CREAT, 0644);
  // A descriptor of at least 3 is a fresh one beyond the three standard streams, so the probe
  // tests this file and not an inherited stream.
  ASSERT_GE(fd, 3);
  const std::string log = tmp.File("log");
  // The probe looks for /proc/$$/fd/N with the same number, so closed means the descriptor did not
  // reach the started program.
  kvltest::WriteFileBytes(tmp.File("probe"),
                          "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(fd) +
                              " ]; then r=open; else r=closed; fi\necho $r > '" + log +
                              ".tmp'\n/bin/mv '" + log + ".tmp' '" + log + "'\n");
  ASSERT_EQ(::chmod(tmp.File("probe").c_str(), 0755), 0);
  EXPECT_EQ(ShellExecute(tmp.File("probe"), ""), kShellStarted);
  EXPECT_EQ(AwaitLog(log), "closed\n");
  ::close(fd);
}

TEST(ShellExecute, ReportsWhatCannotBeFound) {
  TempDir tmp;
  // PATH points at an empty directory, so a bare name cannot be found anywhere on the real system.
  ScopedEnv path("PATH", tmp.path());
  EXPECT_EQ(ShellExecute(tmp.File("missing"), ""), kShellFileNotFound);
  EXPECT_EQ(ShellExecute(tmp.File("missing/dir/prog"), ""), kShellFileNotFound);
  EXPECT_EQ(ShellExecute("no-such-program-anywhere", ""), kShellFileNotFound);
  EXPECT_EQ(ShellExecute("", ""), kShellFileNotFound);
}

TEST(ShellExecute, OpensDocumentsFoldersAndAddressesWithTheDesktopOpener) {
  TempDir tmp;
  const std::string bin = tmp.File("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0777), 0);
  // A recorder named xdg-open stands in for the desktop opener and is reachable only through the
  // narrowed PATH.
  WriteRecorder(bin + "/xdg-open", tmp.File("log"));
  ScopedEnv path("PATH", bin);
  kvltest::WriteFileBytes(tmp.File("list.csv"), "1\n");  // not executable

  const std::string targets[] = {tmp.File("list.csv"), tmp.path(), "https://example.org/a"};
  for (const std::string& target : targets) {
    ::unlink(tmp.File("log").c_str());
    // A non-executable file, a directory and an address are each passed to the opener as its only
    // argument. The log shows the parameters are dropped.
    EXPECT_EQ(ShellExecute(Utf8ToCp932(target), "ignored params"), kShellStarted) << target;
    EXPECT_EQ(AwaitLog(tmp.File("log")), CurrentDir() + "\n[" + target + "]\n");
  }
}

TEST(ShellExecute, WithoutADesktopOpenerADocumentHasNoAssociation) {
  TempDir tmp;
  ScopedEnv path("PATH", tmp.path());
  kvltest::WriteFileBytes(tmp.File("list.csv"), "1\n");
  // With no xdg-open on PATH, an existing document that cannot run gives kShellNoAssociation, not
  // kShellFileNotFound.
  EXPECT_EQ(ShellExecute(tmp.File("list.csv"), ""), kShellNoAssociation);
}

}  // namespace
}  // namespace platform
