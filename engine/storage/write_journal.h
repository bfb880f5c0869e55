// `TWriteJournal`: the bytes one flush of a shared table is about to
// overwrite, kept in memory so that a flush that fails half-way can put the
// files back as they were.
//
// A shared table's write operation changes its files in place: the records,
// index pages and BLOB blocks first, the headers last. When one of those
// writes fails, the earlier ones are already on disk and the files would
// disagree (a key without its record, a record without its keys). While a
// journal is attached to a file handler (TFileHandler::SetJournal), every
// write asks it first to save the bytes about to be replaced and the file's
// length before the first write; RollBack writes the saved bytes back, newest
// first, and cuts each file to the length it had. The table holds its write
// lock throughout, so nobody else sees the intermediate state.
//
// Saving costs a read per write, unless the bytes are known already: while
// attached, every read of the file (ReadAt) is remembered as the file's
// content, so the headers the write lock's change check has just read and
// the pages read during the operation need no second read. A table attaches
// its journal for the whole time it holds its write lock.
//
// With a journal on disk (SetDisk, table_journal.h) every length and every
// range saved here is also written there before the write it protects, so
// that the next opener can put the files back after a crash; Commit ends a
// complete change there too. The first range saved there also saves the
// regions read so far (SaveKnownAhead), in the same write: most later
// writes of the change then need no journal write of their own.
//
// A shared table's flush gathers its writes first (BeginBatch .. EndBatch):
// the journal on disk then gets one write that holds, for every file write,
// only the runs of bytes that write changes (a page write that adds a key
// changes a few dozen of its 4096 bytes), and the file writes follow in the
// order they were made. The bytes saved in memory for RollBack are the same
// runs.
// A commit made in one such batch (not forced) also names a witness there,
// a place its last write changes (table_journal.h): its end then writes
// nothing more.
//
// Owned by the table that flushes; one flush at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rizoda {

class TFileHandler;
class TTableJournal;

class TWriteJournal {
 public:
  TWriteJournal() = default;
  TWriteJournal(const TWriteJournal&) = delete;
  TWriteJournal& operator=(const TWriteJournal&) = delete;

  // Saves what [offset, offset + count) of `file` holds now (the part inside
  // the file) and, on the file's first write, its length. A write of 0 bytes
  // (setting the end of the file) saves the bytes beyond `offset`. Raises the
  // read errors of the file (9217): a write whose old bytes cannot be saved
  // is not made.
  void Before(TFileHandler& file, std::uint64_t offset, std::size_t count);
  // Remembers that [offset, offset + count) of `file` holds `data` (a read
  // made while attached, or the bytes a writer knows it wrote there). A
  // region told right after the one before it joins it.
  void Observe(TFileHandler& file, std::uint64_t offset, const void* data, std::size_t count);
  // Writes every saved range back, newest first, then cuts each file to its
  // old length; the files must be detached from the journal. Tries every
  // step; false when one of them failed. The journal is empty afterwards.
  bool RollBack() noexcept;
  // Forgets everything saved and remembered (the write lock is given up).
  // A journal on disk keeps what it holds: a change left unfinished there
  // is put back by the next writer or opener.
  void Clear();
  // The change is complete: the journal on disk is emptied (after the
  // files were synced, when durable), then Clear. Raises 9218.
  void Commit();
  // From BeginBatch to EndBatch the writes of the attached files are
  // gathered (Queue) instead of made; EndBatch saves what they replace (the
  // changed runs in one write of the journal on disk), then makes them in
  // order. A read, size or flush of a file with gathered writes makes them
  // first (TFileHandler). EndBatch raises the read and write errors; what
  // was written is then put back by RollBack, which also drops what was
  // gathered. Nothing is gathered without a journal on disk.
  void BeginBatch();
  bool Batching() const { return FBatching; }
  void Queue(TFileHandler& file, std::uint64_t offset, const void* data, std::size_t count);
  // Whether gathered writes of `file` touch [offset, offset + count).
  bool Queued(const TFileHandler& file, std::uint64_t offset, std::size_t count) const;
  void EndBatch();
  // The journal on disk that follows this one (nullptr: none).
  void SetDisk(TTableJournal* disk) { FDisk = disk; }
  // Whether reads are remembered (on by default). An exclusive table keeps
  // its journal attached from one complete flush to the next, through every
  // read of a long session: it saves what its writes replace, and only that.
  void SetObserving(bool observing) { FObserving = observing; }
  bool Empty() const { return FEntries.empty() && FSizes.empty() && FKnown.empty(); }

 private:
  struct TEntry {
    TFileHandler* File;
    std::uint64_t Offset;
    std::size_t First;  // into FBytes
    std::size_t Count;
  };
  struct TSize {
    TFileHandler* File;
    std::uint64_t Size;     // before the first write
    std::uint64_t Current;  // after the writes so far
  };

  struct TQueued {
    TFileHandler* File;
    std::uint64_t Offset;
    std::size_t First;  // into FQueueBytes
    std::size_t Count;  // 0: the end of the file is set at Offset
  };

  // Where a commit made in one batch shows that it completed: the first
  // changed bytes of the last page its last changing write changes
  // (table_journal.h).
  struct TWitness {
    std::size_t Write = SIZE_MAX;  // into FQueue; SIZE_MAX: none
    std::uint64_t Offset = 0;
    std::size_t Count = 0;
    std::uint8_t Old[16] = {};
    std::uint8_t New[16] = {};
  };

  const TEntry* Known(const TFileHandler& file, std::uint64_t offset, std::size_t count) const;
  const TSize& SizeOf(TFileHandler& file, bool hold);
  void SaveChangedRuns(std::size_t write, TWitness& witness);
  void MakeBatch(bool commit);
  bool WitnessStands(const TWitness& witness) const;
  void DropQueue();
  void ForgetKnown(const TFileHandler& file, std::uint64_t offset, std::uint64_t end);
  void SaveKnownAhead();
  void SaveAhead(const std::vector<const TEntry*>& pending);

  // At most this many bytes of read regions are saved ahead of their writes.
  static constexpr std::size_t kAheadLimit = 64 * 1024;

  std::vector<TEntry> FEntries;
  std::vector<TSize> FSizes;
  std::vector<std::uint8_t> FBytes;
  // Regions read while attached, and their bytes.
  std::vector<TEntry> FKnown;
  std::vector<std::uint8_t> FKnownBytes;
  bool FObserving = true;
  TTableJournal* FDisk = nullptr;
  // Writes gathered since BeginBatch.
  bool FBatching = false;
  std::vector<TQueued> FQueue;
  std::vector<std::uint8_t> FQueueBytes;
  // Old bytes of a gathered write read from its file.
  std::vector<std::uint8_t> FScratch;
  // Gathered bytes beyond which the writes so far are made (a long
  // transaction's commit).
  static constexpr std::size_t kBatchLimit = 1 << 20;
};

}  // namespace rizoda
