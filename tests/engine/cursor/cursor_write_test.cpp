// Record insert, modify and delete through the cursor: numbering, unique
// keys, the edit cycle under both lock protocols (a second program included),
// where the cursor stands afterwards, slot reuse, value checks, defaults and
// copies. Every test ends with the whole-table check.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/date_time.h"
#include "engine/storage/lock_layout.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

class CursorWrite : public WriteFixture {
 protected:
  // ID integer (primary), Code integer (unique secondary "ByCode"), Grp
  // integer (non-unique "ByGrp").
  static TTableCreateDefinition Coded() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger), Field(2, "Code", kTypeInteger),
                Field(3, "Grp", kTypeInteger)};
    d.PrimaryIndex = Index({.Fields = {1}});
    // ByCode sets no Unique flag and is unique: the duplicate tests expect RIZODA_KEYVIOL naming
    // it. ByGrp is the only index that accepts equal keys, so the tests can give every record the
    // same Grp.
    d.SecondaryIndexes = {Index({.Name = "ByCode", .Fields = {2}}),
                          Index({.Name = "ByGrp", .Fields = {3}, .Unique = false})};
    return d;
  }
};

TEST_F(CursorWrite, CheckTableNumbersItsRecordsAndStartsAgainAfterEmptying) {
  Create();
  {
    auto c = Open();
    EXPECT_EQ(c->RecordSize(), 14);
    EXPECT_EQ(c->ActiveKey().KeySize(), 5);
    EXPECT_TRUE(c->ActiveKey().Unique());
    // Only Code (field 2) is given; field 1 is numbered by the table, so the two inserts get 1 and
    // 2, and LastAutoInc follows them.
    Insert(*c, {{2, 12345}});
    EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 1);
    Insert(*c, {{2, 67890}});
    EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 2);
    EXPECT_EQ(c->Table().DataFile().LastAutoInc(), 2);
    EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{12345, 67890}));
    ExpectConsistent(*c);
  }
  // On disk: LastAutoInc (offset 17) is 2 and two slots follow the header.
  const std::string dat = kvltest::ReadFileBytes(tmp.File("ChkTBL.DAT"));
  // Only the lowest byte of the counter is compared, which is enough while it stays below 128.
  EXPECT_EQ(dat[17], 2);
  // A 127-byte header, two 768-byte field descriptors and two 14-byte slots: 127 + 1536 + 28 =
  // 1691 bytes.
  EXPECT_EQ(dat.size(), 127u + 2 * 768u + 2 * 14u);

  auto e = Open("ChkTBL", true);
  e->EmptyTable();
  EXPECT_EQ(e->GetRecordCount(), 0);
  EXPECT_TRUE(e->Nowhere());
  Insert(*e, {{2, 555}});
  // After EmptyTable the numbering restarts, so the first new record gets 1 again, not 3.
  EXPECT_EQ(IntField(*e, Current(*e).data(), 1), 1);
  ExpectConsistent(*e);
}

// The primary case repeats ID 1 with the unused code 99, so only the primary key clashes and
// ContextIndex is empty. The secondary case uses the unused ID 7 with record 1's code 10, so only
// the unique ByCode clashes.
TEST_F(CursorWrite, DuplicateUniqueKeyLeavesTableUntouched) {
  struct TCase {
    const char* Name;
    std::int32_t Id, Code;
    const char* Index;
  };
  const TCase cases[] = {{"primary", 1, 99, ""}, {"secondary", 7, 10, "ByCode"}};
  Create("Coded", Coded());
  auto c = Open("Coded");
  Insert(*c, {{1, 1}, {2, 10}, {3, 5}});
  Insert(*c, {{1, 2}, {2, 20}, {3, 5}});
  // A snapshot of every table file's bytes; comparing it after each refused insert shows the
  // failed insert wrote nothing.
  const std::string before = Files("Coded");
  const auto counter = c->Table().DataFile().LastAutoInc();
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    try {
      Insert(*c, {{1, k.Id}, {2, k.Code}, {3, 5}});
      ADD_FAILURE() << "no error";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, RIZODA_KEYVIOL);
      EXPECT_EQ(e.ContextIndex, k.Index);
    }
    EXPECT_EQ(c->GetRecordCount(), 2);
    EXPECT_EQ(c->Table().DataFile().LastAutoInc(), counter);
    // Two records fill slots 1 and 2; a refused insert must not use up slot 3.
    EXPECT_EQ(c->Table().DataFile().NextRecordNo(), 3);
    EXPECT_EQ(Files("Coded"), before);
    ExpectConsistent(*c);
  }
}

