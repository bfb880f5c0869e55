// Damaged table files met through a cursor, the way a program meets them:
// opening verifies the headers, walking reads pages, records and BLOB chains.
// Every damage must end in the engine's corruption code for the file (8961
// data file or header, 8962 record slot, 8963 BLOB chain, 8965 index page) or
// the read error, never in a crash, a hang or a wrong record handed
// out. Walks are bounded: a walk that does not end is reported as a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/blob_file_layout.h"
#include "base/byte_order.h"
#include "engine/storage/data_file_layout.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

std::string LE16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string LE32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8 & 0xFF),
                     static_cast<char>(u >> 16 & 0xFF), static_cast<char>(u >> 24 & 0xFF)};
}
std::int32_t LE32At(const std::string& bytes, std::size_t offset) {
  return GetLEI32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset);
}

constexpr int kWalkLimit = 10000;

// Every index and physical order, forward and backward, a position in the
// middle. Fails the test when a walk does not end within kWalkLimit steps.
void WalkEverything(TDataCursor& c) {
  std::vector<std::uint8_t> buffer(c.RecordSize());
  std::vector<int> slots{kNoIndexSlot, kSysDeletedSlot};
  if (!c.NoPrimaryIndex()) slots.push_back(kPrimarySlot);
  for (int s = 1; s <= c.SecondaryIndexCount(); ++s) slots.push_back(s);
  for (int slot : slots) {
    c.SetIndexByNumber(slot);
    c.MoveToBegin();
    int steps = 0;
    while (c.GetNextRecord(buffer.data()) == 0) ASSERT_LT(++steps, kWalkLimit) << "slot " << slot;
    c.MoveToEnd();
    steps = 0;
    while (c.GetPriorRecord(buffer.data()) == 0) ASSERT_LT(++steps, kWalkLimit) << "slot " << slot;
    c.GotoSequenceNumber(c.GetRecordCount() / 2 + 1);
    c.GetCurrentRecord(buffer.data());
  }
}

class HostileFiles : public CursorFixture {
 protected:
  // The check table with `count` records (Book_ID = 1000 + i).
  void MakeCheckTable(int count) {
    Create("ChkTBL");
    auto c = Open("ChkTBL");
    std::vector<std::vector<std::uint8_t>> records;
    for (int i = 0; i < count; ++i) records.push_back(Ints(*c, {{2, 1000 + i}}));
    AddRecords(*c, records);
  }

  // A table of `count` records whose string index ByWord has two levels.
  void MakeDeepTable(int count) {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
                Field(2, "Word", kTypeString, 0, 20)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByWord", .Fields = {2}, .Unique = false})};
    Create("Deep", d);
    auto c = Open("Deep");
    std::vector<std::vector<std::uint8_t>> records;
    for (int i = 0; i < count; ++i) {
      std::vector<std::uint8_t> r(c->RecordSize(), 0);
      char word[16];
      std::snprintf(word, sizeof word, "w%05d", i * 7919 % 1000);
      c->SetFieldValue(2, r.data(), word);
      records.push_back(r);
    }
    AddRecords(*c, records);
  }

  std::string FilePath(const std::string& table, const char* ext) { return tmp.File(table + ext); }
  std::int32_t RootPage(const std::string& table, int slot) {
    std::string idx = kvltest::ReadFileBytes(FilePath(table, ".IDX"));
    return LE32At(idx, ih::kIndexDescs + kIndexDescSize * slot + idd::kRootPage);
  }
  void OpenAndWalkOrThrow(const std::string& table) {
    auto c = Open(table);
    WalkEverything(*c);
  }
  // The code raised by opening the table and walking it everywhere.
  std::uint16_t OpenAndWalk(const std::string& table) {
    return CodeOf([&] {
      auto c = Open(table);
      WalkEverything(*c);
    });
  }
};

// --- The data file's header ---------------------------------------------------

