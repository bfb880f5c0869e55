// `TDataTable`: one table as all cursors of one session share it — the
// owner of the table's data, index and BLOB files, their caches, their locks
// and the change detection between programs.
//
// Ownership. A table belongs to its `TDataDirectory`, which creates it when
// the first cursor opens the table (OpenTable), counts the cursors using it
// and frees it when the last one has released it (ReleaseTable) and no
// transaction holds it. The table owns its three file handlers and the
// `TTableState` they point to. Cursors hold a reference while open and must
// not use it after releasing it.
//
// Sharing. Cursors of one session on one table share this object and so one
// set of locks; the cursor-locks bitmap keeps two of them from locking the
// same record. Two sessions of one program hold two objects on the same
// physical files (the file registry shares the handle): they exclude each
// other through the byte locks exactly as two programs do (lock_layout.h).
// Used by its session's thread only; not thread-safe.
//
// Lock states (checked in debug builds on entry to every lock operation):
//
//   none --LockRead--> read --UnlockRead--> none
//   none --LockWrite--> write --UnlockWrite--> none
//   read --LockWrite--> write           (the read bytes are given up first: the
//                                        write ranges cover them)
//   none --LockTransaction--> transaction --UnlockTransaction--> none
//   transaction --LockWrite--> transaction + write --UnlockWrite--> transaction
//
// LockRead does nothing in write or transaction; LockWrite does nothing in
// write. Exclusive tables and tables without locking never leave "none".
// Record locks (LockRecord .. UnlockRecord, or to the end of the transaction)
// are held beside any of these states. A lock operation that fails releases
// whatever it took before raising: no failed operation leaves a lock behind.
//
// Errors are raised as ERIZODAEngineError naming the table: 10249 (a table
// lock not taken after the retries, or not released), 10258 (a record lock),
// 10242 (a record or read lock not released), and whatever the files raise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/records_bitmap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_files.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/table_state.h"

namespace rizoda {

class TDataDirectory;
class TDataSession;

// The name under which the disk file `name` of a table is found: `name`
// itself when it exists; otherwise the one file of its directory whose name
// equals it ignoring ASCII case (tables copied from Windows keep whatever
// case they had there); `name` when there is none (opening it then reports
// 11010). Two or more such files: 11013, the message naming two of them.
std::string FindTableFile(const std::string& name);

// What a new table is made of. The caller (the cursor's CreateTable) has
// checked the definitions; KeySize and KeyFieldCount of every index
// definition are computed.
struct TTableDefinition {
  TDataHeaderInit Header;
  std::vector<TFieldDescBytes> Fields;
  // Slot 0. No key fields: the table has no primary index.
  TIndexDescBytes PrimaryIndex{};
  // Slots 1.. in order.
  std::vector<TIndexDescBytes> SecondaryIndexes;
  // Slot 32's key fields and settings; none keeps the new file's defaults.
  std::optional<TIndexDescBytes> TextIndex;
};

// The ChangeCount of each file; Blob is 0 without a BLOB file.
struct TChangeCounters {
  std::int32_t Data = 0;
  std::int32_t Index = 0;
  std::int32_t Blob = 0;
  bool operator==(const TChangeCounters&) const = default;
};

class TDataTable {
 public:
  // A closed table named `table_name` (as the cursor gives it, trimmed) in
  // `directory`, on disk or in memory.
  TDataTable(TDataDirectory& directory, std::string_view table_name, bool in_memory);
  // Closes the table if it is still open; never raises (a failed flush is
  // lost here: close explicitly to see it).
  ~TDataTable();
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // --- Identity ----------------------------------------------------------------
  TDataDirectory& Directory() const { return FDirectory; }
  TDataSession& Session() const;
  // The name as messages show it: trimmed, without a ".DAT" extension.
  const std::string& TableName() const { return FState.TableName; }
  bool InMemory() const { return FState.InMemory; }
  // The full name of one of the table's files (directory, stem, extension).
  std::string FileName(TTableFileKind kind) const;
  // Whether `table_name` (as a cursor gives it) names this table's files:
  // the data file names compared as the file registry compares them.
  bool Names(std::string_view table_name, bool in_memory) const;

