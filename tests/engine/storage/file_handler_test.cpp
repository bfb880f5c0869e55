#include "engine/storage/file_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/engine_error.h"
#include "platform/fault_file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::ChildProcess;
using kvltest::ReadFileBytes;
using kvltest::Signal;
using kvltest::TempDir;
using kvltest::WriteFileBytes;
using platform::TFaultInjectingFileSystem;
using platform::TFsOp;
using platform::TScopedFileSystem;

// Runs `body` and returns the engine error it raised.
ERIZODAEngineError Raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e;
  }
  throw std::logic_error("no engine error raised");
}

// The table locks: the data file's write byte, the index file's
// write range and a reader's byte inside it.
constexpr std::uint64_t kDataWriteLock = 0xFFFFFFFF;
constexpr std::uint64_t kIndexWriteLock = 0xFFFEFFFF;
constexpr std::uint64_t kIndexWriteLength = 65536;

class FileHandlerTest : public ::testing::Test {
 protected:
  TempDir dir;
  TFileList list;
};

TEST_F(FileHandlerTest, TableNameIsTheFileNamesStem) {
  struct Case {
    const char* file;
    const char* table;
  };
  const Case cases[] = {
      {"/d/ChkTBL.DAT", "ChkTBL"}, {"ChkTBL.IDX", "ChkTBL"}, {"/d/a.b.BLB", "a.b"},
      {"/d/NOEXT", "NOEXT"},       {"/d.x/T", "T"},          {"  /d/T.DAT  ", "T"}};
  for (const Case& c : cases) EXPECT_EQ(TFileHandler(c.file, &list).TableName(), c.table);
  TFileHandler h("/d/X.DAT", &list);
  h.SetTableName("Books");
  h.SetFileName("/d/Y.DAT");
  EXPECT_EQ(h.TableName(), "Books");
  h.SetTableName("");
  EXPECT_EQ(h.TableName(), "Y");
  EXPECT_EQ(h.DatabaseName(), "/d/");
  EXPECT_EQ(TFileHandler("MEM.DAT", &list).DatabaseName(), "");
}

// The messages a user sees for the failures of opening a file.
TEST_F(FileHandlerTest, OpenFailuresNameTheTable) {
  TFileHandler missing(dir.File("ChkTBL.DAT"), &list);
  ERIZODAEngineError e = Raised([&] { missing.Open(); });
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 11010 Table 'ChkTBL' does not exist");
  EXPECT_EQ(e.OsCode, ENOENT);
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(e.ContextDatabase, dir.dir());

  // A directory where the file is expected: it does not exist as a file, and
  // it cannot be created over.
  ASSERT_EQ(mkdir(dir.File("DIR.DAT").c_str(), 0777), 0);
  TFileHandler directory(dir.File("DIR.DAT"), &list);
  EXPECT_EQ(Raised([&] { directory.Open(); }).EngineCode, 11010);
  e = Raised([&] { directory.Create(); });
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 11013 Access denied to table 'DIR'");
  EXPECT_EQ(list.Count(), 0u);  // nothing registered after a failure

  // An operating-system error outside the table: 11047 with its number.
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  WriteFileBytes(dir.File("T.DAT"), "x");
  fs.FailNth(TFsOp::kOpen, 1, EIO);
  fs.FailNth(TFsOp::kOpen, 2, EIO);  // the read-only retry as well
  TFileHandler t(dir.File("T.DAT"), &list);
  e = Raised([&] { t.Open(); });
  EXPECT_EQ(e.Message(),
            "RIZODA Engine Error # 11047 An unknown operating system error 5 occurred with the "
            "table 'T'");
  EXPECT_EQ(e.OsCode, EIO);
  fs.FailNth(TFsOp::kOpen, 1, EMFILE);
  fs.FailNth(TFsOp::kOpen, 2, EMFILE);
  EXPECT_EQ(Raised([&] { t.Open(); }).EngineCode, 11012);
  fs.FailNth(TFsOp::kStat, 2, ENODEV);  // FileExists, then the open's own stat
  EXPECT_EQ(Raised([&] { t.Open(); }).EngineCode, 11023);
  t.Open();  // no more faults
  EXPECT_TRUE(t.Opened());
}

