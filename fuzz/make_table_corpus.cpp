// Writes the seed corpus of the table-files fuzzer: real tables made by the
// engine, each packed into one input (table_image.h). Run by hand when the
// file formats or the seeds change:
//
//   build/fuzz/fuzz/make_table_corpus tests/fuzz_corpus/fuzz_table_files
//
// The tables: the check table ChkTBL with a few records and a freed slot; a
// table with a field of every kind, indexes of each key compression (one
// descending, one case-insensitive, one composite) and two BLOB fields with
// values of none, one and three blocks; a table of a few hundred records
// whose indexes have two levels; a table without a primary index; an
// encrypted table. Records are added through the storage and index layers
// the way an insert leaves the files (slot, RowId, every index's key, Sys
// Deleted, record count, BLOB chains, commit).
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/descriptor_builders.h"
#include "engine/index/btree.h"
#include "base/bcd.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "base/byte_order.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/storage/file_list.h"
#include "engine/storage/literal_text.h"
#include "engine/storage/record_image.h"
#include "fuzz/table_image.h"

namespace {

using namespace rizoda;
using TBytes = std::vector<std::uint8_t>;

TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype = 0, std::uint8_t size = 0, std::uint8_t scale = 0) {
  return MakeFieldDesc(no, name, type, subtype, size, scale);
}

TIndexDescBytes Index(const TIndexSpec& spec) {
  return MakeIndexDesc(spec);
}

// Fills one record: the cursor (for field access), the record, its number
// among the records added, and a writer of BLOB values.
using TFill = std::function<void(TDataCursor&, TBytes&, int,
                                 const std::function<void(int field, const std::string&)>&)>;

// Adds `count` records as an insert leaves the files, then deletes every
// record whose number is in `deleted` (its keys removed, Sys Deleted key
// marked, slot freed), all under one write lock and one commit.
void AddRecords(TDataCursor& c, int count, const TFill& fill, const std::vector<int>& deleted) {
  // `t` is the table behind the cursor; its data and index files are changed directly rather than
  // through cursor inserts.
  TDataTable& t = c.Table();
  TDataFile& data = t.DataFile();
  TIndexFile& index = t.IndexFile();
  t.LockWrite();
  TDescentPath path;
  std::vector<std::unique_ptr<TKeyContext>> keys;
  // Slot 0 is the primary index and slots 1 to SecondaryCount are the secondaries. Slot 0 is
  // skipped when the table has no primary index, as in Heap, so `keys` holds one context per index
  // that exists.
  for (int s = 0; s <= index.SecondaryCount(); ++s) {
    if (s == 0 && index.NoPrimaryIndex()) continue;
    auto k = std::make_unique<TKeyContext>();
    k->Setup(s, index.Desc(s), c.FieldShapes(), c.RecordSize(), c.Locale(), t.TableName());
    keys.push_back(std::move(k));
  }
  // The Sys Deleted key is kept apart from `keys` because it is built by BuildDeletedKey, not
  // BuildKey. On delete its entry is replaced, not removed.
  TKeyContext sys;
  sys.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), c.FieldShapes(), c.RecordSize(),
            c.Locale(), t.TableName());
  // `old_key` keeps the Sys Deleted key as it was before FreeSlot, while `key` is reused for each
  // new key.
  std::array<std::uint8_t, kMaxKeySize> key{};
  std::array<std::uint8_t, kMaxKeySize> old_key{};
  // Holds each added record's slot number in the order added, so a number in `deleted` indexes
  // this vector. Every such number must be below `count`.
  std::vector<std::int32_t> slots;
  for (int i = 0; i < count; ++i) {
    TRecordPin pin;
    // The pin keeps the new slot's page in memory until the pin goes out of scope.
    data.AllocateSlot(nullptr, pin);
    const std::int32_t n = pin->RecordNo();
    TBytes record(c.RecordSize(), 0);
    // The BLOB writer writes the value as a new chain, gives it a fresh serial, then stores the
    // chain's first block through SetFieldValue and writes the serial little-endian at Offset() +
    // 5 of the field.
    fill(c, record, i, [&](int field, const std::string& value) {
      TBlobBuffer blob(*t.BlobFile(), nullptr, field, 0, 0);
      blob.Write(0, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
      blob.SetSerial(data.IssueBlobSerial());
      blob.WriteValue();
      std::int32_t first = blob.FirstBlock();
      c.SetFieldValue(field, record.data(), &first);
      PutLEI32(record.data() + c.FieldDesc(field).Offset() + 1 + 4, blob.Serial());
    });
    // The header values are set after `fill`, on the zeroed buffer that `fill` wrote into.
    SetRecordStatus(record.data(), kSlotActive);
    SetRecordLink(record.data(), n);
    SetRecordRowId(record.data(), data.IssueRowId());
    // The page gets the finished image. The keys below are built from the local copy, which holds
    // the same bytes.
    std::memcpy(pin->Image(), record.data(), c.RecordSize());
    for (auto& k : keys) {
      k->BuildKey(record.data(), key.data());
      // Each index gets its own TBTree over the same index file; `path` is shared scratch for the
      // descent.
      TBTree(index, *k, nullptr, path).InsertKey(key.data(), n);
    }
    // Every record gets a Sys Deleted key, live ones included; deletion later swaps it rather than
    // adding one.
    TKeyContext::BuildDeletedKey(record.data(), key.data());
    TBTree(index, sys, nullptr, path).InsertKey(key.data(), n);
    index.IncActiveRecordCount();
    // Marked dirty so the flush at the end writes the page.
    pin->MarkDirty();
    slots.push_back(n);
  }
  // Deletion starts only after all inserts, so the keys it removes are really in the trees.
  // Removing a key before the slot is freed lets it be built from the still-live image.
  for (int i : deleted) {
    TRecordPin pin;
    data.GetRecord(nullptr, slots[static_cast<std::size_t>(i)], pin);
    for (auto& k : keys) {
      k->BuildKey(pin->Image(), key.data());
      TBTree(index, *k, nullptr, path).DeleteKey(key.data());
    }
    // The deleted key is built before and after FreeSlot, so the Sys Deleted entry moves from the
    // live record's key to the freed one's under the same record number.
    TKeyContext::BuildDeletedKey(pin->Image(), old_key.data());
    data.FreeSlot(*pin);
    TKeyContext::BuildDeletedKey(pin->Image(), key.data());
    TBTree(index, sys, nullptr, path).ReplaceKey(old_key.data(), key.data(), pin->RecordNo());
    index.DecActiveRecordCount();
  }
  // The flush comes before the unlock, so the files on disk hold every change before main reads
  // them back.
  t.FlushBuffers(false, true, false, true, true);
  t.UnlockWrite();
}

