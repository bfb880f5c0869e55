// Navigation edge cases: the empty table, one record, ranges that hold
// nothing, key searches at the ends, positions outside the count, physical
// order, options of an open cursor, sharing and read-only files, field
// access, and a lost index file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/byte_order.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

class CursorNavigation : public CursorFixture {
 protected:
  // The check table with `ids` as Book_ID values (SNo 1, 2, ...).
  std::unique_ptr<TDataCursor> Filled(std::initializer_list<std::int32_t> ids,
                                      const std::string& name = "ChkTBL",
                                      TTableCreateDefinition d = CheckTable()) {
    Create(name, d);
    auto c = Open(name);
    std::vector<std::vector<std::uint8_t>> records;
    for (std::int32_t id : ids) {
      // A negative id adds an all-zero record of RecordSize bytes in place of one with Book_ID
      // set, so a test can add a blank row.
      records.push_back(id < 0 ? std::vector<std::uint8_t>(c->RecordSize(), 0)
                               : Ints(*c, {{2, id}}));
    }
    // An empty id list skips AddRecords, so the cursor is on a table that was created but never
    // written.
    if (!records.empty()) AddRecords(*c, records);
    // The cursor is returned before the first record, so a test's first GetNextRecord yields SNo
    // 1.
    c->MoveToBegin();
    return c;
  }

  // RecordRowId reads the cursor's current record buffer, so the result only matters after a move
  // that returned 0.
  std::int32_t Sno(const TDataCursor& c) const { return RecordRowId(c.CurrentRecord()); }

  // The check table with a string field Code (3) and a unique index on it.
  static TTableCreateDefinition WithCodeIndex() {
    TTableCreateDefinition d = CheckTable();
    d.Fields.push_back(Field(3, "Code", kTypeString, 0, 5));
    d.SecondaryIndexes = {Index({.Name = "ByCode", .Fields = {3}})};
    return d;
  }

  // The check table with a second index on Book_ID.
  static TTableCreateDefinition WithBookIndex(bool unique) {
    TTableCreateDefinition d = CheckTable();
    // The unique flag is passed through, so one helper can build either kind of second index.
    d.SecondaryIndexes = {Index({.Name = "ByBook", .Fields = {2}, .Unique = unique})};
    return d;
  }
};

// An empty table leaves the cursor on both cracks at once, so each move reports the end it faces
// and GetCurrentRecord reports that there is no current record. Counts and sequence number stay at
// 0.
TEST_F(CursorNavigation, EmptyTableIsNowhere) {
  auto c = Filled({});
  std::vector<std::uint8_t> buffer(c->RecordSize(), 0xAA);
  EXPECT_TRUE(c->AtBOF());
  EXPECT_TRUE(c->AtEOF());
  EXPECT_EQ(c->GetNextRecord(buffer.data()), RIZODA_EOF);
  EXPECT_EQ(c->GetPriorRecord(buffer.data()), RIZODA_BOF);
  EXPECT_EQ(c->GetCurrentRecord(buffer.data()), RIZODA_NOCURRREC);
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_EQ(c->GetSequenceNumber(), 0);
  c->MoveToEnd();
  EXPECT_TRUE(c->AtBOF() && c->AtEOF());
  EXPECT_FALSE(c->GotoSequenceNumber(1));
  std::array<std::uint8_t, 5> key{1, 0x80, 0, 0, 1};
  // Even with the nearest flag set, a key search on an empty table finds nothing to stand on, and
  // the cursor stays on both cracks.
  EXPECT_FALSE(c->FindKey(true, key.data(), nullptr, 0, true, 0));
  EXPECT_TRUE(c->AtBOF() && c->AtEOF());
}

