// The shared table's locking protocol (the bytes are in lock_layout.h), its
// change detection, the writing and dropping of its buffers, and its part of
// a transaction. The lock-state diagram is in data_table.h.
#include <cassert>
#include <exception>

#include "base/engine_error.h"
#include "engine/storage/lock_layout.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "engine/table/lock_wait.h"

namespace rizoda {

// --- Invariants -----------------------------------------------------------------

void TDataTable::CheckLockState() const {
#ifndef NDEBUG
  assert(FOpened);
  assert(!(FState.ReadLockHeld && FState.WriteLockHeld));
  assert(FState.ReadLockHeld == (FIndexReadByte != 0));
  assert(FState.ReadLockHeld || FBlobReadByte == 0);
  assert(FState.WriteLockHeld || (!FWriteHeldData && !FWriteHeldBlob));
  if (SkipsLocks()) {
    assert(!FState.ReadLockHeld && !FState.WriteLockHeld && !FState.TransactionLockHeld);
  }
#endif
}

bool TDataTable::BlobLocked() const {
  return FBlobFile != nullptr && FBlobFile->Opened() && FDataFile->BlobFieldCount() > 0;
}

// --- Table locks ----------------------------------------------------------------

// One lock with the table-lock retries: TableLockAttempts tries in all,
// TableLockRetryMs apart.
bool TDataTable::RetryLock(TFileHandler& file, std::uint64_t offset, std::uint64_t length) const {
  const int attempts = Settings().TableLockAttempts < 1 ? 1 : Settings().TableLockAttempts;
  for (int attempt = 1;; ++attempt) {
    if (file.LockRange(offset, length)) return true;
    if (attempt >= attempts) return false;
    LockWaitPause(Settings().TableLockRetryMs);
  }
}

// A read byte of `file`, drawn anew for every attempt (two readers that drew
// the same byte must not keep meeting). 0 when none could be taken.
std::uint16_t TDataTable::TakeReadByte(TFileHandler& file, bool blob) const {
  const int attempts = Settings().TableLockAttempts < 1 ? 1 : Settings().TableLockAttempts;
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t r = ReadLockByte(Session().NextLockDraw());
    const std::uint64_t offset = blob ? BlobReadLockOffset(r) : IndexReadLockOffset(r);
    if (file.LockRange(offset, kReadLockLength)) return r;
    if (attempt >= attempts) return 0;
    LockWaitPause(Settings().TableLockRetryMs);
  }
}

void TDataTable::ReleaseReadBytes() noexcept {
  if (FBlobReadByte != 0 && FBlobFile) FBlobFile->UnlockReadByte(FBlobReadByte);
  if (FIndexReadByte != 0) {
    FIndexFile->UnlockRange(IndexReadLockOffset(FIndexReadByte), kReadLockLength);
  }
  FBlobReadByte = 0;
  FIndexReadByte = 0;
  FState.ReadLockHeld = false;
}

bool TDataTable::LockRead() {
  CheckLockState();
  if (SkipsLocks() || FState.ReadLockHeld || FState.WriteLockHeld || FState.TransactionLockHeld) {
    return false;
  }
  const std::uint16_t index_byte = TakeReadByte(*FIndexFile, false);
  if (index_byte == 0) Raise(RIZODA_LOCKTIMEOUT);
  FIndexReadByte = index_byte;
  FState.ReadLockHeld = true;
  if (BlobLocked()) {
    const std::uint16_t blob_byte = TakeReadByte(*FBlobFile, true);
    if (blob_byte == 0) {
      ReleaseReadBytes();
      Raise(RIZODA_LOCKTIMEOUT);
    }
    FBlobReadByte = blob_byte;
  }
  // A dead writer's journal: the files are put back under the write lock
  // before anything is read (the read byte held now shows that no live
  // writer is at work).
  if (FDiskJournal.PendingOnDisk()) {
    ReleaseReadBytes();
    LockWrite();
    UnlockWrite();
    LockRead();
    return true;
  }
  try {
    return CheckChanges();
  } catch (...) {
    ReleaseReadBytes();
    throw;
  }
}

