// CreateTable: the files it writes (golden bytes worked out from the layouts),
// the definition checks in their order, and that a refused definition
// writes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "base/byte_order.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

using kvltest::ReadFileBytes;

class CursorCreate : public CursorFixture {};

// Reads a little-endian 16-bit value, low byte at `offset` and high byte at `offset + 1`, so the
// bytes 0x0E 0x00 give 14. Each byte is cast to uint8_t first, because a plain char may be signed
// and a byte such as 0xFF would otherwise sign-extend and spoil the OR.
std::uint16_t LE16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                    static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

// The expected sizes say the data file is a 127-byte header followed by one 768-byte descriptor
// per field. The checks then read the first field's descriptor at 127 and the second's at 127 +
// 768.
TEST_F(CursorCreate, CheckTableFilesCarryTheComputedLayout) {
  Create();
  const std::string dat = ReadFileBytes(tmp.File("ChkTBL.DAT"));
  ASSERT_EQ(dat.size(), 127u + 2 * 768u);
  // The worked size is 9 header bytes (SNo ends at 5 + 4), plus Book_ID's null flag and 4 bytes,
  // which makes 14.
  EXPECT_EQ(LE16(dat, 21), 14);  // RecordSize: 9 header bytes, Book_ID's flag and 4 bytes
  EXPECT_EQ(LE16(dat, 23), 2);   // FieldCount
  EXPECT_EQ(dat[8], 5);          // FormatVersion
  // SNo: offset 5 (the RowId, no null flag), physical size 4.
  EXPECT_EQ(LE16(dat, 127 + 90), 5);
  // Byte 88 of a field descriptor holds the physical size and bytes 90–91 hold the offset in the
  // record.
  EXPECT_EQ(dat[127 + 88], 4);
  // Book_ID: offset 9, physical size 4.
  EXPECT_EQ(LE16(dat, 127 + 768 + 90), 9);
  EXPECT_EQ(dat[127 + 768 + 88], 4);

  const std::string idx = ReadFileBytes(tmp.File("ChkTBL.IDX"));
  // A single 4096-byte page holds the index descriptors.
  ASSERT_EQ(idx.size(), 4096u);  // default text-index parameters need no page
  // The primary index's descriptor starts at byte 14, and the reads below are relative to it.
  const std::size_t slot0 = 14;
  EXPECT_EQ(idx[slot0], 0);             // the primary index has no name
  EXPECT_EQ(LE16(idx, slot0 + 31), 5);  // KeySize: null flag and 4 bytes
  EXPECT_EQ(idx[slot0 + 35], 1);        // unique
  EXPECT_EQ(idx[slot0 + 37], 1);        // one key field
  EXPECT_EQ(LE16(idx, slot0 + 54), 1);  // SNo
  EXPECT_EQ(idx[13], 0);                // no secondary index
  // A zero at 3978 marks that a primary index exists, so the flag reads the other way round.
  EXPECT_EQ(idx[3978], 0);              // has a primary index

  auto c = Open();
  EXPECT_FALSE(c->PhysicalOrder());
  // The bookmark is 5 bytes, the same as the primary KeySize above; without a primary index it is
  // 4, as the heap test shows.
  EXPECT_EQ(c->BookmarkSize(), 5u);
  EXPECT_EQ(c->GetRecordCount(), 0);
}

// The key is 522 bytes before the suffix, and KeySize 526 adds the 4-byte RowId. The refusal case
// below makes S3 17 long, which gives 523 bytes, and that key is refused. So 522 is the widest key
// these fields can reach.
TEST_F(CursorCreate, NonUniqueKeyOf522BytesTakesTheRowIdSuffix) {
  TTableCreateDefinition d = CheckTable();
  d.Fields.push_back(Field(3, "S1", kTypeString, 0, 250));
  d.Fields.push_back(Field(4, "S2", kTypeString, 0, 250));
  d.Fields.push_back(Field(5, "S3", kTypeString, 0, 16));
  d.SecondaryIndexes = {Index({.Name = "Wide", .Fields = {3, 4, 5}, .Unique = false})};
  Create("Wide", d);
  auto c = Open("Wide");
  TIndexDescBytes desc = c->IndexDesc(1);
  EXPECT_EQ(TIndexDescView(desc.data()).KeySize(), 526);
  // The lowercase name still finds "Wide", so index lookup by name ignores case; index 1 is the
  // first secondary.
  c->SetIndexByName("wide");
  EXPECT_EQ(c->ActiveIndex(), 1);
}

TEST_F(CursorCreate, NoPrimaryIndexGivesPhysicalOrder) {
  TTableCreateDefinition d = CheckTable();
  // An all-empty descriptor stands for no primary index.
  d.PrimaryIndex = TIndexDescBytes{};
  Create("Heap", d);
  auto c = Open("Heap");
  EXPECT_TRUE(c->NoPrimaryIndex());
  EXPECT_TRUE(c->PhysicalOrder());
  EXPECT_TRUE(c->BitmapMode());
  // Without a primary key the bookmark is just the 4-byte RowId.
  EXPECT_EQ(c->BookmarkSize(), 4u);
}