TEST_F(HostileFiles, DataFileHeaderDamageIsRefusedAtOpen) {
  MakeCheckTable(60);  // 60 slots of 14 bytes: more than one descriptor's room
  const std::string dat = FilePath("ChkTBL", ".DAT");
  const std::string pristine = kvltest::ReadFileBytes(dat);
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
    std::uint16_t code;
  } cases[] = {
      {"FieldCount 65535", dh::kFieldCount, LE16(65535), RIZODA_HEADERCORRUPT},
      {"FieldCount 1025", dh::kFieldCount, LE16(1025), RIZODA_HEADERCORRUPT},
      // The records read as a third descriptor.
      {"FieldCount one too many", dh::kFieldCount, LE16(3), RIZODA_HEADERCORRUPT},
      // The descriptors the header claims pass the end of the file: a short read.
      {"FieldCount 1024", dh::kFieldCount, LE16(1024), RIZODA_READERR},
      {"RecordSize one too large", dh::kRecordSize, LE16(15), RIZODA_HEADERCORRUPT},
      {"RecordSize 0", dh::kRecordSize, LE16(0), RIZODA_HEADERCORRUPT},
      {"NextRecordNo past the file", dh::kNextRecordNo, LE32(1000), RIZODA_HEADERCORRUPT},
      {"FirstFreeRecord past the file", dh::kFirstFreeRecord, LE32(61), RIZODA_HEADERCORRUPT},
      {"FirstFreeRecord negative", dh::kFirstFreeRecord, LE32(-5), RIZODA_HEADERCORRUPT},
      {"a descriptor's offset", dh::kSize + fd::kOffset, LE16(2000), RIZODA_HEADERCORRUPT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kvltest::WriteFileBytes(dat, pristine);
    kvltest::PatchFileBytes(dat, static_cast<long>(k.offset), k.bytes);
    EXPECT_EQ(OpenAndWalk("ChkTBL"), k.code);
  }
  kvltest::WriteFileBytes(dat, pristine);
  EXPECT_EQ(OpenAndWalk("ChkTBL"), 0);
}

TEST_F(HostileFiles, IndexHeaderDamageIsRefusedAtOpen) {
  MakeCheckTable(3);
  const std::string idx = FilePath("ChkTBL", ".IDX");
  const std::string pristine = kvltest::ReadFileBytes(idx);
  const std::size_t primary = ih::kIndexDescs;
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } cases[] = {
      // A negative count once made the cursor's record count overflow.
      {"ActiveRecordCount -2147483648", ih::kActiveRecordCount, LE32(INT32_MIN)},
      {"ActiveRecordCount -1", ih::kActiveRecordCount, LE32(-1)},
      {"SecondaryCount 33", ih::kSecondaryCount, std::string(1, '\x21')},
      {"a root page past the file", primary + idd::kRootPage, LE32(99)},
      {"a free page past the file", primary + idd::kFreePage, LE32(-1)},
      {"a primary key of no field", primary + idd::kKeyFields, LE16(7)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kvltest::WriteFileBytes(idx, pristine);
    kvltest::PatchFileBytes(idx, static_cast<long>(k.offset), k.bytes);
    EXPECT_EQ(OpenAndWalk("ChkTBL"), RIZODA_HEADERCORRUPT);
  }
}

// --- Index pages ----------------------------------------------------------------

