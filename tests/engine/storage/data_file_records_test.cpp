#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

using kvltest::Bytes;
using kvltest::CheckTableFields;
using kvltest::CodeOf;
using kvltest::Field;
using kvltest::Hex;
using kvltest::ReadFileBytes;
using platform::TFaultInjectingFileSystem;
using platform::TFsCall;
using platform::TFsOp;
using platform::TScopedFileSystem;

constexpr std::uint64_t kCheckTableData = 127 + 2 * 768;  // offset of slot 1
constexpr int kCheckTableBlock = 8192 / 14;               // 585 slots per read

// A read hook that counts its calls and can report a change.
class TTestHook : public TReadHook {
 public:
  bool BeginRead() override {
    ++Calls;
    return Changed;
  }
  int ConsecutiveRecordsAhead(std::int32_t, TReadDirection, int limit) override {
    return std::min(Ahead, limit);
  }
  int Calls = 0;
  bool Changed = false;
  int Ahead = 0;
};

class DataFileRecordsTest : public ::testing::Test {
 protected:
  DataFileRecordsTest() {
    state.TableName = "ChkTBL";
    state.Settings = &settings;
  }

  std::string Path() const { return TableFileName(dir.dir(), "ChkTBL", TTableFileKind::kData); }

  // Creates the check table with its header written, open exclusively.
  std::unique_ptr<TDataFile> Create(
      const std::vector<TFieldDescBytes>& fields = CheckTableFields()) {
    auto file = std::make_unique<TDataFile>(Path(), &state, &list);
    file->InitHeader({}, fields);
    file->WriteBuffers(false, false, false);
    return file;
  }

  // Inserts a record as the cursor does: slot, blank with a new RowId, value.
  static std::int32_t Insert(TDataFile& file, std::int32_t book) {
    return kvltest::InsertCheckRecord(file, book);
  }

  static std::int32_t BookOf(TDataFile& file, std::int32_t record_no, bool read_ahead = false) {
    TRecordPin pin;
    EXPECT_TRUE(file.GetRecord(nullptr, record_no, pin, read_ahead));
    std::int32_t book = -1;
    GetFieldValue(file.FieldDesc(2), pin->Image(), &book);
    return book;
  }

  static void Delete(TDataFile& file, std::int32_t record_no) {
    TRecordPin pin;
    ASSERT_TRUE(file.GetRecord(nullptr, record_no, pin));
    file.FreeSlot(*pin);
  }

  void Patch(std::size_t offset, const std::string& bytes) {
    kvltest::PatchFileBytes(Path(), static_cast<long>(offset), bytes);
  }

  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state;
};

TEST_F(DataFileRecordsTest, AppendingToAnEmptyTable) {
  auto file = Create();
  EXPECT_EQ(file->NextFreeSlot(), 1);
  EXPECT_EQ(Insert(*file, 100), 1);
  EXPECT_EQ(file->NextRecordNo(), 2);
  EXPECT_EQ(file->SlotCount(), 1);
  EXPECT_TRUE(file->HeaderChanged());
  file->WriteBuffers(false, false, false);
  std::string disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(kCheckTableData), Hex("00 01000000 01000000 01 64000000"));
  EXPECT_EQ(disk.substr(13, 8), Hex("02000000 01000000"));  // NextRecordNo, LastAutoInc
}

// An appended slot reaches the file even when its user gives up before
// filling it: the header counts it, so the file must hold it.
TEST_F(DataFileRecordsTest, AppendedSlotIsAlwaysWritten) {
  auto file = Create();
  TRecordPin pin;
  ASSERT_TRUE(file->AllocateSlot(nullptr, pin));
  EXPECT_TRUE(pin->Dirty());
  EXPECT_EQ(Bytes(pin->Image(), 14), Hex("00 01000000") + std::string(9, '\0'));
  pin.Release();
  file->WriteBuffers(false, false, false);
  EXPECT_EQ(ReadFileBytes(Path()).size(), kCheckTableData + 14);
  file->Close();
  file->Open();
  file->VerifyStructure();
}

