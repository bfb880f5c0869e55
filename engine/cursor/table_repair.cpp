#include "engine/cursor/table_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>

#include "base/engine_error.h"
#include "engine/cursor/table_check.h"
#include "engine/index/btree.h"
#include "engine/index/keys.h"
#include "engine/index/text_index.h"
#include "base/byte_order.h"
#include "engine/table/data_directory.h"
#include "engine/storage/record_image.h"

namespace rizoda {

namespace {

// Makes every tree of an emptied index file anew from the record slots, in
// slot order, as inserts would have left them.
class TIndexRebuilder {
 public:
  explicit TIndexRebuilder(TDataTable& table)
      : FTable(table), FData(table.DataFile()), FIndex(table.IndexFile()) {
    for (int i = 1; i <= FData.FieldCount(); ++i) {
      TFieldDescBytes copy = FData.GetFieldDesc(i);
      FFields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
    }
  }

  const std::vector<TFieldShape>& Fields() const { return FFields; }

  // Key contexts from the descriptors (which stay): 8961 / 8965 for
  // descriptors no key can be built from.
  void SetUpKeys();
  // The slots' keys into the emptied trees; returns the active records.
  std::int32_t Rebuild(const TTextIndexParams& params, const std::function<void(int)>& progress);
  int IndexCount() const;

 private:
  void AddRecordKeys(const std::uint8_t* record, std::int32_t n, const TTextIndexParams& params);
  std::string FieldText(const TFieldShape& field, const std::uint8_t* record);
  std::string IndexName(int slot) const;

