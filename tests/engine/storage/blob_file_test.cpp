// The BLOB file: header and block layouts, block size, opening and checking,
// change detection, emptying, limits, the block cache (read-ahead, runs of
// writes, eviction, tolerated short reads), failures of the file, and locks
// between two programs.
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fault_file_system.h"
#include "tests/engine/storage/blob_test_util.h"
#include "tests/support/child_process.h"

namespace rizoda {
namespace {

using blobtest::BlobFixture;
using blobtest::CodeOf;
using blobtest::LE16;
using blobtest::LE32;
using blobtest::Pattern;
using blobtest::Raised;
using kvltest::ChildProcess;
using kvltest::ReadFileBytes;
using kvltest::Signal;
using platform::TFaultInjectingFileSystem;
using platform::TFsOp;
using platform::TScopedFileSystem;

using BlobFileTest = BlobFixture;

// Turns a string into its bytes, one per character and without a terminator, so Bytes("ABC") is
// three bytes.
std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// --- Layout ------------------------------------------------------------------------

TEST_F(BlobFileTest, NewFileHeaderBytes) {
  auto f = Make();
  f->Create();
  // Create marks the header changed, which is why the first unforced WriteBlobHeader writes and
  // returns true.
  EXPECT_TRUE(f->HeaderChanged());
  EXPECT_TRUE(f->WriteBlobHeader(false));
  // The 512-byte header is 14 field bytes (counter 1, a version byte, free-chain head 0, next
  // block 1, flag byte 1) followed by 498 zero bytes.
  const std::string expected =
      LE32(1) + "\x05" + LE32(0) + LE32(1) + "\x01" + std::string(498, '\0');
  EXPECT_EQ(ReadFileBytes(name), expected);
  // Writing the header records in the table state that the file has been written to.
  EXPECT_TRUE(state.WrittenTo);

  EXPECT_FALSE(f->WriteBlobHeader(false));  // nothing changed
  EXPECT_TRUE(f->WriteBlobHeader(true));    // forced: counter moves, flag byte 0
  std::string forced = ReadFileBytes(name);
  EXPECT_EQ(forced.substr(0, 4), LE32(2));
  EXPECT_EQ(forced[13], '\0');

  f->MarkBlobChanged();  // +1 in memory, +1 more when written
  EXPECT_EQ(f->ChangeCount(), 3);
  EXPECT_TRUE(f->WriteBlobHeader(false));
  // The counter was 2 on disk after the forced write and 3 after MarkBlobChanged, and the write
  // adds one more: 4.
  EXPECT_EQ(ReadFileBytes(name).substr(0, 4), LE32(4));
}

TEST_F(BlobFileTest, BlockImageBytes) {
  auto f = Created(64);
  // A three-byte value fits in one 46-byte data area, so it gets block 1, the first block after
  // the header.
  EXPECT_EQ(Store(*f, Bytes("ABC"), 7), 1);
  EXPECT_TRUE(f->WriteBuffers(false, false, false));
  std::string file = ReadFileBytes(name);
  // One 512-byte header plus one 64-byte block.
  ASSERT_EQ(file.size(), 512u + 64u);
  // The header write inside WriteBuffers moved the counter from 1 to 2, and the next block number
  // is now 2.
  EXPECT_EQ(file.substr(0, 14), LE32(2) + "\x05" + LE32(0) + LE32(2) + "\x01");
  // An 18-byte block header in the field order of the fixture's Links helper (prev 0, next 0, used
  // 3, serial 7, total 3), then a data area of 64 - 18 = 46 bytes: the three value bytes and 43
  // zeros.
  const std::string block =
      LE32(0) + LE32(0) + LE16(3) + LE32(7) + LE32(3) + "ABC" + std::string(43, '\0');
  EXPECT_EQ(file.substr(512), block);
}

// Header and block worked out by hand: byte i is XORed with (0x52 + i) and
// (0x5B - i); the block's header and data are two runs, each from byte 0.
TEST_F(BlobFileTest, EncryptedFileIsScrambled) {
  // Set before creating, so the header and the block below are written scrambled.
  state.Encrypted = true;
  auto f = Created(64);
  Store(*f, Bytes("ABC"), 7);
  f->WriteBuffers(false, false, false);
  std::string file = ReadFileBytes(name);
  EXPECT_EQ(file.substr(0, 14),
            std::string("\x0B\x09\x0D\x0D\x04\x01\x0D\x0D\x09\x0B\x0D\x0D\x11\x10", 14));
  EXPECT_EQ(
      file.substr(512, 18),
      std::string("\x09\x09\x0D\x0D\x01\x01\x0D\x0D\x0A\x09\x0A\x0D\x11\x11\x2E\x2D\x29\x29", 18));
  // The first six bytes of the data area, scrambled as their own run from byte 0.
  EXPECT_EQ(file.substr(530, 6), std::string("\x48\x4B\x4E\x0D\x01\x01", 6));
  f->Close();

  // Without unscrambling the version byte reads 4.
  state.Encrypted = false;
  EXPECT_EQ(CodeOf([&] { Opened(64); }), RIZODA_OLDVERSION);
  state.Encrypted = true;
  // With scrambling back on, the header and the stored value read as written.
  auto again = Opened(64);
  EXPECT_EQ(again->NextBlockNo(), 2);
  EXPECT_EQ(Load(*again, 1, 7), Bytes("ABC"));
}

TEST(BlobFileLayoutTest, LockBytesAndOffsets) {
  struct Case {
    std::uint32_t draw;
    std::uint16_t r;
  };
  // The draw is reduced modulo 65536 and a result of 0 becomes 1, so read bytes run 1..65535:
  // 70000 - 65536 = 4464, and 65536 gives 0, hence 1.
  for (const Case& c :
       {Case{0, 1}, Case{1, 1}, Case{65535, 65535}, Case{65536, 1}, Case{70000, 4464}}) {
    EXPECT_EQ(BlobReadLockByte(c.draw), c.r) << c.draw;
  }
  // Every reader's byte lies inside the writer's range, which ends just
  // before 0xFFFFFFFF (so r = 0 would fall outside).
  EXPECT_EQ(BlobReadLockOffset(1), 0xFFFFFFFEu);
  // A read byte r lies at 0xFFFFFFFF - r, so byte 1 is the last byte of the writer's range.
  EXPECT_EQ(BlobReadLockOffset(1), kBlobWriteLockOffset + kBlobWriteLockLength - 1);
  // 0xFFFFFFFF - 65535 = 0xFFFF0000, the lowest offset any read byte can take.
  EXPECT_EQ(BlobReadLockOffset(65535), 0xFFFF0000u);
  EXPECT_GT(BlobReadLockOffset(65535), kBlobWriteLockOffset);
  // Block n starts at 512 + (n - 1) x block size, so block 3 of 64 bytes starts at 512 + 2 x 64.
  EXPECT_EQ(BlobBlockOffset(1, 512), 512u);
  EXPECT_EQ(BlobBlockOffset(3, 64), 512u + 128u);
}

// --- Block size, opening, verification -----------------------------------------------

TEST_F(BlobFileTest, BlockSizeSetsCacheAndReadAhead) {
  struct Case {
    std::uint32_t stored;
    int code;
    std::uint32_t size;
    int read_ahead;
    std::size_t capacity;  // 32768 bytes, 8192 blocks
  };
  // A stored size of 0 falls back to 512, and sizes outside 64..65535 are refused. Capacity is
  // 32768 bytes divided by the block size, rounded down: 32768 / 64 = 512, 32768 / 20000 = 1,
  // 32768 / 65535 = 0. The read-ahead shrinks as blocks grow but never drops below one block.
  const Case cases[] = {{0, 0, 512, 32, 64},     {512, 0, 512, 32, 64},  {64, 0, 64, 256, 512},
                        {65535, 0, 65535, 1, 0}, {63, RIZODA_BLOBLIMIT}, {65536, RIZODA_BLOBLIMIT},
                        {20000, 0, 20000, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto f = Make(c.stored);
    ASSERT_EQ(CodeOf([&] { f->Create(); }), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(f->BlockSize(), c.size);
    // Each block keeps 18 bytes for its header, so a 512-byte block carries 494 data bytes.
    EXPECT_EQ(f->BlockDataSize(), c.size - 18);
    EXPECT_EQ(f->ReadAheadBlocks(), c.read_ahead);
    EXPECT_EQ(f->CacheCapacity(), c.capacity);
  }
  settings.BlobBufferBlocks = 10;
  // A block count in the settings overrides the capacity derived from bytes.
  EXPECT_EQ(Created(512)->CacheCapacity(), 10u);
}

TEST_F(BlobFileTest, OpenRefusesBadHeaders) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"version 4", bh::kFormatVersion, "\x04", RIZODA_OLDVERSION},
      {"next block 0", bh::kNextBlockNo, LE32(0), RIZODA_HEADERCORRUPT},
      {"next block negative", bh::kNextBlockNo, LE32(-5), RIZODA_HEADERCORRUPT},
      {"next block past the limit", bh::kNextBlockNo, LE32(2'000'000'002), RIZODA_HEADERCORRUPT},
      {"next block at the limit", bh::kNextBlockNo, LE32(2'000'000'001), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a freshly created and closed file and patches a single header field.
    Created()->Close();
    Patch(c.offset, c.bytes);
    auto f = Make();
    EXPECT_EQ(CodeOf([&] { f->Open(); }), c.code);
    // The file counts as opened only when Open raised nothing.
    EXPECT_EQ(f->Opened(), c.code == 0);
  }
  // A 100-byte file is shorter than the 512-byte header, so Open fails with a read error that
  // names the table.
  kvltest::WriteFileBytes(name, std::string(100, '\0'));
  auto f = Make();
  ERIZODAEngineError e = Raised([&] { f->Open(); });
  EXPECT_EQ(e.EngineCode, RIZODA_READERR);
  EXPECT_EQ(e.ContextTable, "BlobTbl");
  EXPECT_FALSE(f->Opened());
}

TEST_F(BlobFileTest, VerifyChecksTheFreeChainHead) {
  struct Case {
    std::int32_t next;
    std::int32_t first_free;
    int code;
  };
  // The free-chain head must be 0 or a block number below the next block number. With next 5, head
  // 4 passes while 5 and -1 are corrupt; with next 1, head 1 is already corrupt.
  const Case cases[] = {{1, 0, 0}, {1, 1, RIZODA_HEADERCORRUPT}, {5, 0, 0},
                        {5, 4, 0}, {5, 5, RIZODA_HEADERCORRUPT}, {5, -1, RIZODA_HEADERCORRUPT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.next << "/" << c.first_free);
    Created()->Close();
    Patch(bh::kNextBlockNo, LE32(c.next));
    Patch(bh::kFirstFreeBlock, LE32(c.first_free));
    auto f = Opened();
    EXPECT_EQ(CodeOf([&] { f->VerifyBlobFile(); }), c.code);
  }
}

// --- Change detection and emptying ---------------------------------------------------------

TEST_F(BlobFileTest, AnotherProgramsHeaderWriteIsSeen) {
  Created()->Close();
  auto writer = Opened();
  TFileList other_list;
  TTableState other_state;
  other_state.TableName = "BlobTbl";
  // A second TBlobFile on the same file, with its own file list and table state, plays the other
  // program.
  TBlobFile reader(name, &other_state, &other_list);
  reader.Open();
  EXPECT_FALSE(reader.BlobHeaderChangedOnDisk());

  // 1000 bytes at 494 per block take blocks 1..3, so the next block number becomes 4.
  std::int32_t first = Store(*writer, Pattern(1000), 3);
  writer->WriteBuffers(false, false, false);
  // The call sees the writer's new counter on disk and rereads the header, which brings the
  // reader's next block number and counter into line with the writer's.
  EXPECT_TRUE(reader.BlobHeaderChangedOnDisk());
  EXPECT_EQ(reader.NextBlockNo(), 4);
  EXPECT_EQ(reader.ChangeCount(), writer->ChangeCount());
  // Once it has been read, the same counter no longer counts as a change.
  EXPECT_FALSE(reader.BlobHeaderChangedOnDisk());
  EXPECT_EQ(Load(reader, first, 3), Pattern(1000));
}

TEST_F(BlobFileTest, EmptyingCutsTheFileAndResetsTheHeader) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  // With ForceBufferFlush set, emptying must sync the file exactly once.
  settings.ForceBufferFlush = true;
  auto f = Created();
  // 2000 bytes need five 494-byte data areas, blocks 1..5, which the next line writes out.
  Store(*f, Pattern(2000), 1);
  f->WriteBuffers(false, false, false);
  std::int32_t unwritten = Store(*f, Pattern(600), 2);  // dirty blocks 6, 7
  std::int32_t count = f->ChangeCount();
  // Only the calls made by the emptying are counted.
  fs.ResetCalls();

  f->EmptyBlobFile();
  EXPECT_EQ(fs.Count(TFsOp::kSync), 1);
  EXPECT_EQ(ReadFileBytes(name).size(), 512u);
  EXPECT_EQ(f->NextBlockNo(), 1);
  EXPECT_EQ(f->FirstFreeBlock(), 0);
  EXPECT_TRUE(f->HeaderChanged());
  EXPECT_EQ(f->CachedCount(), 0u);
  EXPECT_FALSE(f->WriteDirtyBlocks());  // the dirty blocks went with the rest
  EXPECT_EQ(unwritten, 6);

  // After emptying, block numbering starts again at 1 and the file grows back to 1024 bytes.
  EXPECT_EQ(Store(*f, Pattern(10), 3), 1);
  f->WriteBuffers(false, false, false);
  EXPECT_EQ(ReadFileBytes(name).size(), 1024u);
  EXPECT_EQ(f->ChangeCount(), count + 1);  // the counter is not reset
}

TEST_F(BlobFileTest, EmptyingThatCannotCutChangesNothing) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto f = Created();
  Store(*f, Pattern(2000), 1);
  // The first truncate fails with EIO.
  fs.FailNth(TFsOp::kTruncate, 1, EIO);
  EXPECT_EQ(CodeOf([&] { f->EmptyBlobFile(); }), RIZODA_WRITEERR);
  // Next block 6 and five cached blocks show the file kept its state, with the 2000-byte value
  // still in blocks 1..5.
  EXPECT_EQ(f->NextBlockNo(), 6);
  EXPECT_EQ(f->CachedCount(), 5u);
  f->WriteBuffers(false, false, false);
  EXPECT_EQ(Load(*f, 1, 1), Pattern(2000));
}

// --- Getting and appending blocks ----------------------------------------------------------

TEST_F(BlobFileTest, BlockNumbersOutsideTheFileAreRefused) {
  auto f = Created();
  Store(*f, Pattern(1000), 1);  // blocks 1..3, next 4
  TBlockPin pin;
  // Block 0 is the header, negative numbers are invalid, and 5 lies past next block 4, so every
  // one counts as memory corruption.
  for (std::int32_t n : {0, -1, 5, 1'000'000}) {
    EXPECT_EQ(CodeOf([&] { f->GetBlock(nullptr, n, pin); }), RIZODA_MEMOCORRUPT) << n;
  }
  // Asking for exactly the next block number appends a new block, dirty and pinned once.
  ASSERT_TRUE(f->GetBlock(nullptr, 4, pin));  // next block number: appends
  EXPECT_EQ(pin->BlockNo(), 4);
  EXPECT_TRUE(pin->Dirty());
  EXPECT_EQ(pin->PinCount(), 1);
  EXPECT_EQ(f->NextBlockNo(), 5);
}

TEST_F(BlobFileTest, AppendingStopsAtTheFileLimits) {
  struct Case {
    std::uint32_t block_size;
    std::int32_t next;
    int code;
  };
  // 512 + n x size must stay within 4,000,000,000 bytes.
  const Case cases[] = {{512, 7'812'499, 0},
                        {512, 7'812'500, RIZODA_TABLEFULL},
                        {65535, 61'036, 0},
                        {65535, 61'037, RIZODA_TABLEFULL}};
  // Block n ends at 512 + n x size. 512 + 7,812,499 x 512 is exactly 4,000,000,000, and 512 +
  // 61,036 x 65535 = 3,999,994,772; one block more passes the limit in both cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    Created(c.block_size)->Close();
    Patch(bh::kNextBlockNo, LE32(c.next));
    auto f = Opened(c.block_size);
    TBlockPin pin;
    EXPECT_EQ(CodeOf([&] { f->AllocateBlock(pin); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(pin->BlockNo(), c.next);
      continue;
    }
    // A refused append leaves the next block number, the header and the cache untouched.
    EXPECT_EQ(f->NextBlockNo(), c.next);
    EXPECT_FALSE(f->HeaderChanged());
    EXPECT_EQ(f->CachedCount(), 0u);
  }
}

// --- I/O shape ----------------------------------------------------------------------------

TEST_F(BlobFileTest, DirtyBlocksGoOutOneWritePerRun) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto f = Created();
  // 40 x 494 bytes fill exactly 40 data areas.
  std::int32_t first = Store(*f, Pattern(40 * 494), 1);  // blocks 1..40
  fs.ResetCalls();
  EXPECT_TRUE(f->WriteBuffers(false, false, false));
  auto writes = fs.Calls(TFsOp::kWrite);
  // The 40 adjacent dirty blocks go out in a single write, then the header in a second one.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Offset, 512u);
  EXPECT_EQ(writes[0].Length, 40u * 512u);
  EXPECT_EQ(writes[1].Offset, 0u);
  EXPECT_EQ(writes[1].Length, 512u);

  // Blocks 3, 4 and 10 changed: two runs.
  for (std::int32_t n : {10, 3, 4}) {
    TBlockPin pin;
    f->GetBlock(nullptr, n, pin);
    pin->CopyIn(0, Pattern(1, n).data(), 1);
  }
  fs.ResetCalls();
  EXPECT_TRUE(f->WriteDirtyBlocks());
  writes = fs.Calls(TFsOp::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Offset, BlobBlockOffset(3, 512));
  EXPECT_EQ(writes[0].Length, 2u * 512u);
  EXPECT_EQ(writes[1].Offset, BlobBlockOffset(10, 512));
  EXPECT_EQ(writes[1].Length, 512u);
  // With nothing left dirty it returns false.
  EXPECT_FALSE(f->WriteDirtyBlocks());

  // Reading the value back: the first block alone, then read-ahead runs of
  // at most 32 blocks over what the value still needs.
  f->DropCachedBlocks();
  fs.ResetCalls();
  std::vector<std::uint8_t> expected = Pattern(40 * 494);
  // CopyIn at data offset 0 of block n changes value byte (n - 1) x 494.
  expected[2 * 494] = Pattern(1, 3)[0];
  expected[3 * 494] = Pattern(1, 4)[0];
  expected[9 * 494] = Pattern(1, 10)[0];
  EXPECT_EQ(Load(*f, first, 1), expected);
  auto reads = fs.Calls(TFsOp::kRead);
  // 1 + 32 + 7 = 40 blocks come in three reads: block 1, blocks 2..33, then blocks 34..40.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].Offset, 512u);
  EXPECT_EQ(reads[0].Length, 512u);
  EXPECT_EQ(reads[1].Offset, BlobBlockOffset(2, 512));
  EXPECT_EQ(reads[1].Length, 32u * 512u);
  EXPECT_EQ(reads[2].Offset, BlobBlockOffset(34, 512));
  EXPECT_EQ(reads[2].Length, 7u * 512u);
}

TEST_F(BlobFileTest, FullCacheWritesBackExceptInATransaction) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  // 4 x 512 bytes give a capacity of four 512-byte blocks.
  settings.BlobBufferBytes = 4 * 512;
  auto f = Created();
  ASSERT_EQ(f->CacheCapacity(), 4u);
  fs.ResetCalls();
  std::int32_t a = Store(*f, Pattern(20 * 494, 1), 1);
  // Outside a transaction twenty new blocks cannot all stay cached, so some are written back while
  // storing.
  EXPECT_GT(fs.Count(TFsOp::kWrite), 0);
  EXPECT_LE(f->CachedCount(), 4u);
  EXPECT_EQ(f->CacheCapacity(), 4u);

  state.InTransaction = true;
  fs.ResetCalls();
  std::int32_t b = Store(*f, Pattern(20 * 494, 2), 2);
  // Inside a transaction nothing is written, and the cache grows to hold every dirty block
  // instead.
  EXPECT_EQ(fs.Count(TFsOp::kWrite), 0);
  EXPECT_GE(f->CacheCapacity(), 20u);

  state.InTransaction = false;  // the commit
  // The commit's write, with trim set, brings the capacity back to the configured four blocks.
  f->WriteBuffers(false, false, /*trim=*/true);
  EXPECT_EQ(f->CacheCapacity(), 4u);
  EXPECT_LE(f->CachedCount(), 4u);
  f->Close();
  auto again = Opened();
  EXPECT_EQ(Load(*again, a, 1), Pattern(20 * 494, 1));
  EXPECT_EQ(Load(*again, b, 2), Pattern(20 * 494, 2));
}

// A read ahead that passes the end of the file is short: tolerated only for a
// program that has written to a table it holds exclusively (or under the
// transaction lock), whose appended blocks are still only in the cache. Those
// keep their contents.
TEST_F(BlobFileTest, ShortReadOnlyWhereAppendsAreUnwritten) {
  struct Case {
    bool exclusive;
    bool transaction;
    int code;
  };
  for (const Case& c :
       {Case{true, false, 0}, Case{false, true, 0}, Case{false, false, RIZODA_READERR}}) {
    SCOPED_TRACE(testing::Message() << c.exclusive << c.transaction);
    // The state is reset for each case, so Exclusive and TransactionLockHeld stay false while the
    // file is set up.
    state = TTableState{};
    state.TableName = "BlobTbl";
    state.Settings = &settings;
    auto f = Created();
    Store(*f, Pattern(100), 1);
    f->WriteBuffers(false, false, false);
    // Block 1 is on disk and nothing is cached, so GetBlock must read it.
    f->DropCachedBlocks();
    TBlockPin pin;
    f->AllocateBlock(pin);  // blocks 2 and 3: only in the cache
    // Serial 22 marks block 2 so it can be checked after the short read.
    pin->SetSerial(22);
    f->AllocateBlock(pin);
    pin.Release();
    state.Exclusive = c.exclusive;
    state.TransactionLockHeld = c.transaction;
    // The read-ahead from block 1 passes the file's end, which lies right after block 1.
    EXPECT_EQ(CodeOf([&] { f->GetBlock(nullptr, 1, pin, true, 3); }), c.code);
    if (c.code != 0) {
      // A refused read leaves block 1 out of the cache.
      EXPECT_FALSE(f->IsCached(1));
      continue;
    }
    EXPECT_EQ(pin->UsedBytes(), 100);
    pin.Release();
    f->GetBlock(nullptr, 2, pin);
    // The short read did not overwrite block 2 in the cache: its serial is still 22.
    EXPECT_EQ(pin->Serial(), 22);
  }
}

// --- Failures of the file ----------------------------------------------------------------

TEST_F(BlobFileTest, FailedReadLeavesCacheAndHeader) {
  TFaultInjectingFileSystem fs;
  TScopedFileSystem use(fs);
  auto f = Created();
  // 3000 bytes take seven blocks, so reading the value back needs block 1 and then a read-ahead.
  std::int32_t first = Store(*f, Pattern(3000), 1);
  f->WriteBuffers(false, false, false);
  f->DropCachedBlocks();
  std::int32_t next = f->NextBlockNo();
  for (bool short_read : {false, true}) {
    if (short_read) {
      fs.ShortReadNth(2, 100, ".BLB");  // the read-ahead after the first block
    } else {
      // The first read, of block 1 alone, fails.
      fs.FailNth(TFsOp::kRead, 1, EIO, ".BLB");
    }
    ERIZODAEngineError e = Raised([&] { Load(*f, first, 1); });
    EXPECT_EQ(e.EngineCode, RIZODA_READERR);
    EXPECT_EQ(e.ContextTable, "BlobTbl");
    EXPECT_LE(f->CachedCount(), 1u);  // at most the first block came in
    EXPECT_EQ(f->NextBlockNo(), next);
    EXPECT_FALSE(f->HeaderChanged());
    fs.ClearFaults();
  }
  // With the faults cleared, the same value loads in full.
  EXPECT_EQ(Load(*f, first, 1), Pattern(3000));
}

TEST_F(BlobFileTest, FailedWriteKeepsBlocksDirtyAndHeaderUnchanged) {
  struct Case {
    const char* what;
    int nth;  // of the writes of WriteBuffers: 1 blocks, 2 header
    bool short_write;
  };
  for (const Case& c : {Case{"blocks fail", 1, false}, Case{"blocks short", 1, true},
                        Case{"header fails", 2, false}, Case{"header short", 2, true}}) {
    SCOPED_TRACE(c.what);
    TFaultInjectingFileSystem fs;
    TScopedFileSystem use(fs);
    auto f = Created();
    std::int32_t count = f->ChangeCount();
    // 1500 bytes take blocks 1..4.
    std::int32_t first = Store(*f, Pattern(1500), 4);
    if (c.short_write) {
      // A write that stores only 7 bytes fails just as an error would.
      fs.ShortWriteNth(c.nth, 7, ".BLB");
    } else {
      fs.FailNth(TFsOp::kWrite, c.nth, ENOSPC, ".BLB");
    }
    EXPECT_EQ(CodeOf([&] { f->WriteBuffers(false, false, false); }), RIZODA_WRITEERR);
    // The counter moves only when the header write succeeds.
    EXPECT_EQ(f->ChangeCount(), count);
    EXPECT_TRUE(f->HeaderChanged());
    if (c.nth == 1) {
      TBlockPin pin;
      f->GetBlock(nullptr, 2, pin);
      // After a failed block write, block 2 is still dirty, so the retry writes it.
      EXPECT_TRUE(pin->Dirty());
    }
    fs.ClearFaults();
    EXPECT_TRUE(f->WriteBuffers(false, false, false));
    // The retry writes the header once, which adds one to the counter.
    EXPECT_EQ(f->ChangeCount(), count + 1);
    f->Close();
    EXPECT_EQ(Load(*Opened(), first, 4), Pattern(1500));
  }
}

// --- Change checks on the way --------------------------------------------------------------

// A reader's hook that reports a change by another program at chosen calls,
// dropping the cached blocks as the table's change check does.
class TChangingHook : public TReadHook {
 public:
  // Holds the file by reference, so the hook must not outlive it.
  TChangingHook(TBlobFile& file, int change_at) : FFile(file), FChangeAt(change_at) {}
  bool BeginRead() override {
    // Calls counts from 1, so a change_at of 0 never reports a change.
    if (++Calls != FChangeAt) return false;
    FFile.DropCachedBlocks();
    return true;
  }
  int Calls = 0;

 private:
  TBlobFile& FFile;
  int FChangeAt;
};

TEST_F(BlobFileTest, ReadStartsAgainWhenTheTableChanged) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(60 * 494), 9);  // first block, then 32 + 27
  f->WriteBuffers(false, false, false);
  struct Case {
    int change_at;
    int calls;
  };
  // Without a change: three misses. A change at a miss costs that miss again
  // plus the misses before it.
  for (const Case& c : {Case{0, 3}, Case{1, 4}, Case{2, 5}, Case{3, 6}}) {
    SCOPED_TRACE(c.change_at);
    f->DropCachedBlocks();
    TChangingHook hook(*f, c.change_at);
    // Each miss consults the hook. A reported change drops the cache and the read starts over, yet
    // the value comes back whole.
    EXPECT_EQ(Load(*f, first, 9, &hook), Pattern(60 * 494));
    EXPECT_EQ(hook.Calls, c.calls);
  }
  settings.StrictChangeDetection = true;  // the cursor checked before the operation
  f->DropCachedBlocks();
  TChangingHook hook(*f, 1);
  EXPECT_EQ(Load(*f, first, 9, &hook), Pattern(60 * 494));
  // The hook is never consulted while reading.
  EXPECT_EQ(hook.Calls, 0);
}

// --- Two programs ----------------------------------------------------------------------------

TEST_F(BlobFileTest, WriteRangeExcludesReadersOfOtherPrograms) {
  Created()->Close();
  Signal ready;
  Signal step;
  // The child opens the file with a null table state and its own file list. Each nonzero return
  // names the step that failed.
  ChildProcess child([&] {
    TFileList own;
    TBlobFile f(name, nullptr, &own);
    f.Open();
    if (!f.LockWriteRange()) return 2;
    ready.Send();
    step.Wait();
    if (!f.UnlockWriteRange()) return 3;
    if (!f.LockReadByte(1000)) return 4;
    ready.Send();
    step.Wait();
    if (!f.UnlockReadByte(1000)) return 5;
    return f.UnlockReadByte(1000) ? 6 : 0;  // not held any more
  });
  auto f = Opened();
  ASSERT_EQ(ready.Wait(), '!');
  // Draw 0 maps to byte 1, and bytes 1 and 65535 both lie in the writer range the child holds.
  EXPECT_FALSE(f->LockReadByte(BlobReadLockByte(0)));
  EXPECT_FALSE(f->LockReadByte(65535));
  EXPECT_FALSE(f->LockWriteRange());
  step.Send();
  ASSERT_EQ(ready.Wait(), '!');
  // The child now holds only read byte 1000.
  EXPECT_TRUE(f->LockReadByte(5));      // readers coexist
  EXPECT_FALSE(f->LockReadByte(1000));  // the same byte: draw another
  EXPECT_FALSE(f->LockWriteRange());    // a reader holds a byte of the range
  EXPECT_TRUE(f->UnlockReadByte(5));
  step.Send();
  // Before exiting with 0, the child released byte 1000 and found a second release refused.
  EXPECT_EQ(child.Wait(), 0);
  // No program holds a byte of the range any more, so the write range can be taken.
  EXPECT_TRUE(f->LockWriteRange());
  EXPECT_TRUE(f->UnlockWriteRange());
}

}  // namespace
}  // namespace rizoda
