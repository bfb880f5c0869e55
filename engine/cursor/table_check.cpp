/*
 * Checks a table's data, index and BLOB files against each other and returns the problems as text
 * lines, capped at MaxProblems. TTableChecker reads the field shapes and sets up a key context per
 * index slot. It then copies every slot image into memory and checks the free chain, RowIds and
 * BLOB chains. Finally it checks the index trees' structure and compares each index's stored keys
 * with keys rebuilt from the copied records. VerifyDataFiles and VerifyTable first run the storage
 * layer's header checks, turning known corruption errors into lines and switching off checks that
 * depend on a failed header. Engine errors with other codes propagate.
 */
#include "engine/cursor/table_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/engine_error.h"
#include "engine/index/btree.h"
#include "engine/index/btree_check.h"
#include "engine/index/keys.h"
#include "engine/index/text_index.h"
#include "engine/storage/record_image.h"

namespace rizoda {

namespace {

// One key of an index with its record number, ordered as bytes (the check
// compares sets, not index order).
using TEntry = std::pair<std::string, std::int32_t>;

// An error as a problem line: its message and, for corruption, the file,
// place and damage its free text names.
std::string ErrorText(const ERIZODAEngineError& e) {
  std::string text = e.what();
  if ((e.EngineCode >> 8) == 0x23 && !e.ContextText.empty()) text += " (" + e.ContextText + ")";
  return text;
}

std::string KeyText(const std::uint8_t* key, std::size_t size) {
  // The key bytes go into a std::string so that entries compare and sort as raw bytes, embedded
  // zeros included.
  return std::string(reinterpret_cast<const char*>(key), size);
}

class TTableChecker {
 public:
  TTableChecker(TDataTable& table, const TTableCheckOptions& options)
      : FTable(table), FOptions(options), FData(table.DataFile()), FIndex(table.IndexFile()) {}

  std::vector<std::string> Run();

 private:
  void Problem(std::string text) {
    // Lines past MaxProblems are dropped silently, but the checks still run to the end.
    if (FProblems.size() < FOptions.MaxProblems) FProblems.push_back(std::move(text));
  }
  void SetUpKeys();
  void ReadRecords();
  void CheckFreeChain();
  void CheckRowIds();
  void CheckIndex(const TKeyContext& keys, std::vector<TEntry> expected, std::string_view name);
  std::vector<TEntry> ActualKeys(const TKeyContext& keys);
  std::vector<TEntry> TextKeys();
  std::string FieldText(const TFieldShape& field, const std::uint8_t* record);
  void CheckBlobs();
  std::vector<std::int32_t> WalkBlocks(std::int32_t first, bool free_chain, std::string_view what);

