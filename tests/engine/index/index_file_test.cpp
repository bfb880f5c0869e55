/*
 * Tests the index file's header page and page I/O end to end on real files in a temporary
 * directory. Covers creating and reopening, refusing wrong versions and impossible counts,
 * verifying descriptors, adding, deleting and renaming index descriptors, emptying, page bounds,
 * the size limit and scrambling of encrypted tables. Also covers temporary indexes, noticing
 * header writes from another process, and chained text-index parameter pages. Each test builds its
 * file through the fixture below and usually reads the raw bytes back to compare.
 */
#include "engine/index/index_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/scramble.h"
#include "index_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::ChildProcess;
using kvltest::ReadFileBytes;
using kvltest::Signal;
using kvltest::TempDir;
using testing::Definition;
using testing::TDefOptions;
using testing::TTestTable;

// Offset of a descriptor field in the header page.
constexpr std::size_t At(int slot, std::size_t field) {
  // Descriptors sit one after another from kIndexDescs, so slot s starts kIndexDescSize * s bytes
  // further in.
  return ih::kIndexDescs + kIndexDescSize * static_cast<std::size_t>(slot) + field;
}

// Returns the engine code of a thrown engine error, or 0 when the call completes. Any other
// exception passes through.
std::uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

class IndexFileTest : public ::testing::Test {
 protected:
  // The check table's shape plus a few more fields: 1 SNo (auto-increment),
  // 2 Book_ID integer, 3 Title string(20), 4 Note memo, 5 Price float.
  const TTestTable table{{kTypeInteger, kSubtypeAutoInc},
                         {kTypeInteger},
                         {kTypeString, 0, 20},
                         {kTypeBlob, kSubtypeMemo},
                         {kTypeFloat}};
  TempDir dir;
  TFileList list;
  TTableState state{.TableName = "ChkTBL"};
  // Every TIndexFile built by the fixture shares this path, the table state and the file list, so
  // a reopened file sees what an earlier one wrote.
  std::string name = dir.File("ChkTBL.IDX");

  std::unique_ptr<TIndexFile> NewFile() {
    return std::make_unique<TIndexFile>(name, &state, &list);
  }

  // A new file with a primary index on SNo, written.
  std::unique_ptr<TIndexFile> CreatePrimary() {
    auto f = NewFile();
    f->Create();
    // Field 1 is the auto-increment integer, so the primary key is 5 bytes.
    f->SetPrimaryIndex(Definition(table, "", {1}), table.Fields);
    f->WriteIndexHeader();
    return f;
  }

  std::string Bytes() { return ReadFileBytes(name); }
};

// --- New file, golden bytes ---------------------------------------------------------

TEST_F(IndexFileTest, NewTableHeaderIsOnePageOfKnownBytes) {
  auto f = NewFile();
  f->Create();
  EXPECT_TRUE(f->HeaderChanged());
  // Create only prepares the header in memory; the file stays empty until the first header write.
  EXPECT_EQ(Bytes().size(), 0u);  // nothing before the first header write
  f->SetPrimaryIndex(Definition(table, "", {1}), table.Fields);
  EXPECT_TRUE(f->WriteIndexHeader());
  // The second write returns false because nothing changed since the first.
  EXPECT_FALSE(f->WriteIndexHeader());
  EXPECT_TRUE(state.WrittenTo);

  std::string expected(kIndexPageSize, '\0');
  expected[0] = 1;          // ChangeCount after the first write
  expected[8] = 5;          // FormatVersion
  expected[9] = 1;          // NextPageNo
  expected[At(0, 31)] = 5;  // slot 0: KeySize 5 (indicator + int32)
  expected[At(0, 35)] = 1;  // Unique
  expected[At(0, 37)] = 1;  // KeyFieldCount
  expected[At(0, 54)] = 1;  // KeyFields[0] = SNo
  // Names are stored as a length byte followed by the text, for example 0x0B and then the 11
  // characters of "Sys Deleted". Slots 31 and 32 are the system slots.
  expected.replace(At(31, 0), 12, "\x0BSys Deleted");
  expected[At(31, 31)] = 5;
  expected.replace(At(32, 0), 9, "\x08Sys Text");
  expected[At(32, 31)] = 68;
  expected[At(32, 36)] = 3;  // FULL
  expected[3979] = 1;        // the writer's header-changed flag
  ASSERT_EQ(Bytes().size(), kIndexPageSize);
  const std::string actual = Bytes();
  // Compares byte by byte, so a failure names the first offset that differs.
  for (std::size_t i = 0; i < kIndexPageSize; ++i) {
    ASSERT_EQ(static_cast<int>(static_cast<unsigned char>(actual[i])),
              static_cast<int>(static_cast<unsigned char>(expected[i])))
        << "offset " << i;
  }
}

