// verify and repair: the administrator's check and mend of one table. Both
// work on the engine's shared table directly rather than through a table
// component, so that a table whose indexes are damaged can still be opened,
// checked and rebuilt (a cursor would walk its primary index at open).
#include <functional>
#include <memory>

#include "base/database_error.h"
#include "base/engine_error.h"
#include "engine/cursor/table_check.h"
#include "engine/cursor/table_repair.h"
#include "engine/storage/table_journal.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/cp932.h"
#include "platform/directories.h"
#include "tools/rizoda/index_file_guard.h"
#include "tools/rizoda/rizoda_tool.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

namespace {

struct TCheckArgs {
  std::string Password;  // CP932
  // repair, when the index file is missing: take the definitions of the
  // ".IBK" backup, or make the file with Sys Deleted only.
  bool FromBackup = false;
  bool NewIndex = false;
};

TCheckArgs ParseCheckArgs(const TToolContext& ctx, const std::string& command,
                          const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("unexpected argument '" + rest[0] + "' for " + command);
  TCheckArgs args;
  args.Password = ArgToCp932(ctx.Args.Value("password"), "--password");
  args.FromBackup = ctx.Args.Has("from-backup");
  args.NewIndex = ctx.Args.Has("new-index");
  if (args.FromBackup && args.NewIndex) throw EUsage("--from-backup or --new-index, not both");
  return args;
}

// One table of DIR opened in a session of its own, released on every exit.
class TOpenedTable {
 public:
  TOpenedTable(TToolContext& ctx, const TCheckArgs& args, bool exclusive)
      : FDirectory(FSession.OpenDirectory("", ctx.Directory)),
        FTable(FDirectory.OpenTable(ctx.Table, false, exclusive, false)) {
    try {
      // The files of a table with a password are read only with it.
      TDataFile& data = FTable.DataFile();
      if (data.Encrypted()) {
        FSession.AddPassword(args.Password);
        if (!FSession.PasswordKnown(data.Password())) {
          RaiseEngineError(RIZODA_NOTSUFFTABLERIGHTS,
                           {.table = FTable.TableName(), .database = FDirectory.Path()});
        }
      }
    } catch (...) {
      Release(false);
      throw;
    }
  }
  ~TOpenedTable() {
    try {
      Release(false);
    } catch (...) {
    }
  }
  TOpenedTable(const TOpenedTable&) = delete;
  TOpenedTable& operator=(const TOpenedTable&) = delete;

  TDataTable& Table() { return FTable; }
  // Closes the table now (writing an exclusive table's buffers), so that a
  // failure to write shows.
  void Release(bool flush) {
    if (!FReleased) {
      FReleased = true;
      FDirectory.ReleaseTable(FTable, flush);
    }
  }

 private:
  TDataSession FSession;
  TDataDirectory& FDirectory;
  TDataTable& FTable;
  bool FReleased = false;
};

void PrintProblems(TToolContext& ctx, const std::vector<std::string>& problems) {
  for (const std::string& line : problems) ctx.Out << platform::Cp932ToUtf8(line) << "\n";
}

// Other programs may go on using the table: the check holds the table's
// write lock, so none of them changes it half-way through.
std::vector<std::string> VerifyLocked(TDataTable& table) {
  table.LockWrite();
  std::vector<std::string> problems;
  try {
    problems = VerifyTable(table);
  } catch (...) {
    try {
      table.UnlockWrite();
    } catch (...) {  // the check's error is the one to report
    }
    throw;
  }
  table.UnlockWrite();
  return problems;
}

}  // namespace

int Verify(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TCheckArgs args = ParseCheckArgs(ctx, "verify", rest);
  const std::string name = platform::Cp932ToUtf8(ctx.Table);
  // Opening a table without its index file makes a new one; a check must
  // leave the files as they are.
  if (IndexFileMissing(ctx)) {
    ctx.Out << MissingIndexFileText(ctx);
    ctx.Out << name << ": damaged (1 problem)\n";
    return kExitError;
  }
  TOpenedTable opened(ctx, args, false);
  const std::vector<std::string> problems = VerifyLocked(opened.Table());
  const std::int32_t records = opened.Table().IndexFile().ActiveRecordCount();
  opened.Release(false);
  PrintProblems(ctx, problems);
  if (!problems.empty()) {
    ctx.Out << name << ": damaged (" << problems.size()
            << (problems.size() == 1 ? " problem" : " problems") << ")\n";
    return kExitError;
  }
  ctx.Out << name << ": sound (" << records << " records)\n";
  return kExitOk;
}

