// A table whose index file is missing. The engine's open makes a new index
// file holding only Sys Deleted when it finds none (other programs of the
// library system rely on that), so a look at such a table through a cursor
// would silently drop its primary and secondary index definitions, and the
// next insert would accept a duplicate primary key. The tool changes files
// only in commands that say so: every command that opens an existing table
// refuses this one and tells what `rizoda repair` will do about it. Repair
// makes the index file anew, from the definitions of the table's ".IBK"
// backup when asked to (--from-backup), or with Sys Deleted only
// (--new-index, or when there is no backup).
#pragma once

#include <string>

#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

// The data file exists and the index file does not.
bool IndexFileMissing(const TToolContext& ctx);
// Whether the table's ".IBK" backup exists.
bool IndexBackupExists(const TToolContext& ctx);
// The full names of the index file and its backup (CP932).
std::string IndexFilePath(const TToolContext& ctx);
std::string IndexBackupPath(const TToolContext& ctx);

// What the tool says about a missing index file: which file, that the table
// was left alone, and what repair can do (UTF-8, lines ending in "\n").
std::string MissingIndexFileText(const TToolContext& ctx);

// Raises an EDatabaseError with MissingIndexFileText when the index file is
// missing; does nothing otherwise.
void RefuseMissingIndexFile(const TToolContext& ctx);

// Repair --from-backup: copies the ".IBK" backup to the missing index file,
// which the repair then rebuilds with the backup's index definitions. Unless
// Keep() is called, the destructor deletes the copy again, so that a repair
// that fails or refuses leaves the files as they were (the backup stays).
class TIndexFileFromBackup {
 public:
  explicit TIndexFileFromBackup(const TToolContext& ctx);
  ~TIndexFileFromBackup();
  TIndexFileFromBackup(const TIndexFileFromBackup&) = delete;
  TIndexFileFromBackup& operator=(const TIndexFileFromBackup&) = delete;

  void Keep() { FKeep = true; }

 private:
  std::string FIndexFile;
  bool FKeep = false;
};

}  // namespace rizoda::tool
