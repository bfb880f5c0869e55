// One file of the engine's file layer: a disk file (`TPhysicalFile`) or an
// in-memory file (`TMemoryFile`) behind one interface.
//
// There is one object per file and process, owned by the file registry
// (`TFileList`, file_list.h), which creates, opens, closes and frees it; the
// file handlers (`TFileHandler`) of the tables reach it through the registry.
// Each opener gets its own handle number, which owns the locks it takes; handle
// numbers come from one process-wide counter that only increases, so a stale
// number never names a later opener. Every transfer names its offset: there
// is no file position to share or to get out of step.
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
// mutex), so the openers of one file never interleave inside a transfer,
// except the transfers of a kind of file that needs none (a disk file: every
// read and write names its offset on a descriptor that no opener moves and
// that stays open while any opener holds a handle, so there is no position
// to share and nothing in this object a transfer reads or changes). The
// table of locked ranges, the handles and opening and closing always take
// it. Lock order: the registry's mutex before a file's section; never call
// the registry while holding a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/file_result.h"
#include "platform/file_system.h"

namespace rizoda {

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
  // Writes the file's buffers to the device; 9218 on failure.
  TFileResult Flush();
  // Locks [offset, offset + length) for `handle`; false when it overlaps a
  // range held in this process, when another program holds an overlapping
  // lock, or for a length of 0.
  bool LockRange(int handle, std::uint64_t offset, std::uint64_t length);
  // Unlocks a range locked with exactly this offset and length; false when
  // no such range is held.
  bool UnlockRange(std::uint64_t offset, std::uint64_t length);

  // Reads up to `count` bytes at `offset`. Returns the bytes read (fewer at
  // the end of the file, none past it), or 9217.
  TFileResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
  // Writes `count` bytes at `offset`, filling a gap past the end with zeros;
  // nothing for 0 bytes. Returns the bytes written (fewer on a short write),
  // or 9218.
  TFileResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
  // Sets the file's length; 9218 on failure.
  TFileResult Truncate(std::uint64_t size);

  // The ranges held in this process (tests, diagnostics).
  std::size_t LockCount() const;

 protected:
  explicit TAbstractFile(std::string name);

  // The section, for what a kind of file reads outside the operations.
  std::lock_guard<std::recursive_mutex> Section() const {
    return std::lock_guard<std::recursive_mutex>(FSection);
  }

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
  // ReadAt and WriteAt call the storage outside the section (see above).
  // Set once, by the constructor of a kind of file.
  bool FTransfersOutsideSection = false;

 private:
  // A held range: [Offset, End] with End inclusive, and who took it.
  struct TLockedRange {
    std::uint64_t Offset;
    std::uint64_t End;
    std::uint64_t Length;
    int Handle;
  };

  int AddHandle();
  void ReleaseLocksOf(int handle);

  // A transfer, inside the section unless the kind of file needs none (a
  // commit makes about thirty; a section taken for each would cost more
  // than the work around most of them).
  template <typename Call>
  platform::TIoResult Transfer(Call call) {
    if (FTransfersOutsideSection) return call();
    std::lock_guard guard(FSection);
    return call();
  }

  mutable std::recursive_mutex FSection;
  std::string FName;
  bool FTemporary = false;
  std::vector<int> FHandles;
  std::vector<TLockedRange> FLocks;
};

}  // namespace rizoda
