// The shared table's files: opening, closing, creating and emptying them.
// Locks, change detection and buffer flushing are in data_table_locks.cpp,
// operations on the files of a closed table in data_table_files.cpp.
#include "engine/table/data_table.h"

#include <cassert>
#include <exception>
#include <utility>

#include "base/engine_error.h"
#include "engine/index/field_shape.h"
#include "engine/storage/lock_layout.h"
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
  FJournal.SetDisk(&FDiskJournal);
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
  if (!FState.InMemory) RecoverAtOpen();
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
  SetupDiskJournal();
  if (FState.Exclusive) AttachJournal(&FJournal);
}

void TDataTable::SetupDiskJournal() {
  if (FState.InMemory || FState.ReadOnly) {
    FDiskJournal.Setup({}, &Registry(), FState.TableName, FState.Directory);
    return;
  }
  FDiskJournal.Setup(TTableJournal::NameFor(FDataFile->FileName()), &Registry(), FState.TableName,
                     FState.Directory);
  FDiskJournal.Register(FDataFile.get(), TTableJournal::kDataFile);
  FDiskJournal.Register(FIndexFile.get(), TTableJournal::kIndexFile);
  if (FBlobFile) FDiskJournal.Register(FBlobFile.get(), TTableJournal::kBlobFile);
  FDiskJournal.SetDurable(Settings().ForceBufferFlush);
}

// A writer that died in the middle of a change left its journal. Its locks
// died with it: whoever obtains the write lock now may put the files back
// (table_journal.h). Done before the data file's header is read, which the
// interrupted change may have left half-written.
void TDataTable::RecoverAtOpen() {
  const std::string data_name = FoundFileName(TTableFileKind::kData);
  const std::string journal = TTableJournal::NameFor(data_name);
  const std::string names[3] = {data_name, FoundFileName(TTableFileKind::kIndex),
                                FoundFileName(TTableFileKind::kBlob)};
  if (!TTableJournal::Pending(journal, names)) return;
  TFileList* registry = &Registry();
  auto handler = [&](TTableFileKind kind, const std::string& name) {
    auto h = std::make_unique<TFileHandler>(name, registry);
    h->SetTableName(FState.TableName);
    h->SetDatabaseName(FState.Directory);
    (void)kind;
    return h;
  };
  auto data = handler(TTableFileKind::kData, data_name);
  // Missing (11010) or in use exclusively elsewhere (11013): as the open
  // itself would report; an exclusive owner still alive keeps its journal.
  data->Open();
  if (data->ReadOnly() || data->NoLocking()) return;  // nothing can be put back here
  auto index = handler(TTableFileKind::kIndex, FoundFileName(TTableFileKind::kIndex));
  auto blob = handler(TTableFileKind::kBlob, FoundFileName(TTableFileKind::kBlob));
  if (index->Exists()) index->Open();
  if (blob->Exists()) blob->Open();
  std::vector<std::pair<TFileHandler*, std::pair<std::uint64_t, std::uint64_t>>> held;
  auto release = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      it->first->UnlockRange(it->second.first, it->second.second);
    }
    held.clear();
  };
  auto take = [&](TFileHandler& f, std::uint64_t offset, std::uint64_t length) {
    if (!f.Opened()) return;
    if (!RetryLock(f, offset, length)) {
      release();
      Raise(RIZODA_LOCKTIMEOUT);
    }
    held.push_back({&f, {offset, length}});
  };
  TTableJournal::TOutcome outcome = TTableJournal::TOutcome::kNothing;
  try {
    take(*data, kDataWriteLockOffset, kDataWriteLockLength);
    take(*index, kIndexWriteLockOffset, kIndexWriteLockLength);
    take(*blob, kBlobWriteLockOffset, kBlobWriteLockLength);
    // Another opener may have put it back while this one waited.
    if (TTableJournal::Pending(journal, names)) {
      TFileHandler* const files[3] = {data.get(), index->Opened() ? index.get() : nullptr,
                                      blob->Opened() ? blob.get() : nullptr};
      outcome = TTableJournal::Recover(journal, registry, files, Settings().ForceBufferFlush);
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  index->Close();
  blob->Close();
  data->Close();
  if (outcome == TTableJournal::TOutcome::kMadeUndone) {
    // The table was being made and never completed: it never existed.
    for (TFileHandler* f : {blob.get(), index.get(), data.get()}) {
      try {
        if (f->Exists()) f->Delete();
      } catch (...) {  // another opener removes it as well
      }
    }
    TTableJournal::Discard(journal, registry);
  }
}

// At close: a journal with nothing in it goes, unless another program uses
// it (it is being written under its write lock, or that program has it open
// between two changes: it stays, empty, and is harmless).
void TDataTable::RemoveEmptyJournal() noexcept {
  if (!FDiskJournal.Enabled()) return;
  const std::string journal = FDiskJournal.Name();
  FDiskJournal.Close();
  const std::string names[3] = {FDataFile->FileName(), FIndexFile->FileName(),
                                FBlobFile ? FBlobFile->FileName() : std::string()};
  try {
    if (!Registry().FileExists(journal, false) || TTableJournal::Pending(journal, names)) return;
    if (FState.Exclusive || FState.NoLocking) {
      TTableJournal::Discard(journal, &Registry());
      return;
    }
    // One attempt at the write lock: nobody may start writing the journal
    // while it goes.
    bool data = FDataFile->LockRange(kDataWriteLockOffset, kDataWriteLockLength);
    bool index = data && FIndexFile->LockRange(kIndexWriteLockOffset, kIndexWriteLockLength);
    bool blob = index &&
                (!BlobLocked() || FBlobFile->LockRange(kBlobWriteLockOffset, kBlobWriteLockLength));
    if (blob && !TTableJournal::Pending(journal, names)) {
      TTableJournal::Discard(journal, &Registry());
    }
    if (blob && BlobLocked()) FBlobFile->UnlockRange(kBlobWriteLockOffset, kBlobWriteLockLength);
    if (index) FIndexFile->UnlockRange(kIndexWriteLockOffset, kIndexWriteLockLength);
    if (data) FDataFile->UnlockRange(kDataWriteLockOffset, kDataWriteLockLength);
  } catch (...) {  // the journal stays; the next writer empties it
  }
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
  RemoveEmptyJournal();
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
  if (!FState.InMemory) {
    FDiskJournal.Setup(TTableJournal::NameFor(FileName(TTableFileKind::kData)), &Registry(),
                       FState.TableName, FState.Directory);
    FDiskJournal.Register(FDataFile.get(), TTableJournal::kDataFile);
    FDiskJournal.Register(FIndexFile.get(), TTableJournal::kIndexFile);
    FDiskJournal.SetDurable(Settings().ForceBufferFlush);
  } else {
    FDiskJournal.Setup({}, &Registry(), FState.TableName, FState.Directory);
  }
  try {
    // Until the first complete flush writes the headers, the files are a
    // table being made: a crash before then leaves no table at all.
    FDiskJournal.Made();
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
      FDiskJournal.Register(FBlobFile.get(), TTableJournal::kBlobFile);
    }
  } catch (...) {
    CloseFiles();
    const std::string journal = FDiskJournal.Name();
    FDiskJournal.Close();
    // A half-made table must not stay behind as if it existed.
    for (TFileHandler* f : made) {
      try {
        f->Delete();
      } catch (...) {  // the creation error is the one to report
      }
    }
    if (!journal.empty()) TTableJournal::Discard(journal, &Registry());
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
    FJournal.Commit();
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
