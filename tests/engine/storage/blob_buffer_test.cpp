// BLOB values: how many blocks a value takes, rewriting longer and shorter
// values, the free chain, serials, empty values, damaged chains and free
// chains from the file, the value in memory, and random work against a model.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/storage/blob_test_util.h"

namespace rizoda {
namespace {

using blobtest::BlobFixture;
using blobtest::CodeOf;
using blobtest::LE16;
using blobtest::LE32;
using blobtest::Pattern;
using blobtest::Raised;

using BlobValueTest = BlobFixture;

// Indices into BlobFixture::Links.
constexpr int kPrev = 0;
constexpr int kNext = 1;
constexpr int kUsed = 2;
constexpr int kSerial = 3;
// kTotal holds the whole value's length in the first block; later blocks show 0 there.
constexpr int kTotal = 4;

// --- Blocks per value ------------------------------------------------------------------

// A block of 512 bytes holds 494 bytes of a value.
TEST_F(BlobValueTest, BlocksTakenByALength) {
  struct Case {
    std::size_t length;
    std::int32_t blocks;
  };
  // With 494 bytes per block, length 0 takes no block, 494 takes one, and 495 takes two.
  for (const Case& c :
       {Case{0, 0}, Case{1, 1}, Case{494, 1}, Case{495, 2}, Case{988, 2}, Case{989, 3}}) {
    SCOPED_TRACE(c.length);
    auto f = Created();
    std::int32_t first = Store(*f, Pattern(c.length), 11);
    // In a new file the first value starts at block 1; an empty value has reference 0.
    EXPECT_EQ(first, c.blocks == 0 ? 0 : 1);
    EXPECT_EQ(f->BlockCount(), c.blocks);
    // The value is written, closed and reopened, so the checks read from disk.
    f->WriteBuffers(false, false, false);
    f->Close();
    auto again = Opened();
    EXPECT_EQ(Load(*again, first, 11), Pattern(c.length));
    if (c.blocks == 0) continue;
    auto head = Links(*again, 1);
    EXPECT_EQ(head[kTotal], static_cast<std::int32_t>(c.length));
    EXPECT_EQ(head[kUsed], static_cast<std::int32_t>(std::min<std::size_t>(c.length, 494)));
    auto last = Links(*again, c.blocks);
    EXPECT_EQ(last[kNext], 0);
    // The last block holds the remainder: 989 - 494 * 2 = 1 byte.
    EXPECT_EQ(last[kUsed], static_cast<std::int32_t>(c.length - 494 * (c.blocks - 1)));
  }
}

// --- Rewriting -----------------------------------------------------------------------------

TEST_F(BlobValueTest, ShorterValueFreesTrailingBlocksLastFreedReusedFirst) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(3 * 494), 1);  // blocks 1, 2, 3
  ASSERT_EQ(f->BlockCount(), 3);
  // Passing the value's first block rewrites the value in place and returns that same block.
  EXPECT_EQ(Store(*f, Pattern(100, 2), 2, first), 1);
  EXPECT_EQ(f->BlockCount(), 3);
  // Trailing blocks are freed front to back, and each freed block goes on top, so the chain is 3
  // -> 2.
  EXPECT_EQ(f->FirstFreeBlock(), 3);
  EXPECT_EQ(Links(*f, 3)[kNext], 2);
  EXPECT_EQ(Links(*f, 2)[kNext], 0);
  auto head = Links(*f, 1);
  EXPECT_EQ(head[kNext], 0);
  EXPECT_EQ(head[kTotal], 100);
  EXPECT_EQ(head[kSerial], 2);
  EXPECT_EQ(Load(*f, first, 2), Pattern(100, 2));

  EXPECT_EQ(Store(*f, Pattern(10, 3), 3), 3);
  EXPECT_EQ(Store(*f, Pattern(10, 4), 4), 2);
  // Allocation takes blocks from the top of the free chain (3, then 2) before appending block 4.
  EXPECT_EQ(Store(*f, Pattern(10, 5), 5), 4);  // free chain used up: appended
  EXPECT_EQ(f->FirstFreeBlock(), 0);
}