  // --- State -------------------------------------------------------------------
  bool Opened() const { return FOpened; }
  bool Exclusive() const { return FState.Exclusive; }
  // Some file could only be opened for reading, or takes no locks.
  bool ReadOnly() const { return FState.ReadOnly; }
  // The files take no locks (read-only attribute); the table is read-only.
  bool NoLocking() const { return FState.NoLocking; }
  bool InTransaction() const { return FState.InTransaction; }
  bool ReadLockHeld() const { return FState.ReadLockHeld; }
  bool WriteLockHeld() const { return FState.WriteLockHeld; }
  bool TransactionLockHeld() const { return FState.TransactionLockHeld; }
  // Cursors using the table (OpenTable increments, ReleaseTable decrements).
  int CursorCount() const { return FCursorCount; }
  // The index file was missing at open and has been made anew, empty: the
  // first cursor must rebuild the record count and the Sys Deleted index
  // (and then clear the flag).
  bool IndexFileRecreated() const { return FIndexFileRecreated; }
  void ClearIndexFileRecreated() { FIndexFileRecreated = false; }
  // A temporary table (an engine-internal result): its buffers are dropped,
  // not written, when it closes.
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool temporary) { FTemporary = temporary; }
  // The state the files share (settings, flags, WrittenTo).
  const TTableState& State() const { return FState; }

  // --- Files (valid while open) ----------------------------------------------
  TDataFile& DataFile() const { return *FDataFile; }
  TIndexFile& IndexFile() const { return *FIndexFile; }
  // The BLOB file, or nullptr when the table has no BLOB fields.
  TBlobFile* BlobFile() const { return FBlobFile.get(); }
  TChangeCounters Counters() const;

  // --- Lifecycle (called by the directory) -------------------------------------

  // Opens the three files: the data file (11010 when missing, 12035, 8961),
  // after putting them back from the table's journal when a writer died in
  // the middle of a change (under the write lock: table_journal.h),
  // the index file — made anew, empty, when it is missing (IndexFileRecreated)
  // — and, for a table with BLOB fields, the BLOB file. Read-only and
  // no-locking follow from the files. On failure every file opened so far is
  // closed again and the table stays closed.
  void Open(bool exclusive);
  // Writes the buffers of an exclusive, writable, non-temporary table, then
  // releases every lock still held, drops the caches and closes the files.
  // The files are closed even when writing failed; that error is raised
  // afterwards. Nothing when closed.
  void Close();
  // Makes the table's files from `definition` and leaves the table open and
  // exclusive; its headers reach the disk at the next flush (the close).
  // 9498 for a BLOB block size outside 64..65535 in a table with BLOB
  // fields, then the errors of the data file (9492, 9498, 9477), of the
  // file layer (11013 when a file is open elsewhere) and of the index
  // definitions (9993, 9487, 10010, 10022, 10027, 12292, 10023, 10026).
  // On failure the files made so far are removed again.
  void Create(const TTableDefinition& definition);
  // Empties the open table: the data file is cut to its header and
  // descriptors, the index file to its header page, the BLOB file to its
  // header; the caches are dropped and the new headers written (the data
  // file's ChangeCount starts again, the index file's moves on). 10253 when
  // not exclusive, 11013 when read-only or in a transaction (a rollback could
  // not undo it). Pending changes are written first;
  // when a later step fails (9217, 9218) the files are put back as that
  // write left them and the headers are read again, so a failed emptying
  // changes nothing. The bytes cut are held in memory meanwhile.
  void Empty();

  // Table-file operations on a closed table (the directory's Delete, Rename
  // and Backup). DeleteFiles removes the data file (11010 when it does not
  // exist), then the index and BLOB files that exist. RenameFiles moves each
  // existing file to `new_name` (a name with a "/" is taken as it stands,
  // otherwise it goes into the table's directory; extensions as for any
  // table); 11010 when the data file does not exist, 11047 (EEXIST) when a
  // target exists; on any failure the files moved so far are moved back.
  // BackupFiles moves the files to the table's own name with the backup
  // extensions ".DBK", ".IBK", ".BBK", removing older backups first.
  void DeleteFiles();
  void RenameFiles(std::string_view new_name);
  void BackupFiles();

