/*
 * Checks the data module TDM against its declared settings. Each test points TMPDIR at a temporary
 * directory before building a TDM, because construction derives the module's private directory
 * from TMPDIR by appending "$$/kvl/". The tests cover four things: the private directory and the
 * engine-wide copy of it, the two named sessions and their databases, what happens to the sessions
 * when the module is destroyed, and the global table-name array the module fills.
 */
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
  // TMPDIR names a non-ASCII directory, so the expected path is built in CP932, the encoding in
  // which the module reports it.
  kvltest::ScopedEnv env("TMPDIR", tmp.File("作業"));
  // The TMPDIR directory itself must exist beforehand, because the module only creates the
  // "$$/kvl/" part below it.
  ASSERT_TRUE(platform::CreateDir(platform::Utf8ToCp932(tmp.File("作業"))));
  const std::string expected = platform::Utf8ToCp932(tmp.File("作業/$$/kvl/"));
  {
    TDM dm;
    EXPECT_EQ(dm.PrivateDir(), expected);
    // The same path is also stored engine-wide, where EnginePrivateDir reads it back.
    EXPECT_EQ(EnginePrivateDir(), expected);
    EXPECT_TRUE(platform::DirExists(expected));
  }
  // A later data module finds the directory in place and keeps it all the same.
  TDM again;
  EXPECT_EQ(again.PrivateDir(), expected);
}

TEST(TDM, OwnsItsSessionsAndDatabasesWithTheDeclaredSettings) {
  kvltest::TempDir tmp;
  kvltest::ScopedEnv env("TMPDIR", tmp.path());
  {
    TDM dm;
    // Sessions are registered by name in a global list, so looking them up there proves the
    // registration as well as the pointers on dm.
    rizoda::TRIZODASession* bbb = rizoda::Sessions().FindSession("BBB");
    ASSERT_EQ(bbb, dm.RIZODASession1);
    EXPECT_EQ(bbb->Owner(), &dm);
    EXPECT_EQ(rizoda::Sessions().FindSession("WBBB"), dm.RIZODASession2);
    for (rizoda::TRIZODASession* s : {dm.RIZODASession1, dm.RIZODASession2}) {
      EXPECT_FALSE(s->Active());
      EXPECT_EQ(s->SessionType(), rizoda::stLocal);
      EXPECT_EQ(s->LockRetryCount(), 15);
      EXPECT_EQ(s->LockWaitTime(), 100);
      EXPECT_EQ(s->LockProtocol(), rizoda::lpPessimistic);
      EXPECT_EQ(s->ProgressSteps(), 20);
      EXPECT_EQ(s->RemoteAddress(), "127.0.0.1");
      EXPECT_EQ(s->RemotePort(), 12005);
    }
    // Only the first session gets a private directory; the second session and its database keep
    // empty directories.
    EXPECT_EQ(dm.RIZODASession2->PrivateDir(), "");
    EXPECT_EQ(dm.RIZODADatabase1->DatabaseName(), "AAA");
    EXPECT_EQ(dm.RIZODADatabase1->Session(), dm.RIZODASession1);
    EXPECT_EQ(dm.RIZODADatabase2->DatabaseName(), "WWW");
    EXPECT_EQ(dm.RIZODADatabase2->Session(), dm.RIZODASession2);
    EXPECT_EQ(dm.RIZODADatabase2->DirectoryName(), "");
    EXPECT_FALSE(dm.RIZODADatabase1->Connected());
    // Session "BBB" hands its private directory to the engine when it starts.
    dm.RIZODASession1->SetActive(true);
    EXPECT_EQ(dm.RIZODASession1->EngineSession()->PrivateDir(), EnginePrivateDir());
  }
  // Destroying the module deactivates and removes its sessions.
  EXPECT_EQ(rizoda::Sessions().FindSession("BBB"), nullptr);
  EXPECT_EQ(rizoda::Sessions().FindSession("WBBB"), nullptr);
}

TEST(TDM, AnUnusableTemporaryDirectoryIsNotReported) {
  kvltest::TempDir tmp;
  kvltest::WriteFileBytes(tmp.File("file"), "x");
  // TMPDIR names a regular file, so nothing can be created below it.
  kvltest::ScopedEnv env("TMPDIR", tmp.File("file"));
  TDM dm;
  // The computed path is still reported, and no error reaches the caller.
  EXPECT_EQ(dm.PrivateDir(), tmp.File("file/$$/kvl/"));
  EXPECT_FALSE(platform::DirExists(dm.PrivateDir()));
}

TEST(TDM, CreationFillsTheLibraryTableNames) {
  kvltest::TempDir tmp;
  kvltest::ScopedEnv env("TMPDIR", tmp.path());
  TDM dm;
  // The module fills eight names in this order; TableNameLast holds the index of the last one, 7.
  const std::array<std::string, kTableNameCount> expected = {"Book", "HKN",    "kashibo", "name",
                                                             "NDC",  "UKEIRE", "ZAIGEN",  "WK01"};
  EXPECT_EQ(TableNames, expected);
  EXPECT_EQ(TableNameLast, 7);
}

}  // namespace
}  // namespace kvlchk
