// The operating system's files as the table engine sees them: opening and
// creating files with a share mode, positioned reads and writes, truncation,
// flushing, byte-range locks, and the name-level calls (stat, delete, rename).
//
// `TFileSystem` is an interface with one real implementation (POSIX, the
// default) and a fault-injecting wrapper for tests (fault_file_system.h). The
// engine reaches the current implementation through `FileSystem()`; a test
// replaces it process-wide with `TScopedFileSystem`. Files opened before a
// replacement keep the implementation that opened them.
//
// Paths are CP932 bytes, as all text above this layer; the implementation
// converts them to the file system's encoding (UTF-8).
//
// Errors are errno values (0 = success). They are translated into engine
// codes in one place above this layer (ClassifyOsError, os_error.h).
//
// Share modes. Windows share modes have no Linux counterpart; they are
// emulated across processes with an open-file-description lock on the single
// byte at offset 2^32 (kShareLockOffset), above every lock byte the engine
// uses: a shared opener holds a read lock there, an exclusive opener a write
// lock. A conflicting opener fails with EBUSY (the sharing violation). Within
// one process the engine's file registry decides, so a process opens each
// physical file once.
//
// Byte-range locks are non-blocking open-file-description locks
// (F_OFD_SETLK). They belong to the opened file, not to the thread or the
// process: two `TOsFile` objects exclude each other even in one process, and a
// child process forked while a file is open shares that file's locks (a forked
// child must open its own files). A lock through a file opened for reading
// only is a read lock, which still excludes every write lock; the engine's
// read-only tables take only reader bytes. A lock conflict is reported as
// EACCES.
//
// Thread safety: `TFileSystem` implementations are thread-safe. A `TOsFile`
// may be used from several threads (positioned transfers share no position),
// but the engine serialises the calls on one file anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The byte whose lock emulates share modes.
inline constexpr std::uint64_t kShareLockOffset = 0x100000000ull;

enum class TShareMode : std::uint8_t {
  kNone,       // no share lock at all (files without write permission: no locking)
  kShared,     // others may open the file shared as well
  kExclusive,  // nobody else may open the file
};

struct TOpenOptions {
  bool Write = true;    // read and write access; false: reading only
  bool Create = false;  // create the file, or empty an existing one once the share lock is held
  TShareMode Share = TShareMode::kShared;
  bool DeleteOnClose = false;  // the file's name is removed when the file is closed
};

// What stat(2) tells about a name.
struct TFileInfo {
  bool IsDirectory = false;
  bool IsRegular = false;
  bool ReadOnly = false;  // no write bit at all in the mode (the read-only attribute)
  std::uint64_t Size = 0;
};

// Bytes moved by a transfer and the error that stopped it. A transfer that
// moved fewer bytes than asked without an error met the end of the file
// (reads) or a short write.
struct TIoResult {
  std::size_t Bytes = 0;
  int Error = 0;
};

// One opened file (one open file description). Destroying it closes it,
// which releases its locks; with DeleteOnClose its name is removed.
class TOsFile {
 public:
  virtual ~TOsFile() = default;
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;

  // The path the file was opened with (CP932).
  virtual const std::string& Path() const = 0;
  // True when the file was opened for reading only.
  virtual bool ReadOnly() const = 0;

  // Reads up to `count` bytes at `offset`; fewer only at the end of the file
  // or on an error.
  virtual TIoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // Writes `count` bytes at `offset`, extending the file (with zeros over any
  // gap) as needed.
  virtual TIoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
  // Sets the file's length, cutting or extending with zeros.
  virtual int Truncate(std::uint64_t size) = 0;
  // Writes the file's data to the device (fdatasync).
  virtual int Sync() = 0;
  virtual int Size(std::uint64_t* size) = 0;

  // Non-blocking lock / unlock of [offset, offset + length). `length` must be
  // at least 1 and the range must end below 2^63 (EINVAL otherwise). A lock
  // conflicting with another opened file's lock fails with EACCES.
  virtual int Lock(std::uint64_t offset, std::uint64_t length) = 0;
  virtual int Unlock(std::uint64_t offset, std::uint64_t length) = 0;

  // Closes the file now and reports the error close(2) gives (a deferred
  // write error on some file systems). Later calls fail with EBADF.
  virtual int Close() = 0;

 protected:
  TOsFile() = default;
};

// A directory held open, so that a name in it is looked up without walking
// the directory's whole path again (a shared table asks on every lock
// whether its journal is there). It keeps naming the directory it was
// opened on, also when that directory is renamed.
class TOsDirectory {
 public:
  virtual ~TOsDirectory() = default;
  TOsDirectory(const TOsDirectory&) = delete;
  TOsDirectory& operator=(const TOsDirectory&) = delete;

  // stat(2) of the entry `name` (one path component, following symbolic
  // links).
  virtual int Stat(const std::string& name, TFileInfo* info) = 0;

 protected:
  TOsDirectory() = default;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // Opens (or with Create, creates) `path`. Without Create the file must
  // exist and be a regular file (EISDIR for a directory, ENXIO for a device,
  // pipe or socket). With Create an existing file is emptied only after its
  // share lock was taken, so a file another program has open stays intact;
  // a file without any write bit is not overwritten (EACCES). A share-mode
  // conflict fails with EBUSY. An exclusive open for reading only can hold
  // just a read lock: it fails with EBUSY when anyone else has the file open
  // at that moment, but cannot keep later shared openers out.
  virtual int Open(const std::string& path, const TOpenOptions& options,
                   std::unique_ptr<TOsFile>* file) = 0;
  // stat(2) of `path` (following symbolic links).
  virtual int Stat(const std::string& path, TFileInfo* info) = 0;
  // Opens the directory `path` to look up names in it (ENOTDIR when it is
  // not a directory).
  virtual int OpenDirectory(const std::string& path, std::unique_ptr<TOsDirectory>* directory) = 0;
  // Removes the file `path`. Fails with EBUSY while another program has the
  // file open (its share lock is held), as Windows refuses to delete a file in
  // use.
  virtual int Delete(const std::string& path) = 0;
  // Renames `from` to `to`; fails with EEXIST when `to` exists (never
  // replaces), and with EBUSY while another program has `from` open.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
};

// The real implementation (process-wide, never destroyed).
TFileSystem& DefaultFileSystem();

// Writes the directory holding the file `path` to the device (fsync of the
// directory), so that a file just created there is found after a power
// loss. Not routed through TFileSystem: it changes nothing a test could
// watch. Returns the errno value (0 = success).
int SyncDirectoryOf(const std::string& path);

// The implementation the engine uses now.
TFileSystem& FileSystem();

// Replaces the current implementation; nullptr restores the default. The
// caller keeps ownership and must keep `fs` alive while it is installed.
void SetFileSystem(TFileSystem* fs);

// Installs a file system for the life of the object and restores the previous
// one afterwards.
class TScopedFileSystem {
 public:
  explicit TScopedFileSystem(TFileSystem& fs);
  ~TScopedFileSystem();
  TScopedFileSystem(const TScopedFileSystem&) = delete;
  TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

 private:
  TFileSystem* FPrevious;
};

}  // namespace platform