  // Around a repair of the open table's indexes: BackupIndexFile writes the
  // buffers and copies the index file to ".IBK"; RestoreIndexFile copies the
  // backup back into the index file when `restore` (dropping cached pages
  // and re-reading the header) and removes the backup when
  // `delete_backup`.
  void BackupIndexFile();
  void RestoreIndexFile(bool restore, bool delete_backup);

  // --- Table locks ------------------------------------------------------------

  // Takes a random read byte of the index file and, when the table has BLOB
  // fields, of the BLOB file (each with the table-lock retries, a new byte
  // per attempt), then CheckChanges; returns whether the table changed on
  // disk. Nothing (false) when exclusive, without locking, or when a read,
  // write or transaction lock is held. 10249 when a byte cannot be taken.
  bool LockRead();
  // Releases the BLOB and then the index read byte; nothing when no read
  // lock is held. 10242 when a byte will not unlock (the lock counts as
  // released all the same).
  void UnlockRead();
  // Takes the data file's write byte (unless the transaction holds it), the
  // index file's write range and the BLOB file's, in that order, each with
  // the table-lock retries; then CheckChanges unless in a transaction.
  // Returns whether the table changed. A held read lock is given up first.
  // Nothing (false) when exclusive, without locking or already held. 10249.
  bool LockWrite();
  // Releases the BLOB range, the index range and the data byte (unless the
  // transaction holds it). 10249 when one will not unlock (the others are
  // released all the same). Nothing when no write lock is held.
  void UnlockWrite();
  // The transaction lock: the data file's write byte, with the table-lock
  // retries (10249), held until UnlockTransaction (10249 when it will not
  // unlock). Nothing for exclusive tables and tables without locking.
  void LockTransaction();
  void UnlockTransaction();

  // --- Record locks ------------------------------------------------------------

  // Locks record `n`: 1 + LockRetryCount attempts, LockWaitTime ms apart,
  // the read lock (taken first unless StrictChangeDetection) released while
  // waiting. Returns whether the table changed meanwhile. False at once when
  // exclusive or without locking, and when the transaction already holds
  // the record. 10258 for n < 1, when the attempts run out, and at once when
  // this table already holds the record outside a transaction (another
  // cursor of this program: waiting could not help).
  bool LockRecord(std::int32_t n);
  // Releases record `n`; in a transaction the release is deferred to its
  // end. Nothing when exclusive or without locking. 10242 when the record is
  // not held or will not unlock.
  void UnlockRecord(std::int32_t n);
  // Releases every record held on disk, or only those whose release was
  // deferred. Tries them all; 10242 afterwards when one would not unlock.
  void UnlockAllRecords(bool only_deferred);
  // A cursor's record lock: 10258 at once when a cursor of this program
  // holds `n` (the cursor-locks bitmap), else LockRecord and `n` joins the
  // bitmap. Nothing when exclusive or without locking.
  bool CursorLockRecord(std::int32_t n);
  // Leaves the cursor-locks bitmap, then UnlockRecord.
  void CursorUnlockRecord(std::int32_t n);

  // Records this table holds on disk, records cursors of this program hold,
  // and records whose release waits for the end of the transaction.
  const TRecordsBitmap& DiskLocks() const { return FDiskLocks; }
  const TRecordsBitmap& CursorLocks() const { return FCursorLocks; }
  const TRecordsBitmap& DeferredUnlocks() const { return FDeferredUnlocks; }

  // --- Change detection and buffers ---------------------------------------------