TEST_F(IndexFileTest, ReopenReadsTheHeaderAndEveryWriteCounts) {
  CreatePrimary()->Close();
  auto f = NewFile();
  f->Open();
  EXPECT_EQ(f->ChangeCount(), 1);
  EXPECT_FALSE(f->HeaderChanged());
  EXPECT_EQ(f->Desc(0).KeySize(), 5);
  EXPECT_EQ(f->Desc(kSysTextSlot).IndexName(), "Sys Text");
  // The forced rewrite raises the counter from 1 to 2 and clears the on-disk changed flag at 3979,
  // because the header itself had not changed.
  EXPECT_TRUE(f->WriteIndexHeader(true));  // forced rewrite of an unchanged header
  EXPECT_EQ(Bytes()[3979], 0);
  f->TouchIndexHeader();
  // Touching raises the counter from 2 to 3, and the write that follows raises it again to 4.
  EXPECT_EQ(f->ChangeCount(), 3);
  EXPECT_TRUE(f->WriteIndexHeader());
  EXPECT_EQ(f->ChangeCount(), 4);
  f->IncActiveRecordCount();
  f->DecActiveRecordCount();
  f->DecActiveRecordCount();
  EXPECT_EQ(f->ActiveRecordCount(), 0);  // never below zero
}

// --- Opening damaged files ---------------------------------------------------------------

TEST_F(IndexFileTest, OpenRefusesAForeignVersionAndAnImpossibleCount) {
  struct TCase {
    const char* Label;
    std::size_t Offset;
    std::string Bytes;
    std::uint16_t Code;
  };
  const TCase cases[] = {
      {"version 4", ih::kFormatVersion, "\x04", RIZODA_OLDVERSION},
      {"33 secondary indexes", ih::kSecondaryCount, "\x21", RIZODA_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    // Each case starts from a fresh valid file and changes a single byte.
    SCOPED_TRACE(c.Label);
    CreatePrimary()->Close();
    kvltest::PatchFileBytes(name, static_cast<long>(c.Offset), c.Bytes);
    auto f = NewFile();
    try {
      f->Open();
      ADD_FAILURE() << "opened";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, c.Code);
      EXPECT_EQ(e.ContextTable, "ChkTBL");
    }
    // A refused open leaves the object closed, and the error carries the table's name.
    EXPECT_FALSE(f->Opened());
  }
  // One hundred zero bytes are shorter than a header page, so the read itself fails.
  kvltest::WriteFileBytes(name, std::string(100, '\0'));
  auto f = NewFile();
  EXPECT_EQ(CodeOf([&] { f->Open(); }), RIZODA_READERR);
}

// --- Verification -----------------------------------------------------------------------

