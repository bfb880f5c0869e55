// Opening, closing and cloning a cursor; its options, the table's shape, field
// access on record buffers and the text-index parameters.
#include <algorithm>
#include <cstring>
#include <exception>

#include "base/engine_error.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/record_image.h"
#include "engine/storage/scramble.h"
#include "engine/storage/table_files.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

// Upper bound in bytes for the "Table.Field" names that LoadDescriptors builds; longer names are
// cut by CutText.
constexpr std::size_t kQualifiedNameCapacity = 100;

// Cuts a text at `capacity` bytes without splitting a double-byte character.
std::string CutText(std::string text, std::size_t capacity) {
  // A text already within capacity comes back unchanged, and so does the empty text.
  if (text.size() <= capacity) return text;
  std::size_t i = 0;
  while (i < capacity) {
    auto c = static_cast<unsigned char>(text[i]);
    // A byte in these ranges opens a two-byte character; any other byte stands alone, and the byte
    // after a lead byte is skipped over, never tested as a lead itself.
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    std::size_t width = lead ? 2 : 1;
    // Example: capacity 3 and the bytes 'A', 'B', then a lead byte. At i = 2 the width is 2, and 2
    // + 2 > 3, so the cut falls at 2 and the pair is dropped whole rather than split.
    if (i + width > capacity) break;
    i += width;
  }
  text.resize(i);
  return text;
}

}  // namespace

// The cursor keeps a reference to the directory, so the directory must outlive the cursor.
TDataCursor::TDataCursor(TDataDirectory& directory) : FDirectory(directory) {}

TDataCursor::~TDataCursor() {
  try {
    // True asks for the table to be released as well. Any error from ending a bulk load, writing
    // parameters or handing back the table is swallowed below.
    CloseCursor(true);
  } catch (...) {  // a destructor reports nothing; the cursor is closed anyway
  }
}

// --- Errors and options ---------------------------------------------------------

void TDataCursor::Raise(std::uint16_t code, std::string_view text) const {
  // Once open, the table's own name goes into the error; before that, the name given to
  // SetTableName does.
  std::string_view table =
      FTable != nullptr ? std::string_view(FTable->TableName()) : std::string_view(FTableName);
  RaiseEngineError(code, {.text = text, .table = table, .database = FDirectory.Path()});
}

void TDataCursor::RequireClosed() const {
  if (FOpen) Raise(RIZODA_TABLEOPEN);
}

void TDataCursor::RequireOpen() const {
  if (!FOpen) Raise(RIZODA_NOTINITIALIZED);
}

void TDataCursor::SetTableName(std::string_view name) {
  // Setting a value equal to the current one returns before RequireClosed, so it succeeds even on
  // an open cursor; only a real change needs the cursor closed. The other setters below work the
  // same way.
  if (name == FTableName) return;
  RequireClosed();
  // Names beyond 255 bytes are cut without an error, keeping double-byte characters whole.
  FTableName = CutText(std::string(name), 255);
}

void TDataCursor::SetExclusive(bool exclusive) {
  if (exclusive == FExclusive) return;
  RequireClosed();
  FExclusive = exclusive;
}

void TDataCursor::SetSharedExclusive(bool shared_exclusive) {
  if (shared_exclusive == FSharedExclusive) return;
  RequireClosed();
  FSharedExclusive = shared_exclusive;
}

void TDataCursor::SetReadOnly(bool read_only) {
  if (read_only == FReadOnly) return;
  RequireClosed();
  FReadOnly = read_only;
}

void TDataCursor::SetInMemory(bool in_memory) {
  if (in_memory == FInMemory) return;
  RequireClosed();
  FInMemory = in_memory;
}

void TDataCursor::SetKeepRowIds(bool keep) {
  if (keep == FKeepRowIds) return;
  RequireClosed();
  FKeepRowIds = keep;
}

// --- Opening ---------------------------------------------------------------------

