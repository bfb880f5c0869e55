// The record cache's index by record number and the cache rules that rest on
// it: eviction order, runs of dirty records, forgetting appended slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"
#include "engine/storage/table_files.h"
#include "platform/fault_file_system.h"
#include "tests/engine/storage/data_file_test_util.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::CheckTableFields;
using platform::TFaultInjectingFileSystem;
using platform::TFsCall;
using platform::TFsOp;
using platform::TScopedFileSystem;

constexpr std::uint64_t kCheckTableData = 127 + 2 * 768;  // offset of slot 1
constexpr std::uint64_t kSlot = 14;
constexpr int kCheckTableBlock = 8192 / 14;  // 585 slots per read

// --- The index on its own -------------------------------------------------------

// Record numbers as they come: runs (scans, appends), numbers far apart,
// strides of powers of two (which fall on one slot of a table indexed by the
// low bits), and random ones.
struct TNumberPattern {
  const char* Name;
  std::vector<std::int32_t> (*Make)();
};

std::vector<std::int32_t> Run() {
  std::vector<std::int32_t> v;
  for (std::int32_t n = 1; n <= 3000; ++n) v.push_back(n);
  return v;
}
std::vector<std::int32_t> FarApart() {
  return {1, 2147483647, 2147483646, 2, 1073741824, 1073741825, 200000000, 65536, 131072};
}
std::vector<std::int32_t> PowerOfTwoStrides() {
  std::vector<std::int32_t> v;
  for (std::int32_t k = 1; k <= 1500; ++k) v.push_back(k * 4096);
  for (std::int32_t k = 1; k <= 1500; ++k) v.push_back(k * 65536 + 7);
  return v;
}
std::vector<std::int32_t> Random() {
  std::mt19937 rng(7);
  std::vector<std::int32_t> v;
  for (int i = 0; i < 3000; ++i) v.push_back(1 + static_cast<std::int32_t>(rng() % 2147483647u));
  return v;
}

class RecordIndexTest : public ::testing::TestWithParam<TNumberPattern> {};

// Inserts and erases in random order against a map, looking every number up
// after each batch; erasing must keep every other record findable (the
// records after a hole move back).
TEST_P(RecordIndexTest, AgreesWithAMap) {
  std::vector<std::int32_t> numbers = GetParam().Make();
  std::vector<TRecord> records(numbers.size());
  TRecordIndex index;
  std::map<std::int32_t, TRecord*> model;
  std::mt19937 rng(42);
  auto check = [&] {
    ASSERT_EQ(index.Count(), model.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      auto it = model.find(numbers[i]);
      ASSERT_EQ(index.Find(numbers[i]), it == model.end() ? nullptr : it->second) << numbers[i];
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (rng() % 3 == 0) continue;
      bool fresh = model.emplace(numbers[i], &records[i]).second;
      ASSERT_EQ(index.Insert(numbers[i], &records[i]), fresh);
    }
    check();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      auto it = model.find(numbers[i]);
      if (it == model.end() || rng() % 2 == 0) continue;
      TRecord other;
      ASSERT_FALSE(index.Erase(numbers[i], &other));  // not the record listed
      ASSERT_TRUE(index.Erase(numbers[i], it->second));
      ASSERT_FALSE(index.Erase(numbers[i], it->second));
      model.erase(it);
    }
    check();
  }
  index.Clear();
  model.clear();
  check();
  ASSERT_TRUE(index.Insert(numbers.front(), &records.front()));
  EXPECT_EQ(index.Find(numbers.front()), &records.front());
}

INSTANTIATE_TEST_SUITE_P(Patterns, RecordIndexTest,
                         ::testing::Values(TNumberPattern{"Run", Run},
                                           TNumberPattern{"FarApart", FarApart},
                                           TNumberPattern{"PowerOfTwoStrides", PowerOfTwoStrides},
                                           TNumberPattern{"Random", Random}),
                         [](const auto& pattern) { return std::string(pattern.param.Name); });

// A table grown large keeps its records when it shrinks again.
TEST(RecordIndex, ShrinkKeepsRecords) {
  std::vector<TRecord> records(5000);
  TRecordIndex index;
  for (std::int32_t n = 1; n <= 5000; ++n) ASSERT_TRUE(index.Insert(n, &records[n - 1]));
  for (std::int32_t n = 1; n <= 4990; ++n) ASSERT_TRUE(index.Erase(n, &records[n - 1]));
  index.ShrinkTo(8);
  EXPECT_EQ(index.Count(), 10u);
  for (std::int32_t n = 1; n <= 5000; ++n) {
    ASSERT_EQ(index.Find(n), n > 4990 ? &records[n - 1] : nullptr) << n;
  }
  index.Reserve(100);
  EXPECT_EQ(index.Find(5000), &records[4999]);
}

