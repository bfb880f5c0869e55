/*
 * Tests the fault-injecting file system. It passes calls on to real files, counts each operation
 * by kind, and fails, shortens or tears the Nth call matching a registered fault. A fault can be
 * limited by a path filter string, and it can be set after a file is opened and still act on calls
 * made through that file. Every call is recorded with its path, offset, length, bytes done and
 * error. TScopedFileSystem swaps the process-wide FileSystem() for the length of its scope.
 */
#include "platform/fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ReadFileBytes;
using kvltest::TempDir;
using kvltest::WriteFileBytes;

// Creates the file through the given file system and records a test failure if Open does not
// return 0.
std::unique_ptr<TOsFile> Create(TFileSystem& fs, const std::string& path) {
  std::unique_ptr<TOsFile> f;
  EXPECT_EQ(fs.Open(path, {.Create = true}, &f), 0);
  return f;
}

TEST(FaultFileSystem, FailsTheNthMatchingCallOnly) {
  TempDir dir;
  TFaultInjectingFileSystem fs;
  // Only the second write to a path matching ".IDX" fails; calls on other paths neither fail nor
  // advance the count.
  fs.FailNth(TFsOp::kWrite, 2, ENOSPC, ".IDX");
  auto dat = Create(fs, dir.File("t.DAT"));
  auto idx = Create(fs, dir.File("t.IDX"));
  EXPECT_EQ(dat->WriteAt(0, "a", 1).Error, 0);  // not an .IDX file: not counted
  EXPECT_EQ(idx->WriteAt(0, "a", 1).Error, 0);  // 1st
  TIoResult second = idx->WriteAt(1, "b", 1);   // 2nd: fails, writes nothing
  EXPECT_EQ(second.Error, ENOSPC);
  EXPECT_EQ(second.Bytes, 0u);
  // A FailNth fault fires once; later matching calls reach the real file again.
  EXPECT_EQ(idx->WriteAt(1, "c", 1).Error, 0);  // 3rd: fine again
  idx->Close();
  // The failed write stored nothing, so "c" landed at offset 1 and the file holds "ac".
  EXPECT_EQ(ReadFileBytes(dir.File("t.IDX")), "ac");
}

TEST(FaultFileSystem, StickyFaultsAndEveryOperation) {
  TempDir dir;
  TFaultInjectingFileSystem fs;
  auto f = Create(fs, dir.File("x"));
  // FailFrom is sticky: the first sync succeeds and every sync from the second on fails.
  fs.FailFrom(TFsOp::kSync, 2, EIO);
  fs.FailNth(TFsOp::kLock, 1, EACCES);
  fs.FailNth(TFsOp::kTruncate, 1, EFBIG);
  fs.FailNth(TFsOp::kRead, 1, EIO);
  fs.FailNth(TFsOp::kOpen, 1, EMFILE);
  EXPECT_EQ(f->Sync(), 0);
  EXPECT_EQ(f->Sync(), EIO);
  EXPECT_EQ(f->Sync(), EIO);
  EXPECT_EQ(f->Lock(5, 1), EACCES);
  // A one-shot lock fault is used up by its first call, so the same lock then succeeds.
  EXPECT_EQ(f->Lock(5, 1), 0);
  EXPECT_EQ(f->Truncate(3), EFBIG);
  char c;
  EXPECT_EQ(f->ReadAt(0, &c, 1).Error, EIO);
  std::unique_ptr<TOsFile> g;
  EXPECT_EQ(fs.Open(dir.File("x"), {}, &g), EMFILE);
  // A failed open leaves the output pointer null.
  EXPECT_EQ(g, nullptr);
  fs.ClearFaults();
  EXPECT_EQ(f->Sync(), 0);
}

TEST(FaultFileSystem, ShortTransfersMoveOnlySomeBytes) {
  TempDir dir;
  TFaultInjectingFileSystem fs;
  auto f = Create(fs, dir.File("s"));
  // The first write is cut to 3 bytes and reports no error, like a short write from the OS.
  fs.ShortWriteNth(1, 3);
  TIoResult w = f->WriteAt(0, "abcdef", 6);
  EXPECT_EQ(w.Bytes, 3u);
  EXPECT_EQ(w.Error, 0);
  // A fault can carry both an error and a byte count: one byte reaches the file, then ENOSPC is
  // returned.
  fs.AddFault({.Op = TFsOp::kWrite, .Error = ENOSPC, .ShortBytes = 1});
  w = f->WriteAt(3, "xyz", 3);
  EXPECT_EQ(w.Bytes, 1u);
  EXPECT_EQ(w.Error, ENOSPC);
  fs.ShortReadNth(1, 2);
  char buf[8] = {};
  TIoResult r = f->ReadAt(0, buf, 4);
  EXPECT_EQ(r.Bytes, 2u);
  EXPECT_EQ(std::string(buf, 2), "ab");
  f->Close();
  // "abc" went to offset 0 and "x" to offset 3; the rest of "xyz" never arrived, so the file is
  // four bytes.
  EXPECT_EQ(ReadFileBytes(dir.File("s")), "abcx");
}