namespace {

// How the repair came to the index file it rebuilds.
enum class TIndexSource { kPresent, kMadeAnew, kFromBackup };

// The repair proper on the table as its files are now. Sets `rebuilt` once
// the index file has been made anew.
int RunRepair(TToolContext& ctx, const TCheckArgs& args, TIndexSource source, bool& rebuilt) {
  const std::string name = platform::Cp932ToUtf8(ctx.Table);
  // What a program that died half-way through a change left in the data
  // file is mended first (a table our engine wrote puts itself back from its
  // journal when it opens; that comes first).
  const std::string data_file =
      FindTableFile(TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kData));
  const std::string table_files[3] = {
      data_file, FindTableFile(TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kIndex)),
      FindTableFile(TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kBlob))};
  TCrashMend mend;
  if (!TTableJournal::Pending(TTableJournal::NameFor(data_file), table_files) &&
      platform::FileExists(data_file)) {
    mend = MendCrashLeftovers(data_file);
    if (!mend.Problems.empty()) {
      PrintProblems(ctx, mend.Problems);
      ctx.Out << name << ": the data file is damaged; nothing was changed\n";
      return kExitError;
    }
  }
  std::unique_ptr<TOpenedTable> held;
  try {
    held = std::make_unique<TOpenedTable>(ctx, args, true);
  } catch (...) {
    UndoCrashMend(mend);
    throw;
  }
  TOpenedTable& opened = *held;
  TDataTable& table = opened.Table();
  int shown = -10;
  TTableRepairResult result;
  try {
    result = RepairTable(table, [&](int percent) {
      if (table.DataFile().SlotCount() < 10000 || percent < shown + 10) return;
      shown = percent;
      ctx.Err << "repair: " << percent << "% of the records read\n";
    });
  } catch (...) {
    opened.Release(false);
    UndoCrashMend(mend);
    throw;
  }
  if (!result.Repaired) {
    opened.Release(false);
    UndoCrashMend(mend);
    PrintProblems(ctx, result.Problems);
    ctx.Out << name << ": the data file is damaged; nothing was changed\n";
    return kExitError;
  }
  PrintProblems(ctx, mend.Changes);
  const std::vector<std::string> after = VerifyTable(table);
  opened.Release(true);
  rebuilt = true;
  if (source == TIndexSource::kMadeAnew) {
    ctx.Out << "index file was missing: made anew; the table's former indexes are lost\n";
  } else if (source == TIndexSource::kFromBackup) {
    ctx.Out << "index file was missing: made anew with the index definitions of "
            << platform::Cp932ToUtf8(IndexBackupPath(ctx)) << "\n";
  }
  if (result.TextParamsLost) {
    ctx.Out << "the text index's parameters could not be read: the defaults were stored\n";
  }
  ctx.Out << name << ": rebuilt " << result.Indexes << " indexes from " << result.ActiveRecords
          << " records; the former index file is kept as "
          << platform::Cp932ToUtf8(result.BackupFile) << "\n";
  PrintProblems(ctx, after);
  return after.empty() ? kExitOk : kExitError;
}

}  // namespace

int Repair(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TCheckArgs args = ParseCheckArgs(ctx, "repair", rest);
  const bool index_missing = IndexFileMissing(ctx);
  const std::string index_file = platform::Cp932ToUtf8(IndexFilePath(ctx));
  const std::string backup_file = platform::Cp932ToUtf8(IndexBackupPath(ctx));
  if ((args.FromBackup || args.NewIndex) && !index_missing) {
    throw dataset::EDatabaseError(platform::Utf8ToCp932(
        std::string(args.FromBackup ? "--from-backup" : "--new-index") + ": the index file " +
        index_file + " is not missing; repair rebuilds it with its own index definitions"));
  }
  bool rebuilt = false;
  if (!index_missing) return RunRepair(ctx, args, TIndexSource::kPresent, rebuilt);
  if (args.FromBackup) {
    if (!IndexBackupExists(ctx))
      throw dataset::EDatabaseError(
          platform::Utf8ToCp932("--from-backup: there is no backup " + backup_file));
    TIndexFileFromBackup copy(ctx);
    const int code = RunRepair(ctx, args, TIndexSource::kFromBackup, rebuilt);
    if (rebuilt) copy.Keep();
    return code;
  }
  // Repair backs the index file up to the ".IBK" before it rebuilds it: a
  // new file would replace the one backup that still holds the table's
  // index definitions, so that takes a choice.
  if (IndexBackupExists(ctx) && !args.NewIndex) {
    ctx.Out << MissingIndexFileText(ctx);
    ctx.Out << platform::Cp932ToUtf8(ctx.Table)
            << ": nothing was changed; repair needs --from-backup or --new-index\n";
    return kExitError;
  }
  return RunRepair(ctx, args, TIndexSource::kMadeAnew, rebuilt);
}

}  // namespace rizoda::tool
