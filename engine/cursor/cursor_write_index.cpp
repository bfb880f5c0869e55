// The indexes record changes keep in step: which they are, their unique
// checks, the words of the text index, and undoing a change that failed
// half-way.
#include <algorithm>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/index/index_file_layout.h"
#include "engine/table/data_directory.h"
#include "engine/storage/record_image.h"

namespace rizoda {

// --- The undo log -----------------------------------------------------------------------

void TWriteUndo::Begin(TDataFile& data, TIndexFile& index) {
  Clear();
  FArmed = true;
  FSlots = data.SaveSlotState();
  FActiveRecordCount = index.ActiveRecordCount();
}

void TWriteUndo::Clear() {
  FArmed = false;
  FSteps.clear();
  FImages.clear();
  FBytes.clear();
}

std::size_t TWriteUndo::Save(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t at = FBytes.size();
  FBytes.insert(FBytes.end(), bytes, bytes + size);
  return at;
}

void TWriteUndo::KeyInserted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value) {
  FSteps.push_back({&keys, TKind::kInserted, 0, Save(key, keys.KeySize()), value});
}

void TWriteUndo::KeyDeleted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value) {
  FSteps.push_back({&keys, TKind::kDeleted, Save(key, keys.KeySize()), 0, value});
}

void TWriteUndo::KeyReplaced(const TKeyContext& keys, const std::uint8_t* old_key,
                             const std::uint8_t* new_key, std::int32_t value) {
  const std::size_t old_at = Save(old_key, keys.KeySize());
  FSteps.push_back({&keys, TKind::kReplaced, old_at, Save(new_key, keys.KeySize()), value});
}

void TWriteUndo::Image(std::int32_t record_no, const std::uint8_t* image, std::size_t size) {
  FImages.push_back({record_no, Save(image, size), size});
}

// Each step is undone by its effect, not by its record of success: a change
// that failed half-way (a page read failing while a deletion rebalanced)
// may or may not have taken its key out, so the undo makes sure the new key
// is gone and the old one is there.
bool TWriteUndo::Undo(TDataFile& data, TIndexFile& index, TDescentPath& path) noexcept {
  if (!FArmed) return true;
  bool ok = true;
  for (auto s = FSteps.rbegin(); s != FSteps.rend(); ++s) {
    try {
      TBTree tree(index, *s->Keys, nullptr, path);
      const std::uint8_t* old_key = FBytes.data() + s->Old;
      const std::uint8_t* new_key = FBytes.data() + s->New;
      if (s->Kind != TKind::kDeleted && tree.FindKey(new_key)) tree.DeleteKey(new_key);
      if (s->Kind != TKind::kInserted && !tree.FindKey(old_key)) {
        tree.InsertKey(old_key, s->Value);
      }
    } catch (...) {
      ok = false;
    }
  }
  for (auto i = FImages.rbegin(); i != FImages.rend(); ++i) {
    if (i->RecordNo >= FSlots.NextRecordNo) continue;  // appended: forgotten below
    try {
      TRecordPin pin;
      data.GetRecord(nullptr, i->RecordNo, pin);
      std::memcpy(pin->Image(), FBytes.data() + i->First, std::min(i->Size, pin->Size()));
      pin->MarkDirty();
    } catch (...) {
      ok = false;
    }
  }
  try {
    data.RestoreSlotState(FSlots);
    index.SetActiveRecordCount(FActiveRecordCount);
  } catch (...) {
    ok = false;
  }
  Clear();
  return ok;
}

// --- State -------------------------------------------------------------------------------

void TDataCursor::TWriteStateDeleter::operator()(TWriteState* state) const noexcept {
  delete state;
}

TDataCursor::TWriteState& TDataCursor::WriteState() {
  if (!FWrite) FWrite.reset(new TWriteState);
  return *FWrite;
}

namespace {

// The descriptor bytes a key depends on: name to key fields, and the
// no-counts and temporary flags (root and free pages change with every
// write and do not matter).
void AppendKeyBytes(std::vector<std::uint8_t>& out, const std::uint8_t* desc) {
  out.insert(out.end(), desc, desc + idd::kRootPage);
  out.insert(out.end(), desc + idd::kNoKeyCounts, desc + idd::kNoKeyCounts + 2);
}

}  // namespace

