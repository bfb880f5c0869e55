/*
 * Implements TFileHandler: a named table file opened through a registry (TFileList) that keeps the
 * file and handle, and every failed TFileResult is raised as an engine error carrying the table
 * and database names. Open, Create and Close manage the per-open state, and Forget resets that
 * state while keeping the settings. Reads, size queries and flushes first push out any writes a
 * batching journal has gathered for their range. Writes either queue in that journal, let the
 * journal save the old bytes first, or go straight to the file through WriteUnjournaled. The
 * cached length follows the handler's own writes and truncations, and it becomes unknown after a
 * failed write or a copy in.
 */
#include "engine/storage/file_handler.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/engine_error.h"
#include "engine/storage/write_journal.h"

namespace rizoda {

// A null registry means the process-wide one. SetFileName also derives the table and database
// names, since neither has been set yet.
TFileHandler::TFileHandler(std::string file_name, TFileList* registry)
    : FRegistry(registry != nullptr ? registry : &TFileList::Global()),
      FReadBuffer(kFileBufferGranularity),
      FWriteBuffer(kFileBufferGranularity) {
  SetFileName(std::move(file_name));
}

TFileHandler::~TFileHandler() {
  // Calls the registry directly instead of Close, which could raise inside a destructor.
  if (FOpened) FRegistry->CloseFile(FFile, FHandle);
}

void TFileHandler::SetFileName(std::string file_name) {
  FFileName = TFileList::NormalizeName(file_name);
  // The derived names follow each new file name only while they have not been set explicitly.
  if (!FTableNameSet) FTableName = StemOf(FFileName);
  if (!FDatabaseNameSet) FDatabaseName = DirectoryOf(FFileName);
}

void TFileHandler::SetDatabaseName(std::string database_name) {
  // An empty name clears the explicit flag, so later SetFileName calls derive the directory again.
  FDatabaseNameSet = !database_name.empty();
  FDatabaseName = FDatabaseNameSet ? std::move(database_name) : DirectoryOf(FFileName);
}

void TFileHandler::SetTableName(std::string table_name) {
  FTableNameSet = !table_name.empty();
  FTableName = FTableNameSet ? std::move(table_name) : StemOf(FFileName);
}

// "dir/ChkTBL.DAT" -> "ChkTBL". Neither '/' nor '.' can be the second byte of
// a double-byte character, so plain searches are safe in CP932.
std::string TFileHandler::StemOf(const std::string& file_name) {
  std::size_t slash = file_name.rfind('/');
  std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  // `dot > 0` keeps a name that only starts with a dot whole: "dir/.cfg" stays ".cfg", while
  // "a.b.DAT" loses only its last extension and gives "a.b".
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

// "dir/ChkTBL.DAT" -> "dir/".
std::string TFileHandler::DirectoryOf(const std::string& file_name) {
  std::size_t slash = file_name.rfind('/');
  // The trailing '/' is kept; a name without any '/' gives an empty database name.
  return slash == std::string::npos ? std::string() : file_name.substr(0, slash + 1);
}

void TFileHandler::RaiseError(std::uint16_t code, int os_error) const {
  RaiseEngineError(code, EngineErrorContext{
                             .table = FTableName, .database = FDatabaseName, .os_code = os_error});
}

std::string CorruptionText(std::string_view file, std::string_view what, const TFilePlace& where) {
  using TUnit = TFilePlace::TUnit;
  std::string text(file);
  const char* unit = nullptr;
  // The header gets a label but no number; kNone adds nothing, so its text is just the file and
  // what.
  switch (where.Unit) {
    case TUnit::kNone:
      break;
    case TUnit::kHeader:
      text += ", header";
      break;
    case TUnit::kField:
      unit = "field descriptor";
      break;
    case TUnit::kIndexSlot:
      unit = "index slot";
      break;
    case TUnit::kRecord:
      unit = "record";
      break;
    case TUnit::kBlock:
      unit = "block";
      break;
    case TUnit::kPage:
      unit = "page";
      break;
  }
  if (unit != nullptr) {
    text += ", ";
    text += unit;
    text += ' ';
    text += std::to_string(where.Number);
  }
  // An offset is shown only with a unit: page 3 with offset 12288 reads "X.IDX, page 3 at byte
  // 12288: what", and without an offset "X.IDX, page 3: what".
  if (where.Unit != TUnit::kNone && where.Offset) {
    text += " at byte " + std::to_string(*where.Offset);
  }
  text += ": ";
  text += what;
  return text;
}

void TFileHandler::RaiseCorrupt(std::uint16_t code, std::string_view what,
                                const TFilePlace& where) const {
  // The name as the directory lists it: the table name alone would not say
  // which of its three files is damaged.
  const std::size_t slash = FFileName.rfind('/');
  const std::string_view file =
      std::string_view(FFileName).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string text = CorruptionText(file, what, where);
  RaiseEngineError(code,
                   EngineErrorContext{
                       .text = text, .table = FTableName, .database = FDatabaseName, .os_code = 0});
}

void TFileHandler::RaiseResult(const TFileResult& r) const {
  RaiseError(r.Code(), r.OsError);
}

void TFileHandler::Forget() {
  // Only per-open state is reset; the names and the settings used by Open and Create stay for the
  // next open.
  FKnownSize = kUnknownSize;
  FOpened = false;
  FOpenedReadOnly = false;
  FNoLocking = false;
  FFile = nullptr;
  FHandle = 0;
}

void TFileHandler::Open() {
  // Close may raise, which leaves this handler closed and not reopened.
  if (FOpened) Close();
  // Checked first, so a missing file always gets this code with ENOENT, whatever OpenFile would
  // report.
  if (!FRegistry->FileExists(FFileName, FInMemory)) RaiseError(RIZODA_OSENOENT, ENOENT);
  TOpenedFile opened;
  TFileResult r =
      FRegistry->OpenFile(FFileName, FInMemory, FTemporary, FExclusive, FReadOnly, &opened);
  if (!r.Ok()) RaiseResult(r);
  FFile = opened.File;
  FHandle = opened.Handle;
  // A handler that asked for reading only is read-only even on a file
  // another handler of the process opened for writing.
  FOpenedReadOnly = opened.ReadOnly || FReadOnly;
  FNoLocking = opened.NoLocking;
  FKnownSize = kUnknownSize;
  FOpened = true;
}

void TFileHandler::Close() {
  if (!FOpened) return;
  TFileResult r = FRegistry->CloseFile(FFile, FHandle);
  // Forget runs before the raise, so the handler counts as closed even when the registry reports a
  // failed close.
  Forget();
  if (!r.Ok()) RaiseResult(r);
}

void TFileHandler::Create() {
  if (FOpened) Close();
  TOpenedFile opened;
  TFileResult r = FRegistry->CreateFile(FFileName, FInMemory, FTemporary, &opened);
  if (!r.Ok()) RaiseResult(r);
  FFile = opened.File;
  FHandle = opened.Handle;
  // A created file is writable and takes locks, whatever the previous open recorded.
  FOpenedReadOnly = false;
  FNoLocking = false;
  FKnownSize = kUnknownSize;
  FOpened = true;
}

void TFileHandler::Delete() {
  TFileResult r = FRegistry->DeleteFile(FFileName, FInMemory);
  if (!r.Ok()) RaiseResult(r);
}

void TFileHandler::Rename(const std::string& new_name) {
  TFileResult r = FRegistry->RenameFile(FFileName, FInMemory, new_name);
  if (!r.Ok()) RaiseResult(r);
  // The new name is taken only after the registry has renamed the file, so a failed rename leaves
  // every name unchanged.
  SetFileName(new_name);
}

void TFileHandler::CopyTo(const std::string& target, bool compress,
                          const TProgressCallback& progress, int step) {
  if (!FOpened) RaiseError(RIZODA_READERR, EBADF);
  TFileResult r = FRegistry->CopyTo(FFile, FHandle, target, compress, progress, step);
  if (!r.Ok()) RaiseResult(r);
}

void TFileHandler::CopyFrom(const std::string& source, bool compress,
                            const TProgressCallback& progress, int step) {
  if (!FOpened) RaiseError(RIZODA_WRITEERR, EBADF);
  // The length is forgotten before the copy, so even a copy that fails midway makes the next
  // KnownSize ask the file.
  FKnownSize = kUnknownSize;
  TFileResult r = FRegistry->CopyFrom(FFile, FHandle, source, compress, progress, step);
  if (!r.Ok()) RaiseResult(r);
}

void TFileHandler::Flush() {
  if (!FOpened) RaiseError(RIZODA_WRITEERR, EBADF);
  // Asks from offset 0 with a count covering the whole file, so every gathered write reaches the
  // file before the flush.
  MakeGatheredWrites(0, SIZE_MAX / 2);
  TFileResult r = FFile->Flush();
  if (!r.Ok()) RaiseError(RIZODA_WRITEERR, r.OsError);
}

bool TFileHandler::LockRange(std::uint64_t offset, std::uint64_t length) {
  // FOpened is tested first, so a closed handler returns false without touching a null file.
  return FOpened && FFile->LockRange(FHandle, offset, length);
}

bool TFileHandler::UnlockRange(std::uint64_t offset, std::uint64_t length) {
  return FOpened && FFile->UnlockRange(offset, length);
}

// A read, size or flush of a file whose writes are being gathered sees them
// made first.
void TFileHandler::MakeGatheredWrites(std::uint64_t offset, std::size_t count) {
  if (FJournal == nullptr || !FJournal->Batching() || !FJournal->Queued(*this, offset, count))
    return;
  // Ending the batch makes the gathered writes; a new batch starts at once so later writes are
  // still gathered.
  FJournal->EndBatch();
  FJournal->BeginBatch();
}

std::uint64_t TFileHandler::Size() {
  if (!FOpened) RaiseError(RIZODA_OSEBADF, EBADF);
  MakeGatheredWrites(0, SIZE_MAX / 2);
  TFileResult r = FFile->Size();
  if (!r.Ok()) RaiseResult(r);
  // Each Size call refreshes the cached length that KnownSize returns.
  FKnownSize = static_cast<std::uint64_t>(r.Value);
  return FKnownSize;
}

std::uint64_t TFileHandler::KnownSize() {
  if (!FOpened) RaiseError(RIZODA_OSEBADF, EBADF);
  return FKnownSize != kUnknownSize ? FKnownSize : Size();
}

bool TFileHandler::Exists() {
  return FRegistry->FileExists(FFileName, FInMemory);
}

std::size_t TFileHandler::ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                                 bool allow_short) {
  if (!FOpened) RaiseError(RIZODA_READERR, EBADF);
  // Offsets above INT64_MAX are refused with EINVAL before the file is touched.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) RaiseError(RIZODA_READERR, EINVAL);
  // Only the range being read is checked, so gathered writes elsewhere can stay queued.
  MakeGatheredWrites(offset, count);
  TFileResult r = FFile->ReadAt(offset, buffer, count);
  if (!r.Ok()) RaiseError(RIZODA_READERR, r.OsError);
  const auto got = static_cast<std::size_t>(r.Value);
  // A refused short read raises before the journal sees any bytes; otherwise the journal gets
  // exactly the `got` bytes read.
  if (got != count && !allow_short) RaiseError(RIZODA_READERR);
  if (FJournal != nullptr) FJournal->Observe(*this, offset, buffer, got);
  return got;
}

void TFileHandler::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
  if (!FOpened) RaiseError(RIZODA_WRITEERR, EBADF);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) RaiseError(RIZODA_WRITEERR, EINVAL);
  if (FJournal != nullptr) {
    if (FJournal->Batching()) {
      FJournal->Queue(*this, offset, buffer, count);
      // Queued writes do not reach the file yet, so the cached length is advanced here. With a
      // known length of 1000, a write of 100 at 950 gives 1050 and a truncation (count 0) at 500
      // gives 500. An unknown length stays unknown.
      if (FKnownSize != kUnknownSize) {
        FKnownSize = count == 0 ? offset : std::max<std::uint64_t>(FKnownSize, offset + count);
      }
      return;
    }
    // Outside a batch, the journal first gets the chance to keep the bytes about to change.
    FJournal->Before(*this, offset, count);
  }
  WriteUnjournaled(offset, buffer, count);
}

void TFileHandler::WriteUnjournaled(std::uint64_t offset, const void* buffer, std::size_t count) {
  if (!FOpened) RaiseError(RIZODA_WRITEERR, EBADF);
  // A count of 0 is a truncation, which is how Truncate passes through WriteAt and the journal
  // like any write.
  TFileResult r = count == 0 ? FFile->Truncate(offset) : FFile->WriteAt(offset, buffer, count);
  if (!r.Ok() || (count != 0 && static_cast<std::size_t>(r.Value) != count)) {
    FKnownSize = kUnknownSize;  // how far the write went is not known
    if (!r.Ok()) RaiseError(RIZODA_WRITEERR, r.OsError);
    // Reached only on a short write, since RaiseError never returns; there is no OS error to
    // report.
    RaiseError(RIZODA_WRITEERR);
  }
  if (FKnownSize != kUnknownSize) {
    FKnownSize = count == 0 ? offset : std::max<std::uint64_t>(FKnownSize, offset + count);
  }
}

void TFileHandler::Truncate(std::uint64_t size) {
  WriteAt(size, nullptr, 0);
}

}  // namespace rizoda