// A cursor's unique checks and insertions start on each index from where its
// last one went down the tree. Keys that another cursor of this program, or
// another program, added right beside that place in between must be found
// by the check and kept in order by the insertion, at thousands of keys.
TEST_F(CursorWrite, UniqueChecksAndInsertsSeeKeysAddedBesideTheirLastPlace) {
  Create("Coded", Coded());
  auto a = Open("Coded");
  auto b = Open("Coded");
  const std::string dir = tmp.dir();
  // Returns the ContextIndex of the key violation, an empty string for the primary index, and
  // "(none)" when the insert went through, so a missed duplicate fails the assertion.
  const auto violated = [&](std::int32_t id, std::int32_t code) -> std::string {
    try {
      Insert(*a, {{1, id}, {2, code}, {3, 0}});
      return "(none)";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, RIZODA_KEYVIOL);
      return e.ContextIndex;
    }
  };
  std::int32_t added = 0;
  // Cursor a adds 4i and cursor b adds 4i+1, leaving 4i+2 and 4i+3 free for the other program and
  // for the probes.
  for (std::int32_t i = 1; i <= 3000; ++i) {
    Insert(*a, {{1, 4 * i}, {2, 4 * i}, {3, i % 7}});
    Insert(*b, {{1, 4 * i + 1}, {2, 4 * i + 1}, {3, i % 7}});
    added += 2;
    if (i % 50 == 0) {
      // ID 4i+1 was just added by b next to a's last key 4i, with a fresh code, so only the
      // primary check can catch it; the next probe uses a fresh ID with b's code, so only ByCode
      // can.
      ASSERT_EQ(violated(4 * i + 1, 900000 + i), "") << i;
      ASSERT_EQ(violated(4 * i + 3, 4 * i + 1), "ByCode") << i;
    }
    if (i % 500 == 0) {
      // The keys just beside the ones this cursor adds next.
      kvltest::ChildProcess child([&] {
        TOtherProgram program(dir, "Coded");
        TDataCursor& c = *program.Cursor;
        for (std::int32_t j = i + 1; j <= i + 100; ++j) Insert(c, {{1, 4 * j + 2}, {2, 4 * j + 2}});
        c.CloseCursor(true);
        return 0;
      });
      ASSERT_EQ(child.Wait(), 0);
      added += 100;
    }
    // At i = 520 the ID 4i+2 = 2082 came from the child (j = 520), so a's checks must find a key
    // another program placed beside a's path.
    if (i > 500 && i % 500 == 20) {
      ASSERT_EQ(violated(4 * i + 2, 800000 + i), "") << i;
      ASSERT_EQ(violated(4 * i + 3, 4 * i + 2), "ByCode") << i;
    }
  }
  a->RefreshCursor();  // the last program's keys came after a's last write
  // 2 keys in each of 3000 rounds plus 100 from each of 6 child runs: 6600; refused probes add
  // nothing.
  EXPECT_EQ(a->GetRecordCount(), added);
  std::vector<std::int32_t> ids = Column(*a, 1);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(added));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Sorted with no equal neighbours: each key was inserted once and in its place, whichever cursor
  // or program added it.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  ExpectConsistent(*a);
}