// The maintained indexes, set up again only when the index layout changed
// (another program or cursor added or removed an index).
void TDataCursor::PrepareWriteIndexes() {
  TWriteState& w = WriteState();
  TIndexFile& index = FTable->IndexFile();
  const auto header = index.HeaderBytes();
  const int count = index.SecondaryCount();
  // Built in a buffer kept between calls: no allocation once its size is
  // reached.
  std::vector<std::uint8_t>& signature = w.Scratch;
  signature.clear();
  signature.push_back(index.NoPrimaryIndex() ? 1 : 0);
  signature.push_back(static_cast<std::uint8_t>(count));
  for (int slot = 0; slot <= count; ++slot) {
    AppendKeyBytes(signature, header.data() + ih::kIndexDescs + slot * kIndexDescSize);
  }
  AppendKeyBytes(signature, header.data() + ih::kIndexDescs + kSysTextSlot * kIndexDescSize);
  if (!w.Indexes.empty() || !w.Signature.empty()) {
    if (signature == w.Signature) return;
  }
  w.Indexes.clear();
  w.TextFields.clear();
  w.TextKeys.Reset();
  w.Signature.clear();
  for (int slot = index.NoPrimaryIndex() ? 1 : 0; slot <= count; ++slot) {
    auto entry = std::make_unique<TWriteIndex>();
    entry->Slot = slot;
    TIndexDescView desc = index.Desc(slot);
    if (slot != kPrimarySlot) entry->Name = std::string(desc.IndexName());
    entry->Keys.Setup(slot, desc, FFieldShapes, FRecordSize, FLocale, FTable->TableName());
    w.Indexes.push_back(std::move(entry));
  }
  TIndexDescView text = index.Desc(kSysTextSlot);
  for (int i = 0; i < text.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    const std::uint16_t field_no = text.KeyField(i);
    const TFieldShape* field = FindFieldShape(FFieldShapes, field_no);
    if (field == nullptr || (field->Type != kTypeString && !field->IsMemo())) {
      index.RaiseCorrupt(RIZODA_HEADERCORRUPT, "text index field");
    }
    w.TextFields.push_back(field_no);
  }
  if (!w.TextFields.empty()) {
    w.TextKeys.Setup(kSysTextSlot, text, FFieldShapes, FRecordSize, FLocale, FTable->TableName());
  }
  if (FDeletedKeys.Slot() != kSysDeletedSlot || !FDeletedKeys.Selected()) {
    FDeletedKeys.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), FFieldShapes, FRecordSize,
                       FLocale, FTable->TableName());
  }
  w.Signature = signature;
}

// Unique checks before anything changes: every unique index whose key the
// record would add must not hold that key yet (for a modify, only indexes
// whose key changes). 9729 names the index (empty for the primary index).
void TDataCursor::UniqueChecks(const std::uint8_t* record, const std::uint8_t* old_record) {
  TWriteState& w = WriteState();
  TIndexFile& index = FTable->IndexFile();
  std::array<std::uint8_t, kMaxKeySize> key;
  std::array<std::uint8_t, kMaxKeySize> old_key;
  for (const auto& entry : w.Indexes) {
    if (!entry->Keys.Unique()) continue;
    entry->Keys.BuildKey(record, key.data());
    if (old_record != nullptr) {
      entry->Keys.BuildKey(old_record, old_key.data());
      if (std::memcmp(key.data(), old_key.data(), entry->Keys.KeySize()) == 0) continue;
    }
    if (TBTree(index, entry->Keys, nullptr, w.Path).FindKey(key.data())) {
      RaiseEngineError(
          RIZODA_KEYVIOL,
          {.index = entry->Name, .table = FTable->TableName(), .database = FDirectory.Path()});
    }
  }
  if (FKeepRowIds) {
    TKeyContext::BuildDeletedKey(record, key.data());
    bool check = true;
    if (old_record != nullptr) {
      TKeyContext::BuildDeletedKey(old_record, old_key.data());
      check = std::memcmp(key.data(), old_key.data(), kSysDeletedKeySize) != 0;
    }
    if (check && TBTree(index, FDeletedKeys, nullptr, w.Path).FindKey(key.data())) {
      RaiseEngineError(
          RIZODA_KEYVIOL,
          {.index = kSysDeletedName, .table = FTable->TableName(), .database = FDirectory.Path()});
    }
  }
}

// --- Undo --------------------------------------------------------------------------------

void TDataCursor::BeginUndo() {
  WriteState().Undo.Begin(FTable->DataFile(), FTable->IndexFile());
}

// A shared table outside a transaction held nothing in its caches but this
// operation's changes (every earlier one was written when it committed):
// dropping them and reading the headers again restores exactly what is on
// disk. Otherwise the log is replayed backwards.
void TDataCursor::UndoWrite() noexcept {
  TWriteState& w = WriteState();
  if (!w.Undo.Armed()) return;
  if (!FExclusive && !FTable->InTransaction()) {
    w.Undo.Clear();
    try {
      FTable->DiscardBuffers(true, true);
    } catch (...) {  // the operation's error is the one to report
    }
  } else {
    w.Undo.Undo(FTable->DataFile(), FTable->IndexFile(), w.Path);
  }
  w.Path.Clear();
}

// --- Sys Text ----------------------------------------------------------------------------