// --- The cache of a data file -------------------------------------------------------

class DataFileCacheTest : public ::testing::Test {
 protected:
  DataFileCacheTest() {
    state.TableName = "ChkTBL";
    state.Settings = &settings;
  }

  std::string Path() const { return TableFileName(dir.dir(), "ChkTBL", TTableFileKind::kData); }

  // The check table with records 1..count (Book_ID = slot number), written.
  std::unique_ptr<TDataFile> Create(int count) {
    auto file = std::make_unique<TDataFile>(Path(), &state, &list);
    file->InitHeader({}, CheckTableFields());
    for (std::int32_t i = 1; i <= count; ++i) Append(*file, i);
    file->WriteBuffers(false, false, false);
    return file;
  }

  static std::int32_t Append(TDataFile& file, std::int32_t book) {
    return kvltest::InsertCheckRecord(file, book);
  }

  static std::int32_t BookOf(const TRecord& record, TDataFile& file) {
    std::int32_t book = 0;
    GetFieldValue(file.FieldDesc(2), record.Image(), &book);
    return book;
  }

  static std::int32_t Read(TDataFile& file, std::int32_t n) {
    TRecordPin pin;
    EXPECT_TRUE(file.GetRecord(nullptr, n, pin));
    return BookOf(*pin, file);
  }

  static void Change(TDataFile& file, std::int32_t n, std::int32_t book) {
    TRecordPin pin;
    ASSERT_TRUE(file.GetRecord(nullptr, n, pin));
    SetFieldValue(file.FieldDesc(2), pin->Image(), &book);
    pin->MarkDirty();
  }

  static std::vector<std::int32_t> Cached(const TDataFile& file, std::int32_t last) {
    std::vector<std::int32_t> out;
    for (std::int32_t n = 1; n <= last; ++n) {
      if (file.IsCached(n)) out.push_back(n);
    }
    return out;
  }

  // Every file call of a test is seen (ResetCalls before the part counted).
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use{fs};
  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state;
};

// A full cache of four reuses the least recently used record that is
// neither pinned nor dirty; when every one is dirty it writes them (one run)
// and then evicts the least recently used.
TEST_F(DataFileCacheTest, EvictsLeastRecentlyUsedFirst) {
  settings.DataBufferRecords = 4;
  auto file = Create(20);
  file->DropCachedRecords();
  for (std::int32_t n : {1, 2, 3, 4}) ASSERT_EQ(Read(*file, n), n);
  ASSERT_EQ(Read(*file, 1), 1);  // 2 is now the least recently used
  ASSERT_EQ(Read(*file, 5), 5);
  EXPECT_EQ(Cached(*file, 20), (std::vector<std::int32_t>{1, 3, 4, 5}));

  {
    TRecordPin pinned;
    ASSERT_TRUE(file->GetRecord(nullptr, 3, pinned));
    Change(*file, 4, -4);
    Read(*file, 1);
    Read(*file, 5);  // recency, oldest first: 3 (pinned), 4 (dirty), 1, 5
    ASSERT_EQ(Read(*file, 6), 6);
    EXPECT_EQ(Cached(*file, 20), (std::vector<std::int32_t>{3, 4, 5, 6}));
  }

  file->WriteDirtyRecords();  // 4: every record is clean again
  fs.ResetCalls();
  for (std::int32_t n : {9, 7, 8, 10}) Change(*file, n, -n);
  EXPECT_EQ(Cached(*file, 20), (std::vector<std::int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(fs.Count(TFsOp::kWrite), 0);
  ASSERT_EQ(Read(*file, 11), 11);
  std::vector<TFsCall> writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Offset, kCheckTableData + 6 * kSlot);
  EXPECT_EQ(writes[0].Length, 4 * kSlot);
  EXPECT_EQ(Cached(*file, 20), (std::vector<std::int32_t>{7, 8, 10, 11}));  // 9 was oldest
  file->DropCachedRecords();
  for (std::int32_t n = 1; n <= 20; ++n) {
    ASSERT_EQ(Read(*file, n), n == 4 || (n >= 7 && n <= 10) ? -n : n) << n;
  }
}

// Records changed in any order are written in ascending runs of consecutive
// slots, one write each, far-apart slots included.
TEST_F(DataFileCacheTest, DirtyRecordsAreWrittenInAscendingRuns) {
  auto file = Create(1200);
  fs.ResetCalls();
  const std::vector<std::int32_t> order = {1200, 5, 1, 1199, 3, 2, 600, 4, 1198, 601};
  for (std::int32_t n : order) Change(*file, n, -n);
  Change(*file, 3, -3);  // twice: still one slot of one run
  EXPECT_TRUE(file->WriteDirtyRecords());
  struct TRun {
    std::int32_t First;
    std::uint64_t Count;
  };
  const TRun expected[] = {{1, 5}, {600, 2}, {1198, 3}};
  std::vector<TFsCall> writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), std::size(expected));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].Offset, kCheckTableData + (expected[i].First - 1) * kSlot) << i;
    EXPECT_EQ(writes[i].Length, expected[i].Count * kSlot) << i;
  }
  EXPECT_FALSE(file->WriteDirtyRecords());
  file->DropCachedRecords();
  for (std::int32_t n : order) ASSERT_EQ(Read(*file, n), -n);
}