TEST_F(DataFileRecordsTest, RecordHeaderOperations) {
  TRecord record;
  record.Resize(14);
  record.Blank(7);
  EXPECT_EQ(Bytes(record.Image(), 14), Hex("00 07000000 00000000") + std::string(5, '\0'));
  record.SetRecordNo(8);  // active: the image follows
  EXPECT_EQ(record.Link(), 8);
  record.SetStatus(kSlotDeleted);
  record.SetLink(3);
  record.SetRecordNo(9);  // deleted: the link stays
  EXPECT_EQ(record.RecordNo(), 9);
  EXPECT_EQ(record.Link(), 3);
  record.SetRowId(-5);
  EXPECT_EQ(Bytes(record.Image(), 9), Hex("01 03000000 fbffffff"));
  // Loading a disk image numbers an active slot by where it was read.
  std::string disk = Hex("00 63000000 05000000 0000000000");
  record.LoadImage(reinterpret_cast<const std::uint8_t*>(disk.data()), 4, false);
  EXPECT_EQ(record.RecordNo(), 4);
  EXPECT_EQ(record.Link(), 4);
}

// Deleting 3 then 5 chains 5 -> 3 -> end; inserts reuse 5, then 3, then append.
TEST_F(DataFileRecordsTest, FreeChainIsReusedLastInFirstOut) {
  auto file = Create();
  for (int i = 1; i <= 6; ++i) Insert(*file, i * 10);
  Delete(*file, 3);
  Delete(*file, 5);
  EXPECT_EQ(file->FirstFreeRecord(), 5);
  file->WriteBuffers(false, false, false);
  std::string disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(kCheckTableData + 4 * 14, 5), Hex("01 03000000"));  // slot 5 -> 3
  EXPECT_EQ(disk.substr(kCheckTableData + 2 * 14, 5), Hex("01 00000000"));  // slot 3 -> end
  EXPECT_EQ(disk.substr(9, 4), Hex("05000000"));

  // A reused slot still holds the deleted image until the cursor blanks it.
  TRecordPin pin;
  ASSERT_TRUE(file->AllocateSlot(nullptr, pin));
  EXPECT_EQ(pin->RecordNo(), 5);
  EXPECT_EQ(pin->Status(), kSlotDeleted);
  EXPECT_EQ(pin->RowId(), 5);
  pin->Blank(5, true);
  pin.Release();
  EXPECT_EQ(file->FirstFreeRecord(), 3);
  EXPECT_EQ(Insert(*file, 0), 3);
  EXPECT_EQ(file->FirstFreeRecord(), 0);
  EXPECT_EQ(Insert(*file, 0), 7);
  EXPECT_EQ(file->LastAutoInc(), 9);  // RowIds are never reused
}

TEST_F(DataFileRecordsTest, NoSlotReuseWithoutPrimaryIndex) {
  auto file = Create();
  file->SetNoPrimaryIndexQuery([] { return true; });
  for (int i = 1; i <= 4; ++i) Insert(*file, i);
  Delete(*file, 2);
  EXPECT_EQ(file->FirstFreeRecord(), 2);
  EXPECT_EQ(file->NextFreeSlot(), 5);
  Delete(*file, 3);
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 3, pin));
  EXPECT_EQ(pin->Link(), 0);  // the chain is never followed
  pin.Release();
  EXPECT_EQ(Insert(*file, 5), 5);
  EXPECT_EQ(Insert(*file, 6), 6);
}

// A free chain that leads to a live record, loops or leaves the file is
// corruption: 8962, and the header stays as it was.
TEST_F(DataFileRecordsTest, DamagedFreeChainIsRefused) {
  struct Case {
    const char* what;
    std::int32_t first_free;
    std::int32_t slot;   // slot to patch (0: none)
    std::string record;  // its first five bytes
  };
  const Case cases[] = {
      {"head beyond the slots", 9, 0, ""},
      {"head on the next new slot", 4, 0, ""},
      {"negative head", -2, 0, ""},
      {"head on a live record", 2, 0, ""},
      {"link beyond the slots", 2, 2, Hex("01 09000000")},
      {"link to itself", 2, 2, Hex("01 02000000")},
      {"negative link", 2, 2, Hex("01 ffffffff")},
  };
  for (const Case& c : cases) {
    {
      auto file = Create();
      for (int i = 1; i <= 3; ++i) Insert(*file, i);
      file->WriteBuffers(false, false, false);
    }
    Patch(9, Bytes(reinterpret_cast<const std::uint8_t*>(&c.first_free), 4));
    if (c.slot != 0) Patch(kCheckTableData + (c.slot - 1) * 14, c.record);
    TDataFile file(Path(), &state, &list);
    file.Open();
    std::string header = Bytes(file.Header().Bytes(), 127);
    TRecordPin pin;
    EXPECT_EQ(CodeOf([&] { file.AllocateSlot(nullptr, pin); }), 8962) << c.what;
    EXPECT_FALSE(pin) << c.what;
    EXPECT_EQ(Bytes(file.Header().Bytes(), 127), header) << c.what;
    EXPECT_FALSE(file.HeaderChanged()) << c.what;
  }
}

