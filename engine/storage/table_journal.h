// `TTableJournal`: the rollback journal of one table on disk, beside its
// files ("BOOK.JNL" for "BOOK.DAT"), so that a program killed, or a PC
// switched off, in the middle of a change leaves a table the next opener
// can put back as the last complete change left it.
//
// Why a rollback journal. A change writes the table's files in place:
// records, index pages and BLOB blocks, then the headers. The in-memory
// journal of a flush (write_journal.h) already saves the bytes each write
// replaces, so that a failed write can be undone; this object writes the
// same saved bytes to disk *before* the write they protect is made. The
// files themselves keep their formats and their lock bytes, so every other
// program reads and writes them as before. A program that does not know
// the journal sees, after a crash and until one of ours opens the table,
// what it saw without one: the half-written files.
//
// Who may recover. The journal holds bytes only while its writer holds the
// table's write lock (data byte 0xFFFFFFFF, the index and BLOB write
// ranges), or has the files open exclusively; the writer empties it before
// it lets the lock go. The locks of a dead process are gone with it, so an
// opener that obtains the write lock (or opens the files at all, for an
// exclusive writer) and finds a journal with bytes in it knows its writer
// died: it writes the saved bytes back and empties the journal, still under
// the write lock, so two programs never recover at once and a live writer
// is never taken for a dead one.
//
// The file (all integers little-endian). A shared table's journal keeps its
// length between changes: cutting it and growing it again on every commit
// costs the file system far more than rewriting its first bytes. The header
// says whether records follow, and a generation that every record's CRC
// includes, so that the bytes of older changes left behind the records of
// the current one never pass for its records.
//
//   offset  size  field
//   0       8     "RZJOURNL"
//   8       4     version, 2
//   12      4     state: 0 no change under way (what follows is stale),
//                        1 the records of a change follow,
//                        2 the records of a change follow, the first a
//                          witness: the change completed when it holds
//   16      8     generation of the records (one more than the last
//                 generation this file held, so never one of its stale
//                 records)
//   24      4     0
//   28      4     CRC-32 of bytes 0..27
//   32      ...   records, one after the other:
//
//   0       1     kind: 1 length of the file before the change (Value),
//                       2 bytes before the change (at Value, Count of them follow),
//                       3 the table's files were made by the change,
//                       4 the witness (state 2 only, the first record):
//                         n = Count / 2 (1..16) bytes at Value of the file,
//                         the n bytes before the change, then the n after
//   1       1     file: 0 data, 1 index, 2 BLOB (kind 3: 255)
//   2       2     0
//   4       8     Value
//   12      4     Count
//   16      4     CRC-32 of the header's generation (8 bytes), the record's
//                 bytes 0..15 and its Count bytes
//   20      Count the bytes
//
// A record that is cut short, whose CRC does not match (a stale record of an
// older generation among them) or whose kind is unknown ends the journal: it
// was being written when the program died, and the file write it was to
// protect had not begun. An empty file, one cut inside its header, or one
// whose header says state 0 is no journal.
//
// A change writes the header (state 1, a new generation) with its first
// records in one write at offset 0; its commit rewrites the header alone
// with state 0. A header rewrite is one sector: it reaches the file whole or
// not at all.
//
// The witness (state 2). The header rewrite is a third system call on every
// commit of a shared table. A commit that is not forced and whose records
// all go in one write (a shared table's gathered flush, write_journal.h, in
// one part) leaves it out: its header says state 2, and a witness record
// names a place the change's last write changes and what the place holds
// before and after. The place: in the last write that changes bytes, the
// first changed byte of the last 4096-byte page of the file in which it
// changes bytes, and up to 16 bytes from there within that page and the
// file's old length; no other write of the change touches them, and none
// after it cuts the file or writes past its old length (else state 1, as
// before). Order of writes: the journal (header, witness, records) in one
// write; the table's files, in the change's order; nothing at the commit.
// What a kill leaves, read at the place:
// - the journal cut short or not written: no table write has begun (the
//   header and witness lie in the journal's first page, and its write comes
//   first): no journal, or records that end early; nothing to put back, or
//   all of it.
// - a kill before the last write, or inside it before the page of the
//   place (a write cut short by a kill stops at a page boundary of the file;
//   a page is copied whole): the old bytes. Pending: put back.
// - the last write reached the page of the place: the new bytes, and every
//   change the write makes lies in that page or before it: complete.
// - neither old nor new: the change completed, and a writer that does not
//   know the journal (another program of the library system) changed the
//   place since. The last write of a shared commit is a header, the place
//   its first change: the change counter at the header's start, which every
//   later header write moves on and none brings back (short of 2^32
//   changes). Not pending: putting back would destroy that program's change.
// Every table object remembers the generation of its own last witnessed
// change and of the last one it found complete: asked again, it reads
// nothing; a foreign generation costs one read of the place. Putting back
// (Recover) finds a witnessed journal complete the same way and then writes
// its header with state 0, so that later openers ask nothing. A power loss
// may tear a page, so a forced change never goes with a witness.
//
// Version 1 (a 16-byte header: magic, version, CRC-32 of bytes 0..11; the
// same records with a CRC that does not include a generation; emptied by
// cutting the file to 0 bytes) is still put back when a program of an
// earlier version left one; it is never written.
//
// Putting back: a journal with a kind-3 record removes the table's files
// (the creation did not complete); otherwise the saved bytes are written
// back, newest first, each file is cut to the length it had, the files are
// flushed to the device and the journal's header is rewritten with state 0
// and the same generation (a version-1 journal is cut to 0 bytes): the
// generations of a journal go on while it exists, so that a generation a
// table object remembers as complete never names a later change.
//
// Order of writes, and what each guarantees (`SetDurable`):
// - always: a record reaches the file (write(2) returned) before the file
//   write it protects begins, and the journal is emptied only after the
//   change's last write. A killed process loses nothing the system has
//   been given, so this protects against a killed program.
// - durable (ForceBufferFlush, or a flush forcing the system's buffers):
//   a new journal's directory is synced once; each record is synced to the
//   device before the file write it protects; at the end of the change
//   every file it wrote is synced, and only then is the journal's header
//   rewritten with state 0 and synced. A power loss at any moment leaves either a synced journal
//   covering every unsynced write, or the complete change on the device.
//
// Owned by its table; used by its session's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/file_handler.h"
#include "platform/file_system.h"