// Undoing a change forgets the slots appended since it began, pinned or not,
// without writing them; the records cached before stay, and the next append
// gets the same number again.
TEST_F(DataFileCacheTest, RestoringSlotStateForgetsAppendedSlots) {
  auto file = Create(10);
  Read(*file, 2);
  Change(*file, 3, -3);
  const TDataFile::TSlotState saved = file->SaveSlotState();
  ASSERT_EQ(Append(*file, 111), 11);
  TRecordPin held;
  ASSERT_TRUE(file->AllocateSlot(nullptr, held));
  ASSERT_EQ(held->RecordNo(), 12);
  held->Blank(12, true);
  ASSERT_EQ(Append(*file, 113), 13);

  fs.ResetCalls();
  file->RestoreSlotState(saved);
  EXPECT_EQ(file->NextRecordNo(), 11);
  EXPECT_EQ(file->LastAutoInc(), 10);
  for (std::int32_t n : {11, 12, 13}) EXPECT_FALSE(file->IsCached(n)) << n;
  EXPECT_TRUE(file->IsCached(2));
  EXPECT_TRUE(file->IsCached(3));
  EXPECT_EQ(held->RecordNo(), 12);  // the pinned one lives on until released
  held.Release();

  EXPECT_TRUE(file->WriteDirtyRecords());
  std::vector<TFsCall> writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), 1u);  // record 3 only
  EXPECT_EQ(writes[0].Offset, kCheckTableData + 2 * kSlot);
  EXPECT_EQ(Append(*file, 211), 11);
  TRecordPin again;
  ASSERT_TRUE(file->GetRecord(nullptr, 11, again));
  EXPECT_EQ(BookOf(*again, *file), 211);
  EXPECT_EQ(again->RowId(), 11);
}

// Dropping the cache with a pinned, changed record: the change is not
// written, the holder keeps its image until it releases it, and the slot is
// read again from disk.
TEST_F(DataFileCacheTest, DroppingKeepsPinnedRecordsUntilReleased) {
  auto file = Create(30);
  TRecordPin held;
  ASSERT_TRUE(file->GetRecord(nullptr, 7, held));
  const std::int32_t changed = -7;
  SetFieldValue(file->FieldDesc(2), held->Image(), &changed);
  held->MarkDirty();
  fs.ResetCalls();
  file->DropCachedRecords();
  EXPECT_EQ(file->CachedCount(), 0u);
  EXPECT_FALSE(file->WriteDirtyRecords());
  EXPECT_EQ(fs.Count(TFsOp::kWrite), 0);
  EXPECT_EQ(BookOf(*held, *file), -7);
  EXPECT_EQ(Read(*file, 7), 7);  // a new cached record, read from disk
  EXPECT_EQ(BookOf(*held, *file), -7);
  held.Release();
  EXPECT_EQ(Read(*file, 7), 7);
}

// Inside a transaction the cache grows far beyond its capacity (nothing may
// be written to make room); every record stays findable, and trimming after
// the transaction brings the cache back to its size.
TEST_F(DataFileCacheTest, CacheGrownInATransactionShrinksBack) {
  settings.DataBufferRecords = 8;
  auto file = Create(0);
  state.InTransaction = true;
  for (std::int32_t i = 1; i <= 3000; ++i) ASSERT_EQ(Append(*file, i), i);
  EXPECT_EQ(file->CachedCount(), 3000u);
  EXPECT_GE(file->CacheCapacity(), 3000u);
  for (std::int32_t n = 1; n <= 3000; n += 7) ASSERT_EQ(Read(*file, n), n);
  state.InTransaction = false;
  file->TrimCache();
  EXPECT_EQ(file->CachedCount(), 8u);
  EXPECT_EQ(file->CacheCapacity(), 8u);
  for (std::int32_t n = 3000; n >= 1; n -= 11) ASSERT_EQ(Read(*file, n), n);
  EXPECT_LE(file->CachedCount(), 8u);
}

}  // namespace
}  // namespace rizoda