TEST_F(CursorNavigation, OneRecord) {
  auto c = Filled({42});
  std::vector<std::uint8_t> buffer(c->RecordSize());
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(IntField(*c, buffer.data(), 2), 42);
  EXPECT_EQ(c->GetSequenceNumber(), 1);
  EXPECT_EQ(c->GetNextRecord(buffer.data()), RIZODA_EOF);
  // Once the cursor has run off the end, GetCurrentRecord reports EOF and zero-fills the buffer
  // instead of leaving the last record in it. The next line checks that.
  EXPECT_EQ(c->GetCurrentRecord(buffer.data()), RIZODA_EOF);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(c->RecordSize(), 0));
  // From the EOF crack, one step back lands on the only record, and the step after that reaches
  // BOF.
  EXPECT_EQ(c->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(c->GetPriorRecord(buffer.data()), RIZODA_BOF);
}

TEST_F(CursorNavigation, InvertedRangeShowsNothing) {
  auto c = Filled({10, 20, 30, 40});
  // The lower bound SNo 3 is above the upper bound SNo 2, so the range holds no record.
  // CancelRange brings all four back.
  auto lo = Ints(*c, {{1, 3}});
  auto hi = Ints(*c, {{1, 2}});
  c->SetRange(false, lo.data(), 0, hi.data(), 0);
  c->MoveToBegin();
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_TRUE(c->AtBOF() && c->AtEOF());
  EXPECT_EQ(c->GetNextRecord(nullptr), RIZODA_EOF);
  c->CancelRange();
  EXPECT_EQ(c->GetRecordCount(), 4);
}

