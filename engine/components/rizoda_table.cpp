/*
 * Implements a dataset component that holds its database through a 16-bit mask of reasons, and the
 * table component built on it. SetReason acquires the database from the session on the first
 * reason, and ClearReason releases it on the last. The closed-table operations bracket their work
 * between the two, mostly through a local guard whose destructor clears the reason. An open table
 * owns the cursor that CreateHandle makes with MakeCursor, while closed-table operations make a
 * short-lived cursor of their own. Index switches, master changes and opening all end in
 * ApplyMasterRange, which the nested master link also calls when the master dataset moves or
 * opens.
 */
#include "engine/components/rizoda_table.h"

#include <algorithm>
#include <cstring>

#include "base/database_error.h"
#include "base/engine_error.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"
#include "engine/components/component_messages.h"
#include "engine/components/field_mapping.h"
#include "engine/table/data_directory.h"
#include "platform/cp932.h"

namespace rizoda {

using namespace dataset;

// ---- TRIZODADBDataSet ----------------------------------------------------------------------

TRIZODADBDataSet::TRIZODADBDataSet(TComponent* owner) : TRIZODADataSet(owner) {}

// Closing here rather than in the base destructor keeps this class's overrides in effect while
// Close runs. Errors from Close are swallowed because a destructor must not throw.
TRIZODADBDataSet::~TRIZODADBDataSet() {
  SetDestroying();
  try {
    Close();
  } catch (...) {
  }
  // Whatever reason is left goes now.
  for (int bit = 0; bit < 16; ++bit) ClearReason(bit);
}

// While loading, the name is only stored, with no inactive check and no notification. Afterwards
// an unchanged name does nothing, and a changed one requires a closed dataset and raises
// dePropertyChange.
void TRIZODADBDataSet::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckInactive();
  FDatabaseName = name;
  DataEvent(dePropertyChange);
}

// Same rules as SetDatabaseName: loading stores the name only, and an unchanged name is a no-op.
void TRIZODADBDataSet::SetSessionName(const std::string& name) {
  if (Loading()) {
    FSessionName = name;
    return;
  }
  if (name == FSessionName) return;
  CheckInactive();
  FSessionName = name;
  DataEvent(dePropertyChange);
}

TRIZODASession& TRIZODADBDataSet::Session() const {
  return Sessions().GetSession(FSessionName);
}

// Bits run 0..15 because FReasons is 16 bits wide. Setting a bit that is already set does nothing.
// Only the step from no reasons to one acquires the database and registers this component as a
// user, and if the session lookup or the acquisition throws, the bit stays clear.
void TRIZODADBDataSet::SetReason(int bit) {
  const auto mask = static_cast<std::uint16_t>(1u << bit);
  if (FReasons & mask) return;
  if (FReasons == 0) {
    TRIZODASession& session = Session();
    TRIZODADatabase& database = session.AcquireDatabase(FDatabaseName, Owner());
    FDatabase = &database;
    FHeldSession = &session;
    database.AddUser(this);
  }
  FReasons |= mask;
}

// Clearing a bit that is not set does nothing. FDatabase is nulled before RemoveUser and the
// release, so a DatabaseFreed that arrives during the release finds no match and is ignored.
// Release errors are swallowed to keep the noexcept promise.
void TRIZODADBDataSet::ClearReason(int bit) noexcept {
  const auto mask = static_cast<std::uint16_t>(1u << bit);
  if (!(FReasons & mask)) return;
  FReasons &= static_cast<std::uint16_t>(~mask);
  if (FReasons != 0 || !FDatabase) return;
  TRIZODADatabase* database = FDatabase;
  FDatabase = nullptr;
  database->RemoveUser(this);
  try {
    FHeldSession->ReleaseDatabase(*database);
  } catch (...) {
  }
  FHeldSession = nullptr;
}

// A notice about some other database is ignored. For the held one, both pointers and every reason
// are dropped without calling RemoveUser or ReleaseDatabase.
void TRIZODADBDataSet::DatabaseFreed(TRIZODADatabase& database) {
  if (FDatabase != &database) return;
  FDatabase = nullptr;
  FHeldSession = nullptr;
  FReasons = 0;
}

// ---- The master link ----------------------------------------------------------------------

class TRIZODATable::TMasterLink : public TDataLink {
 public:
  explicit TMasterLink(TRIZODATable& table) : FTable(table) {}

