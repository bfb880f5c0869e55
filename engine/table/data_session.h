// `TDataSession`: the engine side of one session — its settings (lock
// retries, change detection, flushing, cache budgets), the table passwords
// made known to it, its default and private directories, and its open
// database directories (`TDataDirectory`).
//
// Ownership. A session component owns one `TDataSession`; the program's
// default session uses the engine's shared session (EngineSession below),
// which exists between StartEngine and StopEngine. A session owns its
// directories; destroying it closes them all (and every table in them).
// Tables of the session point to its settings, so a changed setting takes
// effect at once.
//
// Sessions of one program share the process's file registry (`TFileList`)
// but nothing else: two sessions opening the same table hold two table
// objects that exclude each other through the files' byte locks. A program
// forked from this one must use a registry of its own (file_list.h).
//
// A session is used by one thread at a time; the engine's shared session is
// created and freed under its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/data_directory.h"
#include "engine/storage/file_list.h"
#include "engine/storage/session_settings.h"

namespace rizoda {

class TDataSession {
 public:
  // A session on `registry` (the process's registry when null). Its default
  // directory is the current directory, its private directory the system's
  // temporary directory, both ending in "/".
  explicit TDataSession(TFileList* registry = nullptr);
  // Closes every directory; never raises.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TFileList& Registry() const { return *FRegistry; }

  // --- Settings --------------------------------------------------------------
  TSessionSettings& Settings() { return FSettings; }
  const TSessionSettings& Settings() const { return FSettings; }

  // The directory of databases that name none: trimmed, with a trailing "/"
  // (the current directory when the session was made).
  const std::string& DefaultDir() const { return FDefaultDir; }
  void SetDefaultDir(std::string_view directory);
  // Where temporary files go: trimmed, with a trailing "/"; an empty text
  // stays empty, and then the default directory is used instead.
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(std::string_view directory);
  // The private directory, or the default one when it is empty.
  const std::string& TempDir() const { return FPrivateDir.empty() ? FDefaultDir : FPrivateDir; }

  // --- Passwords ---------------------------------------------------------------
  // Ignored when empty or already known.
  void AddPassword(std::string_view password);
  // Removes the first exact match, if any.
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords() { FPasswords.clear(); }
  // Exact, case-sensitive comparison with every known password.
  bool PasswordKnown(std::string_view password) const;
  const std::vector<std::string>& Passwords() const { return FPasswords; }

  // --- Directories ---------------------------------------------------------------
  // The directory for `database_name` and `directory`: "Memory" (any case)
  // is the in-memory database, whose path is the given directory or empty;
  // any other name uses the given directory or, when it is empty, the
  // default directory. Paths are trimmed and end with "/". A directory
  // already open for the same path and kind is shared (its use count + 1).
  TDataDirectory& OpenDirectory(std::string_view database_name, std::string_view directory);
  // One user fewer; at 0 the directory closes every table and is freed (its
  // close errors are raised after it is gone).
  void CloseDirectory(TDataDirectory& directory);
  std::size_t DirectoryCount() const { return FDirectories.size(); }
  // Closes and frees every directory; raises the first error afterwards.
  void CloseAllDirectories();

  // --- Temporary names -------------------------------------------------------------
  // A file name that does not exist yet in the file layer (of the kind):
  // TempDir(), the first five digits of the calling thread's identifier, a
  // counter from 0, then `extension` (".TMP", ".IDX").
  std::string TempFileName(std::string_view extension, bool in_memory);
  // The first five digits of the calling thread's identifier (temporary
  // table and file names).
  static std::string ThreadStem();

  // --- Lock draws ------------------------------------------------------------------
  // A random number for a read-lock byte (ReadLockByte).
  std::uint32_t NextLockDraw();
  // Tests: draws come from `draw` instead (nullptr restores the generator).
  void SetLockDrawForTesting(std::function<std::uint32_t()> draw) { FDraw = std::move(draw); }

 private:
  TFileList* FRegistry;
  TSessionSettings FSettings;
  std::string FDefaultDir;
  std::string FPrivateDir;
  std::vector<std::string> FPasswords;
  std::vector<std::unique_ptr<TDataDirectory>> FDirectories;
  std::minstd_rand FRandom;
  std::function<std::uint32_t()> FDraw;
};

// --- The engine's shared session ------------------------------------------------------

// Starts the engine: makes its shared session (once; nothing when started).
void StartEngine();
// Stops the engine: frees the shared session, closing its directories;
// nothing when not started. Never raises.
void StopEngine();
bool EngineStarted();
// The shared session. 10758 when the engine is not started. Valid until
// StopEngine.
TDataSession& EngineSession();

}  // namespace rizoda