TEST_F(FileHandlerTest, TransfersAndTheirFailures) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  TFileHandler h(dir.File("BOOK.DAT"), &list);
  EXPECT_EQ(Raised([&] { h.ReadAt(0, nullptr, 1); }).EngineCode, 9217);  // not open
  h.Create();
  EXPECT_TRUE(h.Exclusive() || h.File()->Exclusive());
  const std::string header(127, 'h');
  h.WriteAt(0, header.data(), header.size());
  h.WriteAt(200, "rec", 3);
  EXPECT_EQ(h.Size(), 203u);
  char buf[256] = {};
  EXPECT_EQ(h.ReadAt(200, buf, 3), 3u);

  ERIZODAEngineError e = Raised([&] { h.ReadAt(190, buf, 100); });
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 9217 Error reading from the table 'BOOK'");
  EXPECT_EQ(h.ReadAt(190, buf, 100, /*allow_short=*/true), 13u);

  fs.FailNth(TFsOp::kWrite, 1, ENOSPC);
  e = Raised([&] { h.WriteAt(0, "x", 1); });
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 9218 Error writing to the table 'BOOK'");
  EXPECT_EQ(e.OsCode, ENOSPC);
  fs.ShortWriteNth(1, 2);
  EXPECT_EQ(Raised([&] { h.WriteAt(150, "abcd", 4); }).EngineCode, 9218);
  fs.FailNth(TFsOp::kRead, 1, EIO);
  e = Raised([&] { h.ReadAt(0, buf, 1); });
  EXPECT_EQ(e.EngineCode, 9217);
  EXPECT_EQ(e.OsCode, EIO);
  fs.FailNth(TFsOp::kSync, 1, EIO);
  EXPECT_EQ(Raised([&] { h.Flush(); }).EngineCode, 9218);
  h.Flush();
  fs.FailNth(TFsOp::kTruncate, 1, EFBIG);
  EXPECT_EQ(Raised([&] { h.Truncate(127); }).EngineCode, 9218);

  h.Truncate(127);  // a 0-byte write at 127
  EXPECT_EQ(h.Size(), 127u);
  // An offset no file can have never reaches the system.
  e = Raised([&] { h.ReadAt(UINT64_MAX, buf, 1); });
  EXPECT_EQ(e.EngineCode, 9217);
  EXPECT_EQ(e.OsCode, EINVAL);
  e = Raised([&] { h.WriteAt(UINT64_MAX, "x", 1); });
  EXPECT_EQ(e.EngineCode, 9218);
  EXPECT_EQ(e.OsCode, EINVAL);

  // A late error of the final close is reported, and the file is closed.
  fs.FailNth(TFsOp::kClose, 1, EIO);
  EXPECT_EQ(Raised([&] { h.Close(); }).EngineCode, 9218);
  EXPECT_FALSE(h.Opened());
  EXPECT_EQ(ReadFileBytes(dir.File("BOOK.DAT")), header);
}

TEST_F(FileHandlerTest, ReadOnlyAttributeOpensWithoutLocking) {
  WriteFileBytes(dir.File("RO.DAT"), "ro");
  ASSERT_EQ(chmod(dir.File("RO.DAT").c_str(), 0444), 0);
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  TFileHandler a(dir.File("RO.DAT"), &list);
  a.Open();
  EXPECT_TRUE(a.ReadOnly());
  EXPECT_TRUE(a.NoLocking());
  EXPECT_EQ(Raised([&] { a.WriteAt(0, "w", 1); }).EngineCode, 9218);
  // Locks are only recorded: the table still rules within the process, and
  // the system is never asked.
  TFileHandler b(dir.File("RO.DAT"), &list);
  b.Open();
  EXPECT_TRUE(a.LockRange(kDataWriteLock, 1));
  EXPECT_FALSE(b.LockRange(kDataWriteLock, 1));
  EXPECT_TRUE(a.UnlockRange(kDataWriteLock, 1));
  EXPECT_EQ(fs.Count(TFsOp::kLock), 0);
  EXPECT_EQ(fs.Calls(TFsOp::kOpen).size(), 1u);
  EXPECT_EQ(ReadFileBytes(dir.File("RO.DAT")), "ro");
}

