// Table operations of the cursor besides creation: emptying the open table,
// deleting and renaming the closed one.
#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/table/data_directory.h"

namespace rizoda {

void TDataCursor::EmptyTable() {
  RequireOpen();
  if (!FExclusive) Raise(RIZODA_NEEDEXCLACCESS);
  if (FReadOnly || FTable->InTransaction()) Raise(RIZODA_OSEACCES);
  // Emptying removes the parameter pages: what they hold is loaded first
  // and written back when the cursor closes.
  TextIndexParams();
  FBlobs.Clear();
  if (FWrite) FWrite->Path().Clear();
  FPath.Clear();
  FResyncPath.Clear();
  try {
    FTable->Empty();
  } catch (...) {
    // The table is as it was; the cursor's paths are gone, so it starts
    // again from the beginning.
    try {
      FChangeSnapshot = FTable->Counters();
      Recount();
      MoveToBegin();
    } catch (...) {  // the emptying's error is the one to report
    }
    throw;
  }
  FChangeSnapshot = FTable->Counters();
  FLockedRecord = 0;
  FPostRefused = false;
  MarkTextIndexParamsDirty();
  Recount();
  MoveToBegin();
}

void TDataCursor::DeleteTable() {
  RequireClosed();
  ReadTableHeader();
  FDirectory.DeleteTable(FTableName, FInMemory);
}

void TDataCursor::RenameTable(std::string_view new_name) {
  RequireClosed();
  ReadTableHeader();
  FDirectory.RenameTable(FTableName, new_name, FInMemory);
}

}  // namespace rizoda
