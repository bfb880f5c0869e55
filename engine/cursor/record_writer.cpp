/*
 * Keeps, for a cursor's writes, the key contexts of a table's maintained indexes, the unique
 * checks against them, the Sys Text word keys and an undo log of the change in progress. Prepare
 * rebuilds the index list only when a signature made of the key-relevant descriptor bytes changes.
 * The text-word methods log each key change in TWriteUndo before making it. Begin must run before
 * the first change, because the slot counters and record count it notes are what Undo restores. On
 * failure, UndoChange either drops the table's caches or replays the log backwards.
 */
#include "engine/cursor/record_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "base/engine_error.h"
#include "engine/index/index_file_layout.h"
#include "engine/storage/record_image.h"

namespace rizoda {

// --- The undo log -----------------------------------------------------------------------

void TWriteUndo::Begin(TDataFile& data, TIndexFile& index) {
  // Clear runs first, so steps left from an earlier operation that never committed are gone before
  // this operation's snapshot is taken.
  Clear();
  FArmed = true;
  // The snapshot is taken before any change. Undo restores it last, and copies back images only
  // for slots below its NextRecordNo.
  FSlots = data.SaveSlotState();
  FActiveRecordCount = index.ActiveRecordCount();
}

void TWriteUndo::Clear() {
  FArmed = false;
  FSteps.clear();
  FImages.clear();
  FBytes.clear();
}

// Returns an offset rather than a pointer because later inserts can reallocate FBytes. For
// example, after a 12-byte key, saving a 20-byte key returns 12.
std::size_t TWriteUndo::Save(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t at = FBytes.size();
  FBytes.insert(FBytes.end(), bytes, bytes + size);
  return at;
}

void TWriteUndo::KeyInserted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value) {
  // An insertion has no old key, so Old stays 0; Undo never reads it for kInserted.
  FSteps.push_back({&keys, TKind::kInserted, 0, Save(key, keys.KeySize()), value});
}

void TWriteUndo::KeyDeleted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value) {
  // This mirrors KeyInserted: New stays 0 and Undo never reads it for kDeleted.
  FSteps.push_back({&keys, TKind::kDeleted, Save(key, keys.KeySize()), 0, value});
}

void TWriteUndo::KeyReplaced(const TKeyContext& keys, const std::uint8_t* old_key,
                             const std::uint8_t* new_key, std::int32_t value) {
  // The old bytes are saved first, so the new key lies directly after the old one in FBytes.
  const std::size_t old_at = Save(old_key, keys.KeySize());
  FSteps.push_back({&keys, TKind::kReplaced, old_at, Save(new_key, keys.KeySize()), value});
}

void TWriteUndo::Image(std::int32_t record_no, const std::uint8_t* image, std::size_t size) {
  // The size is kept with the offset. Undo copies back only the smaller of this size and the
  // pinned record's size.
  FImages.push_back({record_no, Save(image, size), size});
}

// Each step is undone by its effect, not by its record of success: a change
// that failed half-way (a page read failing while a deletion rebalanced)
// may or may not have taken its key out, so the undo makes sure the new key
// is gone and the old one is there.
bool TWriteUndo::Undo(TDataFile& data, TIndexFile& index, TDescentPath& path) noexcept {
  // Unarmed means Begin was never called or the log was already cleared; there is nothing to undo,
  // and that counts as success.
  if (!FArmed) return true;
  bool ok = true;
  // Steps run newest first. For example, an insert of key K followed by a delete of K is undone by
  // reinserting K and then deleting it again.
  for (auto s = FSteps.rbegin(); s != FSteps.rend(); ++s) {
    // Each step has its own try, so one failing step does not stop the rest; the result is then
    // false.
    try {
      // A tree is built per step because steps may belong to different indexes, each with its own
      // key context.
      TBTree tree(index, *s->Keys, nullptr, path);
      const std::uint8_t* old_key = FBytes.data() + s->Old;
      const std::uint8_t* new_key = FBytes.data() + s->New;
      // For kInserted and kReplaced, the new key is deleted only if it is found, so an insertion
      // that never happened is left alone.
      if (s->Kind != TKind::kDeleted && tree.FindKey(new_key)) tree.DeleteKey(new_key);
      // For kDeleted and kReplaced, the old key is inserted only if it is missing, so a deletion
      // that stopped before removing it does not produce a duplicate.
      if (s->Kind != TKind::kInserted && !tree.FindKey(old_key)) {
        tree.InsertKey(old_key, s->Value);
      }
    } catch (...) {
      ok = false;
    }
  }
  for (auto i = FImages.rbegin(); i != FImages.rend(); ++i) {
    // Slots at or past the saved NextRecordNo were appended by this operation, and
    // RestoreSlotState below drops them, so their images are skipped.
    if (i->RecordNo >= FSlots.NextRecordNo) continue;  // appended: forgotten below
    try {
      TRecordPin pin;
      data.GetRecord(nullptr, i->RecordNo, pin);
      // The copy length is the smaller of the logged size and the current record's size.
      std::memcpy(pin->Image(), FBytes.data() + i->First, std::min(i->Size, pin->Size()));
      pin->MarkDirty();
    } catch (...) {
      ok = false;
    }
  }
  try {
    // These are restored after the keys and images, even when earlier steps failed.
    data.RestoreSlotState(FSlots);
    index.SetActiveRecordCount(FActiveRecordCount);
  } catch (...) {
    ok = false;
  }
  // Disarms the log whatever happened, so a second Undo or UndoChange does nothing.
  Clear();
  return ok;
}

