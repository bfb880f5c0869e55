// A table whose index file is missing: no command of the tool makes a new
// one behind the user's back (the engine's open would, dropping the table's
// index definitions); repair makes it, from the ".IBK" backup when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;
namespace fs = std::filesystem;

class IndexFileMissing : public ::testing::Test {
 protected:
  // Books: SNo (primary), Book_ID (index ByBook), 30 records.
  void SetUp() override {
    ASSERT_EQ(Rizoda({"create", Dir.path(), "Books", "SNo:autoinc", "Book_ID:integer", "--index",
                      "=SNo,primary", "--index", "ByBook=Book_ID"})
                  .Code,
              kExitOk);
    std::string csv = "\"Book_ID\"\r\n";
    for (int i = 1; i <= 30; ++i) csv += std::to_string(1000 + i * 7 % 30) + "\r\n";
    kvltest::WriteFileBytes(Dir.File("in.csv"), csv);
    ASSERT_EQ(Rizoda({"import", Dir.path(), "Books", Dir.File("in.csv")}).Code, kExitOk);
    ByBook = Rizoda({"dump", Dir.path(), "Books", "--index", "ByBook"}).Out;
    Info = Rizoda({"info", Dir.path(), "Books"}).Out;
  }

  // Makes the table's .IBK backup (a repair of the sound table), then
  // removes the index file.
  void KeepBackupThenRemoveIndexFile() {
    ASSERT_EQ(Rizoda({"repair", Dir.path(), "Books"}).Code, kExitOk);
    ASSERT_TRUE(fs::exists(Idx()));
    Backup = kvltest::ReadFileBytes(Ibk());
    RemoveIndexFile();
  }
  void RemoveIndexFile() {
    ASSERT_TRUE(fs::remove(Idx()));
    Data = kvltest::ReadFileBytes(Dir.File("Books.DAT"));
  }
  // Nothing was made or changed.
  void ExpectFilesAsTheyWere() {
    EXPECT_FALSE(fs::exists(Idx())) << "an index file was made";
    EXPECT_TRUE(kvltest::ReadFileBytes(Dir.File("Books.DAT")) == Data) << "the data file changed";
    if (!Backup.empty()) {
      EXPECT_TRUE(kvltest::ReadFileBytes(Ibk()) == Backup) << "the backup changed";
    }
  }
  std::string Idx() const { return Dir.File("Books.IDX"); }
  std::string Ibk() const { return Dir.File("Books.IBK"); }

  kvltest::TempDir Dir;
  std::string ByBook, Info, Data, Backup;
};

// Every command that opens the table, with and without a backup.
TEST_F(IndexFileMissing, EveryCommandThatOpensTheTableRefusesIt) {
  kvltest::WriteFileBytes(Dir.File("more.csv"), "\"Book_ID\"\r\n5\r\n");
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"dump"},
      {"dump", "--format", "jsonl", "--filter", "SNo > 3"},
      {"count"},
      {"count", "--filter", "Book_ID > 0"},
      {"verify"},
      {"insert", "Book_ID=7"},
      {"insert", "Book_ID=notanumber"},
      {"import", Dir.File("more.csv")},
      {"update", "Book_ID=1"},
      {"update", "--filter", "SNo < 5", "Book_ID=1"},
      {"delete"},
      {"delete", "--filter", "SNo > 0"},
      {"empty"},
  };
  for (bool with_backup : {false, true}) {
    SCOPED_TRACE(with_backup ? "with a backup" : "without a backup");
    if (with_backup) {
      ASSERT_EQ(Rizoda({"repair", Dir.path(), "Books"}).Code, kExitOk);
      ASSERT_NO_FATAL_FAILURE(KeepBackupThenRemoveIndexFile());
    } else {
      ASSERT_NO_FATAL_FAILURE(RemoveIndexFile());
    }
    for (const auto& command : commands) {
      std::vector<std::string> args = {command[0], Dir.path(), "Books"};
      args.insert(args.end(), command.begin() + 1, command.end());
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
      const TRun r = Rizoda(args);
      EXPECT_EQ(r.Code, kExitError);
      const std::string& said = command[0] == "verify" ? r.Out : r.Err;
      EXPECT_NE(said.find("the index file " + Idx() + " is missing; the table was left as it is"),
                std::string::npos)
          << said;
      if (with_backup) {
        EXPECT_NE(said.find("a backup " + Ibk() + " exists: rizoda repair --from-backup"),
                  std::string::npos)
            << said;
      } else {
        EXPECT_NE(said.find("rizoda repair makes a new index file with Sys Deleted only"),
                  std::string::npos)
            << said;
      }
      ExpectFilesAsTheyWere();
    }
    // create refuses the existing table without making the index file.
    EXPECT_EQ(Rizoda({"create", Dir.path(), "Books", "SNo:autoinc"}).Code, kExitError);
    ExpectFilesAsTheyWere();
  }
  // drop removes what is there.
  EXPECT_EQ(Rizoda({"drop", Dir.path(), "Books"}).Code, kExitOk);
  EXPECT_FALSE(fs::exists(Dir.File("Books.DAT")));
}