namespace rizoda {

inline constexpr std::string_view kJournalFileExt = ".JNL";

class TTableJournal {
 public:
  // The file numbers of the records.
  static constexpr std::uint8_t kDataFile = 0;
  static constexpr std::uint8_t kIndexFile = 1;
  static constexpr std::uint8_t kBlobFile = 2;

  TTableJournal() = default;
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // The journal's name for the table whose data file is `data_file_name`
  // (the name as found on disk): its ".DAT" (any case) replaced by ".JNL".
  static std::string NameFor(const std::string& data_file_name);
  // Whether `journal_name` holds a journal with records (a crashed writer's,
  // or one being written under the write lock) of a change that did not
  // complete. Opens the file for the question (table open and close).
  // `table_files`: the data, index and BLOB file names as found on disk
  // (empty: none), where a witness is read; without them a witnessed
  // journal counts as pending.
  static bool Pending(const std::string& journal_name,
                      std::span<const std::string> table_files = {});
  // The same for this table's journal, through the handle this object keeps
  // open (one read of the header, or one stat while there is no journal;
  // one read of a table file for a witnessed change it has not seen
  // complete). Also learns the generation the next change must pass.
  bool PendingOnDisk();

  // Sets the journal's file (empty: no journal, for in-memory tables) and
  // closes the one used so far. `table` and `database` name errors.
  void Setup(std::string journal_name, TFileList* registry, const std::string& table,
             const std::string& database);
  bool Enabled() const { return !FName.empty(); }
  const std::string& Name() const { return FName; }
  // Which of the table's files `handler` is (records name it by number).
  void Register(const TFileHandler* handler, std::uint8_t file_no);
  void SetDurable(bool durable) { FDurable = durable; }