// --- The indexes ------------------------------------------------------------------------

namespace {

// The descriptor bytes a key depends on: name to key fields, and the
// no-counts and temporary flags (root and free pages change with every
// write and do not matter).
void AppendKeyBytes(std::vector<std::uint8_t>& out, const std::uint8_t* desc) {
  // Takes every descriptor byte before kRootPage, so the name and key fields must lie in front of
  // the root page. A change to any of these bytes rebuilds the writer's indexes.
  out.insert(out.end(), desc, desc + idd::kRootPage);
  out.insert(out.end(), desc + idd::kNoKeyCounts, desc + idd::kNoKeyCounts + 2);
}

}  // namespace

void TRecordWriter::Prepare(TDataTable& table, const TShape& shape, TKeyContext& deleted) {
  TIndexFile& index = table.IndexFile();
  const auto header = index.HeaderBytes();
  const int count = index.SecondaryCount();
  // Built in a buffer kept between calls: no allocation once its size is
  // reached.
  std::vector<std::uint8_t>& signature = FScratch;
  // The signature holds the no-primary flag, the secondary count, the key bytes of slots 0 through
  // count, and then those of Sys Text. Slot 0's bytes are included even when the table has no
  // primary index.
  signature.clear();
  signature.push_back(index.NoPrimaryIndex() ? 1 : 0);
  signature.push_back(static_cast<std::uint8_t>(count));
  for (int slot = 0; slot <= count; ++slot) {
    AppendKeyBytes(signature, header.data() + ih::kIndexDescs + slot * kIndexDescSize);
  }
  AppendKeyBytes(signature, header.data() + ih::kIndexDescs + kSysTextSlot * kIndexDescSize);
  if (!FIndexes.empty() || !FSignature.empty()) {
    // An equal signature leaves FIndexes, FTextKeys and the text fields as they were set up.
    if (signature == FSignature) return;
  }
  FIndexes.clear();
  FTextFields.clear();
  FTextKeys.Reset();
  // FSignature is cleared before the rebuild and set only at the end. If a Setup or RaiseCorrupt
  // below throws, the next call rebuilds again rather than keeping a half-built list.
  FSignature.clear();
  // For example, with SecondaryCount 2 this builds slots 0, 1 and 2 when there is a primary index,
  // and only 1 and 2 when there is none.
  for (int slot = index.NoPrimaryIndex() ? 1 : 0; slot <= count; ++slot) {
    auto entry = std::make_unique<TWriteIndex>();
    entry->Slot = slot;
    TIndexDescView desc = index.Desc(slot);
    if (slot != kPrimarySlot) entry->Name = std::string(desc.IndexName());
    entry->Keys.Setup(slot, desc, shape.Fields, shape.RecordSize, shape.Locale, shape.TableName);
    FIndexes.push_back(std::move(entry));
  }
  TIndexDescView text = index.Desc(kSysTextSlot);
  // At most kMaxKeyFields fields are taken, even if the descriptor counts more.
  for (int i = 0; i < text.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    const std::uint16_t field_no = text.KeyField(i);
    const TFieldShape* field = FindFieldShape(shape.Fields, field_no);
    // Each text-indexed field must exist in the shape and be a string or memo, since its words
    // come from text; anything else raises header corruption.
    if (field == nullptr || (field->Type != kTypeString && !field->IsMemo())) {
      index.RaiseCorrupt(RIZODA_HEADERCORRUPT, "text index field");
    }
    FTextFields.push_back(field_no);
  }
  // Without text fields, FTextKeys stays reset and HasTextIndex is false, so the text-word methods
  // return at once.
  if (!FTextFields.empty()) {
    FTextKeys.Setup(kSysTextSlot, text, shape.Fields, shape.RecordSize, shape.Locale,
                    shape.TableName);
  }
  // This is reached only on a rebuild. The caller's Sys Deleted context is kept when it is already
  // for its slot and Selected() is true.
  if (deleted.Slot() != kSysDeletedSlot || !deleted.Selected()) {
    deleted.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), shape.Fields, shape.RecordSize,
                  shape.Locale, shape.TableName);
  }
  FSignature = signature;
}