  TDataTable& FTable;
  const TTableCheckOptions& FOptions;
  TDataFile& FData;
  TIndexFile& FIndex;
  std::vector<std::string> FProblems;
  std::vector<TFieldShape> FFields;
  // Indexed by slot; a null entry means that slot gets no key comparison.
  std::array<std::unique_ptr<TKeyContext>, kIndexSlotCount> FKeys;
  std::vector<std::uint16_t> FTextFields;
  // Slot images (RecordSize bytes each) and their statuses, 1-based.
  std::vector<std::vector<std::uint8_t>> FRecords;
  // Counts slots whose status is active, for comparison with the header's ActiveRecordCount.
  std::int32_t FActive = 0;
};

std::vector<std::string> TTableChecker::Run() {
  for (int i = 1; i <= FData.FieldCount(); ++i) {
    TFieldDescBytes copy = FData.GetFieldDesc(i);
    FFields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
  }
  try {
    // Only descriptor corruption becomes a line. Without key contexts the run ends here, and the
    // record checks are skipped too.
    if (FOptions.Indexes) SetUpKeys();
  } catch (const ERIZODAEngineError& e) {
    if (e.EngineCode != RIZODA_HEADERCORRUPT && e.EngineCode != RIZODA_INDEXCORRUPT) throw;
    Problem("index descriptors: " + ErrorText(e));
    return FProblems;
  }
  ReadRecords();
  CheckFreeChain();
  CheckRowIds();
  if (FTable.BlobFile() != nullptr && FOptions.Blobs) CheckBlobs();
  // Everything below needs the key contexts, so it is skipped when index checks are off.
  if (!FOptions.Indexes) return FProblems;
  if (FActive != FIndex.ActiveRecordCount()) {
    Problem("ActiveRecordCount " + std::to_string(FIndex.ActiveRecordCount()) + ", but " +
            std::to_string(FActive) + " active records");
  }

  std::array<const TKeyContext*, kIndexSlotCount> contexts{};
  // A null context tells CheckIndexFile that the slot has no key context.
  for (int s = 0; s < kIndexSlotCount; ++s) contexts[s] = FKeys[s].get();
  TIndexCheckOptions tree_options;
  tree_options.MinimumFill = FOptions.MinimumFill;
  for (std::string& line : CheckIndexFile(FIndex, contexts, tree_options)) {
    Problem("tree: " + line);
  }
  for (int s = 0; s <= FIndex.SecondaryCount(); ++s) {
    if (!FKeys[s]) continue;
    std::vector<TEntry> expected;
    std::vector<std::uint8_t> key(FKeys[s]->KeySize());
    // n starts at 1 because FRecords[0] is an empty placeholder. Only active slots give expected
    // keys, with the slot number as record number.
    for (std::size_t n = 1; n < FRecords.size(); ++n) {
      if (RecordStatus(FRecords[n].data()) != kSlotActive) continue;
      FKeys[s]->BuildKey(FRecords[n].data(), key.data());
      expected.emplace_back(KeyText(key.data(), key.size()), static_cast<std::int32_t>(n));
    }
    CheckIndex(*FKeys[s], std::move(expected),
               s == kPrimarySlot ? std::string("primary index")
                                 : "index " + std::string(FIndex.Desc(s).IndexName()));
  }
  {
    std::vector<TEntry> expected;
    std::vector<std::uint8_t> key(kSysDeletedKeySize);
    // Unlike the other indexes, Sys Deleted expects one key for every slot, whether active or
    // deleted.
    for (std::size_t n = 1; n < FRecords.size(); ++n) {
      TKeyContext::BuildDeletedKey(FRecords[n].data(), key.data());
      expected.emplace_back(KeyText(key.data(), key.size()), static_cast<std::int32_t>(n));
    }
    CheckIndex(*FKeys[kSysDeletedSlot], std::move(expected), kSysDeletedName);
  }
  // A context exists when there are text fields or a Sys Text root page. An index with pages but
  // no fields then expects no keys, so every stored key shows as extra.
  if (FKeys[kSysTextSlot]) {
    std::vector<TEntry> words;
    try {
      words = TextKeys();
    } catch (const ERIZODAEngineError& e) {
      // The words depend on the parameters (stop words, character sets).
      if (e.EngineCode != RIZODA_INDEXCORRUPT) throw;
      Problem(std::string(kSysTextName) + ": parameters cannot be read: " + ErrorText(e));
      // Without parameters the expected words cannot be built, so the run stops with this line.
      return FProblems;
    }
    CheckIndex(*FKeys[kSysTextSlot], std::move(words), kSysTextName);
  }
  return FProblems;
}

void TTableChecker::SetUpKeys() {
  const std::size_t size = FData.RecordSize();
  const TLocalePair pair = FData.Locale();
  // Slot 0 is skipped when there is no primary index, so FKeys[0] stays null.
  for (int s = FIndex.NoPrimaryIndex() ? 1 : 0; s <= FIndex.SecondaryCount(); ++s) {
    FKeys[s] = std::make_unique<TKeyContext>();
    FKeys[s]->Setup(s, FIndex.Desc(s), FFields, size, pair, FTable.TableName());
  }
  FKeys[kSysDeletedSlot] = std::make_unique<TKeyContext>();
  FKeys[kSysDeletedSlot]->Setup(kSysDeletedSlot, FIndex.Desc(kSysDeletedSlot), FFields, size, pair,
                                FTable.TableName());
  TIndexDescView text = FIndex.Desc(kSysTextSlot);
  // The field count is capped at kMaxKeyFields, as in the writer.
  for (int i = 0; i < text.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    FTextFields.push_back(text.KeyField(i));
  }
  if (!FTextFields.empty() || text.RootPage() != 0) {
    FKeys[kSysTextSlot] = std::make_unique<TKeyContext>();
    FKeys[kSysTextSlot]->Setup(kSysTextSlot, text, FFields, size, pair, FTable.TableName());
  }
}

void TTableChecker::ReadRecords() {
  const std::int32_t slots = FData.SlotCount();
  // Index 0 holds an empty vector, so slot n lives at FRecords[n].
  FRecords.assign(1, {});
  FRecords.reserve(static_cast<std::size_t>(slots) + 1);
  for (std::int32_t n = 1; n <= slots; ++n) {
    TRecordPin pin;
    FData.GetRecord(nullptr, n, pin, true);
    // The image is copied out while pinned, so the later checks read this copy rather than the
    // cache.
    FRecords.emplace_back(pin->Image(), pin->Image() + FData.RecordSize());
    const std::uint8_t status = RecordStatus(pin->Image());
    if (status == kSlotActive) {
      ++FActive;
    } else if (status != kSlotDeleted) {
      Problem("record " + std::to_string(n) + ": status " + std::to_string(status));
    }
  }
}

void TTableChecker::CheckFreeChain() {
  // seen detects loops; a slot reached a second time ends the walk.
  std::vector<bool> seen(FRecords.size(), false);
  std::int32_t n = FData.FirstFreeRecord();
  std::size_t on_chain = 0;
  while (n != 0) {
    // 0 ends the chain; any other link must be a slot from 1 to SlotCount.
    if (n < 1 || static_cast<std::size_t>(n) >= FRecords.size()) {
      Problem("free chain: slot " + std::to_string(n) + " outside the file");
      return;
    }
    if (seen[static_cast<std::size_t>(n)]) {
      Problem("free chain: slot " + std::to_string(n) + " reached twice");
      return;
    }
    seen[static_cast<std::size_t>(n)] = true;
    ++on_chain;
    const std::uint8_t* image = FRecords[static_cast<std::size_t>(n)].data();
    // Every link must lead to a deleted slot. The walk stops at the first bad link, so damage
    // further on goes unreported.
    if (RecordStatus(image) != kSlotDeleted) {
      Problem("free chain: slot " + std::to_string(n) + " is active");
      return;
    }
    n = RecordLink(image);
  }
  // Slots of an unknown status are reported by ReadRecords, not again here.
  const std::size_t deleted = static_cast<std::size_t>(
      std::count_if(FRecords.begin() + 1, FRecords.end(),
                    [](const auto& r) { return RecordStatus(r.data()) == kSlotDeleted; }));
  // Compared only when the table has a primary index. For example, 5 deleted slots of which only 3
  // are on the chain gives "3 slots, but 5 deleted slots".
  if (!FIndex.NoPrimaryIndex() && on_chain != deleted) {
    Problem("free chain: " + std::to_string(on_chain) + " slots, but " + std::to_string(deleted) +
            " deleted slots");
  }
}

// RowIds tell records apart in the keys of non-unique indexes and in Sys
// Deleted, and LastAutoInc is where the next one comes from: a RowId used
// twice, or one the header would issue again, makes two records one key.
void TTableChecker::CheckRowIds() {
  // Maps each RowId to the first active record using it, so that a later duplicate can name that
  // record.
  std::map<std::int32_t, std::size_t> seen;
  const std::int32_t last = FData.LastAutoInc();
  for (std::size_t n = 1; n < FRecords.size(); ++n) {
    const std::uint8_t* image = FRecords[n].data();
    if (RecordStatus(image) != kSlotActive) continue;
    const std::int32_t row_id = RecordRowId(image);
    const std::string where = "record " + std::to_string(n) + ": RowId " + std::to_string(row_id);
    // Zero and negative RowIds are reported and are not entered in the map.
    if (row_id <= 0) {
      Problem(where + " is not a valid RowId");
      continue;
    }
    const auto [it, added] = seen.emplace(row_id, n);
    // For example, records 4 and 9 both holding RowId 7 give a line for record 9 that names record
    // 4.
    if (!added) Problem(where + " is also the RowId of record " + std::to_string(it->second));
    // For example, with LastAutoInc 100, a RowId of 101 is reported.
    if (row_id > last) {
      Problem(where + " is above LastAutoInc " + std::to_string(last) +
              ": the table would issue it again");
    }
  }
}

std::vector<TEntry> TTableChecker::ActualKeys(const TKeyContext& keys) {
  std::vector<TEntry> out;
  TDescentPath path;
  TBTree tree(FIndex, keys, nullptr, path);
  TLeafPosition at = tree.First();
  const std::size_t size = keys.KeySize();
  // Bounds the number of collected keys so that a looping leaf chain still ends. With NextPageNo
  // 3, the walk stops after 12289 keys.
  const std::size_t limit = static_cast<std::size_t>(FIndex.NextPageNo()) * 4096;
  while (at) {
    out.emplace_back(KeyText(at.Key(), size), at.RecordNo());
    // The walk also stops as soon as StepForward reports anything but a move.
    if (out.size() > limit || tree.StepForward(at) != TStep::kMoved) break;
  }
  return out;
}

void TTableChecker::CheckIndex(const TKeyContext& keys, std::vector<TEntry> expected,
                               std::string_view name) {
  std::vector<TEntry> actual;
  try {
    actual = ActualKeys(keys);
  } catch (const ERIZODAEngineError& e) {
    // Only index corruption becomes a problem line; other errors propagate.
    if (e.EngineCode != RIZODA_INDEXCORRUPT) throw;
    Problem(std::string(name) + ": cannot be walked: " + ErrorText(e));
    return;
  }
  // Both lists are sorted as (key bytes, record number) pairs, as set_difference requires.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  std::vector<TEntry> missing;
  std::vector<TEntry> extra;
  // Duplicates count: a key expected once but stored twice leaves one copy in extra. A wrong key
  // appears twice, once as missing under the expected bytes and once as extra under the stored
  // bytes.
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const TEntry& e : missing) {
    Problem(std::string(name) + ": key of record " + std::to_string(e.second) + " missing");
  }
  for (const TEntry& e : extra) {
    Problem(std::string(name) + ": key for record " + std::to_string(e.second) +
            " matches no record");
  }
}

std::string TTableChecker::FieldText(const TFieldShape& field, const std::uint8_t* record) {
  try {
    // A read error gives empty text, so that record is expected to have no words.
    return TextIndexFieldText(FTable, field, record);
  } catch (const ERIZODAEngineError&) {
    return {};  // reported by CheckBlobs
  }
}

std::vector<TEntry> TTableChecker::TextKeys() {
  std::vector<TEntry> out;
  // The words depend on the locale and on parameters stored in the index file. Damaged parameters
  // throw, and Run turns the error into a line.
  TTextIndexParams params(FData.Locale());
  FIndex.ReadTextIndexParams(params);
  std::vector<std::string> words;
  std::vector<std::uint8_t> key(kSysTextKeySize);
  for (std::size_t n = 1; n < FRecords.size(); ++n) {
    const std::uint8_t* record = FRecords[n].data();
    if (RecordStatus(record) != kSlotActive) continue;
    // One set per record collects keys across all its text fields, so each distinct key is
    // expected once per record.
    std::set<std::string> keys;
    for (std::uint16_t field_no : FTextFields) {
      const TFieldShape* field = FindFieldShape(FFields, field_no);
      // A field missing from the shapes contributes no words.
      if (field == nullptr) continue;
      params.IndexWords(FieldText(*field, record), false, words);
      for (const std::string& word : words) {
        FKeys[kSysTextSlot]->BuildTextKey(field_no, word, RecordRowId(record), key.data());
        keys.insert(KeyText(key.data(), key.size()));
      }
    }
    for (const auto& k : keys) out.emplace_back(k, static_cast<std::int32_t>(n));
  }
  return out;
}

// The blocks of a chain, in order; damage ends the walk with a problem.
std::vector<std::int32_t> TTableChecker::WalkBlocks(std::int32_t first, bool free_chain,
                                                    std::string_view what) {
  TBlobFile& file = *FTable.BlobFile();
  std::vector<std::int32_t> blocks;
  std::set<std::int32_t> seen;
  std::int32_t b = first;
  while (b != 0) {
    // Block numbers must lie from 1 to BlockCount and be new to this chain. A bad link or loop
    // ends the walk, but the blocks before it are still returned.
    if (b < 1 || b > file.BlockCount() || !seen.insert(b).second) {
      Problem(std::string(what) + ": block " + std::to_string(b) +
              " outside the file or reached twice");
      break;
    }
    blocks.push_back(b);
    TBlockPin pin;
    // Each block is read to find its successor.
    file.GetBlock(nullptr, b, pin);
    b = pin->NextBlock();
    (void)free_chain;
  }
  return blocks;
}

void TTableChecker::CheckBlobs() {
  TBlobFile& file = *FTable.BlobFile();
  // A serial tells a reader that the value it holds is still the one
  // stored; two stored values with one serial defeat that.
  std::map<std::int32_t, std::string> serials;
  // One counter per block, with index 0 unused. Blocks returned by WalkBlocks are always in range
  // for this vector.
  std::vector<int> owners(static_cast<std::size_t>(std::max(file.BlockCount(), 0)) + 1, 0);
  auto claim = [&](const std::vector<std::int32_t>& blocks, std::string_view what) {
    for (std::int32_t b : blocks) {
      // Reports when a block gets its second owner; a third owner raises the count without adding
      // a new line.
      if (owners[static_cast<std::size_t>(b)]++ == 1) {
        Problem(std::string(what) + ": block " + std::to_string(b) + " belongs to two chains");
      }
    }
  };
  for (std::size_t n = 1; n < FRecords.size(); ++n) {
    const std::uint8_t* record = FRecords[n].data();
    if (RecordStatus(record) != kSlotActive) continue;
    for (const TFieldShape& field : FFields) {
      if (!field.IsBlob()) continue;
      const std::uint8_t* data = record + field.DataOffset();
      // The first four bytes of the field's data hold the first block and the next four hold the
      // serial, both little-endian.
      const std::int32_t first = GetLEI32(data);
      const std::string what = "record " + std::to_string(n) + " field " + field.Name;
      if (first < 0) {
        Problem(what + ": BLOB reference " + std::to_string(first));
        continue;
      }
      // The null flag byte at Offset must be set exactly when the reference is nonzero.
      if ((first != 0) != (record[field.Offset] != 0)) {
        Problem(what + ": null flag does not match the BLOB reference");
      }
      if (first == 0) continue;
      const std::int32_t serial = GetLEI32(data + 4);
      if (serial <= 0) {
        Problem(what + ": BLOB serial " + std::to_string(serial));
      } else if (const auto [it, added] = serials.emplace(serial, what); !added) {
        Problem(what + ": BLOB serial " + std::to_string(serial) + " is also that of " +
                it->second);
      }
      std::vector<std::uint8_t> value;
      try {
        // A chain that cannot be read is reported and not walked, so its blocks stay unclaimed.
        file.ReadChain(nullptr, first, GetLEI32(data + 4), value);
      } catch (const ERIZODAEngineError& e) {
        Problem(what + ": " + ErrorText(e));
        continue;
      }
      claim(WalkBlocks(first, false, what), what);
    }
  }
  // The free chain's blocks are claimed too, so a block that is both free and in use is reported.
  claim(WalkBlocks(file.FirstFreeBlock(), true, "BLOB free chain"), "BLOB free chain");
  // Blocks that no chain reaches are listed only when UnreachableBlocks is set.
  if (!FOptions.UnreachableBlocks) return;
  for (std::size_t b = 1; b < owners.size(); ++b) {
    if (owners[b] == 0) Problem("BLOB block " + std::to_string(b) + " belongs to no chain");
  }
}

// Runs one of the storage layer's header checks; its failure becomes a line.
template <typename F>
bool HeaderSound(std::vector<std::string>& problems, std::string_view file, F&& check) {
  try {
    check();
    return true;
  } catch (const ERIZODAEngineError& e) {
    // Only these four codes become lines; any other error propagates.
    if (e.EngineCode != RIZODA_HEADERCORRUPT && e.EngineCode != RIZODA_OLDVERSION &&
        e.EngineCode != RIZODA_INDEXCORRUPT && e.EngineCode != RIZODA_CANNOTLOADLDDRV) {
      throw;
    }
    // Pushed directly, without the MaxProblems cap.
    problems.push_back(std::string(file) + ": " + ErrorText(e));
    return false;
  }
}

}  // namespace

