// One file of the engine's file layer: a disk file (`TPhysicalFile`) or an
// in-memory file (`TMemoryFile`) behind one interface.
//
// There is one object per file and process, owned by the file registry
// (`TFileList`, file_list.h), which creates, opens, closes and frees it; the
// file handlers (`TFileHandler`) of the tables reach it through the registry.
// Each opener gets its own handle number and its own 64-bit position; handle
// numbers come from one process-wide counter that only increases, so a stale
// number never names a later opener.
//
// Byte-range locks. The object keeps the table of ranges locked through it
// in this process. A range that overlaps a held one is refused before the
// operating system is asked, so two openers of one process exclude each other
// on the shared descriptor as Windows does on a shared handle; an unlock must
// name exactly a held range. In-memory files and files without locking (no
// write permission at all) have only this table. Locks a handle still holds
// when it closes are released then, so a table that fails half-way never
// leaves another program locked out for as long as this process lives.
//
// Thread safety: every operation takes the object's section (a recursive
// mutex). A handler that seeks and then transfers holds the section around
// both (TFileHandler::ReadAt/WriteAt), so the openers of one file never
// interleave. Lock order: the registry's mutex before a file's section; never
// call the registry while holding a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/file_result.h"
#include "platform/file_system.h"

namespace rizoda {

enum class TSeekOrigin : std::uint8_t { kBegin, kCurrent, kEnd };

class TAbstractFile {
 public:
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // The full file name, trimmed (CP932). Changes only through the registry.
  const std::string& Name() const { return FName; }
  virtual bool InMemory() const = 0;
  // Opened for exclusive use (every create is exclusive).
  bool Exclusive() const { return FExclusive; }
  // Could only be opened for reading.
  bool ReadOnly() const { return FReadOnly; }
  // Byte-range locks are only recorded, never taken (read-only attribute).
  bool NoLocking() const { return FNoLocking; }
  // Removed when its last handle closes.
  bool Temporary() const { return FTemporary; }
  int OpenCount() const;

  // The file operations. Results follow TFileResult; a handle that is not
  // open fails with 11014.

  // Index of `handle` in the handle list, or -1.
  int FindHandle(int handle) const;
  // The file's length in bytes.
  TFileResult Size();
  // Creates the file empty (overwriting), opens it exclusively and returns
  // the first handle. Only while no handle is open.
  TFileResult Create(bool temporary);
  // First opener: opens the file (exclusive: nobody else may open it;
  // read_only: reading only is asked for; temporary: remove it at the last
  // close). Later openers (the registry has checked the sharing) get a new
  // handle on the open file and leave the flags alone. Returns the handle.
  TFileResult Open(bool exclusive, bool read_only, bool temporary);
  // Closes `handle`, releasing the locks it still holds; the last close
  // closes the file (and removes a temporary one). Returns the error closing
  // reported (a deferred write error), the handle being gone in any case.
  TFileResult CloseHandle(int handle);
  // Renames a file that is not open.
  TFileResult Rename(const std::string& new_name);
  // Deletes a file that is not open.
  TFileResult Delete();
  // Reads up to `count` bytes at the handle's position and advances it.
  // Returns the bytes read (fewer at the end of the file), or 9217.
  TFileResult Read(int handle, void* buffer, std::size_t count);
  // Writes at the handle's position and advances it; 0 bytes sets the end of
  // the file at the position. Returns the bytes written (fewer on a short
  // write), or 9218.
  TFileResult Write(int handle, const void* buffer, std::size_t count);
  // Writes the file's buffers to the device; 9218 on failure.
  TFileResult Flush();
  // Moves the handle's position (kEnd: from the end, offset added) and
  // returns it; a position before the start fails with 11047 (EINVAL).
  TFileResult Seek(int handle, TSeekOrigin origin, std::int64_t offset);
  // Locks [offset, offset + length) for `handle`; false when it overlaps a
  // range held in this process, when another program holds an overlapping
  // lock, or for a length of 0.
  bool LockRange(int handle, std::uint64_t offset, std::uint64_t length);
  // Unlocks a range locked with exactly this offset and length; false when
  // no such range is held.
  bool UnlockRange(std::uint64_t offset, std::uint64_t length);

  // Transfers at an explicit offset, leaving every position alone (the copy).
  TFileResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
  TFileResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
  // Sets the file's length.
  TFileResult Truncate(std::uint64_t size);

  // The section around a seek-and-transfer pair.
  void Enter() const { FSection.lock(); }
  void Leave() const { FSection.unlock(); }

  // The ranges held in this process (tests, diagnostics).
  std::size_t LockCount() const;

 protected:
  explicit TAbstractFile(std::string name);

  // What a kind of file must supply. Called under the section. Errors are
  // errno values; the open and create hooks also set FReadOnly and FNoLocking.
  virtual TFileResult OpenStorage(bool exclusive, bool read_only) = 0;
  virtual TFileResult CreateStorage() = 0;
  virtual int CloseStorage() = 0;
  virtual platform::TIoResult ReadStorage(std::uint64_t offset, void* buffer,
                                          std::size_t count) = 0;
  virtual platform::TIoResult WriteStorage(std::uint64_t offset, const void* buffer,
                                           std::size_t count) = 0;
  virtual int TruncateStorage(std::uint64_t size) = 0;
  virtual int SizeStorage(std::uint64_t* size) = 0;
  virtual int FlushStorage() = 0;
  virtual int LockStorage(std::uint64_t offset, std::uint64_t length) = 0;
  virtual int UnlockStorage(std::uint64_t offset, std::uint64_t length) = 0;
  virtual int RenameStorage(const std::string& new_name) = 0;
  virtual int DeleteStorage() = 0;

  bool FExclusive = false;
  bool FReadOnly = false;
  bool FNoLocking = false;

 private:
  struct THandle {
    int Number;
    std::uint64_t Position;
  };
  // A held range: [Offset, End] with End inclusive, and who took it.
  struct TLockedRange {
    std::uint64_t Offset;
    std::uint64_t End;
    std::uint64_t Length;
    int Handle;
  };

  int AddHandle();
  void ReleaseLocksOf(int handle);

  mutable std::recursive_mutex FSection;
  std::string FName;
  bool FTemporary = false;
  std::vector<THandle> FHandles;
  std::vector<TLockedRange> FLocks;
};

}  // namespace rizoda