// Write access refused by the system (a file of another user, a read-only
// share): the file opens read-only after one retry, still with locking.
TEST_F(FileHandlerTest, RefusedWriteAccessOpensReadOnly) {
  WriteFileBytes(dir.File("SH.DAT"), "sh");
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  fs.FailNth(TFsOp::kOpen, 1, EACCES);
  TFileHandler h(dir.File("SH.DAT"), &list);
  h.Open();
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_FALSE(h.NoLocking());
  EXPECT_EQ(fs.Count(TFsOp::kOpen), 2);
  EXPECT_TRUE(h.LockRange(kDataWriteLock - 5, 1));
  EXPECT_EQ(fs.Count(TFsOp::kLock), 1);
  h.Close();
  // Asking for reading only needs no retry.
  fs.ResetCalls();
  h.SetReadOnly(true);
  h.Open();
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_EQ(fs.Count(TFsOp::kOpen), 1);
}

TEST_F(FileHandlerTest, RegistryRulesThroughHandlers) {
  WriteFileBytes(dir.File("T.DAT"), "old contents");
  TFileHandler a(dir.File("T.DAT"), &list), b(dir.File("T.DAT"), &list);
  a.Create();
  EXPECT_EQ(a.Size(), 0u);                                 // created over: empty
  EXPECT_EQ(Raised([&] { b.Open(); }).EngineCode, 11013);  // created files are exclusive
  a.Close();
  b.SetExclusive(true);
  b.Open();
  EXPECT_EQ(Raised([&] { a.Open(); }).Message(),
            "RIZODA Engine Error # 11013 Access denied to table 'T'");
  EXPECT_EQ(Raised([&] { a.Delete(); }).EngineCode, 11013);
  EXPECT_EQ(Raised([&] { a.Rename(dir.File("U.DAT")); }).EngineCode, 11013);
  b.Close();
  a.Rename(dir.File("U.DAT"));
  EXPECT_EQ(a.FileName(), dir.File("U.DAT"));
  EXPECT_EQ(a.TableName(), "U");
  EXPECT_TRUE(a.Exists());
  a.Delete();
  EXPECT_FALSE(a.Exists());
  EXPECT_EQ(Raised([&] { a.Delete(); }).EngineCode, 11010);
}

TEST_F(FileHandlerTest, InMemoryHandlers) {
  TFileHandler h("ChkTBL.DAT", &list);
  h.SetInMemory(true);
  EXPECT_EQ(Raised([&] { h.Open(); }).EngineCode, 11010);
  h.Create();
  h.WriteAt(8192, "0123456789", 10);
  EXPECT_EQ(h.Size(), 8202u);
  char buf[100];
  EXPECT_EQ(h.ReadAt(8200, buf, 100, true), 2u);
  h.Close();
  TFileHandler again("CHKTBL.DAT", &list);
  again.SetInMemory(true);
  again.Open();  // the contents outlived the close
  EXPECT_EQ(again.Size(), 8202u);
  EXPECT_FALSE(again.ReadOnly());
  EXPECT_FALSE(again.NoLocking());
  EXPECT_TRUE(again.LockRange(100, 10));
  EXPECT_FALSE(again.LockRange(109, 1));
  again.Close();
  EXPECT_EQ(Raised([&] { again.CopyFrom("none", false); }).EngineCode, 9218);  // not open
}

TEST_F(FileHandlerTest, CopyThroughHandlers) {
  TFileHandler h(dir.File("I.IDX"), &list);
  h.Create();
  std::string bytes(150000, 'i');
  h.WriteAt(0, bytes.data(), bytes.size());
  h.CopyTo(dir.File("I.IBK"), true);
  h.Truncate(0);
  h.CopyFrom(dir.File("I.IBK"), true);
  EXPECT_EQ(h.Size(), bytes.size());
  WriteFileBytes(dir.File("BAD.IBK"), "garbage!garbage!");
  ERIZODAEngineError e = Raised([&] { h.CopyFrom(dir.File("BAD.IBK"), true); });
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 15002 Error uncompressing data");
}

