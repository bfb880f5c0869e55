// The shared table's files: opening, closing, creating and emptying them.
// Locks, change detection and buffer flushing are in data_table_locks.cpp,
// operations on the files of a closed table in data_table_files.cpp.
#include "engine/table/data_table.h"

#include <cassert>
#include <exception>
#include <utility>

#include "base/engine_error.h"
#include "engine/index/field_shape.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/cp932.h"
#include "platform/directories.h"

namespace rizoda {

namespace {

// The record-lock bitmaps start with room for this many records.
constexpr std::int32_t kInitialLockBitmapSize = 8192;

}  // namespace

std::string FindTableFile(const std::string& name) {
  if (platform::FileExists(name)) return name;
  std::vector<std::string> found = platform::FilesNamedIgnoringCase(name);
  if (found.empty()) return name;
  if (found.size() == 1) return found.front();
  // Which of them is the table's cannot be told: the error names the first
  // two ("Access denied to table 'Book.DAT' and 'BOOK.DAT'").
  auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  const std::string both = base(found[0]) + "' and '" + base(found[1]);
  const std::string directory = name.substr(0, name.rfind('/') + 1);
  RaiseEngineError(RIZODA_OSEACCES,
                   EngineErrorContext{.table = both, .database = directory, .os_code = 0});
}

TDataTable::TDataTable(TDataDirectory& directory, std::string_view table_name, bool in_memory)
    : FDirectory(directory) {
  FState.TableName = TableFileStem(table_name);
  FState.Directory = directory.Path();
  FState.Settings = &directory.Session().Settings();
  FState.InMemory = in_memory;
  FDataFileName = TFileList::NormalizeName(FileName(TTableFileKind::kData));
  FDiskLocks.SetSize(kInitialLockBitmapSize);
  FCursorLocks.SetSize(kInitialLockBitmapSize);
  FDeferredUnlocks.SetSize(kInitialLockBitmapSize);
}

TDataTable::~TDataTable() {
  try {
    Close();
  } catch (...) {  // a destructor reports nothing
  }
}

TDataSession& TDataTable::Session() const {
  return FDirectory.Session();
}

TFileList& TDataTable::Registry() const {
  return FDirectory.Session().Registry();
}

std::string TDataTable::FileName(TTableFileKind kind) const {
  return TableFileName(FDirectory.Path(), FState.TableName, kind);
}

bool TDataTable::Names(std::string_view table_name, bool in_memory) const {
  if (in_memory != FState.InMemory) return false;
  std::string name =
      TFileList::NormalizeName(TableFileName(FDirectory.Path(), table_name, TTableFileKind::kData));
  return in_memory ? platform::SameTextAscii(name, FDataFileName) : name == FDataFileName;
}

void TDataTable::Raise(std::uint16_t code) const {
  RaiseEngineError(
      code,
      EngineErrorContext{.table = FState.TableName, .database = FState.Directory, .os_code = 0});
}

TChangeCounters TDataTable::Counters() const {
  TChangeCounters c;
  if (FDataFile) c.Data = FDataFile->ChangeCount();
  if (FIndexFile) c.Index = FIndexFile->ChangeCount();
  if (FBlobFile) c.Blob = FBlobFile->ChangeCount();
  return c;
}

// --- Opening and closing ----------------------------------------------------------

void TDataTable::ResetState() {
  FState.ReadOnly = false;
  FState.NoLocking = false;
  FState.Encrypted = false;
  FState.ReadLockHeld = false;
  FState.WriteLockHeld = false;
  FState.TransactionLockHeld = false;
  FState.InTransaction = false;
  FState.WrittenTo = false;
  FIndexReadByte = 0;
  FBlobReadByte = 0;
  FWriteHeldData = false;
  FWriteHeldBlob = false;
  FIndexFileRecreated = false;
  FDiskLocks.Clear();
  FCursorLocks.Clear();
  FDeferredUnlocks.Clear();
}

std::string TDataTable::FoundFileName(TTableFileKind kind) const {
  std::string name = FileName(kind);
  return FState.InMemory ? name : FindTableFile(name);
}

// The handlers of the data and index files, named and configured; the BLOB
// file's is made once the data header says the table has BLOB fields. Files
// of a table being opened are looked for whatever the case of their names.
void TDataTable::MakeFiles(bool existing) {
  TFileList* registry = &Registry();
  auto name = [&](TTableFileKind kind) { return existing ? FoundFileName(kind) : FileName(kind); };
  FDataFile = std::make_unique<TDataFile>(name(TTableFileKind::kData), &FState, registry);
  FIndexFile = std::make_unique<TIndexFile>(name(TTableFileKind::kIndex), &FState, registry);
  FBlobFile.reset();
  for (TFileHandler* f : {static_cast<TFileHandler*>(FDataFile.get()),
                          static_cast<TFileHandler*>(FIndexFile.get())}) {
    f->SetInMemory(FState.InMemory);
    f->SetExclusive(FState.Exclusive);
  }
  TIndexFile* index = FIndexFile.get();
  FDataFile->SetNoPrimaryIndexQuery(
      [index] { return index->Opened() ? index->NoPrimaryIndex() : false; });
  TDataSession* session = &Session();
  const bool in_memory = FState.InMemory;
  FIndexFile->SetTempFileNamer(
      [session, in_memory] { return session->TempFileName(kIndexFileExt, in_memory); });
}

static std::unique_ptr<TBlobFile> MakeBlobFile(const std::string& name, TTableState* state,
                                               TFileList* registry, std::uint32_t block_size) {
  auto blob = std::make_unique<TBlobFile>(name, state, registry);
  blob->SetInMemory(state->InMemory);
  blob->SetExclusive(state->Exclusive);
  blob->SetBlockSize(block_size);
  return blob;
}

// A missing index file is made anew, empty and written at once, so the
// table can still be opened (in physical order): the first cursor rebuilds
// the record count and Sys Deleted from the data file.
void TDataTable::OpenIndexFile() {
  try {
    FIndexFile->Open();
    return;
  } catch (const ERIZODAEngineError& e) {
    if (e.EngineCode != RIZODA_OSENOENT) throw;
  }
  FIndexFile->Create();
  FIndexFile->WriteIndexHeader(false);
  FIndexFile->Close();
  FIndexFile->Open();
  FIndexFileRecreated = true;
}

void TDataTable::Open(bool exclusive) {
  assert(!FOpened);
  ResetState();
  FState.Exclusive = exclusive;
  MakeFiles(true);
  try {
    FDataFile->Open();
    OpenIndexFile();
    if (FDataFile->BlobFieldCount() > 0) {
      FBlobFile = MakeBlobFile(FoundFileName(TTableFileKind::kBlob), &FState, &Registry(),
                               FDataFile->Header().BlobBlockSize());
      FBlobFile->Open();
    }
  } catch (...) {
    CloseFiles();
    ResetState();
    throw;
  }
  bool read_only = FDataFile->ReadOnly() || FIndexFile->ReadOnly();
  bool no_locking = FDataFile->NoLocking() || FIndexFile->NoLocking();
  if (FBlobFile) {
    read_only = read_only || FBlobFile->ReadOnly();
    no_locking = no_locking || FBlobFile->NoLocking();
  }
  FState.NoLocking = no_locking;
  FState.ReadOnly = read_only || no_locking;
  FOpened = true;
  // An exclusive table writes whenever a full cache must make room, long
  // before its close or commit writes the headers. Its journal stays
  // attached from one complete flush to the next, so that a flush that fails
  // puts back those early writes too, and the files hold the last complete
  // flush (see FlushBuffers). A shared table attaches it under its write
  // lock only, remembering what it reads there.
  FJournal.Clear();
  FJournal.SetObserving(!FState.Exclusive);
  if (FState.Exclusive) AttachJournal(&FJournal);
}

void TDataTable::CloseFiles() noexcept {
  // Caches first (nothing is written), then the files: index, BLOB, data.
  if (FDataFile) FDataFile->DropCachedRecords();
  if (FIndexFile) {
    DiscardIndexPages(true);
    DiscardIndexPages(false);
  }
  if (FBlobFile) FBlobFile->DropCachedBlocks();
  for (TFileHandler* f :
       {static_cast<TFileHandler*>(FIndexFile.get()), static_cast<TFileHandler*>(FBlobFile.get()),
        static_cast<TFileHandler*>(FDataFile.get())}) {
    if (f == nullptr) continue;
    try {
      f->Close();
    } catch (...) {  // the handle is gone all the same
    }
  }
}

void TDataTable::Close() {
  if (!FOpened) return;
  std::exception_ptr error;
  if (FState.Exclusive && !FState.ReadOnly && !FState.InTransaction) {
    try {
      if (FTemporary) {
        DiscardBuffers(false, false);
      } else {
        FlushBuffers(true);
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  try {
    UnlockAllRecords(false);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  ReleaseAllLocks();
  CloseFiles();
  FOpened = false;
  ResetState();
  if (error) std::rethrow_exception(error);
}

// --- Creating and emptying ----------------------------------------------------------

void TDataTable::Create(const TTableDefinition& definition) {
  assert(!FOpened);
  std::size_t blob_fields = 0;
  for (const TFieldDescBytes& f : definition.Fields) {
    if (TConstFieldDescView(f.data()).Type() == kTypeBlob) ++blob_fields;
  }
  if (blob_fields > 0 &&
      !ValidBlobBlockSize(EffectiveBlobBlockSize(definition.Header.BlobBlockSize))) {
    Raise(RIZODA_BLOBLIMIT);
  }
  ResetState();
  FState.Exclusive = true;
  MakeFiles(false);
  std::vector<TFileHandler*> made;
  try {
    FDataFile->InitHeader(definition.Header, definition.Fields);
    made.push_back(FDataFile.get());
    std::vector<TFieldShape> fields;
    for (int i = 1; i <= FDataFile->FieldCount(); ++i) {
      TFieldDescBytes copy = FDataFile->GetFieldDesc(i);
      fields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
    }
    FIndexFile->Create();
    made.push_back(FIndexFile.get());
    FIndexFile->SetPrimaryIndex(definition.PrimaryIndex, fields);
    for (const TIndexDescBytes& d : definition.SecondaryIndexes) {
      FIndexFile->AddIndexDesc(d, fields);
    }
    if (definition.TextIndex) FIndexFile->SetIndexDesc(kSysTextSlot, *definition.TextIndex);
    if (FDataFile->BlobFieldCount() > 0) {
      FBlobFile = MakeBlobFile(FileName(TTableFileKind::kBlob), &FState, &Registry(),
                               FDataFile->Header().BlobBlockSize());
      FBlobFile->Create();
      made.push_back(FBlobFile.get());
    }
  } catch (...) {
    CloseFiles();
    // A half-made table must not stay behind as if it existed.
    for (TFileHandler* f : made) {
      try {
        f->Delete();
      } catch (...) {  // the creation error is the one to report
      }
    }
    ResetState();
    throw;
  }
  FOpened = true;
}

void TDataTable::Empty() {
  assert(FOpened);
  if (!FState.Exclusive) Raise(RIZODA_NEEDEXCLACCESS);
  if (FState.ReadOnly) Raise(RIZODA_OSEACCES);
  // The files are cut at once, and a rollback could not bring the records
  // back: a table in a transaction is not emptied (as it is not created
  // anew either).
  if (FState.InTransaction) Raise(RIZODA_OSEACCES);
  // Emptying cuts three files and then writes their headers. A failure
  // between two of those steps would leave a data file cut short of what
  // its header counts, or an index full of keys of records that are gone:
  // a table that no longer opens. So the pending changes are written first,
  // and the emptying is journaled like a shared table's flush: when a step
  // fails, the cut bytes are put back and the table is as before.
  // (An exclusive table's journal is attached from its open on.)
  FlushBuffers();
  AttachJournal(&FJournal);
  try {
    FDataFile->Empty();
    DiscardIndexPages(false);
    DiscardIndexPages(true);
    FIndexFile->EmptyIndexFile();
    if (FBlobFile) FBlobFile->EmptyBlobFile();
    // The files are cut already: their headers follow at once, so the files
    // never disagree with their headers for long.
    FlushBuffers(false, true, false, FBlobFile != nullptr, true);
  } catch (...) {
    AttachJournal(nullptr);
    FJournal.RollBack();
    DiscardAfterFailedWrite();
    AttachJournal(&FJournal);
    throw;
  }
  FJournal.Clear();
}

}  // namespace rizoda