TEST_F(HostileFiles, IndexPageDamageEndsInIndexCorruptNotAHang) {
  MakeDeepTable(300);  // ByWord: a root over three leaves
  const std::string idx = FilePath("Deep", ".IDX");
  const std::string pristine = kvltest::ReadFileBytes(idx);
  const std::int32_t root = RootPage("Deep", 1);
  ASSERT_GT(root, 0);
  const auto page = [](std::int32_t p) { return static_cast<std::size_t>(p) * kIndexPageSize; };
  const std::size_t key_size = 1 + 21 + 4;
  // Root entries: key, child page, subtree count.
  const std::int32_t first_leaf = LE32At(pristine, page(root) + ph::kEntries + key_size);
  const std::int32_t second_leaf = LE32At(pristine, page(first_leaf) + ph::kNextPage);
  ASSERT_GT(first_leaf, 0);
  ASSERT_GT(second_leaf, 0);
  const std::size_t root_count = page(root) + ph::kEntries + key_size + 4;
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } cases[] = {
      // A leaf holds floor(4083 / 30) = 136 entries, an inner page 120.
      {"leaf entry count beyond capacity", page(first_leaf) + ph::kEntryCount, LE16(137)},
      {"leaf entry count 65535", page(first_leaf) + ph::kEntryCount, LE16(65535)},
      {"root entry count beyond capacity", page(root) + ph::kEntryCount, LE16(121)},
      {"leaf without entries", page(first_leaf) + ph::kEntryCount, LE16(0)},
      {"leaf links to itself", page(first_leaf) + ph::kNextPage, LE32(first_leaf)},
      {"leaf links back", page(second_leaf) + ph::kNextPage, LE32(first_leaf)},
      {"leaf links to the root", page(first_leaf) + ph::kNextPage, LE32(root)},
      {"leaf links past the file", page(first_leaf) + ph::kNextPage, LE32(5000)},
      {"prior link loops", page(second_leaf) + ph::kPrevPage, LE32(second_leaf)},
      {"child link to the root", page(root) + ph::kEntries + key_size, LE32(root)},
      {"child link 0", page(root) + ph::kEntries + key_size, LE32(0)},
      {"subtree count huge", root_count, LE32(0x7FFFFFFF)},
      // Once taken as it stood: positions in the index went wrong.
      {"subtree count negative", root_count, LE32(-1)},
      {"a leaf typed as a root", page(first_leaf) + ph::kPageType, std::string(1, '\3')},
      {"the root typed as a leaf", page(root) + ph::kPageType, std::string(1, '\2')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kvltest::WriteFileBytes(idx, pristine);
    kvltest::PatchFileBytes(idx, static_cast<long>(k.offset), k.bytes);
    EXPECT_EQ(OpenAndWalk("Deep"), RIZODA_INDEXCORRUPT);
  }
  kvltest::WriteFileBytes(idx, pristine);
  EXPECT_EQ(OpenAndWalk("Deep"), 0);
}

// --- The free-slot chain -----------------------------------------------------------

TEST_F(HostileFiles, CyclicFreeChainNeverHandsOutALiveRecord) {
  MakeCheckTable(5);
  {
    auto c = Open("ChkTBL");
    RemoveRecord(*c, 2);
    RemoveRecord(*c, 4);  // chain: 4 -> 2 -> end
  }
  // Slot 2 links back to 4: 4 -> 2 -> 4 -> ...
  const std::uint64_t slot2 = DataAreaOffset(2) + 1 * 14;
  kvltest::PatchFileBytes(FilePath("ChkTBL", ".DAT"), static_cast<long>(slot2 + rec::kLink),
                          LE32(4));
  auto c = Open("ChkTBL");
  std::vector<std::vector<std::uint8_t>> two{Ints(*c, {{2, 1}}), Ints(*c, {{2, 2}})};
  EXPECT_EQ(AddRecords(*c, two), (std::vector<std::int32_t>{4, 2}));
  // Slot 4 is live again: the chain must not hand it out a second time.
  std::vector<std::vector<std::uint8_t>> third{Ints(*c, {{2, 3}})};
  EXPECT_EQ(CodeOf([&] { AddRecords(*c, third); }), RIZODA_FILECORRUPT);
  c->CloseCursor(true);

  auto check = Open("ChkTBL");
  check->SetIndexByNumber(kNoIndexSlot);
  check->MoveToBegin();
  std::vector<std::uint8_t> r(check->RecordSize());
  std::vector<std::int32_t> ids;
  while (check->GetNextRecord(r.data()) == 0) ids.push_back(IntField(*check, r.data(), 2));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1000, 2, 1002, 1, 1004}));
}

// --- BLOB chains ---------------------------------------------------------------------

