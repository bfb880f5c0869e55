// Directories and the few file attributes the application needs: the current
// directory, creating a directory, the temporary directory, the directory of
// the running program, existence tests, a file's modification time and the
// executable mark.
//
// Every path going in or coming out is CP932, as everywhere above the platform
// layer; this module converts to and from the file system's UTF-8. Paths use
// "/" as the separator. Directory results that name a directory to put files in
// (TempDir, ExeDir) end with "/"; GetCurrentDir does not, as the operating
// system reports it. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The path separator of this platform.
inline constexpr char kPathDelim = '/';

// The process's current directory, without a trailing separator (except for
// the root "/"). The whole path is returned however long it is. Returns an
// empty string when the directory cannot be determined (for example when it
// has been removed).
std::string GetCurrentDir();

// Creates one directory with mode 0777 (less the umask). A trailing separator
// is allowed. Returns false when it fails for any reason, including that the
// directory exists already; the parent must exist.
bool CreateDir(const std::string& path);

// The directory for temporary files: $TMPDIR when it is set and not empty,
// otherwise "/tmp"; always with a trailing "/".
std::string TempDir();

// The directory of the running program's executable file (from
// /proc/self/exe), with a trailing "/". Empty when it cannot be determined.
std::string ExeDir();

// The user's directories for application data and for cached files, from the
// XDG base directory rules: $XDG_DATA_HOME, else $HOME/.local/share; and
// $XDG_CACHE_HOME, else $HOME/.cache. A variable that is empty or not an
// absolute path is ignored, as the rules say. With a trailing "/"; empty when
// neither the variable nor $HOME gives an absolute path. Nothing is created.
std::string UserDataDir();
std::string UserCacheDir();

// True when this process can create a file in the directory `path`, found out
// by creating (exclusively) and removing a file of its own there; false when
// the directory is missing, read-only (a read-only mount included) or closed
// to this user. The permission bits alone do not tell: root ignores them.
bool DirWritable(const std::string& path);

// True when `path` names an existing regular file (symbolic links followed).
bool FileExists(const std::string& path);
// True when `path` names an existing directory (symbolic links followed).
bool DirExists(const std::string& path);

// The regular files (symbolic links followed) of the directory of `path`
// whose names equal its last component ignoring ASCII letter case — the
// exact name among them when it exists — as full paths (the directory part
// of `path` and the name found), sorted. Names are compared as CP932 bytes.
// Empty when there is none or the directory cannot be read. Windows finds
// "Book.DAT" under "BOOK.DAT"; this is how its files are found here.
std::vector<std::string> FilesNamedIgnoringCase(const std::string& path);

// The last modification time of the regular file `path` (symbolic links
// followed) as whole seconds since 1970-01-01 00:00:00 UTC, rounded down.
// Nothing when there is no such file or it cannot be examined.
std::optional<std::int64_t> FileModifiedTime(const std::string& path);

// Gives an existing regular file the execute permission wherever it has read
// permission (the Linux stand-in for a program file's ".exe" name). Returns
// false when the file does not exist or its mode cannot be changed.
bool MakeExecutable(const std::string& path);

}  // namespace platform