std::vector<std::string> CheckTable(TDataTable& table, const TTableCheckOptions& options) {
  // Uses a fresh checker per call, whose problem lines are the result.
  return TTableChecker(table, options).Run();
}

namespace {

// The header checks of the data and BLOB files, and the BLOB file's length;
// `options` loses what cannot be checked after a failure. False when the
// data file's header fails (its slots cannot be read reliably).
bool DataHeadersSound(TDataTable& table, std::vector<std::string>& problems,
                      TTableCheckOptions& options) {
  // A failed data header ends the whole check, so the checker adds no lines.
  if (!HeaderSound(problems, "data file", [&] { table.DataFile().VerifyStructure(); })) {
    return false;
  }
  TBlobFile* blob = table.BlobFile();
  if (blob == nullptr) return true;
  // A bad BLOB header switches the BLOB checks off, but the records are still checked.
  if (!HeaderSound(problems, "BLOB file", [&] { blob->VerifyBlobFile(); })) options.Blobs = false;
  // Blocks the header counts but the file does not hold cannot be read.
  const std::uint64_t needed =
      512 + static_cast<std::uint64_t>(std::max(blob->BlockCount(), 0)) * blob->BlockSize();
  // For example, BlockCount 10 and BlockSize 1024 need 512 + 10240 = 10752 bytes. A negative
  // BlockCount counts as 0, and a shorter file also switches the BLOB checks off.
  if (const std::uint64_t size = blob->Size(); size < needed) {
    problems.push_back("BLOB file: " + std::to_string(size) + " bytes, but its header counts " +
                       std::to_string(blob->BlockCount()) + " blocks (" + std::to_string(needed) +
                       " bytes)");
    options.Blobs = false;
  }
  return true;
}

void Append(std::vector<std::string>& problems, std::vector<std::string> more, std::size_t limit) {
  for (std::string& line : more) problems.push_back(std::move(line));
  // The cap applies to the total, header lines included, after everything is appended.
  if (problems.size() > limit) problems.resize(limit);
}

}  // namespace

