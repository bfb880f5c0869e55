/*
 * Exercises TFileList, the registry that creates, opens, renames, deletes and copies files, and
 * the file objects it hands out. Most tests are a fixture run once for disk files in a temporary
 * directory and once for in-memory files. Every open or create fills a TOpenedFile with a file
 * object shared by all openers of one name, plus a handle for this opener, and each handle has to
 * go back through CloseFile. The fixture helpers Make and Contents use the same registry, so a
 * test's setup and checks meet the same sharing rules as the code under test.
 */
#include "engine/storage/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/file_copy_layout.h"
#include "engine/storage/file_result.h"
#include "engine/storage/memory_file.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::PatchFileBytes;
using kvltest::ReadFileBytes;
using kvltest::TempDir;
using kvltest::WriteFileBytes;

// Each errno is checked twice: through the free mapping, and through a result built from it, which
// must also keep the raw errno in OsError. The zero row checks only the free mapping, where 0
// gives 0.
TEST(FileResult, OperatingSystemErrorsMapToEngineCodes) {
  struct Case {
    int error;
    std::uint16_t code;
  };
  const Case cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012},  {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EROFS, 11013},   {ETXTBSY, 11013}, {EBUSY, 11013},  {EISDIR, 11013},
      {EBADF, 11014},  {ENOMEM, 11016},  {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},
      {EIO, 11047},    {ENOSPC, 11047},  {EEXIST, 11047},  {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineCodeForOsError(c.error), c.code) << c.error;
    TFileResult r = TFileResult::FromOsError(c.error);
    if (c.error != 0) {
      EXPECT_EQ(r.Code(), c.code);
      EXPECT_EQ(r.OsError, c.error);
    }
  }
}

// One registry per test keeps the process-wide one out of it.
class FileListTest : public ::testing::TestWithParam<bool> {
 protected:
  // GetParam() true selects in-memory files. Name then returns the bare name, while for disk files
  // it returns a path inside the temporary directory, so one test body drives both kinds.
  bool InMemory() const { return GetParam(); }
  std::string Name(const std::string& base) const { return InMemory() ? base : dir.File(base); }
  // Makes `name` exist, closed.
  void Make(const std::string& name, const std::string& bytes = "") {
    TOpenedFile f;
    ASSERT_TRUE(list.CreateFile(name, InMemory(), false, &f).Ok());
    if (!bytes.empty()) f.File->WriteAt(0, bytes.data(), bytes.size());
    ASSERT_TRUE(list.CloseFile(f.File, f.Handle).Ok());
  }
  // Sizes the buffer from Size(), reads it all from offset 0, then closes its own handle so the
  // caller's holds are unchanged. It uses EXPECT because gtest's ASSERT cannot appear in a
  // function that returns a value.
  std::string Contents(const std::string& name) {
    TOpenedFile f;
    EXPECT_TRUE(list.OpenFile(name, InMemory(), false, false, true, &f).Ok());
    std::string out(static_cast<std::size_t>(f.File->Size().Value), '\0');
    f.File->ReadAt(0, out.data(), out.size());
    list.CloseFile(f.File, f.Handle);
    return out;
  }

  // Members are destroyed in reverse order, so the registry goes before the temporary directory
  // its disk files live in.
  TempDir dir;
  TFileList list;
};

// Runs every TEST_P twice, false as Disk and true as Memory, which become the suffixes of the test
// names.
INSTANTIATE_TEST_SUITE_P(Kinds, FileListTest, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "Memory" : "Disk"; });

// How the first opener holds the file: recreated by CreateFile, opened with the exclusive flag
// (the fourth OpenFile argument), or opened shared.
enum class Held { kCreated, kExclusive, kShared };
enum class Want { kOpenShared, kOpenExclusive, kCreate, kDelete, kRename };