 protected:
  void ActiveChanged() override { Follow(); }
  // Only a whole-record change (null field) re-applies the range; an edit to a single master field
  // does not move the detail.
  void RecordChanged(TField* field) override {
    if (!field) Follow();
  }
  void DataSetScrolled(int) override { Follow(); }

 private:
  // Does nothing while the detail is closed or has no MasterFields; DoAfterOpen applies the range
  // when the table opens.
  void Follow() {
    if (FTable.Active() && !FTable.MasterFields().empty()) FTable.ApplyMasterRange();
  }
  TRIZODATable& FTable;
};

// ---- TRIZODATable -------------------------------------------------------------------------------

TRIZODATable::TRIZODATable(TComponent* owner) : TRIZODADBDataSet(owner) {}

TRIZODATable::~TRIZODATable() {
  SetDestroying();
  try {
    Close();
  } catch (...) {
  }
  FMasterLink.reset();
}

// Cached index definitions belong to the old table or database, so they are marked stale before
// notifying.
void TRIZODATable::PropertyChanged() {
  IndexDefs().Updated = false;
  DataEvent(dePropertyChange);
}

// Example: name "/db/Parts" on a non-memory database sets DatabaseName to "/db/" and TableName to
// "Parts". The memory test reads DatabaseName before any split, so on a "Memory" database the
// whole name, slashes included, stays the table name.
void TRIZODATable::SetTableName(const std::string& name) {
  if (Loading()) {
    FTableName = name;
    return;
  }
  if (name == FTableName) return;
  CheckInactive();
  FInMemory = SameText(DatabaseName(), "Memory");
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos && !FInMemory) {
    SetDatabaseName(name.substr(0, slash + 1));
    FTableName = name.substr(slash + 1);
  } else {
    FTableName = name;
  }
  PropertyChanged();
}

// Unlike the name setters, this and the next two setters ignore loading and require a closed table
// whenever the value changes.
void TRIZODATable::SetExclusive(bool value) {
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TRIZODATable::SetKeepRowIds(bool value) {
  if (value == FKeepRowIds) return;
  CheckInactive();
  FKeepRowIds = value;
}

void TRIZODATable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

// Raises kTableHandleError unless a database with a directory is held, so every caller sets a
// reason first. The table name is cut to 255 characters. The password callback captures only the
// session pointer and answers false when there is none. The session lock covers OpenCursor alone.
std::unique_ptr<TDataCursor> TRIZODATable::MakeCursor(bool open, bool exclusive) {
  TRIZODADatabase* database = Database();
  if (!database || !database->Directory()) DatabaseError(msg::kTableHandleError);
  auto cursor = std::make_unique<TDataCursor>(*database->Directory());
  cursor->SetTableName(std::string_view(FTableName).substr(0, 255));
  cursor->SetExclusive(exclusive);
  cursor->SetKeepRowIds(FKeepRowIds);
  cursor->SetReadOnly(FReadOnly);
  cursor->SetInMemory(FInMemory);
  TRIZODASession* session = database->Session();
  cursor->SetPasswordCallback([session] { return session && session->AskPassword(); });
  if (open) {
    TSessionLock lock(*session);
    cursor->OpenCursor();
  }
  return cursor;
}

// For IndexFieldNames the definitions are reread first so the lookup by fields sees the table's
// current indexes, and the found definition's name is what the cursor switches to. A plain
// IndexName passes through unchanged.
std::string TRIZODATable::ResolveIndexName() {
  if (!FFieldsIndex) return FIndexName;
  IndexDefs().Updated = false;
  UpdateIndexDefs();
  return IndexDefs().FindIndexForFields(FIndexName).Name;
}

// The reason is set before MakeCursor because MakeCursor needs the held database. On any failure
// both the cursor and the reason are undone before rethrowing. FReadOnly takes the cursor's
// effective state.
TDataCursor* TRIZODATable::CreateHandle() {
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drCursorOpen);
  try {
    if (FTableName.empty()) DatabaseError(msg::kNoTableName);
    IndexDefs().Updated = false;
    FCursorOwned = MakeCursor(true, FExclusive);
    FReadOnly = FCursorOwned->ReadOnly();
    if (!FIndexName.empty()) {
      // Resolving field names reads the definitions through this cursor.
      const std::string name = ResolveIndexName();
      FCursorOwned->SetIndexByName(name);
    }
  } catch (...) {
    FCursorOwned.reset();
    ClearReason(drCursorOpen);
    throw;
  }
  return FCursorOwned.get();
}