std::vector<std::string> VerifyDataFiles(TDataTable& table, const TTableCheckOptions& options) {
  std::vector<std::string> problems;
  TTableCheckOptions rest = options;
  // With index checks off, neither the index descriptors nor ActiveRecordCount are checked.
  rest.Indexes = false;
  if (!DataHeadersSound(table, problems, rest)) return problems;
  Append(problems, TTableChecker(table, rest).Run(), options.MaxProblems);
  return problems;
}

std::vector<std::string> VerifyTable(TDataTable& table, const TTableCheckOptions& options) {
  std::vector<std::string> problems;
  TTableCheckOptions rest = options;
  if (!DataHeadersSound(table, problems, rest)) return problems;
  TDataFile& data = table.DataFile();
  std::vector<TFieldShape> shapes;
  // The shapes are built here because VerifyIndexHeader checks the index descriptors against the
  // fields.
  for (int i = 1; i <= data.FieldCount(); ++i) {
    TFieldDescBytes copy = data.GetFieldDesc(i);
    shapes.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
  }
  TIndexFile& index = table.IndexFile();
  // A failed index header switches index checks off, while the data and BLOB checks still run.
  if (!HeaderSound(problems, "index file", [&] { index.VerifyIndexHeader(shapes); })) {
    rest.Indexes = false;
  }
  // Pages the header counts but the file does not hold cannot be read.
  const std::uint64_t needed = static_cast<std::uint64_t>(index.NextPageNo()) * kIndexPageSize;
  // For example, NextPageNo 4 needs 4 * kIndexPageSize bytes; a shorter file also switches index
  // checks off.
  if (const std::uint64_t size = index.Size(); size < needed) {
    problems.push_back("index file: " + std::to_string(size) + " bytes, but NextPageNo " +
                       std::to_string(index.NextPageNo()) + " needs " + std::to_string(needed));
    rest.Indexes = false;
  }
  Append(problems, TTableChecker(table, rest).Run(), options.MaxProblems);
  return problems;
}

std::string TextIndexFieldText(TDataTable& table, const TFieldShape& field,
                               const std::uint8_t* record) {
  // A zero null flag means there is no value, so the text is empty.
  if (record[field.Offset] == 0) return {};
  const std::uint8_t* data = record + field.DataOffset();
  if (field.Type == kTypeString) {
    const auto* begin = reinterpret_cast<const char*>(data);
    // Stops at the first zero byte or after PhysSize bytes, whichever comes first, so a full-width
    // string needs no terminator.
    return std::string(begin, strnlen(begin, field.PhysSize));
  }
  const std::int32_t first = GetLEI32(data);
  // Other fields hold a BLOB reference; without a reference or a BLOB file the text is empty.
  if (first <= 0 || table.BlobFile() == nullptr) return {};
  std::vector<std::uint8_t> value;
  // The serial at offset 4 is passed along with the first block. Read errors propagate to the
  // caller.
  table.BlobFile()->ReadChain(nullptr, first, GetLEI32(data + 4), value);
  return std::string(value.begin(), value.end());
}

}  // namespace rizoda
