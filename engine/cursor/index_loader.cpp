/*
 * Fills a table's indexes in bulk from its record slots, one index at a time. The constructor
 * prepares a key context for each index in use. Fill counts the active records and then, for each
 * slot in turn, runs Gather and Load. Gather collects keys into a TSortedKeys from a scan of the
 * slots, which ForEachSlot reads in runs of up to kScanSlots. Load sorts those keys, checks
 * uniqueness and writes them into the index. Each TSortedKeys lives only through its own index's
 * turn, so one index's keys are held at a time.
 */
#include "engine/cursor/index_loader.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/engine_error.h"
#include "engine/cursor/table_check.h"
#include "engine/index/btree.h"
#include "engine/index/btree_build.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

namespace {
// Slots read with one call: a run of records straight from the file.
constexpr int kScanSlots = 512;
}  // namespace

TIndexLoader::TIndexLoader(TDataTable& table, const TTextIndexParams& params)
    : FTable(table), FData(table.DataFile()), FIndex(table.IndexFile()), FParams(params) {
  // Field numbers run from 1. FFields keeps their shapes, which the key contexts are built from
  // and Gather's text-field lookups search.
  for (int i = 1; i <= FData.FieldCount(); ++i) {
    TFieldDescBytes copy = FData.GetFieldDesc(i);
    FFields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
  }
  const std::size_t size = FData.RecordSize();
  const TLocalePair pair = FData.Locale();
  auto setup = [&](int s) {
    FKeys[static_cast<std::size_t>(s)] = std::make_unique<TKeyContext>();
    FKeys[static_cast<std::size_t>(s)]->Setup(s, FIndex.Desc(s), FFields, size, pair,
                                              FTable.TableName());
  };
  // Slot 0 is skipped when the table has no primary index. An FKeys entry left empty marks an
  // index that is neither counted nor filled.
  for (int s = FIndex.NoPrimaryIndex() ? 1 : 0; s <= FIndex.SecondaryCount(); ++s) setup(s);
  setup(kSysDeletedSlot);
  TIndexDescView text = FIndex.Desc(kSysTextSlot);
  // Key-field entries of 0 are skipped. The Sys Text context is made only when at least one field
  // remains, so a table without text fields gets no Sys Text keys.
  for (int i = 0; i < text.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    if (text.KeyField(i) != 0) FTextFields.push_back(text.KeyField(i));
  }
  if (!FTextFields.empty()) setup(kSysTextSlot);
}

int TIndexLoader::IndexCount() const {
  return static_cast<int>(
      std::count_if(FKeys.begin(), FKeys.end(), [](const auto& k) { return k != nullptr; }));
}

std::string TIndexLoader::IndexName(int slot) const {
  if (slot == kPrimarySlot) return {};
  if (slot == kSysDeletedSlot) return std::string(kSysDeletedName);
  if (slot == kSysTextSlot) return std::string(kSysTextName);
  return std::string(FIndex.Desc(slot).IndexName());
}

// Two records with one key of a unique index: the records contradict the
// definition, and which of them the index should keep is a guess.
void TIndexLoader::KeyViolation(int slot, std::int32_t record_no) const {
  RaiseEngineError(RIZODA_KEYVIOL, {.text = "record " + std::to_string(record_no),
                                    .index = IndexName(slot),
                                    .table = FTable.TableName(),
                                    .database = FTable.Directory().Path()});
}

void TIndexLoader::ForEachSlot(
    std::int32_t first, const std::function<void(const std::uint8_t*, std::int32_t)>& visit) {
  const std::int32_t last = FData.SlotCount();
  const std::size_t size = FData.RecordSize();
  FScan.resize(size * kScanSlots);
  for (std::int32_t r = first; r <= last;) {
    // This is computed in 64 bits so last - r + 1 cannot overflow. For example, with 1200 slots
    // starting from 1, the runs are 512, 512 and 176. When first is past the last slot, nothing is
    // visited.
    const int want = static_cast<int>(std::min<std::int64_t>(kScanSlots, last - r + 1));
    const int got = FData.ScanSlots(nullptr, r, want, FScan.data());
    // A run that returns no slots would never advance r, so it is reported as corruption at the
    // place of slot r.
    if (got <= 0) {
      FData.RaiseCorrupt(RIZODA_FILECORRUPT, "record slots cut short", FData.RecordPlace(r));
    }
    for (int i = 0; i < got; ++i) visit(FScan.data() + static_cast<std::size_t>(i) * size, r + i);
    r += got;
  }
}