// The cursor is moved out first so FCursorOwned is empty even if closing throws. The reason is
// cleared in every case, and a close failure is rethrown only after that.
void TRIZODATable::DestroyHandle() {
  std::unique_ptr<TDataCursor> cursor = std::move(FCursorOwned);
  std::exception_ptr failure;
  if (cursor) {
    try {
      cursor->CloseCursor(false);
    } catch (...) {
      failure = std::current_exception();
    }
    cursor.reset();
  }
  ClearReason(drCursorOpen);
  if (failure) std::rethrow_exception(failure);
}

// The reason is held only around the directory query; with no directory the answer is false.
bool TRIZODATable::Exists() {
  if (Active()) return true;
  if (FTableName.empty()) return false;
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drTableOperation);
  bool exists = false;
  try {
    if (TDataDirectory* dir = Database()->Directory()) {
      TSessionLock lock(*Database()->Session());
      exists = dir->TableExists(FTableName, FInMemory);
    }
  } catch (...) {
    ClearReason(drTableOperation);
    throw;
  }
  ClearReason(drTableOperation);
  return exists;
}

// With no FieldDefs, definitions come from the data-kind fields only; fields of any other kind are
// skipped.
void TRIZODATable::CreateTable() {
  CheckInactive();
  if (FieldDefs().Count() == 0) {
    for (TField* field : Fields())
      if (field->FieldKind() == fkData)
        FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
  }
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drTableOperation);
  // The guard clears the reason on every exit, including the limit errors below.
  struct TClear {
    TRIZODATable& Table;
    ~TClear() { Table.ClearReason(drTableOperation); }
  } clear{*this};
  // A closed, exclusive cursor, made writable whatever ReadOnly says.
  std::unique_ptr<TDataCursor> cursor = MakeCursor(false, true);
  cursor->SetReadOnly(false);

  // Only non-primary definitions count toward kMaxSecondaryIndexes, and both limits are checked
  // before any descriptor is built.
  int secondary = 0;
  for (int i = 0; i < IndexDefs().Count(); ++i)
    if (!IndexDefs()[i].Options.Contains(ixPrimary)) ++secondary;
  if (FieldDefs().Count() > kMaxFieldCount)
    RaiseEngineError(RIZODA_FLDLIMIT, {.table = FTableName});
  if (secondary > kMaxSecondaryIndexes) RaiseEngineError(RIZODA_INDEXLIMIT, {.table = FTableName});

  TTableCreateDefinition definition;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    // Field numbers are 1-based, and only desc.size() bytes are copied from the built buffer.
    const TFieldDescBuffer bytes = BuildFieldDesc(FieldDefs()[i], i + 1);
    TFieldDescBytes desc{};
    std::memcpy(desc.data(), bytes.data(), desc.size());
    definition.Fields.push_back(desc);
  }
  // The primary index goes first: only the first definition marked primary
  // moves.
  for (int i = 1; i < IndexDefs().Count(); ++i) {
    if (IndexDefs()[i].Options.Contains(ixPrimary)) {
      IndexDefs().Move(i, 0);
      break;
    }
  }
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDescBuffer bytes = BuildIndexDesc(IndexDefs()[i], FieldDefs());
    TIndexDescBytes desc{};
    std::memcpy(desc.data(), bytes.data(), desc.size());
    // Only slot 0 can become the primary index, so a second definition marked primary is stored as
    // a secondary index.
    if (i == 0 && IndexDefs()[i].Options.Contains(ixPrimary))
      definition.PrimaryIndex = desc;
    else
      definition.SecondaryIndexes.push_back(desc);
  }
  const TIndexDescBuffer text = BuildTextIndexDesc();
  TIndexDescBytes text_desc{};
  std::memcpy(text_desc.data(), text.data(), text_desc.size());
  definition.TextIndex = text_desc;
  // A table may lack a primary index; when none is defined, PrimaryIndex keeps its default value.
  definition.AllowNoPrimaryIndex = true;
  definition.BlobBlockSize = 512;
  definition.UserMajorVersion = 1;
  definition.UserMinorVersion = 0;
  // The session lock covers only the create call.
  TSessionLock lock(*Database()->Session());
  cursor->CreateTable(definition);
}

