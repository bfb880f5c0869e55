/*
 * Builds the file names of a table's data, index and ".IBK" backup files with TableFileName and
 * checks which exist in the global file list. From that it writes the message for a data file
 * without its index file, or raises it as an error. TIndexFileFromBackup copies the backup to the
 * index file's name when constructed, and deletes that copy when destroyed unless Keep was called.
 */
#include "tools/rizoda/index_file_guard.h"

#include "base/database_error.h"
#include "base/engine_error.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_files.h"
#include "platform/cp932.h"

namespace rizoda::tool {

namespace {

bool Exists(const std::string& name) {
  return TFileList::Global().FileExists(name, false);
}

// A failed file result becomes the engine's error, tagged with the tool's table, its directory and
// the OS error code.
void RaiseIfFailed(const TFileResult& r, const TToolContext& ctx) {
  if (!r.Ok()) {
    RaiseEngineError(r.Code(),
                     {.table = ctx.Table, .database = ctx.Directory, .os_code = r.OsError});
  }
}

}  // namespace

std::string IndexFilePath(const TToolContext& ctx) {
  return TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kIndex);
}

std::string IndexBackupPath(const TToolContext& ctx) {
  return TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kIndexBackup);
}

// Without a data file this is false, so a table that does not exist at all is not reported as
// missing its index.
bool IndexFileMissing(const TToolContext& ctx) {
  return Exists(TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kData)) &&
         !Exists(IndexFilePath(ctx));
}

bool IndexBackupExists(const TToolContext& ctx) {
  return Exists(IndexBackupPath(ctx));
}

std::string MissingIndexFileText(const TToolContext& ctx) {
  std::string text = "the index file " + platform::Cp932ToUtf8(IndexFilePath(ctx)) +
                     " is missing; the table was left as it is (opening it would make a new "
                     "index file without the table's indexes)\n";
  if (IndexBackupExists(ctx)) {
    text += "a backup " + platform::Cp932ToUtf8(IndexBackupPath(ctx)) +
            " exists: rizoda repair --from-backup makes the index file anew with the backup's "
            "index definitions and rebuilds every index from the records; rizoda repair "
            "--new-index makes it with Sys Deleted only (the index definitions are lost)\n";
  } else {
    text +=
        "rizoda repair makes a new index file with Sys Deleted only: the definitions of the "
        "primary and secondary indexes are lost (no backup .IBK exists to take them from)\n";
  }
  return text;
}

void RefuseMissingIndexFile(const TToolContext& ctx) {
  if (!IndexFileMissing(ctx)) return;
  std::string text = MissingIndexFileText(ctx);
  // Both branches end the text in "\n", so this drops exactly that last line break before the
  // message goes into the exception.
  text.pop_back();
  throw dataset::EDatabaseError(platform::Utf8ToCp932(text));
}

TIndexFileFromBackup::TIndexFileFromBackup(const TToolContext& ctx)
    : FIndexFile(IndexFilePath(ctx)) {
  TFileList& files = TFileList::Global();
  TOpenedFile backup;
  RaiseIfFailed(files.OpenFile(IndexBackupPath(ctx), false, false, false, true, &backup), ctx);
  const TFileResult copied = files.CopyTo(backup.File, backup.Handle, FIndexFile, false);
  // The backup is closed before the copy's result is checked, so a failed copy does not leave its
  // handle open.
  files.CloseFile(backup.File, backup.Handle);
  RaiseIfFailed(copied, ctx);
}

TIndexFileFromBackup::~TIndexFileFromBackup() {
  // With Keep the copy stays as the new index file; the backup is never deleted here.
  if (!FKeep) TFileList::Global().DeleteFile(FIndexFile, false);
}

}  // namespace rizoda::tool