TEST_F(BlobValueTest, LongerValueKeepsItsBlocksAndLinksNewOnes) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(300), 1);  // block 1
  Store(*f, Pattern(300), 1);                       // block 2, another value
  // 1200 bytes need three blocks. Block 1 is kept, and block 2 belongs to the other value, so
  // blocks 3 and 4 are appended and linked.
  EXPECT_EQ(Store(*f, Pattern(1200, 7), 8, first), 1);
  EXPECT_EQ(f->BlockCount(), 4);
  // Fields are prev, next, used, serial, total. The last block uses 1200 - 2 * 494 = 212 bytes.
  EXPECT_EQ(Links(*f, 1), (std::vector<std::int32_t>{0, 3, 494, 8, 1200}));
  EXPECT_EQ(Links(*f, 3), (std::vector<std::int32_t>{1, 4, 494, 8, 0}));
  EXPECT_EQ(Links(*f, 4), (std::vector<std::int32_t>{3, 0, 212, 8, 0}));

  // The same number of blocks again: no block is allocated or freed.
  EXPECT_EQ(Store(*f, Pattern(1000, 9), 9, first), 1);
  // 1000 bytes also need three blocks, so the chain stays 1 -> 3 -> 4.
  EXPECT_EQ(f->BlockCount(), 4);
  EXPECT_EQ(f->FirstFreeBlock(), 0);
  f->WriteBuffers(false, false, false);
  f->Close();
  EXPECT_EQ(Load(*Opened(), first, 9), Pattern(1000, 9));
}

TEST_F(BlobValueTest, EmptyValueHasNoBlock) {
  auto f = Created();
  EXPECT_EQ(Store(*f, {}, 1), 0);
  EXPECT_EQ(f->BlockCount(), 0);
  // An empty value touches neither the header nor any block.
  EXPECT_FALSE(f->HeaderChanged());
  EXPECT_FALSE(f->WriteDirtyBlocks());
  EXPECT_TRUE(Load(*f, 0, 1).empty());

  std::int32_t first = Store(*f, Pattern(600), 2);  // blocks 1, 2
  TBlobBuffer b(*f, nullptr, 1, first, 2);
  b.ReadValue();
  // Setting the length to 0 and writing frees both blocks. Block 1 goes first and block 2 on top
  // of it, giving 2 -> 1.
  b.SetLength(0);
  b.SetSerial(3);  // a new serial, as the cursor issues one
  b.WriteValue();
  EXPECT_EQ(b.FirstBlock(), 0);
  EXPECT_EQ(f->FirstFreeBlock(), 2);
  EXPECT_EQ(Links(*f, 2)[kNext], 1);
  EXPECT_EQ(Links(*f, 1)[kNext], 0);
}

// --- Serials ---------------------------------------------------------------------------------

TEST_F(BlobValueTest, AnotherSerialMeansChangedByAnotherUser) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(1000), 5);
  // The serial stored in the first block differs from the one expected, so the value counts as
  // deleted; the error names the fixture's table.
  ERIZODAEngineError e = Raised([&] { Load(*f, first, 6); });
  EXPECT_EQ(e.EngineCode, RIZODA_KEYORRECDELETED);
  EXPECT_EQ(e.ContextTable, "BlobTbl");

  // A later block rewritten under another serial.
  {
    TBlockPin pin;
    f->GetBlock(nullptr, 3, pin);
    // The pin is released when the block scope ends; the cached block 3 now carries serial 6 while
    // the head keeps 5.
    pin->SetSerial(6);
  }
  EXPECT_EQ(CodeOf([&] { Load(*f, first, 5); }), RIZODA_KEYORRECDELETED);
}

// --- Damaged chains ---------------------------------------------------------------------------

