// Engine sessions: settings, passwords, directories, temporary names and the
// engine's shared session.
#include "engine/table/data_session.h"

#include <gtest/gtest.h>

#include <string>

#include "base/engine_error.h"
#include "platform/directories.h"
#include "platform/sleep.h"
#include "tests/engine/table/table_test_util.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::CodeOf;

// A fresh session's default directory is the current directory with a separator appended, its
// private directory is the platform's temporary directory, and it has opened no directories yet.
TEST(DataSessionTest, DefaultsFollowTheDesign) {
  TFileList list;
  TDataSession s(&list);
  EXPECT_EQ(s.DefaultDir(), platform::GetCurrentDir() + "/");
  EXPECT_EQ(s.PrivateDir(), platform::TempDir());
  const TSessionSettings& st = s.Settings();
  EXPECT_EQ(st.ProgressSteps, 20);
  EXPECT_FALSE(st.ForceBufferFlush);
  EXPECT_FALSE(st.StrictChangeDetection);
  EXPECT_EQ(st.LockRetryCount, 15);
  EXPECT_EQ(st.LockWaitTime, 100);
  EXPECT_EQ(st.LockProtocol, lpPessimistic);
  EXPECT_EQ(st.DataBufferBytes, 16384);
  EXPECT_EQ(st.DataBufferRecords, 8192);
  EXPECT_EQ(st.IndexBufferBytes, 16384);
  EXPECT_EQ(st.BlobBufferBytes, 32768);
  EXPECT_EQ(st.BlobBufferBlocks, 8192);
  EXPECT_EQ(st.TableLockAttempts, 32767);
  EXPECT_EQ(st.TableLockRetryMs, 3);
  EXPECT_EQ(s.DirectoryCount(), 0u);
}

// Each case sets the private directory and then checks both the stored form and where temporary
// files go, so one loop covers trimming, an added separator, and the fallback for blank input.
TEST(DataSessionTest, PrivateDirIsTrimmedAndEndsWithASeparator) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"  /tmp/kvl  ", "/tmp/kvl/"},
      {"/tmp/kvl/", "/tmp/kvl/"},
      {"   ", ""},
      {"", ""},
  };
  TFileList list;
  TDataSession s(&list);
  // Given without a separator, the default directory is stored as "/work/db/", which is why that
  // string is the expected fallback.
  s.SetDefaultDir("/work/db");
  for (const Case& c : cases) {
    s.SetPrivateDir(c.given);
    EXPECT_EQ(s.PrivateDir(), c.stored) << c.given;
    // An empty private directory sends temporary files to the default one.
    EXPECT_EQ(s.TempDir(), std::string(c.stored).empty() ? "/work/db/" : c.stored) << c.given;
  }
}

// Passwords are kept in the order first added; a duplicate or empty one adds nothing, and lookups
// and removals compare exactly, so case and trailing spaces matter.
TEST(DataSessionTest, PasswordsAreExactAndKnownOnce) {
  TFileList list;
  TDataSession s(&list);
  s.AddPassword("Secret");
  s.AddPassword("Secret");  // already known
  s.AddPassword("");        // ignored
  s.AddPassword("other");
  EXPECT_EQ(s.Passwords(), (std::vector<std::string>{"Secret", "other"}));
  EXPECT_TRUE(s.PasswordKnown("Secret"));
  EXPECT_FALSE(s.PasswordKnown("secret"));  // case counts
  EXPECT_FALSE(s.PasswordKnown("Secret "));
  s.RemovePassword("SECRET");  // no exact match: nothing
  EXPECT_TRUE(s.PasswordKnown("Secret"));
  s.RemovePassword("Secret");
  EXPECT_FALSE(s.PasswordKnown("Secret"));
  s.RemoveAllPasswords();
  EXPECT_TRUE(s.Passwords().empty());
}