// What a second request in the same process meets while the file is held.
TEST_P(FileListTest, SharingRulesWithinTheProcess) {
  struct Case {
    Held held;
    Want want;
    std::uint16_t code;  // 0: allowed
  };
  // Only a shared request against a shared hold is allowed. Every other pairing gives 11013, the
  // code EACCES and EPERM map to.
  const Case cases[] = {
      {Held::kCreated, Want::kOpenShared, 11013},
      {Held::kCreated, Want::kOpenExclusive, 11013},
      {Held::kCreated, Want::kCreate, 11013},
      {Held::kCreated, Want::kDelete, 11013},
      {Held::kCreated, Want::kRename, 11013},
      {Held::kExclusive, Want::kOpenShared, 11013},
      {Held::kExclusive, Want::kOpenExclusive, 11013},
      {Held::kExclusive, Want::kCreate, 11013},
      {Held::kExclusive, Want::kDelete, 11013},
      {Held::kExclusive, Want::kRename, 11013},
      {Held::kShared, Want::kOpenShared, 0},
      {Held::kShared, Want::kOpenExclusive, 11013},
      {Held::kShared, Want::kCreate, 11013},
      {Held::kShared, Want::kDelete, 11013},
      {Held::kShared, Want::kRename, 11013},
  };
  const std::string name = Name("T.DAT");
  // Each case starts from an existing, closed one-byte file made by Make and ends by deleting it,
  // so no case inherits a hold from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.held) << "/" << static_cast<int>(c.want));
    Make(name, "x");
    TOpenedFile held;
    // CreateFile on a name that already exists counts as a hold here. The other two holds differ
    // only in the exclusive argument.
    TFileResult r =
        c.held == Held::kCreated
            ? list.CreateFile(name, InMemory(), false, &held)
            : list.OpenFile(name, InMemory(), false, c.held == Held::kExclusive, false, &held);
    ASSERT_TRUE(r.Ok());
    TOpenedFile second;
    switch (c.want) {
      case Want::kOpenShared:
        r = list.OpenFile(name, InMemory(), false, false, false, &second);
        break;
      case Want::kOpenExclusive:
        r = list.OpenFile(name, InMemory(), false, true, false, &second);
        break;
      case Want::kCreate:
        r = list.CreateFile(name, InMemory(), false, &second);
        break;
      case Want::kDelete:
        r = list.DeleteFile(name, InMemory());
        break;
      case Want::kRename:
        r = list.RenameFile(name, InMemory(), Name("U.DAT"));
        break;
    }
    EXPECT_EQ(r.Code(), c.code);
    // A refused request, a delete or a rename leaves second.File null, so only the allowed shared
    // open is compared and closed here.
    if (r.Ok() && second.File != nullptr) {
      EXPECT_EQ(second.File, held.File);  // one object, two handles
      EXPECT_NE(second.Handle, held.Handle);
      list.CloseFile(second.File, second.Handle);
    }
    // Once the held handle is closed the delete must succeed, which also shows that the refused
    // requests left no hold behind.
    list.CloseFile(held.File, held.Handle);
    // Free for everything once closed.
    EXPECT_TRUE(list.DeleteFile(name, InMemory()).Ok());
    EXPECT_FALSE(list.FileExists(name, InMemory()));
  }
}

// A rename onto an existing name gets 11047, the EEXIST code, and leaves the target intact. Once
// A.DAT is renamed away, open, delete and rename of it all get 11010, the ENOENT code.
TEST_P(FileListTest, NamesAreTrimmedAndRenamesNeverReplace) {
  Make(Name("A.DAT"), "a");
  Make(Name("B.DAT"), "b");
  // Two leading blanks and one trailing blank are stripped before lookup, so the padded name still
  // finds A.DAT.
  EXPECT_TRUE(list.FileExists("  " + Name("A.DAT") + " ", InMemory()));
  EXPECT_EQ(list.RenameFile(Name("A.DAT"), InMemory(), Name("B.DAT")).Code(), 11047);
  EXPECT_EQ(Contents(Name("B.DAT")), "b");
  ASSERT_TRUE(list.RenameFile(Name("A.DAT"), InMemory(), Name("C.DAT")).Ok());
  EXPECT_FALSE(list.FileExists(Name("A.DAT"), InMemory()));
  EXPECT_EQ(Contents(Name("C.DAT")), "a");
  TOpenedFile f;
  EXPECT_EQ(list.OpenFile(Name("A.DAT"), InMemory(), false, false, false, &f).Code(), 11010);
  EXPECT_EQ(list.DeleteFile(Name("A.DAT"), InMemory()).Code(), 11010);
  EXPECT_EQ(list.RenameFile(Name("A.DAT"), InMemory(), Name("D.DAT")).Code(), 11010);
}