// One field of a three-block value (1 -> 2 -> 3, 494 + 494 + 12 bytes, serial
// 5) damaged on disk; what reading, freeing and rewriting the value do. A
// failed free or rewrite changes nothing.
TEST_F(BlobValueTest, DamagedChainsAreRefused) {
  // read, free and rewrite hold the error code each operation is expected to raise, or 0 for
  // success.
  struct Case {
    const char* what;
    std::int32_t block;
    std::size_t field;
    std::string bytes;
    int read;
    int free;
    int rewrite;
  };
  const int kCorrupt = RIZODA_MEMOCORRUPT;
  const Case cases[] = {
      {"link outside the file", 1, bb::kNextBlock, LE32(99), kCorrupt, kCorrupt, kCorrupt},
      {"negative link", 2, bb::kNextBlock, LE32(-1), kCorrupt, kCorrupt, kCorrupt},
      {"block links to itself", 1, bb::kNextBlock, LE32(1), kCorrupt, kCorrupt, kCorrupt},
      {"chain loops back", 2, bb::kNextBlock, LE32(1), kCorrupt, kCorrupt, kCorrupt},
      {"used bytes beyond the area", 1, bb::kUsedBytes, LE16(495), kCorrupt, 0, 0},
      {"used bytes short", 2, bb::kUsedBytes, LE16(100), RIZODA_ENDOFBLOB, 0, 0},
      {"length the file cannot hold", 1, bb::kTotalLength, LE32(3 * 494 + 1), kCorrupt, 0, 0},
      {"negative length", 1, bb::kTotalLength, LE32(-1), kCorrupt, 0, 0},
      {"length beyond the chain", 1, bb::kTotalLength, LE32(1400), RIZODA_ENDOFBLOB, 0, 0},
      {"chain ends early", 2, bb::kNextBlock, LE32(0), RIZODA_ENDOFBLOB, 0, 0},
      {"later block of another serial", 3, bb::kSerial, LE32(77), RIZODA_KEYORRECDELETED, kCorrupt,
       0},
      {"first block of another serial", 1, bb::kSerial, LE32(77), RIZODA_KEYORRECDELETED, kCorrupt,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto f = Created();
      ASSERT_EQ(Store(*f, Pattern(1000), 5), 1);
      f->WriteBuffers(false, false, false);
    }
    // The file is closed before the patch, so the damage is on disk and is read back when the file
    // is opened again.
    PatchBlock(c.block, c.field, c.bytes);

    auto f = Opened();
    EXPECT_EQ(CodeOf([&] { Load(*f, 1, 5); }), c.read);

    auto unchanged = [&](TBlobFile& g) {
      EXPECT_EQ(g.FirstFreeBlock(), 0);
      EXPECT_EQ(g.BlockCount(), 3);
      EXPECT_FALSE(g.HeaderChanged());
      EXPECT_FALSE(g.WriteDirtyBlocks());
    };
    // Each operation runs on a freshly opened file, so the effects of the read above do not carry
    // over.
    f = Opened();
    std::int32_t first = 1;
    EXPECT_EQ(CodeOf([&] { f->FreeChain(first, 5, /*repair=*/false); }), c.free);
    if (c.free != 0) {
      // A refused free leaves the caller's reference at block 1.
      EXPECT_EQ(first, 1);
      unchanged(*f);
    }
    f = Opened();
    // A rewrite to 1200 bytes needs the same three blocks, so a successful rewrite allocates
    // nothing.
    EXPECT_EQ(CodeOf([&] { Store(*f, Pattern(1200, 2), 6, 1); }), c.rewrite);
    if (c.rewrite != 0) unchanged(*f);
  }
}