void TDataCursor::OpenCursor() {
  // A second open does nothing and keeps the current position.
  if (FOpen) return;
  FFieldDescriptors.clear();
  // If OpenTable throws, FOpen is still false and there is nothing to undo.
  TDataTable& table = FDirectory.OpenTable(FTableName, FInMemory, FExclusive, FSharedExclusive);
  FTable = &table;
  // From here on, any failure runs ReleaseOpenState and HandBackTable, which clear FOpen and give
  // the table back, and then the original exception is rethrown.
  FOpen = true;
  try {
    OpenSteps();
  } catch (...) {
    ReleaseOpenState();
    try {
      // False hands the table back without the release that a destructor close asks for. An error
      // here is dropped so that the open error is the one reported.
      HandBackTable(false);
    } catch (...) {  // the open error is the one to report
    }
    throw;
  }
}

void TDataCursor::OpenSteps() {
  TDataTable& table = *FTable;
  // A read-only or unlocked table forces the cursor read-only, whatever SetReadOnly said.
  // HandBackTable does not clear FReadOnly, so it stays set after close.
  if (table.ReadOnly()) FReadOnly = true;
  if (table.NoLocking()) {
    FReadOnly = true;
    FNoLocking = true;
  }
  // Only the table's first cursor verifies the headers; later cursors skip the check.
  if (table.CursorCount() == 1) VerifyHeaders();
  TDataFile& data = table.DataFile();
  // For an encrypted data file, the session must know the password before the open goes on.
  if (data.Encrypted()) AskPassword(data.Password());

  FLocale = data.Locale();
  FSortOrderChars = GetSortOrderChars(FLocale);
  // The counters as they stand at open; RebuildLostIndexFile takes a new snapshot after its own
  // writes.
  FChangeSnapshot = table.Counters();
  LoadDescriptors();

  // The buffer is sized with FRecordSize, so LoadDescriptors must have run first.
  FCurrentRecord = data.NewRecordBuffer();
  FCurrentRecord->Resize(FRecordSize);
  std::memset(FCurrentRecord->Image(), 0, FRecordSize);
  // With no range set, the keys span all zeros to all 0xFF and the sequences span 1 to the active
  // record count.
  FRangeStartKey.assign(kMaxKeySize, 0);
  FRangeEndKey.assign(kMaxKeySize, 0xFF);
  FPos.SetSequence(1);
  FPos.SetSlot(1);
  FRangeFirstSeq = 1;
  FRangeLastSeq = table.IndexFile().ActiveRecordCount();
  FRangeActive = false;
  FVisible.Release();
  FPos.SettleOnKey();
  // RebuildLostIndexFile needs this key context; it sets it again under the write lock.
  FDeletedKeys.Setup(kSysDeletedSlot, table.IndexFile().Desc(kSysDeletedSlot), FFieldShapes,
                     FRecordSize, FLocale, table.TableName());

  // Runs before SelectIndex, so the NoPrimaryIndex mark left by the rebuild makes the primary slot
  // open in physical order.
  if (table.IndexFileRecreated()) RebuildLostIndexFile();

  // Order matters: the selected index decides physical order, which DecideBitmapMode reads before
  // the recount and the first move.
  SelectIndex(kPrimarySlot);
  DecideBitmapMode();
  Recount();
  MoveToBegin();
}

