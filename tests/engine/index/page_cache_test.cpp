#include "engine/index/page_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/read_hook.h"
#include "index_test_support.h"
#include "platform/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::PatchFileBytes;
using kvltest::ReadFileBytes;
using kvltest::TempDir;
using testing::Definition;
using testing::TTestTable;

std::uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

// Counts its calls; reports a change (after dropping the caches, as the
// cursor does) while `changed` is set.
class TRecordingHook : public TReadHook {
 public:
  explicit TRecordingHook(TIndexFile* file) : FFile(file) {}
  bool BeginRead() override {
    ++Calls;
    if (!Changed) return false;
    FFile->DiscardPages(false);
    Changed = false;
    return true;
  }
  int Calls = 0;
  bool Changed = false;

 private:
  TIndexFile* FFile;
};

class PageCacheTest : public ::testing::Test {
 protected:
  const TTestTable table{{kTypeInteger, kSubtypeAutoInc}, {kTypeInteger}};
  TempDir dir;
  TFileList list;
  TSessionSettings settings;  // 16384 index buffer bytes: 2 pages per index
  TTableState state{.TableName = "ChkTBL", .Settings = &settings};
  std::string name = dir.File("ChkTBL.IDX");
  std::unique_ptr<TIndexFile> f;

  void SetUp() override {
    f = std::make_unique<TIndexFile>(name, &state, &list);
    f->Create();
    f->SetPrimaryIndex(Definition(table, "", {1}), table.Fields);  // KeySize 5
    f->WriteIndexHeader();
  }

  // A new leaf page of the primary index holding record `record` under a
  // key made from it; left pinned = false unless asked.
  std::int32_t NewLeaf(std::int32_t record, bool keep_pinned = false) {
    TPage* page = f->AllocPage(kPrimarySlot);
    page->SetPageType(kPageRootLeaf);
    const std::uint8_t key[5] = {1, 0x80, 0, 0, static_cast<std::uint8_t>(record)};
    page->InsertEntry(1, key, record);
    const std::int32_t no = page->PageNo();
    if (!keep_pinned) f->ReleasePage(page);
    return no;
  }

  std::string PageBytes(std::int32_t page_no) {
    return ReadFileBytes(name).substr(static_cast<std::size_t>(page_no) * kIndexPageSize,
                                      kIndexPageSize);
  }

  void Reopen() {
    f->FlushPages(false);
    f->WriteIndexHeader();
    f->Close();
    f = std::make_unique<TIndexFile>(name, &state, &list);
    f->Open();
  }
};

TEST_F(PageCacheTest, FlushWritesRunsOfConsecutivePagesInOneWriteEach) {
  state.WriteLockHeld = true;
  for (int i = 1; i <= 5; ++i) NewLeaf(i);
  EXPECT_EQ(f->NextPageNo(), 6);
  ASSERT_TRUE(f->FlushPages(false));
  EXPECT_EQ(f->Cache().Stats().Writes, 1u);  // pages 1..5 in one run
  EXPECT_EQ(ReadFileBytes(name).size(), 6 * kIndexPageSize);
  EXPECT_FALSE(f->FlushPages(false));  // nothing modified any more

  // Pages 2 and 4 change: two runs of one page.
  for (std::int32_t p : {4, 2}) f->Fetch(kPrimarySlot, p, nullptr)->SetModified(true);
  ASSERT_TRUE(f->FlushPages(false));
  EXPECT_EQ(f->Cache().Stats().Writes, 3u);
  EXPECT_TRUE(state.WrittenTo);
}

TEST_F(PageCacheTest, LeafPageReachesTheDiskByteForByte) {
  NewLeaf(7);
  ASSERT_TRUE(f->FlushPages(false));
  // type 3, 1 entry, no links, used bytes 0; key 01 80 00 00 07, record 7.
  const std::string expected = std::string("\x03\x01\x00", 3) + std::string(8, '\0') +
                               std::string(2, '\0') + std::string("\x01\x80\x00\x00\x07", 5) +
                               std::string("\x07\x00\x00\x00", 4);
  const std::string page = PageBytes(1);
  EXPECT_EQ(page.substr(0, expected.size()), expected);
  EXPECT_EQ(page.find_first_not_of('\0', expected.size()), std::string::npos);
}

TEST_F(PageCacheTest, PinnedPagesAreNotFlushed) {
  const std::int32_t no = NewLeaf(1, /*keep_pinned=*/true);
  EXPECT_FALSE(f->FlushPages(false));
  TPage* page = f->FetchPage(kPrimarySlot, no, nullptr);  // a second pin
  f->ReleasePage(page);
  f->ReleasePage(page);
  EXPECT_TRUE(f->FlushPages(false));
}