void TRIZODATable::EmptyTable() {
  // A closed component's database may have been renamed since the table
  // name was set: the kind of table follows the name it has now.
  if (!Active()) FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drTableOperation);
  struct TClear {
    TRIZODATable& Table;
    ~TClear() { Table.ClearReason(drTableOperation); }
  } clear{*this};
  // The lock spans both branches, from the emptying through the refresh.
  TSessionLock lock(*Database()->Session());
  if (Active()) {
    CheckBrowseMode();
    // Empties through the component's own cursor, then drops cached positions and buffers before
    // moving to the now empty start.
    Handle()->EmptyTable();
    DropPositionCursor();
    ClearBuffers();
    DataEvent(deDataSetChange);
    First();
  } else {
    // A closed component opens a cursor exclusively just for the emptying and closes it again.
    std::unique_ptr<TDataCursor> cursor = MakeCursor(true, true);
    cursor->EmptyTable();
    cursor->CloseCursor(true);
  }
}

void TRIZODATable::BeginBulkLoad() {
  CheckActive();
  CheckBrowseMode();
  TSessionLock lock(*Database()->Session());
  Handle()->BeginBulkLoad();
}

// The lock is scoped to the cursor call, so the refresh and First below run without it.
void TRIZODATable::EndBulkLoad(const std::function<void(int)>& progress) {
  CheckActive();
  CheckBrowseMode();
  {
    TSessionLock lock(*Database()->Session());
    Handle()->EndBulkLoad(progress);
  }
  DropPositionCursor();
  ClearBuffers();
  DataEvent(deDataSetChange);
  First();
}

void TRIZODATable::DeleteTable() {
  CheckInactive();
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drTableOperation);
  struct TClear {
    TRIZODATable& Table;
    ~TClear() { Table.ClearReason(drTableOperation); }
  } clear{*this};
  // The cursor is never opened for a delete; the lock wraps the delete alone.
  std::unique_ptr<TDataCursor> cursor = MakeCursor(false, true);
  TSessionLock lock(*Database()->Session());
  cursor->DeleteTable();
}

// An open table reads straight from its own cursor and needs no reason.
void TRIZODATable::UpdateFieldDefs() {
  if (Active()) {
    InitFieldDefsFromCursor(*Handle());
    return;
  }
  if (FTableName.empty()) DatabaseError(msg::kNoTableName);
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drFieldDefs);
  struct TClear {
    TRIZODATable& Table;
    ~TClear() { Table.ClearReason(drFieldDefs); }
  } clear{*this};
  // If InitFieldDefsFromCursor throws, the unique_ptr still destroys the cursor and the guard
  // clears the reason.
  std::unique_ptr<TDataCursor> cursor = MakeCursor(true, false);
  InitFieldDefsFromCursor(*cursor);
  cursor->CloseCursor(false);
}

// A cache: nothing happens while Updated is set. PropertyChanged, CreateHandle and
// ResolveIndexName clear it.
void TRIZODATable::UpdateIndexDefs() {
  if (IndexDefs().Updated) return;
  if (FTableName.empty()) DatabaseError(msg::kNoTableName);
  FInMemory = SameText(DatabaseName(), "Memory");
  SetReason(drIndexDefs);
  struct TClear {
    TRIZODATable& Table;
    ~TClear() { Table.ClearReason(drIndexDefs); }
  } clear{*this};
  // Prefers the open handle, then the cursor CreateHandle keeps in FCursorOwned, and only then a
  // temporary cursor.
  TDataCursor* cursor = Handle() ? Handle() : FCursorOwned.get();
  std::unique_ptr<TDataCursor> temporary;
  if (!cursor) {
    temporary = MakeCursor(true, false);
    cursor = temporary.get();
  }
  // Field definitions are refreshed first because the descriptors are decoded against FieldDefs.
  InitFieldDefsFromCursor(*cursor);
  IndexDefs().Clear();
  const auto add = [&](int slot) {
    TIndexDescBytes bytes = cursor->IndexDesc(slot);
    TIndexDescBuffer buffer{};
    std::memcpy(buffer.data(), bytes.data(), buffer.size());
    TIndexDef def = IndexDefFromDescriptor(buffer, slot, FieldDefs());
    IndexDefs().Add(def.Name, def.Fields, def.Options);
  };
  // The primary index comes first when present, then secondary slots 1..SecondaryIndexCount.
  if (!cursor->NoPrimaryIndex()) add(kPrimarySlot);
  for (int slot = 1; slot <= cursor->SecondaryIndexCount(); ++slot) add(slot);
  // Updated is set only on success, so a throw leaves the cache stale and the next call rereads
  // it.
  IndexDefs().Updated = true;
  if (temporary) temporary->CloseCursor(false);
}