class HostileBlobs : public HostileFiles {
 protected:
  // A table with one memo holding a value of three 512-byte blocks.
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
                Field(2, "Memo", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    Create("Memos", d);
    auto c = Open("Memos");
    c->Table().LockWrite();
    TBlobBuffer blob(*c->Table().BlobFile(), nullptr, 2, 0, 0);
    blob.Write(0, std::vector<std::uint8_t>(1200, 'x'));
    blob.SetSerial(c->Table().DataFile().IssueBlobSerial());
    blob.WriteValue();
    c->Table().FlushBuffers(false, true, false, true, true);
    c->Table().UnlockWrite();
    first = blob.FirstBlock();
    serial = blob.Serial();
    ASSERT_EQ(first, 1);
  }

  std::uint16_t ReadBack() {
    return CodeOf([&] {
      auto c = Open("Memos");
      TBlobBuffer blob(*c->Table().BlobFile(), c.get(), 2, first, serial);
      blob.ReadValue();
      EXPECT_EQ(blob.Length(), 1200u);
    });
  }

  std::int32_t first = 0;
  std::int32_t serial = 0;
};

TEST_F(HostileBlobs, DamagedChainsEndInBlobCorruptNotAHang) {
  const std::string blb = FilePath("Memos", ".BLB");
  const std::string pristine = kvltest::ReadFileBytes(blb);
  const auto block = [](std::int32_t n) { return BlobBlockOffset(n, 512); };
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::string bytes;
    std::uint16_t code;
  } cases[] = {
      {"a block links back to the first", block(2) + bb::kNextBlock, LE32(1), RIZODA_MEMOCORRUPT},
      {"a block links to itself", block(2) + bb::kNextBlock, LE32(2), RIZODA_MEMOCORRUPT},
      {"a link past the file", block(2) + bb::kNextBlock, LE32(90), RIZODA_MEMOCORRUPT},
      {"a negative link", block(1) + bb::kNextBlock, LE32(-3), RIZODA_MEMOCORRUPT},
      // A loop with a length that keeps it going.
      {"a huge length over a loop", block(1) + bb::kTotalLength, LE32(0x7FFFFFFF),
       RIZODA_MEMOCORRUPT},
      {"used bytes beyond the block", block(1) + bb::kUsedBytes, LE16(4000), RIZODA_MEMOCORRUPT},
      {"the chain ends early", block(2) + bb::kNextBlock, LE32(0), RIZODA_ENDOFBLOB},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    kvltest::WriteFileBytes(blb, pristine);
    kvltest::PatchFileBytes(blb, static_cast<long>(k.offset), k.bytes);
    if (std::string(k.what) == "a huge length over a loop") {
      kvltest::PatchFileBytes(blb, static_cast<long>(block(3) + bb::kNextBlock), LE32(1));
    }
    EXPECT_EQ(ReadBack(), k.code);
  }
  kvltest::WriteFileBytes(blb, pristine);
  EXPECT_EQ(ReadBack(), 0);
}

// --- What a corruption error says ----------------------------------------------------
//
// The message is the code's own; the free text names the file, the place
// (header, descriptor, record, block or page, with its byte offset) and what
// was wrong, so that the damage can be found without a second tool.

// The error `body` raised; a failure when it raised none.
template <typename F>
ERIZODAEngineError Caught(F&& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error";
  return ERIZODAEngineError(0);
}

struct TDamageCase {
  const char* what;
  const char* file;  // ".DAT", ".BLB" or ".IDX"
  std::uint64_t offset;
  std::string bytes;
  std::uint16_t code;
  std::string text;  // the error's free text, worked out by hand
};

void ExpectDamageReported(const std::string& path, const TDamageCase& k,
                          const std::function<void()>& meet, const std::string& table) {
  SCOPED_TRACE(k.what);
  const std::string pristine = kvltest::ReadFileBytes(path);
  kvltest::PatchFileBytes(path, static_cast<long>(k.offset), k.bytes);
  const ERIZODAEngineError e = Caught(meet);
  kvltest::WriteFileBytes(path, pristine);
  EXPECT_EQ(e.EngineCode, k.code);
  EXPECT_EQ(e.ContextText, k.text);
  EXPECT_EQ(e.ContextTable, table);
  // The message stays the design's, without the detail.
  EXPECT_EQ(std::string(e.what()).find(k.text), std::string::npos);
}