TEST_F(PageCacheTest, DisposedPageIsWrittenEmptyAndReusedFirst) {
  NewLeaf(1);
  const std::int32_t second = NewLeaf(2);
  {
    TPageRef page = f->Fetch(kPrimarySlot, second, nullptr);
    f->DisposePage(kPrimarySlot, page.Get());
  }
  EXPECT_EQ(f->FreePage(kPrimarySlot), second);
  Reopen();
  // On disk: type kept, no entries, next link = the old free head (0).
  const std::string page = PageBytes(second);
  EXPECT_EQ(static_cast<std::uint8_t>(page[0]), kPageRootLeaf);
  EXPECT_EQ(page.find_first_not_of('\0', 1), std::string::npos);
  // The next allocation takes it (read header-only from disk) and empties
  // the chain; the one after appends.
  TPageRef reused(&f->Cache(), f->AllocPage(kPrimarySlot));
  EXPECT_EQ(reused->PageNo(), second);
  EXPECT_EQ(reused->EntryCount(), 0);
  EXPECT_TRUE(reused->Modified());
  EXPECT_EQ(f->FreePage(kPrimarySlot), 0);
  TPageRef appended(&f->Cache(), f->AllocPage(kPrimarySlot));
  EXPECT_EQ(appended->PageNo(), 3);
}

TEST_F(PageCacheTest, CacheGrowsByFourUnderWriteLockAndTrimsBack) {
  ASSERT_EQ(f->Cache().InitialCapacity(), 2);
  state.WriteLockHeld = true;  // modified pages must stay: no flush to make room
  for (int i = 1; i <= 3; ++i) NewLeaf(i);
  EXPECT_EQ(f->Cache().Capacity(kPrimarySlot), 6);
  for (int i = 4; i <= 7; ++i) NewLeaf(i);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 7);
  EXPECT_EQ(f->Cache().Capacity(kPrimarySlot), 10);
  EXPECT_EQ(f->Cache().Stats().Writes, 0u);

  f->TrimPageCache();  // everything modified, no flush under the lock
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 7);
  EXPECT_EQ(f->Cache().Capacity(kPrimarySlot), 7);

  state.WriteLockHeld = false;
  f->FlushPages(false);
  f->TrimPageCache();
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 2);
  EXPECT_EQ(f->Cache().Capacity(kPrimarySlot), 2);
  EXPECT_LE(f->Cache().SpareCount(), TPageStack::kMaxSpare);
}

TEST_F(PageCacheTest, FullCacheWithoutWriteLockFlushesToMakeRoom) {
  NewLeaf(1);
  NewLeaf(2);
  NewLeaf(3);  // both cached pages modified: flushed, the oldest given up
  EXPECT_EQ(f->Cache().Capacity(kPrimarySlot), 2);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 2);
  EXPECT_EQ(f->Cache().CachedPage(kPrimarySlot, 1), nullptr);
  EXPECT_GE(f->Cache().Stats().Writes, 1u);
  // The page given up comes back from disk intact.
  TPageRef page = f->Fetch(kPrimarySlot, 1, nullptr);
  ASSERT_EQ(page->EntryCount(), 1);
  EXPECT_EQ(page->Value(1), 1);
}

TEST_F(PageCacheTest, DiscardDropsChangesAndReadsTheDiskAgain) {
  NewLeaf(1);
  Reopen();
  {
    TPageRef page = f->Fetch(kPrimarySlot, 1, nullptr);
    page->SetValue(1, 99);
    page->SetModified(true);
  }
  f->DiscardPages(false);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
  EXPECT_FALSE(f->FlushPages(false));
  EXPECT_EQ(f->Fetch(kPrimarySlot, 1, nullptr)->Value(1), 1);
}

TEST_F(PageCacheTest, PageDroppedWhilePinnedStaysValidUntilReleased) {
  NewLeaf(5);
  Reopen();
  TPageRef held = f->Fetch(kPrimarySlot, 1, nullptr);
  f->DiscardPages(false);
  EXPECT_EQ(f->Cache().CachedPage(kPrimarySlot, 1), nullptr);
  EXPECT_EQ(held->Value(1), 5);  // still the holder's, not reused
  TPageRef again = f->Fetch(kPrimarySlot, 1, nullptr);
  EXPECT_NE(again.Get(), held.Get());
  held.Release();  // goes to the pool now (ASan watches this)
  EXPECT_EQ(again->Value(1), 5);
}

TEST_F(PageCacheTest, ChangeFoundBeforeADiskReadAsksForARestart) {
  NewLeaf(1);
  NewLeaf(2);
  Reopen();
  TRecordingHook hook(f.get());
  TPageRef first = f->Fetch(kPrimarySlot, 1, &hook);
  ASSERT_TRUE(first);
  EXPECT_EQ(hook.Calls, 1);
  first.Release();
  EXPECT_TRUE(f->Fetch(kPrimarySlot, 1, &hook));  // cached: no check
  EXPECT_EQ(hook.Calls, 1);

  hook.Changed = true;
  EXPECT_FALSE(f->Fetch(kPrimarySlot, 2, &hook));  // restart
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
  EXPECT_TRUE(f->Fetch(kPrimarySlot, 2, &hook));

  // A session that checks strictly before every operation skips the check.
  settings.StrictChangeDetection = true;
  f->DiscardPages(false);
  hook.Changed = true;
  EXPECT_TRUE(f->Fetch(kPrimarySlot, 2, &hook));
  EXPECT_EQ(hook.Calls, 3);
}