TEST_F(CursorWrite, ModifyMovesChangedKeysAndStaysOnTheRecord) {
  Create("Coded", Coded());
  auto c = Open("Coded");
  for (int i = 1; i <= 5; ++i) Insert(*c, {{1, i * 10}, {2, i}, {3, i % 2}});
  std::vector<std::uint8_t> r(c->RecordSize());
  // Records have ID 10..50, Code 1..5 and Grp 0 or 1; ID 30 is the third record. GetCurrentRecord
  // with true then starts the edit on it.
  ASSERT_TRUE(c->FindKey(false, Ints(*c, {{1, 30}}).data(), r.data(), 0, false, 0));
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  const std::int32_t id = 35, code = 9;
  c->SetFieldValue(1, r.data(), &id);
  c->SetFieldValue(2, r.data(), &code);
  c->ModifyRecord(r.data());
  EXPECT_EQ(c->LockedRecord(), 0);
  EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 35);
  // Changing ID 30→35 and Code 3→9 moves the record in both indexes, while the cursor stays on it.
  EXPECT_EQ(Column(*c, 1), (std::vector<std::int32_t>{10, 20, 35, 40, 50}));
  c->SetIndexByName("ByCode");
  EXPECT_EQ(Column(*c, 2), (std::vector<std::int32_t>{1, 2, 4, 5, 9}));
  ExpectConsistent(*c);

  // A modify onto an existing unique key changes nothing.
  const std::string before = Files("Coded");
  // ByCode is now active, so the search key is the code 9 just written.
  ASSERT_TRUE(c->FindKey(false, Ints(*c, {{2, 9}}).data(), r.data(), 0, false, 0));
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  // Code 4 belongs to the record with ID 40, so the post must fail on ByCode.
  const std::int32_t taken = 4;
  c->SetFieldValue(2, r.data(), &taken);
  EXPECT_EQ(CodeOf([&] { c->ModifyRecord(r.data()); }), RIZODA_KEYVIOL);
  // The refused post leaves the edit open; CancelModify ends it before the files and current
  // record are checked unchanged.
  c->CancelModify();
  EXPECT_EQ(Files("Coded"), before);
  EXPECT_EQ(IntField(*c, Current(*c).data(), 2), 9);
  ExpectConsistent(*c);
}

TEST_F(CursorWrite, OptimisticSecondPostFailsUntilCancelled) {
  session.Settings().LockProtocol = lpOptimistic;
  Create();
  auto a = Open();
  Insert(*a, {{2, 100}});
  auto b = Open();
  std::vector<std::uint8_t> ra(a->RecordSize()), rb(b->RecordSize());
  a->MoveToBegin();
  b->MoveToBegin();
  ASSERT_EQ(a->GetNextRecord(ra.data()), 0);
  ASSERT_EQ(b->GetNextRecord(rb.data()), 0);
  // Both cursors start an edit on the same record version; under lpOptimistic neither start is
  // refused.
  ASSERT_EQ(CodeOf([&] { a->GetCurrentRecord(ra.data(), true); }), 0);
  ASSERT_EQ(CodeOf([&] { b->GetCurrentRecord(rb.data(), true); }), 0);
  const std::int32_t first = 111, second = 222;
  a->SetFieldValue(2, ra.data(), &first);
  b->SetFieldValue(2, rb.data(), &second);
  ASSERT_EQ(CodeOf([&] { a->ModifyRecord(ra.data()); }), 0);
  // a posted first, so b's buffer no longer matches the stored record; b is refused, and refused
  // again on a retry until it cancels.
  EXPECT_EQ(CodeOf([&] { b->ModifyRecord(rb.data()); }), RIZODA_KEYORRECDELETED);
  EXPECT_TRUE(b->PostRefused());
  EXPECT_EQ(CodeOf([&] { b->ModifyRecord(rb.data()); }), RIZODA_KEYORRECDELETED);
  // The refusal does not change the stored record, which already shows a's value 111.
  EXPECT_EQ(IntField(*b, Current(*b).data(), 2), 111);
  b->CancelModify();
  EXPECT_FALSE(b->PostRefused());
  rb = Current(*b);  // the dataset reads the record again after a cancel
  ASSERT_EQ(b->GetCurrentRecord(rb.data(), true), 0);
  b->SetFieldValue(2, rb.data(), &second);
  b->ModifyRecord(rb.data());
  EXPECT_EQ(IntField(*a, Current(*a).data(), 2), 222);
  ExpectConsistent(*a);
}