void TDataTable::UnlockRead() {
  CheckLockState();
  if (!FState.ReadLockHeld) return;
  bool ok = true;
  if (FBlobReadByte != 0 && FBlobFile) ok = FBlobFile->UnlockReadByte(FBlobReadByte) && ok;
  ok = FIndexFile->UnlockRange(IndexReadLockOffset(FIndexReadByte), kReadLockLength) && ok;
  FBlobReadByte = 0;
  FIndexReadByte = 0;
  FState.ReadLockHeld = false;
  if (!ok) Raise(RIZODA_UNLOCKFAILED);
}

// Releases whatever part of the write lock is held; false when a range would
// not unlock (the others are released all the same).
bool TDataTable::ReleaseWriteRanges() noexcept {
  bool ok = true;
  if (FWriteHeldBlob && FBlobFile) ok = FBlobFile->UnlockWriteRange() && ok;
  if (FState.WriteLockHeld) {
    ok = FIndexFile->UnlockRange(kIndexWriteLockOffset, kIndexWriteLockLength) && ok;
  }
  if (FWriteHeldData) {
    ok = FDataFile->UnlockRange(kDataWriteLockOffset, kDataWriteLockLength) && ok;
  }
  FWriteHeldBlob = false;
  FWriteHeldData = false;
  FState.WriteLockHeld = false;
  if (FDataFile && FIndexFile) AttachJournal(nullptr);
  FJournal.Clear();
  return ok;
}

bool TDataTable::LockWrite() {
  CheckLockState();
  if (SkipsLocks() || FState.WriteLockHeld) return false;
  // The write ranges cover this table's own read bytes, which the file
  // layer would refuse as an overlap: the write lock takes their place.
  if (FState.ReadLockHeld) ReleaseReadBytes();

  const bool data_byte = !FState.TransactionLockHeld;
  if (data_byte && !RetryLock(*FDataFile, kDataWriteLockOffset, kDataWriteLockLength)) {
    Raise(RIZODA_LOCKTIMEOUT);
  }
  if (!RetryLock(*FIndexFile, kIndexWriteLockOffset, kIndexWriteLockLength)) {
    if (data_byte) FDataFile->UnlockRange(kDataWriteLockOffset, kDataWriteLockLength);
    Raise(RIZODA_LOCKTIMEOUT);
  }
  FState.WriteLockHeld = true;
  FWriteHeldData = data_byte;
  if (BlobLocked()) {
    if (!RetryLock(*FBlobFile, kBlobWriteLockOffset, kBlobWriteLockLength)) {
      ReleaseWriteRanges();
      Raise(RIZODA_LOCKTIMEOUT);
    }
    FWriteHeldBlob = true;
  }
  bool recovered = false;
  try {
    recovered = RecoverUnderWriteLock();
  } catch (...) {
    ReleaseWriteRanges();
    throw;
  }
  // From here on the files are this program's alone: what is read of them is
  // what a failed flush must put back (write_journal.h).
  AttachJournal(&FJournal);
  if (FState.TransactionLockHeld) return recovered;
  try {
    return CheckChanges() || recovered;
  } catch (...) {
    ReleaseWriteRanges();
    throw;
  }
}

// Under the write lock, a journal with records was left by a writer that
// died (or by this table's own change given up unfinished): the files go
// back to where it started, and every buffer is dropped. One stat when
// there is none.
bool TDataTable::RecoverUnderWriteLock() {
  if (!FDiskJournal.PendingOnDisk()) return false;
  AttachJournal(nullptr);
  TFileHandler* const files[3] = {FDataFile.get(), FIndexFile.get(),
                                  FBlobFile && FBlobFile->Opened() ? FBlobFile.get() : nullptr};
  // A table being made is open exclusively by its maker: never here.
  TTableJournal::Recover(FDiskJournal.Name(), &Registry(), files, Settings().ForceBufferFlush);
  FDiskJournal.Forget();
  FJournal.Clear();
  DiscardBuffers(true, true);
  return true;
}

void TDataTable::UnlockWrite() {
  CheckLockState();
  if (!FState.WriteLockHeld) return;
  if (!ReleaseWriteRanges()) Raise(RIZODA_LOCKTIMEOUT);
}