TEST_F(CursorCreate, ExistingTableIsRefusedAndLeftUnchanged) {
  Create();
  const std::string dat = ReadFileBytes(tmp.File("ChkTBL.DAT"));
  const std::string idx = ReadFileBytes(tmp.File("ChkTBL.IDX"));
  TTableCreateDefinition other = CheckTable();
  other.Fields.push_back(Field(3, "Extra", kTypeInteger));
  // CodeOf runs the call and returns the engine code it raised. The refusal must happen before
  // either file is touched, as the byte comparisons below check.
  EXPECT_EQ(CodeOf([&] { Create("ChkTBL", other); }), RIZODA_TABLEEXISTS);
  EXPECT_EQ(ReadFileBytes(tmp.File("ChkTBL.DAT")), dat);
  EXPECT_EQ(ReadFileBytes(tmp.File("ChkTBL.IDX")), idx);
  // With Overwrite the same definition replaces the table, and the reopened table shows the third
  // field.
  other.Overwrite = true;
  Create("ChkTBL", other);
  EXPECT_EQ(Open()->FieldCount(), 3);
}

// One refused definition: a name for the trace, the single change applied to the valid check
// table, and the engine code that change must raise.
struct TRefusal {
  const char* Name;
  std::function<void(TTableCreateDefinition&)> Change;
  std::uint16_t Code;
};