TEST_F(CursorWrite, PessimisticEditLocksTheRecordUntilPostOrCancel) {
  Create();
  auto a = Open();
  Insert(*a, {{2, 1}});
  auto b = Open();
  std::vector<std::uint8_t> ra = Current(*a);
  b->MoveToBegin();
  std::vector<std::uint8_t> rb(b->RecordSize());
  ASSERT_EQ(b->GetNextRecord(rb.data()), 0);
  ASSERT_EQ(a->GetCurrentRecord(ra.data(), true), 0);
  // The pessimistic edit start holds record 1's lock until post or cancel.
  EXPECT_EQ(a->LockedRecord(), 1);
  // Another cursor of this program is refused at once, for an edit and a
  // delete alike.
  EXPECT_EQ(CodeOf([&] { b->GetCurrentRecord(rb.data(), true); }), RIZODA_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { b->DeleteRecord(rb.data()); }), RIZODA_RECLOCKFAILED);
  a->CancelModify();
  EXPECT_EQ(a->LockedRecord(), 0);
  ASSERT_EQ(b->GetCurrentRecord(rb.data(), true), 0);
  // The lock moved to b with b's edit start, so a is now the one refused.
  EXPECT_EQ(CodeOf([&] { a->GetCurrentRecord(ra.data(), true); }), RIZODA_RECLOCKFAILED);
  const std::int32_t v = 2;
  b->SetFieldValue(2, rb.data(), &v);
  b->ModifyRecord(rb.data());
  // a's buffer still holds the old value: its edit start is refused and
  // leaves no lock behind.
  EXPECT_EQ(CodeOf([&] { a->GetCurrentRecord(ra.data(), true); }), RIZODA_KEYORRECDELETED);
  EXPECT_EQ(a->LockedRecord(), 0);
  EXPECT_EQ(IntField(*a, Current(*a).data(), 2), 2);
  ExpectConsistent(*a);
}

TEST_F(CursorWrite, PessimisticEditOfARecordAnotherProgramLockedFailsAfterTheAttempts) {
  Create();
  Insert(*Open(), {{2, 1}});
  kvltest::Signal locked, done;
  const std::string dir = tmp.dir();
  kvltest::ChildProcess child([&] {
    TOtherProgram program(dir, "ChkTBL");
    TDataCursor& c = *program.Cursor;
    std::vector<std::uint8_t> r(c.RecordSize());
    c.MoveToBegin();
    // Exit code 2 tells the parent that reading or locking the record failed.
    if (c.GetNextRecord(r.data()) != 0 || c.GetCurrentRecord(r.data(), true) != 0) return 2;
    locked.Send();
    done.Wait();
    c.CancelModify();
    return 0;
  });
  // The parent goes on only once the other program holds the record lock.
  ASSERT_EQ(locked.Wait(), '!');
  session.Settings().LockRetryCount = 3;
  session.Settings().LockWaitTime = 5;
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  auto c = Open();
  std::vector<std::uint8_t> r(c->RecordSize());
  c->MoveToBegin();
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  // Forget the lock calls of opening and reading, so only the edit start's attempts are counted.
  fs.ResetCalls();
  EXPECT_EQ(CodeOf([&] { c->GetCurrentRecord(r.data(), true); }), RIZODA_RECLOCKFAILED);
  int attempts = 0;
  for (const auto& call : fs.Calls(platform::TFsOp::kLock)) {
    // Only lock calls at record 1's lock offset in the data file count, not the locks on other
    // files or offsets.
    if (call.Offset == RecordLockOffset(1) && call.Path.ends_with(".DAT")) ++attempts;
  }
  // One first attempt plus LockRetryCount = 3 retries.
  EXPECT_EQ(attempts, 1 + 3);
  EXPECT_EQ(c->LockedRecord(), 0);
  done.Send();
  EXPECT_EQ(child.Wait(), 0);
  // Once the other program has cancelled its edit, the same edit start succeeds.
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  c->CancelModify();
}

TEST_F(CursorWrite, DeleteLeavesTheCursorOnTheNextRecordOrTheOneBefore) {
  Create();
  auto c = Open();
  // The table numbers the records 1, 2 and 3.
  for (int i = 1; i <= 3; ++i) Insert(*c, {{2, i}});
  std::vector<std::uint8_t> r(c->RecordSize());
  ASSERT_TRUE(c->FindKey(false, Ints(*c, {{1, 2}}).data(), r.data(), 0, false, 0));
  c->DeleteRecord(r.data());
  EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 3);  // the one that followed
  c->DeleteRecord(Current(*c).data());
  // Record 3 had no successor, so the cursor moves back to record 1 instead of standing at an end.
  EXPECT_FALSE(c->AtBOF() || c->AtEOF());  // the last: on the one before
  EXPECT_EQ(IntField(*c, Current(*c).data(), 1), 1);
  c->DeleteRecord(Current(*c).data());
  EXPECT_TRUE(c->Nowhere());
  EXPECT_EQ(c->GetCurrentRecord(r.data()), RIZODA_NOCURRREC);
  // GetCurrentRecord returns the code, while DeleteRecord raises it.
  EXPECT_EQ(CodeOf([&] { c->DeleteRecord(r.data()); }), RIZODA_NOCURRREC);
  ExpectConsistent(*c);
}