namespace rizoda {
namespace {

// A scan reads runs of slots without the cache: the images equal what the
// cache would hand out, changes not yet written (a modified record, an
// appended slot beyond the file's end) come from the cache, and nothing new
// is cached.
TEST_F(DataFileCacheTest, ScanSlotsReadsTheFileAndTheUnwrittenChanges) {
  state.Exclusive = true;
  auto file = Create(10);
  file->DropCachedRecords();
  Change(*file, 3, 300);
  ASSERT_EQ(Append(*file, 11), 11);
  ASSERT_EQ(Cached(*file, 11), (std::vector<std::int32_t>{3, 11}));

  std::vector<std::uint8_t> scan(20 * kSlot);
  ASSERT_EQ(file->ScanSlots(nullptr, 1, 20, scan.data()), 11);  // clamped to the slots
  EXPECT_EQ(Cached(*file, 11), (std::vector<std::int32_t>{3, 11}));
  for (std::int32_t n = 1; n <= 11; ++n) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin));
    EXPECT_EQ(kvltest::Bytes(scan.data() + (n - 1) * kSlot, kSlot),
              kvltest::Bytes(pin->Image(), kSlot))
        << n;
  }
  std::int32_t book = 0;
  GetFieldValue(file->FieldDesc(2), scan.data() + 2 * kSlot, &book);
  EXPECT_EQ(book, 300);
  // The file itself still holds the old value of slot 3.
  const std::string disk = kvltest::ReadFileBytes(Path());
  GetFieldValue(file->FieldDesc(2),
                reinterpret_cast<const std::uint8_t*>(disk.data()) + kCheckTableData + 2 * kSlot,
                &book);
  EXPECT_EQ(book, 3);

  ASSERT_EQ(file->ScanSlots(nullptr, 10, 5, scan.data()), 2);
  EXPECT_EQ(file->ScanSlots(nullptr, 12, 5, scan.data()), 0);
  EXPECT_EQ(kvltest::CodeOf([&] { file->ScanSlots(nullptr, 0, 1, scan.data()); }),
            RIZODA_FILECORRUPT);
}

// On a shared table a file shorter than its header says is damage.
TEST_F(DataFileCacheTest, ScanSlotsRefusesAShortFileOfASharedTable) {
  auto file = Create(10);
  file->DropCachedRecords();
  std::string disk = kvltest::ReadFileBytes(Path());
  disk.resize(kCheckTableData + 5 * kSlot);
  kvltest::WriteFileBytes(Path(), disk);
  std::vector<std::uint8_t> scan(10 * kSlot);
  EXPECT_EQ(kvltest::CodeOf([&] { file->ScanSlots(nullptr, 1, 10, scan.data()); }), RIZODA_READERR);
}

}  // namespace
}  // namespace rizoda

namespace rizoda {
namespace {

// A walk over a table larger than the cache, either way, reads every block
// once, stays within the capacity and leaves the records that lookups use
// where they were: the blocks it has passed are what it evicts next. Records
// a walk read are made recent by a second look.
TEST_F(DataFileCacheTest, AWalkDoesNotPushOutWhatLookupsUse) {
  settings.DataBufferRecords = 1000;
  auto file = Create(20000);
  file->DropCachedRecords();
  std::vector<std::int32_t> looked_up;
  for (std::int32_t n = 77; n <= 20000; n += 211) {
    ASSERT_EQ(Read(*file, n), n);
    looked_up.push_back(n);
  }
  const int blocks = (20000 + kCheckTableBlock - 1) / kCheckTableBlock;
  for (TReadDirection dir : {TReadDirection::kForward, TReadDirection::kBackward}) {
    const bool forward = dir == TReadDirection::kForward;
    fs.ResetCalls();
    for (std::int32_t i = 1; i <= 20000; ++i) {
      const std::int32_t n = forward ? i : 20001 - i;
      TRecordPin pin;
      ASSERT_TRUE(file->GetRecord(nullptr, n, pin, true, false, dir));
      ASSERT_EQ(BookOf(*pin, *file), n);
      ASSERT_LE(file->CachedCount(), 1000u);
    }
    EXPECT_LE(fs.Count(TFsOp::kRead), blocks + 1) << forward;
    for (std::int32_t n : looked_up) EXPECT_TRUE(file->IsCached(n)) << n << " " << forward;
    EXPECT_EQ(file->CacheCapacity(), 1000u);
  }

  // Looked at again, walked records become recent: a later walk then
  // evicts the ones that were not.
  file->DropCachedRecords();
  for (std::int32_t n = 1; n <= 1000; ++n) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin, true));
  }
  for (std::int32_t n = 300; n >= 1; --n) ASSERT_EQ(Read(*file, n), n);
  for (std::int32_t n = 5001; n <= 9000; ++n) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin, true));
  }
  for (std::int32_t n = 1; n <= 300; ++n) ASSERT_TRUE(file->IsCached(n)) << n;
  EXPECT_FALSE(file->IsCached(301));
  EXPECT_LE(file->CachedCount(), 1000u);
}

}  // namespace
}  // namespace rizoda