TEST_F(IndexFileTest, VerificationRejectsEveryInconsistency) {
  struct TCase {
    const char* Label;
    std::function<void(TIndexHeaderView&)> Spoil;
  };
  const auto desc = [](TIndexHeaderView& h, int slot) { return h.Desc(slot); };
  // Each case spoils one field of an otherwise valid header. Open accepts the file, and only the
  // explicit verification must refuse it.
  const TCase cases[] = {
      {"primary slot with a name", [&](TIndexHeaderView& h) { desc(h, 0).SetIndexName("X"); }},
      {"primary not unique", [&](TIndexHeaderView& h) { desc(h, 0).SetUnique(false); }},
      {"name starting with a digit", [&](TIndexHeaderView& h) { desc(h, 1).SetIndexName("1st"); }},
      {"two names differing in case only",
       [&](TIndexHeaderView& h) { desc(h, 2).SetIndexName(" byTITLE "); }},
      {"a gap in the key fields",
       [&](TIndexHeaderView& h) {
         // Key field 1 is zero while key field 2 is set, leaving a hole in the list.
         desc(h, 1).SetKeyField(1, 0);
         desc(h, 1).SetKeyField(2, 2);
       }},
      {"17 key fields", [&](TIndexHeaderView& h) { desc(h, 1).SetKeyFieldCount(17); }},
      {"unknown key field", [&](TIndexHeaderView& h) { desc(h, 1).SetKeyField(0, 9); }},
      {"BLOB key field", [&](TIndexHeaderView& h) { desc(h, 2).SetKeyField(0, 4); }},
      {"key size not the fields' sum", [&](TIndexHeaderView& h) { desc(h, 1).SetKeySize(25); }},
      {"root page beyond the file", [&](TIndexHeaderView& h) { desc(h, 1).SetRootPage(1); }},
      {"negative free page", [&](TIndexHeaderView& h) { desc(h, 0).SetFreePage(-3); }},
      {"31 secondary indexes", [&](TIndexHeaderView& h) { h.SetSecondaryCount(31); }},
      {"text index on an integer",
       [&](TIndexHeaderView& h) {
         desc(h, kSysTextSlot).SetKeyField(0, 2);
         desc(h, kSysTextSlot).SetKeyFieldCount(1);
       }},
      {"text index parameter page beyond the file",
       [&](TIndexHeaderView& h) { desc(h, kSysTextSlot).SetParamPage(7); }},
      {"Sys Deleted root beyond the file",
       [&](TIndexHeaderView& h) { desc(h, kSysDeletedSlot).SetRootPage(2); }},
      {"Sys Deleted key size",
       [&](TIndexHeaderView& h) { desc(h, kSysDeletedSlot).SetKeySize(9); }},
      {"next page number 0", [&](TIndexHeaderView& h) { h.SetNextPageNo(0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto f = NewFile();
    f->Create();
    f->SetPrimaryIndex(Definition(table, "", {1}), table.Fields);
    f->AddIndexDesc(Definition(table, "ByTitle", {3, 2}, {.Unique = false}), table.Fields);
    f->AddIndexDesc(Definition(table, "ByBook", {2}), table.Fields);
    // The text index covers the title and memo fields, with its fixed key size and full
    // compression, so the base header also exercises the system text slot.
    TIndexDescBytes text = Definition(table, "Sys Text", {3, 4});
    TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
    TIndexDescView(text.data()).SetCompression(kCompressFull);
    f->SetIndexDesc(kSysTextSlot, text);
    f->WriteIndexHeader();
    // The unspoiled header must verify; otherwise every later failure would prove nothing.
    EXPECT_NO_THROW(f->VerifyIndexHeader(table.Fields));
    f->Close();

    std::string bytes = Bytes();
    TIndexHeaderView h(reinterpret_cast<std::uint8_t*>(bytes.data()));
    c.Spoil(h);
    kvltest::WriteFileBytes(name, bytes);
    f->Open();
    try {
      f->VerifyIndexHeader(table.Fields);
      ADD_FAILURE() << "verified";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, RIZODA_HEADERCORRUPT);
      EXPECT_EQ(e.ContextTable, "ChkTBL");
    }
    f->Close();
  }
}

TEST_F(IndexFileTest, VerificationAcceptsATableWithoutPrimaryIndexWhoseOldFieldIsGone) {
  auto f = NewFile();
  f->Create();
  f->SetPrimaryIndex(Definition(table, "", {}), table.Fields);
  EXPECT_TRUE(f->NoPrimaryIndex());
  f->WriteIndexHeader();
  f->Close();
  std::string bytes = Bytes();
  // With no primary index, slot 0's key fields are not checked against the table, so an unknown
  // field 99 still verifies.
  TIndexHeaderView(reinterpret_cast<std::uint8_t*>(bytes.data())).Desc(0).SetKeyField(0, 99);
  TIndexHeaderView(reinterpret_cast<std::uint8_t*>(bytes.data())).Desc(0).SetKeyFieldCount(1);
  kvltest::WriteFileBytes(name, bytes);
  f->Open();
  EXPECT_NO_THROW(f->VerifyIndexHeader(table.Fields));
}

// --- Descriptor operations ----------------------------------------------------------------

TEST_F(IndexFileTest, AddIndexDescChecksInOrderAndLeavesTheHeaderAlone) {
  auto f = CreatePrimary();
  f->AddIndexDesc(Definition(table, "ByTitle", {3}, {.Unique = false}), table.Fields);
  TIndexDescBytes seventeen = Definition(table, "Many", {2});
  TIndexDescView(seventeen.data()).SetKeyFieldCount(17);
  TIndexDescBytes bad_size = Definition(table, "Sized", {2});
  TIndexDescView(bad_size.data()).SetKeySize(4);
  struct TCase {
    const char* Label;
    TIndexDescBytes Def;
    std::uint16_t Code;
  };
  const TCase cases[] = {
      {"17 key fields", seventeen, RIZODA_INDEXLIMIT},
      {"empty name", Definition(table, "  ", {2}), RIZODA_INDEXNAMEREQUIRED},
      {"digit first", Definition(table, "9Lives", {2}), RIZODA_INVALIDINDEXNAME},
      {"same name in another case", Definition(table, " bytitle", {2}), RIZODA_INDEXEXISTS},
      {"BLOB key field", Definition(table, "ByNote", {2, 4}), RIZODA_SEARCHCOLREQD},
      {"unknown field", Definition(table, "Ghost", {7}), RIZODA_INVALIDIDXDESC},
      {"key size not the fields' sum", bad_size, RIZODA_INVALIDKEY},
  };
  // A snapshot of the header, so each refused add can be shown to leave it byte for byte
  // unchanged.
  const std::vector<std::uint8_t> before(f->HeaderBytes().begin(), f->HeaderBytes().end());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      f->AddIndexDesc(c.Def, table.Fields);
      ADD_FAILURE() << "added";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, c.Code);
      if (c.Code == RIZODA_SEARCHCOLREQD) {
        // The BLOB error names the memo field, the fourth in the table.
        EXPECT_EQ(e.ContextField, "F4");
      }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(f->HeaderBytes().begin(), f->HeaderBytes().end()), before);
  }
  // After the one successful add at slot 1, new indexes take slots 2 and 3. A name starting with
  // an underscore is accepted.
  EXPECT_EQ(f->AddIndexDesc(Definition(table, "_ByBook", {2}), table.Fields), 2);
  EXPECT_EQ(f->AddIndexDesc(Definition(table, "\x8F\x91\x96\xBC", {2}), table.Fields), 3);  // 書名
}