// Two handlers of one process share the descriptor; the process's own table
// makes them exclude each other as two programs do.
TEST_F(FileHandlerTest, OverlappingLocksOfOneProcessExcludeEachOther) {
  WriteFileBytes(dir.File("T.IDX"), "");
  TFileHandler a(dir.File("T.IDX"), &list), b(dir.File("T.IDX"), &list);
  a.Open();
  b.Open();
  EXPECT_EQ(a.File(), b.File());
  ASSERT_TRUE(a.LockRange(kIndexWriteLock, kIndexWriteLength));
  EXPECT_FALSE(b.LockRange(0xFFFFFFFF - 42, 1));
  EXPECT_FALSE(a.LockRange(0xFFFFFFFF - 42, 1));
  EXPECT_FALSE(b.UnlockRange(kIndexWriteLock, 1));
  EXPECT_TRUE(b.UnlockRange(kIndexWriteLock, kIndexWriteLength));
  EXPECT_TRUE(b.LockRange(0xFFFFFFFF - 42, 1));
  EXPECT_TRUE(a.LockRange(0xFFFFFFFF - 43, 1));  // readers' bytes coexist
  EXPECT_FALSE(a.LockRange(kIndexWriteLock, kIndexWriteLength));
}

// Locks between two real programs.
TEST_F(FileHandlerTest, LocksBetweenProcesses) {
  const std::string name = dir.File("ChkTBL.IDX");
  WriteFileBytes(name, "");
  Signal ready, step, answer;
  ChildProcess child([&] {
    TFileList own;
    TFileHandler h(name, &own);
    h.Open();
    if (!h.LockRange(kIndexWriteLock, kIndexWriteLength)) return 2;
    ready.Send();
    step.Wait();  // parent tried
    if (!h.UnlockRange(kIndexWriteLock, kIndexWriteLength)) return 3;
    if (!h.LockRange(0xFFFFFFFF - 1000, 1)) return 4;  // a reader's byte
    ready.Send();
    step.Wait();
    // The parent holds another reader byte and the data file's byte: a
    // writer's range fails here now.
    answer.Send(h.LockRange(kIndexWriteLock, kIndexWriteLength) ? 'y' : 'n');
    step.Wait();
    return 0;  // exits holding the reader's byte
  });
  TFileHandler h(name, &list);
  h.Open();
  ASSERT_EQ(ready.Wait(), '!');
  EXPECT_FALSE(h.LockRange(0xFFFFFFFF - 1000, 1));
  EXPECT_FALSE(h.LockRange(kIndexWriteLock, kIndexWriteLength));
  EXPECT_TRUE(h.LockRange(kDataWriteLock, 1));  // outside the child's range
  step.Send();
  ASSERT_EQ(ready.Wait(), '!');
  EXPECT_TRUE(h.LockRange(0xFFFFFFFF - 2000, 1));  // readers coexist
  EXPECT_FALSE(h.LockRange(0xFFFFFFFF - 1000, 1));
  step.Send();
  EXPECT_EQ(answer.Wait(), 'n');
  step.Send();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(h.LockRange(0xFFFFFFFF - 1000, 1));  // free once the holder exited
  EXPECT_TRUE(h.UnlockRange(0xFFFFFFFF - 1000, 1));
  EXPECT_TRUE(h.UnlockRange(0xFFFFFFFF - 2000, 1));
  EXPECT_TRUE(h.LockRange(kIndexWriteLock, kIndexWriteLength));
}

