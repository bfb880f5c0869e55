// Transactions over real amounts of data: changes of an unfinished
// transaction never reach the files, whatever the caches must give up while
// reads go on in between; a rollback leaves the files exactly as they were,
// a commit leaves every change; a commit or close whose writes fail leaves a
// table that opens and verifies with the records of before or after; record
// locks taken again inside a transaction stay held; a table that only a
// transaction holds is not handed to an open of another mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/lock_layout.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

using platform::TFsOp;

constexpr int kRecords = 2000;

class CursorTransaction : public WriteFixture {
 protected:
  CursorTransaction() {
    // One page per index and a few records in memory: every read through
    // the table evicts.
    session.Settings().IndexBufferBytes = 8192;
    session.Settings().DataBufferBytes = 4096;
    session.Settings().LockRetryCount = 0;
  }

  // T: ID integer, Name string 20; primary index on ID, a second on Name.
  static TTableCreateDefinition Definition() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger), Field(2, "Name", kTypeString, 0, 20)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByName", .Fields = {2}, .Unique = false})};
    return d;
  }

  static void Put(TDataCursor& c, std::int32_t id) {
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    c.InitRecord(r.data());
    c.SetFieldValue(1, r.data(), &id);
    // Names in another order than the IDs, so both trees change everywhere.
    const std::string name = "N" + std::to_string((id * 7919) % 100000);
    c.SetFieldValue(2, r.data(), name.c_str());
    c.InsertRecord(r.data());
  }

  // A table of `count` records with IDs 1..count.
  void Make(const std::string& name, int count) {
    Create(name, Definition());
    auto c = Open(name, true);
    for (int id = 1; id <= count; ++id) Put(*c, id);
  }

  // The IDs in primary order, read through `c`, and the same through the
  // Name index (which must list the same records).
  static std::vector<std::int32_t> Ids(TDataCursor& c) {
    c.SetIndexByNumber(0);
    std::vector<std::int32_t> by_id = Column(c, 1);
    c.SetIndexByName("ByName");
    std::vector<std::int32_t> by_name = Column(c, 1);
    std::sort(by_name.begin(), by_name.end());
    EXPECT_EQ(by_name, by_id);
    c.SetIndexByNumber(0);
    return by_id;
  }

  static std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  // A fresh open of the table verifies and holds exactly `ids`.
  void ExpectTable(const std::string& name, const std::vector<std::int32_t>& ids) {
    SCOPED_TRACE("reopened " + name);
    auto c = Open(name);
    ExpectConsistent(*c);
    EXPECT_EQ(c->TableRecordCount(), static_cast<std::int32_t>(ids.size()));
    EXPECT_EQ(Ids(*c), ids);
  }

  // Whether another program finds record `n` of the table locked.
  bool RecordHeldElsewhere(const std::string& name, std::int32_t n) {
    TFileList other;
    TFileHandler h(tmp.File(name + ".DAT"), &other);
    h.Open();
    const bool taken = h.LockRange(RecordLockOffset(n), kRecordLockLength);
    if (taken) h.UnlockRange(RecordLockOffset(n), kRecordLockLength);
    h.Close();
    return !taken;
  }
};