TEST_P(FileListTest, ZeroByteWriteCutsTheFile) {
  TOpenedFile f;
  ASSERT_TRUE(list.CreateFile(Name("Z.DAT"), InMemory(), false, &f).Ok());
  std::string bytes(300, 'q');
  ASSERT_EQ(f.File->WriteAt(0, bytes.data(), bytes.size()).Value, 300);
  // Truncate(127) after 300 bytes keeps the first 127. The later one-byte write at offset 130
  // makes the size 131, with offsets 127 to 129 reading as zeros.
  ASSERT_TRUE(f.File->Truncate(127).Ok());
  EXPECT_EQ(f.File->Size().Value, 127);
  // Writing past the end again leaves zeros in the gap.
  ASSERT_EQ(f.File->WriteAt(130, "e", 1).Value, 1);
  list.CloseFile(f.File, f.Handle);
  EXPECT_EQ(Contents(Name("Z.DAT")), std::string(127, 'q') + std::string(3, '\0') + "e");
}

// Two shared opens of one name yield one object with two handles. A handle neither opener holds is
// unknown to the object: FindHandle gives -1 and CloseHandle gives 11014, the EBADF code.
TEST_P(FileListTest, HandlesShareOneFileThatOutlivesTheFirstClose) {
  Make(Name("P.DAT"), "0123456789");
  TOpenedFile a, b;
  ASSERT_TRUE(list.OpenFile(Name("P.DAT"), InMemory(), false, false, false, &a).Ok());
  ASSERT_TRUE(list.OpenFile(Name("P.DAT"), InMemory(), false, false, false, &b).Ok());
  ASSERT_EQ(a.File, b.File);
  EXPECT_NE(a.Handle, b.Handle);
  EXPECT_EQ(a.File->FindHandle(a.Handle + b.Handle + 1000), -1);
  EXPECT_EQ(a.File->CloseHandle(a.Handle + b.Handle + 1000).Code(), 11014);
  // Closing a releases only its handle. The object stays usable through b, and ReadAt(1) returns
  // the second byte, '1'.
  list.CloseFile(a.File, a.Handle);
  // The object outlives the first close.
  char c = 0;
  EXPECT_EQ(b.File->ReadAt(1, &c, 1).Value, 1);
  EXPECT_EQ(c, '1');
  list.CloseFile(b.File, b.Handle);
}