TEST_F(DataFileRecordsTest, RecordNumbersOutsideTheTable) {
  auto file = Create();
  Insert(*file, 1);
  TRecordPin pin;
  for (std::int32_t n : {0, -1, 3, 1000}) {
    std::string header = Bytes(file->Header().Bytes(), 127);
    EXPECT_EQ(CodeOf([&] { file->GetRecord(nullptr, n, pin); }), 8962) << n;
    EXPECT_EQ(Bytes(file->Header().Bytes(), 127), header);
  }
}

TEST_F(DataFileRecordsTest, RowIdAndSerialWrapToOne) {
  auto file = Create();
  file->RaiseLastAutoInc(2147483646);
  EXPECT_EQ(file->IssueRowId(), 2147483647);
  EXPECT_EQ(file->IssueRowId(), 1);
  EXPECT_EQ(file->IssueRowId(), 2);
  file->WriteBuffers(false, false, false);
  EXPECT_FALSE(file->HeaderChanged());
  file->RaiseLastAutoInc(2);  // unchanged: no header change
  EXPECT_FALSE(file->HeaderChanged());
  file->RaiseLastAutoInc(40);
  EXPECT_TRUE(file->HeaderChanged());
  EXPECT_EQ(file->IssueRowId(), 41);
  EXPECT_EQ(file->IssueBlobSerial(), 1);
  file->Close();
  Patch(112, Hex("ffffff7f"));
  Patch(17, Hex("ffffff7f"));
  TDataFile again(Path(), &state, &list);
  again.Open();
  EXPECT_EQ(again.IssueBlobSerial(), 1);
  TRecordPin pin;
  ASSERT_TRUE(again.AllocateSlot(nullptr, pin));
  pin->Blank(pin->RecordNo(), true);
  EXPECT_EQ(pin->RowId(), 1);
}

// The file may not pass 200,000,000 slots nor 4,000,000,000 bytes.
TEST_F(DataFileRecordsTest, TableLimits) {
  // 20000-byte records: 79 strings of 250 and one of 81 (79 x 252 + 83 + 9).
  std::vector<TFieldDescBytes> wide;
  for (int i = 1; i <= 79; ++i) {
    wide.push_back(Field(i, "S" + std::to_string(i), kTypeString, 0, 250));
  }
  wide.push_back(Field(80, "Last", kTypeString, 0, 81));
  Create(wide)->Close();
  // Slot 1 starts at 127 + 80 x 768 = 61567; slot n ends at 61567 + n x 20000,
  // past 4,000,000,000 from n = 199,997 on.
  Patch(13, Hex("3c0d0300"));  // NextRecordNo 199,996
  TDataFile file(Path(), &state, &list);
  file.Open();
  ASSERT_EQ(file.RecordSize(), 20000);
  TRecordPin pin;
  ASSERT_TRUE(file.GetRecord(nullptr, 199996, pin));
  pin.Release();
  std::string header = Bytes(file.Header().Bytes(), 127);
  std::size_t cached = file.CachedCount();
  ERIZODAEngineError e = kvltest::ErrorOf([&] { file.GetRecord(nullptr, 199997, pin); });
  EXPECT_EQ(e.EngineCode, 9479);
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(Bytes(file.Header().Bytes(), 127), header);
  EXPECT_EQ(file.CachedCount(), cached);
  file.DropCachedRecords();  // the appended slot is never written
  file.Close();

  // 9-byte records: slot 200,000,000 is the last.
  Create({})->Close();
  Patch(13, Hex("00c2eb0b"));  // NextRecordNo 200,000,000
  TDataFile small(Path(), &state, &list);
  small.Open();
  ASSERT_TRUE(small.GetRecord(nullptr, 200000000, pin));
  pin.Release();
  EXPECT_EQ(CodeOf([&] { small.AllocateSlot(nullptr, pin); }), 9479);
  EXPECT_EQ(small.NextRecordNo(), 200000001);
  small.DropCachedRecords();
}

