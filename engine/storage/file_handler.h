// `TFileHandler`: one table file as its owner sees it, and the base of the
// data, index and BLOB file handlers (`TDataFile`, `TIndexFile`, `TBlobFile`).
//
// A handler names a file (full name, disk or memory) and, while open, holds one
// handle on that file's `TAbstractFile` in the registry (`TFileList`). Every
// transfer names its offset. Every failure is raised as ERIZODAEngineError with the
// handler's table name as context (the file name without directory and
// extension unless set otherwise), its directory as the database, and the
// operating-system error as OsCode.
//
// Typical use by a derived handler:
//
//   TDataFile file(dir + "ChkTBL.DAT");           // table name "ChkTBL"
//   file.SetExclusive(false);
//   file.Open();                                  // 11010 when missing, 11013 when in use
//   file.ReadAt(0, header, 127);                  // 9217 when fewer bytes come back
//   file.WriteAt(offset, record, size);           // 9218 unless all were written
//   if (!file.LockRange(0xFFFFFFFF, 1)) ...       // false: held elsewhere
//   file.Close();
//
// Each transfer runs under the file's section, so handlers of other sessions
// sharing the file never interleave inside one.
//
// A handler is used by one thread at a time (its session's); the file beneath
// it is shared and protected by its section. Copying is meaningless and
// deleted. Never close or delete a file while holding its section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/abstract_file.h"
#include "engine/storage/file_list.h"
#include "engine/storage/io_buffer.h"
#include "engine/storage/write_journal.h"

namespace rizoda {

// Where in a table file damage was found, for the text of a corruption error:
// the header, a field descriptor of the data file, an index descriptor (slot)
// of the index file, a record slot, a BLOB block or an index page, with the
// byte offset of that part where its number names one (a number below the
// first has none). `kNone` is for damage found in the engine's own
// bookkeeping of the file rather than at a place in it.
struct TFilePlace {
  enum class TUnit : std::uint8_t { kNone, kHeader, kField, kIndexSlot, kRecord, kBlock, kPage };
  TUnit Unit = TUnit::kNone;
  std::int64_t Number = 0;
  std::optional<std::uint64_t> Offset;