TEST_F(IndexFileTest, ThirtyFirstSecondaryIndexIsRefused) {
  auto f = CreatePrimary();
  // Thirty secondary indexes fill slots 1 through 30.
  for (int i = 1; i <= 30; ++i) {
    f->AddIndexDesc(Definition(table, "I" + std::to_string(i), {2}), table.Fields);
  }
  EXPECT_EQ(CodeOf([&] { f->AddIndexDesc(Definition(table, "I31", {2}), table.Fields); }),
            RIZODA_INDEXLIMIT);
  // Hitting the limit leaves the system slot after the secondaries untouched.
  EXPECT_EQ(f->Desc(kSysDeletedSlot).IndexName(), "Sys Deleted");
}

TEST_F(IndexFileTest, PrimaryIndexIsDefinedOnce) {
  auto f = NewFile();
  f->Create();
  // A memo cannot be a key, and the refused definition leaves slot 0 blank, with key size 0.
  EXPECT_EQ(CodeOf([&] { f->SetPrimaryIndex(Definition(table, "", {4}), table.Fields); }),
            RIZODA_SEARCHCOLREQD);
  EXPECT_EQ(f->Desc(0).KeySize(), 0);
  f->SetPrimaryIndex(Definition(table, "", {2, 3}), table.Fields);
  EXPECT_FALSE(f->NoPrimaryIndex());
  // The key size sums the fields: 5 for the integer plus 22 for the string(20).
  EXPECT_EQ(f->Desc(0).KeySize(), 5 + 22);
  EXPECT_EQ(CodeOf([&] { f->SetPrimaryIndex(Definition(table, "", {2}), table.Fields); }),
            RIZODA_PRIMARYKEYREDEFINE);
}

TEST_F(IndexFileTest, DeletingSecondaryIndexThreeOfThirty) {
  auto f = CreatePrimary();
  for (int i = 1; i <= 30; ++i) {
    f->AddIndexDesc(Definition(table, "I" + std::to_string(i), {2}), table.Fields);
  }
  f->WriteIndexHeader();
  // Deleting slot 3 moves slots 4..30 down by one.
  f->DeleteIndexDesc(3, true);
  EXPECT_TRUE(f->HeaderChanged());
  ASSERT_EQ(f->SecondaryCount(), 29);
  std::vector<std::string> names;
  for (int s = 1; s <= 29; ++s) names.emplace_back(f->Desc(s).IndexName());
  EXPECT_EQ(names[1], "I2");
  EXPECT_EQ(names[2], "I4");
  EXPECT_EQ(names[28], "I30");               // the former slot 30 is slot 29
  EXPECT_EQ(f->Desc(30).IndexName(), "I3");  // saved past the slots in use
  EXPECT_EQ(f->Desc(kSysDeletedSlot).IndexName(), "Sys Deleted");
  EXPECT_FALSE(f->IndexNameExists("I3"));
  // Slot 30 is no longer in use after the shift, and system slots cannot be deleted.
  EXPECT_EQ(CodeOf([&] { f->DeleteIndexDesc(30, true); }), RIZODA_INVALIDINDEXDELETE);
  EXPECT_EQ(CodeOf([&] { f->DeleteIndexDesc(kSysTextSlot, true); }), RIZODA_INVALIDINDEXDELETE);
}

TEST_F(IndexFileTest, NamesAreFoundWithoutRegardToCaseOrBlanks) {
  auto f = CreatePrimary();
  f->AddIndexDesc(Definition(table, "ByTitle", {3}, {.Unique = false}), table.Fields);
  // Names match regardless of case and of blanks around them; the empty name stands for the
  // primary index in slot 0.
  EXPECT_EQ(f->FindIndexName(" BYTITLE "), 1);
  EXPECT_EQ(f->FindIndexName(""), 0);  // the primary index
  EXPECT_TRUE(f->IndexNameExists("bytitle"));
  EXPECT_FALSE(f->IndexNameExists("Sys Text"));  // system slots are not searched
  // Renaming passes the current key fields back unchanged, so only the name differs.
  f->RenameIndexDesc(1, "ByName", f->GetKeyFields(1));
  EXPECT_EQ(f->FindIndexName("byname"), 1);
}

TEST_F(IndexFileTest, DroppingThePrimaryIndexKeepsItsFreeChain) {
  CreatePrimary()->Close();
  // Patches bytes into slot 0's descriptor starting at its free-page field. The expected
  // descriptor below shows which of them must survive the drop.
  kvltest::PatchFileBytes(name, At(0, idd::kFreePage),
                          std::string("\x03\0\0\0\x00\x09\x04\0\0\0", 10));
  auto f = NewFile();
  f->Open();
  // Dropping the primary index clears its definition but keeps the free-page link, the
  // parameter-page link and the reserved byte, so pages already chained are not lost.
  f->DeleteIndexDesc(0, false);
  EXPECT_TRUE(f->NoPrimaryIndex());
  EXPECT_TRUE(f->HeaderChanged());
  TIndexDescBytes expected{};
  PutLEI32(expected.data() + idd::kFreePage, 3);
  PutLEI32(expected.data() + idd::kParamPage, 4);
  expected[idd::kReserved95] = 9;
  EXPECT_EQ(f->GetIndexDesc(0), expected);
  // A slot number past every descriptor yields an all-zero descriptor rather than an error.
  EXPECT_EQ(f->GetIndexDesc(255), TIndexDescBytes{});
}

