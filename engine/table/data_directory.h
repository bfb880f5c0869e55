// `TDataDirectory`: one database directory of an engine session — or the
// session's in-memory database — and the tables open in it.
//
// Ownership. The session (`TDataSession`) creates a directory at the first
// OpenDirectory for its path, counts its users and frees it when the count
// falls to 0 (closing every table in it). The directory owns its open
// `TDataTable` objects: one per table file and kind, created by the first
// OpenTable (or CreateTable) and freed when the last cursor has released it
// and no transaction holds it.
//
// Errors. Every operation raises ERIZODAEngineError with the table's name
// (never returns an error code), so a cursor can let them pass unchanged.
//
// Table identity. Two names mean the same table when they name the same data
// file: trimmed, ".DAT" normalised, and compared as the file registry
// compares names (exactly on disk, where letter case makes two files;
// ignoring ASCII case in memory). In-memory tables and disk tables of the
// same name are two tables.
//
// Transactions cover every open table of the directory (StartTransaction ..
// Commit / Rollback); a table opened during one joins it.
//
// Used by its session's thread only; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/data_table.h"

namespace rizoda {

class TDataSession;

class TDataDirectory {
 public:
  // `path` ends with "/" (or is empty: the in-memory database's default).
  // `in_memory`: opened under the database name "Memory"; its tables are
  // in-memory tables.
  TDataDirectory(TDataSession& session, std::string path, bool in_memory);
  // Rolls back an open transaction and closes every table; never raises.
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return FSession; }
  const std::string& Path() const { return FPath; }
  bool InMemory() const { return FInMemory; }
  int UseCount() const { return FUseCount; }
  bool InTransaction() const { return FInTransaction; }

  // The open tables (valid until the next open, release or close).
  std::size_t TableCount() const { return FTables.size(); }
  TDataTable& Table(std::size_t i) const { return *FTables[i]; }
  // The open table of that name and kind, or nullptr.
  TDataTable* FindTable(std::string_view name, bool in_memory) const;

  // True when the table is open here or its data file exists (on disk: under
  // its name in any letter case, as opening finds it).
  bool TableExists(std::string_view name, bool in_memory);

  // Gives a cursor the shared table, its cursor count incremented:
  //   - open with cursors (or in a transaction): 11013 when it or the request
  //     is exclusive, the request is not shared-exclusive and the table has
  //     cursors; 11013 also for an exclusive request of a shared table that
  //     only a transaction holds (it would not write what the cursor leaves
  //     to the close); otherwise the same object again;
  //   - otherwise a new table object, opened (TDataTable::Open errors: 11010
  //     when it does not exist, 11013 when another program's use conflicts,
  //     12035, 8961, ...), which joins a transaction in progress.
  TDataTable& OpenTable(std::string_view name, bool in_memory, bool exclusive,
                        bool shared_exclusive);
  // A cursor is done with `table`: the cursor count falls by one. With
  // `flush` an exclusive table's buffers are written now. When no cursor is
  // left and no transaction holds the table, it is closed (an exclusive one
  // writing its buffers) and freed; errors of that close are raised after
  // the table is gone.
  void ReleaseTable(TDataTable& table, bool flush);

  // Makes a new table and returns it open, exclusive, with one cursor (the
  // creating cursor, which releases it to write and close the files).
  // 15878 when its locale is not installed, 13060 when it exists and
  // `overwrite` is false (nothing touched), 11013 when it is open in this
  // program with cursors or in a transaction; then TDataTable::Create's.
  TDataTable& CreateTable(std::string_view name, bool in_memory, const TTableDefinition& definition,
                          bool overwrite);
  // Removes a table's files. 11013 when it is open in this program (with
  // cursors or in a transaction) or in another program; 11010 when it does
  // not exist.
  void DeleteTable(std::string_view name, bool in_memory);
  // Renames a table's files (TDataTable::RenameFiles). 11013 when open.
  void RenameTable(std::string_view name, std::string_view new_name, bool in_memory);
  // Moves a table's files to its backup names (TDataTable::BackupFiles).
  // 11013 when open.
  void BackupTable(std::string_view name, bool in_memory);

  // A table name that is free in this directory: the first five digits of
  // the calling thread's identifier, a counter from 0, and ".DAT".
  std::string TempTableName(bool in_memory);

  // Starts a transaction over every open table that is neither read-only nor
  // already in one: an exclusive table first writes its buffers; each table
  // takes the transaction lock (10249) and checks for changes. On failure the
  // tables that joined leave again (their locks released).
  void StartTransaction();
  // Ends the transaction writing everything: each table takes the write lock,
  // then each writes its buffers and its temporary indexes' pages, then each
  // releases the write lock, the transaction lock and its deferred record
  // locks. The directory leaves the transaction even when a step fails; a
  // failed commit drops what was not written (as a rollback) and releases
  // every lock before the error is raised.
  void Commit(bool force_os_flush = false);
  // Ends the transaction dropping every change: buffers dropped, headers
  // re-read, locks released. Raises the first unlock failure afterwards.
  void Rollback();

  // Closes every table (rolling back a transaction first). Raises the first
  // error after all are closed.
  void CloseAll();

 private:
  friend class TDataSession;

  std::string DataFileName(std::string_view name) const;
  bool Kind(bool in_memory) const { return in_memory || FInMemory; }
  void Free(TDataTable& table) noexcept;
  void FreeUnused() noexcept;
  // A closed table object for a file operation: the open one without
  // cursors or transaction (11013 otherwise), or a new one.
  TDataTable& ClosedTable(std::string_view name, bool in_memory,
                          std::unique_ptr<TDataTable>& holder);
  void EndTransaction(bool discard);

  TDataSession& FSession;
  std::string FPath;
  bool FInMemory;
  int FUseCount = 1;
  bool FInTransaction = false;
  std::vector<std::unique_ptr<TDataTable>> FTables;
};

}  // namespace rizoda
