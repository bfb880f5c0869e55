// Operations on a table's files as a whole: deleting, renaming and backing
// them up while the table is closed, and the index file's backup around a
// repair of the open table.
#include <cassert>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/engine_error.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"

namespace rizoda {

namespace {

constexpr TTableFileKind kTableKinds[] = {TTableFileKind::kData, TTableFileKind::kIndex,
                                          TTableFileKind::kBlob};

TTableFileKind BackupKindOf(TTableFileKind kind) {
  switch (kind) {
    case TTableFileKind::kIndex:
      return TTableFileKind::kIndexBackup;
    case TTableFileKind::kBlob:
      return TTableFileKind::kBlobBackup;
    default:
      return TTableFileKind::kDataBackup;
  }
}

bool HasPathSeparator(std::string_view name) {
  return name.find('/') != std::string_view::npos;
}

}  // namespace

// Moves each existing file of the table from FileName(kind) to
// target(kind). The data file must exist (11010). When a move fails, the
// files moved so far are moved back before the error is raised.
template <class TTarget>
static void MoveTableFiles(const TDataTable& table, TFileList& registry, TTarget target,
                           bool replace_targets) {
  const bool in_memory = table.InMemory();
  const EngineErrorContext context{.table = table.TableName(), .database = table.State().Directory};
  if (!registry.FileExists(table.FileName(TTableFileKind::kData), in_memory)) {
    RaiseEngineError(RIZODA_OSENOENT, context);
  }
  std::vector<std::pair<std::string, std::string>> moved;
  for (TTableFileKind kind : kTableKinds) {
    std::string from = table.FileName(kind);
    if (!registry.FileExists(from, in_memory)) continue;
    std::string to = target(kind);
    TFileResult r;
    if (replace_targets && registry.FileExists(to, in_memory))
      r = registry.DeleteFile(to, in_memory);
    if (r.Ok()) r = registry.RenameFile(from, in_memory, to);
    if (!r.Ok()) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        registry.RenameFile(it->second, in_memory, it->first);
      }
      EngineErrorContext failed = context;
      failed.os_code = r.OsError;
      RaiseEngineError(r.Code(), failed);
    }
    moved.emplace_back(std::move(from), std::move(to));
  }
}

void TDataTable::DeleteFiles() {
  assert(!FOpened);
  TFileList& registry = Registry();
  const bool in_memory = FState.InMemory;
  for (TTableFileKind kind : kTableKinds) {
    const std::string name = FileName(kind);
    // The data file goes first: when it cannot (in use elsewhere), nothing
    // is lost; a missing one means there is no such table.
    if (kind != TTableFileKind::kData && !registry.FileExists(name, in_memory)) continue;
    TFileResult r = registry.DeleteFile(name, in_memory);
    if (!r.Ok()) {
      RaiseEngineError(r.Code(), EngineErrorContext{.table = FState.TableName,
                                                    .database = FState.Directory,
                                                    .os_code = r.OsError});
    }
  }
  // A journal left beside the files would be put back into a later table
  // of the same name.
  if (!in_memory)
    TTableJournal::Discard(TTableJournal::NameFor(FileName(TTableFileKind::kData)), &registry);
}

void TDataTable::RenameFiles(std::string_view new_name) {
  assert(!FOpened);
  const std::string trimmed = TrimTableName(new_name);
  if (trimmed.empty()) {
    RaiseEngineError(RIZODA_OSUNKNOWN, EngineErrorContext{.table = FState.TableName,
                                                          .database = FState.Directory,
                                                          .os_code = EINVAL});
  }
  const std::string directory = HasPathSeparator(trimmed) ? std::string() : FState.Directory;
  MoveTableFiles(
      *this, Registry(),
      [&](TTableFileKind kind) { return TableFileName(directory, trimmed, kind); }, false);
  // A journal goes with its files (it belongs to them, whatever their name).
  if (!FState.InMemory) {
    const std::string from = TTableJournal::NameFor(FileName(TTableFileKind::kData));
    if (Registry().FileExists(from, false)) {
      Registry().RenameFile(
          from, false,
          TTableJournal::NameFor(TableFileName(directory, trimmed, TTableFileKind::kData)));
    }
  }
}

void TDataTable::BackupFiles() {
  assert(!FOpened);
  MoveTableFiles(
      *this, Registry(), [&](TTableFileKind kind) { return FileName(BackupKindOf(kind)); }, true);
}

void TDataTable::BackupIndexFile() {
  assert(FOpened);
  FlushBuffers();
  FIndexFile->CopyTo(FileName(TTableFileKind::kIndexBackup), false);
}

void TDataTable::RestoreIndexFile(bool restore, bool delete_backup) {
  assert(FOpened);
  const std::string backup = FileName(TTableFileKind::kIndexBackup);
  if (restore) {
    DiscardIndexPages(false);
    FIndexFile->CopyFrom(backup, false);
    ReadIndexHeaderKeepingTemporary();
    // The restored file is where a failed flush would have to return to.
    if (FState.Exclusive) FJournal.Commit();
  }
  if (delete_backup) {
    TFileResult r = Registry().DeleteFile(backup, FState.InMemory);
    if (!r.Ok() && r.Code() != RIZODA_OSENOENT) {
      RaiseEngineError(r.Code(), EngineErrorContext{.table = FState.TableName,
                                                    .database = FState.Directory,
                                                    .os_code = r.OsError});
    }
  }
}

}  // namespace rizoda