TEST_F(CursorWrite, DeleteOfARecordChangedSinceItWasReadIsRefused) {
  Create();
  auto a = Open();
  Insert(*a, {{2, 1}});
  auto b = Open();
  std::vector<std::uint8_t> rb(b->RecordSize());
  b->MoveToBegin();
  ASSERT_EQ(b->GetNextRecord(rb.data()), 0);
  std::vector<std::uint8_t> ra = Current(*a);
  ASSERT_EQ(a->GetCurrentRecord(ra.data(), true), 0);
  const std::int32_t v = 5;
  a->SetFieldValue(2, ra.data(), &v);
  a->ModifyRecord(ra.data());
  // b still holds the value 1 it read; the record now holds 5, so the delete is refused and the
  // record stays.
  EXPECT_EQ(CodeOf([&] { b->DeleteRecord(rb.data()); }), RIZODA_KEYORRECDELETED);
  EXPECT_EQ(b->GetRecordCount(), 1);
  // A buffer read again matches the stored record, and the delete goes through.
  b->DeleteRecord(Current(*b).data());
  EXPECT_TRUE(Column(*a, 2).empty());
  ExpectConsistent(*a);
}

TEST_F(CursorWrite, FreedSlotsAreReusedOnlyWithAPrimaryIndex) {
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary);
    TTableCreateDefinition d = CheckTable();
    // The heap case gives the primary index no fields.
    if (!primary) d.PrimaryIndex = Index({});
    const std::string name = primary ? "WithKey" : "Heap";
    Create(name, d);
    auto c = Open(name);
    for (int i = 1; i <= 3; ++i) Insert(*c, {{2, i}});
    c->MoveToBegin();
    std::vector<std::uint8_t> r(c->RecordSize());
    ASSERT_EQ(c->GetNextRecord(r.data()), 0);
    // Two reads leave the cursor on the second record, which frees slot 2.
    ASSERT_EQ(c->GetNextRecord(r.data()), 0);
    c->DeleteRecord(r.data());
    Insert(*c, {{2, 4}});
    // With a primary index the insert takes freed slot 2 and the file keeps 3 slots; without one
    // it appends slot 4.
    EXPECT_EQ(c->CurrentRecordNo(), primary ? 2 : 4);
    EXPECT_EQ(c->Table().DataFile().SlotCount(), primary ? 3 : 4);
    EXPECT_EQ(c->GetRecordCount(), 3);
    ExpectConsistent(*c);
  }
}

TEST_F(CursorWrite, ValueChecksRefuseWithTheirCodes) {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "Name", kTypeString, 0, 10),
              Field(3, "Qty", kTypeInteger), Field(4, "Must", kTypeInteger)};
  // Fields is 0-based, so Fields[1] is field 2 (Name), Fields[2] is Qty and Fields[3] is Must.
  TFieldDescView(d.Fields[1].data()).SetMinimum("B");
  TFieldDescView(d.Fields[2].data()).SetMaximum("100");
  TFieldDescView(d.Fields[3].data()).SetRequired(true);
  d.PrimaryIndex = Index({.Fields = {1}});
  Create("Checked", d);
  auto c = Open("Checked");
  struct TCase {
    const char* Name;
    std::int32_t Qty;
    bool Must;
    std::uint16_t Code;
  };
  // "A" is below the minimum "B", 101 above the maximum 100, and the last case leaves the required
  // Must unset; "B" and 100 lie on the limits and pass.
  const TCase cases[] = {{"A", 1, true, RIZODA_MINVALERR},
                         {"B", 1, true, 0},
                         {"Z", 101, true, RIZODA_MAXVALERR},
                         {"Z", 100, true, 0},
                         {"Z", 1, false, RIZODA_REQDERR}};
  const std::int32_t one = 1;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name + std::to_string(k.Qty));
    std::vector<std::uint8_t> r(c->RecordSize());
    c->InitRecord(r.data());
    c->SetFieldValue(2, r.data(), k.Name);
    c->SetFieldValue(3, r.data(), &k.Qty);
    if (k.Must) c->SetFieldValue(4, r.data(), &one);
    std::uint16_t code = 0;
    try {
      c->InsertRecord(r.data());
    } catch (const ERIZODAEngineError& e) {
      code = e.EngineCode;
      // Each refusal names the field whose value failed.
      EXPECT_FALSE(e.ContextField.empty());
    }
    EXPECT_EQ(code, k.Code);
  }
  EXPECT_EQ(c->GetRecordCount(), 2);
  // Only two inserts went through, and refused inserts do not use up a number, so the counter is
  // 2, not 5.
  EXPECT_EQ(c->Table().DataFile().LastAutoInc(), 2);
  ExpectConsistent(*c);
}