// Inserts into two tables of one directory, with reads through both in
// between, never reach the files before the commit; a rollback leaves them
// byte for byte as they were, a commit leaves every record, in every mode.
TEST_F(CursorTransaction, ChangesReachTheFilesOnlyAtTheCommit) {
  Make("T", kRecords);
  Make("U", 300);
  struct Case {
    bool exclusive;
    bool commit;
  };
  std::int32_t next_t = kRecords + 1;
  std::int32_t next_u = 301;
  for (const Case k :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(k.exclusive ? "exclusive, " : "shared, ") +
                 (k.commit ? "commit" : "rollback"));
    auto t = Open("T", k.exclusive);
    auto u = Open("U", k.exclusive);
    const std::vector<std::int32_t> t_before = Ids(*t);
    const std::vector<std::int32_t> u_before = Ids(*u);
    directory->StartTransaction();
    const std::string files_t = Files("T");
    const std::string files_u = Files("U");
    // One insert and a read through everything; then many.
    Put(*t, next_t);
    Ids(*t);
    Ids(*u);
    EXPECT_TRUE(Files("T") == files_t) << "the files of T changed";
    for (int i = 1; i < 100; ++i) Put(*t, next_t + i);
    for (int i = 0; i < 20; ++i) Put(*u, next_u + i);
    EXPECT_EQ(Ids(*t).size(), t_before.size() + 100);
    EXPECT_EQ(Ids(*u).size(), u_before.size() + 20);
    EXPECT_TRUE(Files("T") == files_t) << "the files of T changed";
    EXPECT_TRUE(Files("U") == files_u) << "the files of U changed";
    std::vector<std::int32_t> t_after = t_before;
    std::vector<std::int32_t> u_after = u_before;
    if (k.commit) {
      directory->Commit();
      for (int i = 0; i < 100; ++i) t_after.push_back(next_t + i);
      for (int i = 0; i < 20; ++i) u_after.push_back(next_u + i);
      next_t += 100;
      next_u += 20;
    } else {
      directory->Rollback();
      EXPECT_TRUE(Files("T") == files_t) << "the files of T changed";
      EXPECT_TRUE(Files("U") == files_u) << "the files of U changed";
    }
    ExpectConsistent(*t);
    ExpectConsistent(*u);
    EXPECT_EQ(Ids(*t), t_after);
    EXPECT_EQ(Ids(*u), u_after);
    t.reset();
    u.reset();
    ExpectTable("T", t_after);
    ExpectTable("U", u_after);
  }
}

// A commit or close whose first index or BLOB write fails leaves a table
// that opens, verifies and holds the records of before or after the write.
TEST_F(CursorTransaction, AFailedWriteBackLeavesASoundTable) {
  TTableCreateDefinition with_blob = Definition();
  with_blob.Fields.push_back(Field(3, "Memo", kTypeBlob, kSubtypeMemo));
  with_blob.BlobBlockSize = 64;
  struct Case {
    const char* what;
    bool exclusive;
    bool in_transaction;  // else: an exclusive table's close
    const char* failing;  // the file whose write fails
    int nth;
  };
  const Case cases[] = {
      {"exclusive commit, index", true, true, ".IDX", 1},
      {"exclusive commit, index later", true, true, ".IDX", 3},
      {"exclusive commit, BLOB", true, true, ".BLB", 1},
      {"exclusive commit, data", true, true, ".DAT", 2},
      {"shared commit, index", false, true, ".IDX", 1},
      {"shared commit, BLOB", false, true, ".BLB", 1},
      {"exclusive close, index", true, false, ".IDX", 1},
      {"exclusive close, index later", true, false, ".IDX", 4},
      {"exclusive close, BLOB", true, false, ".BLB", 1},
  };
  int serial = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "F" + std::to_string(++serial);
    Create(name, with_blob);
    {
      auto c = Open(name, true);
      for (int id = 1; id <= 500; ++id) Put(*c, id);
    }
    platform::TFaultInjectingFileSystem fs;
    platform::TScopedFileSystem use(fs);
    auto c = Open(name, k.exclusive);
    if (k.in_transaction) directory->StartTransaction();
    for (int id = 501; id <= 560; ++id) {
      std::vector<std::uint8_t> r(c->RecordSize(), 0);
      c->InitRecord(r.data());
      c->SetFieldValue(1, r.data(), &id);
      c->SetFieldValue(2, r.data(), ("M" + std::to_string(id)).c_str());
      ASSERT_EQ(c->OpenBlob(r.data(), 3), 0);
      const std::string memo(static_cast<std::size_t>(150 + id % 40), 'm');
      ASSERT_EQ(c->WriteBlob(r.data(), 3, 0, static_cast<std::uint32_t>(memo.size()),
                             reinterpret_cast<const std::uint8_t*>(memo.data())),
                0);
      c->InsertRecord(r.data());
      c->CloseBlob(r.data(), 3);
    }
    fs.FailNth(TFsOp::kWrite, k.nth, ENOSPC, k.failing);
    std::uint16_t code = 0;
    try {
      if (k.in_transaction) {
        directory->Commit();
      } else {
        c->CloseCursor(true);
      }
    } catch (const ERIZODAEngineError& e) {
      code = e.EngineCode;
    }
    fs.ClearFaults();
    EXPECT_NE(code, 0);
    c.reset();
    auto again = Open(name);
    ExpectConsistent(*again);
    const std::int32_t count = again->TableRecordCount();
    EXPECT_TRUE(count == 500 || count == 560) << count;
    EXPECT_EQ(Ids(*again), Range(1, count));
  }
}