namespace {

using TKeyBytes = std::array<std::uint8_t, kSysTextKeySize>;

bool KeyLess(const TKeyBytes& a, const TKeyBytes& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

}  // namespace

// The text a text-indexed field holds in `record`: a string field's
// characters, a memo's value from its open BLOB buffer (a memo without one
// is read from the BLOB file).
std::string TDataCursor::FieldText(int field, const std::uint8_t* record) {
  TConstFieldDescView d = FieldDesc(field);
  TFieldBytes bytes = FieldBytes(d, record);
  if (d.Type() == kTypeString) {
    if (bytes.Null) return {};
    const auto* begin = reinterpret_cast<const char*>(bytes.Data);
    return std::string(begin, strnlen(begin, bytes.Size));
  }
  const std::int32_t ref = GetLEI32(bytes.Data);
  if (ref < 0) {
    TBlobBuffer* blob = BlobOfHandle(ref);
    if (blob == nullptr) return {};
    auto v = blob->Value();
    return std::string(v.begin(), v.end());
  }
  if (ref == 0 || FTable->BlobFile() == nullptr) return {};
  std::vector<std::uint8_t> value;
  const std::int32_t serial = GetLEI32(bytes.Data + 4);
  FTable->BlobFile()->ReadChain(nullptr, ref, serial, value);
  return std::string(value.begin(), value.end());
}

namespace {

// The Sys Text keys of every text-indexed field of a record, sorted.
std::vector<TKeyBytes> TextKeysOf(TDataCursor& cursor, const TKeyContext& keys,
                                  const std::vector<std::uint16_t>& fields,
                                  const std::function<std::string(int)>& text_of,
                                  std::int32_t row_id) {
  std::vector<TKeyBytes> out;
  std::vector<std::string> words;
  const TTextIndexParams& params = cursor.TextIndexParams();
  for (std::uint16_t field : fields) {
    params.IndexWords(text_of(field), false, words);
    for (const std::string& word : words) {
      TKeyBytes key{};
      keys.BuildTextKey(field, word, row_id, key.data());
      out.push_back(key);
    }
  }
  std::sort(out.begin(), out.end(), KeyLess);
  out.erase(std::unique(out.begin(), out.end(),
                        [](const TKeyBytes& a, const TKeyBytes& b) { return a == b; }),
            out.end());
  return out;
}

}  // namespace

void TDataCursor::AddTextWords(const std::uint8_t* record, std::int32_t record_no) {
  TWriteState& w = WriteState();
  if (w.TextFields.empty()) return;
  auto keys = TextKeysOf(
      *this, w.TextKeys, w.TextFields, [&](int f) { return FieldText(f, record); },
      RecordRowId(record));
  TBTree tree(FTable->IndexFile(), w.TextKeys, nullptr, w.Path);
  for (const TKeyBytes& key : keys) {
    w.Undo.KeyInserted(w.TextKeys, key.data(), record_no);
    tree.InsertKey(key.data(), record_no);
  }
}

void TDataCursor::RemoveTextWords(const std::uint8_t* record, std::int32_t record_no) {
  TWriteState& w = WriteState();
  if (w.TextFields.empty()) return;
  auto keys = TextKeysOf(
      *this, w.TextKeys, w.TextFields, [&](int f) { return FieldText(f, record); },
      RecordRowId(record));
  TBTree tree(FTable->IndexFile(), w.TextKeys, nullptr, w.Path);
  for (const TKeyBytes& key : keys) {
    w.Undo.KeyDeleted(w.TextKeys, key.data(), record_no);
    tree.DeleteKey(key.data());
  }
}

// Only the words that changed: keys of old words the new text lacks go, keys
// of new words the old text lacked come. A memo's old text is its BLOB
// buffer's value as read. True when a key changed.
bool TDataCursor::ReplaceTextWords(const std::uint8_t* old_record, const std::uint8_t* new_record,
                                   std::int32_t record_no) {
  TWriteState& w = WriteState();
  if (w.TextFields.empty()) return false;
  auto old_text = [&](int f) {
    TConstFieldDescView d = FieldDesc(f);
    if (d.Type() != kTypeString) {
      const std::int32_t ref = GetLEI32(FieldBytes(d, new_record).Data);
      if (TBlobBuffer* blob = ref < 0 ? BlobOfHandle(ref) : nullptr) {
        auto v = blob->Original();
        return std::string(v.begin(), v.end());
      }
    }
    return FieldText(f, old_record);
  };
  auto old_keys = TextKeysOf(*this, w.TextKeys, w.TextFields, old_text, RecordRowId(old_record));
  auto new_keys = TextKeysOf(
      *this, w.TextKeys, w.TextFields, [&](int f) { return FieldText(f, new_record); },
      RecordRowId(new_record));
  std::vector<TKeyBytes> gone;
  std::vector<TKeyBytes> come;
  std::set_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(),
                      std::back_inserter(gone), KeyLess);
  std::set_difference(new_keys.begin(), new_keys.end(), old_keys.begin(), old_keys.end(),
                      std::back_inserter(come), KeyLess);
  TBTree tree(FTable->IndexFile(), w.TextKeys, nullptr, w.Path);
  for (const TKeyBytes& key : gone) {
    w.Undo.KeyDeleted(w.TextKeys, key.data(), record_no);
    tree.DeleteKey(key.data());
  }
  for (const TKeyBytes& key : come) {
    w.Undo.KeyInserted(w.TextKeys, key.data(), record_no);
    tree.InsertKey(key.data(), record_no);
  }
  return !gone.empty() || !come.empty();
}

}  // namespace rizoda