TEST_F(BlobValueTest, ReferencesOutsideTheFileAreRefused) {
  auto f = Created();
  Store(*f, Pattern(1000), 5);
  // 4 is one past the file's three blocks, 99 is far past them, and -3 is negative.
  for (std::int32_t first : {4, 99, -3}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(CodeOf([&] { Load(*f, first, 5); }), RIZODA_MEMOCORRUPT);
    std::int32_t ref = first;
    EXPECT_EQ(CodeOf([&] { f->FreeChain(ref, 5, true); }), RIZODA_MEMOCORRUPT);
    EXPECT_EQ(CodeOf([&] { Store(*f, Pattern(10), 6, first); }), RIZODA_MEMOCORRUPT);
  }
  // None of the refused calls allocated or freed a block.
  EXPECT_EQ(f->BlockCount(), 3);
  EXPECT_EQ(f->FirstFreeBlock(), 0);
}

// A block pinned by another user of this program (another cursor's read in
// progress) is neither read into a value twice nor freed.
TEST_F(BlobValueTest, BlocksPinnedElsewhereAreNotFreed) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(1000), 5);
  TBlockPin held;
  // Holding block 2 makes both reading the value and freeing the chain fail with MEMOCORRUPT.
  f->GetBlock(nullptr, 2, held);
  EXPECT_EQ(CodeOf([&] { Load(*f, first, 5); }), RIZODA_MEMOCORRUPT);
  EXPECT_EQ(CodeOf([&] { f->FreeChain(first, 5, false); }), RIZODA_MEMOCORRUPT);
  EXPECT_EQ(f->FirstFreeBlock(), 0);
  held.Release();
  f->FreeChain(first, 5, false);
  EXPECT_EQ(first, 0);
  // Once the pin is released the free succeeds and clears the reference; block 3, freed last,
  // heads the free chain.
  EXPECT_EQ(f->FirstFreeBlock(), 3);
}

// --- The free chain ----------------------------------------------------------------------------

// Blocks 1 and 2 freed (chain 2 -> 1), block 3 in use; then the chain or the
// header damaged on disk. Each entry is the block the next allocation gives,
// or the negated error code.
TEST_F(BlobValueTest, DamagedFreeChainsAreRefused) {
  struct Case {
    const char* what;
    std::uint64_t offset;  // 0: nothing damaged
    std::string bytes;
    std::vector<std::int32_t> allocations;
  };
  // Negated codes let one list mix block numbers and expected errors.
  const std::int32_t kCorrupt = -RIZODA_MEMOCORRUPT;
  const Case cases[] = {
      {"intact", 0, "", {2, 1, 4}},
      {"chain loops", BlobBlockOffset(1, 512) + bb::kNextBlock, LE32(2), {2, 1, kCorrupt}},
      {"block links to itself", BlobBlockOffset(2, 512) + bb::kNextBlock, LE32(2), {kCorrupt}},
      {"link outside the file", BlobBlockOffset(2, 512) + bb::kNextBlock, LE32(9), {kCorrupt}},
      {"head outside the file", bh::kFirstFreeBlock, LE32(9), {kCorrupt}},
      {"negative head", bh::kFirstFreeBlock, LE32(-2), {kCorrupt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto f = Created();
      std::int32_t a = Store(*f, Pattern(100), 1);
      std::int32_t b = Store(*f, Pattern(100), 2);
      Store(*f, Pattern(100), 3);
      f->FreeChain(a, 1, false);
      // Freeing a and then b leaves the free chain 2 -> 1, so an intact file hands out 2, then 1,
      // then appends 4.
      f->FreeChain(b, 2, false);
      f->WriteBuffers(false, false, false);
    }
    // Patching at offset 0 would hit the header, so 0 is used to mean no damage.
    if (c.offset != 0) Patch(c.offset, c.bytes);
    auto f = Opened();
    for (std::int32_t expected : c.allocations) {
      TBlockPin pin;  // let go at once, as a writer does once it has linked the block
      int code = CodeOf([&] { f->AllocateBlock(pin); });
      // A refused allocation shows up as the negated error code.
      EXPECT_EQ(code == 0 ? pin->BlockNo() : -code, expected);
    }
    if (c.offset == 0) {
      // A block freed again may be handed out again.
      TBlockPin pin;
      f->GetBlock(nullptr, 2, pin);
      // FreeBlock puts block 2 back on top of the free chain, so the next allocation returns it.
      f->FreeBlock(*pin);
      f->AllocateBlock(pin);
      EXPECT_EQ(pin->BlockNo(), 2);
    }
  }
}

TEST_F(BlobValueTest, FreeingTheHeadTwiceIsRefused) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(100), 1);
  f->FreeChain(first, 1, false);
  TBlockPin pin;
  f->GetBlock(nullptr, 1, pin);
  // Block 1 already heads the free chain, so freeing it again is refused.
  EXPECT_EQ(CodeOf([&] { f->FreeBlock(*pin); }), RIZODA_MEMOCORRUPT);
  // The refused free leaves the block's link at 0.
  EXPECT_EQ(pin->NextBlock(), 0);
}