// One write per run of consecutive slots; the header on its own.
TEST_F(DataFileRecordsTest, AppendsAreWrittenInOneRun) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto file = Create();
  fs.ResetCalls();
  for (int i = 1; i <= 1000; ++i) Insert(*file, 100000 + i);
  EXPECT_EQ(fs.Count(TFsOp::kWrite), 0);
  EXPECT_TRUE(file->WriteBuffers(false, false, false));
  std::vector<TFsCall> writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Offset, kCheckTableData);
  EXPECT_EQ(writes[0].Length, 1000u * 14);
  EXPECT_EQ(writes[1].Offset, 0u);
  EXPECT_EQ(writes[1].Length, 127u);
  EXPECT_EQ(ReadFileBytes(Path()).size(), kCheckTableData + 14000);

  // Changed records 2, 3, 4, 10 and 12, 13: three runs.
  fs.ResetCalls();
  for (int n : {2, 3, 4, 10, 12, 13}) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin));
    pin->MarkDirty();
  }
  EXPECT_TRUE(file->WriteDirtyRecords());
  writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].Offset, kCheckTableData + 14);
  EXPECT_EQ(writes[0].Length, 42u);
  EXPECT_EQ(writes[1].Offset, kCheckTableData + 9 * 14);
  EXPECT_EQ(writes[1].Length, 14u);
  EXPECT_EQ(writes[2].Length, 28u);
  EXPECT_FALSE(file->WriteDirtyRecords());
}

// Reading in order takes blocks of up to 8192 bytes, not one read per record.
TEST_F(DataFileRecordsTest, ReadsInBlocksOfWholeSlots) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto file = Create();
  for (int i = 1; i <= 1000; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  fs.ResetCalls();
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(BookOf(*file, i, true), i);
  std::vector<TFsCall> reads = fs.Calls(TFsOp::kRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Offset, kCheckTableData);
  EXPECT_EQ(reads[0].Length, kCheckTableBlock * 14u);
  EXPECT_EQ(reads[1].Offset, kCheckTableData + kCheckTableBlock * 14u);
  EXPECT_EQ(reads[1].Length, (1000u - kCheckTableBlock) * 14);

  // Backwards from the end: the block ends at the record asked for.
  file->DropCachedRecords();
  fs.ResetCalls();
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 1000, pin, true, false, TReadDirection::kBackward));
  pin.Release();
  reads = fs.Calls(TFsOp::kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Offset, kCheckTableData + (1000u - kCheckTableBlock) * 14);
  EXPECT_TRUE(file->IsCached(1000 - kCheckTableBlock + 1));
  EXPECT_FALSE(file->IsCached(1000 - kCheckTableBlock));

  // In index order the hook says how many follow; without read-ahead one slot.
  TTestHook hook;
  hook.Ahead = 3;
  file->DropCachedRecords();
  fs.ResetCalls();
  ASSERT_TRUE(file->GetRecord(&hook, 20, pin, true, true));
  pin.Release();
  ASSERT_TRUE(file->GetRecord(&hook, 40, pin, false));
  pin.Release();
  reads = fs.Calls(TFsOp::kRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Length, 4u * 14);
  EXPECT_EQ(reads[1].Length, 14u);
  EXPECT_EQ(hook.Calls, 2);
  ASSERT_TRUE(file->GetRecord(&hook, 23, pin));  // cached: no check, no read
  EXPECT_EQ(hook.Calls, 2);
  EXPECT_EQ(fs.Count(TFsOp::kRead), 2);
}