void TDataTable::LockTransaction() {
  CheckLockState();
  if (SkipsLocks() || FState.TransactionLockHeld) return;
  assert(!FState.WriteLockHeld);
  if (!RetryLock(*FDataFile, kTransactionLockOffset, kTransactionLockLength)) {
    Raise(RIZODA_LOCKTIMEOUT);
  }
  FState.TransactionLockHeld = true;
}

void TDataTable::UnlockTransaction() {
  CheckLockState();
  if (!FState.TransactionLockHeld) return;
  FState.TransactionLockHeld = false;
  if (FState.WriteLockHeld && !FWriteHeldData) {
    // The write lock in progress keeps the byte the transaction held.
    FWriteHeldData = true;
    return;
  }
  if (!FDataFile->UnlockRange(kTransactionLockOffset, kTransactionLockLength)) {
    Raise(RIZODA_LOCKTIMEOUT);
  }
}

// Every lock still held goes (closing the table); nothing is raised.
void TDataTable::ReleaseAllLocks() noexcept {
  if (!FOpened) return;
  ReleaseReadBytes();
  ReleaseWriteRanges();
  if (FState.TransactionLockHeld) {
    FDataFile->UnlockRange(kTransactionLockOffset, kTransactionLockLength);
    FState.TransactionLockHeld = false;
  }
  for (std::int32_t n = FDiskLocks.NextMember(1); n != 0; n = FDiskLocks.NextMember(n + 1)) {
    FDataFile->UnlockRange(RecordLockOffset(n), kRecordLockLength);
  }
  FDiskLocks.Clear();
  FCursorLocks.Clear();
  FDeferredUnlocks.Clear();
}

// --- Record locks ------------------------------------------------------------------

bool TDataTable::LockRecord(std::int32_t n) {
  CheckLockState();
  if (SkipsLocks()) return false;
  if (n < 1) Raise(RIZODA_RECLOCKFAILED);
  if (FDiskLocks.Contains(n)) {
    if (FState.TransactionLockHeld) {
      // Locked again before the transaction ends: its release at the end
      // would take the lock from under the new holder.
      FDeferredUnlocks.Exclude(n);
      return false;
    }
    // Held by another cursor of this program; no other program can release
    // it while this one waits.
    Raise(RIZODA_RECLOCKFAILED);
  }
  const TSessionSettings& s = Settings();
  bool changed = false;
  if (!s.StrictChangeDetection) changed = LockRead();
  int failures = 0;
  while (!FDataFile->LockRange(RecordLockOffset(n), kRecordLockLength)) {
    UnlockRead();
    if (++failures > s.LockRetryCount) Raise(RIZODA_RECLOCKFAILED);
    LockWaitPause(s.LockWaitTime);
    changed = LockRead() || changed;
  }
  FDiskLocks.Include(n);
  FDeferredUnlocks.Exclude(n);
  return changed;
}

void TDataTable::UnlockRecord(std::int32_t n) {
  CheckLockState();
  if (SkipsLocks()) return;
  if (FState.TransactionLockHeld) {
    FDeferredUnlocks.Include(n);
    return;
  }
  if (!FDiskLocks.Contains(n) || !FDataFile->UnlockRange(RecordLockOffset(n), kRecordLockLength)) {
    Raise(RIZODA_UNLOCKFAILED);
  }
  FDiskLocks.Exclude(n);
}

void TDataTable::UnlockAllRecords(bool only_deferred) {
  if (!FOpened) return;
  bool ok = true;
  for (std::int32_t n = FDiskLocks.NextMember(1); n != 0; n = FDiskLocks.NextMember(n + 1)) {
    if (only_deferred && !FDeferredUnlocks.Contains(n)) continue;
    if (FDataFile->UnlockRange(RecordLockOffset(n), kRecordLockLength)) {
      FDiskLocks.Exclude(n);
    } else {
      ok = false;
    }
  }
  FDeferredUnlocks.Clear();
  if (!ok) Raise(RIZODA_UNLOCKFAILED);
}

bool TDataTable::CursorLockRecord(std::int32_t n) {
  if (SkipsLocks()) return false;
  if (FCursorLocks.Contains(n)) Raise(RIZODA_RECLOCKFAILED);
  const bool changed = LockRecord(n);
  FCursorLocks.Include(n);
  return changed;
}

