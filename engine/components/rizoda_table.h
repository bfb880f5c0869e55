// The table component: `TRIZODADBDataSet` (a dataset bound to a session and
// a database) and `TRIZODATable`, the application's object for one engine
// table. The application names a session, a database (a database
// component's name, a directory path, or "Memory") and a table, then checks
// whether the table exists, creates it from field and index definitions,
// opens, closes, empties and deletes it, selects an index and works with
// its records through the dataset interface.
//
// Holding the database. The component holds its database while any of 16
// reasons holds it (0 the cursor is open, 3 a table operation runs, 4 field
// and 5 index definitions are being read): the first reason acquires it
// from the session, the last releases it (a temporary database may then go).
//
// Ownership. An open table owns exactly one cursor; table operations make a
// short-lived cursor of their own when the component is closed. A lookup
// cursor (Locate/Lookup) is owned while open. Used from one thread; several
// components, in this or other programs, may open the same table
// (`Exclusive` ones exclude all others).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dataset/data_source.h"
#include "engine/components/rizoda_database.h"
#include "engine/components/rizoda_dataset.h"
#include "engine/components/rizoda_session.h"

namespace rizoda {

// Reasons for holding the database.
enum TDatabaseReason : int {
  drCursorOpen = 0,
  drTableOperation = 3,
  drFieldDefs = 4,
  drIndexDefs = 5,
};

class TRIZODADBDataSet : public TRIZODADataSet,
                         public TSessionNamedComponent,
                         public TRIZODADatabaseUser {
 public:
  explicit TRIZODADBDataSet(dataset::TComponent* owner = nullptr);
  ~TRIZODADBDataSet() override;
  const char* ClassName() const override { return "TRIZODADBDataSet"; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Requires a closed dataset.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const override { return FSessionName; }
  void SetSessionName(const std::string& name) override;

  // The database while a reason holds it, else nullptr.
  TRIZODADatabase* Database() const { return FDatabase; }
  std::uint16_t Reasons() const { return FReasons; }
  // The session named by SessionName ("Session name %s is not valid.").
  TRIZODASession& Session() const;

  // Sets reason `bit`; the first reason acquires the database.
  void SetReason(int bit);
  // Clears reason `bit`; the last one releases the database. Never raises.
  void ClearReason(int bit) noexcept;

  // TRIZODADatabaseUser
  void CloseForDatabase() override { Close(); }
  void DatabaseFreed(TRIZODADatabase& database) override;

  // Loading from a declaration (setters only store meanwhile).
  void BeginLoading() { FLoading = true; }
  void Loaded() { FLoading = false; }
  bool Loading() const { return FLoading; }

 private:
  std::string FDatabaseName;
  std::string FSessionName;
  TRIZODADatabase* FDatabase = nullptr;
  TRIZODASession* FHeldSession = nullptr;
  std::uint16_t FReasons = 0;
  bool FLoading = false;
};

class TRIZODATable : public TRIZODADBDataSet {
 public:
  explicit TRIZODATable(dataset::TComponent* owner = nullptr);
  ~TRIZODATable() override;
  const char* ClassName() const override { return "TRIZODATable"; }

  const char* EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(std::string_view) {}

  // ---- Properties ---------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // A path (holding "/") sets DatabaseName to its directory (with the
  // trailing "/") and TableName to the name, unless the table is in memory.
  // Requires a closed table.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  // New records keep the RowId (the auto-increment value) their buffer
  // holds instead of taking the next one (the cursor's KeepRowIds: a
  // restore of saved records). Requires a closed table.
  bool KeepRowIds() const { return FKeepRowIds; }
  void SetKeepRowIds(bool value);
  // After opening: the cursor's effective read-only state.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // The active index by name (empty = primary); reads back empty while
  // IndexFieldNames selects.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& name);
  // The index whose fields are "A;B"; reads back empty while IndexName
  // selects.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& names);
  bool StoreDefs = false;
  bool InMemory() const { return FInMemory; }

  // Master-detail: follow the current record of `source`'s dataset through a
  // range on MasterFields ("Circular data links are not allowed.").
  dataset::TDataSource* MasterSource() const;
  void SetMasterSource(dataset::TDataSource* source);
  const std::string& MasterFields() const { return FMasterFields; }
  void SetMasterFields(const std::string& fields);

  // ---- Table operations -------------------------------------------------------------
  // True when open, false without TableName; otherwise asks the directory.
  bool Exists();
  // From FieldDefs (or the persistent data fields when empty) and
  // IndexDefs (a primary definition moves first). 9492, 9487, "項目 '%s' が
  // 見つかりません", the cursor's checks (13060, 10038, 10000, ...).
  void CreateTable();
  // Removes every record. On an open component it stays open and moves to
  // the (empty) start; otherwise the table is opened exclusively for it.
  void EmptyTable();
  // Removes the table's files (closed components only).
  void DeleteTable();
  // A bulk load on an open, exclusive component (TDataCursor::BeginBulkLoad):
  // until EndBulkLoad, Append and Post add records at the end of the table
  // without index maintenance (each record checked as a post checks it: a
  // refused record leaves nothing, those before it stay) and the component
  // shows the table as it was before the load; EndBulkLoad fills every index
  // at once and moves to the first record. `progress` gets 0..100 while the
  // indexes are filled. 10253 when the component is not exclusive; closing
  // the component ends the load.
  void BeginBulkLoad();
  void EndBulkLoad(const std::function<void(int)>& progress = {});
  bool CanModify() { return GetCanModify() && !FReadOnly; }

  // Field and index definitions from the table without opening it.
  void UpdateFieldDefs() override;
  void UpdateIndexDefs() override;

 protected:
  TDataCursor* CreateHandle() override;
  void DestroyHandle() override;
  void DoAfterOpen() override;
  void NewRecordValues() override;
  bool GetCanModify() override { return TRIZODADataSet::GetCanModify() && !FReadOnly; }

 private:
  class TMasterLink;
  // A cursor on the database's directory for one operation (or the
  // component's own when open).
  std::unique_ptr<TDataCursor> MakeCursor(bool open, bool exclusive);
  std::string ResolveIndexName();
  void SwitchIndex();
  // Selects an index by name (`fields` false) or by field names; an open
  // table switches at once and stays on its current record (a master range
  // moves it to the first record of the range). A failed switch keeps the
  // previous selection, with the range the dataset had applied.
  void SelectIndex(const std::string& name, bool fields);
  void ApplyMasterRange();
  void CheckClosedForDefs() const;
  void PropertyChanged();

  std::string FTableName;
  bool FExclusive = false;
  bool FKeepRowIds = false;
  bool FReadOnly = false;
  bool FInMemory = false;
  std::string FIndexName;
  bool FFieldsIndex = false;
  std::string FMasterFields;
  std::unique_ptr<TMasterLink> FMasterLink;
  std::unique_ptr<TDataCursor> FCursorOwned;
};

}  // namespace rizoda