std::optional<std::string> TRecordWriter::UniqueViolation(TIndexFile& index,
                                                          const TKeyContext& deleted,
                                                          const std::uint8_t* record,
                                                          const std::uint8_t* old_record,
                                                          bool keep_row_ids) {
  // These are stack buffers of kMaxKeySize; only the first KeySize bytes are written and compared.
  std::array<std::uint8_t, kMaxKeySize> key;
  std::array<std::uint8_t, kMaxKeySize> old_key;
  for (const auto& entry : FIndexes) {
    if (!entry->Keys.Unique()) continue;
    entry->Keys.BuildKey(record, key.data());
    if (old_record != nullptr) {
      entry->Keys.BuildKey(old_record, old_key.data());
      // On a modify, an unchanged key is skipped because the tree would find the record's own
      // entry. For example, changing only a non-key field triggers no lookup at all.
      if (std::memcmp(key.data(), old_key.data(), entry->Keys.KeySize()) == 0) continue;
    }
    // The first unique index whose key already exists is reported; for the primary index the name
    // is empty. Each index descends with its own guided path.
    if (TBTree(index, entry->Keys, nullptr, entry->Path).FindKey(key.data())) return entry->Name;
  }
  if (keep_row_ids) {
    // Sys Deleted's key comes from the record alone. With keep_row_ids, an existing key there is a
    // violation as well.
    TKeyContext::BuildDeletedKey(record, key.data());
    bool check = true;
    if (old_record != nullptr) {
      TKeyContext::BuildDeletedKey(old_record, old_key.data());
      check = std::memcmp(key.data(), old_key.data(), kSysDeletedKeySize) != 0;
    }
    // The violation is reported under kSysDeletedName, not under an index name.
    if (check && TBTree(index, deleted, nullptr, FDeletedPath).FindKey(key.data())) {
      return std::string(kSysDeletedName);
    }
  }
  return std::nullopt;
}

// A shared table outside a transaction held nothing in its caches but this
// operation's changes (every earlier one was written when it committed):
// dropping them and reading the headers again restores exactly what is on
// disk. Otherwise the log is replayed backwards.
void TRecordWriter::UndoChange(TDataTable& table, bool exclusive) noexcept {
  if (!FUndo.Armed()) return;
  if (!exclusive && !table.InTransaction()) {
    // The log is cleared before the caches are dropped, since the dropped caches make its steps
    // meaningless.
    FUndo.Clear();
    try {
      table.DiscardBuffers(true, true);
    } catch (...) {  // the operation's error is the one to report
    }
  } else {
    // The result is ignored; a partial undo leaves whatever state was reached.
    FUndo.Undo(table.DataFile(), table.IndexFile(), FPath);
  }
  // The shared path is reset in both branches, so the next write does not descend from positions
  // taken before the undo.
  FPath.Clear();
}

// --- Sys Text ----------------------------------------------------------------------------