  TDataTable& FTable;
  TDataFile& FData;
  TIndexFile& FIndex;
  std::vector<TFieldShape> FFields;
  std::array<std::unique_ptr<TKeyContext>, kIndexSlotCount> FKeys;
  std::vector<std::uint16_t> FTextFields;
  TDescentPath FPath;
};

void TIndexRebuilder::SetUpKeys() {
  const std::size_t size = FData.RecordSize();
  const TLocalePair pair = FData.Locale();
  auto setup = [&](int s) {
    FKeys[s] = std::make_unique<TKeyContext>();
    FKeys[s]->Setup(s, FIndex.Desc(s), FFields, size, pair, FTable.TableName());
  };
  for (int s = FIndex.NoPrimaryIndex() ? 1 : 0; s <= FIndex.SecondaryCount(); ++s) setup(s);
  setup(kSysDeletedSlot);
  TIndexDescView text = FIndex.Desc(kSysTextSlot);
  for (int i = 0; i < text.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    if (text.KeyField(i) != 0) FTextFields.push_back(text.KeyField(i));
  }
  if (!FTextFields.empty()) setup(kSysTextSlot);
}

int TIndexRebuilder::IndexCount() const {
  return static_cast<int>(
      std::count_if(FKeys.begin(), FKeys.end(), [](const auto& k) { return k != nullptr; }));
}

std::string TIndexRebuilder::IndexName(int slot) const {
  if (slot == kPrimarySlot) return {};
  if (slot == kSysDeletedSlot) return std::string(kSysDeletedName);
  if (slot == kSysTextSlot) return std::string(kSysTextName);
  return std::string(FIndex.Desc(slot).IndexName());
}

std::int32_t TIndexRebuilder::Rebuild(const TTextIndexParams& params,
                                      const std::function<void(int)>& progress) {
  const std::int32_t slots = FData.SlotCount();
  std::vector<std::uint8_t> record(FData.RecordSize());
  std::array<std::uint8_t, kMaxKeySize> key{};
  std::int32_t active = 0;
  int reported = -1;
  for (std::int32_t n = 1; n <= slots; ++n) {
    {
      TRecordPin pin;
      FData.GetRecord(nullptr, n, pin, true);
      std::memcpy(record.data(), pin->Image(), record.size());
    }
    if (RecordStatus(record.data()) == kSlotActive) {
      ++active;
      AddRecordKeys(record.data(), n, params);
    }
    TKeyContext::BuildDeletedKey(record.data(), key.data());
    TBTree(FIndex, *FKeys[kSysDeletedSlot], nullptr, FPath).InsertKey(key.data(), n);
    const int percent = static_cast<int>(static_cast<std::int64_t>(n) * 100 / slots);
    if (progress && percent != reported) {
      progress(percent);
      reported = percent;
    }
  }
  FIndex.SetActiveRecordCount(active);
  return active;
}

void TIndexRebuilder::AddRecordKeys(const std::uint8_t* record, std::int32_t n,
                                    const TTextIndexParams& params) {
  std::array<std::uint8_t, kMaxKeySize> key{};
  for (int s = 0; s <= FIndex.SecondaryCount(); ++s) {
    if (!FKeys[s]) continue;
    FKeys[s]->BuildKey(record, key.data());
    TBTree tree(FIndex, *FKeys[s], nullptr, FPath);
    // Two records with one key of a unique index: the records contradict
    // the definition, and which of them the index should keep is a guess.
    if (FKeys[s]->Unique() && tree.FindKey(key.data())) {
      RaiseEngineError(RIZODA_KEYVIOL, {.text = "record " + std::to_string(n),
                                        .index = IndexName(s),
                                        .table = FTable.TableName(),
                                        .database = FTable.Directory().Path()});
    }
    tree.InsertKey(key.data(), n);
  }
  if (!FKeys[kSysTextSlot]) return;
  std::set<std::string> keys;
  std::vector<std::string> words;
  for (std::uint16_t field_no : FTextFields) {
    const TFieldShape* field = FindFieldShape(FFields, field_no);
    if (field == nullptr) continue;
    params.IndexWords(FieldText(*field, record), false, words);
    for (const std::string& word : words) {
      FKeys[kSysTextSlot]->BuildTextKey(field_no, word, RecordRowId(record), key.data());
      keys.emplace(reinterpret_cast<const char*>(key.data()), kSysTextKeySize);
    }
  }
  TBTree text(FIndex, *FKeys[kSysTextSlot], nullptr, FPath);
  for (const std::string& k : keys) {
    text.InsertKey(reinterpret_cast<const std::uint8_t*>(k.data()), n);
  }
}

std::string TIndexRebuilder::FieldText(const TFieldShape& field, const std::uint8_t* record) {
  return TextIndexFieldText(FTable, field, record);
}

}  // namespace

TTableRepairResult RepairTable(TDataTable& table, const std::function<void(int)>& progress) {
  const EngineErrorContext context{.table = table.TableName(),
                                   .database = table.Directory().Path()};
  if (!table.Exclusive()) RaiseEngineError(RIZODA_NEEDEXCLACCESS, context);
  if (table.ReadOnly()) RaiseEngineError(RIZODA_OSEACCES, context);
  TTableRepairResult result;
  result.Problems = VerifyDataFiles(table);
  if (!result.Problems.empty()) return result;

  TIndexFile& index = table.IndexFile();
  TIndexRebuilder rebuilder(table);
  // An index file made anew at open holds only what the open has rebuilt;
  // its descriptors are those of a new file.
  if (table.IndexFileRecreated()) {
    index.SetNoPrimaryIndex(true);
  } else {
    index.VerifyIndexHeader(rebuilder.Fields());
  }
  rebuilder.SetUpKeys();
  // The text index's parameters are the one thing besides the descriptors
  // that the records cannot give back; when their pages are damaged, or lie
  // beyond the end of a file cut short, the defaults take their place.
  const bool cut_short =
      index.Size() < static_cast<std::uint64_t>(index.NextPageNo()) * kIndexPageSize;
  TTextIndexParams params(table.DataFile().Locale());
  try {
    index.ReadTextIndexParams(params);
  } catch (const ERIZODAEngineError& e) {
    if (e.EngineCode != RIZODA_INDEXCORRUPT && e.EngineCode != RIZODA_HEADERCORRUPT &&
        !(cut_short && e.EngineCode == RIZODA_READERR)) {
      throw;
    }
    params = TTextIndexParams(table.DataFile().Locale());
    result.TextParamsLost = true;
  }

  table.BackupIndexFile();
  result.BackupFile = table.FileName(TTableFileKind::kIndexBackup);
  try {
    index.EmptyIndexFile();
    result.ActiveRecords = rebuilder.Rebuild(params, progress);
    index.WriteTextIndexParams(params);
    table.FlushBuffers(false, false, true, false, true);
  } catch (...) {
    try {
      table.DiscardBuffers(true, false);
      table.RestoreIndexFile(true, false);
    } catch (...) {  // the rebuild's error is the one to report; the backup stays
    }
    throw;
  }
  table.ClearIndexFileRecreated();
  result.Indexes = rebuilder.IndexCount();
  result.Repaired = true;
  return result;
}

}  // namespace rizoda