// The headers are checked once, by the table's first cursor, under the read
// lock so that no writer changes them half-way.
void TDataCursor::VerifyHeaders() {
  TDataTable& table = *FTable;
  table.LockRead();
  try {
    table.DataFile().VerifyStructure();
    std::vector<TFieldShape> shapes;
    for (int i = 1; i <= table.DataFile().FieldCount(); ++i) {
      TFieldDescBytes copy = table.DataFile().GetFieldDesc(i);
      // Shapes come from fresh copies of the descriptors because LoadDescriptors has not yet
      // filled the cursor's own list at this point.
      shapes.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
    }
    // An index file made anew at this open holds no primary index yet (step
    // of the rebuild below); checked as it is, it would refuse the table
    // for ever.
    if (!table.IndexFileRecreated()) table.IndexFile().VerifyIndexHeader(shapes);
    if (table.BlobFile() != nullptr) table.BlobFile()->VerifyBlobFile();
  } catch (...) {
    try {
      table.UnlockRead();
    } catch (...) {  // the verification error is the one to report
    }
    throw;
  }
  // Unlocked here on success; the catch above unlocks on failure.
  table.UnlockRead();
}

void TDataCursor::AskPassword(std::string_view password) {
  TDataSession& session = FDirectory.Session();
  // The callback is asked again after each attempt until the session knows the password. A missing
  // callback, or one that returns false, raises a rights error.
  while (!session.PasswordKnown(password)) {
    if (!FPasswordCallback || !FPasswordCallback()) Raise(RIZODA_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::LoadDescriptors() {
  TDataFile& data = FTable->DataFile();
  FFieldCount = data.FieldCount();
  FRecordSize = data.RecordSize();
  FFieldDescriptors.clear();
  FQualifiedNames.clear();
  FFieldShapes.clear();
  FHasValueChecks = FHasDefaults = FHasComputed = FHasAutoInc = false;
  // Field numbers start at 1; field n sits at index n - 1 of every per-field vector.
  for (int i = 1; i <= FFieldCount; ++i) {
    FFieldDescriptors.push_back(data.GetFieldDesc(i));
    TFieldDescView d(FFieldDescriptors.back().data());
    FFieldShapes.push_back(TFieldShape::Of(d));
    // Example: table "Orders" and field "Id" give "Orders.Id"; anything past 100 bytes is cut.
    FQualifiedNames.push_back(
        CutText(FTable->TableName() + "." + std::string(d.Name()), kQualifiedNameCapacity));
    // Each flag turns on if at least one field has that property; all four were cleared above so
    // that a reload keeps no stale flag.
    if (d.Required() || !d.Minimum().empty() || !d.Maximum().empty()) FHasValueChecks = true;
    if (!d.Default().empty()) FHasDefaults = true;
    if (d.Computed()) FHasComputed = true;
    if (d.IsAutoIncrement()) FHasAutoInc = true;
  }
}

// The index file was missing and has been made anew: without the record
// count and the Sys Deleted index the engine cannot find the active records,
// so both are rebuilt from the record slots. The former indexes are gone; the
// table is in physical order until they are defined again.
void TDataCursor::RebuildLostIndexFile() {
  TDataTable& table = *FTable;
  TDataFile& data = table.DataFile();
  TIndexFile& index = table.IndexFile();
  table.LockWrite();
  try {
    // With this mark, PhysicalOrder treats the primary slot as physical order.
    index.SetNoPrimaryIndex(true);
    FDeletedKeys.Setup(kSysDeletedSlot, index.Desc(kSysDeletedSlot), FFieldShapes, FRecordSize,
                       FLocale, table.TableName());
    TBTree tree(index, FDeletedKeys, nullptr, FPath);
    // One key buffer serves every slot; BuildDeletedKey overwrites it each time.
    std::array<std::uint8_t, kSysDeletedKeySize> key{};
    const std::int32_t slots = data.SlotCount();
    for (std::int32_t n = 1; n <= slots; ++n) {
      TRecordPin pin;
      // Every slot is read, whatever its status. Only active slots raise the active count, but
      // each slot gets a Sys Deleted key built from its image.
      data.GetRecord(nullptr, n, pin, true);
      if (RecordStatus(pin->Image()) == kSlotActive) index.IncActiveRecordCount();
      TKeyContext::BuildDeletedKey(pin->Image(), key.data());
      // The record is unpinned before the tree is changed.
      pin.Release();
      tree.InsertKey(key.data(), n);
    }
    // A shared table is flushed while the write lock is still held; an exclusive or unlocked table
    // only has its change marked.
    if (table.Exclusive() || table.NoLocking()) {
      table.MarkChanged(false, true, false);
    } else {
      table.FlushBuffers(false, false, false, false, true);
    }
  } catch (...) {
    try {
      table.UnlockWrite();
    } catch (...) {  // the rebuild error is the one to report
    }
    throw;
  }
  table.UnlockWrite();
  // The flag is cleared only after success, so a failed rebuild leaves it set for the next open.
  table.ClearIndexFileRecreated();
  // Taken after the rebuild, so the snapshot includes the rebuild's own writes.
  FChangeSnapshot = table.Counters();
}

// --- Closing ---------------------------------------------------------------------

void TDataCursor::CloseCursor(bool release_table) {
  if (!FOpen) return;
  // Only one error is rethrown: a text-parameter failure replaces a bulk-load failure, and a
  // hand-back failure is kept only when nothing failed before it.
  std::exception_ptr failure;
  // A load not ended: its records are kept and indexed (or, when that
  // fails, the table goes back to what it was before the load).
  if (FBulk) {
    try {
      EndBulkLoad();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (FTextParamsDirty && FTable != nullptr) {
    try {
      WriteTextIndexParams();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Runs whatever failed above, and HandBackTable clears FOpen before it calls the directory, so
  // the cursor always ends closed.
  ReleaseOpenState();
  try {
    HandBackTable(release_table);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Everything the open cursor holds besides the table: BLOB buffers (dropped
// unwritten), filters, bitmaps, range keys, the current record, the shape.
void TDataCursor::ReleaseOpenState() noexcept {
  FBlobs.Clear();
  FVisible.Release();
  FRangeActive = false;
  FRangeStartKey.clear();
  FRangeStartKey.shrink_to_fit();
  FRangeEndKey.clear();
  FRangeEndKey.shrink_to_fit();
  // The buffer goes back to the data file only while the table is known; otherwise it is simply
  // dropped.
  if (FCurrentRecord && FTable != nullptr) {
    FTable->DataFile().DisposeRecordBuffer(std::move(FCurrentRecord));
  }
  FCurrentRecord.reset();
  FPos.Reset();
  FRangeFirstSeq = 0;
  FRangeLastSeq = 0;
  FKeys.Reset();
  FDeletedKeys.Reset();
  FActiveIndex = kNoIndexSlot;
  FActiveIndexName.clear();
  FLockedRecord = 0;
  FPostRefused = false;
  FTextParams = TTextIndexParams();
  FTextParamsLoaded = false;
  FTextParamsDirty = false;
}

void TDataCursor::HandBackTable(bool release_table) {
  TDataTable* table = FTable;
  // FTable is cleared first, so if ReleaseTable throws, a later close finds the cursor closed and
  // does nothing.
  FTable = nullptr;
  FFieldDescriptors.clear();
  FQualifiedNames.clear();
  FFieldShapes.clear();
  FFieldCount = 0;
  FRecordSize = 0;
  FLocale = {};
  FHasValueChecks = FHasDefaults = FHasComputed = FHasAutoInc = false;
  // The callback does not survive a close, so it has to be set again before each open; CloneCursor
  // does this for its clone.
  FPasswordCallback = nullptr;
  FNoLocking = false;
  FOpen = false;
  if (table != nullptr) FDirectory.ReleaseTable(*table, release_table);
}

// Changed text-index parameters go back into slot 32's parameter pages,
// under the write lock of a shared table.
void TDataCursor::WriteTextIndexParams() {
  TDataTable& table = *FTable;
  // On a read-only table, changed parameters are dropped without being written.
  if (table.ReadOnly()) {
    FTextParamsDirty = false;
    return;
  }
  // Only a shared table takes the write lock; exclusive and unlocked tables are written without
  // it.
  const bool shared = !table.Exclusive() && !table.NoLocking();
  if (shared) table.LockWrite();
  try {
    // The flush or the change mark happens only when the write reports a change or the header
    // changed.
    if (table.IndexFile().WriteTextIndexParams(FTextParams) || table.IndexFile().HeaderChanged()) {
      if (shared) {
        table.FlushBuffers(false, false, false, false, true);
      } else {
        table.MarkChanged(false, true, false);
      }
    }
  } catch (...) {
    if (shared) {
      try {
        table.UnlockWrite();
      } catch (...) {  // the write error is the one to report
      }
    }
    throw;
  }
  if (shared) table.UnlockWrite();
  // Reached only on success; a failure leaves the flag set, though the close that follows clears
  // it in ReleaseOpenState.
  FTextParamsDirty = false;
}

// --- Cloning ---------------------------------------------------------------------

std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  RequireOpen();
  TReadScope scope(*this, false);
  auto clone = std::make_unique<TDataCursor>(FDirectory);
  clone->SetTableName(FTableName);
  clone->SetExclusive(FExclusive);
  clone->SetSharedExclusive(FExclusive || FSharedExclusive);
  clone->SetReadOnly(FReadOnly);
  clone->SetInMemory(FInMemory);
  clone->SetKeepRowIds(FKeepRowIds);
  clone->FPasswordCallback = FPasswordCallback;
  // The open reads descriptors from the file; the source's in-memory copies then replace them.
  clone->OpenCursor();
  clone->FFieldDescriptors = FFieldDescriptors;
  clone->FQualifiedNames = FQualifiedNames;
  clone->FFieldShapes = FFieldShapes;
  clone->FRecordSize = FRecordSize;
  // Computed fields: their expressions parsed again for the clone, the
  // clone's buffers sized for them.
  clone->CopyComputedFields(*this);
  // The clone opens on the primary slot, so only a different index is set again.
  if (FActiveIndex != clone->FActiveIndex) clone->SetIndexByNumber(FActiveIndex);
  if (FRangeActive) {
    clone->SetRange(true, FRangeStartKey.data(), 0, FRangeEndKey.data(), 0);
  }
  for (int i = 0; i < FilterCount(); ++i) {
    const TFilter* filter = Filter(i);
    TFilterDefinition copy;
    const TFilterDefinition& d = filter->Definition();
    copy.Text = d.Text;
    // A filter with text carries just its text; the token tree is copied only for a filter that
    // has no text.
    if (d.Text.empty() && d.Token) copy.Token = CopyTree(*d.Token);
    copy.Callback = d.Callback;
    copy.Dataset = d.Dataset;
    copy.CaseInsensitive = d.CaseInsensitive;
    copy.NoPartialCompare = d.NoPartialCompare;
    copy.Estimate = d.Estimate;
    copy.Dependent = d.Dependent;
    TFilter* made = clone->AddFilter(std::move(copy));
    // A filter inactive in the source is added to the clone but stays inactive.
    if (filter->Active()) clone->ActivateFilter(made);
  }
  // Copied last, once the clone's index, range and filters match the source.
  clone->CopyPosition(*this);
  return clone;
}

// --- Shape -------------------------------------------------------------------------

TConstFieldDescView TDataCursor::FieldDesc(int number) const {
  // Valid numbers run from 1 to FFieldCount; any other number raises an error, with the number as
  // its text.
  if (number < 1 || number > FFieldCount) Raise(RIZODA_OUTOFRANGE, std::to_string(number));
  return TConstFieldDescView(FFieldDescriptors[static_cast<std::size_t>(number - 1)].data());
}

TConstFieldDescView TDataCursor::FieldDescByName(std::string_view name) const {
  for (const TFieldDescBytes& d : FFieldDescriptors) {
    TConstFieldDescView view(d.data());
    // The first descriptor whose name matches is returned; when none matches, the name is raised
    // as an out-of-range error.
    if (platform::SameTextAscii(view.Name(), name)) return view;
  }
  Raise(RIZODA_OUTOFRANGE, name);
}

const std::string& TDataCursor::QualifiedFieldName(int number) const {
  if (number < 1 || number > FFieldCount) Raise(RIZODA_OUTOFRANGE, std::to_string(number));
  return FQualifiedNames[static_cast<std::size_t>(number - 1)];
}

TIndexDescBytes TDataCursor::IndexDesc(int slot) const {
  RequireOpen();
  // No index returns an empty descriptor rather than raising an error.
  if (slot == kNoIndexSlot) return TIndexDescBytes{};
  if (slot < 0 || slot >= kIndexSlotCount) Raise(RIZODA_OUTOFRANGE, std::to_string(slot));
  return FTable->IndexFile().GetIndexDesc(slot);
}

int TDataCursor::SecondaryIndexCount() const {
  RequireOpen();
  return FTable->IndexFile().SecondaryCount();
}

bool TDataCursor::NoPrimaryIndex() const {
  RequireOpen();
  return FTable->IndexFile().NoPrimaryIndex();
}

std::int32_t TDataCursor::TableRecordCount() const {
  RequireOpen();
  return FTable->IndexFile().ActiveRecordCount();
}

std::size_t TDataCursor::BookmarkSize() const {
  // In physical order a bookmark is a 4-byte record number; otherwise it takes the active index's
  // key size.
  return PhysicalOrder() ? 4 : FKeys.KeySize();
}

bool TDataCursor::PhysicalOrder() const {
  if (FActiveIndex == kNoIndexSlot) return true;
  // The primary slot also counts as physical order when the table has no primary index, as after a
  // rebuilt index file.
  return FActiveIndex == kPrimarySlot && FTable != nullptr && FTable->IndexFile().NoPrimaryIndex();
}

// Makes `slot` the active index: its name and key context (none in physical
// order). The caller recounts and repositions.
void TDataCursor::SelectIndex(int slot) {
  TIndexFile& index = FTable->IndexFile();
  if (slot != kNoIndexSlot && (slot < 0 || slot >= kIndexSlotCount)) {
    Raise(RIZODA_OUTOFRANGE, std::to_string(slot));
  }
  FActiveIndex = static_cast<std::uint8_t>(slot);
  if (slot == kNoIndexSlot || (slot == kPrimarySlot && index.NoPrimaryIndex())) {
    FActiveIndexName.clear();
    FKeys.Reset();
  } else {
    TIndexDescView desc = index.Desc(slot);
    // The primary index is reported with an empty name.
    FActiveIndexName = slot == kPrimarySlot ? std::string() : std::string(desc.IndexName());
    FKeys.Setup(slot, desc, FFieldShapes, FRecordSize, FLocale, FTable->TableName());
  }
  // Any saved tree path belonged to the former index, so it is cleared.
  FPath.Clear();
}

// --- Field access ------------------------------------------------------------------

TPutOptions TDataCursor::PutOptions(bool write_computed, bool blob_empty) const {
  TPutOptions options;
  options.Locale = FLocale;
  options.BlobEmpty = blob_empty;
  options.WriteComputed = write_computed;
  return options;
}

bool TDataCursor::GetFieldValue(int number, const std::uint8_t* buffer, void* value) const {
  return rizoda::GetFieldValue(FieldDesc(number), buffer, value);
}

void TDataCursor::SetFieldValue(int number, std::uint8_t* buffer, const void* value,
                                bool write_computed, bool blob_empty) const {
  TConstFieldDescView field = FieldDesc(number);
  // A write to a computed field is ignored unless write_computed is set.
  if (field.Computed() && !write_computed) return;
  TPutOptions options = PutOptions(write_computed, blob_empty);
  // A null value pointer makes the field null.
  if (value == nullptr) {
    SetFieldNull(field, buffer, options);
  } else {
    rizoda::SetFieldValue(field, buffer, value, options);
  }
  // After a plain field changes, the computed fields of the same buffer are evaluated again;
  // writing a computed field does not trigger this.
  if (!field.Computed()) EvaluateComputedFields(buffer);
}

std::array<std::uint8_t, dh::kSize> TDataCursor::ReadTableHeader() {
  std::array<std::uint8_t, dh::kSize> header{};
  // When open, the header is copied from the table. When closed, it is read straight from the data
  // file, opened read-only.
  if (FOpen) {
    TConstDataHeaderView h = FTable->DataFile().Header();
    std::memcpy(header.data(), h.Bytes(), dh::kSize);
  } else {
    TFileHandler file(TableFileName(FDirectory.Path(), FTableName, TTableFileKind::kData),
                      &FDirectory.Session().Registry());
    file.SetTableName(TableFileStem(FTableName));
    file.SetDatabaseName(FDirectory.Path());
    file.SetInMemory(FInMemory || FDirectory.InMemory());
    file.SetReadOnly(true);
    file.Open();
    try {
      std::size_t got = file.ReadAt(0, header.data(), header.size(), true);
      // A file shorter than a header leaves zeros in the missing bytes.
      if (got < header.size()) std::memset(header.data() + got, 0, header.size() - got);
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
  }
  TConstDataHeaderView view(header.data());
  // For another format version, only the version byte is kept and the rest is zeroed.
  if (view.FormatVersion() != kDataFormatVersion) {
    std::uint8_t version = view.FormatVersion();
    header.fill(0);
    header[dh::kFormatVersion] = version;
    return header;
  }
  if (view.Encrypted() != 0) {
    std::string password(view.Password());
    // The stored password is unscrambled first, then checked against the session through the same
    // callback loop that open uses.
    ScrambleBytes(reinterpret_cast<std::uint8_t*>(password.data()), password.size(),
                  kHeaderStringSeed);
    AskPassword(password);
  }
  return header;
}

// --- Text-index parameters ---------------------------------------------------------

const TTextIndexParams& TDataCursor::TextIndexParams() {
  RequireOpen();
  // Read from the index file on first use, then cached until close.
  if (!FTextParamsLoaded) {
    // Starts from the locale's defaults; the read then fills in whatever is stored.
    TTextIndexParams params(FLocale);
    FTable->IndexFile().ReadTextIndexParams(params);
    FTextParams = std::move(params);
    FTextParamsLoaded = true;
  }
  return FTextParams;
}

void TDataCursor::SetTextIndexParams(const TTextIndexParams& params) {
  RequireOpen();
  // Stop words are replaced, not merged, and the pair comes from the cursor's locale, not from the
  // parameters passed in.
  FTextParams.StopWords.Clear();
  FTextParams.SetPair(FLocale);
  for (int i = 0; i < params.StopWords.Count(); ++i) FTextParams.StopWords.Add(params.StopWords[i]);
  FTextParams.SpaceChars = params.SpaceChars;
  FTextParams.IncludeChars = params.IncludeChars;
  FTextParamsLoaded = true;
  // Written back to the index file only at close, by WriteTextIndexParams.
  FTextParamsDirty = true;
}

// --- Current record ----------------------------------------------------------------

const std::uint8_t* TDataCursor::CurrentRecord() const {
  // Null while the cursor holds no record buffer, as when closed.
  return FCurrentRecord ? FCurrentRecord->Image() : nullptr;
}

std::uint8_t* TDataCursor::MutableCurrentRecord() {
  return FCurrentRecord ? FCurrentRecord->Image() : nullptr;
}

std::int32_t TDataCursor::CurrentRecordNo() const {
  // PhysicalOrder tells FPos whether the position is a record number or a place in the index.
  return FPos.RecordNo(PhysicalOrder());
}

}  // namespace rizoda
