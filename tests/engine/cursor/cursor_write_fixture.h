// Fixtures of the record-change tests: records appended, read and checked
// through a cursor, the table checked whole, and the table's files taken as
// bytes to show that a refused or failed change left them alone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/table_check.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {

// Another program with the table `table` of `directory` open: its own
// registry, session and cursor, made in a forked child.
struct TOtherProgram {
  TOtherProgram(const std::string& directory, const std::string& table, bool encrypted = false) {
    Session.Settings().TableLockRetryMs = 1;
    Session.SetPrivateDir(directory);
    if (encrypted) Session.AddPassword("secret");
    Cursor = std::make_unique<TDataCursor>(Session.OpenDirectory("DB", directory));
    Cursor->SetTableName(table);
    Cursor->OpenCursor();
  }
  TFileList Registry;
  TDataSession Session{&Registry};
  std::unique_ptr<TDataCursor> Cursor;
};

class WriteFixture : public CursorFixture {
 protected:
  // A new record with defaults and the integer fields given, inserted; the
  // record as inserted (RowId and all) is returned.
  static std::vector<std::uint8_t> Insert(TDataCursor& c,
                                          std::initializer_list<std::pair<int, std::int32_t>> v) {
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    c.InitRecord(r.data());
    for (auto [field, value] : v) c.SetFieldValue(field, r.data(), &value);
    c.InsertRecord(r.data());
    return r;
  }

  // The record the cursor stands on (fails the test on a status).
  static std::vector<std::uint8_t> Current(TDataCursor& c) {
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    EXPECT_EQ(c.GetCurrentRecord(r.data()), 0);
    return r;
  }

  // Every record in the active index's order: the values of `field`.
  static std::vector<std::int32_t> Column(TDataCursor& c, int field) {
    std::vector<std::int32_t> out;
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    c.MoveToBegin();
    while (c.GetNextRecord(r.data()) == 0) out.push_back(IntField(c, r.data(), field));
    return out;
  }

  // Every record in the order of index `index`, as "A,B,T,M": integer
  // fields 1 and 2, string field 3 and the length of the memo in field 4.
  static std::vector<std::string> RecordsWithMemo(TDataCursor& c, int index) {
    std::vector<std::string> out;
    std::vector<std::uint8_t> r(c.RecordSize());
    c.SetIndexByNumber(index);
    c.MoveToBegin();
    while (c.GetNextRecord(r.data()) == 0) {
      char text[22] = {};
      c.GetFieldValue(3, r.data(), text);
      std::uint32_t memo = 0;
      EXPECT_EQ(c.OpenBlob(r.data(), 4), 0);
      EXPECT_EQ(c.GetBlobSize(r.data(), 4, memo), 0);
      c.CloseBlob(r.data(), 4);
      out.push_back(std::to_string(IntField(c, r.data(), 1)) + "," +
                    std::to_string(IntField(c, r.data(), 2)) + "," + text + "," +
                    std::to_string(memo));
    }
    return out;
  }

  static void ExpectConsistent(TDataCursor& c) {
    std::vector<std::string> problems = CheckTable(c.Table());
    EXPECT_TRUE(problems.empty()) << [&] {
      std::string all;
      for (const std::string& p : problems) all += p + "\n";
      return all;
    }();
  }

  // The table's files as bytes (a missing file is empty).
  std::string Files(const std::string& name = "ChkTBL") const {
    std::string all;
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      all += "|";
      try {
        all += kvltest::ReadFileBytes(tmp.File(name + ext));
      } catch (...) {
      }
    }
    return all;
  }
};

}  // namespace rizoda::cursortest
