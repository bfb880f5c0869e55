/*
 * Keeps the tables one data directory has open, each owned by `FTables` and found by name and
 * kind, and counts the cursors on each in `FCursorCount`. OpenTable and CreateTable give a table
 * out with a count of at least one. ReleaseTable takes one back and closes the table once no
 * cursor and no transaction holds it. StartTransaction joins every opened writable table, and
 * Commit or Rollback then ends every joined table together and frees the ones left unused. Cleanup
 * that must run in full goes through `TFirstError`, which runs every step and raises only the
 * first failure.
 */
#include "engine/table/data_directory.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/engine_error.h"
#include "base/collation.h"
#include "engine/table/data_session.h"
#include "platform/directories.h"

namespace rizoda {

namespace {

// Remembers the first exception of a series of steps that must all run.
class TFirstError {
 public:
  // Catches everything a step throws, so the next step still runs; only the first exception is
  // kept and later ones are dropped.
  template <class F>
  void Run(F&& step) noexcept {
    try {
      step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  void Rethrow() const {
    if (FError) std::rethrow_exception(FError);
  }
  explicit operator bool() const { return FError != nullptr; }

 private:
  std::exception_ptr FError;
};

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string path, bool in_memory)
    : FSession(session), FPath(std::move(path)), FInMemory(in_memory) {}

// CloseAll rolls back an open transaction and then closes every table; whatever it raises is
// swallowed here.
TDataDirectory::~TDataDirectory() {
  try {
    CloseAll();
  } catch (...) {  // a destructor reports nothing
  }
}

std::string TDataDirectory::DataFileName(std::string_view name) const {
  return TFileList::NormalizeName(TableFileName(FPath, name, TTableFileKind::kData));
}

// A linear search that returns the first table whose `Names` matches the name and kind.
TDataTable* TDataDirectory::FindTable(std::string_view name, bool in_memory) const {
  const bool kind = Kind(in_memory);
  for (const auto& t : FTables) {
    if (t->Names(name, kind)) return t.get();
  }
  return nullptr;
}

// Checks three places in turn: tables open here, the session's registry, and (only when `kind` is
// false) files on disk whose names match ignoring case.
bool TDataDirectory::TableExists(std::string_view name, bool in_memory) {
  const bool kind = Kind(in_memory);
  if (FindTable(name, kind) != nullptr) return true;
  const std::string file = DataFileName(name);
  if (FSession.Registry().FileExists(file, kind)) return true;
  // Opening finds the files whatever the case of their names; so does this.
  return !kind && !platform::FilesNamedIgnoringCase(file).empty();
}

// --- Opening and releasing ------------------------------------------------------

TDataTable& TDataDirectory::OpenTable(std::string_view name, bool in_memory, bool exclusive,
                                      bool shared_exclusive) {
  const bool kind = Kind(in_memory);
  if (TDataTable* found = FindTable(name, kind)) {
    // A table is reused while a cursor or a transaction holds it. For example, a table with one
    // cursor refuses a second cursor when either side is exclusive, unless `shared_exclusive` is
    // set.
    if (found->FCursorCount > 0 || found->InTransaction()) {
      // A table held open only by a transaction does not conflict.
      if ((found->Exclusive() || exclusive) && !shared_exclusive && found->FCursorCount > 0) {
        RaiseTableError(RIZODA_OSEACCES, found->TableName());
      }
      // A shared table held only by a transaction cannot serve an exclusive
      // cursor: such a cursor leaves its writes to the table's close, which a
      // shared table does not make, so they would be lost.
      if (exclusive && !found->Exclusive() && found->FCursorCount == 0) {
        RaiseTableError(RIZODA_OSEACCES, found->TableName());
      }
      ++found->FCursorCount;
      return *found;
    }
    // Found, but with no cursor and no transaction: it is closed and replaced by a freshly opened
    // object.
    Free(*found);  // closed and unused: start afresh
  }
  auto table = std::make_unique<TDataTable>(*this, name, kind);
  table->Open(exclusive);
  // A table opened during a transaction joins it at once. If joining fails, the table is closed,
  // any error from the close is dropped, and the join error is raised.
  if (FInTransaction) {
    try {
      table->JoinTransaction();
    } catch (...) {
      TFirstError ignored;
      ignored.Run([&] { table->Close(); });
      throw;
    }
  }
  // The count is set and the table listed only after Open and the join succeed; on any throw
  // before this point, `table` destroys the object.
  table->FCursorCount = 1;
  FTables.push_back(std::move(table));
  return *FTables.back();
}

void TDataDirectory::ReleaseTable(TDataTable& table, bool flush) {
  auto it = std::find_if(FTables.begin(), FTables.end(),
                         [&](const auto& t) { return t.get() == &table; });
  // A table not listed here is ignored, and the count never drops below zero.
  if (it == FTables.end()) return;
  if (table.FCursorCount > 0) --table.FCursorCount;
  TFirstError error;
  // Only an exclusive table that keeps other cursors is flushed here; the last release leaves the
  // writes to Close.
  if (flush && table.Opened() && table.Exclusive() && table.FCursorCount > 0) {
    error.Run([&] { table.FlushBuffers(true); });
  }
  // A table still held by a transaction stays listed until Commit or Rollback calls FreeUnused.
  if (table.FCursorCount == 0 && !table.InTransaction()) {
    // The table is removed from the list before Close runs, so it is gone from the list even when
    // Close throws.
    std::unique_ptr<TDataTable> gone = std::move(*it);
    FTables.erase(it);
    error.Run([&] { gone->Close(); });
  }
  error.Rethrow();
}

void TDataDirectory::Free(TDataTable& table) noexcept {
  auto it = std::find_if(FTables.begin(), FTables.end(),
                         [&](const auto& t) { return t.get() == &table; });
  if (it == FTables.end()) return;
  std::unique_ptr<TDataTable> gone = std::move(*it);
  FTables.erase(it);
  TFirstError ignored;
  ignored.Run([&] { gone->Close(); });
}

void TDataDirectory::FreeUnused() noexcept {
  // Walks backwards because Free erases entries, which would shift the indices still to come.
  for (std::size_t i = FTables.size(); i-- > 0;) {
    if (FTables[i]->FCursorCount == 0 && !FTables[i]->InTransaction()) Free(*FTables[i]);
  }
}

void TDataDirectory::CloseAll() {
  TFirstError error;
  // The transaction is rolled back before any table is closed.
  if (FInTransaction) error.Run([&] { Rollback(); });
  while (!FTables.empty()) {
    std::unique_ptr<TDataTable> gone = std::move(FTables.back());
    FTables.pop_back();
    error.Run([&] { gone->Close(); });
  }
  error.Rethrow();
}

// --- Creating, deleting, renaming -------------------------------------------------

TDataTable& TDataDirectory::CreateTable(std::string_view name, bool in_memory,
                                        const TTableDefinition& definition, bool overwrite) {
  const bool kind = Kind(in_memory);
  const std::string shown = TableFileStem(name);
  const TLocalePair locale{definition.Header.LocaleID, definition.Header.SortID};
  // The checks run in this order (locale installed, not in use, not existing unless `overwrite`);
  // an existing unused object is freed only after all of them pass.
  if (definition.Header.LocaleID != 0 && !LocaleInstalled(locale)) {
    RaiseTableError(RIZODA_CANNOTLOADLDDRV, shown);
  }
  TDataTable* found = FindTable(name, kind);
  if (found != nullptr && (found->FCursorCount > 0 || found->InTransaction())) {
    RaiseTableError(RIZODA_OSEACCES, found->TableName());
  }
  if (!overwrite && TableExists(name, kind)) RaiseTableError(RIZODA_TABLEEXISTS, shown);

  if (found != nullptr) Free(*found);

  auto table = std::make_unique<TDataTable>(*this, name, kind);
  table->Create(definition);  // on failure the object goes with `table`
  table->FCursorCount = 1;
  FTables.push_back(std::move(table));
  return *FTables.back();
}

// Frees an unused open object of the table and gives the caller a new, unopened one owned by
// `holder`. Delete, rename and backup work on this object's files and drop it on return.
TDataTable& TDataDirectory::ClosedTable(std::string_view name, bool in_memory,
                                        std::unique_ptr<TDataTable>& holder) {
  const bool kind = Kind(in_memory);
  if (TDataTable* found = FindTable(name, kind)) {
    if (found->FCursorCount > 0 || found->InTransaction()) {
      RaiseTableError(RIZODA_OSEACCES, found->TableName());
    }
    Free(*found);
  }
  holder = std::make_unique<TDataTable>(*this, name, kind);
  return *holder;
}

void TDataDirectory::DeleteTable(std::string_view name, bool in_memory) {
  std::unique_ptr<TDataTable> holder;
  ClosedTable(name, in_memory, holder).DeleteFiles();
}

void TDataDirectory::RenameTable(std::string_view name, std::string_view new_name, bool in_memory) {
  std::unique_ptr<TDataTable> holder;
  ClosedTable(name, in_memory, holder).RenameFiles(new_name);
}

void TDataDirectory::BackupTable(std::string_view name, bool in_memory) {
  std::unique_ptr<TDataTable> holder;
  ClosedTable(name, in_memory, holder).BackupFiles();
}

std::string TDataDirectory::TempTableName(bool in_memory) {
  const std::string stem = TDataSession::ThreadStem();
  // Tries n = 0, 1, 2 … in order and returns the first name that TableExists rejects, e.g. the
  // stem, then "0", then the extension.
  for (std::uint32_t n = 0;; ++n) {
    std::string name = stem + std::to_string(n) + std::string(kDataFileExt);
    if (!TableExists(name, in_memory)) return name;
  }
}

// --- Transactions ------------------------------------------------------------------

void TDataDirectory::StartTransaction() {
  std::vector<TDataTable*> joined;
  try {
    for (const auto& t : FTables) {
      if (!t->Opened() || t->ReadOnly() || t->InTransaction()) continue;
      t->JoinTransaction();
      joined.push_back(t.get());
    }
  } catch (...) {
    for (TDataTable* t : joined) {
      TFirstError ignored;
      ignored.Run([&] { t->LeaveTransaction(false); });
    }
    throw;
  }
  FInTransaction = true;
}

void TDataDirectory::Commit(bool force_os_flush) {
  if (!FInTransaction) return;
  std::vector<TDataTable*> tables;
  for (const auto& t : FTables) {
    if (t->InTransaction()) tables.push_back(t.get());
  }
  TFirstError error;
  // Every write lock first, so other programs see all tables change at once.
  for (TDataTable* t : tables) {
    if (error) break;
    error.Run([&] { t->LockWrite(); });
  }
  for (TDataTable* t : tables) {
    if (error) break;
    error.Run([&] {
      // The flag is cleared only around the flush and is restored on success and on failure,
      // because LeaveTransaction runs afterwards.
      t->FState.InTransaction = false;
      try {
        t->FlushBuffers(false, false, force_os_flush);
        t->FlushTemporaryPages();
      } catch (...) {
        t->FState.InTransaction = true;
        throw;
      }
      t->FState.InTransaction = true;
    });
  }
  // The same flag that Rollback passes as true: a failed commit leaves every table the way
  // Rollback does.
  const bool failed = static_cast<bool>(error);
  TFirstError unlock;
  for (TDataTable* t : tables) {
    unlock.Run([&] { t->UnlockWrite(); });
    unlock.Run([&] { t->LeaveTransaction(failed); });
  }
  FInTransaction = false;
  FreeUnused();
  // A commit error is raised in preference to an unlock error.
  error.Rethrow();
  unlock.Rethrow();
}

void TDataDirectory::Rollback() {
  if (!FInTransaction) return;
  TFirstError error;
  for (const auto& t : FTables) {
    if (t->InTransaction()) error.Run([&] { t->LeaveTransaction(true); });
  }
  FInTransaction = false;
  FreeUnused();
  error.Rethrow();
}

}  // namespace rizoda
