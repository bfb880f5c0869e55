// A table's index file in a temporary directory with key contexts for its
// indexes, for the B-tree tests: keys are made directly in their byte form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.h"
#include "engine/index/btree.h"
#include "engine/index/btree_check.h"
#include "engine/index/index_file.h"
#include "index_test_support.h"
#include "tests/support/temp_dir.h"

namespace rizoda::testing {

using TKey = std::vector<std::uint8_t>;

inline std::uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

// Big-endian with the sign bit flipped, as integer keys and RowId suffixes.
inline void PutFlipped(std::uint8_t* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
  out[0] = static_cast<std::uint8_t>(u >> 24);
  out[1] = static_cast<std::uint8_t>(u >> 16);
  out[2] = static_cast<std::uint8_t>(u >> 8);
  out[3] = static_cast<std::uint8_t>(u);
}

// The key of a unique integer index: indicator 1, the value.
inline TKey IntKey(std::int32_t v) {
  TKey key(5);
  key[0] = 1;
  PutFlipped(key.data() + 1, v);
  return key;
}

// A key of a string index of `key_size` bytes: indicator 1, the text
// zero-padded, and (non-unique) the RowId suffix.
inline TKey TextKey(std::string_view text, std::size_t key_size, bool unique, std::int32_t row_id) {
  TKey key(key_size, 0);
  key[0] = 1;
  const std::size_t room = key_size - 2 - (unique ? 0 : 4);
  std::memcpy(key.data() + 1, text.data(), std::min(room, text.size()));
  if (!unique) PutFlipped(key.data() + key_size - 4, row_id);
  return key;
}

// Fields: 1 SNo (auto-increment), 2 integer, 3 string(200), 4 string(20).
class TTreeFixture {
 public:
  TTreeFixture() {
    file = std::make_unique<TIndexFile>(name, &state, &list);
    file->Create();
  }

  // Defines an index (slot 0 when `primary`, else the next secondary slot)
  // and returns its slot.
  int AddIndex(bool primary, std::vector<std::uint16_t> fields, const TDefOptions& o = {}) {
    const TIndexDescBytes def =
        Definition(table, primary ? "" : "I" + std::to_string(++FNames), std::move(fields), o);
    const int slot = primary ? (file->SetPrimaryIndex(def, table.Fields), kPrimarySlot)
                             : file->AddIndexDesc(def, table.Fields);
    SetupContext(slot);
    return slot;
  }
  // The table has no primary index; Sys Deleted gets its context.
  void NoPrimary() {
    file->SetPrimaryIndex(Definition(table, "", {}), table.Fields);
    SetupContext(kSysDeletedSlot);
  }
  void SetupContext(int slot) {
    contexts[static_cast<std::size_t>(slot)].Setup(slot, file->Desc(slot), table.Fields,
                                                   table.RecordSize, locale, "ChkTBL");
    checked[static_cast<std::size_t>(slot)] = &contexts[static_cast<std::size_t>(slot)];
  }

  TBTree Tree(int slot, TReadHook* hook = nullptr) {
    return TBTree(*file, contexts[static_cast<std::size_t>(slot)], hook, path);
  }
  std::vector<std::string> Check(const TIndexCheckOptions& o = {}) {
    return CheckIndexFile(*file, checked, o);
  }
  // What a commit writes: the pages, then the header.
  void Commit() {
    file->FlushPages(false);
    file->WriteIndexHeader();
  }
  void Reopen() {
    Commit();
    file->Close();
    file = std::make_unique<TIndexFile>(name, &state, &list);
    file->Open();
  }
  std::int32_t Root(int slot) { return file->RootPage(slot); }
  TPageRef Page(int slot, std::int32_t page_no) { return file->Fetch(slot, page_no, nullptr); }

  const TTestTable table{
      {kTypeInteger, kSubtypeAutoInc}, {kTypeInteger}, {kTypeString, 0, 200}, {kTypeString, 0, 20}};
  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state{.TableName = "ChkTBL", .Settings = &settings};
  std::string name = dir.File("ChkTBL.IDX");
  std::unique_ptr<TIndexFile> file;
  std::array<TKeyContext, kIndexSlotCount> contexts;
  std::array<const TKeyContext*, kIndexSlotCount> checked{};
  TDescentPath path;
  // The table's collation locale (none: byte order), set before AddIndex.
  TLocalePair locale{};

 private:
  int FNames = 0;
};

}  // namespace rizoda::testing
