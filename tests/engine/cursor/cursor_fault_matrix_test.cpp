// Every file call of a change fails in turn: for insert, modify and delete
// by a shared cursor, emptying by an exclusive one, and creating a table,
// the k-th read, write, truncation, flush and lock call fails (k = 1, 2, ...
// until the change goes through without meeting the fault). Every failure
// must raise its engine error, leave the files exactly as the last
// committed change left them, and the table must check whole and hold
// every record committed before. (Short writes and cold-cache reads of
// the record changes are tried in cursor_write_fault_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "engine/cursor/table_check.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

using platform::TFsOp;

struct TFaultKind {
  const char* Name;
  TFsOp Op;
  bool Sticky;  // a refused lock is retried: only a lasting refusal fails
  std::vector<std::uint16_t> Codes;
};

const TFaultKind kKinds[] = {
    {"read", TFsOp::kRead, false, {RIZODA_READERR}},
    {"write", TFsOp::kWrite, false, {RIZODA_WRITEERR}},
    {"truncate", TFsOp::kTruncate, false, {RIZODA_WRITEERR}},
    {"flush", TFsOp::kSync, false, {RIZODA_WRITEERR}},
    {"lock", TFsOp::kLock, true, {RIZODA_LOCKTIMEOUT, RIZODA_RECLOCKFAILED}},
};

class CursorFaultMatrix : public WriteFixture {
 protected:
  void SetUp() override {
    // Every commit asks the system to flush, so flushes can fail too;
    // lock waits are short, so a lasting refusal fails quickly.
    session.Settings().ForceBufferFlush = true;
    session.Settings().TableLockAttempts = 5;
    session.Settings().LockRetryCount = 1;
    session.Settings().LockWaitTime = 1;
  }

  static TTableCreateDefinition Definition() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "T", kTypeString, 0, 30), Field(4, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false})};
    d.TextIndex = Index({.Fields = {3}});
    d.BlobBlockSize = 64;
    return d;
  }

  void Add(TDataCursor& c, std::int32_t a) {
    std::vector<std::uint8_t> r(c.RecordSize());
    c.InitRecord(r.data());
    c.SetFieldValue(2, r.data(), &a);
    const std::string text = "w" + std::to_string(a) + " fox";
    c.SetFieldValue(3, r.data(), text.c_str());
    ASSERT_EQ(c.OpenBlob(r.data(), 4), 0);
    const std::string memo(static_cast<std::size_t>(100 + a % 90), 'm');
    ASSERT_EQ(c.WriteBlob(r.data(), 4, 0, static_cast<std::uint32_t>(memo.size()),
                          reinterpret_cast<const std::uint8_t*>(memo.data())),
              0);
    c.InsertRecord(r.data());
    c.CloseBlob(r.data(), 4);
  }

  std::vector<std::uint8_t> Find(TDataCursor& c, std::int32_t a) {
    c.SetIndexByName("ByA");
    std::vector<std::uint8_t> r(c.RecordSize());
    EXPECT_TRUE(c.FindKey(false, Ints(c, {{2, a}}).data(), r.data(), 0, false, 1)) << a;
    return r;
  }

  // The A values of the table, sorted.
  std::vector<std::int32_t> Values(TDataCursor& c) {
    c.SetIndexByName("ByA");
    return Column(c, 2);
  }

  // Runs `run` with the k-th call of `kind` failing, k = 1, 2, ... until it
  // goes through; after each failure `recover` and the checks. Returns the
  // failures injected.
  int EveryCallFails(const TFaultKind& kind, TDataCursor& c, const std::function<void()>& run,
                     const std::function<void()>& recover,
                     const std::vector<std::int32_t>& committed) {
    int failures = 0;
    for (int k = 1; k <= 400; ++k) {
      c.Table().FlushBuffers();
      c.Table().DiscardBuffers(true, false);  // cold caches: reads happen
      const std::string before = Files("Matrix");
      fs.ClearFaults();
      if (kind.Sticky) {
        fs.FailFrom(kind.Op, k, EACCES, "Matrix.");
      } else {
        fs.FailNth(kind.Op, k, EIO, "Matrix.");
      }
      std::uint16_t code = 0;
      try {
        run();
      } catch (const ERIZODAEngineError& e) {
        code = e.EngineCode;
      }
      fs.ClearFaults();
      if (code == 0) return failures;
      ++failures;
      SCOPED_TRACE("call " + std::to_string(k));
      EXPECT_NE(std::find(kind.Codes.begin(), kind.Codes.end(), code), kind.Codes.end()) << code;
      recover();
      EXPECT_TRUE(Files("Matrix") == before) << "the files changed";
      ExpectConsistent(c);
      EXPECT_EQ(Values(c), committed);
    }
    ADD_FAILURE() << kind.Name << ": the change never went through";
    return failures;
  }

  platform::TFaultInjectingFileSystem fs;
};