// Share modes between two real programs.
TEST_F(FileHandlerTest, ShareModesBetweenProcesses) {
  struct Case {
    bool held_exclusive;
    bool want_exclusive;
    std::uint16_t code;
  };
  const Case cases[] = {
      {true, false, 11013}, {true, true, 11013}, {false, true, 11013}, {false, false, 0}};
  const std::string name = dir.File("ChkTBL.DAT");
  WriteFileBytes(name, "table");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held_exclusive << c.want_exclusive);
    Signal opened, done;
    ChildProcess child([&] {
      TFileList own;
      TFileHandler h(name, &own);
      h.SetExclusive(c.held_exclusive);
      h.Open();
      opened.Send();
      done.Wait();
      return 0;
    });
    ASSERT_EQ(opened.Wait(), '!');
    TFileHandler h(name, &list);
    h.SetExclusive(c.want_exclusive);
    if (c.code == 0) {
      h.Open();
      h.Close();
    } else {
      ERIZODAEngineError e = Raised([&] { h.Open(); });
      EXPECT_EQ(e.Message(), "RIZODA Engine Error # 11013 Access denied to table 'ChkTBL'");
      EXPECT_EQ(Raised([&] { h.Create(); }).EngineCode, 11013);
      EXPECT_EQ(Raised([&] { h.Delete(); }).EngineCode, 11013);
    }
    done.Send();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFileBytes(name), "table");
  }
}

}  // namespace
}  // namespace rizoda

namespace rizoda {
namespace {

// The free text of a corruption error, for every kind of place.
TEST(CorruptionText, NamesTheFileThePlaceAndWhatWasWrong) {
  using TUnit = TFilePlace::TUnit;
  struct Case {
    TFilePlace where;
    const char* text;
  } cases[] = {
      {{}, "ChkTBL.DAT: what"},
      {TFilePlace::Header(), "ChkTBL.DAT, header: what"},
      // Descriptor 3 of a data file: 127 + 2 * 768.
      {TFilePlace::At(TUnit::kField, 3, 1, 127, 768),
       "ChkTBL.DAT, field descriptor 3 at byte 1663: what"},
      // Index slot 0 starts at byte 14, slot 2 at 14 + 2 * 120.
      {TFilePlace::At(TUnit::kIndexSlot, 0, 0, 14, 120),
       "ChkTBL.DAT, index slot 0 at byte 14: what"},
      {TFilePlace::At(TUnit::kIndexSlot, 2, 0, 14, 120),
       "ChkTBL.DAT, index slot 2 at byte 254: what"},
      // Record 7 of slots of 14 bytes from 1663.
      {TFilePlace::At(TUnit::kRecord, 7, 1, 1663, 14), "ChkTBL.DAT, record 7 at byte 1747: what"},
      // A number below the first has no offset.
      {TFilePlace::At(TUnit::kRecord, 0, 1, 1663, 14), "ChkTBL.DAT, record 0: what"},
      {TFilePlace::At(TUnit::kBlock, -3, 1, 512, 512), "ChkTBL.DAT, block -3: what"},
      {TFilePlace::At(TUnit::kBlock, 2, 1, 512, 512), "ChkTBL.DAT, block 2 at byte 1024: what"},
      // Page 2147483647 lies past 8 TB: the offset needs 64 bits.
      {TFilePlace::At(TUnit::kPage, 2147483647, 1, 4096, 4096),
       "ChkTBL.DAT, page 2147483647 at byte 8796093018112: what"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CorruptionText("ChkTBL.DAT", "what", k.where), k.text);
  }
}

// The handler raises with the file's own name (not the table's, which all
// three files share) and keeps the design's message.
TEST(CorruptionText, RaisedWithTheHandlersNames) {
  TFileHandler h("dir/sub/ChkTBL.IDX");
  const ERIZODAEngineError e = Raised([&] {
    h.RaiseCorrupt(RIZODA_INDEXCORRUPT, "entry count 137 above 136",
                   TFilePlace::At(TFilePlace::TUnit::kPage, 3, 1, 4096, 4096));
  });
  EXPECT_EQ(e.EngineCode, RIZODA_INDEXCORRUPT);
  EXPECT_EQ(e.ContextText, "ChkTBL.IDX, page 3 at byte 12288: entry count 137 above 136");
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(e.ContextDatabase, "dir/sub/");
  EXPECT_EQ(e.OsCode, 0);
  EXPECT_EQ(e.Message(),
            "RIZODA Engine Error # 8965 Index page buffers corrupt in the table 'ChkTBL'");
}

}  // namespace
}  // namespace rizoda