TEST_F(HostileFiles, CorruptionErrorsNameTheFileThePlaceAndWhatWasWrong) {
  MakeCheckTable(5);
  {
    auto c = Open("ChkTBL");
    RemoveRecord(*c, 2);  // the free-slot chain: 2 -> end
  }
  // Two integer fields: data from 127 + 2 * 768 = 1663, slots of 9 + 1 + 4 bytes.
  const std::uint64_t slot2 = 1663 + 14;
  const TDamageCase data_cases[] = {
      {"FieldCount 1025", ".DAT", dh::kFieldCount, LE16(1025), RIZODA_HEADERCORRUPT,
       "ChkTBL.DAT, header: FieldCount 1025 above 1024"},
      {"RecordSize 5", ".DAT", dh::kRecordSize, LE16(5), RIZODA_HEADERCORRUPT,
       "ChkTBL.DAT, header: RecordSize 5 below the record header's 9 bytes"},
      {"a descriptor's offset", ".DAT", dh::kSize + fd::kOffset, LE16(2000), RIZODA_HEADERCORRUPT,
       "ChkTBL.DAT, field descriptor 1 at byte 127: auto-increment field at record offset 2000, "
       "not "
       "at the RowId"},
      {"the second descriptor's offset", ".DAT", dh::kSize + kFieldDescSize + fd::kOffset, LE16(4),
       RIZODA_HEADERCORRUPT,
       "ChkTBL.DAT, field descriptor 2 at byte 895: bytes 4..8 outside the record's 9..13"},
      {"FirstFreeRecord past the file", ".DAT", dh::kFirstFreeRecord, LE32(9), RIZODA_HEADERCORRUPT,
       "ChkTBL.DAT, header: FirstFreeRecord 9 outside the file's 5 slots"},
      {"a free slot marked active", ".DAT", slot2 + rec::kStatus, std::string(1, '\0'),
       RIZODA_FILECORRUPT,
       "ChkTBL.DAT, record 2 at byte 1677: slot on the free-slot chain is active"},
      {"a free slot linked to itself", ".DAT", slot2 + rec::kLink, LE32(2), RIZODA_FILECORRUPT,
       "ChkTBL.DAT, record 2 at byte 1677: free-slot link 2 to itself"},
      {"a free slot linked past the file", ".DAT", slot2 + rec::kLink, LE32(77), RIZODA_FILECORRUPT,
       "ChkTBL.DAT, record 2 at byte 1677: free-slot link 77 outside the file's 5 slots"},
  };
  for (const TDamageCase& k : data_cases) {
    ExpectDamageReported(
        FilePath("ChkTBL", k.file), k,
        [&] {
          auto c = Open("ChkTBL");
          c->Table().DataFile().VerifyStructure();
          std::vector<std::vector<std::uint8_t>> one{Ints(*c, {{2, 7}})};
          AddRecords(*c, one);
        },
        "ChkTBL");
  }

  MakeDeepTable(300);
  const std::int32_t root = RootPage("Deep", 1);
  const std::string idx = kvltest::ReadFileBytes(FilePath("Deep", ".IDX"));
  const std::size_t key_size = 1 + 21 + 4;
  const std::int32_t leaf = LE32At(idx, root * kIndexPageSize + ph::kEntries + key_size);
  const auto page = [](std::int32_t p) {
    return std::to_string(p) + " at byte " + std::to_string(p * kIndexPageSize);
  };
  const std::uint64_t byword = ih::kIndexDescs + kIndexDescSize;
  const TDamageCase index_cases[] = {
      {"a leaf's entry count", ".IDX",
       static_cast<std::uint64_t>(leaf) * kIndexPageSize + ph::kEntryCount, LE16(137),
       RIZODA_INDEXCORRUPT, "Deep.IDX, page " + page(leaf) + ": "},
      {"a leaf linked past the file", ".IDX",
       static_cast<std::uint64_t>(leaf) * kIndexPageSize + ph::kNextPage, LE32(5000),
       RIZODA_INDEXCORRUPT, "Deep.IDX, page " + page(5000) + ": page number outside the file"},
      {"a root page past the file", ".IDX", byword + idd::kRootPage, LE32(99999),
       RIZODA_HEADERCORRUPT,
       "Deep.IDX, index slot 1 at byte " + std::to_string(byword) +
           ": root, free or parameter page 99999 outside the file"},
      {"SecondaryCount 33", ".IDX", ih::kSecondaryCount, std::string(1, '\x21'),
       RIZODA_HEADERCORRUPT, "Deep.IDX, header: secondary index count"},
  };
  for (const TDamageCase& k : index_cases) {
    SCOPED_TRACE(k.what);
    const std::string path = FilePath("Deep", k.file);
    const std::string pristine = kvltest::ReadFileBytes(path);
    kvltest::PatchFileBytes(path, static_cast<long>(k.offset), k.bytes);
    const ERIZODAEngineError e = Caught([&] { OpenAndWalkOrThrow("Deep"); });
    kvltest::WriteFileBytes(path, pristine);
    EXPECT_EQ(e.EngineCode, k.code);
    // The page's own reason follows the place; the place is what is fixed.
    EXPECT_EQ(e.ContextText.substr(0, k.text.size()), k.text);
    EXPECT_EQ(e.ContextTable, "Deep");
  }
}