void TDataTable::CursorUnlockRecord(std::int32_t n) {
  if (SkipsLocks()) return;
  FCursorLocks.Exclude(n);
  UnlockRecord(n);
}

// --- Index page cache ----------------------------------------------------------------

bool TDataTable::FlushIndexPages(bool temporary) {
  return FIndexFile->FlushPages(temporary);
}

void TDataTable::DiscardIndexPages(bool temporary) {
  FIndexFile->DiscardPages(temporary);
}

void TDataTable::TrimIndexPages() {
  FIndexFile->TrimPageCache();
}

// --- Change detection ------------------------------------------------------------------

bool TDataTable::CheckChanges() {
  // The files' lengths are followed from one change to the next (they spare
  // a stat of each file a commit writes) while nobody else changes them: a
  // writer moves the counters with every change.
  bool changed = false;
  try {
    if (FIndexFile->IndexHeaderChangedOnDisk()) {
      ForgetFileSizes();
      DiscardIndexPages(false);
      FDataFile->ReadHeader();
      FDataFile->DropCachedRecords();
      changed = true;
    } else if (FDataFile->HeaderChangedOnDisk()) {
      ForgetFileSizes();
      FDataFile->DropCachedRecords();
      changed = true;
    }
    if (BlobLocked() && FBlobFile->BlobHeaderChangedOnDisk()) {
      ForgetFileSizes();
      FBlobFile->DropCachedBlocks();
      changed = true;
    }
  } catch (...) {
    ForgetFileSizes();
    throw;
  }
  return changed;
}

// --- Buffers --------------------------------------------------------------------------

void TDataTable::FlushBuffers(bool trim, bool force_data_header, bool force_os_flush,
                              bool force_blob_header, bool force_index_header) {
  assert(FOpened);
  if (FState.ReadOnly) return;
  if (FState.InTransaction) {
    MarkChanged(force_data_header, force_index_header, force_blob_header);
    return;
  }
  // Every flush is journaled: when a write fails half-way, what was already
  // written is put back, so the files hold the last complete flush and never
  // a key without its record or a header without its pages (write_journal.h).
  // An exclusive table is no exception: its commit and its close write a
  // whole transaction's or session's changes at once, and a table left
  // half-written there could no longer be opened. Its journal has been
  // attached since the last complete flush and holds what the caches wrote
  // meanwhile to make room.
  //
  // The journal is also written to disk, each saved range before the write
  // it protects, so that a program killed (or, durable, a PC switched off)
  // half-way leaves files the next opener puts back (table_journal.h). The
  // order when durable: journal record, synced; the file write; ...; every
  // written file synced; the journal emptied and synced.
  const bool attached = FDataFile->Journal() != nullptr;
  if (!attached) AttachJournal(&FJournal);
  FDiskJournal.SetDurable(force_os_flush || Settings().ForceBufferFlush);
  try {
    // A shared table's flush is gathered and journalled in one write of
    // the changed bytes before its writes are made (write_journal.h); an
    // exclusive table's close may write a whole session's pages: those are
    // journalled as they go.
    if (!FState.Exclusive) FJournal.BeginBatch();
    // Contents first, headers last: a header never points at records, pages
    // or blocks that are not in its file yet.
    bool data = FDataFile->WriteDirtyRecords();
    bool index = FlushIndexPages(false);
    bool blob = FBlobFile && FBlobFile->WriteDirtyBlocks();
    data = FDataFile->WriteHeader(force_data_header) || data;
    data = FDataFile->WriteDescriptors() || data;
    index = FIndexFile->WriteIndexHeader(force_index_header) || index;
    if (FBlobFile) blob = FBlobFile->WriteBlobHeader(force_blob_header) || blob;
    // With a journal, its commit syncs every file the change wrote (those
    // written early to make room in a cache as well) before it goes.
    if ((force_os_flush || Settings().ForceBufferFlush) && !FDiskJournal.Enabled()) {
      if (data) FDataFile->Flush();
      if (index) FIndexFile->Flush();
      if (blob) FBlobFile->Flush();
    }
    // The change is complete: its journal goes (the files synced first
    // when durable). A failure here still undoes the change below.
    FJournal.Commit();
  } catch (...) {
    // The buffers cannot be kept for another try: the records and pages
    // written before the failure are clean in memory and undone on disk.
    AttachJournal(nullptr);
    FJournal.RollBack();
    DiscardAfterFailedWrite();
    if (attached) AttachJournal(&FJournal);
    throw;
  }
  if (!attached) AttachJournal(nullptr);
  FDiskJournal.SetDurable(Settings().ForceBufferFlush);
  if (trim) {
    FDataFile->TrimCache();
    TrimIndexPages();
    if (FBlobFile) FBlobFile->TrimBlockCache();
  }
}