TEST_F(IndexFileTest, SetIndexDescKeepsTheChainsAndClearsTheRoot) {
  auto f = CreatePrimary();
  for (int i = 0; i < 3; ++i) f->AppendPageNo(false);
  // Gives the text slot real chain values in the file before its definition is replaced.
  f->SetRootPage(kSysTextSlot, 1);
  f->SetFreePage(kSysTextSlot, 2);
  f->SetParamPage(3);
  TIndexDescBytes text = Definition(table, "Sys Text", {3});
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  // The 77 passed in is ignored: the new definition starts with no root, while the existing free
  // chain (2) and parameter page (3) are kept and the reserved byte is cleared.
  TIndexDescView(text.data()).SetRootPage(77);
  text[idd::kReserved102] = 5;
  f->SetIndexDesc(kSysTextSlot, text);
  EXPECT_EQ(f->RootPage(kSysTextSlot), 0);
  EXPECT_EQ(f->FreePage(kSysTextSlot), 2);
  EXPECT_EQ(f->ParamPage(), 3);
  EXPECT_EQ(f->Desc(kSysTextSlot).KeyField(0), 3);
  EXPECT_EQ(f->GetIndexDesc(kSysTextSlot)[idd::kReserved102], 0);
}

// --- Emptying, pages, encryption ------------------------------------------------------------

TEST_F(IndexFileTest, EmptyingCutsTheFileAndKeepsEveryDescriptor) {
  auto f = CreatePrimary();
  f->AddIndexDesc(Definition(table, "ByTitle", {3}, {.Unique = false}), table.Fields);
  std::vector<std::uint8_t> pages(3 * kIndexPageSize, 0x11);
  const std::int32_t first = f->AppendPageNo(false);
  f->AppendPageNo(false);
  f->AppendPageNo(false);
  // Three filler pages make the file four pages long, header included.
  f->WritePageImages(first, false, pages.data(), 3);
  f->SetRootPage(0, 1);
  f->SetRootPage(1, 2);
  f->SetFreePage(1, 3);
  f->SetActiveRecordCount(2);
  f->WriteIndexHeader();
  ASSERT_EQ(Bytes().size(), 4 * kIndexPageSize);

  // Emptying cuts the file back to its header page right away, and also clears every root, every
  // free chain and the active record count.
  f->EmptyIndexFile();
  EXPECT_TRUE(f->HeaderChanged());
  EXPECT_EQ(Bytes().size(), kIndexPageSize);
  f->WriteIndexHeader();
  f->Close();
  f->Open();
  EXPECT_EQ(f->NextPageNo(), 1);
  EXPECT_EQ(f->ActiveRecordCount(), 0);
  EXPECT_EQ(f->SecondaryCount(), 1);
  EXPECT_EQ(f->Desc(1).IndexName(), "ByTitle");
  for (int s = 0; s < kIndexSlotCount; ++s) {
    EXPECT_EQ(f->RootPage(s), 0);
    EXPECT_EQ(f->FreePage(s), 0);
  }
  // The emptied header still verifies against the table.
  EXPECT_NO_THROW(f->VerifyIndexHeader(table.Fields));
}