TEST_F(IndexFileMissing, RepairTakesTheDefinitionsOfTheBackupWhenToldTo) {
  ASSERT_NO_FATAL_FAILURE(KeepBackupThenRemoveIndexFile());
  // Without a choice, repair would replace the one copy of the definitions.
  const TRun refused = Rizoda({"repair", Dir.path(), "Books"});
  EXPECT_EQ(refused.Code, kExitError);
  EXPECT_NE(refused.Out.find("Books: nothing was changed; repair needs --from-backup or "
                             "--new-index"),
            std::string::npos)
      << refused.Out;
  ExpectFilesAsTheyWere();

  const TRun restored = Rizoda({"repair", Dir.path(), "Books", "--from-backup"});
  ASSERT_EQ(restored.Code, kExitOk) << restored.Out << restored.Err;
  EXPECT_NE(restored.Out.find("made anew with the index definitions of " + Ibk()),
            std::string::npos)
      << restored.Out;
  EXPECT_EQ(Rizoda({"info", Dir.path(), "Books"}).Out, Info);
  EXPECT_EQ(Rizoda({"dump", Dir.path(), "Books", "--index", "ByBook"}).Out, ByBook);
  EXPECT_EQ(Rizoda({"verify", Dir.path(), "Books"}).Out, "Books: sound (30 records)\n");

  // Only for a missing index file, and only with a backup.
  const TRun present = Rizoda({"repair", Dir.path(), "Books", "--from-backup"});
  EXPECT_EQ(present.Code, kExitError);
  EXPECT_NE(present.Err.find("is not missing"), std::string::npos) << present.Err;
  ASSERT_TRUE(fs::remove(Ibk()));
  Backup.clear();
  ASSERT_NO_FATAL_FAILURE(RemoveIndexFile());
  const TRun no_backup = Rizoda({"repair", Dir.path(), "Books", "--from-backup"});
  EXPECT_EQ(no_backup.Code, kExitError);
  EXPECT_NE(no_backup.Err.find("there is no backup " + Ibk()), std::string::npos) << no_backup.Err;
  ExpectFilesAsTheyWere();
  EXPECT_EQ(Rizoda({"repair", Dir.path(), "Books", "--from-backup", "--new-index"}).Code,
            kExitUsage);
}

TEST_F(IndexFileMissing, RepairWithANewIndexFileLosesTheDefinitions) {
  ASSERT_NO_FATAL_FAILURE(KeepBackupThenRemoveIndexFile());
  const TRun made = Rizoda({"repair", Dir.path(), "Books", "--new-index"});
  ASSERT_EQ(made.Code, kExitOk) << made.Out << made.Err;
  EXPECT_NE(made.Out.find("former indexes are lost"), std::string::npos) << made.Out;
  EXPECT_EQ(Rizoda({"count", Dir.path(), "Books"}).Out, "30\n");
  EXPECT_EQ(Rizoda({"verify", Dir.path(), "Books"}).Code, kExitOk);
}

// A backup that does not fit the table: the repair fails and the copy it
// made of the backup goes again.
TEST_F(IndexFileMissing, ABackupOfAnotherTableLeavesEverythingAsItWas) {
  ASSERT_EQ(Rizoda({"create", Dir.path(), "Other", "a:integer", "b:integer", "c:string:20",
                    "--index", "ByC=c"})
                .Code,
            kExitOk);
  ASSERT_NO_FATAL_FAILURE(RemoveIndexFile());
  Backup = kvltest::ReadFileBytes(Dir.File("Other.IDX"));
  kvltest::WriteFileBytes(Ibk(), Backup);
  const TRun failed = Rizoda({"repair", Dir.path(), "Books", "--from-backup"});
  EXPECT_EQ(failed.Code, kExitError);
  EXPECT_NE(failed.Err.find("RIZODA Engine Error"), std::string::npos) << failed.Err;
  ExpectFilesAsTheyWere();
}

}  // namespace