// ---- Index selection
// ------------------------------------------------------------------------------

void TRIZODATable::SwitchIndex() {
  // The active slot is recorded before switching so a failed switch can restore its range.
  const std::string name = ResolveIndexName();
  const int slot_before = Handle()->ActiveIndex();
  try {
    Handle()->SetIndexByName(name);
  } catch (...) {
    // The cursor drops its range before it knows whether the name exists.
    RangeAfterFailedSwitch(slot_before);
    throw;
  }
  // After a successful switch, cached positions and key buffers belong to the old order, so they
  // are dropped and the master range is reapplied on the new index.
  DropPositionCursor();
  SwitchToIndex();
  ResetKeyBuffers();
  ApplyMasterRange();
}

void TRIZODATable::SetIndexName(const std::string& name) {
  if (Active()) CheckBrowseMode();
  // An equal name is a no-op only if it was set as IndexName; the same string coming from
  // IndexFieldNames still reselects.
  if (name == FIndexName && !FFieldsIndex) return;
  SelectIndex(name, false);
}

void TRIZODATable::SetIndexFieldNames(const std::string& names) {
  if (Active()) CheckBrowseMode();
  // Empty names select the primary by name, so the fields flag follows emptiness:
  // SetIndexFieldNames("") calls SelectIndex("", false).
  const bool fields = !names.empty();
  if (names == FIndexName && fields == FFieldsIndex) return;
  SelectIndex(names, fields);
}

// Both fields are stored first so a closed table uses them when CreateHandle opens it. An open
// table restores both if the switch throws.
void TRIZODATable::SelectIndex(const std::string& name, bool fields) {
  const std::string old_name = FIndexName;
  const bool old_fields = FFieldsIndex;
  FIndexName = name;
  FFieldsIndex = fields;
  if (!Active()) return;
  // The cursor repositions on its current record: that must be the active
  // one, not the last record the buffer window read.
  UpdateCursorPos();
  try {
    SwitchIndex();
  } catch (...) {
    FIndexName = old_name;
    FFieldsIndex = old_fields;
    throw;
  }
  Resync({});
}

// ---- Master-detail
// ----------------------------------------------------------------------------------

TDataSource* TRIZODATable::MasterSource() const {
  return FMasterLink ? FMasterLink->DataSource() : nullptr;
}

// The circular-link check comes before any change. The link is made once and kept, and a null
// source detaches it without destroying it.
void TRIZODATable::SetMasterSource(TDataSource* source) {
  if (source && IsLinkedTo(source)) DatabaseError(msg::kCircularDataLink);
  if (!FMasterLink) FMasterLink = std::make_unique<TMasterLink>(*this);
  FMasterLink->SetDataSource(source);
  if (Active()) ApplyMasterRange();
}

void TRIZODATable::SetMasterFields(const std::string& fields) {
  FMasterFields = fields;
  if (Active()) ApplyMasterRange();
}

void TRIZODATable::DoAfterOpen() {
  ApplyMasterRange();
  TRIZODADBDataSet::DoAfterOpen();
}

// Example: MasterFields "Id" on a master positioned at Id 7 sets the range from 7 to 7. The values
// follow the order of the names in MasterFields.
void TRIZODATable::ApplyMasterRange() {
  TDataSource* source = MasterSource();
  if (!source || !source->DataSet() || !source->DataSet()->Active() || FMasterFields.empty())
    return;
  std::vector<TVariant> values;
  for (TField* field : source->DataSet()->GetFieldList(FMasterFields))
    values.push_back(field->Value());
  CheckBrowseMode();
  SetRange(values, values);
}

// Copies master values into the leading key fields of a new record, stopping at KeyFieldCount.
// Example: MasterFields "A;B" with a one-field index fills only the first key field.
void TRIZODATable::NewRecordValues() {
  TDataSource* source = MasterSource();
  if (!source || !source->DataSet() || !source->DataSet()->Active() || FMasterFields.empty())
    return;
  const std::vector<TField*> masters = source->DataSet()->GetFieldList(FMasterFields);
  for (std::size_t i = 0; i < masters.size() && static_cast<int>(i) < KeyFieldCount(); ++i)
    IndexField(static_cast<int>(i)).SetValue(masters[i]->Value());
}

}  // namespace rizoda
