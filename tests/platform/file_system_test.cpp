/*
 * Tests the default file system against real files. It covers positioned reads and writes, the
 * cases where open is refused, CP932 names reaching the disk as UTF-8, stat attributes, lookups
 * through an opened directory, and rename that never replaces. Delete-on-close, byte-range locks
 * and the share modes that keep other openers out are covered too. Cross-process cases run a child
 * through ChildProcess and step both sides with Signal pairs, so each acts only after the other
 * reaches a known point. Errors come back as errno values, which the last test maps to error
 * kinds.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/cp932.h"
#include "platform/os_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ChildProcess;
using kvltest::ReadFileBytes;
using kvltest::Signal;
using kvltest::TempDir;
using kvltest::WriteFileBytes;

// Reports a non-zero error as a test failure tagged with the path and hands the opened file to the
// caller.
std::unique_ptr<TOsFile> OpenOk(const std::string& path, TOpenOptions options = {}) {
  std::unique_ptr<TOsFile> file;
  int error = DefaultFileSystem().Open(path, options, &file);
  EXPECT_EQ(error, 0) << path;
  return file;
}

// Returns only the error; a file that did open is closed when the local pointer goes out of scope,
// so it is not kept open.
int OpenError(const std::string& path, TOpenOptions options = {}) {
  std::unique_ptr<TOsFile> file;
  return DefaultFileSystem().Open(path, options, &file);
}

// Default options with only the share mode set to exclusive.
TOpenOptions Exclusive() {
  return {.Share = TShareMode::kExclusive};
}

TEST(FileSystem, PositionedTransfersTruncateAndSize) {
  TempDir dir;
  std::string path = dir.File("a.DAT");
  auto f = OpenOk(path, {.Create = true, .Share = TShareMode::kExclusive});
  // Writing at 10 in an empty file leaves bytes 0 to 9 as zeros and makes the size 15.
  TIoResult w = f->WriteAt(10, "hello", 5);
  EXPECT_EQ(w.Bytes, 5u);
  EXPECT_EQ(w.Error, 0);
  std::uint64_t size = 0;
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 15u);
  char buf[32] = {};
  // Of the 32 bytes asked for at 8, only bytes 8 to 14 exist: two zeros and "hello".
  TIoResult r = f->ReadAt(8, buf, sizeof buf);
  EXPECT_EQ(r.Bytes, 7u);  // stops at the end of the file
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0hello", 7));
  // Truncating to 12 keeps only "he" of "hello".
  ASSERT_EQ(f->Truncate(12), 0);
  ASSERT_EQ(f->Sync(), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(ReadFileBytes(path), std::string("\0\0\0\0\0\0\0\0\0\0he", 12));
  // Creating over an existing file empties it.
  OpenOk(path, {.Create = true});
  EXPECT_EQ(ReadFileBytes(path), "");
}

TEST(FileSystem, OpenRefusesWhatIsNotARegularFile) {
  TempDir dir;
  EXPECT_EQ(OpenError(dir.File("missing")), ENOENT);
  EXPECT_EQ(OpenError(dir.File("missing/x")), ENOENT);
  WriteFileBytes(dir.File("plain"), "x");
  // A regular file used as a directory component gives ENOTDIR, while a missing one gives ENOENT.
  EXPECT_EQ(OpenError(dir.File("plain/x")), ENOTDIR);
  EXPECT_EQ(OpenError(dir.path(), {.Write = false}), EISDIR);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0666), 0);
  // A FIFO is refused with ENXIO, and the call must return rather than wait for the other end.
  EXPECT_EQ(OpenError(dir.File("fifo"), {.Write = false}), ENXIO);  // and does not block
}

TEST(FileSystem, Cp932NamesReachTheFileSystemAsUtf8) {
  TempDir dir;
  // The name is passed in CP932, and the real file must appear under its UTF-8 spelling.
  static const std::string kName = Sjis("蔵書.DAT");
  auto f = OpenOk(dir.dir() + kName, {.Create = true});
  f->WriteAt(0, "z", 1);
  f->Close();
  EXPECT_EQ(ReadFileBytes(dir.File("蔵書.DAT")), "z");
  TFileInfo info;
  // Stat accepts the same CP932 name.
  ASSERT_EQ(DefaultFileSystem().Stat(dir.dir() + kName, &info), 0);
  EXPECT_TRUE(info.IsRegular);
  EXPECT_EQ(info.Size, 1u);
}

TEST(FileSystem, StatReportsTheReadOnlyAttributeFromTheMode) {
  TempDir dir;
  std::string path = dir.File("ro");
  WriteFileBytes(path, "abc");
  TFileInfo info;
  ASSERT_EQ(DefaultFileSystem().Stat(path, &info), 0);
  EXPECT_FALSE(info.ReadOnly);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(DefaultFileSystem().Stat(path, &info), 0);
  // ReadOnly follows the mode bits: with write granted to no one it is set.
  EXPECT_TRUE(info.ReadOnly);
  // Even root may not overwrite it by creating.
  EXPECT_EQ(OpenError(path, {.Create = true}), EACCES);
  // The contents remain, so the refused create did not truncate first.
  EXPECT_EQ(ReadFileBytes(path), "abc");
  ASSERT_EQ(DefaultFileSystem().Stat(dir.path(), &info), 0);
  EXPECT_TRUE(info.IsDirectory);
  EXPECT_EQ(DefaultFileSystem().Stat(dir.File("none"), &info), ENOENT);
}

TEST(FileSystem, AnOpenDirectoryAnswersForTheNamesInIt) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("d").c_str(), 0755), 0);
  std::unique_ptr<TOsDirectory> d;
  ASSERT_EQ(DefaultFileSystem().OpenDirectory(dir.File("d"), &d), 0);
  TFileInfo info;
  // Each lookup searches the opened directory afresh, so a file made after opening is seen by the
  // next call.
  EXPECT_EQ(d->Stat("J.JNL", &info), ENOENT);
  WriteFileBytes(dir.File("d/J.JNL"), "abc");
  ASSERT_EQ(d->Stat("J.JNL", &info), 0);
  EXPECT_TRUE(info.IsRegular);
  EXPECT_EQ(info.Size, 3u);
  // A CP932 name, as the engine spells it.
  WriteFileBytes(dir.File("d/蔵書.JNL"), "z");
  ASSERT_EQ(d->Stat(Sjis("蔵書.JNL"), &info), 0);
  EXPECT_EQ(info.Size, 1u);
  // The directory opened, not its old path: renamed, it still answers, and
  // a new directory at the old path is not asked.
  ASSERT_EQ(rename(dir.File("d").c_str(), dir.File("e").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("d").c_str(), 0755), 0);
  // The handle still reaches the renamed directory e, not the new empty d.
  EXPECT_EQ(d->Stat("J.JNL", &info), 0);
  ASSERT_EQ(unlink(dir.File("e/J.JNL").c_str()), 0);
  EXPECT_EQ(d->Stat("J.JNL", &info), ENOENT);
  std::unique_ptr<TOsDirectory> none;
  // A path through a regular file gives ENOTDIR; a failed open leaves the pointer null.
  EXPECT_EQ(DefaultFileSystem().OpenDirectory(dir.File("e/") + Sjis("蔵書.JNL"), &none), ENOTDIR);
  EXPECT_EQ(DefaultFileSystem().OpenDirectory(dir.File("gone"), &none), ENOENT);
  EXPECT_EQ(none, nullptr);
}

TEST(FileSystem, RenameNeverReplaces) {
  TempDir dir;
  WriteFileBytes(dir.File("a"), "A");
  WriteFileBytes(dir.File("b"), "B");
  // An existing target makes Rename fail with EEXIST and leave the target unchanged.
  EXPECT_EQ(DefaultFileSystem().Rename(dir.File("a"), dir.File("b")), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir.File("b")), "B");
  EXPECT_EQ(DefaultFileSystem().Rename(dir.File("a"), dir.File("c")), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("c")), "A");
  EXPECT_EQ(DefaultFileSystem().Rename(dir.File("a"), dir.File("d")), ENOENT);
  EXPECT_EQ(DefaultFileSystem().Delete(dir.File("c")), 0);
  // Deleting a name that is already gone gives ENOENT.
  EXPECT_EQ(DefaultFileSystem().Delete(dir.File("c")), ENOENT);
}

TEST(FileSystem, DeleteOnCloseRemovesTheName) {
  TempDir dir;
  auto f = OpenOk(dir.File("t.TMP"), {.Create = true, .DeleteOnClose = true});
  TFileInfo info;
  EXPECT_EQ(DefaultFileSystem().Stat(dir.File("t.TMP"), &info), 0);
  // Resetting the pointer closes the file, and closing removes its name.
  f.reset();
  EXPECT_EQ(DefaultFileSystem().Stat(dir.File("t.TMP"), &info), ENOENT);
}

TEST(FileSystem, LockRangesAreCheckedAndKeepOffTheShareByte) {
  TempDir dir;
  auto f = OpenOk(dir.File("l"), {.Create = true});
  // A zero-length range is rejected.
  EXPECT_EQ(f->Lock(0xFFFFFFFFull, 0), EINVAL);
  EXPECT_EQ(f->Lock(0xFFFFFFFFull, 2), EINVAL);  // would reach 2^32
  EXPECT_EQ(f->Lock(0xFFFEFFFFull, 65536), 0);   // ends at 0xFFFFFFFE
  EXPECT_EQ(f->Unlock(0xFFFEFFFFull, 65536), 0);
  // The byte just after kShareLockOffset can be locked.
  EXPECT_EQ(f->Lock(kShareLockOffset + 1, 1), 0);
  // Starting at the largest 64-bit value, even one byte would wrap, so the range is rejected.
  EXPECT_EQ(f->Lock(~0ull, 1), EINVAL);
}

// Two open files in one process exclude each other (locks belong to the
// opened file), which is what lets the registry's own table stand in for
// Windows' per-handle rule.
TEST(FileSystem, TwoOpenedFilesExcludeEachOtherEvenInOneProcess) {
  TempDir dir;
  auto a = OpenOk(dir.File("l"), {.Create = true});
  auto b = OpenOk(dir.File("l"));
  ASSERT_EQ(a->Lock(0xFFFFFFFF, 1), 0);
  // Same process but a separately opened file: the lock is refused with EACCES, just as for
  // another process.
  EXPECT_EQ(b->Lock(0xFFFFFFFF, 1), EACCES);
  // Only the locked byte is denied; its neighbour is free.
  EXPECT_EQ(b->Lock(0xFFFFFFFE, 1), 0);
  ASSERT_EQ(a->Unlock(0xFFFFFFFF, 1), 0);
  // Once a unlocks, b can take the byte.
  EXPECT_EQ(b->Lock(0xFFFFFFFF, 1), 0);
}

// A file opened for reading takes read locks: readers share a byte, a writer
// is kept off it.
TEST(FileSystem, ReadOnlyOpenersTakeReadLocks) {
  TempDir dir;
  WriteFileBytes(dir.File("r"), "x");
  auto r1 = OpenOk(dir.File("r"), {.Write = false});
  auto r2 = OpenOk(dir.File("r"), {.Write = false});
  auto w = OpenOk(dir.File("r"));
  // A file opened with Write false reports ReadOnly.
  EXPECT_TRUE(r1->ReadOnly());
  ASSERT_EQ(r1->Lock(0xFFFFFF00, 1), 0);
  // Two read locks on one byte coexist.
  EXPECT_EQ(r2->Lock(0xFFFFFF00, 1), 0);
  // The writer's range, 0xFFFEFFFF to 0xFFFFFFFE, covers the read-locked 0xFFFFFF00, so it is
  // refused.
  EXPECT_EQ(w->Lock(0xFFFEFFFF, 65536), EACCES);
}

// One row of the share matrix: the mode and write flag of the child holding the file open, what
// the parent then asks for, and the errno the parent's open should return.
struct ShareCase {
  TShareMode held;
  bool held_write;
  TShareMode wanted;
  bool wanted_write;
  int error;
};

// The share-mode matrix between two programs.
TEST(FileSystem, ShareModesAcrossProcesses) {
  // Shared with shared succeeds whichever side writes; exclusive on either side gives EBUSY; a
  // holder with kNone lets an exclusive open in.
  const ShareCase cases[] = {
      {TShareMode::kShared, true, TShareMode::kShared, true, 0},
      {TShareMode::kShared, true, TShareMode::kExclusive, true, EBUSY},
      {TShareMode::kExclusive, true, TShareMode::kShared, true, EBUSY},
      {TShareMode::kExclusive, true, TShareMode::kExclusive, true, EBUSY},
      {TShareMode::kExclusive, true, TShareMode::kShared, false, EBUSY},
      {TShareMode::kShared, true, TShareMode::kExclusive, false, EBUSY},
      {TShareMode::kShared, false, TShareMode::kShared, true, 0},
      {TShareMode::kNone, false, TShareMode::kExclusive, true, 0},
  };
  TempDir dir;
  std::string path = dir.File("s.DAT");
  WriteFileBytes(path, "data");
  for (const ShareCase& c : cases) {
    // Traces the row index, taken from the element's position in the array.
    SCOPED_TRACE(static_cast<int>(&c - cases));
    Signal opened, done;
    // The child keeps the file open until done arrives; if its own open fails it returns 2 without
    // signalling.
    ChildProcess child([&] {
      std::unique_ptr<TOsFile> f;
      if (DefaultFileSystem().Open(path, {.Write = c.held_write, .Share = c.held}, &f) != 0) {
        return 2;
      }
      opened.Send();
      done.Wait();
      return 0;
    });
    // The parent acts only once the child reports its open has succeeded.
    ASSERT_EQ(opened.Wait(), '!');
    EXPECT_EQ(OpenError(path, {.Write = c.wanted_write, .Share = c.wanted}), c.error);
    // Creating over a file in use fails and leaves it alone.
    if (c.held != TShareMode::kNone) {
      EXPECT_EQ(OpenError(path, {.Create = true, .Share = TShareMode::kExclusive}), EBUSY);
      // Delete and rename of a file held open by another process are refused with EBUSY as well.
      EXPECT_EQ(DefaultFileSystem().Delete(path), EBUSY);
      EXPECT_EQ(DefaultFileSystem().Rename(path, dir.File("other")), EBUSY);
    }
    // Whatever was refused, the data is untouched.
    EXPECT_EQ(ReadFileBytes(path), "data");
    done.Send();
    // The child exits only after done, so the next row starts with no holder.
    EXPECT_EQ(child.Wait(), 0);
    // Free again once the holder is gone.
    EXPECT_EQ(OpenError(path, Exclusive()), 0);
  }
}

TEST(FileSystem, ByteLocksAcrossProcesses) {
  TempDir dir;
  std::string path = dir.File("b.IDX");
  // The file is empty; all locks lie far beyond its end.
  WriteFileBytes(path, "");
  Signal locked, unlock, unlocked, quit;
  ChildProcess child([&] {
    std::unique_ptr<TOsFile> f;
    if (DefaultFileSystem().Open(path, {}, &f) != 0) return 2;
    // The writer's range: 65536 bytes ending at 0xFFFFFFFE.
    if (f->Lock(0xFFFEFFFF, 65536) != 0) return 3;
    locked.Send();
    unlock.Wait();
    if (f->Unlock(0xFFFEFFFF, 65536) != 0) return 4;
    if (f->Lock(0xFFFFFFFF - 7, 1) != 0) return 5;  // a reader's byte
    unlocked.Send();
    quit.Wait();
    return 0;  // exits holding the byte
  });
  auto f = OpenOk(path);
  ASSERT_EQ(locked.Wait(), '!');
  // 0xFFFFFFF8 lies inside the child's range, so the lock is refused.
  EXPECT_EQ(f->Lock(0xFFFFFFFF - 7, 1), EACCES);  // inside the writer's range
  EXPECT_EQ(f->Lock(0xFFFFFFFF, 1), 0);           // just past it
  unlock.Send();
  ASSERT_EQ(unlocked.Wait(), '!');
  // After the child swaps its range for a single byte, the parent can lock the byte just below it.
  EXPECT_EQ(f->Lock(0xFFFFFFFF - 8, 1), 0);  // another reader byte coexists
  EXPECT_EQ(f->Lock(0xFFFFFFFF - 7, 1), EACCES);
  quit.Send();
  EXPECT_EQ(child.Wait(), 0);
  // The child's exit released its byte, although it never unlocked it.
  EXPECT_EQ(f->Lock(0xFFFFFFFF - 7, 1), 0);  // released by the exit
}

TEST(OsError, ClassesOfTheErrnoValues) {
  struct Case {
    int error;
    TOsErrorKind kind;
  };
  const Case cases[] = {
      {0, TOsErrorKind::kNone},
      {ENOENT, TOsErrorKind::kNotFound},
      {ENOTDIR, TOsErrorKind::kNotFound},
      {EMFILE, TOsErrorKind::kTooManyFiles},
      {ENFILE, TOsErrorKind::kTooManyFiles},
      {EACCES, TOsErrorKind::kAccessDenied},
      {EPERM, TOsErrorKind::kAccessDenied},
      {EROFS, TOsErrorKind::kAccessDenied},
      {ETXTBSY, TOsErrorKind::kAccessDenied},
      {EISDIR, TOsErrorKind::kAccessDenied},
      {EBUSY, TOsErrorKind::kAccessDenied},
      {EBADF, TOsErrorKind::kBadHandle},
      {ENOMEM, TOsErrorKind::kNoMemory},
      {ENODEV, TOsErrorKind::kNoDevice},
      {ENXIO, TOsErrorKind::kNoDevice},
      {EXDEV, TOsErrorKind::kNotSameDevice},
      {ENOSPC, TOsErrorKind::kOther},
      {EIO, TOsErrorKind::kOther},
      {EEXIST, TOsErrorKind::kOther},
  };
  // Each errno maps to one kind: ENOENT and ENOTDIR share kNotFound, permission, busy and
  // read-only-media errors all give kAccessDenied, and ENOSPC, EIO and EEXIST fall into kOther.
  for (const Case& c : cases) EXPECT_EQ(ClassifyOsError(c.error), c.kind) << c.error;
  // OsErrorText gives a non-empty message for a known errno.
  EXPECT_FALSE(OsErrorText(ENOENT).empty());
}

}  // namespace
}  // namespace platform