// Two openers on two threads: one rewrites a block at the start while the
// other, holding a range lock, writes far beyond the end and cuts the file
// back (it grows and shrinks under the first one's transfers); each reads
// back exactly what it wrote.
TEST_P(FileListTest, OpenersOnTwoThreadsEachReadBackTheirOwnWrites) {
  // The file starts empty. Both openers share one object, so each thread's writes land in the same
  // data.
  Make(Name("T.DAT"));
  TOpenedFile a, b;
  ASSERT_TRUE(list.OpenFile(Name("T.DAT"), InMemory(), false, false, false, &a).Ok());
  ASSERT_TRUE(list.OpenFile(Name("T.DAT"), InMemory(), false, false, false, &b).Ok());
  constexpr int kRounds = 3000;
  constexpr std::size_t kBlock = 512;
  constexpr std::uint64_t kFar = 64 * 1024;
  std::atomic<int> bad_a{0}, bad_b{0};
  // Round i writes a 512-byte block of value i (cut to a byte) at offset 0 and reads it back. The
  // grower never truncates below 512 bytes, so this block is never cut away under it.
  std::thread rewriter([&] {
    std::vector<std::uint8_t> out(kBlock), in(kBlock);
    for (int i = 0; i < kRounds; ++i) {
      std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(i));
      if (a.File->WriteAt(0, out.data(), kBlock).Value != static_cast<std::int64_t>(kBlock) ||
          a.File->ReadAt(0, in.data(), kBlock).Value != static_cast<std::int64_t>(kBlock) ||
          in != out)
        ++bad_a;
    }
  });
  // Round i locks one byte at 1 << 30, far from both threads' data, and writes at 65536 + 512 * (i
  // % 16). For example, round 17 writes at 66048 with fill 17 * 7 + 1 = 120. The round then cuts
  // the file back to 512 bytes and unlocks.
  std::thread grower([&] {
    std::vector<std::uint8_t> out(kBlock), in(kBlock);
    for (int i = 0; i < kRounds; ++i) {
      const std::uint64_t at = kFar + kBlock * static_cast<std::uint64_t>(i % 16);
      std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(i * 7 + 1));
      // The || chain stops at the first failing step and counts the round once as bad.
      if (!b.File->LockRange(b.Handle, 1u << 30, 1) ||
          b.File->WriteAt(at, out.data(), kBlock).Value != static_cast<std::int64_t>(kBlock) ||
          b.File->ReadAt(at, in.data(), kBlock).Value != static_cast<std::int64_t>(kBlock) ||
          in != out || !b.File->Truncate(kBlock).Ok() || !b.File->UnlockRange(1u << 30, 1))
        ++bad_b;
    }
  });
  rewriter.join();
  grower.join();
  EXPECT_EQ(bad_a.load(), 0);
  EXPECT_EQ(bad_b.load(), 0);
  // The grower ends each round with Truncate(512), and the rewriter's writes end at byte 512, so
  // the size is 512 whichever thread finishes last. Every lock was released, so the count is 0.
  EXPECT_EQ(a.File->Size().Value, static_cast<std::int64_t>(kBlock));
  EXPECT_EQ(a.File->LockCount(), 0u);
  list.CloseFile(a.File, a.Handle);
  list.CloseFile(b.File, b.Handle);
}

// The lock table: overlaps are refused whoever holds the range, unlocks must
// be exact, and a closing handle gives its ranges back.
TEST_P(FileListTest, LockTableRefusesOverlapsAndWantsExactUnlocks) {
  Make(Name("L.IDX"));
  TOpenedFile a, b;
  ASSERT_TRUE(list.OpenFile(Name("L.IDX"), InMemory(), false, false, false, &a).Ok());
  ASSERT_TRUE(list.OpenFile(Name("L.IDX"), InMemory(), false, false, false, &b).Ok());
  TAbstractFile* f = a.File;
  struct Step {
    bool lock;
    int handle;  // 0: a, 1: b
    std::uint64_t offset, length;
    bool ok;
  };
  // The first range starts at 0xFFFEFFFF and runs 65536 bytes, so it covers up to 0xFFFFFFFE and
  // stops before 0xFFFFFFFF. The later rows probe exactly those two edges from the other handle.
  const Step steps[] = {
      {true, 0, 0xFFFEFFFF, 65536, true},    // a write range
      {true, 0, 0xFFFEFFFF, 65536, false},   // the same range again, same handle
      {true, 1, 0xFFFFFFF0, 1, false},       // a reader byte inside it, other handle
      {true, 1, 0xFFFFFFFF, 1, true},        // just past its end
      {true, 1, 0xFFFEFFFE, 2, false},       // reaching into its start
      {true, 1, 0xFFFEFFFE, 1, true},        // just before it
      {true, 1, 5, 0, false},                // empty range
      {false, 1, 0xFFFEFFFF, 1, false},      // not the range that was locked
      {false, 1, 0xFFFEFFFF, 65536, true},   // exact: any handle may unlock
      {false, 0, 0xFFFEFFFF, 65536, false},  // already gone
      {true, 0, 0xFFFFFFF0, 1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(&s - steps));
    // UnlockRange takes no handle, so the handle index matters only for locks; an unlock matches
    // by offset and length alone.
    int h = s.handle == 0 ? a.Handle : b.Handle;
    EXPECT_EQ(s.lock ? f->LockRange(h, s.offset, s.length) : f->UnlockRange(s.offset, s.length),
              s.ok);
  }
  // Three ranges remain: b's bytes at 0xFFFFFFFF and 0xFFFEFFFE, and a's at 0xFFFFFFF0 from the
  // last step.
  EXPECT_EQ(f->LockCount(), 3u);
  list.CloseFile(b.File, b.Handle);  // gives back 0xFFFFFFFF and 0xFFFEFFFE
  EXPECT_EQ(f->LockCount(), 1u);
  // The byte b gave back at its close is free again for a.
  EXPECT_TRUE(f->LockRange(a.Handle, 0xFFFFFFFF, 1));
  list.CloseFile(a.File, a.Handle);
}