namespace {

using TKeyBytes = std::array<std::uint8_t, kSysTextKeySize>;

bool KeyLess(const TKeyBytes& a, const TKeyBytes& b) {
  // Compares the whole fixed key size byte by byte; sort, unique and set_difference must all use
  // this same order.
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// The Sys Text keys of every text-indexed field of a record, sorted.
std::vector<TKeyBytes> TextKeysOf(const TTextIndexParams& params, const TKeyContext& keys,
                                  const std::vector<std::uint16_t>& fields,
                                  const TRecordWriter::TTextOf& text_of, std::int32_t row_id) {
  std::vector<TKeyBytes> out;
  std::vector<std::string> words;
  for (std::uint16_t field : fields) {
    params.IndexWords(text_of(field), false, words);
    for (const std::string& word : words) {
      TKeyBytes key{};
      // The key combines the field number, the word and row_id, so the same word in two fields
      // gives two keys.
      keys.BuildTextKey(field, word, row_id, key.data());
      out.push_back(key);
    }
  }
  // Sorting and deduplicating mean a word repeated within one field is inserted or deleted only
  // once.
  std::sort(out.begin(), out.end(), KeyLess);
  out.erase(std::unique(out.begin(), out.end(),
                        [](const TKeyBytes& a, const TKeyBytes& b) { return a == b; }),
            out.end());
  return out;
}

}  // namespace

void TRecordWriter::AddTextWords(TIndexFile& index, const TTextIndexParams& params,
                                 const TTextOf& text, std::int32_t row_id, std::int32_t record_no) {
  if (FTextFields.empty()) return;
  // All keys are built before the tree changes, so a failure while extracting text leaves the
  // index untouched.
  auto keys = TextKeysOf(params, FTextKeys, FTextFields, text, row_id);
  TBTree tree(index, FTextKeys, nullptr, FPath);
  for (const TKeyBytes& key : keys) {
    // The key is logged before it is inserted, so if the insertion throws half-way, Undo still
    // deletes the key if it got in.
    FUndo.KeyInserted(FTextKeys, key.data(), record_no);
    tree.InsertKey(key.data(), record_no);
  }
}

void TRecordWriter::RemoveTextWords(TIndexFile& index, const TTextIndexParams& params,
                                    const TTextOf& text, std::int32_t row_id,
                                    std::int32_t record_no) {
  if (FTextFields.empty()) return;
  auto keys = TextKeysOf(params, FTextKeys, FTextFields, text, row_id);
  TBTree tree(index, FTextKeys, nullptr, FPath);
  for (const TKeyBytes& key : keys) {
    // The key is logged before it is deleted, so Undo reinserts it whether or not the deletion
    // completed.
    FUndo.KeyDeleted(FTextKeys, key.data(), record_no);
    tree.DeleteKey(key.data());
  }
}

// Only the words that changed: keys of old words the new text lacks go, keys
// of new words the old text lacked come.
bool TRecordWriter::ReplaceTextWords(TIndexFile& index, const TTextIndexParams& params,
                                     const TTextOf& old_text, std::int32_t old_row_id,
                                     const TTextOf& new_text, std::int32_t new_row_id,
                                     std::int32_t record_no) {
  if (FTextFields.empty()) return false;
  auto old_keys = TextKeysOf(params, FTextKeys, FTextFields, old_text, old_row_id);
  auto new_keys = TextKeysOf(params, FTextKeys, FTextFields, new_text, new_row_id);
  std::vector<TKeyBytes> gone;
  std::vector<TKeyBytes> come;
  // gone is old minus new, and come is new minus old. For example, old keys {a, b} and new keys
  // {b, c} give gone {a} and come {c}. If the RowId changes, every key differs, so all old keys go
  // and all new keys come.
  std::set_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(),
                      std::back_inserter(gone), KeyLess);
  std::set_difference(new_keys.begin(), new_keys.end(), old_keys.begin(), old_keys.end(),
                      std::back_inserter(come), KeyLess);
  TBTree tree(index, FTextKeys, nullptr, FPath);
  for (const TKeyBytes& key : gone) {
    FUndo.KeyDeleted(FTextKeys, key.data(), record_no);
    tree.DeleteKey(key.data());
  }
  for (const TKeyBytes& key : come) {
    FUndo.KeyInserted(FTextKeys, key.data(), record_no);
    tree.InsertKey(key.data(), record_no);
  }
  // Returns false when both texts give the same keys.
  return !gone.empty() || !come.empty();
}

}  // namespace rizoda