TEST_F(IndexFileTest, PagesOutsideTheFileAreRefused) {
  auto f = CreatePrimary();
  std::array<std::uint8_t, kIndexPageSize> image{};
  // Page 0 is the header and page 1 has not been appended yet, so neither can be read as an index
  // page.
  EXPECT_EQ(CodeOf([&] { f->ReadPageImage(0, false, image.data()); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { f->ReadPageImage(1, false, image.data()); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { f->WritePageImages(1, false, image.data(), 1); }), RIZODA_INDEXCORRUPT);
  EXPECT_EQ(f->AppendPageNo(false), 1);
  image[0] = kPageRootLeaf;
  f->WritePageImages(1, false, image.data(), 1);
  std::array<std::uint8_t, kIndexPageSize> back{};
  f->ReadPageImage(1, false, back.data());
  EXPECT_EQ(back, image);
  // A page appended but never written reads short.
  EXPECT_EQ(f->AppendPageNo(false), 2);
  // Page 2 has a number but no bytes in the file, so reading it comes up short.
  EXPECT_EQ(CodeOf([&] { f->ReadPageImage(2, false, back.data()); }), RIZODA_READERR);
}

TEST_F(IndexFileTest, TheFileStopsGrowingAtFourBillionBytes) {
  CreatePrimary()->Close();
  std::uint8_t next[4];
  PutLEI32(next, 976561);  // the last page that fits below 4,000,000,000 bytes
  // Puts the next page number straight into the header, instead of appending nearly a million
  // pages.
  kvltest::PatchFileBytes(name, ih::kNextPageNo, std::string(reinterpret_cast<char*>(next), 4));
  auto f = NewFile();
  f->Open();
  EXPECT_EQ(f->AppendPageNo(false), 976561);
  EXPECT_EQ(CodeOf([&] { f->AppendPageNo(false); }), RIZODA_TABLEFULL);
  // The refused append leaves the next page number where the successful one put it.
  EXPECT_EQ(f->NextPageNo(), 976562);
}

TEST_F(IndexFileTest, EncryptedTablesScrambleEveryPageImage) {
  state.Encrypted = true;
  auto f = CreatePrimary();
  const std::string scrambled = Bytes();
  std::string plain = scrambled;
  // Scrambling the scrambled bytes again with the same seed restores the plain header, so the test
  // can read fields that are unreadable on disk.
  ScrambleBytes(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(), kDataSeed);
  EXPECT_EQ(plain[ih::kFormatVersion], 5);
  EXPECT_EQ(plain.substr(At(31, 1), 11), "Sys Deleted");
  EXPECT_NE(scrambled[ih::kFormatVersion], 5);

  std::array<std::uint8_t, kIndexPageSize> image{};
  image[0] = kPageRootLeaf;
  image[100] = 0x5A;
  f->WritePageImages(f->AppendPageNo(false), false, image.data(), 1);
  std::string page = Bytes().substr(kIndexPageSize);
  ScrambleBytes(reinterpret_cast<std::uint8_t*>(page.data()), page.size(), kDataSeed);
  // Data pages are scrambled too, not only the header.
  EXPECT_EQ(static_cast<std::uint8_t>(page[100]), 0x5A);
  f->WriteIndexHeader();
  f->Close();
  f->Open();
  EXPECT_EQ(f->Desc(0).KeySize(), 5);
  std::array<std::uint8_t, kIndexPageSize> back{};
  f->ReadPageImage(1, false, back.data());
  // After a reopen, both the header and the page read back as written.
  EXPECT_EQ(back, image);
}

// --- Temporary indexes ---------------------------------------------------------------------

TEST_F(IndexFileTest, TemporaryIndexesLiveInTheirOwnFileAndNeverReachTheHeader) {
  auto f = CreatePrimary();
  f->AddIndexDesc(Definition(table, "ByTitle", {3}, {.Unique = false}), table.Fields);
  const int temp =
      f->AddIndexDesc(Definition(table, "Scratch", {2}, {.Temporary = true}), table.Fields);
  // A temporary index takes the next slot number, like any other index.
  EXPECT_EQ(temp, 2);
  ASSERT_TRUE(f->HasTempFile());
  // A regular index added after a temporary one still reaches the disk.
  f->AddIndexDesc(Definition(table, "ByBook", {2}), table.Fields);
  // Page numbers for temporary indexes come from their own file, which starts at 1 while the
  // regular file does not move.
  EXPECT_EQ(f->AppendPageNo(true), 1);
  EXPECT_EQ(f->NextPageNo(), 1);  // the regular file does not grow
  std::array<std::uint8_t, kIndexPageSize> image{};
  image[7] = 1;
  f->WritePageImages(1, true, image.data(), 1);
  f->WriteIndexHeader();

  const std::string bytes = Bytes();
  // On disk, the temporary slot is skipped: ByBook is written at slot 2, slot 3 is left zero and
  // the secondary count is 2.
  EXPECT_EQ(bytes[ih::kSecondaryCount], 2);
  EXPECT_EQ(bytes.substr(At(2, 1), 6), "ByBook");
  EXPECT_EQ(bytes.substr(At(3, 0), kIndexDescSize), std::string(kIndexDescSize, '\0'));
  EXPECT_EQ(f->SecondaryCount(), 3);  // in memory it is still there
  EXPECT_EQ(f->Desc(2).IndexName(), "Scratch");

  f->Close();
  // Closing removes the temporary file, so only the index file remains in the directory.
  EXPECT_FALSE(f->HasTempFile());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"ChkTBL.IDX"});
}

// --- Two programs -----------------------------------------------------------------------------