namespace rizoda {

TCrashMend MendCrashLeftovers(const std::string& data_file_name, TFileList* registry) {
  TCrashMend mend;
  mend.FileName = data_file_name;
  TFileHandler file(data_file_name, registry);
  file.SetExclusive(true);
  file.Open();
  if (file.ReadOnly()) return mend;
  std::vector<std::uint8_t> header(dh::kSize);
  if (file.ReadAt(0, header.data(), header.size(), true) != header.size()) return mend;
  const TConstDataHeaderView h(header.data());
  // Headers the open refuses for reasons of their own are not a crash's.
  if (h.Encrypted() != 0 || h.FieldCount() > kMaxFieldCount || h.RecordSize() < rec::kFirstField ||
      h.NextRecordNo() < 1 || h.NextRecordNo() > kMaxRecordSlots + 1) {
    return mend;
  }
  const std::uint64_t head = DataAreaOffset(h.FieldCount());
  const std::uint64_t length = file.Size();
  if (length < head) return mend;
  const std::uint64_t size = h.RecordSize();
  const std::uint64_t whole = (length - head) / size;
  const std::uint64_t torn = (length - head) % size;
  const auto counted = static_cast<std::uint64_t>(h.NextRecordNo() - 1);
  if (whole < counted) {
    mend.Problems.push_back("data file: the header counts " + std::to_string(counted) +
                            " slots, the file holds " + std::to_string(whole));
    return mend;
  }
  // The slots beyond the count: records kept, zeros cut.
  std::vector<std::uint8_t> slot(size);
  std::uint64_t keep = counted;
  std::uint64_t zeros = 0;
  for (std::uint64_t n = counted + 1; n <= whole; ++n) {
    file.ReadAt(head + (n - 1) * size, slot.data(), slot.size());
    const bool zero = std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0; });
    if (zero) {
      ++zeros;
      continue;
    }
    const bool record = RecordStatus(slot.data()) == kSlotActive &&
                        RecordLink(slot.data()) == static_cast<std::int32_t>(n) &&
                        RecordRowId(slot.data()) > 0;
    if (!record || zeros > 0) {
      mend.Problems.push_back("data file: slot " + std::to_string(n) +
                              " beyond the header's count of " + std::to_string(counted) +
                              (record ? " follows a slot that was never written"
                                      : " holds neither a record nor zeros"));
      return mend;
    }
    keep = n;
  }
  const std::uint64_t cut_slots = whole - keep;
  // LastAutoInc against the RowIds of the slots kept.
  std::int32_t highest = 0;
  for (std::uint64_t n = 1; n <= keep; ++n) {
    file.ReadAt(head + (n - 1) * size, slot.data(), rec::kFirstField);
    if (RecordStatus(slot.data()) == kSlotActive) {
      highest = std::max(highest, RecordRowId(slot.data()));
    }
  }
  const std::int32_t last_auto_inc = h.LastAutoInc();
  const bool raise_auto_inc = highest > last_auto_inc;
  if (keep == counted && cut_slots == 0 && torn == 0 && !raise_auto_inc) return mend;
  if (h.FirstFreeRecord() < 0 || static_cast<std::uint64_t>(h.FirstFreeRecord()) > keep) {
    mend.Problems.push_back("data file: the free-slot chain starts beyond the slots");
    return mend;
  }

  mend.OldHeader = header;
  mend.OldLength = length;
  const std::uint64_t new_length = head + keep * size;
  mend.CutBytes.resize(static_cast<std::size_t>(length - new_length));
  if (!mend.CutBytes.empty()) file.ReadAt(new_length, mend.CutBytes.data(), mend.CutBytes.size());
  if (torn != 0) {
    mend.Changes.push_back("data file: a slot cut short at the end (" + std::to_string(torn) +
                           " bytes) removed");
  }
  if (cut_slots != 0) {
    mend.Changes.push_back("data file: " + std::to_string(cut_slots) +
                           " slot(s) beyond the header's count that were never written removed");
  }
  if (keep != counted) {
    mend.Changes.push_back("data file: " + std::to_string(keep - counted) +
                           " record(s) beyond the header's count (slots " +
                           std::to_string(counted + 1) + ".." + std::to_string(keep) +
                           ") kept; the header counts " + std::to_string(keep) + " slots");
  }
  if (raise_auto_inc) {
    mend.Changes.push_back("data file: LastAutoInc raised from " + std::to_string(last_auto_inc) +
                           " to " + std::to_string(highest) + ", the highest RowId of the records");
  }
  std::vector<std::uint8_t> mended = header;
  TDataHeaderView m(mended.data());
  m.SetNextRecordNo(static_cast<std::int32_t>(keep + 1));
  if (raise_auto_inc) m.SetLastAutoInc(highest);
  // Other programs holding the table see it changed.
  m.SetChangeCount(h.ChangeCount() + 1);
  if (new_length != length) file.Truncate(new_length);
  file.WriteAt(0, mended.data(), mended.size());
  file.Flush();
  file.Close();
  return mend;
}

void UndoCrashMend(const TCrashMend& mend, TFileList* registry) {
  if (mend.Changes.empty()) return;
  TFileHandler file(mend.FileName, registry);
  file.SetExclusive(true);
  file.Open();
  const std::uint64_t kept = mend.OldLength - mend.CutBytes.size();
  if (!mend.CutBytes.empty()) file.WriteAt(kept, mend.CutBytes.data(), mend.CutBytes.size());
  file.WriteAt(0, mend.OldHeader.data(), mend.OldHeader.size());
  file.Flush();
  file.Close();
}

}  // namespace rizoda