// A missing file yields an empty string: the failed stream supplies no bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetString(TDataCursor& c, TBytes& r, int field, const std::string& text) {
  c.SetFieldValue(field, r.data(), text.c_str());
}

// The address of `value` is passed, so T must be the field's stored type. The callers cast, for
// example to std::int16_t for a Smallint or std::uint16_t for a Boolean or Word.
template <typename T>
void Set(TDataCursor& c, TBytes& r, int field, T value) {
  c.SetFieldValue(field, r.data(), &value);
}

// `Name` is both the table name and the corpus file name. A non-empty `Password` is added to the
// session before the table is created.
struct TSeed {
  std::string Name;
  TTableCreateDefinition Definition;
  int Count = 0;
  TFill Fill;
  std::vector<int> Deleted;
  std::string Password;
};

std::vector<TSeed> Seeds() {
  std::vector<TSeed> seeds;

  // Fill leaves SNo to the auto-increment and sets Book_ID to 10001 + 7i: 10001, 10008, 10015,
  // 10022, 10029, 10036. Number 2 (10015) is deleted, leaving the freed slot.
  TSeed check{"ChkTBL"};
  check.Definition.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc),
                             Field(2, "Book_ID", kTypeInteger)};
  check.Definition.PrimaryIndex = Index({.Fields = {1}});
  check.Count = 6;
  check.Deleted = {2};
  check.Fill = [](TDataCursor& c, TBytes& r, int i, auto&) {
    Set<std::int32_t>(c, r, 2, 10001 + i * 7);
  };
  seeds.push_back(check);

  TSeed kinds{"Kinds"};
  kinds.Definition.Fields = {
      Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
      Field(2, "Name", kTypeString, 0, 12),
      Field(3, "Born", kTypeDate),
      Field(4, "Notes", kTypeBlob, kSubtypeMemo),
      Field(5, "Active", kTypeBoolean),
      Field(6, "Small", kTypeSmallint),
      Field(7, "Qty", kTypeInteger),
      Field(8, "Amount", kTypeFloat),
      Field(9, "Price", kTypeBCD, 0, 0, 2),
      Field(10, "Raw", kTypeBytes, 0, 4),
      Field(11, "At", kTypeTime),
      Field(12, "Stamp", kTypeTimestamp),
      Field(13, "Count", kTypeWord),
      Field(14, "Var", kTypeVarBytes, 0, 6),
      Field(15, "Big", kTypeLargeint),
      Field(16, "Pic", kTypeBlob, kSubtypeGraphic),
      Field(17, "Money", kTypeFloat, kSubtypeMoney),
      Field(18, "Code", kTypeString, kSubtypeFixedChar, 3),
  };
  kinds.Definition.PrimaryIndex = Index({.Fields = {1}});
  kinds.Definition.SecondaryIndexes = {
      Index({.Name = "ByName", .Fields = {2}, .Unique = false, .Compression = kCompressDupByte}),
      Index({.Name = "ByQty", .Fields = {7}, .Unique = false, .Compression = kCompressTrailByte}),
      Index({.Name = "ByNameBorn", .Fields = {2, 3}, .Compression = kCompressFull}),
      Index({.Name = "ByAmountDesc", .Fields = {8}, .Unique = false, .Descending = true}),
      Index({.Name = "ByCodeCI", .Fields = {18, 9, 12}, .Unique = false, .CaseInsensitive = true}),
  };
  kinds.Count = 5;
  kinds.Deleted = {3};
  // Dates and timestamps are built as text with a single digit from i, so `Count` must stay at
  // most 5. At i = 9 the date would read "1990-03-010".
  kinds.Fill = [](TDataCursor& c, TBytes& r, int i, auto& blob) {
    // Exactly five names match Count 5. The empty name leaves field 2 unset, and that record
    // (number 3) is the one deleted.
    static const char* names[] = {"Sato", "suzuki", "Takahashi", "", "Tanaka"};
    if (names[i][0] != 0) SetString(c, r, 2, names[i]);
    std::int32_t day = 0;
    ReadDateText("1990-03-0" + std::to_string(i + 1), day);
    // Record 2 keeps its date unset.
    if (i != 2) Set<std::int32_t>(c, r, 3, day);
    if (i == 0) blob(4, "a short memo");
    if (i == 1) blob(4, std::string(1100, 'm'));  // three 512-byte blocks
    Set<std::uint16_t>(c, r, 5, static_cast<std::uint16_t>(i % 2));
    Set<std::int16_t>(c, r, 6, static_cast<std::int16_t>(-i));
    Set<std::int32_t>(c, r, 7, i * 100);
    Set<double>(c, r, 8, 2.5 * i - 3);
    // CurrencyToBcd gets the same scale, 2, as the Price field. Values run 123456, 246912, and so
    // on.
    std::uint8_t bcd[34] = {};
    CurrencyToBcd(123456 * (i + 1), 2, bcd);
    c.SetFieldValue(9, r.data(), bcd);
    // The bytes 0x00, 0xFF and 0x80 sit at the edges of the byte range.
    std::uint8_t raw[4] = {0, 0xFF, static_cast<std::uint8_t>(i), 0x80};
    c.SetFieldValue(10, r.data(), raw);
    Set<std::int32_t>(c, r, 11, 3600000 * i + 1234);
    double stamp = 0;
    ReadTimestampText("2001-02-03 04:05:0" + std::to_string(i), stamp);
    Set<double>(c, r, 12, stamp);
    Set<std::uint16_t>(c, r, 13, static_cast<std::uint16_t>(65535 - i));
    std::uint8_t var[6] = {2, 0, 'v', static_cast<std::uint8_t>('0' + i), 0, 0};
    c.SetFieldValue(14, r.data(), var);
    // This gives -2^41, -2^40, 0, 2^40 and 2^41 for i = 0 to 4.
    Set<std::int64_t>(c, r, 15, (std::int64_t{1} << 40) * (i - 2));
    // Only record 4 gets a picture: the 8 signature bytes plus 300 zero bytes, 308 in all.
    if (i == 4) blob(16, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'));
    Set<double>(c, r, 17, 0.01 * i);
    // Codes alternate between "AB" and "ab", so the case-insensitive ByCodeCI index sees codes
    // that differ only in case.
    SetString(c, r, 18, i % 2 ? "ab" : "AB");
  };
  seeds.push_back(kinds);

  TSeed deep{"Deep"};
  deep.Definition.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
                            Field(2, "Word", kTypeString, 0, 20), Field(3, "N", kTypeInteger)};
  deep.Definition.PrimaryIndex = Index({.Fields = {1}});
  deep.Definition.SecondaryIndexes = {
      Index({.Name = "ByWord", .Fields = {2}, .Unique = false}),
      Index({.Name = "ByWordFull", .Fields = {2}, .Unique = false, .Compression = kCompressFull}),
  };
  deep.Count = 300;
  // The deletions hit the first part of the table, its middle and its last record.
  deep.Deleted = {5, 150, 299};
  deep.Fill = [](TDataCursor& c, TBytes& r, int i, auto&) {
    char word[24];
    // i * 7919 mod 1000 equals i * 919 mod 1000, which is distinct for every i below 1000. So the
    // 300 words are unique but come in scattered order: w00000, w00919, w00838, and so on.
    std::snprintf(word, sizeof word, "w%05d", (i * 7919) % 1000);
    SetString(c, r, 2, word);
    Set<std::int32_t>(c, r, 3, i);
  };
  seeds.push_back(deep);

  TSeed heap{"Heap"};
  heap.Definition.Fields = {Field(1, "Name", kTypeString, 0, 8), Field(2, "N", kTypeSmallint)};
  // There is no primary index, only a secondary on N. N alternates 0 and 1, so the keys repeat.
  heap.Definition.SecondaryIndexes = {Index({.Name = "ByN", .Fields = {2}, .Unique = false})};
  heap.Count = 4;
  heap.Deleted = {1};
  heap.Fill = [](TDataCursor& c, TBytes& r, int i, auto&) {
    SetString(c, r, 1, "h" + std::to_string(i));
    Set<std::int16_t>(c, r, 2, static_cast<std::int16_t>(i % 2));
  };
  seeds.push_back(heap);

  // Secret copies ChkTBL's fields, index and fill, with 3 records and none deleted. The password
  // goes into both the definition and the session, so the reopen for adding records can read it.
  TSeed secret = check;
  secret.Name = "Secret";
  secret.Definition.Encrypted = true;
  secret.Definition.Password = "pw";
  secret.Definition.Description = "scrambled";
  secret.Password = "pw";
  secret.Count = 3;
  secret.Deleted = {};
  seeds.push_back(secret);
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_table_corpus OUTPUT-DIRECTORY\n";
    return 2;
  }
  const std::string out_dir = argv[1];
  // mkdtemp replaces the X's in place, giving a fresh directory where each table's files are
  // built.
  char work_template[] = "/tmp/kvl-corpus-XXXXXX";
  if (mkdtemp(work_template) == nullptr) return 1;
  const std::string work = std::string(work_template) + "/";
  try {
    TFileList registry;
    TDataSession session(&registry);
    session.SetPrivateDir(work);
    TDataDirectory& dir = session.OpenDirectory("DB", work);
    for (TSeed& seed : Seeds()) {
      if (!seed.Password.empty()) session.AddPassword(seed.Password);
      {
        // The creating cursor is closed at the end of its scope before a second cursor opens the
        // table to add records.
        TDataCursor c(dir);
        c.SetTableName(seed.Name);
        c.SetExclusive(true);
        c.CreateTable(seed.Definition);
      }
      {
        TDataCursor c(dir);
        c.SetTableName(seed.Name);
        c.OpenCursor();
        AddRecords(c, seed.Count, seed.Fill, seed.Deleted);
        c.CloseCursor(true);
      }
      const std::string base = work + seed.Name;
      const std::string blob_path = base + ".BLB";
      // The file is read first and checked for existence separately, so an empty BLOB file is told
      // apart from none.
      std::string blob = ReadFile(blob_path);
      const bool has_blob = std::ifstream(blob_path).good();
      // The no-index flag is never set here; every seed has an index file.
      std::string packed = kvlfuzz::PackTableImage(ReadFile(base + ".DAT"), ReadFile(base + ".IDX"),
                                                   has_blob ? &blob : nullptr);
      std::ofstream(out_dir + "/" + seed.Name, std::ios::binary) << packed;
      std::cout << seed.Name << ": " << packed.size() << " bytes\n";
    }
    session.CloseAllDirectories();
  } catch (const std::exception& e) {
    std::cerr << "make_table_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