TEST_P(FileListTest, CopiesRoundTripPlainAndCompressed) {
  // A few megabytes, half compressible and half random, not a whole number of pieces.
  std::string bytes(3 * 1024 * 1024 + 12345, '\0');
  // The fixed seed makes the random half, and so the whole 3158073-byte source, the same on every
  // run.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = i % 131072 < 65536 ? static_cast<char>('a' + i % 7) : static_cast<char>(rng());
  }
  Make(Name("SRC.IDX"), bytes);
  // Each round copies SRC.IDX to SRC.IBK with the given compression and checks progress and size.
  // It then restores the copy, with the same flag, into a longer DST.IDX.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TOpenedFile src;
    ASSERT_TRUE(list.OpenFile(Name("SRC.IDX"), InMemory(), false, false, false, &src).Ok());
    std::vector<int> seen;
    // The final argument, 10, is checked as the progress step. Reports rise by at least 10 each
    // time, except that the last one, which must be 100, may follow the one before by as little as
    // 1.
    TFileResult r = list.CopyTo(
        src.File, src.Handle, Name("SRC.IBK"), compress, [&](int p) { seen.push_back(p); }, 10);
    ASSERT_TRUE(r.Ok()) << r.Code();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    for (std::size_t i = 1; i < seen.size(); ++i)
      EXPECT_GE(seen[i] - seen[i - 1], i + 1 == seen.size() ? 1 : 10);
    std::string copy = Contents(Name("SRC.IBK"));
    if (compress) {
      // Half the data is random, so a compressed copy under three quarters of the source (2368554
      // bytes) needs the repeating half to shrink well.
      EXPECT_LT(copy.size(), bytes.size() * 3 / 4);
    } else {
      EXPECT_EQ(copy, bytes);
    }
    // Back into a file that holds something longer: it is replaced and cut.
    Make(Name("DST.IDX"), bytes + "tail");
    TOpenedFile dst;
    ASSERT_TRUE(list.OpenFile(Name("DST.IDX"), InMemory(), false, false, false, &dst).Ok());
    // DST.IDX holds four bytes more than the copy restores. Equality afterwards therefore shows
    // that CopyFrom both overwrote the file and cut it to 3158073 bytes.
    r = list.CopyFrom(dst.File, dst.Handle, Name("SRC.IBK"), compress);
    ASSERT_TRUE(r.Ok()) << r.Code();
    list.CloseFile(dst.File, dst.Handle);
    list.CloseFile(src.File, src.Handle);
    // Comparing inside EXPECT_TRUE keeps gtest from printing megabyte-long strings when it fails.
    EXPECT_TRUE(Contents(Name("DST.IDX")) == bytes);
    // Removing the copy lets the next round create SRC.IBK afresh. Make recreates DST.IDX over the
    // previous round's closed file.
    list.DeleteFile(Name("SRC.IBK"), InMemory());
  }
}

