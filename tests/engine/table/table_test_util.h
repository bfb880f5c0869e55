// Fixtures of the session, directory and shared-table tests: table
// definitions (the check table, a table with a memo field), a stand-in for a
// cursor's write operation, and a lock probe that tries a byte of a table
// file through a registry of its own (another open file description, so the
// operating system's locks decide as between two programs).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "engine/storage/lock_layout.h"
#include "tests/engine/storage/data_file_test_util.h"
#include "tests/support/temp_dir.h"

namespace rizoda::tabletest {

using kvltest::CodeOf;
using kvltest::Field;

// The check table: SNo auto-increment, Book_ID integer, primary index on
// SNo (unique, key of 5 bytes: null flag and 4 value bytes). With `memo`, a
// third field "Note" (memo BLOB) and BLOB blocks of `block_size`.
inline TTableDefinition CheckTable(bool memo = false, std::uint16_t block_size = 512) {
  TTableDefinition d;
  d.Fields = kvltest::CheckTableFields();
  if (memo) d.Fields.push_back(Field(3, "Note", kTypeBlob, kSubtypeMemo));
  d.Header.BlobBlockSize = block_size;
  TIndexDescView primary(d.PrimaryIndex.data());
  primary.SetKeyField(0, 1);
  primary.SetKeyFieldCount(1);
  primary.SetKeySize(5);
  primary.SetUnique(true);
  return d;
}

// What a shared cursor's insert does to the files, without the B-tree:
// the write lock, a new slot at the end carrying `book_id`, the record
// count + 1, the commit (records, then headers), the unlock. Returns the
// slot's number.
inline std::int32_t AppendRecord(TDataTable& t, std::int32_t book_id) {
  t.LockWrite();
  TDataFile& f = t.DataFile();
  std::int32_t n = f.NextRecordNo();
  {
    TRecordPin pin;
    EXPECT_TRUE(f.GetRecord(nullptr, n, pin));
    pin->Blank(n, true);
    pin->Image()[9] = 1;
    PutLEI32(pin->Image() + 10, book_id);
    pin->MarkDirty();
  }
  t.IndexFile().IncActiveRecordCount();
  if (t.Exclusive()) {
    t.MarkChanged(true, true, false);
  } else {
    t.FlushBuffers(false, true, false, false, true);
  }
  t.UnlockWrite();
  return n;
}

// The Book_ID stored in slot `n`, read through the table's cache.
inline std::int32_t BookId(TDataTable& t, std::int32_t n) {
  TRecordPin pin;
  EXPECT_TRUE(t.DataFile().GetRecord(nullptr, n, pin));
  return GetLEI32(pin->Image() + 10);
}

// Tries [offset, offset + length) of `file` as another program would.
class TLockProbe {
 public:
  // True when someone holds a lock that overlaps the range.
  bool Held(const std::string& file, std::uint64_t offset, std::uint64_t length = 1) {
    TFileHandler h(file, &FRegistry);
    h.Open();
    bool taken = h.LockRange(offset, length);
    if (taken) h.UnlockRange(offset, length);
    h.Close();
    return !taken;
  }

  // Holds a range until Release (or the probe goes away).
  bool Hold(const std::string& file, std::uint64_t offset, std::uint64_t length = 1) {
    auto h = std::make_unique<TFileHandler>(file, &FRegistry);
    h->Open();
    bool taken = h->LockRange(offset, length);
    FHeld.push_back({std::move(h), offset, length});
    return taken;
  }
  void Release() {
    for (auto& h : FHeld) {
      h.Handler->UnlockRange(h.Offset, h.Length);
      h.Handler->Close();
    }
    FHeld.clear();
  }
  ~TLockProbe() { Release(); }

 private:
  struct THeld {
    std::unique_ptr<TFileHandler> Handler;
    std::uint64_t Offset;
    std::uint64_t Length;
  };
  TFileList FRegistry;
  std::vector<THeld> FHeld;
};

// A session on a registry of its own in a fresh directory, with table-lock
// retries short enough for tests of a lock that never comes.
class TableFixture : public ::testing::Test {
 protected:
  TableFixture() : session(&registry) {
    session.Settings().TableLockAttempts = 20;
    session.Settings().TableLockRetryMs = 1;
    session.SetPrivateDir(tmp.path());
    directory = &session.OpenDirectory("DB", tmp.path());
  }

  // Creates `name` from `definition` and writes and closes it.
  void Make(const std::string& name = "ChkTBL", const TTableDefinition& definition = CheckTable()) {
    TDataTable& t = directory->CreateTable(name, false, definition, false);
    directory->ReleaseTable(t, true);
  }
  TDataTable& Open(const std::string& name = "ChkTBL", bool exclusive = false) {
    return directory->OpenTable(name, false, exclusive, false);
  }
  std::string File(const std::string& name) const { return tmp.File(name); }

  kvltest::TempDir tmp;
  TFileList registry;
  TDataSession session;
  TDataDirectory* directory = nullptr;
};

}  // namespace rizoda::tabletest