// A commit that fails on a shared and an exclusive table of one directory
// leaves both as they were; the next transaction commits.
TEST_F(CursorTransaction, AfterAFailedCommitTheNextOneWorks) {
  Make("T", kRecords);
  Make("U", 300);
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  auto t = Open("T", true);
  auto u = Open("U");
  directory->StartTransaction();
  for (int i = 1; i <= 50; ++i) Put(*t, kRecords + i);
  for (int i = 1; i <= 50; ++i) Put(*u, 300 + i);
  fs.FailNth(TFsOp::kWrite, 2, ENOSPC, ".IDX");
  EXPECT_EQ(CodeOf([&] { directory->Commit(); }), RIZODA_WRITEERR);
  fs.ClearFaults();
  EXPECT_FALSE(directory->InTransaction());
  ExpectConsistent(*t);
  ExpectConsistent(*u);
  directory->StartTransaction();
  Put(*t, kRecords + 1);
  Put(*u, 301);
  directory->Commit();
  const std::int32_t t_count = t->TableRecordCount();
  const std::int32_t u_count = u->TableRecordCount();
  EXPECT_TRUE(t_count == kRecords + 1 || t_count == kRecords + 50) << t_count;
  EXPECT_TRUE(u_count == 301 || u_count == 350) << u_count;
  t.reset();
  u.reset();
  ExpectTable("T", Range(1, t_count));
  ExpectTable("U", Range(1, u_count));
}

// Emptying cannot be undone by a rollback (the files are cut at once), so a
// table in a transaction refuses it and keeps its records.
TEST_F(CursorTransaction, EmptyingInATransactionIsRefused) {
  Make("T", kRecords);
  auto c = Open("T", true);
  directory->StartTransaction();
  Put(*c, kRecords + 1);
  EXPECT_EQ(CodeOf([&] { c->EmptyTable(); }), RIZODA_OSEACCES);
  directory->Rollback();
  ExpectConsistent(*c);
  EXPECT_EQ(c->TableRecordCount(), kRecords);
  // Outside the transaction it empties.
  c->EmptyTable();
  EXPECT_EQ(c->TableRecordCount(), 0);
  c.reset();
  ExpectTable("T", {});
}

// A table that only a transaction keeps open is shared; an exclusive open
// would skip the writes a shared table makes, so it is refused.
TEST_F(CursorTransaction, AnExclusiveOpenOfATableOnlyATransactionHoldsIsRefused) {
  Make("T", kRecords);
  auto c = Open("T");
  directory->StartTransaction();
  c->CloseCursor();
  auto e = NewCursor("T", true);
  EXPECT_EQ(CodeOf([&] { e->OpenCursor(); }), RIZODA_OSEACCES);
  // A shared open joins the transaction's table.
  auto s = Open("T");
  directory->Commit();
  for (int i = 1; i <= 3; ++i) Put(*s, kRecords + i);
  s.reset();
  ExpectTable("T", Range(1, kRecords + 3));
}

// A record posted in a transaction and locked again for an edit stays
// locked after the commit, as long as the edit goes on.
TEST_F(CursorTransaction, ARecordLockedAgainSurvivesTheCommit) {
  Make("T", 50);
  auto c = Open("T");
  directory->StartTransaction();
  c->MoveToBegin();
  std::vector<std::uint8_t> r(c->RecordSize(), 0);
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  const std::int32_t n = c->CurrentRecordNo();
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  const std::string name = "edited";
  c->SetFieldValue(2, r.data(), name.c_str());
  c->ModifyRecord(r.data());
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);  // edit it again
  directory->Commit();
  EXPECT_TRUE(c->Table().DiskLocks().Contains(n));
  EXPECT_TRUE(RecordHeldElsewhere("T", n));
  c->ModifyRecord(r.data());
  EXPECT_FALSE(c->Table().DiskLocks().Contains(n));
  EXPECT_FALSE(RecordHeldElsewhere("T", n));
  c.reset();
  ExpectTable("T", Range(1, 50));
}

}  // namespace
}  // namespace rizoda::cursortest
