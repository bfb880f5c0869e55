// The write journal puts a file back as it was before the journaled writes:
// overwritten bytes restored (the oldest version wins when a range was
// written twice), appended bytes cut off, and bytes known from reads made
// while attached used without reading them again.
#include "engine/storage/write_journal.h"

#include <gtest/gtest.h>

#include "engine/storage/file_handler.h"
#include "platform/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

TEST(WriteJournal, RollBackRestoresOverwrittenAndCutsAppendedBytes) {
  kvltest::TempDir dir;
  const std::string name = dir.File("J.DAT");
  kvltest::WriteFileBytes(name, "0123456789");
  TFileList list;
  TFileHandler file(name, &list);
  file.Open();
  TWriteJournal journal;
  file.SetJournal(&journal);
  file.WriteAt(2, "ab", 2);
  file.WriteAt(1, "XYZ", 3);     // overlaps the first write
  file.WriteAt(8, "tail++", 6);  // past the end
  file.WriteAt(2, "cd", 2);      // saved already
  file.SetJournal(nullptr);
  EXPECT_EQ(kvltest::ReadFileBytes(name), "0Xcd4567tail++");
  EXPECT_TRUE(journal.RollBack());
  EXPECT_TRUE(journal.Empty());
  EXPECT_EQ(kvltest::ReadFileBytes(name), "0123456789");
  file.Close();
}

TEST(WriteJournal, BytesReadWhileAttachedAreNotReadAgain) {
  kvltest::TempDir dir;
  const std::string name = dir.File("J.DAT");
  kvltest::WriteFileBytes(name, std::string(64, 'o'));
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TFileList list;
  TFileHandler file(name, &list);
  file.Open();
  TWriteJournal journal;
  file.SetJournal(&journal);
  char buffer[16];
  file.ReadAt(16, buffer, 16);
  fs.ResetCalls();
  file.WriteAt(20, "new", 3);  // inside what was read: no read
  EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 0);
  file.WriteAt(40, "new", 3);  // not known: read first
  EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 1);
  file.SetJournal(nullptr);
  EXPECT_TRUE(journal.RollBack());
  EXPECT_EQ(kvltest::ReadFileBytes(name), std::string(64, 'o'));
  file.Close();
}

// An exclusive table keeps its journal attached through a long session: reads
// are not remembered, and bytes past the file's old length are never saved
// (the rollback cuts them off), however often they are written again.
TEST(WriteJournal, WithoutObservingOnlyOldBytesAreRead) {
  kvltest::TempDir dir;
  const std::string name = dir.File("J.DAT");
  kvltest::WriteFileBytes(name, "0123456789");
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TFileList list;
  TFileHandler file(name, &list);
  file.Open();
  TWriteJournal journal;
  journal.SetObserving(false);
  file.SetJournal(&journal);
  char buffer[4];
  file.ReadAt(0, buffer, 4);
  fs.ResetCalls();
  file.WriteAt(2, "ab", 2);  // not remembered: read first
  EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 1);
  file.WriteAt(10, "XYZ", 3);  // appended
  file.WriteAt(11, "Q", 1);    // appended, written again
  EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 1);
  file.Truncate(6);  // bytes 6..9 saved
  file.WriteAt(6, "zz", 2);
  EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 2);
  file.SetJournal(nullptr);
  EXPECT_EQ(kvltest::ReadFileBytes(name), "01ab45zz");
  EXPECT_TRUE(journal.RollBack());
  EXPECT_EQ(kvltest::ReadFileBytes(name), "0123456789");
  file.Close();
}

}  // namespace
}  // namespace rizoda
