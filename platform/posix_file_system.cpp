// The real file system: POSIX calls on Linux. Share modes and byte-range locks
// are open-file-description locks (see file_system.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/cp932.h"
#include "platform/file_system.h"

namespace platform {
namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Paths above this layer are CP932; the file system speaks UTF-8. ASCII is
// the same in both.
bool AsciiOnly(const std::string& path) {
  for (unsigned char c : path) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string OsPath(const std::string& path) {
  return AsciiOnly(path) ? path : Cp932ToUtf8(path);
}

void FillInfo(const struct stat& st, TFileInfo* info) {
  info->IsDirectory = S_ISDIR(st.st_mode);
  info->IsRegular = S_ISREG(st.st_mode);
  info->ReadOnly = (st.st_mode & 0222) == 0;
  info->Size = static_cast<std::uint64_t>(st.st_size);
}

template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// A non-blocking open-file-description lock request. A conflicting lock is
// reported as EACCES whatever F_SETLK chose (EACCES or EAGAIN).
int OfdLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (RetryOnInterrupt([&] { return fcntl(fd, F_OFD_SETLK, &fl); }) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
}

bool ValidRange(std::uint64_t offset, std::uint64_t length) {
  return length >= 1 && offset <= kMaxOffset && length <= kMaxOffset - offset;
}

class TPosixFile final : public TOsFile {
 public:
  TPosixFile(int fd, std::string path, bool read_only, bool share_locked, bool delete_on_close)
      : FFd(fd),
        FPath(std::move(path)),
        FReadOnly(read_only),
        FShareLocked(share_locked),
        FDeleteOnClose(delete_on_close) {}
  ~TPosixFile() override { Close(); }

  const std::string& Path() const override { return FPath; }
  bool ReadOnly() const override { return FReadOnly; }

  TIoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    TIoResult r;
    auto* p = static_cast<char*>(buffer);
    while (r.Bytes < count) {
      std::uint64_t at = offset + r.Bytes;
      if (at > kMaxOffset) return {r.Bytes, EINVAL};
      ssize_t n = RetryOnInterrupt(
          [&] { return pread(FFd, p + r.Bytes, count - r.Bytes, static_cast<off_t>(at)); });
      if (n < 0) return {r.Bytes, errno};
      if (n == 0) break;  // end of file
      r.Bytes += static_cast<std::size_t>(n);
    }
    return r;
  }

  TIoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
    TIoResult r;
    const auto* p = static_cast<const char*>(buffer);
    while (r.Bytes < count) {
      std::uint64_t at = offset + r.Bytes;
      if (at > kMaxOffset || count - r.Bytes > kMaxOffset - at) return {r.Bytes, EFBIG};
      ssize_t n = RetryOnInterrupt(
          [&] { return pwrite(FFd, p + r.Bytes, count - r.Bytes, static_cast<off_t>(at)); });
      if (n < 0) return {r.Bytes, errno};
      if (n == 0) return {r.Bytes, ENOSPC};
      r.Bytes += static_cast<std::size_t>(n);
    }
    return r;
  }

  int Truncate(std::uint64_t size) override {
    if (size > kMaxOffset) return EFBIG;
    return RetryOnInterrupt([&] { return ftruncate(FFd, static_cast<off_t>(size)); }) == 0 ? 0
                                                                                           : errno;
  }

  int Sync() override {
    return RetryOnInterrupt([&] { return fdatasync(FFd); }) == 0 ? 0 : errno;
  }

  int Size(std::uint64_t* size) override {
    struct stat st;
    if (fstat(FFd, &st) != 0) return errno;
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int Lock(std::uint64_t offset, std::uint64_t length) override {
    if (FFd < 0) return EBADF;
    if (!ValidRange(offset, length) || TouchesShareByte(offset, length)) return EINVAL;
    // A descriptor open for reading cannot hold a write lock; its read lock
    // still excludes every writer.
    return OfdLock(FFd, FReadOnly ? F_RDLCK : F_WRLCK, offset, length);
  }

  int Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (FFd < 0) return EBADF;
    if (!ValidRange(offset, length) || TouchesShareByte(offset, length)) return EINVAL;
    return OfdLock(FFd, F_UNLCK, offset, length);
  }

  int Close() override {
    if (FFd < 0) return EBADF;
    int error = 0;
    if (FDeleteOnClose && unlink(OsPath(FPath).c_str()) != 0 && errno != ENOENT) error = errno;
    // close(2) must not be retried: the descriptor is gone even after EINTR.
    if (close(FFd) != 0 && errno != EINTR && error == 0) error = errno;
    FFd = -1;
    return error;
  }

 private:
  // The share lock lives on the same open file description; a range over it
  // would merge with it and an unlock would drop it.
  bool TouchesShareByte(std::uint64_t offset, std::uint64_t length) const {
    return FShareLocked && offset <= kShareLockOffset && kShareLockOffset - offset < length;
  }

  int FFd;
  std::string FPath;
  bool FReadOnly;
  bool FShareLocked;
  bool FDeleteOnClose;
};

