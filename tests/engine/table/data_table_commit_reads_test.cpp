// What a shared table reads around its commits: a reader's change check
// reads only the index file's counter, a writer reads the headers once and
// no index page it wrote itself, and a commit that fails half-way still puts
// back exactly the bytes that were on disk, whoever wrote them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/table/data_table.h"
#include "platform/fault_file_system.h"
#include "platform/file_system.h"
#include "tests/engine/table/table_test_util.h"
#include "tests/support/child_process.h"

namespace rizoda::tabletest {
namespace {

using kvltest::ChildProcess;
using kvltest::PatchFileBytes;
using kvltest::ReadFileBytes;

class CommitReadsTest : public TableFixture {
 protected:
  CommitReadsTest() { Make("Notes", CheckTable(true)); }

  std::string Idx() const { return File("Notes.IDX"); }

  // One committed write: a key added to the primary index's only page (made
  // the first time), as a shared cursor's insert would.
  void CommitKey(TDataTable& t, std::uint8_t first_byte) {
    TIndexFile& f = t.IndexFile();
    t.LockWrite();
    std::vector<std::uint8_t> key(f.Desc(0).KeySize(), 0);
    key[0] = first_byte;
    if (f.RootPage(0) == 0) {
      TPage* page = f.AllocPage(0);
      page->SetPageType(kPageRootLeaf);
      page->InsertEntry(1, key.data(), first_byte);
      f.SetRootPage(0, page->PageNo());
      f.ReleasePage(page);
    } else {
      TPageRef page = f.Fetch(0, f.RootPage(0), nullptr);
      page->InsertEntry(page->EntryCount() + 1, key.data(), first_byte);
      page->SetModified(true);
    }
    f.IncActiveRecordCount();
    t.FlushBuffers();
    t.UnlockWrite();
  }

  std::vector<platform::TFsCall> IdxReads(const platform::TFaultInjectingFileSystem& fs) const {
    std::vector<platform::TFsCall> reads;
    for (const platform::TFsCall& c : fs.Calls(platform::TFsOp::kRead)) {
      if (c.Path.find(".IDX") != std::string::npos) reads.push_back(c);
    }
    return reads;
  }
};

TEST_F(CommitReadsTest, AReadersCheckReadsOnlyTheIndexCounter) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  fs.ResetCalls();
  EXPECT_FALSE(t.LockRead());
  t.UnlockRead();
  const auto reads = IdxReads(fs);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Offset, 0u);
  EXPECT_EQ(reads[0].Length, 4u);
}

TEST_F(CommitReadsTest, ACommitReadsNoIndexPageItWroteItself) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  CommitKey(t, 1);
  const std::int32_t root = t.IndexFile().RootPage(0);
  fs.ResetCalls();
  CommitKey(t, 2);
  CommitKey(t, 3);
  // Per commit only the write lock's look at the whole header.
  const auto reads = IdxReads(fs);
  ASSERT_EQ(reads.size(), 2u);
  for (const platform::TFsCall& r : reads) {
    EXPECT_EQ(r.Offset, 0u);
    EXPECT_EQ(r.Length, kIndexPageSize);
  }
  const std::string bytes = ReadFileBytes(Idx());
  EXPECT_EQ(GetLE16(reinterpret_cast<const std::uint8_t*>(bytes.data()) +
                    static_cast<std::size_t>(root) * kIndexPageSize + ph::kEntryCount),
            3);
}

// The old bytes the journal gets for a page written by the commit before
// must be the bytes on disk: a failed header write puts them back.
TEST_F(CommitReadsTest, AFailedCommitPutsBackThePagesTheCommitBeforeWrote) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  CommitKey(t, 1);
  CommitKey(t, 2);
  const std::string before = ReadFileBytes(Idx());
  fs.FailNth(platform::TFsOp::kWrite, 2, EIO, ".IDX");  // the header, after the page
  EXPECT_EQ(CodeOf([&] { CommitKey(t, 3); }), RIZODA_WRITEERR);
  fs.ClearFaults();
  if (t.WriteLockHeld()) t.UnlockWrite();
  EXPECT_EQ(ReadFileBytes(Idx()), before);
  CommitKey(t, 4);
  EXPECT_EQ(t.IndexFile().ActiveRecordCount(), 3);
}

// Another program rewrote the page this program wrote last: what this
// program remembers of it is stale, and a failed commit must put back the
// other program's bytes.
TEST_F(CommitReadsTest, AFailedCommitPutsBackAnotherProgramsPage) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  TDataTable& t = Open("Notes");
  CommitKey(t, 1);
  CommitKey(t, 2);
  const std::int32_t root = t.IndexFile().RootPage(0);
  const std::size_t k = t.IndexFile().Desc(0).KeySize();
  const std::int32_t count = t.IndexFile().ChangeCount();
  ChildProcess child([&] {
    // A new record number for the first key, then the counter moved.
    std::string value("\x09\x00\x00\x00", 4);
    PatchFileBytes(Idx(), static_cast<long>(root) * 4096 + 13 + static_cast<long>(k), value);
    std::string counter(4, '\0');
    PutLEI32(reinterpret_cast<std::uint8_t*>(counter.data()), count + 1);
    PatchFileBytes(Idx(), 0, counter);
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  const std::string theirs = ReadFileBytes(Idx());
  fs.FailNth(platform::TFsOp::kWrite, 2, EIO, ".IDX");
  EXPECT_EQ(CodeOf([&] { CommitKey(t, 3); }), RIZODA_WRITEERR);
  fs.ClearFaults();
  if (t.WriteLockHeld()) t.UnlockWrite();
  EXPECT_EQ(ReadFileBytes(Idx()), theirs);
}

}  // namespace
}  // namespace rizoda::tabletest