// The source holds 200000 's' bytes and stays open through every step below.
TEST_P(FileListTest, CopyFailures) {
  Make(Name("S.IDX"), std::string(200000, 's'));
  TOpenedFile src;
  ASSERT_TRUE(list.OpenFile(Name("S.IDX"), InMemory(), false, false, false, &src).Ok());
  // Onto itself (open): refused, the source untouched.
  EXPECT_EQ(list.CopyTo(src.File, src.Handle, Name("S.IDX"), false).Code(), 11013);
  // Restoring from a name that does not exist gives 11010, the ENOENT code. A handle the source
  // does not hold gives 11014, the EBADF code.
  EXPECT_EQ(list.CopyFrom(src.File, src.Handle, Name("none.IBK"), false).Code(), 11010);
  EXPECT_EQ(list.CopyTo(src.File, src.Handle + 999, Name("X.IBK"), false).Code(), 11014);
  // A damaged compressed copy: every kind of damage is 15002.
  ASSERT_TRUE(list.CopyTo(src.File, src.Handle, Name("S.IBK"), true).Ok());
  // The good compressed copy is read back and varied five ways. Each variant is written over
  // BAD.IBK and restored into the open source.
  const std::string good = Contents(Name("S.IBK"));
  ASSERT_GT(good.size(), copy_layout::kFrameHeaderSize);
  std::vector<std::string> damaged = {
      good.substr(0, good.size() - 1),        // cut short
      good.substr(0, 5),                      // half a header
      std::string(4, '\0') + good.substr(4),  // packed length 0
      good.substr(0, 4) + std::string("\x01\x00\x01\x00", 4) +
          good.substr(8),  // piece length 65537
  };
  std::string flipped = good;
  // XOR with 0x55 changes one byte five past the frame header, damaging the compressed data rather
  // than the header.
  flipped[copy_layout::kFrameHeaderSize + 5] ^= 0x55;  // inside the stream
  damaged.push_back(flipped);
  for (const std::string& d : damaged) {
    Make(Name("BAD.IBK"), d);
    EXPECT_EQ(list.CopyFrom(src.File, src.Handle, Name("BAD.IBK"), true).Code(), 15002);
  }
  list.CloseFile(src.File, src.Handle);
  // After all five failed restores the source still has its full 200000 bytes.
  EXPECT_EQ(Contents(Name("S.IDX")).size(), 200000u);
}

// Copying an empty source, even with compression on, reports progress exactly once, at 100, and
// leaves an empty target. The step argument is left at its default here.
TEST_P(FileListTest, ProgressOfAnEmptyFileIsDone) {
  Make(Name("E.DAT"));
  TOpenedFile f;
  ASSERT_TRUE(list.OpenFile(Name("E.DAT"), InMemory(), false, false, false, &f).Ok());
  std::vector<int> seen;
  ASSERT_TRUE(
      list.CopyTo(f.File, f.Handle, Name("E.DBK"), true, [&](int p) { seen.push_back(p); }).Ok());
  EXPECT_EQ(seen, std::vector<int>{100});
  EXPECT_EQ(Contents(Name("E.DBK")), "");
  list.CloseFile(f.File, f.Handle);
}