// Holds a descriptor until released; closes it on every early return.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// Opens `os_path` for writing and takes the exclusive share lock, to learn
// whether another program has the file open. Returns EBUSY when one has;
// 0 otherwise (also when the file cannot be opened for writing: a file nobody
// may write is opened without share locks). `probe` keeps the lock held.
int ProbeNotInUse(const std::string& os_path, TFd* probe) {
  TFd fd(RetryOnInterrupt(
      [&] { return open(os_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (fd.Get() < 0) return 0;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int error = OfdLock(fd.Get(), F_WRLCK, kShareLockOffset, 1);
  if (error == EACCES) return EBUSY;
  probe->Reset(fd.Release());
  return 0;
}

// The share-mode lock of a new opener (see file_system.h).
int TakeShareLock(int fd, const TOpenOptions& options) {
  bool exclusive = options.Share == TShareMode::kExclusive;
  int error = OfdLock(fd, exclusive && options.Write ? F_WRLCK : F_RDLCK, kShareLockOffset, 1);
  if (error != 0) return error == EACCES ? EBUSY : error;
  if (exclusive && !options.Write) {
    // A reader cannot hold the write lock; at least refuse while others
    // have the file open: any lock of theirs conflicts with a write lock.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareLockOffset);
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return errno;
    if (fl.l_type != F_UNLCK) return EBUSY;
  }
  return 0;
}

class TPosixDirectory final : public TOsDirectory {
 public:
  explicit TPosixDirectory(int fd) : FFd(fd) {}
  ~TPosixDirectory() override { close(FFd); }

  int Stat(const std::string& name, TFileInfo* info) override {
    // Asked on every lock of a shared table (is there a journal?): an ASCII
    // name goes to the system as it is, without a copy.
    struct stat st;
    const int r = AsciiOnly(name) ? fstatat(FFd, name.c_str(), &st, 0)
                                  : fstatat(FFd, OsPath(name).c_str(), &st, 0);
    if (r != 0) return errno;
    FillInfo(st, info);
    return 0;
  }

 private:
  int FFd;
};

class TPosixFileSystem final : public TFileSystem {
 public:
  int Open(const std::string& path, const TOpenOptions& options,
           std::unique_ptr<TOsFile>* file) override {
    file->reset();
    const std::string os_path = OsPath(path);
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (options.Write ? O_RDWR : O_RDONLY);
    if (options.Create) flags |= O_CREAT;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared below.
    TFd fd(RetryOnInterrupt([&] { return open(os_path.c_str(), flags, 0666); }));
    if (fd.Get() < 0) return errno;

    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENXIO;
    // Windows refuses to overwrite a file with the read-only attribute, even
    // for an administrator; root may write anything here, so ask the mode.
    if (options.Create && (st.st_mode & 0222) == 0) return EACCES;
    int fl = fcntl(fd.Get(), F_GETFL);
    if (fl < 0 || fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return errno;

    bool share_locked = options.Share != TShareMode::kNone;
    if (share_locked) {
      if (int error = TakeShareLock(fd.Get(), options); error != 0) return error;
    }
    if (options.Create) {
      if (RetryOnInterrupt([&] { return ftruncate(fd.Get(), 0); }) != 0) return errno;
    }
    *file = std::make_unique<TPosixFile>(fd.Release(), path, !options.Write, share_locked,
                                         options.DeleteOnClose);
    return 0;
  }

  int Stat(const std::string& path, TFileInfo* info) override {
    struct stat st;
    const int r = AsciiOnly(path) ? stat(path.c_str(), &st) : stat(OsPath(path).c_str(), &st);
    if (r != 0) return errno;
    FillInfo(st, info);
    return 0;
  }

  int OpenDirectory(const std::string& path, std::unique_ptr<TOsDirectory>* directory) override {
    TFd fd(RetryOnInterrupt(
        [&] { return open(OsPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.Get() < 0) return errno;
    *directory = std::make_unique<TPosixDirectory>(fd.Release());
    return 0;
  }

  int Delete(const std::string& path) override {
    const std::string os_path = OsPath(path);
    TFd probe(-1);
    if (int error = ProbeNotInUse(os_path, &probe); error != 0) return error;
    return unlink(os_path.c_str()) == 0 ? 0 : errno;
  }

  int Rename(const std::string& from, const std::string& to) override {
    const std::string os_from = OsPath(from);
    const std::string os_to = OsPath(to);
    TFd probe(-1);
    if (int error = ProbeNotInUse(os_from, &probe); error != 0) return error;
    if (renameat2(AT_FDCWD, os_from.c_str(), AT_FDCWD, os_to.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // The file system cannot rename without replacing: a hard link never
    // replaces either.
    if (link(os_from.c_str(), os_to.c_str()) == 0) {
      return unlink(os_from.c_str()) == 0 ? 0 : errno;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st;
    if (lstat(os_to.c_str(), &st) == 0) return EEXIST;
    return rename(os_from.c_str(), os_to.c_str()) == 0 ? 0 : errno;
  }
};

std::atomic<TFileSystem*>& Current() {
  static std::atomic<TFileSystem*> current{nullptr};
  return current;
}

}  // namespace

int SyncDirectoryOf(const std::string& path) {
  const std::string os_path = OsPath(path);
  const std::size_t slash = os_path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : os_path.substr(0, slash + (slash == 0));
  const int fd =
      RetryOnInterrupt([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  const int error = RetryOnInterrupt([&] { return fsync(fd); }) == 0 ? 0 : errno;
  close(fd);
  return error;
}

TFileSystem& DefaultFileSystem() {
  static TPosixFileSystem* fs = new TPosixFileSystem;  // never destroyed: used until exit
  return *fs;
}

TFileSystem& FileSystem() {
  TFileSystem* fs = Current().load(std::memory_order_acquire);
  return fs != nullptr ? *fs : DefaultFileSystem();
}

void SetFileSystem(TFileSystem* fs) {
  Current().store(fs, std::memory_order_release);
}

TScopedFileSystem::TScopedFileSystem(TFileSystem& fs) : FPrevious(Current().load()) {
  SetFileSystem(&fs);
}

TScopedFileSystem::~TScopedFileSystem() {
  SetFileSystem(FPrevious);
}

}  // namespace platform