// Read-ahead follows reads in order only: a record asked for out of order (a
// key lookup) is read alone, and the next one in the same direction reads a
// block again, in index order as the hook tells.
TEST_F(DataFileRecordsTest, ReadsOutOfOrderTakeOneSlot) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto file = Create();
  for (int i = 1; i <= 1000; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  TTestHook hook;
  hook.Ahead = 5;
  struct TCase {
    std::int32_t RecordNo;
    bool ByIndex;
    TReadDirection Direction;
    std::uint64_t FirstSlot;  // of the read, 0 = cached, no read
    std::uint64_t Slots;
  };
  const TCase cases[] = {
      {1, false, TReadDirection::kForward, 1, kCheckTableBlock},  // first since emptied
      {900, false, TReadDirection::kForward, 900, 1},             // out of order
      {700, true, TReadDirection::kForward, 700, 1},
      {701, true, TReadDirection::kForward, 701, 6},  // in order: the hook's run
      {702, true, TReadDirection::kForward, 0, 0},    // cached by that block
      {1000, false, TReadDirection::kBackward, 1000, 1},
      {999, false, TReadDirection::kBackward, 1000 - kCheckTableBlock, kCheckTableBlock},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.RecordNo);
    fs.ResetCalls();
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(&hook, c.RecordNo, pin, true, c.ByIndex, c.Direction));
    std::int32_t book = 0;
    GetFieldValue(file->FieldDesc(2), pin->Image(), &book);
    EXPECT_EQ(book, c.RecordNo);
    std::vector<TFsCall> reads = fs.Calls(TFsOp::kRead);
    if (c.Slots == 0) {
      EXPECT_TRUE(reads.empty());
      continue;
    }
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Offset, kCheckTableData + (c.FirstSlot - 1) * 14);
    EXPECT_EQ(reads[0].Length, c.Slots * 14);
  }
}

// Each reader is judged on its own: two cursors scanning in index order at
// once both go on reading blocks.
TEST_F(DataFileRecordsTest, InterleavedReadersKeepTheirReadAhead) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto file = Create();
  for (int i = 1; i <= 1000; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  TTestHook a;
  TTestHook b;
  a.Ahead = b.Ahead = 2;
  for (std::int32_t step = 0; step < 4; ++step) {
    for (auto [hook, first] : {std::pair{&a, 100}, std::pair{&b, 500}}) {
      fs.ResetCalls();
      TRecordPin pin;
      ASSERT_TRUE(file->GetRecord(hook, first + step, pin, true, true));
      const std::vector<TFsCall> reads = fs.Calls(TFsOp::kRead);
      // Steps 0 and 3 read three slots; 1 and 2 are cached by then.
      ASSERT_EQ(reads.size(), step % 3 == 0 ? 1u : 0u) << first + step;
      if (!reads.empty()) {
        EXPECT_EQ(reads[0].Length, 3u * 14);
      }
    }
  }
}