TEST(DataSessionTest, DirectoriesAreSharedByPathAndKind) {
  TFileList list;
  TDataSession s(&list);
  s.SetDefaultDir("/work/db");
  // The database name only chooses disk or memory, compared without case; the directory is trimmed
  // and given a separator, and a blank one means the default directory on disk but an empty path
  // in memory.
  struct Case {
    const char* database;
    const char* directory;
    const char* path;
    bool in_memory;
  } cases[] = {
      {"DB", " /data/lib ", "/data/lib/", false},
      {"DB", "", "/work/db/", false},
      {"Memory", "", "", true},
      {"mEmOrY", "  ", "", true},
      {"Memory", "/data/lib", "/data/lib/", true},
  };
  for (const Case& c : cases) {
    TDataDirectory& d = s.OpenDirectory(c.database, c.directory);
    EXPECT_EQ(d.Path(), c.path) << c.database << " " << c.directory;
    EXPECT_EQ(d.InMemory(), c.in_memory) << c.database << " " << c.directory;
  }
  // "Memory" in any case is one in-memory database; the disk and memory
  // databases on the same path are two.
  EXPECT_EQ(s.DirectoryCount(), 4u);
  TDataDirectory& memory = s.OpenDirectory("MEMORY", "");
  // Three uses: the two blank-directory "Memory" cases and the "MEMORY" call just above.
  EXPECT_EQ(memory.UseCount(), 3);
  TDataDirectory& disk = s.OpenDirectory("Other", "/data/lib/");
  // Two uses: the first case and this call. The database name "Other" plays no part, since only
  // the path and kind pick the directory.
  EXPECT_EQ(disk.UseCount(), 2);
  EXPECT_FALSE(disk.InMemory());
  // Disk paths are file names: letter case makes another directory.
  EXPECT_NE(&s.OpenDirectory("DB", "/DATA/lib"), &disk);

  // The "/DATA/lib" call above added a fifth directory. This first close only drops the use count
  // from 2 to 1; the second reaches zero and removes the directory.
  s.CloseDirectory(disk);
  EXPECT_EQ(s.DirectoryCount(), 5u);
  s.CloseDirectory(disk);
  EXPECT_EQ(s.DirectoryCount(), 4u);
}

TEST(DataSessionTest, TempFileNamesSkipNamesInUse) {
  kvltest::TempDir tmp;
  TFileList list;
  TDataSession s(&list);
  s.SetPrivateDir(tmp.path());
  const std::string stem = TDataSession::ThreadStem();
  ASSERT_FALSE(stem.empty());
  ASSERT_LE(stem.size(), 5u);
  // The stem is the thread id cut to at most five digits; an id of 1234567 gives "12345".
  EXPECT_EQ(stem, std::to_string(platform::CurrentThreadId()).substr(0, 5));

  std::string first = s.TempFileName(".TMP", false);
  EXPECT_EQ(first, tmp.dir() + stem + "0.TMP");
  kvltest::WriteFileBytes(first, "x");
  // The counter skips a name whose file exists on disk: 0 now exists, so 1 comes next.
  EXPECT_EQ(s.TempFileName(".TMP", false), tmp.dir() + stem + "1.TMP");
  // Another kind of file, another extension: the counter starts again.
  EXPECT_EQ(s.TempFileName(".IDX", false), tmp.dir() + stem + "0.IDX");
  // In memory only the registry counts.
  EXPECT_EQ(s.TempFileName(".TMP", true), tmp.dir() + stem + "0.TMP");
}

TEST(DataSessionTest, TempTableNamesDifferOnlyInTheCounter) {
  kvltest::TempDir tmp;
  TFileList list;
  TDataSession s(&list);
  TDataDirectory& d = s.OpenDirectory("DB", tmp.path());
  const std::string stem = TDataSession::ThreadStem();
  std::string first = d.TempTableName(false);
  EXPECT_EQ(first, stem + "0.DAT");
  TDataTable& t = d.CreateTable(first, false, tabletest::CheckTable(), false);
  // The open table holds name 0, so the counter moves on to 1.
  std::string second = d.TempTableName(false);
  EXPECT_EQ(second, stem + "1.DAT");
  d.ReleaseTable(t, true);
  EXPECT_EQ(d.TempTableName(false), second);  // the first exists on disk now
}

TEST(DataSessionTest, TheSharedSessionExistsOnlyWhileTheEngineRuns) {
  // Stopping first makes the test independent of whether earlier tests left the engine running.
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(CodeOf([] { EngineSession(); }), RIZODA_NOTINITIALIZED);
  StartEngine();
  // While the engine runs, every call returns this one session; starting it again does not replace
  // it.
  TDataSession& s = EngineSession();
  StartEngine();  // once only
  EXPECT_EQ(&EngineSession(), &s);
  StopEngine();
  EXPECT_EQ(CodeOf([] { EngineSession(); }), RIZODA_NOTINITIALIZED);
  StopEngine();  // nothing
}

}  // namespace
}  // namespace rizoda