// A copy whose target write fails leaves no half target behind.
TEST(FileList, FailedCopyRemovesItsTarget) {
  TFileList list;
  TOpenedFile f;
  ASSERT_TRUE(list.CreateFile("M.IDX", true, false, &f).Ok());
  std::string bytes(100000, 'm');
  f.File->WriteAt(0, bytes.data(), bytes.size());
  int calls = 0;
  try {
    list.CopyTo(f.File, f.Handle, "M.IBK", false, [&](int) {
      if (++calls == 1) throw std::runtime_error("cancelled");
    });
    ADD_FAILURE() << "the progress callback's exception was lost";
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(list.FileExists("M.IBK", true));
  list.CloseFile(f.File, f.Handle);
}

// The in-memory examples: growth, short reads, names, lifetime.
TEST(MemoryFile, GrowsInSteps) {
  TFileList list;
  TOpenedFile f;
  ASSERT_TRUE(list.CreateFile("MEM.DAT", true, false, &f).Ok());
  // Capacity exists only on the memory type. The cast holds because the file was created with the
  // in-memory flag set.
  auto* mem = static_cast<TMemoryFile*>(f.File);
  // The write starts 8192 bytes past the empty file's end, so the size becomes 8202. 12288 is
  // three 4096-byte steps, the fewest that hold 8202 bytes.
  ASSERT_EQ(f.File->WriteAt(8192, "0123456789", 10).Value, 10);
  EXPECT_EQ(f.File->Size().Value, 8202);
  EXPECT_EQ(mem->Capacity(), 12288u);
  char buf[100];
  // A read is cut at the end: 100 bytes asked for at 8200 return the 2 bytes before 8202, and
  // reads at or past the end return 0.
  EXPECT_EQ(f.File->ReadAt(8200, buf, 100).Value, 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(f.File->ReadAt(8202, buf, 100).Value, 0);  // at the end
  EXPECT_EQ(f.File->ReadAt(9000, buf, 100).Value, 0);  // past the end
  EXPECT_TRUE(f.File->Flush().Ok());
  f.File->Truncate(127);
  EXPECT_EQ(f.File->Size().Value, 127);
  // Truncating to 127 bytes shrinks the capacity back to a single 4096-byte step.
  EXPECT_EQ(mem->Capacity(), 4096u);
  list.CloseFile(f.File, f.Handle);
  // Kept after the last close, under a name that ignores case.
  EXPECT_EQ(list.Count(), 1u);
  // The count of 1 is MEM.DAT alone. Opening it in lower case finds it with its truncated size of
  // 127.
  ASSERT_TRUE(list.OpenFile("mem.dat", true, false, false, false, &f).Ok());
  EXPECT_EQ(f.File->Size().Value, 127);
  list.CloseFile(f.File, f.Handle);
  // A temporary in-memory file goes with its last handle.
  ASSERT_TRUE(list.CreateFile("TMP.IDX", true, true, &f).Ok());
  list.CloseFile(f.File, f.Handle);
  EXPECT_FALSE(list.FileExists("TMP.IDX", true));
  EXPECT_FALSE(list.FileExists("MEM.DAT", false));  // kinds are apart
}

// Two disk files whose names differ only in case are written directly. Both exclusive opens
// succeed and give different objects, which the sharing rules would refuse if the registry took
// the two names as one.
TEST(FileList, DiskNamesFollowTheFileSystemsCase) {
  TempDir dir;
  TFileList list;
  WriteFileBytes(dir.File("ChkTBL.DAT"), "upper");
  WriteFileBytes(dir.File("chktbl.DAT"), "lower");
  TOpenedFile a, b;
  ASSERT_TRUE(list.OpenFile(dir.File("ChkTBL.DAT"), false, false, true, false, &a).Ok());
  ASSERT_TRUE(list.OpenFile(dir.File("chktbl.DAT"), false, false, true, false, &b).Ok());
  EXPECT_NE(a.File, b.File);
  char c = 0;
  b.File->ReadAt(0, &c, 1);
  // b reads 'l', the first byte of "lower", from its own file.
  EXPECT_EQ(c, 'l');
  list.CloseFile(a.File, a.Handle);
  list.CloseFile(b.File, b.Handle);
  EXPECT_EQ(list.Count(), 0u);  // disk files leave the registry at their last close
  // No file was written with the all-capitals spelling, so it is not found.
  EXPECT_FALSE(list.FileExists(dir.File("CHKTBL.DAT"), false));
  EXPECT_FALSE(list.FileExists(dir.path(), false));  // a directory is not a file
}

}  // namespace
}  // namespace rizoda