// A crash tears the write that meets it: half of it, or (a killed process)
// the whole pages of the file before its middle; nothing reaches the file
// after it.
TEST(FaultFileSystem, ACrashTearsItsWriteByHalfOrAtAPage) {
  // at_page selects the page tear instead of the half tear, and written is how many bytes reach
  // the file. For example, at 4000 with 9000 bytes the half tear writes 4500. The page tear stops
  // at the last 4096-byte boundary at or before the middle, 8500, which is 8192, so it writes 8192
  // − 4000 = 4192 bytes. At 100 with 40 bytes that boundary is 0, before the write starts, so
  // nothing is written.
  struct TCase {
    bool at_page;
    std::uint64_t offset;
    std::size_t count;
    std::size_t written;
  } cases[] = {
      {false, 100, 40, 20},     {false, 4000, 9000, 4500}, {true, 100, 40, 0},
      {true, 4000, 200, 96},    {true, 4000, 9000, 4192},  {true, 0, 4096 * 3, 4096},
      {true, 4096, 8192, 4096},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count));
    TempDir dir;
    TFaultInjectingFileSystem fs;
    auto f = Create(fs, dir.File("c.DAT"));
    fs.CrashAtWrite(1, ".DAT", c.at_page);
    const std::string bytes(c.count, 'x');
    const TIoResult w = f->WriteAt(c.offset, bytes.data(), bytes.size());
    EXPECT_EQ(w.Error, EIO);
    EXPECT_EQ(w.Bytes, c.written);
    // After the crash every later write fails with EIO, even one at offset 0.
    EXPECT_EQ(f->WriteAt(0, "y", 1).Error, EIO);
    EXPECT_TRUE(fs.Crashed());
    f->Close();
    const std::string now = ReadFileBytes(dir.File("c.DAT"));
    // The file ends where the torn write stopped; if nothing was written it stays empty, as it was
    // just created.
    EXPECT_EQ(now.size(), c.written == 0 ? 0 : c.offset + c.written);
  }
}

TEST(FaultFileSystem, CountsAndRecordsCalls) {
  TempDir dir;
  TFaultInjectingFileSystem fs;
  {
    TScopedFileSystem use(fs);
    // Inside the scope FileSystem() is the injecting file system; after it, the default one is
    // back.
    EXPECT_EQ(&FileSystem(), &fs);
    auto f = Create(FileSystem(), dir.File("c"));
    char buf[8192] = {};
    // Writing 100 bytes at 4096 makes the file 4196 bytes long, so the 8192-byte read from 0
    // records 4196 done.
    f->WriteAt(4096, buf, 100);
    f->ReadAt(0, buf, sizeof buf);
    // The lock record keeps the full offset and the path of the file it was taken on.
    f->Lock(0xFFFFFFFF, 1);
    TFileInfo info;
    FileSystem().Stat(dir.File("c"), &info);
  }
  EXPECT_EQ(&FileSystem(), &DefaultFileSystem());
  EXPECT_EQ(fs.Count(TFsOp::kOpen), 1);
  EXPECT_EQ(fs.Count(TFsOp::kWrite), 1);
  EXPECT_EQ(fs.Count(TFsOp::kStat), 1);
  std::vector<TFsCall> reads = fs.Calls(TFsOp::kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Offset, 0u);
  EXPECT_EQ(reads[0].Length, 8192u);
  EXPECT_EQ(reads[0].Done, 4196u);
  std::vector<TFsCall> locks = fs.Calls(TFsOp::kLock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].Offset, 0xFFFFFFFFu);
  EXPECT_EQ(locks[0].Length, 1u);
  EXPECT_EQ(locks[0].Path, dir.File("c"));
  // ResetCalls clears both the counts and the call record.
  fs.ResetCalls();
  EXPECT_EQ(fs.Count(TFsOp::kOpen), 0);
  EXPECT_TRUE(fs.Calls().empty());
}

}  // namespace
TEST(FaultFileSystem, ALookupInAnOpenDirectoryIsAStatOfItsPath) {
  TempDir dir;
  WriteFileBytes(dir.File("J.JNL"), "abc");
  TFaultInjectingFileSystem fs;
  std::unique_ptr<TOsDirectory> d;
  ASSERT_EQ(fs.OpenDirectory(dir.path(), &d), 0);
  // Opening a directory records no call of any kind.
  EXPECT_TRUE(fs.Calls().empty());
  // The filter "J.JNL" matches the joined path, so each lookup through the open directory counts
  // as a stat of dir/J.JNL.
  fs.FailNth(TFsOp::kStat, 2, EIO, "J.JNL");
  TFileInfo info;
  EXPECT_EQ(d->Stat("J.JNL", &info), 0);
  EXPECT_EQ(d->Stat("J.JNL", &info), EIO);
  // A lookup of a missing name is still recorded, so three stats are logged.
  EXPECT_EQ(d->Stat("none", &info), ENOENT);
  const std::vector<TFsCall> stats = fs.Calls(TFsOp::kStat);
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].Path, dir.File("J.JNL"));
  EXPECT_EQ(stats[1].Error, EIO);
  EXPECT_EQ(stats[2].Path, dir.File("none"));
}

}  // namespace platform