TEST_F(IndexFileTest, AnotherProgramsHeaderWriteIsNoticed) {
  CreatePrimary()->Close();
  auto f = NewFile();
  f->Open();
  EXPECT_FALSE(f->IndexHeaderChangedOnDisk());
  Signal done;
  ChildProcess child([&] {
    TFileList own;
    TTableState theirs{.TableName = "ChkTBL"};
    TIndexFile other(name, &theirs, &own);
    other.Open();
    other.SetActiveRecordCount(41);
    other.AddIndexDesc(Definition(table, "ByBook", {2}), table.Fields);
    other.WriteIndexHeader();
    other.Close();
    done.Send();
    return 0;
  });
  // Waits for the child to report that it wrote and closed the file before the parent looks.
  ASSERT_EQ(done.Wait(), '!');
  EXPECT_EQ(child.Wait(), 0);
  // The child's write moved the header counter, so the parent rereads the whole header: the record
  // count, the new ByBook index and the counter 2.
  EXPECT_TRUE(f->IndexHeaderChangedOnDisk());
  EXPECT_EQ(f->ActiveRecordCount(), 41);
  EXPECT_EQ(f->FindIndexName("ByBook"), 1);
  EXPECT_EQ(f->ChangeCount(), 2);
  // Once the new header has been taken, the same check reports no further change.
  EXPECT_FALSE(f->IndexHeaderChangedOnDisk());
}