  // Compares the headers on disk with those in memory: the index file's
  // (when it moved: its pages and the data file's records are dropped and
  // the data header re-read), else the data file's (records dropped), then
  // the BLOB file's (blocks dropped). True when anything moved.
  bool CheckChanges();
  // The commit of one write operation. Nothing for a read-only table; in a
  // transaction only MarkChanged for the forced headers. Otherwise the dirty
  // records, index pages and BLOB blocks are written, then the headers that
  // changed or are forced (data with its descriptors, index, BLOB); each
  // file that was written is flushed to the device when `force_os_flush` or
  // ForceBufferFlush; then the caches are trimmed when `trim`. When a write
  // fails, shared or exclusive, the bytes the flush had already written are
  // put back (a journal of the flush), the buffers are dropped and the
  // headers re-read before the error is raised: the files and the memory
  // hold the last complete flush, and the changes since are lost.
  void FlushBuffers(bool trim = false, bool force_data_header = false, bool force_os_flush = false,
                    bool force_blob_header = false, bool force_index_header = false);
  // For each named file: ChangeCount + 1 in memory and its header marked
  // changed, nothing written (exclusive cursors, transactions).
  void MarkChanged(bool data, bool index, bool blob);
  // Drops every cached record, regular index page and BLOB block without
  // writing; trims the caches when `trim`; re-reads the three headers when
  // `reread`.
  void DiscardBuffers(bool trim, bool reread);
  // The lengths the file handlers follow are asked of the files again.
  void ForgetFileSizes() noexcept;
  // An exclusive table's changes since its last complete flush are undone:
  // what the caches wrote meanwhile to make room is put back from the
  // journal, the caches are dropped and the headers read again (a bulk load
  // that failed at its end). Never raises; when putting back fails the
  // journal stays for the next opener.
  void RollBackUnflushed() noexcept;

 private:
  friend class TDataDirectory;

  TFileList& Registry() const;
  const TSessionSettings& Settings() const { return FState.S(); }
  bool SkipsLocks() const { return FState.Exclusive || FState.NoLocking; }
  bool BlobLocked() const;
  [[noreturn]] void Raise(std::uint16_t code) const;
  void CheckLockState() const;

  void MakeFiles(bool existing);
  std::string FoundFileName(TTableFileKind kind) const;
  void OpenIndexFile();
  void CloseFiles() noexcept;
  void ReleaseAllLocks() noexcept;
  void ResetState();
  void ReadIndexHeaderKeepingTemporary();

  // Crash recovery (table_journal.h). At open, before anything is read:
  // the files put back from a dead writer's journal under a write lock of
  // their own (a creation that never completed: the files removed). Under
  // the table's own write lock: the same with its open files, the buffers
  // dropped; true when anything was put back.
  void RecoverAtOpen();
  bool RecoverUnderWriteLock();
  // Sets the journal up for the open files.
  void SetupDiskJournal();
  // At close: the empty journal removed when no writer can be using it.
  void RemoveEmptyJournal() noexcept;

  // Lock helpers (data_table_locks.cpp).
  bool RetryLock(TFileHandler& file, std::uint64_t offset, std::uint64_t length) const;
  std::uint16_t TakeReadByte(TFileHandler& file, bool blob) const;
  void ReleaseReadBytes() noexcept;
  bool ReleaseWriteRanges() noexcept;
  void DiscardAfterFailedWrite() noexcept;
  void AttachJournal(TWriteJournal* journal) noexcept;

  // The index file's page cache: dirty pages of the regular indexes (with
  // Sys Deleted and Sys Text) or of the temporary ones.
  bool FlushIndexPages(bool temporary);
  void DiscardIndexPages(bool temporary);
  void TrimIndexPages();

  // Transactions (driven by the directory). Joining: an exclusive table
  // writes its buffers, the temporary indexes' pages are written, the table
  // is marked and takes the transaction lock, then checks for changes; on
  // failure it is out of the transaction again. Leaving (`discard`: the
  // rollback) drops the buffers first, then releases the transaction lock
  // and the deferred record locks; every step runs, the first error is
  // raised afterwards.
  void JoinTransaction();
  void LeaveTransaction(bool discard);
  void FlushTemporaryPages() { FlushIndexPages(true); }

  TDataDirectory& FDirectory;
  TTableState FState;
  std::string FDataFileName;
  bool FOpened = false;
  bool FIndexFileRecreated = false;
  bool FTemporary = false;
  int FCursorCount = 0;

  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;

  // Read bytes held (0 = none) and which write ranges LockWrite took.
  std::uint16_t FIndexReadByte = 0;
  std::uint16_t FBlobReadByte = 0;
  bool FWriteHeldData = false;
  bool FWriteHeldBlob = false;

  // What a shared table's flush overwrote, until it has succeeded; and its
  // copy on disk for the next opener after a crash.
  TWriteJournal FJournal;
  TTableJournal FDiskJournal;

  TRecordsBitmap FDiskLocks;
  TRecordsBitmap FCursorLocks;
  TRecordsBitmap FDeferredUnlocks;
};

}  // namespace rizoda