void TDataTable::AttachJournal(TWriteJournal* journal) noexcept {
  FDataFile->SetJournal(journal);
  FIndexFile->SetJournal(journal);
  if (FBlobFile) FBlobFile->SetJournal(journal);
}

// A table whose write failed half-way and was put back: what is in memory
// is neither on disk nor safe to write later (some of it is marked written,
// and another program may change a shared table's files as soon as the write
// lock goes), so the caches go and the headers are read again.
void TDataTable::DiscardAfterFailedWrite() noexcept {
  try {
    DiscardBuffers(true, true);
  } catch (...) {  // the write error is the one to report
  }
}

void TDataTable::RollBackUnflushed() noexcept {
  assert(FOpened);
  const bool attached = FDataFile->Journal() != nullptr;
  AttachJournal(nullptr);
  FJournal.RollBack();
  DiscardAfterFailedWrite();
  if (attached) AttachJournal(&FJournal);
}

void TDataTable::MarkChanged(bool data, bool index, bool blob) {
  assert(FOpened);
  if (data) FDataFile->MarkHeaderChanged();
  if (index) FIndexFile->TouchIndexHeader();
  if (blob && FBlobFile && FBlobFile->Opened()) FBlobFile->MarkBlobChanged();
}

// The index header read again without losing this session's temporary
// index descriptors (they are never on disk).
void TDataTable::ReadIndexHeaderKeepingTemporary() {
  if (!FIndexFile->HasTempFile()) {
    FIndexFile->ReadIndexHeader();
    return;
  }
  // A counter that differs from the disk's makes the comparison take the
  // header from disk; it keeps the temporary descriptors.
  FIndexFile->TouchIndexHeader();
  FIndexFile->IndexHeaderChangedOnDisk();
}

void TDataTable::ForgetFileSizes() noexcept {
  FDataFile->ForgetSize();
  FIndexFile->ForgetSize();
  if (FBlobFile) FBlobFile->ForgetSize();
}

void TDataTable::DiscardBuffers(bool trim, bool reread) {
  assert(FOpened);
  ForgetFileSizes();
  FDataFile->DropCachedRecords();
  DiscardIndexPages(false);
  if (FBlobFile) FBlobFile->DropCachedBlocks();
  if (trim) {
    FDataFile->TrimCache();
    TrimIndexPages();
    if (FBlobFile) FBlobFile->TrimBlockCache();
  }
  if (reread) {
    FDataFile->ReadHeader();
    ReadIndexHeaderKeepingTemporary();
    if (FBlobFile) FBlobFile->ReadBlobHeader();
  }
}

// --- Transactions ------------------------------------------------------------------------

void TDataTable::JoinTransaction() {
  if (FState.Exclusive) FlushBuffers();
  FlushIndexPages(true);
  FState.InTransaction = true;
  try {
    LockTransaction();
    if (!SkipsLocks()) {
      // A dead writer's journal is put back before the transaction reads
      // anything: later, its cached changes would be dropped with it.
      if (FDiskJournal.PendingOnDisk()) {
        LockWrite();
        UnlockWrite();
      }
      CheckChanges();
    }
  } catch (...) {
    FState.InTransaction = false;
    try {
      UnlockTransaction();
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
}

void TDataTable::LeaveTransaction(bool discard) {
  FState.InTransaction = false;
  std::exception_ptr error;
  auto step = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (discard) {
    step([&] { DiscardBuffers(true, true); });
    step([&] { DiscardIndexPages(true); });
  }
  step([&] { UnlockTransaction(); });
  step([&] { UnlockAllRecords(true); });
  if (error) std::rethrow_exception(error);
}

}  // namespace rizoda