TEST_F(PageCacheTest, RootPageFollowsTheHeaderAcrossARestart) {
  EXPECT_EQ(f->GetRootPage(kPrimarySlot, nullptr), nullptr);
  const std::int32_t root = NewLeaf(3);
  f->SetRootPage(kPrimarySlot, root);
  Reopen();
  TRecordingHook hook(f.get());
  hook.Changed = true;
  TPage* page = f->GetRootPage(kPrimarySlot, &hook);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->PageNo(), root);
  EXPECT_EQ(hook.Calls, 2);
  f->ReleasePage(page);
}

TEST_F(PageCacheTest, BadPageNumbersAndFreeChainsRaise8965) {
  NewLeaf(1);
  NewLeaf(2);
  Reopen();
  const std::int32_t next = f->NextPageNo();
  EXPECT_EQ(CodeOf([&] { f->Fetch(kPrimarySlot, 0, nullptr); }), RIZODA_INDEXCORRUPT);
  // The page that would be appended is not there to read: the file must not
  // grow because a link points at it.
  EXPECT_EQ(CodeOf([&] { f->Fetch(kPrimarySlot, next, nullptr); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(f->NextPageNo(), next);

  // A free chain whose head is a page of a tree in memory.
  { f->Fetch(kPrimarySlot, 1, nullptr); }
  f->SetFreePage(kPrimarySlot, 1);
  EXPECT_EQ(CodeOf([&] { f->AllocPage(kPrimarySlot); }), RIZODA_INDEXCORRUPT);
  // On disk, a page with entries is no free page (a chain looping back
  // into a tree).
  f->DiscardPages(false);
  EXPECT_EQ(CodeOf([&] { f->AllocPage(kPrimarySlot); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
  // A free page linked to itself, and one linked outside the file.
  f->SetFreePage(kPrimarySlot, 0);
  PatchFileBytes(name, 2 * kIndexPageSize + ph::kEntryCount, std::string(2, '\0'));
  for (const std::int32_t link : {2, 77}) {
    PatchFileBytes(name, 2 * kIndexPageSize + ph::kNextPage,
                   std::string(reinterpret_cast<const char*>(&link), 4));
    f->DiscardPages(false);
    f->SetFreePage(kPrimarySlot, 2);
    EXPECT_EQ(CodeOf([&] { f->AllocPage(kPrimarySlot); }), RIZODA_INDEXCORRUPT) << link;
    EXPECT_EQ(f->FreePage(kPrimarySlot), 2);
  }
}

TEST_F(PageCacheTest, TemporaryIndexPagesGoToTheirOwnFile) {
  const int slot = f->AddIndexDesc(
      Definition(table, "Scratch", {2}, {.Unique = false, .Temporary = true}), table.Fields);
  state.WriteLockHeld = true;
  TPageRef temp(&f->Cache(), f->AllocPage(slot));
  EXPECT_EQ(temp->PageNo(), 1);  // numbered from 1 in the temporary file
  temp.Release();
  NewLeaf(1);
  EXPECT_TRUE(f->FlushPages(false));
  EXPECT_EQ(ReadFileBytes(name).size(), 2 * kIndexPageSize);
  EXPECT_TRUE(f->FlushPages(true));
  EXPECT_FALSE(f->FlushPages(true));
  f->DiscardPages(true);
  EXPECT_EQ(f->Cache().CachedCount(slot), 0);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 1);
}

TEST_F(PageCacheTest, CloseAndEmptyDropEveryCachedPage) {
  NewLeaf(1);
  f->EmptyIndexFile();
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
  EXPECT_FALSE(f->FlushPages(false));
  NewLeaf(2);
  f->Close();
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
}

TEST_F(PageCacheTest, FailedFlushKeepsThePagesForTheNextOne) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  Reopen();  // the file now goes through the wrapper
  NewLeaf(1);
  NewLeaf(2);
  fs.FailNth(platform::TFsOp::kWrite, 1, ENOSPC, ".IDX");
  EXPECT_EQ(CodeOf([&] { f->FlushPages(false); }), RIZODA_WRITEERR);
  EXPECT_TRUE(f->Cache().CachedPage(kPrimarySlot, 1)->Modified());
  EXPECT_TRUE(f->FlushPages(false));
  EXPECT_EQ(ReadFileBytes(name).size(), 3 * kIndexPageSize);
  // A failed read leaves nothing half-made in the cache.
  f->DiscardPages(false);
  fs.FailNth(platform::TFsOp::kRead, 1, EIO, ".IDX");
  EXPECT_EQ(CodeOf([&] { f->Fetch(kPrimarySlot, 1, nullptr); }), RIZODA_READERR);
  EXPECT_EQ(f->Cache().CachedCount(kPrimarySlot), 0);
  EXPECT_EQ(f->Fetch(kPrimarySlot, 1, nullptr)->Value(1), 1);
}

}  // namespace
}  // namespace rizoda