TEST_F(HostileBlobs, CorruptionErrorsNameTheBlockAndWhatWasWrong) {
  // Blocks of 512 bytes after a 512-byte header; 494 data bytes each, so the
  // 1200-byte value takes blocks 1 to 3.
  const auto block = [](std::int32_t n) { return BlobBlockOffset(n, 512); };
  const TDamageCase cases[] = {
      {"a link past the file", ".BLB", block(2) + bb::kNextBlock, LE32(90), RIZODA_MEMOCORRUPT,
       "Memos.BLB, block 2 at byte 1024: link 90 outside the file's 3 blocks"},
      {"a negative link", ".BLB", block(1) + bb::kNextBlock, LE32(-3), RIZODA_MEMOCORRUPT,
       "Memos.BLB, block 1 at byte 512: link -3 outside the file's 3 blocks"},
      {"used bytes beyond the block", ".BLB", block(1) + bb::kUsedBytes, LE16(4000),
       RIZODA_MEMOCORRUPT,
       "Memos.BLB, block 1 at byte 512: used bytes 4000 above the block's 494 "
       "data bytes"},
      {"a length no file of 3 blocks holds", ".BLB", block(1) + bb::kTotalLength, LE32(5000),
       RIZODA_MEMOCORRUPT,
       "Memos.BLB, block 1 at byte 512: value length 5000 more than the "
       "file's 3 blocks hold"},
      {"a link back to the first block", ".BLB", block(2) + bb::kNextBlock, LE32(1),
       RIZODA_MEMOCORRUPT,
       "Memos.BLB, block 1 at byte 512: value's chain passes the block twice "
       "(it loops)"},
      {"NextBlockNo 0", ".BLB", bh::kNextBlockNo, LE32(0), RIZODA_HEADERCORRUPT,
       "Memos.BLB, header: NextBlockNo 0 outside 1..2000000001"},
  };
  for (const TDamageCase& k : cases) {
    ExpectDamageReported(
        FilePath("Memos", k.file), k,
        [&] {
          auto c = Open("Memos");
          TBlobBuffer blob(*c->Table().BlobFile(), c.get(), 2, first, serial);
          blob.ReadValue();
        },
        "Memos");
  }
}

}  // namespace
}  // namespace rizoda::cursortest