TEST_F(DataFileRecordsTest, ChangedTableAbandonsTheRead) {
  auto file = Create();
  for (int i = 1; i <= 3; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  TTestHook hook;
  hook.Changed = true;
  TRecordPin pin;
  EXPECT_FALSE(file->GetRecord(&hook, 2, pin));
  EXPECT_FALSE(pin);
  EXPECT_EQ(file->CachedCount(), 0u);
  // With strict change detection the cursor checked before: no second check.
  settings.StrictChangeDetection = true;
  EXPECT_TRUE(file->GetRecord(&hook, 2, pin));
  EXPECT_EQ(hook.Calls, 1);
}

// Pinned and dirty records keep their images when a block read covers them;
// clean ones are refreshed from the disk.
TEST_F(DataFileRecordsTest, BlockReadKeepsPinnedAndDirtyImages) {
  auto file = Create();
  for (int i = 1; i <= 20; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  std::int32_t changed = 999;
  TRecordPin pinned;
  ASSERT_TRUE(file->GetRecord(nullptr, 5, pinned));
  SetFieldValue(file->FieldDesc(2), pinned->Image(), &changed);
  {
    TRecordPin dirty;
    ASSERT_TRUE(file->GetRecord(nullptr, 6, dirty));
    SetFieldValue(file->FieldDesc(2), dirty->Image(), &changed);
    dirty->MarkDirty();
    TRecordPin stale;
    ASSERT_TRUE(file->GetRecord(nullptr, 7, stale));
    SetFieldValue(file->FieldDesc(2), stale->Image(), &changed);
  }
  EXPECT_EQ(BookOf(*file, 1, true), 1);
  EXPECT_EQ(file->CachedCount(), 20u);
  EXPECT_EQ(BookOf(*file, 5), 999);
  EXPECT_EQ(BookOf(*file, 6), 999);
  EXPECT_EQ(BookOf(*file, 7), 7);
  EXPECT_EQ(BookOf(*file, 8), 8);
}

// A block reaching past the end of the file is fine in a program that has
// appended records not yet written (exclusive or under the transaction
// lock); otherwise it is a read error that changes nothing.
TEST_F(DataFileRecordsTest, ShortReadToleratedOnlyAfterOwnAppends) {
  struct Case {
    bool exclusive;
    bool transaction;
    bool written;
    std::uint16_t code;
  };
  const Case cases[] = {{true, false, true, 0},
                        {false, true, true, 0},
                        {false, false, true, 9217},
                        {true, false, false, 9217},
                        {true, true, false, 9217}};
  for (const Case& c : cases) {
    settings.DataBufferRecords = 8192;
    auto file = Create();
    for (int i = 1; i <= 10; ++i) Insert(*file, i);
    file->WriteBuffers(false, false, false);
    for (int i = 11; i <= 15; ++i) Insert(*file, i);  // cached and dirty only
    settings.DataBufferRecords = 5;
    file->TrimCache();  // evicts the clean 1..10
    ASSERT_EQ(file->CachedCount(), 5u);
    state.Exclusive = c.exclusive;
    state.TransactionLockHeld = c.transaction;
    state.WrittenTo = c.written;
    std::string header = Bytes(file->Header().Bytes(), 127);
    TRecordPin pin;
    // Slots 8..12: the file holds 8..10.
    EXPECT_EQ(CodeOf([&] { file->GetRecord(nullptr, 8, pin, true); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(BookOf(*file, 8), 8);
      EXPECT_EQ(BookOf(*file, 12), 12);
    } else {
      EXPECT_EQ(file->CachedCount(), 5u);
      EXPECT_FALSE(file->IsCached(8));
    }
    EXPECT_EQ(Bytes(file->Header().Bytes(), 127), header);
    pin.Release();
    state = TTableState{.TableName = "ChkTBL", .Settings = &settings};
    file->DropCachedRecords();
  }
}

TEST_F(DataFileRecordsTest, FailedReadsAndWritesChangeNothing) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto file = Create();
  for (int i = 1; i <= 30; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  file->DropCachedRecords();
  ASSERT_EQ(BookOf(*file, 1), 1);

  fs.FailNth(TFsOp::kRead, 1, EIO, ".DAT");
  std::string header = Bytes(file->Header().Bytes(), 127);
  TRecordPin pin;
  ERIZODAEngineError e = kvltest::ErrorOf([&] { file->GetRecord(nullptr, 9, pin, true); });
  EXPECT_EQ(e.EngineCode, 9217);
  EXPECT_EQ(e.OsCode, EIO);
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(file->CachedCount(), 1u);
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), header);

  // A failed run stays dirty and is written by the next attempt; runs written
  // before the failure are clean.
  for (int n : {2, 3, 7}) {
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin));
    std::int32_t v = n * 100;
    SetFieldValue(file->FieldDesc(2), pin->Image(), &v);
    pin->MarkDirty();
    pin.Release();
  }
  fs.FailNth(TFsOp::kWrite, 2, ENOSPC, ".DAT");
  e = kvltest::ErrorOf([&] { file->WriteDirtyRecords(); });
  EXPECT_EQ(e.EngineCode, 9218);
  EXPECT_EQ(e.OsCode, ENOSPC);
  std::string disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(kCheckTableData + 14 + 10, 4), Hex("c8000000"));      // 2: written
  EXPECT_EQ(disk.substr(kCheckTableData + 6 * 14 + 10, 4), Hex("07000000"));  // 7: not yet
  fs.ShortWriteNth(1, 3, ".DAT");
  EXPECT_EQ(CodeOf([&] { file->WriteDirtyRecords(); }), 9218);
  EXPECT_TRUE(file->WriteDirtyRecords());
  EXPECT_FALSE(file->WriteDirtyRecords());
  disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(kCheckTableData + 6 * 14 + 10, 4), Hex("bc020000"));  // 700
}