TEST_F(CursorNavigation, RangeOnPrimaryCountsAndNumbersInside) {
  auto c = Filled({10, 20, 30, 40, 50});
  auto lo = Ints(*c, {{1, 2}});
  auto hi = Ints(*c, {{1, 4}});
  c->SetRange(false, lo.data(), 0, hi.data(), 0);
  c->MoveToBegin();
  // The range runs from SNo 2 to SNo 4 inclusive, which gives 3 records. Sequence numbers count
  // from 1 inside the range, so GotoSequenceNumber(3) lands on SNo 4.
  EXPECT_EQ(c->GetRecordCount(), 3);
  std::vector<std::int32_t> seen;
  while (c->GetNextRecord(nullptr) == 0) {
    seen.push_back(Sno(*c));
    EXPECT_EQ(c->GetSequenceNumber(), static_cast<std::int32_t>(seen.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_TRUE(c->GotoSequenceNumber(3));
  EXPECT_EQ(Sno(*c), 4);
}

TEST_F(CursorNavigation, StartOnlyRangeReachesOnlyTheAllNullKey) {
  // The end of a range without an end key is a key of zero bytes: the key of
  // a record whose (string) key field is null.
  Create("Null", WithCodeIndex());
  auto c = Open("Null");
  // The three records start zeroed, and only records 2 and 3 get a Code. Record 1 keeps the null
  // key.
  std::vector<std::vector<std::uint8_t>> records(3, std::vector<std::uint8_t>(c->RecordSize()));
  c->SetFieldValue(3, records[1].data(), "bb");
  c->SetFieldValue(3, records[2].data(), "cc");
  AddRecords(*c, records);
  c->SetIndexByName("ByCode");
  // An all-zero start with no end key runs from the null key to the null key, so only SNo 1 falls
  // inside.
  std::vector<std::uint8_t> start(c->RecordSize(), 0);
  c->SetRange(false, start.data(), 0, nullptr, 0);
  c->MoveToBegin();
  EXPECT_EQ(c->GetRecordCount(), 1);
  ASSERT_EQ(c->GetNextRecord(nullptr), 0);
  EXPECT_EQ(Sno(*c), 1);
  // A start of "bb" lies above the zero-byte end, so the range is empty even though "bb" and "cc"
  // exist.
  c->SetFieldValue(3, start.data(), "bb");
  c->SetRange(false, start.data(), 0, nullptr, 0);
  c->MoveToBegin();
  EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(CursorNavigation, FindKeyOnNonUniqueIndexFindsTheFirstOfEqualKeys) {
  // Book_IDs 9, 5, 5, 5, 3 get SNo 1 to 5. In ByBook order this is 3 (SNo 5), then 5 (SNo 2, 3,
  // 4), then 9 (SNo 1). The first 5 is at sequence 2.
  auto c = Filled({9, 5, 5, 5, 3}, "Dup", WithBookIndex(false));
  c->SetIndexByName("ByBook");
  auto five = Ints(*c, {{2, 5}, {1, 99}});
  std::vector<std::uint8_t> out(c->RecordSize());
  // The search gives the same result whether fields is 0 or 1. Field 1 set to 99 does not move it
  // past SNo 2. Starting from MoveToEnd each time shows the result does not depend on the earlier
  // position.
  for (int fields : {0, 1}) {
    c->MoveToEnd();
    EXPECT_TRUE(c->FindKey(false, five.data(), out.data(), 0, false, fields));
    EXPECT_EQ(RecordRowId(out.data()), 2);
    EXPECT_EQ(c->GetSequenceNumber(), 2);
  }
  auto six = Ints(*c, {{2, 6}});
  // A failed search with nearest off still fills out with the record where 6 would go. In ByBook
  // order that is Book_ID 9.
  EXPECT_FALSE(c->FindKey(false, six.data(), out.data(), 0, false, 1));
  EXPECT_EQ(IntField(*c, out.data(), 2), 9);
}

TEST_F(CursorNavigation, FindKeyNearestBeyondTheLastStandsOnTheLastRecord) {
  auto c = Filled({10, 20, 30});
  auto far = Ints(*c, {{1, 1000}});
  std::vector<std::uint8_t> out(c->RecordSize());
  // With nearest set, a key past the last record puts the cursor on the last record (sequence 3),
  // not on the EOF crack. The search still returns false.
  EXPECT_FALSE(c->FindKey(false, far.data(), out.data(), 0, true, 0));
  EXPECT_FALSE(c->AtEOF());
  EXPECT_EQ(IntField(*c, out.data(), 2), 30);
  EXPECT_EQ(c->GetCurrentRecord(out.data()), 0);
  EXPECT_EQ(c->GetSequenceNumber(), 3);
  // Not nearest and not found: the position stays.
  c->GotoSequenceNumber(1);
  EXPECT_FALSE(c->FindKey(false, far.data(), nullptr, 0, false, 0));
  EXPECT_EQ(c->GetSequenceNumber(), 1);
}

TEST_F(CursorNavigation, GotoSequenceNumberOutsideTheCountStandsOnACrack) {
  auto c = Filled({10, 20, 30});
  // Sequence 0 is below the count. It leaves the cursor on the BOF crack only, so the next record
  // is SNo 1.
  EXPECT_FALSE(c->GotoSequenceNumber(0));
  EXPECT_TRUE(c->AtBOF());
  EXPECT_FALSE(c->AtEOF());
  EXPECT_EQ(c->GetNextRecord(nullptr), 0);
  EXPECT_EQ(Sno(*c), 1);
  // Sequence 4 is beyond the count of 3. It leaves the cursor on the EOF crack, and one step back
  // is SNo 3.
  EXPECT_FALSE(c->GotoSequenceNumber(4));
  EXPECT_TRUE(c->AtEOF());
  EXPECT_EQ(c->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(Sno(*c), 3);
  EXPECT_TRUE(c->GotoSequenceNumber(2));
  EXPECT_EQ(Sno(*c), 2);
}

TEST_F(CursorNavigation, BookmarksAndGetNextRecords) {
  auto c = Filled({10, 20, 30, 40});
  c->GotoSequenceNumber(3);
  std::vector<std::uint8_t> mark(c->BookmarkSize());
  c->GetBookmark(mark.data());
  c->MoveToBegin();
  // A bookmark taken at sequence 3 still leads back to SNo 3 after MoveToBegin.
  EXPECT_TRUE(c->GotoBookmark(mark.data()));
  EXPECT_EQ(Sno(*c), 3);
  std::vector<std::uint8_t> first(c->BookmarkSize());
  c->GotoSequenceNumber(1);
  c->GetBookmark(first.data());
  // CompareBookmarks returns -1, 0 or 1 by table order.
  EXPECT_EQ(c->CompareBookmarks(first.data(), mark.data()), -1);
  EXPECT_EQ(c->CompareBookmarks(mark.data(), first.data()), 1);
  EXPECT_EQ(c->CompareBookmarks(mark.data(), mark.data()), 0);

  c->MoveToBegin();
  std::vector<std::uint8_t> block(3 * c->RecordSize());
  std::int32_t count = 3;
  // count goes in as the block's capacity and comes back as the number of records read. With four
  // records, three reads return 3, then 1 with EOF, then 0 with EOF.
  EXPECT_EQ(c->GetNextRecords(count, block.data()), 0);
  EXPECT_EQ(count, 3);
  // Records in the block are packed back to back, so the third one starts at 2 * RecordSize. Here
  // it is SNo 3.
  EXPECT_EQ(RecordRowId(block.data() + 2 * c->RecordSize()), 3);
  count = 3;
  EXPECT_EQ(c->GetNextRecords(count, block.data()), RIZODA_EOF);
  EXPECT_EQ(count, 1);
  count = 3;
  EXPECT_EQ(c->GetNextRecords(count, block.data()), RIZODA_EOF);
  EXPECT_EQ(count, 0);
}

TEST_F(CursorNavigation, PhysicalOrderWalksTheActiveSlots) {
  TTableCreateDefinition d = CheckTable();
  // An empty primary index descriptor makes the cursor walk records in slot order.
  d.PrimaryIndex = TIndexDescBytes{};
  auto c = Filled({10, 20, 30, 40, 50}, "Heap", d);
  RemoveRecord(*c, 2);
  c->MoveToBegin();
  EXPECT_EQ(c->GetRecordCount(), 4);
  std::vector<std::int32_t> seen;
  while (c->GetNextRecord(nullptr) == 0) {
    seen.push_back(IntField(*c, c->CurrentRecord(), 2));
    EXPECT_EQ(c->GetSequenceNumber(), static_cast<std::int32_t>(seen.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 30, 40, 50}));
  // Slot 2 was deleted, so sequence 2 is slot 3.
  EXPECT_TRUE(c->GotoSequenceNumber(2));
  EXPECT_EQ(c->CurrentRecordNo(), 3);
  std::array<std::uint8_t, 4> mark{};
  PutLEI32(mark.data(), 2);  // the deleted slot: the next visible record
  // GotoBookmark to the deleted slot returns false, but the cursor still moves to the next visible
  // slot, 3, at sequence 2.
  EXPECT_FALSE(c->GotoBookmark(mark.data()));
  EXPECT_EQ(c->CurrentRecordNo(), 3);
  EXPECT_EQ(c->GetSequenceNumber(), 2);
  EXPECT_FALSE(c->FindKey(true, mark.data(), nullptr, 0, true, 0));
  c->MoveToEnd();
  EXPECT_EQ(c->GetPriorRecord(nullptr), 0);
  // Slot 5 is at sequence 4 because the one deleted slot before it is not counted.
  EXPECT_EQ(c->CurrentRecordNo(), 5);
  EXPECT_EQ(c->GetSequenceNumber(), 4);
}

TEST_F(CursorNavigation, OptionsOfAnOpenCursorAreFrozen) {
  auto c = Filled({1});
  // Each setter of an open cursor fails with RIZODA_TABLEOPEN, and the checks that follow show the
  // values are unchanged.
  EXPECT_EQ(CodeOf([&] { c->SetExclusive(true); }), RIZODA_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { c->SetTableName("Other"); }), RIZODA_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { c->SetReadOnly(true); }), RIZODA_TABLEOPEN);
  EXPECT_TRUE(c->Active());
  EXPECT_FALSE(c->Exclusive());
  // Setting read-only to its current value is accepted even while the cursor is open.
  EXPECT_EQ(CodeOf([&] { c->SetReadOnly(false); }), 0);  // unchanged value
  // The check table has two fields (see the header test), so field 3 is out of range.
  EXPECT_EQ(CodeOf([&] { c->FieldDesc(3); }), RIZODA_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { c->FieldDescByName("Nope"); }), RIZODA_OUTOFRANGE);
  // The lowercase name still finds Book_ID, so name lookup ignores case.
  EXPECT_EQ(c->FieldDescByName("book_id").FieldNo(), 2);
  EXPECT_EQ(c->QualifiedFieldName(2), "ChkTBL.Book_ID");
  EXPECT_EQ(CodeOf([&] { c->SetIndexByName("Nope"); }), RIZODA_INVALIDINDEXNAME);
}

TEST_F(CursorNavigation, ExclusiveOpenIsRefusedWhileACloneShares) {
  auto mine = Filled({10, 20, 30}, "ChkTBL");
  // The first cursor is closed so that the exclusive open can succeed.
  mine->CloseCursor();
  auto exclusive = Open("ChkTBL", true);
  auto other = NewCursor("ChkTBL");
  // A separate cursor cannot open the table while it is held exclusively.
  EXPECT_EQ(CodeOf([&] { other->OpenCursor(); }), RIZODA_OSEACCES);
  EXPECT_FALSE(other->Active());
  exclusive->GotoSequenceNumber(2);
  auto clone = exclusive->CloneCursor();
  // A clone shares the exclusive open and starts at its source's position: SNo 2, sequence 2.
  EXPECT_TRUE(clone->SharedExclusive());
  EXPECT_EQ(RecordRowId(clone->CurrentRecord()), 2);
  EXPECT_EQ(clone->GetSequenceNumber(), 2);
  // The exclusive cursor notices what its clone adds.
  std::vector<std::vector<std::uint8_t>> more{Ints(*clone, {{2, 40}})};
  AddRecords(*clone, more);
  // The exclusive cursor at SNo 2 still finds a next record, and its count includes the clone's
  // addition.
  EXPECT_EQ(exclusive->GetNextRecord(nullptr), 0);
  EXPECT_EQ(exclusive->GetRecordCount(), 4);
}

TEST_F(CursorNavigation, ReadOnlyFilesOpenReadOnly) {
  Filled({10, 20})->CloseCursor();
  for (const char* ext : {".DAT", ".IDX"}) {
    // Both the data and the index file are made read-only for everyone.
    ASSERT_EQ(chmod(tmp.File(std::string("ChkTBL") + ext).c_str(), 0444), 0);
  }
  auto c = Open();
  // An open on read-only files turns on read-only and no-locking mode, and reads still work.
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_TRUE(c->NoLocking());
  c->MoveToBegin();
  EXPECT_EQ(c->GetRecordCount(), 2);
  EXPECT_EQ(c->GetNextRecord(nullptr), 0);
}

TEST_F(CursorNavigation, FieldValuesFollowThePutRules) {
  TTableCreateDefinition d = CheckTable();
  d.Fields.push_back(Field(3, "Name", kTypeString, 0, 8));
  d.Fields.push_back(Field(4, "Flag", kTypeBoolean));
  Create("Fields", d);
  auto c = Open("Fields");
  std::vector<std::uint8_t> r(c->RecordSize(), 0);
  c->SetFieldValue(3, r.data(), "abc  ");
  char text[9] = {};
  // Trailing blanks are dropped on read, and GetFieldValue returns false because the field is not
  // null.
  EXPECT_FALSE(c->GetFieldValue(3, r.data(), text));
  EXPECT_STREQ(text, "abc");
  c->SetFieldValue(3, r.data(), "   ");
  // A string of blanks reads back as null, so GetFieldValue returns true.
  EXPECT_TRUE(c->GetFieldValue(3, r.data(), nullptr));
  std::uint16_t five = 5, flag = 0;
  c->SetFieldValue(4, r.data(), &five);
  c->GetFieldValue(4, r.data(), &flag);
  // A nonzero boolean (5) is stored as 1.
  EXPECT_EQ(flag, 1);
  c->SetFieldValue(4, r.data(), nullptr);
  EXPECT_TRUE(c->GetFieldValue(4, r.data(), nullptr));
  EXPECT_FALSE(c->GetFieldValue(1, r.data(), nullptr));  // auto-increment: never null
  // Writing null to the auto-increment field does not make it null.
  c->SetFieldValue(1, r.data(), nullptr);
  EXPECT_FALSE(c->GetFieldValue(1, r.data(), nullptr));
}

TEST_F(CursorNavigation, LostIndexFileIsRebuiltForPhysicalOrder) {
  auto c = Filled({10, 20, 30, 40});
  RemoveRecord(*c, 3);
  c->CloseCursor(true);
  // Only the index file is removed. The data file, with its deleted slot, stays.
  ASSERT_EQ(std::remove(tmp.File("ChkTBL.IDX").c_str()), 0);
  auto again = Open();
  EXPECT_TRUE(again->PhysicalOrder());
  // The rebuilt cursor counts 3 live records, and the slot deleted before closing is skipped.
  EXPECT_EQ(again->TableRecordCount(), 3);
  EXPECT_EQ(again->GetRecordCount(), 3);
  std::vector<std::int32_t> seen;
  while (again->GetNextRecord(nullptr) == 0)
    seen.push_back(IntField(*again, again->CurrentRecord(), 2));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 40}));
}

