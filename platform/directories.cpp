/*
 * Wraps file-system calls for paths carried as CP932: each path is converted to UTF-8 through
 * OsPath before a system call, and any path returned is converted back with Utf8ToCp932. The
 * directory getters (current, temporary, executable, XDG data and cache) return a path ending in
 * the separator, or an empty string when no directory is found. The checks for existence,
 * writability, modification time and execute permission go through stat, open and chmod on the
 * converted path. FilesNamedIgnoringCase lists the regular files in a directory whose names differ
 * from the requested one only in ASCII case.
 */
#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp932.h"

namespace platform {
namespace {

std::string OsPath(const std::string& cp932) {
  return Cp932ToUtf8(cp932);
}

bool StatPath(const std::string& path, struct stat* st) {
  return ::stat(OsPath(path).c_str(), st) == 0;
}

// An absolute directory from the environment variable `name`, or `fallback`
// below $HOME, with a trailing separator; empty when neither is absolute.
std::string XdgDir(const char* name, const char* fallback) {
  const char* env = std::getenv(name);
  std::string dir;
  // A relative value in the variable is ignored in favour of the $HOME fallback; the leading '/'
  // also guarantees `dir` is non-empty for the back() calls below.
  if (env != nullptr && env[0] == '/') {
    dir = Utf8ToCp932(env);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    dir = Utf8ToCp932(home);
    if (dir.back() != kPathDelim) dir += kPathDelim;
    dir += fallback;
  }
  if (dir.back() != kPathDelim) dir += kPathDelim;
  return dir;
}

}  // namespace

std::string GetCurrentDir() {
  // getcwd reports ERANGE while the buffer is too small; grow until it fits so
  // that a deep directory is never cut short.
  std::vector<char> buf(PATH_MAX);
  // The buffer doubles from PATH_MAX up to 1 MiB; any other error, or reaching that size, yields
  // an empty string.
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return Utf8ToCp932(buf.data());
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool CreateDir(const std::string& path) {
  return !path.empty() && ::mkdir(OsPath(path).c_str(), 0777) == 0;
}

std::string TempDir() {
  const char* env = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, so `dir` is never empty when back() is called.
  std::string dir = (env != nullptr && *env != '\0') ? Utf8ToCp932(env) : std::string("/tmp");
  if (dir.back() != kPathDelim) dir += kPathDelim;
  return dir;
}

std::string ExeDir() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink neither NUL-terminates nor reports truncation, so a result that fills the buffer is
    // treated as possibly cut short, and the read is retried with a doubled buffer. The returned
    // directory keeps its trailing slash.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      size_t slash = exe.rfind('/');
      if (slash == std::string::npos) return std::string();
      return Utf8ToCp932(exe.substr(0, slash + 1));
    }
    if (buf.size() >= (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string UserDataDir() {
  return XdgDir("XDG_DATA_HOME", ".local/share");
}

std::string UserCacheDir() {
  return XdgDir("XDG_CACHE_HOME", ".cache");
}

bool DirWritable(const std::string& path) {
  if (path.empty()) return false;
  std::string dir = OsPath(path);
  if (dir.back() != '/') dir += '/';
  static std::atomic<unsigned> counter{0};
  // The probe is opened with O_EXCL; the pid plus a process-wide atomic counter keeps names apart
  // across processes and threads, EEXIST retries with the next counter value up to 100 times, and
  // any other error means not writable. A successful probe is removed again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = dir + ".write-test-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatPath(path, &st) && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return StatPath(path, &st) && S_ISDIR(st.st_mode);
}

std::optional<std::int64_t> FileModifiedTime(const std::string& path) {
  struct stat st;
  if (!StatPath(path, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

bool MakeExecutable(const std::string& path) {
  struct stat st;
  if (!StatPath(path, &st) || !S_ISREG(st.st_mode)) return false;
  // Each read bit (0444) grants the matching execute bit (0111).
  mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
  return ::chmod(OsPath(path).c_str(), mode) == 0;
}

std::vector<std::string> FilesNamedIgnoringCase(const std::string& path) {
  std::vector<std::string> found;
  // `directory` keeps its trailing slash so that a matching name joins onto it directly; with no
  // slash the current directory is read and bare names are returned.
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(
      ::opendir(directory.empty() ? "." : OsPath(directory).c_str()), &::closedir);
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    // Names are converted to CP932 so that the comparison follows the double-byte rules; a
    // matching "." or ".." entry is dropped by the regular-file test.
    const std::string candidate = Utf8ToCp932(entry->d_name);
    if (!SameTextAscii(candidate, name)) continue;
    const std::string full = directory + candidate;
    struct stat st;
    if (StatPath(full, &st) && S_ISREG(st.st_mode)) found.push_back(full);
  }
  // Sorted so that the result does not depend on readdir order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace platform