  static TFilePlace Header() { return {TUnit::kHeader, 0, std::nullopt}; }
  // Part `number` of a kind numbered from `first`, whose part `first` starts
  // at byte `base` of the file and which are `size` bytes apart.
  static TFilePlace At(TUnit unit, std::int64_t number, std::int64_t first, std::uint64_t base,
                       std::uint64_t size) {
    if (number < first) return {unit, number, std::nullopt};
    return {unit, number, base + static_cast<std::uint64_t>(number - first) * size};
  }
};

// The free text of a corruption error: the file, the place and what was
// wrong, as "ChkTBL.DAT, record 7 at byte 1151: status byte 9" (the file alone
// for `kNone`: "ChkTBL.DAT: what").
std::string CorruptionText(std::string_view file, std::string_view what, const TFilePlace& where);

class TFileHandler {
 public:
  // `file_name` is the full file name (directory and extension included).
  // `registry` defaults to the process's registry (TFileList::Global()).
  explicit TFileHandler(std::string file_name = {}, TFileList* registry = nullptr);
  // Closes the file if it is still open; never raises.
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Settings. They take effect at the next Open or Create.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string file_name);
  // The name errors show: set explicitly, or the file name's stem.
  const std::string& TableName() const { return FTableName; }
  // An empty name goes back to the file name's stem.
  void SetTableName(std::string table_name);
  // The database (directory) errors carry as context: set explicitly, or the
  // file name's directory with its trailing separator (empty without one).
  const std::string& DatabaseName() const { return FDatabaseName; }
  // An empty name goes back to the file name's directory.
  void SetDatabaseName(std::string database_name);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool in_memory) { FInMemory = in_memory; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool exclusive) { FExclusive = exclusive; }
  // Before opening: whether reading only is asked for. While open: whether
  // reading only was asked for or the file could only be opened for reading.
  bool ReadOnly() const { return FOpened ? FOpenedReadOnly : FReadOnly; }
  void SetReadOnly(bool read_only) { FReadOnly = read_only; }
  // While open: the file takes no locks (its read-only attribute is set).
  bool NoLocking() const { return FOpened && FNoLocking; }
  // A temporary file is removed when its last handle closes.
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool temporary) { FTemporary = temporary; }

  bool Opened() const { return FOpened; }
  // The file and handle while open (nullptr / 0 otherwise).
  TAbstractFile* File() const { return FFile; }
  int Handle() const { return FHandle; }

  // Opens the file (closing it first if this handler had it open). 11010
  // when it does not exist, 11013 when it is in use in a conflicting way,
  // otherwise the mapped operating-system error.
  virtual void Open();
  // Closes the file; nothing when it is not open. Raises 9218 when the
  // system reports a late write error on the final close (the file is
  // closed all the same).
  virtual void Close();
  // Creates the file empty, overwriting one that exists, and opens it
  // exclusively (closing it first if this handler had it open). 11013 when
  // it is open in this process or another program.
  virtual void Create();
  // Deletes the file; 11013 while it is open anywhere (this handler too).
  virtual void Delete();
  // Renames the closed file and takes the new name (the table name follows
  // unless it was set explicitly). Never replaces an existing file.
  virtual void Rename(const std::string& new_name);
  // Copies the whole open file to `target` (same kind), optionally
  // compressed, reporting progress (TFileList::CopyTo).
  virtual void CopyTo(const std::string& target, bool compress,
                      const TProgressCallback& progress = {}, int step = 1);
  // Replaces the open file's contents with those of `source`
  // (TFileList::CopyFrom).
  virtual void CopyFrom(const std::string& source, bool compress,
                        const TProgressCallback& progress = {}, int step = 1);
  // Asks the system to write the file's data to the device; 9218 on failure.
  virtual void Flush();

  // Locks [offset, offset + length); false when the range (or one
  // overlapping it) is held by this process or another program, or the file
  // is not open. Never raises.
  bool LockRange(std::uint64_t offset, std::uint64_t length);
  // Unlocks a range locked with exactly this offset and length; false when
  // none is held. Never raises.
  bool UnlockRange(std::uint64_t offset, std::uint64_t length);
  // The file's length. 11014 when not open.
  std::uint64_t Size();
  // The file's length as this handler last learnt it (from Size, followed
  // through its own writes since), asked of the file only when not known.
  // Right only while no other handler writes the file: the owner of a shared
  // file forgets it (ForgetSize) whenever another program may have changed
  // the file (its change counters moved, a journal was put back). 11014 when
  // not open.
  std::uint64_t KnownSize();
  void ForgetSize() { FKnownSize = kUnknownSize; }
  // Whether the file exists (registered in this process, or on disk as a
  // regular file).
  bool Exists();

  // Reads `count` bytes at `offset` and returns the bytes read. 9217 when
  // the file is not open, on a failed read, or when fewer bytes came back
  // and `allow_short` is false.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                     bool allow_short = false);
  // Writes `count` bytes at `offset`; 0 bytes sets the end of the file there
  // (Truncate). 9218 unless exactly `count` bytes were written (or the file
  // is not open).
  void WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
  // WriteAt without asking the journal (the journal making the writes it
  // gathered).
  void WriteUnjournaled(std::uint64_t offset, const void* buffer, std::size_t count);
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                     bool allow_short = false) {
    return ReadAt(offset, buffer.data(), buffer.size(), allow_short);
  }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    WriteAt(offset, bytes.data(), bytes.size());
  }
  // Sets the end of the file at `size`. 9218 on failure.
  void Truncate(std::uint64_t size);

  // While a journal is attached, WriteAt (and so Truncate) lets it save the
  // bytes about to be replaced first (write_journal.h). Null detaches.
  void SetJournal(TWriteJournal* journal) { FJournal = journal; }
  TWriteJournal* Journal() const { return FJournal; }

  // Scratch buffers of at least `size` bytes (io_buffer.h: 4096-byte steps,
  // zero-filled when grown, freed by 0). Valid until the next call that grows
  // the same buffer.
  std::uint8_t* ReadBuffer(std::size_t size) { return FReadBuffer.Reserve(size); }
  std::uint8_t* WriteBuffer(std::size_t size) { return FWriteBuffer.Reserve(size); }

  // Raises `code` with this handler's table and database names and
  // `os_error` as context.
  [[noreturn]] void RaiseError(std::uint16_t code, int os_error = 0) const;
  // Raises the corruption code `code` (8961 header, 8962 record, 8963 BLOB
  // block, 8965 index page) with this handler's table and database names, and
  // as the error's free text the file's name, `where` the damage was found and
  // `what` was wrong (CorruptionText). The message stays the code's own.
  [[noreturn]] void RaiseCorrupt(std::uint16_t code, std::string_view what,
                                 const TFilePlace& where = {}) const;

 protected:
  TFileList& Registry() const { return *FRegistry; }
  // Raises the failure `r` with this handler's context.
  [[noreturn]] void RaiseResult(const TFileResult& r) const;

 private:
  void Forget();
  void MakeGatheredWrites(std::uint64_t offset, std::size_t count);
  static std::string StemOf(const std::string& file_name);
  static std::string DirectoryOf(const std::string& file_name);

  TFileList* FRegistry;
  std::string FFileName;
  std::string FTableName;
  bool FTableNameSet = false;
  std::string FDatabaseName;
  bool FDatabaseNameSet = false;
  bool FInMemory = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FTemporary = false;
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;
  std::uint64_t FKnownSize = kUnknownSize;
  bool FOpened = false;
  bool FOpenedReadOnly = false;
  bool FNoLocking = false;
  TAbstractFile* FFile = nullptr;
  int FHandle = 0;
  TIoBuffer FReadBuffer;
  TIoBuffer FWriteBuffer;
  TWriteJournal* FJournal = nullptr;
};

}  // namespace rizoda