  // Records, each on disk before this returns (and synced when durable).
  // Nothing for a handler that is not registered (temporary files).
  void Length(const TFileHandler& file, std::uint64_t length, bool hold = false);
  // `hold`: the record is kept in memory and written with the next record
  // that is not held, in one write: for ranges saved ahead of their writes
  // (write_journal.h), never for the range a write is about to replace.
  void Bytes(const TFileHandler& file, std::uint64_t offset, const std::uint8_t* data,
             std::size_t count, bool hold = false);
  // Forgets the held records (what they were saved for failed).
  void DropHeld() noexcept { FRecord.clear(); }
  // While holding, every record is held, durable or not (a gathered flush,
  // write_journal.h: all its records precede all its writes).
  void SetHolding(bool holding) { FHolding = holding; }
  // Writes the held records in one write (synced when durable).
  void WriteHeld();
  // A witness holds at most this many bytes, within one page of this size
  // of its file (a write cut short by a kill stops at such a boundary).
  static constexpr std::size_t kWitnessMax = 16;
  static constexpr std::uint64_t kWitnessPage = 4096;
  // The change's records are all held now and go in one write, and its
  // last write that changes bytes replaces `old_bytes` at `offset` of
  // `file` by `new_bytes` (`count` 1..kWitnessMax bytes within one
  // kWitnessPage page of the file and its old length, old and new
  // differing): the header says
  // state 2, with that witness, and Commit leaves it. False (nothing
  // changes) when the change does not qualify (durable, records written
  // already, a table being made, a file not registered).
  bool Witness(const TFileHandler& file, std::uint64_t offset, const std::uint8_t* old_bytes,
               const std::uint8_t* new_bytes, std::size_t count);
  // Whether each record is synced before the write it protects (no
  // records are then held).
  bool Durable() const { return FDurable; }
  // The table's files are being made by this change (table creation).
  void Made();

  // The change is complete: the files it wrote are synced when durable,
  // then the journal is emptied (a witnessed change: nothing, its header
  // tells). Nothing when no record was written since the last commit.
  // Raises the write errors (9218); the journal then stays.
  void Commit();
  // The change was undone in memory's way (TWriteJournal::RollBack): when
  // `undone`, the journal is emptied as by Commit, except that a table
  // being made stays "being made"; when not, the journal stays for the next
  // opener to put back. Never raises.
  void RolledBack(bool undone) noexcept;
  // Closes the journal's file (the table closes).
  void Close() noexcept;
  // Records written since the last commit (a change under way, or one a
  // write lock gave up unfinished).
  bool HasRecords() const { return FEnd != 0; }
  // The journal was put back by Recover: what this object wrote is gone.
  void Forget() noexcept;

  // What `Recover` did.
  enum class TOutcome : std::uint8_t { kNothing, kRestored, kMadeUndone };
  // Puts back the files from the journal `journal_name`. The caller holds
  // the table's write lock or has the files open exclusively; `files` are
  // the data, index and BLOB handlers, open for writing (nullptr where a
  // file is missing). kMadeUndone: the journal says the table was being
  // made; the caller removes its files and then the journal (Discard).
  // The journal is emptied after a restore; when `durable`, the files are
  // synced first and the journal after (the recovering program's own
  // ForceBufferFlush: a power loss then cannot undo the recovery half-way).
  // Raises the file errors.
  static TOutcome Recover(const std::string& journal_name, TFileList* registry,
                          TFileHandler* const files[3], bool durable);
  // Removes the journal file `journal_name` (a table's files are removed);
  // nothing when it does not exist. Never raises.
  static void Discard(const std::string& journal_name, TFileList* registry) noexcept;

 private:
  void Append(const TFileHandler* file, std::uint8_t kind, std::uint64_t value,
              const std::uint8_t* data, std::size_t count, bool hold = false);
  std::uint8_t FileNo(const TFileHandler& file) const;
  void OpenFile();
  int StatFile(platform::TFileInfo* info);

  std::string FName;
  // The table's directory, held open for the question whether the journal
  // is there (StatFile), with the file system it was opened through.
  std::unique_ptr<platform::TOsDirectory> FDirectory;
  platform::TFileSystem* FDirectorySystem = nullptr;
  std::string FBaseName;
  TFileList* FRegistry = nullptr;
  std::string FTable;
  std::string FDatabase;
  std::unique_ptr<TFileHandler> FFile;
  const TFileHandler* FHandlers[3] = {nullptr, nullptr, nullptr};
  void WriteEmptyHeader();
  void ReadGeneration();

  std::uint64_t FEnd = 0;  // where the next record goes; 0: nothing since the last commit
  // The generation of the change under way, or the highest one this object
  // has seen in the file (FGenerationKnown); a change passes the next one.
  std::uint64_t FGeneration = 0;
  bool FGenerationKnown = false;
  // The generation of the last witnessed change known complete (its own, or
  // one whose witness was read): asked again, no read.
  std::uint64_t FComplete = 0;
  bool FCompleteKnown = false;
  bool FWitnessed = false;  // the change under way was written with a witness
  bool FWrittenFiles[3] = {false, false, false};
  bool FMade = false;
  bool FKept = false;  // a failed rollback: the journal is the next opener's
  bool FDurable = false;
  bool FHolding = false;
  std::vector<std::uint8_t> FRecord;  // records composed (held), not yet written
};

}  // namespace rizoda