// --- The value in memory ------------------------------------------------------------------------

TEST_F(BlobValueTest, ValueInMemory) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(10), 1);
  TBlobBuffer b(*f, nullptr, 3, first, 1);
  b.SetRecordNo(17);
  EXPECT_EQ(b.FieldNo(), 3);
  EXPECT_EQ(b.RecordNo(), 17);
  b.ReadValue();
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(b.Length(), 10u);

  const std::uint8_t ab[] = {'a', 'b'};
  // Writing at offset 12 of a 10-byte value extends it to 14 bytes and zero-fills the gap at 10
  // and 11.
  b.Write(12, ab);
  EXPECT_TRUE(b.Modified());
  ASSERT_EQ(b.Length(), 14u);
  EXPECT_EQ(b.Value()[10], 0);
  EXPECT_EQ(b.Value()[13], 'b');
  std::uint8_t out[8] = {};
  // Read returns the number of bytes it copied: only one byte exists at offset 13, and none at the
  // end.
  EXPECT_EQ(b.Read(13, out, 8), 1u);
  EXPECT_EQ(out[0], 'b');
  EXPECT_EQ(b.Read(14, out, 8), 0u);
  b.SetLength(3);
  EXPECT_EQ(b.Length(), 3u);
  b.SetLength(5);
  // Growing the value again zero-fills the new bytes instead of restoring the old ones.
  EXPECT_EQ(b.Value()[4], 0);

  b.Revert();  // cancel: the value as read
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(std::vector<std::uint8_t>(b.Value().begin(), b.Value().end()), Pattern(10));

  EXPECT_EQ(CodeOf([&] { b.SetLength(TBlobBuffer::kMaxLength + 1); }), RIZODA_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { b.Write(TBlobBuffer::kMaxLength, ab); }), RIZODA_INVALIDBLOBLEN);
  // Both refused calls leave the reverted 10-byte value untouched.
  EXPECT_EQ(b.Length(), 10u);

  b.AddOpen();
  b.AddOpen();
  EXPECT_EQ(b.RemoveOpen(), 1);
  EXPECT_EQ(b.RemoveOpen(), 0);
  // The open count stops at 0 and does not go negative.
  EXPECT_EQ(b.RemoveOpen(), 0);
}

// A failed read keeps the value the buffer had.
TEST_F(BlobValueTest, FailedReadKeepsTheValue) {
  auto f = Created();
  std::int32_t first = Store(*f, Pattern(1000), 5);
  TBlobBuffer b(*f, nullptr, 1, first, 5);
  b.ReadValue();
  // The value's new reference expects serial 6, but the blocks still carry 5.
  b.SetReference(first, 6);
  EXPECT_EQ(CodeOf([&] { b.ReadValue(); }), RIZODA_KEYORRECDELETED);
  EXPECT_EQ(std::vector<std::uint8_t>(b.Value().begin(), b.Value().end()), Pattern(1000));
}

// --- Random work against a model
// ------------------------------------------------------------------