TEST_F(DataFileRecordsTest, CacheStaysWithinItsCapacity) {
  settings.DataBufferRecords = 8;
  auto file = Create();
  EXPECT_EQ(file->CacheCapacity(), 8u);
  for (int i = 1; i <= 100; ++i) Insert(*file, i);  // full of dirty records: written
  EXPECT_LE(file->CachedCount(), 8u);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(BookOf(*file, i, i % 2 == 0), i);
  EXPECT_LE(file->CachedCount(), 8u);

  // Everything pinned: the cache grows by 64 rather than fail.
  std::vector<TRecordPin> pins(9);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(file->GetRecord(nullptr, 50 + i, pins[i]));
  EXPECT_EQ(file->CacheCapacity(), 8u + 64);
  EXPECT_EQ(file->CachedCount(), 9u);
  pins.clear();
  file->TrimCache();
  EXPECT_EQ(file->CachedCount(), 8u);
  EXPECT_EQ(file->CacheCapacity(), 8u);

  // Inside a transaction nothing is written to make room.
  state.InTransaction = true;
  for (int i = 101; i <= 120; ++i) Insert(*file, i);
  EXPECT_EQ(file->CachedCount(), 20u + 0);
  for (int i = 101; i <= 120; ++i) EXPECT_TRUE(file->IsCached(i));
  file->TrimCache();
  EXPECT_EQ(file->CachedCount(), 20u);
  state.InTransaction = false;
  file->TrimCache();
  EXPECT_EQ(file->CachedCount(), 8u);
  for (int i = 101; i <= 120; ++i) ASSERT_EQ(BookOf(*file, i), i);

  // The byte budget: 16384 div 14.
  settings.DataBufferRecords = 8192;
  file->TrimCache();
  EXPECT_EQ(file->CacheCapacity(), 1170u);
}

// A cache smaller than a read block never loses the record asked for.
TEST_F(DataFileRecordsTest, TinyCacheReadsAhead) {
  auto file = Create();
  for (int i = 1; i <= 50; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  settings.DataBufferRecords = 1;
  file->TrimCache();
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(BookOf(*file, i, true), i);
  for (int i = 50; i >= 1; --i) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, i, pin, true, false, TReadDirection::kBackward));
    ASSERT_EQ(pin->RowId(), i);
  }
  EXPECT_LE(file->CachedCount(), 1u);
}

TEST_F(DataFileRecordsTest, PoolAndDroppedPinnedRecords) {
  auto file = Create();
  for (int i = 1; i <= 100; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  TRecordPin held;
  ASSERT_TRUE(file->GetRecord(nullptr, 42, held));
  file->DropCachedRecords();
  EXPECT_EQ(file->CachedCount(), 0u);
  // Every record but the pinned one is spare again, ready without allocation.
  EXPECT_EQ(file->PoolCount(), file->SlabRecordCount() - 1);
  EXPECT_GE(file->PoolCount(), 99u);
  // The pinned record lives on outside the cache until released.
  EXPECT_EQ(held->RecordNo(), 42);
  EXPECT_EQ(RecordRowId(held->Image()), 42);
  EXPECT_EQ(BookOf(*file, 42), 42);
  held.Release();

  // Buffers for cursors come from the pool blank and go back to it.
  std::unique_ptr<TRecord> buffer = file->NewRecordBuffer();
  EXPECT_EQ(buffer->Size(), 14u);
  EXPECT_EQ(Bytes(buffer->Image() + 5, 9), std::string(9, '\0'));
  EXPECT_FALSE(buffer->Dirty());
  EXPECT_EQ(buffer->PinCount(), 0);
  file->DisposeRecordBuffer(std::move(buffer));
}

// Random inserts, deletes, changes, reads in both directions, flushes and
// trims against a plain map, with a cache much smaller than the table; then
// the file is reopened and compared again.
TEST_F(DataFileRecordsTest, RandomOperationsAgainstAModel) {
  settings.DataBufferRecords = 24;
  state.Exclusive = true;
  auto file = Create();
  std::map<std::int32_t, std::int32_t> live;  // slot -> Book_ID
  std::mt19937 rng(12345);
  auto check_all = [&](TDataFile& f) {
    for (std::int32_t n = 1; n <= f.SlotCount(); ++n) {
      TRecordPin pin;
      bool forward = rng() % 2 == 0;
      ASSERT_TRUE(f.GetRecord(nullptr, n, pin, true, false,
                              forward ? TReadDirection::kForward : TReadDirection::kBackward));
      auto it = live.find(n);
      ASSERT_EQ(pin->Status(), it == live.end() ? kSlotDeleted : kSlotActive) << n;
      if (it != live.end()) {
        std::int32_t book = 0;
        GetFieldValue(f.FieldDesc(2), pin->Image(), &book);
        ASSERT_EQ(book, it->second) << n;
        ASSERT_EQ(pin->Link(), n);
      }
    }
  };
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 100);
    if (op < 45 || live.empty()) {
      std::int32_t book = static_cast<std::int32_t>(rng() % 1000000);
      std::int32_t n = Insert(*file, book);
      ASSERT_EQ(live.count(n), 0u);
      live[n] = book;
    } else if (op < 60) {
      auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
      Delete(*file, it->first);
      live.erase(it);
    } else if (op < 80) {
      auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
      TRecordPin pin;
      ASSERT_TRUE(file->GetRecord(nullptr, it->first, pin, rng() % 2 == 0));
      it->second = static_cast<std::int32_t>(rng() % 1000000);
      SetFieldValue(file->FieldDesc(2), pin->Image(), &it->second);
      pin->MarkDirty();
    } else if (op < 95) {
      std::int32_t n = 1 + static_cast<std::int32_t>(rng() % file->SlotCount());
      TRecordPin pin;
      ASSERT_TRUE(file->GetRecord(nullptr, n, pin, true));
      ASSERT_EQ(pin->Status() == kSlotActive, live.count(n) == 1) << n;
    } else if (op < 98) {
      file->WriteBuffers(false, false, rng() % 2 == 0);
    } else {
      file->TrimCache();
    }
    ASSERT_LE(file->CachedCount(), file->CacheCapacity());
  }
  check_all(*file);
  file->WriteBuffers(false, false, false);
  file->Close();
  file->Open();
  file->VerifyStructure();
  check_all(*file);
}

}  // namespace
}  // namespace rizoda