TEST_F(CursorWrite, DefaultsFillANewRecord) {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
              Field(2, "Day", kTypeDate),
              Field(3, "Qty", kTypeInteger),
              Field(4, "Name", kTypeString, 0, 10),
              Field(5, "Flag", kTypeBoolean),
              Field(6, "None", kTypeInteger)};
  // Day gets current_date, Qty "42", Name "abc" and Flag "TRUE"; None gets no default.
  TFieldDescView(d.Fields[1].data()).SetDefault("current_date");
  TFieldDescView(d.Fields[2].data()).SetDefault("42");
  TFieldDescView(d.Fields[3].data()).SetDefault("abc");
  TFieldDescView(d.Fields[4].data()).SetDefault("TRUE");
  d.PrimaryIndex = Index({.Fields = {1}});
  Create("Defaults", d);
  auto c = Open("Defaults");
  // Filling the buffer with 0xEE makes sure every value checked below was written by InitRecord.
  std::vector<std::uint8_t> r(c->RecordSize(), 0xEE);
  const std::int32_t today = CurrentDayNumber();
  c->InitRecord(r.data());
  EXPECT_EQ(IntField(*c, r.data(), 2), today);
  EXPECT_EQ(IntField(*c, r.data(), 3), 42);
  char name[11] = {};
  c->GetFieldValue(4, r.data(), name);
  EXPECT_STREQ(name, "abc");
  std::uint16_t flag = 0;
  // false here means the field is not null.
  EXPECT_FALSE(c->GetFieldValue(5, r.data(), &flag));
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(c->GetFieldValue(6, r.data(), nullptr));  // no default: null
  // A fresh record's RowId is 0 until it is inserted.
  EXPECT_EQ(RecordRowId(r.data()), 0);
}

TEST_F(CursorWrite, CopyForAppendTakesTheCurrentValues) {
  Create("Coded", Coded());
  auto c = Open("Coded");
  std::vector<std::uint8_t> r(c->RecordSize());
  // With no current record there is nothing to copy.
  EXPECT_EQ(c->CopyForAppend(r.data()), RIZODA_NOCURRREC);
  Insert(*c, {{1, 1}, {2, 10}, {3, 7}});
  ASSERT_EQ(c->CopyForAppend(r.data()), 0);
  EXPECT_EQ(IntField(*c, r.data(), 3), 7);
  const std::int32_t id = 2, code = 20;
  // ID and Code are both unique keys, so both must change before the copy can be inserted.
  c->SetFieldValue(1, r.data(), &id);
  c->SetFieldValue(2, r.data(), &code);
  c->InsertRecord(r.data());
  EXPECT_EQ(Column(*c, 3), (std::vector<std::int32_t>{7, 7}));
  ExpectConsistent(*c);
}

TEST_F(CursorWrite, ReadOnlyCursorRefusesEveryChange) {
  Create();
  Insert(*Open(), {{2, 1}});
  auto c = NewCursor();
  // Read-only is set before OpenCursor, so the cursor opens read-only.
  c->SetReadOnly(true);
  c->OpenCursor();
  std::vector<std::uint8_t> r(c->RecordSize());
  c->MoveToBegin();
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  EXPECT_EQ(CodeOf([&] { c->InsertRecord(r.data()); }), RIZODA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { c->ModifyRecord(r.data()); }), RIZODA_OSEACCES);
  EXPECT_EQ(CodeOf([&] { c->DeleteRecord(r.data()); }), RIZODA_OSEACCES);
  // None of the three refused calls changed the table.
  EXPECT_EQ(c->GetRecordCount(), 1);
}

}  // namespace
}  // namespace rizoda::cursortest