TEST_F(CursorCreate, RefusedDefinitionsRaiseTheirCodeAndWriteNothing) {
  // The cases follow the order in which the definition checks run. Each change breaks exactly one
  // rule of an otherwise valid table, so the first failing check is the one named.
  const TRefusal cases[] = {
      {"empty password", [](auto& d) { d.Encrypted = true, d.Password = "  "; },
       RIZODA_INVALIDPASSWORD},
      {"password of 16", [](auto& d) { d.Encrypted = true, d.Password = "0123456789abcdef"; },
       RIZODA_INVALIDPASSWORD},
      {"locale not installed", [](auto& d) { d.LocaleID = 0x7777; }, RIZODA_CANNOTLOADLDDRV},
      {"1025 fields",
       [](auto& d) {
         // Fields 3 to 1025 join the two existing ones, giving 1025 fields with distinct names and
         // numbers, so only the count is at fault.
         for (int i = 3; i <= 1025; ++i) {
           d.Fields.push_back(
               Field(static_cast<std::uint16_t>(i), "F" + std::to_string(i), kTypeSmallint));
         }
       },
       RIZODA_FLDLIMIT},
      {"BLOB blocks of 32", [](auto& d) { d.BlobBlockSize = 32; }, RIZODA_BLOBLIMIT},
      {"name starting with a digit",
       [](auto& d) { d.Fields.push_back(Field(3, "1st", kTypeInteger)); }, RIZODA_INVALIDFIELDNAME},
      {"names differing in case",
       [](auto& d) { d.Fields.push_back(Field(3, "book_id", kTypeInteger)); },
       RIZODA_INVALIDFIELDNAME},
      {"field number twice", [](auto& d) { d.Fields.push_back(Field(2, "X", kTypeInteger)); },
       RIZODA_INVALIDFLDTYPE},
      {"type 0", [](auto& d) { d.Fields.push_back(Field(3, "X", 0)); }, RIZODA_INVALIDFLDTYPE},
      {"string of 251", [](auto& d) { d.Fields.push_back(Field(3, "X", kTypeString, 0, 251)); },
       RIZODA_INVALIDFLDTYPE},
      {"string of 0", [](auto& d) { d.Fields.push_back(Field(3, "X", kTypeString, 0, 0)); },
       RIZODA_INVALIDFLDTYPE},
      {"default that is no integer",
       [](auto& d) { TFieldDescView(d.Fields[1].data()).SetDefault("abc"); },
       RIZODA_INVALIDVCHKSTRUCT},
      {"maximum that is no date",
       [](auto& d) {
         d.Fields.push_back(Field(3, "D", kTypeDate));
         // Month 13 and day 40 make the maximum no valid date, although the field itself is valid.
         TFieldDescView(d.Fields[2].data()).SetMaximum("2026-13-40");
       },
       RIZODA_INVALIDVCHKSTRUCT},
      {"computed field", [](auto& d) { TFieldDescView(d.Fields[1].data()).SetComputed(true); },
       RIZODA_INVALIDFLDTYPE},
      {"31 secondary indexes",
       [](auto& d) {
         // Thirty-one valid, distinct secondary indexes are enough to be refused on their count
         // alone.
         for (int i = 0; i < 31; ++i) {
           d.SecondaryIndexes.push_back(Index({.Name = "I" + std::to_string(i), .Fields = {2}}));
         }
       },
       RIZODA_INDEXLIMIT},
      {"index name starting with a digit",
       [](auto& d) { d.SecondaryIndexes.push_back(Index({.Name = "9x", .Fields = {2}})); },
       RIZODA_INVALIDINDEXNAME},
      {"index names differing in case",
       [](auto& d) {
         // Index names differing only in case count as a duplicate and raise INDEXEXISTS, whereas
         // the same clash between field names raises INVALIDFIELDNAME.
         d.SecondaryIndexes.push_back(Index({.Name = "ByBook", .Fields = {2}}));
         d.SecondaryIndexes.push_back(Index({.Name = "BYBOOK", .Fields = {1}}));
       },
       RIZODA_INDEXEXISTS},
      {"a gap in the key fields",
       [](auto& d) {
         TIndexDescBytes i = Index({.Name = "Gap", .Fields = {2}});
         // Putting field 1 into key slot 2 leaves the slots between it and the first key field
         // empty.
         TIndexDescView(i.data()).SetKeyField(2, 1);
         d.SecondaryIndexes.push_back(i);
       },
       RIZODA_INVALIDIDXDESC},
      {"unknown key field",
       [](auto& d) { d.SecondaryIndexes.push_back(Index({.Name = "X", .Fields = {9}})); },
       RIZODA_INVALIDIDXDESC},
      {"BLOB key field",
       [](auto& d) {
         // A memo BLOB cannot be searched as a key, so indexing it asks for a searchable column.
         d.Fields.push_back(Field(3, "Memo", kTypeBlob, kSubtypeMemo));
         d.SecondaryIndexes.push_back(Index({.Name = "X", .Fields = {3}}));
       },
       RIZODA_SEARCHCOLREQD},
      {"key of 523 bytes",
       [](auto& d) {
         d.Fields.push_back(Field(3, "S1", kTypeString, 0, 250));
         d.Fields.push_back(Field(4, "S2", kTypeString, 0, 250));
         d.Fields.push_back(Field(5, "S3", kTypeString, 0, 17));
         d.SecondaryIndexes.push_back(Index({.Name = "Wide", .Fields = {3, 4, 5}}));
       },
       RIZODA_INVALIDKEY},
      {"secondary index without fields",
       [](auto& d) { d.SecondaryIndexes.push_back(Index({.Name = "None"})); }, RIZODA_INVALIDKEY},
      {"text index on an integer",
       [](auto& d) { d.TextIndex = Index({.Name = "Sys Text", .Fields = {2}}); },
       RIZODA_SEARCHCOLREQD},
  };
  // Every case starts from a fresh copy of the check table, so changes never add up. TableExists
  // then shows that the refused create left no table behind.
  for (const TRefusal& refusal : cases) {
    SCOPED_TRACE(refusal.Name);
    TTableCreateDefinition d = CheckTable();
    refusal.Change(d);
    EXPECT_EQ(CodeOf([&] { Create("Refused", d); }), refusal.Code);
    EXPECT_FALSE(directory->TableExists("Refused", false));
  }
}

// The cursor created with false must fail on exclusive access first. The exclusive cursor that is
// set read-only fails instead with the OS access code. Neither attempt creates a table.
TEST_F(CursorCreate, NeedsAnExclusiveWritableClosedCursor) {
  auto shared = NewCursor("T", false);
  EXPECT_EQ(CodeOf([&] { shared->CreateTable(CheckTable()); }), RIZODA_NEEDEXCLACCESS);
  auto read_only = NewCursor("T", true);
  read_only->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { read_only->CreateTable(CheckTable()); }), RIZODA_OSEACCES);
  EXPECT_FALSE(directory->TableExists("T", false));
}

// The first test's index file needed no page for default text-index parameters. Here the stop
// words differ from the defaults, so they must be stored and read back, while the unchanged space
// characters keep their defaults.
TEST_F(CursorCreate, TextIndexParametersThatDifferFromTheDefaultsAreStored) {
  TTableCreateDefinition d = CheckTable();
  d.Fields.push_back(Field(3, "Title", kTypeString, 0, 40));
  d.TextIndex = Index({.Name = "Sys Text", .Fields = {3}});
  d.StopWords = std::vector<std::string>{"NO", "YES"};
  Create("Words", d);
  auto c = Open("Words");
  const TTextIndexParams& params = c->TextIndexParams();
  ASSERT_EQ(params.StopWords.Count(), 2);
  EXPECT_EQ(params.StopWords[0], "NO");
  EXPECT_TRUE(params.SpaceChars == TTextIndexParams::DefaultSpaceChars());
}

}  // namespace
}  // namespace rizoda::cursortest