TEST_F(CursorNavigation, SwitchingIndexKeepsTheCurrentRecord) {
  // Book_IDs 30, 10, 20 get SNo 1 to 3. ByBook order is SNo 2, 3, 1, so SNo 1 is last at sequence
  // 3.
  auto c = Filled({30, 10, 20}, "Switch", WithBookIndex(false));
  c->GotoSequenceNumber(1);  // SNo 1, Book_ID 30
  c->SetIndexByName("ByBook");
  EXPECT_EQ(Sno(*c), 1);
  EXPECT_EQ(c->GetSequenceNumber(), 3);
  // Running off the end leaves the EOF crack after SNo 1.
  EXPECT_EQ(c->GetNextRecord(nullptr), RIZODA_EOF);
  // Back on the primary index the record designated by the crack is no
  // longer the last one: the cursor stands on it.
  c->SetIndexByNumber(0);
  // Index 0 is the primary index, and its active name is empty.
  EXPECT_EQ(c->ActiveIndexName(), "");
  EXPECT_FALSE(c->AtEOF() || c->AtBOF());
  EXPECT_EQ(Sno(*c), 1);
  EXPECT_EQ(c->GetPriorRecord(nullptr), RIZODA_BOF);
}

}  // namespace
}  // namespace rizoda::cursortest

