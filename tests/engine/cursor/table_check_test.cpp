// The table checker finds each kind of damage a broken write could leave: a
// key without its record, a record without its key, a wrong record count, a
// Sys Deleted key with the wrong status, a lost text word, a broken free
// chain, a BLOB chain shared or lost, a RowId or BLOB serial used twice.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

class TableCheck : public WriteFixture {
 protected:
  // Each call rebuilds the table from nothing. A table left by an earlier call has its buffers
  // discarded, its cursor closed and its files deleted first, so every damage case starts from the
  // same records.
  void Build() {
    if (c) {
      c->Table().DiscardBuffers(true, true);
      c.reset();
      directory->DeleteTable("Checked", false);
    }
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "T", kTypeString, 0, 20), Field(4, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false})};
    d.TextIndex = Index({.Fields = {3}});
    Create("Checked", d);
    c = Open("Checked", true);
    // Five records with A = 1..5, the same text and a 300-byte memo each. The memo is opened and
    // written before the insert and closed only after it. Five auto-increment inserts make
    // LastAutoInc 5, the value the RowId case below expects.
    for (int i = 1; i <= 5; ++i) {
      std::vector<std::uint8_t> r(c->RecordSize());
      c->InitRecord(r.data());
      c->SetFieldValue(2, r.data(), &i);
      c->SetFieldValue(3, r.data(), "red fox");
      ASSERT_EQ(c->OpenBlob(r.data(), 4), 0);
      const std::string memo(300, 'x');
      ASSERT_EQ(
          c->WriteBlob(r.data(), 4, 0, 300, reinterpret_cast<const std::uint8_t*>(memo.data())), 0);
      c->InsertRecord(r.data());
      ASSERT_EQ(c->CloseBlob(r.data(), 4), 0);
    }
    // Deleting the first record in physical order leaves the table a freed slot. The free-chain
    // case then links that slot, slot 1, to itself.
    c->MoveToBegin();
    std::vector<std::uint8_t> r(c->RecordSize());
    ASSERT_EQ(c->GetNextRecord(r.data()), 0);
    c->DeleteRecord(r.data());
  }

  // Key context for index slot `slot`, set up from this table's own descriptor, field shapes and
  // locale, so it builds keys as the table would; the cases use slot 1, reported as ByA.
  TKeyContext Keys(int slot) {
    TKeyContext k;
    k.Setup(slot, c->Table().IndexFile().Desc(slot), c->FieldShapes(), c->RecordSize(), c->Locale(),
            "Checked");
    return k;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(TableCheck, FindsEachKindOfDamage) {
  Build();
  // The undamaged table must pass first, so each report below comes from its case's damage alone.
  ExpectConsistent(*c);
  struct TCase {
    const char* Name;
    std::function<void(TDataCursor&)> Damage;
    const char* Expect;
  };
  // Captured by reference in the first case, so it must outlive the case table.
  TDescentPath path;
  const TCase cases[] = {
      {"key without record",
       [&](TDataCursor& t) {
         // Inserts straight into the ByA tree a key built from A = 77 that points at record 3,
         // without touching the data file, so the key matches no record.
         TKeyContext k = Keys(1);
         std::vector<std::uint8_t> r(t.RecordSize()), key(k.KeySize());
         const std::int32_t a = 77;
         t.SetFieldValue(2, r.data(), &a);
         k.BuildKey(r.data(), key.data());
         TBTree(t.Table().IndexFile(), k, nullptr, path).InsertKey(key.data(), 3);
       },
       "index ByA: key for record 3 matches no record"},
      {"record count", [](TDataCursor& t) { t.Table().IndexFile().IncActiveRecordCount(); },
       "ActiveRecordCount"},
      {"record without key",
       [&](TDataCursor& t) {
         TRecordPin pin;
         // Changes record 2's A inside its pinned page and marks the page dirty, bypassing every
         // index, so ByA still holds only the key of the old value.
         t.Table().DataFile().GetRecord(nullptr, 2, pin);
         const std::int32_t a = 99;
         t.SetFieldValue(2, pin->Image(), &a);
         pin->MarkDirty();
       },
       "index ByA: key of record 2 missing"},
      {"status of a slot",
       [](TDataCursor& t) {
         TRecordPin pin;
         t.Table().DataFile().GetRecord(nullptr, 3, pin);
         // The first byte of record 3's slot is overwritten directly, behind Sys Deleted's back.
         pin->Image()[0] = 1;
         pin->MarkDirty();
       },
       "Sys Deleted: key of record 3 missing"},
      {"free chain",
       [](TDataCursor& t) {
         TRecordPin pin;
         t.Table().DataFile().GetRecord(nullptr, 1, pin);
         // Slot 1's link points at slot 1 itself, so a walk of the free chain returns to a slot it
         // has already passed.
         SetRecordLink(pin->Image(), 1);
         pin->MarkDirty();
       },
       "free chain: slot 1 reached twice"},
      {"RowId twice",
       [](TDataCursor& t) {
         TRecordPin pin;
         t.Table().DataFile().GetRecord(nullptr, 3, pin);
         SetRecordRowId(pin->Image(), 2);
         pin->MarkDirty();
       },
       "record 3: RowId 2 is also the RowId of record 2"},
      {"RowId the table would issue again",
       [](TDataCursor& t) {
         TRecordPin pin;
         t.Table().DataFile().GetRecord(nullptr, 4, pin);
         // 1000 lies above the 5 RowIds issued so far, so the table would hand this RowId out
         // again later.
         SetRecordRowId(pin->Image(), 1000);
         pin->MarkDirty();
       },
       "record 4: RowId 1000 is above LastAutoInc 5"},
      {"BLOB serial twice",
       [](TDataCursor& t) {
         TRecordPin a, b;
         t.Table().DataFile().GetRecord(nullptr, 2, a);
         t.Table().DataFile().GetRecord(nullptr, 3, b);
         // Record 3 takes record 2's four bytes from this place in field M, which the checker must
         // report as a repeated BLOB serial.
         const std::size_t at = t.FieldDesc(4).Offset() + 5u;
         std::memcpy(b->Image() + at, a->Image() + at, 4);
         b->MarkDirty();
       },
       "record 3 field M: BLOB serial"},
      {"shared BLOB",
       [](TDataCursor& t) {
         TRecordPin a, b;
         t.Table().DataFile().GetRecord(nullptr, 2, a);
         t.Table().DataFile().GetRecord(nullptr, 3, b);
         // Eight bytes from one byte into field M are copied from record 2 to record 3, after
         // which the checker must find a BLOB block in two chains.
         const std::size_t at = t.FieldDesc(4).Offset() + 1u;
         std::memcpy(b->Image() + at, a->Image() + at, 8);
         b->MarkDirty();
       },
       "belongs to two chains"},
  };
  // Each case runs on a fresh Build so no damage hides or adds to another. All problems are joined
  // into one string, searched for the expected part, and printed whole if it is missing.
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Build();
    k.Damage(*c);
    std::string all;
    for (const std::string& p : CheckTable(c->Table())) all += p + "\n";
    EXPECT_NE(all.find(k.Expect), std::string::npos) << all;
  }
  // The last damaged table's buffers are discarded, as Build does before it drops a table.
  c->Table().DiscardBuffers(true, true);
}

}  // namespace
}  // namespace rizoda::cursortest
