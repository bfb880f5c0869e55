// Fixtures of the cursor tests: a session on a registry of its own in a
// fresh directory, tables made through CreateTable from short field and
// index lists, and a minimal writer that adds and deletes records through
// the storage and index layers (slot, RowId, every index's key, Sys Deleted,
// record count, commit) the way a cursor's insert and delete leave the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/descriptor_builders.h"
#include "engine/index/btree.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/storage/record_image.h"
#include "tests/support/temp_dir.h"

namespace rizoda::cursortest {

// Runs `body` and returns the engine code it raised (0 when none).
template <typename F>
std::uint16_t CodeOf(F&& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

inline TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                             std::uint8_t subtype = 0, std::uint8_t size = 0) {
  return MakeFieldDesc(no, name, type, subtype, size);
}

inline TIndexDescBytes Index(const TIndexSpec& spec) {
  return MakeIndexDesc(spec);
}

// The check table: SNo auto-increment, Book_ID integer, primary index on SNo.
inline TTableCreateDefinition CheckTable() {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "Book_ID", kTypeInteger)};
  d.PrimaryIndex = Index({.Fields = {1}});
  return d;
}

// Adds records to an open cursor's table as an insert would leave the files,
// under one write lock and one commit. Each buffer gets its RowId and the
// slot number; returns the slot numbers.
inline std::vector<std::int32_t> AddRecords(TDataCursor& c,
                                            std::vector<std::vector<std::uint8_t>>& records) {
  TDataTable& t = c.Table();
  TDataFile& data = t.DataFile();
  TIndexFile& index = t.IndexFile();
  std::vector<std::int32_t> slots;
  t.LockWrite();
  TDescentPath path;
  std::vector<std::unique_ptr<TKeyContext>> keys;
  std::vector<int> key_slots;
  for (int s = 0; s <= index.SecondaryCount(); ++s) {
    if (s == 0 && index.NoPrimaryIndex()) continue;
    auto k = std::make_unique<TKeyContext>();
    k->Setup(s, index.Desc(s), c.FieldShapes(), c.RecordSize(), c.Locale(), t.TableName());
    keys.push_back(std::move(k));
    key_slots.push_back(s);
  }
  TKeyContext deleted;
  deleted.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), c.FieldShapes(), c.RecordSize(),
                c.Locale(), t.TableName());
  std::array<std::uint8_t, kMaxKeySize> key{};
  std::array<std::uint8_t, kMaxKeySize> old_key{};
  for (auto& record : records) {
    TRecordPin pin;
    const std::int32_t next = data.NextRecordNo();
    EXPECT_TRUE(data.AllocateSlot(nullptr, pin));
    const std::int32_t n = pin->RecordNo();
    const bool reused = n != next;
    TKeyContext::BuildDeletedKey(pin->Image(), old_key.data());
    const std::int32_t row_id = data.IssueRowId();
    record.resize(c.RecordSize());
    SetRecordStatus(record.data(), kSlotActive);
    SetRecordLink(record.data(), n);
    SetRecordRowId(record.data(), row_id);
    std::memcpy(pin->Image(), record.data(), c.RecordSize());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i]->BuildKey(record.data(), key.data());
      TBTree(index, *keys[i], nullptr, path).InsertKey(key.data(), n);
    }
    TKeyContext::BuildDeletedKey(record.data(), key.data());
    TBTree sys(index, deleted, nullptr, path);
    if (reused) {
      sys.ReplaceKey(old_key.data(), key.data(), n);
    } else {
      sys.InsertKey(key.data(), n);
    }
    index.IncActiveRecordCount();
    pin->MarkDirty();
    slots.push_back(n);
  }
  if (t.Exclusive()) {
    t.MarkChanged(true, true, false);
  } else {
    t.FlushBuffers(false, true, false, false, true);
  }
  t.UnlockWrite();
  return slots;
}

// Deletes record `n` as a delete leaves the files: its keys removed, its Sys
// Deleted key marked deleted, the slot freed, the count decreased.
inline void RemoveRecord(TDataCursor& c, std::int32_t n) {
  TDataTable& t = c.Table();
  TDataFile& data = t.DataFile();
  TIndexFile& index = t.IndexFile();
  t.LockWrite();
  TDescentPath path;
  TRecordPin pin;
  EXPECT_TRUE(data.GetRecord(nullptr, n, pin));
  std::array<std::uint8_t, kMaxKeySize> key{};
  for (int s = 0; s <= index.SecondaryCount(); ++s) {
    if (s == 0 && index.NoPrimaryIndex()) continue;
    TKeyContext k;
    k.Setup(s, index.Desc(s), c.FieldShapes(), c.RecordSize(), c.Locale(), t.TableName());
    k.BuildKey(pin->Image(), key.data());
    TBTree(index, k, nullptr, path).DeleteKey(key.data());
  }
  TKeyContext deleted;
  deleted.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), c.FieldShapes(), c.RecordSize(),
                c.Locale(), t.TableName());
  std::array<std::uint8_t, kSysDeletedKeySize> old_key{};
  TKeyContext::BuildDeletedKey(pin->Image(), old_key.data());
  data.FreeSlot(*pin);
  TKeyContext::BuildDeletedKey(pin->Image(), key.data());
  TBTree(index, deleted, nullptr, path).ReplaceKey(old_key.data(), key.data(), n);
  index.DecActiveRecordCount();
  pin.Release();
  if (t.Exclusive()) {
    t.MarkChanged(true, true, false);
  } else {
    t.FlushBuffers(false, true, false, false, true);
  }
  t.UnlockWrite();
}

// A session on a registry of its own in a fresh directory.
class CursorFixture : public ::testing::Test {
 protected:
  CursorFixture() : session(&registry) {
    session.Settings().TableLockAttempts = 200;
    session.Settings().TableLockRetryMs = 1;
    session.SetPrivateDir(tmp.path());
    directory = &session.OpenDirectory("DB", tmp.path());
  }

  std::unique_ptr<TDataCursor> NewCursor(const std::string& name = "ChkTBL",
                                         bool exclusive = false) {
    auto c = std::make_unique<TDataCursor>(*directory);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    return c;
  }

  void Create(const std::string& name = "ChkTBL",
              const TTableCreateDefinition& definition = CheckTable()) {
    auto c = NewCursor(name, true);
    c->CreateTable(definition);
  }

  std::unique_ptr<TDataCursor> Open(const std::string& name = "ChkTBL", bool exclusive = false) {
    auto c = NewCursor(name, exclusive);
    c->OpenCursor();
    return c;
  }

  // A record buffer of the cursor's table with the integer fields given
  // (field number, value) set.
  static std::vector<std::uint8_t> Ints(const TDataCursor& c,
                                        std::initializer_list<std::pair<int, std::int32_t>> v) {
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    for (auto [field, value] : v) c.SetFieldValue(field, r.data(), &value);
    return r;
  }

  static std::int32_t IntField(const TDataCursor& c, const std::uint8_t* record, int field) {
    std::int32_t v = 0;
    c.GetFieldValue(field, record, &v);
    return v;
  }

  kvltest::TempDir tmp;
  TFileList registry;
  TDataSession session;
  TDataDirectory* directory = nullptr;
};

}  // namespace rizoda::cursortest
