// The process-wide registry of open files, `TFileList`: the one place where
// the engine's files are created, opened, closed, renamed, deleted, tested
// for existence and copied.
//
// A file is identified by its name, trimmed of blanks, and by its kind (disk
// or memory). Disk names are compared exactly, as the file system does (two
// names that differ in case are two files here); in-memory names compare
// case-insensitively (ASCII letters; double-byte characters as they are).
// Each registered name has one `TAbstractFile` object, owned here: a disk file
// from its first open to its last close, an in-memory file from its creation
// until it is deleted (a temporary one until its last close).
//
// Sharing within the process. A file that is open cannot be created, renamed
// or deleted (11013), and cannot be opened again when it or the new request is
// exclusive (11013); otherwise a further open gets another handle on the same
// object. Sharing with other programs is the operating system's (share-mode
// locks, platform/file_system.h).
//
// Life of a registered name (n = open handles):
//
//   unregistered --CreateFile/OpenFile--> open(1) --OpenFile (shared)--> open(n+1)
//   open(n+1) --CloseFile--> open(n)
//   open(1) --CloseFile--> disk or temporary: unregistered (object freed)
//                          in-memory: closed (contents kept)
//   closed --CreateFile--> open(1), emptied     --OpenFile--> open(1)
//   closed --RenameFile--> closed, new name     --DeleteFile--> unregistered
//
// Results follow TFileResult: a handle number or 0, or the negated engine
// code with the errno behind it. Every operation is serialised by the
// registry's mutex; copies hold it only to open and close their files.
// The registry may be used from any thread. A child process forked while
// files are open inherits them together with their locks: a forked program
// must open its files through a registry of its own (tests: a local
// TFileList), never through what it inherited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/abstract_file.h"
#include "engine/storage/file_result.h"

namespace rizoda {

// Progress of a long operation in whole percent (1..100).
using TProgressCallback = std::function<void(int percent)>;

// What an open or create hands back. `File` stays valid until this handle is
// closed through CloseFile.
struct TOpenedFile {
  TAbstractFile* File = nullptr;
  int Handle = 0;
  bool ReadOnly = false;   // the file could only be opened for reading
  bool NoLocking = false;  // the file takes no locks (read-only attribute)
};

class TFileList {
 public:
  // Bytes per piece of a copy.
  static constexpr std::size_t kCopyChunkSize = 65536;

  TFileList();
  // Closes whatever is still open (without raising) and frees every object.
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // The registry of the process (never destroyed).
  static TFileList& Global();

  // Creates `name` empty and opens it exclusively. 11013 when it is open in
  // this process or in another program; an in-memory file that exists but is
  // closed is emptied; other failures are the mapped operating-system error.
  TFileResult CreateFile(const std::string& name, bool in_memory, bool temporary,
                         TOpenedFile* opened);
  // Opens `name` (see above for sharing). A disk file that is not registered
  // is opened from disk; an in-memory file that is not registered fails with
  // 11010. `read_only` asks for reading only; the answer says whether the
  // file could only be read and whether it takes no locks.
  TFileResult OpenFile(const std::string& name, bool in_memory, bool temporary, bool exclusive,
                       bool read_only, TOpenedFile* opened);
  // Closes `handle` of `file`; at the last close a disk file (and a
  // temporary in-memory file) is closed and freed. A failure of the final
  // close (a write error the system reports late) is 9218; the handle is gone
  // in any case.
  TFileResult CloseFile(TAbstractFile* file, int handle);
  // Renames a file that is not open: an in-memory file changes its name, a
  // disk file is moved by the system. Never replaces an existing file (11047
  // with EEXIST).
  TFileResult RenameFile(const std::string& name, bool in_memory, const std::string& new_name);
  // Deletes a file that is not open in this process (11013) nor in another
  // program (11013).
  TFileResult DeleteFile(const std::string& name, bool in_memory);
  // True when `name` is registered, or (disk) when the system has a regular
  // file of that name.
  bool FileExists(const std::string& name, bool in_memory);

  // Copies the whole of `file` (from its start, leaving positions alone) into
  // the file `target` of the same kind, created or overwritten, in pieces of
  // kCopyChunkSize bytes; with `compress` each piece is deflated at level 9
  // and framed (file_copy_layout.h). `progress` receives the whole percentage
  // whenever it has moved on by at least `step` since the last call, and 100
  // at the end. A failed copy removes the target it created. 15001 when
  // compression fails, 9217/9218 for transfers, or the target's create error.
  TFileResult CopyTo(TAbstractFile* file, int handle, const std::string& target, bool compress,
                     const TProgressCallback& progress = {}, int step = 1);
  // Replaces the contents of `file` with those of the file `source` of the
  // same kind (inflating the frames of a compressed copy when `compress`),
  // and cuts `file` to the copied length. 15002 for a damaged compressed
  // copy; 11010 when `source` does not exist.
  TFileResult CopyFrom(TAbstractFile* file, int handle, const std::string& source, bool compress,
                       const TProgressCallback& progress = {}, int step = 1);

  // Number of registered files (tests, diagnostics).
  std::size_t Count() const;
  // The name as the registry keeps it: trimmed of blanks and control bytes.
  static std::string NormalizeName(std::string_view name);

 private:
  // Index of the registered file of that (normalized) name and kind, or -1.
  int Find(const std::string& name, bool in_memory) const;
  int IndexOf(const TAbstractFile* file) const;
  TFileResult CloseLocked(TAbstractFile* file, int handle);

  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TAbstractFile>> FFiles;
};

}  // namespace rizoda