namespace rizoda::cursortest {
namespace {

class CursorHeader : public CursorFixture {};

TEST_F(CursorHeader, ClosedCursorReadsTheHeaderWithoutOpening) {
  Create();
  auto c = NewCursor();
  // The header is read from a closed cursor. The cursor stays inactive and the table is not
  // registered in the directory.
  std::array<std::uint8_t, dh::kSize> header = c->ReadTableHeader();
  TConstDataHeaderView view(header.data());
  EXPECT_EQ(view.FormatVersion(), 5);
  EXPECT_EQ(view.RecordSize(), 14);
  EXPECT_EQ(view.FieldCount(), 2);
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(directory->FindTable("ChkTBL", false), nullptr);
  auto missing = NewCursor("Missing");
  // A table with no file fails with RIZODA_OSENOENT.
  EXPECT_EQ(CodeOf([&] { missing->ReadTableHeader(); }), RIZODA_OSENOENT);
}

TEST_F(CursorHeader, EncryptedTableNeedsItsPassword) {
  TTableCreateDefinition d = CheckTable();
  d.Encrypted = true;
  d.Password = "secret";
  Create("Locked", d);
  auto c = NewCursor("Locked");
  // With no password in the session, the open is refused and the cursor stays inactive.
  EXPECT_EQ(CodeOf([&] { c->OpenCursor(); }), RIZODA_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(c->Active());
  int asked = 0;
  // The callback adds a password and returns true to ask for another try. The wrong password first
  // and the right one second means it is called twice.
  c->SetPasswordCallback([&] {
    ++asked;
    session.AddPassword(asked == 1 ? "wrong" : "secret");
    return true;
  });
  c->OpenCursor();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(c->Active());
}

}  // namespace
}  // namespace rizoda::cursortest