namespace rizoda {
namespace {

// Blocks read at random places into a full cache evict many records at once:
// the records still pinned or changed stay with their contents, every record
// read is the right one, and the cache keeps its size and its order. (Each
// block is read by asking for the record before it first: reads in order.)
TEST_F(DataFileRecordsTest, BlockReadsIntoAFullCacheEvictTogether) {
  settings.DataBufferRecords = 64;
  auto file = Create();
  for (int i = 1; i <= 2000; ++i) Insert(*file, i);
  file->WriteBuffers(false, false, false);
  TRecordPin pinned;
  ASSERT_TRUE(file->GetRecord(nullptr, 700, pinned));
  {
    TRecordPin changed;
    ASSERT_TRUE(file->GetRecord(nullptr, 1500, changed));
    const std::int32_t book = -1500;
    SetFieldValue(file->FieldDesc(2), changed->Image(), &book);
    changed->MarkDirty();
  }
  state.InTransaction = true;  // the changed record may not be written to make room
  TTestHook hook;
  std::mt19937 rng(99);
  for (int step = 0; step < 300; ++step) {
    const std::int32_t first = 2 + static_cast<std::int32_t>(rng() % 1989);
    hook.Ahead = static_cast<int>(rng() % 60);
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(&hook, first - 1, pin, true, true));
    std::int32_t before = 0;
    GetFieldValue(file->FieldDesc(2), pin->Image(), &before);
    ASSERT_EQ(before, first - 1 == 1500 ? -1500 : first - 1);
    pin.Release();
    const bool read = !file->IsCached(first);  // a cached record is not read again
    ASSERT_TRUE(file->GetRecord(&hook, first, pin, true, true));
    std::int32_t book = 0;
    GetFieldValue(file->FieldDesc(2), pin->Image(), &book);
    ASSERT_EQ(book, first == 1500 ? -1500 : first);
    pin.Release();
    for (std::int32_t n = first; read && n <= first + hook.Ahead && n <= 2000; ++n) {
      ASSERT_TRUE(file->IsCached(n)) << n;
    }
    ASSERT_TRUE(file->IsCached(700));
    ASSERT_TRUE(file->IsCached(1500));
    ASSERT_LE(file->CachedCount(), file->CacheCapacity());
  }
  EXPECT_EQ(file->CacheCapacity(), 64u);
  EXPECT_EQ(BookOf(*file, 1500), -1500);
  EXPECT_EQ(BookOf(*file, 700), 700);
  for (int i = 1; i <= 2000; i += 37) ASSERT_EQ(BookOf(*file, i), i == 1500 ? -1500 : i);
}

}  // namespace
}  // namespace rizoda