void TIndexLoader::Gather(int slot, std::int32_t first, TSortedKeys& keys) {
  const TKeyContext& k = *FKeys[static_cast<std::size_t>(slot)];
  std::array<std::uint8_t, kMaxKeySize> key{};
  // Every slot, deleted or not, gets a Sys Deleted key. The other indexes take active records
  // only.
  if (slot == kSysDeletedSlot) {
    keys.Reserve(static_cast<std::size_t>(FData.SlotCount() - first + 1));
    ForEachSlot(first, [&](const std::uint8_t* record, std::int32_t n) {
      TKeyContext::BuildDeletedKey(record, key.data());
      keys.Add(key.data(), n);
    });
    return;
  }
  if (slot != kSysTextSlot) {
    keys.Reserve(static_cast<std::size_t>(FData.SlotCount() - first + 1));
    ForEachSlot(first, [&](const std::uint8_t* record, std::int32_t n) {
      if (RecordStatus(record) != kSlotActive) return;
      k.BuildKey(record, key.data());
      keys.Add(key.data(), n);
    });
    return;
  }
  // One key per distinct word of a record's text fields.
  std::set<std::string> record_keys;
  std::vector<std::string> words;
  ForEachSlot(first, [&](const std::uint8_t* record, std::int32_t n) {
    if (RecordStatus(record) != kSlotActive) return;
    // The set gathers one record's keys, so identical key bytes from repeated words are added
    // once, in sorted byte order.
    record_keys.clear();
    for (std::uint16_t field_no : FTextFields) {
      const TFieldShape* field = FindFieldShape(FFields, field_no);
      if (field == nullptr) continue;
      FParams.IndexWords(TextIndexFieldText(FTable, *field, record), false, words);
      for (const std::string& word : words) {
        k.BuildTextKey(field_no, word, RecordRowId(record), key.data());
        record_keys.emplace(reinterpret_cast<const char*>(key.data()), kSysTextKeySize);
      }
    }
    for (const std::string& rk : record_keys)
      keys.Add(reinterpret_cast<const std::uint8_t*>(rk.data()), n);
  });
}

// Sorted keys into the index: built bottom-up when it holds none, else
// inserted in key order (each descent then finds its pages in the cache).
void TIndexLoader::Load(int slot, TSortedKeys& keys) {
  const TKeyContext& k = *FKeys[static_cast<std::size_t>(slot)];
  keys.Sort(k);
  const std::size_t size = k.KeySize();
  const bool unique = k.Unique() || slot == kSysDeletedSlot || slot == kSysTextSlot;
  if (unique) {
    // After sorting, equal keys are neighbours, so comparing adjacent pairs finds every duplicate.
    // The larger record number of the pair is reported.
    for (std::size_t i = 1; i < keys.Size(); ++i) {
      if (k.CompareKeys(keys.Key(i - 1), keys.Key(i), size) == 0)
        KeyViolation(slot, std::max(keys.Value(i - 1), keys.Value(i)));
    }
  }
  if (keys.Empty()) return;
  // A root page of 0 means the index holds no keys, so it is written bottom-up instead of by
  // insertion.
  if (FIndex.RootPage(slot) == 0) {
    TBTreeBuilder(FIndex, slot).Build(keys);
    return;
  }
  TDescentPath path;
  TBTree tree(FIndex, k, nullptr, path);
  // Every key is looked up before the first insert, so a violation is raised before any key is
  // added to the existing tree.
  if (unique) {
    for (std::size_t i = 0; i < keys.Size(); ++i)
      if (tree.FindKey(keys.Key(i))) KeyViolation(slot, keys.Value(i));
  }
  FIndex.Cache().ReserveCapacity(slot, TBTreeBuilder::kBuildCachePages);
  for (std::size_t i = 0; i < keys.Size(); ++i) tree.InsertKey(keys.Key(i), keys.Value(i));
}

std::int32_t TIndexLoader::Fill(std::int32_t first, const std::function<void(int)>& progress) {
  // Active records are counted in a pass of their own, before any index is built.
  std::int32_t active = 0;
  ForEachSlot(first, [&](const std::uint8_t* record, std::int32_t) {
    if (RecordStatus(record) == kSlotActive) ++active;
  });
  const int total = IndexCount();
  int done = 0;
  // Progress is reported before each index. With three indexes, the calls are 0, 33, 66 and then
  // 100. The division is reached only when total is at least one.
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (!FKeys[static_cast<std::size_t>(slot)]) continue;
    if (progress) progress(done * 100 / total);
    TSortedKeys keys(FKeys[static_cast<std::size_t>(slot)]->KeySize());
    Gather(slot, first, keys);
    Load(slot, keys);
    ++done;
  }
  if (progress) progress(100);
  return active;
}

}  // namespace rizoda
