// verify and repair: the administrator's check and mend of one table. Both
// work on the engine's shared table directly rather than through a table
// component, so that a table whose indexes are damaged can still be opened,
// checked and rebuilt (a cursor would walk its primary index at open).
#include <functional>
#include <memory>

#include "engine/components/engine_error.h"
#include "engine/cursor/table_check.h"
#include "engine/cursor/table_repair.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_session.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_files.h"
#include "platform/cp932.h"
#include "tools/rizoda/rizoda_tool.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

namespace {

struct TCheckArgs {
  std::string Password;  // CP932
};

TCheckArgs ParseCheckArgs(const TToolContext& ctx, const std::string& command,
                          const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("unexpected argument '" + rest[0] + "' for " + command);
  TCheckArgs args;
  args.Password = ArgToCp932(ctx.Args.Value("password"), "--password");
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

std::string IndexFileName(const TToolContext& ctx) {
  return TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kIndex);
}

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
  TFileList& files = TFileList::Global();
  if (files.FileExists(TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kData), false) &&
      !files.FileExists(IndexFileName(ctx), false)) {
    ctx.Out << "index file " << platform::Cp932ToUtf8(IndexFileName(ctx))
            << " is missing: rizoda repair makes it anew (without its indexes)\n";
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

int Repair(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TCheckArgs args = ParseCheckArgs(ctx, "repair", rest);
  const std::string name = platform::Cp932ToUtf8(ctx.Table);
  const bool index_missing = !TFileList::Global().FileExists(IndexFileName(ctx), false);
  TOpenedTable opened(ctx, args, true);
  TDataTable& table = opened.Table();
  int shown = -10;
  const TTableRepairResult result = RepairTable(table, [&](int percent) {
    if (table.DataFile().SlotCount() < 10000 || percent < shown + 10) return;
    shown = percent;
    ctx.Err << "repair: " << percent << "% of the records read\n";
  });
  if (!result.Repaired) {
    PrintProblems(ctx, result.Problems);
    ctx.Out << name << ": the data file is damaged; nothing was changed\n";
    return kExitError;
  }
  const std::vector<std::string> after = VerifyTable(table);
  opened.Release(true);
  if (index_missing) {
    ctx.Out << "index file was missing: made anew; the table's former indexes are lost\n";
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

}  // namespace rizoda::tool
