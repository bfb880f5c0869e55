// Failures in the middle of a record change. A shared cursor's change whose
// k-th file write fails (an error, or a short write that leaves half a page)
// must leave the table's files exactly as the last successful change left
// them; an exclusive cursor's change whose k-th page read fails half-way
// must leave its buffers consistent, so that what it writes at close is
// too. Every k is tried until the change goes through.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

using platform::TFsOp;

class CursorWriteFault : public WriteFixture {
 protected:
  static TTableCreateDefinition Definition() {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "T", kTypeString, 0, 30), Field(4, "M", kTypeBlob, kSubtypeMemo)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
                          Index({.Name = "ByT", .Fields = {3}, .Compression = kCompressFull})};
    d.TextIndex = Index({.Fields = {3, 4}});
    d.BlobBlockSize = 64;
    return d;
  }

  // A record with A = i, T a text unique to i and a memo of a few blocks.
  void Fill(TDataCursor& c, std::vector<std::uint8_t>& r, std::int32_t i) {
    c.SetFieldValue(2, r.data(), &i);
    const std::string text = "word" + std::to_string(i) + " shared";
    c.SetFieldValue(3, r.data(), text.c_str());
    ASSERT_EQ(c.OpenBlob(r.data(), 4), 0);
    const std::string memo = "memo " + std::string(static_cast<std::size_t>(100 + i % 50), 'm');
    ASSERT_EQ(c.TruncateBlob(r.data(), 4, 0), 0);
    ASSERT_EQ(c.WriteBlob(r.data(), 4, 0, static_cast<std::uint32_t>(memo.size()),
                          reinterpret_cast<const std::uint8_t*>(memo.data())),
              0);
  }

  void InsertNumbered(TDataCursor& c, std::int32_t i) {
    std::vector<std::uint8_t> r(c.RecordSize());
    c.InitRecord(r.data());
    Fill(c, r, i);
    c.InsertRecord(r.data());
    c.CloseBlob(r.data(), 4);
  }

  // Positions on the record whose A is `a` (unique in these tests).
  std::vector<std::uint8_t> Find(TDataCursor& c, std::int32_t a) {
    c.SetIndexByName("ByA");
    std::vector<std::uint8_t> r(c.RecordSize());
    EXPECT_TRUE(c.FindKey(false, Ints(c, {{2, a}}).data(), r.data(), 0, false, 1)) << a;
    return r;
  }
};

TEST_F(CursorWriteFault, AFailedWriteLeavesTheFilesAsTheLastChangeLeftThem) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  Create("Faulty", Definition());
  auto c = Open("Faulty");
  for (int i = 1; i <= 40; ++i) ASSERT_NO_FATAL_FAILURE(InsertNumbered(*c, i));
  std::int32_t next = 100;

  struct TOperation {
    const char* Name;
    std::function<void()> Run;
    std::function<void()> AfterFailure;
  };
  std::int32_t victim = 1;
  const TOperation operations[] = {
      {"insert", [&] { InsertNumbered(*c, next); }, [] {}},
      {"modify",
       [&] {
         std::vector<std::uint8_t> r = Find(*c, victim + 10);
         ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
         Fill(*c, r, next);
         c->ModifyRecord(r.data());
         c->CloseBlob(r.data(), 4);
       },
       [&] {
         c->CancelModify();
         c->FreeBlobs();
       }},
      {"delete",
       [&] {
         std::vector<std::uint8_t> r = Find(*c, victim + 20);
         c->DeleteRecord(r.data());
       },
       [] {}},
  };
  struct TFaultKind {
    const char* Name;
    bool Short;
  };
  for (const TFaultKind kind : {TFaultKind{"error", false}, TFaultKind{"short write", true}}) {
    for (const TOperation& op : operations) {
      SCOPED_TRACE(std::string(op.Name) + ", " + kind.Name);
      int failures = 0;
      bool done = false;
      for (int k = 1; k <= 60 && !done; ++k) {
        const std::string before = Files("Faulty");
        fs.ClearFaults();
        if (kind.Short) {
          fs.ShortWriteNth(k, 7);
        } else {
          fs.FailNth(TFsOp::kWrite, k, EIO);
        }
        std::uint16_t code = 0;
        try {
          op.Run();
        } catch (const ERIZODAEngineError& e) {
          code = e.EngineCode;
        }
        fs.ClearFaults();
        if (code == 0) {
          done = true;
          break;
        }
        ++failures;
        EXPECT_EQ(code, RIZODA_WRITEERR) << "write " << k;
        op.AfterFailure();
        EXPECT_EQ(Files("Faulty"), before) << "write " << k;
        ExpectConsistent(*c);
      }
      EXPECT_TRUE(done);
      EXPECT_GE(failures, 5);
      ++next;
      ++victim;
      ExpectConsistent(*c);
    }
  }
  // Another cursor (and a fresh open) sees the same consistent table.
  c.reset();
  c = Open("Faulty");
  ExpectConsistent(*c);
  EXPECT_EQ(c->GetRecordCount(), 40 + 2 - 2);
}

TEST_F(CursorWriteFault, AnExclusiveChangeWhoseReadFailsHalfWayIsUndone) {
  Create("Faulty", Definition());
  {
    auto c = Open("Faulty");
    for (int i = 1; i <= 300; ++i) ASSERT_NO_FATAL_FAILURE(InsertNumbered(*c, i));
  }
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  auto c = Open("Faulty", true);
  std::int32_t next = 1000;
  std::int32_t victim = 1;
  int expected = 300;
  for (const bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "insert" : "delete");
    int failures = 0;
    for (int k = 1; k <= 40; ++k) {
      // Cold caches: every descent reads its pages from the file.
      c->Table().FlushBuffers();
      c->Table().DiscardBuffers(true, false);
      fs.ClearFaults();
      fs.FailNth(TFsOp::kRead, k, EIO, ".IDX");
      std::uint16_t code = 0;
      try {
        if (insert) {
          InsertNumbered(*c, next);
        } else {
          std::vector<std::uint8_t> r = Find(*c, victim * 7);
          c->DeleteRecord(r.data());
        }
      } catch (const ERIZODAEngineError& e) {
        code = e.EngineCode;
      }
      fs.ClearFaults();
      c->FreeBlobs();
      if (code == 0) {
        expected += insert ? 1 : -1;
        ++(insert ? next : victim);
        continue;
      }
      ++failures;
      EXPECT_EQ(code, RIZODA_READERR) << "read " << k;
      ExpectConsistent(*c);
      EXPECT_EQ(c->TableRecordCount(), expected);
    }
    EXPECT_GE(failures, 3);
  }
  c.reset();
  c = Open("Faulty");
  ExpectConsistent(*c);
  EXPECT_EQ(c->GetRecordCount(), expected);
}

}  // namespace
}  // namespace rizoda::cursortest