// The check compares only the counter; whenever it moved the whole header is
// read and checked again, so another program's damaged header is refused.
TEST_F(IndexFileTest, AnotherProgramsDamagedHeaderIsRefusedWhenTheCounterMoves) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t byte;
    std::uint16_t code;
  } cases[] = {
      {"format version 4", ih::kFormatVersion, 4, RIZODA_OLDVERSION},
      {"33 secondary indexes", ih::kSecondaryCount, 33, RIZODA_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreatePrimary()->Close();
    auto f = NewFile();
    f->Open();
    ChildProcess child([&] {
      // Counter 1 -> 2, the damage beside it, as another program's write.
      kvltest::PatchFileBytes(name, ih::kChangeCount, std::string("\x02", 1));
      kvltest::PatchFileBytes(name, static_cast<long>(c.offset),
                              std::string(1, static_cast<char>(c.byte)));
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
    // Rereading the damaged header fails with the same code as opening a damaged file would.
    EXPECT_EQ(CodeOf([&] { f->IndexHeaderChangedOnDisk(); }), c.code);
    EXPECT_EQ(f->ChangeCount(), 1);  // the damaged header was not taken
    f->Close();
  }
}

TEST_F(IndexFileTest, AnotherProgramsWriteToAnEncryptedHeaderIsNoticed) {
  state.Encrypted = true;
  CreatePrimary()->Close();
  auto f = NewFile();
  f->Open();
  EXPECT_FALSE(f->IndexHeaderChangedOnDisk());
  ChildProcess child([&] {
    TFileList own;
    TTableState theirs{.TableName = "ChkTBL", .Encrypted = true};
    TIndexFile other(name, &theirs, &own);
    other.Open();
    other.SetActiveRecordCount(7);
    other.WriteIndexHeader();
    other.Close();
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  // The counter is read through the scrambling, so the change is still noticed.
  EXPECT_TRUE(f->IndexHeaderChangedOnDisk());
  EXPECT_EQ(f->ActiveRecordCount(), 7);
  EXPECT_EQ(f->ChangeCount(), 2);
  EXPECT_FALSE(f->IndexHeaderChangedOnDisk());
}

// --- Text-index parameter pages ---------------------------------------------------------------

TEST_F(IndexFileTest, DefaultTextParametersNeedNoPage) {
  auto f = CreatePrimary();
  // Default parameters are not written to any page, so the call returns false and the file stays
  // one page long.
  EXPECT_FALSE(f->WriteTextIndexParams(TTextIndexParams()));
  f->WriteIndexHeader();
  EXPECT_EQ(Bytes().size(), kIndexPageSize);
  TTextIndexParams params;
  // Clears the stop words first, so reading has to restore the defaults rather than leave the
  // cleared list in place.
  params.StopWords.Clear();
  f->ReadTextIndexParams(params);
  EXPECT_TRUE(params.IsDefault());
}

TEST_F(IndexFileTest, TextParametersTravelThroughTheirChain) {
  state.Encrypted = true;
  auto f = CreatePrimary();
  TTextIndexParams many;
  for (int i = 0; i < 200; ++i)
    many.StopWords.Add("WORD" + std::to_string(1000 + i) + std::string(40, 'x'));
  many.SpaceChars.Add('!');
  // The words need three chained pages, numbers 1 to 3, starting from the parameter page.
  ASSERT_TRUE(f->WriteTextIndexParams(many));  // 222 words of ~50 bytes: 3 pages
  EXPECT_EQ(f->ParamPage(), 1);
  EXPECT_EQ(f->NextPageNo(), 4);
  f->WriteIndexHeader();
  f->Close();
  f->Open();
  // Verification also checks the parameter chain, which must stay within the file.
  EXPECT_NO_THROW(f->VerifyIndexHeader(table.Fields));
  TTextIndexParams back;
  f->ReadTextIndexParams(back);
  ASSERT_EQ(back.StopWords.Count(), many.StopWords.Count());
  EXPECT_TRUE(back.SpaceChars == many.SpaceChars);

  // Back to the defaults: one page is reused, two go to the free chain.
  ASSERT_TRUE(f->WriteTextIndexParams(TTextIndexParams()));
  EXPECT_EQ(f->ParamPage(), 1);
  EXPECT_EQ(f->NextPageNo(), 4);
  EXPECT_EQ(f->FreePage(kSysTextSlot), 3);
  f->ReadTextIndexParams(back);
  EXPECT_TRUE(back.IsDefault());
  std::array<std::uint8_t, kIndexPageSize> image;
  f->ReadPageImage(3, false, image.data());
  // Page 3, at the head of the free chain, links on to page 2 and keeps its parameter page type.
  EXPECT_EQ(TPageHeaderView(image.data()).NextPage(), 2);
  EXPECT_EQ(TPageHeaderView(image.data()).PageType(), kPageParams);
}

TEST_F(IndexFileTest, DamagedParameterChainsRaiseIndexCorruption) {
  struct TCase {
    const char* Label;
    std::size_t Offset;  // in the file
    std::string Bytes;
  };
  // Each case patches page 1, the first page of the parameter chain.
  const TCase cases[] = {
      {"a page of another kind", kIndexPageSize + ph::kPageType, std::string("\x02", 1)},
      {"a link beyond the file", kIndexPageSize + ph::kNextPage, std::string("\x09\0\0\0", 4)},
      {"a loop", kIndexPageSize + ph::kNextPage, std::string("\x01\0\0\0", 4)},
      {"a word longer than a page", kIndexPageSize + ph::kEntries + 4,
       std::string("\xFF\xFF\0\0", 4)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto f = CreatePrimary();
    TTextIndexParams params;
    // One hundred words of about 53 bytes fill more than one page, so page 1 has a next link to
    // damage.
    for (int i = 0; i < 100; ++i)
      params.StopWords.Add("W" + std::to_string(i) + std::string(50, 'y'));
    ASSERT_TRUE(f->WriteTextIndexParams(params));
    f->WriteIndexHeader();
    f->Close();
    kvltest::PatchFileBytes(name, static_cast<long>(c.Offset), c.Bytes);
    f->Open();
    TTextIndexParams back;
    EXPECT_EQ(CodeOf([&] { f->ReadTextIndexParams(back); }), RIZODA_INDEXCORRUPT);
    // A failed read leaves the parameters at their defaults.
    EXPECT_TRUE(back.IsDefault());
    f->Close();
  }
}

// --- Pages through the file ---------------------------------------------------------------------

TEST_F(IndexFileTest, PagesAreWrittenInRunsAndCheckedWhenRead) {
  state.Encrypted = true;
  auto f = CreatePrimary();
  const TPageFormat format = f->PageFormat(0);
  TPage a, b;
  a.Setup(format);
  b.Setup(format);
  a.SetPageNo(f->AppendPageNo(false));
  b.SetPageNo(f->AppendPageNo(false));
  a.SetPageType(kPageLeaf);
  b.SetPageType(kPageLeaf);
  a.SetNextPage(b.PageNo());
  b.SetPrevPage(a.PageNo());
  const std::uint8_t k1[5] = {1, 0x80, 0, 0, 1}, k2[5] = {1, 0x80, 0, 0, 2};
  a.InsertEntry(1, k1, 1);
  b.InsertEntry(1, k2, 2);
  a.SetModified(true);
  b.SetModified(true);
  TPage* run[] = {&a, &b};
  // Both pages go out in one call as a run of consecutive page numbers; writing clears their
  // modified flags and grows the file to three pages.
  f->WritePages(run, false);
  EXPECT_FALSE(a.Modified());
  EXPECT_EQ(Bytes().size(), 3 * kIndexPageSize);

  TPage back;
  back.Setup(format);
  // The page is read back and checked: page 2 keeps its link to page 1 and its record 2.
  f->ReadPage(back, 2, false);
  EXPECT_EQ(back.PrevPage(), 1);
  EXPECT_EQ(back.Value(1), 2);
  TPage* out_of_order[] = {&b, &a};
  // A run whose page numbers are not in ascending order is refused.
  EXPECT_EQ(CodeOf([&] { f->WritePages(out_of_order, false); }), RIZODA_INDEXCORRUPT);

  // An entry count beyond the page's capacity, scrambled as the file is:
  // scrambling a page of zeros gives the bytes every image is XORed with.
  std::array<std::uint8_t, kIndexPageSize> mask{};
  ScrambleBytes(mask.data(), kIndexPageSize, kDataSeed);
  // XORs the wanted count bytes with the mask, so that after unscrambling the page reads back with
  // an entry count beyond its capacity.
  const std::string count{static_cast<char>(0xFF ^ mask[ph::kEntryCount]),
                          static_cast<char>(0x0F ^ mask[ph::kEntryCount + 1])};
  kvltest::PatchFileBytes(name, kIndexPageSize + ph::kEntryCount, count);
  try {
    f->ReadPage(back, 1, false);
    ADD_FAILURE() << "read";
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, RIZODA_INDEXCORRUPT);
    EXPECT_EQ(e.ContextTable, "ChkTBL");
  }
}

}  // namespace
}  // namespace rizoda