TEST_F(CursorFaultMatrix, RecordChangesAndEmptyingSurviveEveryFailingCall) {
  platform::TScopedFileSystem use(fs);
  Create("Matrix", Definition());
  auto c = Open("Matrix");
  for (std::int32_t a = 1; a <= 30; ++a) ASSERT_NO_FATAL_FAILURE(Add(*c, a));
  std::vector<std::int32_t> committed = Values(*c);
  std::int32_t next = 100, victim = 1;
  int injected = 0;
  std::map<std::string, int> by_kind;
  for (const TFaultKind& kind : kKinds) {
    SCOPED_TRACE(kind.Name);
    const int before_kind = injected;
    auto again = [&] {
      std::sort(committed.begin(), committed.end());
      ASSERT_EQ(Values(*c), committed);
      ExpectConsistent(*c);
    };
    // Insert.
    injected += EveryCallFails(
        kind, *c, [&] { Add(*c, next); }, [&] { c->FreeBlobs(); }, committed);
    committed.push_back(next++);
    again();
    // Modify: A and the memo of one record change.
    injected += EveryCallFails(
        kind, *c,
        [&] {
          std::vector<std::uint8_t> r = Find(*c, victim);
          ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
          c->SetFieldValue(2, r.data(), &next);
          // The BLOB calls answer codes: a read that fails is this call's failure.
          if (const int code = c->OpenBlob(r.data(), 4); code != 0)
            RaiseTableError(static_cast<std::uint16_t>(code), "Matrix");
          ASSERT_EQ(c->TruncateBlob(r.data(), 4, 3), 0);
          c->ModifyRecord(r.data());
          c->CloseBlob(r.data(), 4);
        },
        [&] {
          c->CancelModify();
          c->FreeBlobs();
        },
        committed);
    std::replace(committed.begin(), committed.end(), victim++, next++);
    again();
    // Delete.
    injected += EveryCallFails(
        kind, *c,
        [&] {
          std::vector<std::uint8_t> r = Find(*c, victim);
          c->DeleteRecord(r.data());
        },
        [] {}, committed);
    committed.erase(std::find(committed.begin(), committed.end(), victim++));
    again();
    by_kind[kind.Name] += injected - before_kind;
  }
  // Emptying, by an exclusive cursor.
  c.reset();
  c = Open("Matrix", true);
  for (const TFaultKind& kind : kKinds) {
    SCOPED_TRACE(std::string("empty, ") + kind.Name);
    const int failures = EveryCallFails(
        kind, *c, [&] { c->EmptyTable(); }, [] {}, committed);
    injected += failures;
    by_kind[std::string("empty ") + kind.Name] += failures;
    committed.clear();
    ASSERT_EQ(Values(*c), committed);
    for (std::int32_t a = 1; a <= 10; ++a) ASSERT_NO_FATAL_FAILURE(Add(*c, a));
    committed = Values(*c);
  }
  c.reset();
  auto fresh = Open("Matrix");
  ExpectConsistent(*fresh);
  EXPECT_EQ(Values(*fresh), committed);
  std::string figures;
  for (const auto& [name, count] : by_kind) figures += " " + name + " " + std::to_string(count);
  std::printf("[ figures  ] faults injected into insert, modify, delete and empty: %d (%s )\n",
              injected, figures.c_str());
  RecordProperty("faults_injected", injected);
}

TEST_F(CursorFaultMatrix, ACreationThatFailsLeavesNoTable) {
  platform::TScopedFileSystem use(fs);
  int injected = 0;
  std::map<std::string, int> by_kind;
  for (const TFaultKind& kind : kKinds) {
    SCOPED_TRACE(kind.Name);
    bool done = false;
    for (int k = 1; k <= 200 && !done; ++k) {
      fs.ClearFaults();
      if (kind.Sticky) {
        fs.FailFrom(kind.Op, k, EACCES, "Made.");
      } else {
        fs.FailNth(kind.Op, k, EIO, "Made.");
      }
      std::uint16_t code = 0;
      try {
        // Created, then closed: the headers reach the disk at the close.
        Create("Made", Definition());
      } catch (const ERIZODAEngineError& e) {
        code = e.EngineCode;
      }
      fs.ClearFaults();
      if (code == 0) {
        done = true;
        break;
      }
      ++injected;
      ++by_kind[kind.Name];
      SCOPED_TRACE("call " + std::to_string(k));
      // Either nothing is left, or a table that opens and checks whole.
      if (directory->TableExists("Made", false)) {
        std::unique_ptr<TDataCursor> c;
        ASSERT_EQ(CodeOf([&] { c = Open("Made"); }), 0) << "code " << code;
        ExpectConsistent(*c);
        c.reset();
        directory->DeleteTable("Made", false);
      }
    }
    EXPECT_TRUE(done);
    auto c = Open("Made");
    ASSERT_NO_FATAL_FAILURE(Add(*c, 1));
    ExpectConsistent(*c);
    c.reset();
    directory->DeleteTable("Made", false);
  }
  std::string figures;
  for (const auto& [name, count] : by_kind) figures += " " + name + " " + std::to_string(count);
  std::printf("[ figures  ] faults injected into table creation: %d (%s )\n", injected,
              figures.c_str());
  RecordProperty("faults_injected", injected);
}

}  // namespace
}  // namespace rizoda::cursortest