// Follows a chain from the file and returns its blocks, checking the back
// links; at most `limit` blocks.
std::vector<std::int32_t> ChainOf(TBlobFile& f, std::int32_t first, bool value, int limit) {
  std::vector<std::int32_t> blocks;
  std::int32_t prev = 0;
  // The walk stops once more than `limit` blocks are collected. A looping chain therefore ends the
  // walk and then shows up in the caller's checks as a repeated block.
  for (std::int32_t n = first; n != 0 && static_cast<int>(blocks.size()) <= limit;) {
    TBlockPin pin;
    f.GetBlock(nullptr, n, pin);
    if (value) {
      // Back links are checked only for value chains; free blocks' prev fields are not compared.
      EXPECT_EQ(pin->PrevBlock(), prev) << "block " << n;
    }
    blocks.push_back(n);
    prev = n;
    n = pin->NextBlock();
  }
  return blocks;
}

TEST_F(BlobValueTest, RandomWritesAgainstAModel) {
  for (std::uint32_t block_size : {64u, 512u}) {
    SCOPED_TRACE(block_size);
    // A cache of six blocks forces blocks out of memory during the run.
    settings.BlobBufferBytes = static_cast<std::int32_t>(6 * block_size);  // a small cache
    // Seeding with the block size makes each run repeatable.
    std::mt19937 rng(block_size);
    // 18 bytes of each block are not value bytes; for 512-byte blocks this leaves the 494 seen
    // above.
    std::size_t area = block_size - 18;
    auto f = Created(block_size);
    struct TSlot {
      std::int32_t First = 0;
      std::int32_t Serial = 0;
      std::vector<std::uint8_t> Value;
    };
    std::vector<TSlot> slots(8);
    std::int32_t serial = 0;
    for (int step = 1; step <= 400; ++step) {
      TSlot& s = slots[rng() % slots.size()];
      // The lengths are empty, one byte, exactly one block, one byte over, three blocks, and a
      // random length of up to twelve blocks.
      const std::size_t lengths[] = {0, 1, area, area + 1, 3 * area, rng() % (12 * area)};
      if (rng() % 5 == 0) {
        s.Value.clear();
        // One step in five frees the slot's value; FreeChain clears s.First, so the next store
        // starts a new chain.
        f->FreeChain(s.First, s.Serial, false);
      } else {
        s.Value = Pattern(lengths[rng() % 6], step);
        s.Serial = ++serial;
        // Passing the old first block rewrites the slot's value in place.
        s.First = Store(*f, s.Value, s.Serial, s.First);
      }
      if (step % 50 == 0) {
        // Every 50 steps the buffers are written. Every 100 steps the file is also reopened;
        // otherwise the cached blocks are dropped, so later reads come from disk.
        f->WriteBuffers(false, false, /*trim=*/true);
        if (step % 100 == 0) {
          f->Close();
          f = Opened(block_size);
        } else {
          f->DropCachedBlocks();
        }
      }
      if (step % 25 != 0) continue;
      // Every value reads back; every block is in exactly one chain.
      std::multiset<std::int32_t> used;
      for (const TSlot& t : slots) {
        EXPECT_EQ(Load(*f, t.First, t.Serial), t.Value);
        for (std::int32_t n : ChainOf(*f, t.First, true, f->BlockCount())) used.insert(n);
      }
      for (std::int32_t n : ChainOf(*f, f->FirstFreeBlock(), false, f->BlockCount()))
        used.insert(n);
      // All chains together cover as many blocks as the file has, and the set check shows no block
      // is counted twice.
      EXPECT_EQ(used.size(), static_cast<std::size_t>(f->BlockCount()));
      EXPECT_EQ(std::set<std::int32_t>(used.begin(), used.end()).size(), used.size());
      EXPECT_NO_THROW(f->VerifyBlobFile());
    }
  }
}

}  // namespace
}  // namespace rizoda
