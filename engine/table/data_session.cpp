/*
 * Implements the session: directory paths are trimmed and given a trailing separator, passwords
 * are kept in a list, and open directories are shared by path and kind with use counts. It also
 * finds temporary file names not yet in the registry, draws lock numbers from a seeded generator,
 * and keeps the engine's single shared session behind a mutex. Each OpenDirectory adds one use and
 * each CloseDirectory takes one away; the close that reaches 0 frees the directory. Close errors
 * are raised only after the directory has left the list.
 */
#include "engine/table/data_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "base/engine_error.h"
#include "platform/directories.h"
#include "platform/sleep.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

bool IsBlank(char c) {
  // Every control character and the space count as blank. The cast to unsigned keeps bytes of 0x80
  // and above from turning negative, so they are never taken for blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Trimmed, with a trailing separator; empty stays empty.
std::string DirectoryPath(std::string_view directory) {
  std::string path(Trim(directory));
  // For example, " data " becomes "data/" and "data/" stays as it is. An empty text stays empty,
  // so callers can fall back to another directory.
  if (!path.empty() && path.back() != platform::kPathDelim) path.push_back(platform::kPathDelim);
  return path;
}

std::uint32_t Seed() {
  auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  auto thread = static_cast<std::uint64_t>(platform::CurrentThreadId());
  // Folds the clock's high half into its low half and mixes in the thread identifier, so sessions
  // made on different threads in the same tick get different seeds.
  std::uint32_t seed = static_cast<std::uint32_t>(ticks ^ (ticks >> 32) ^ (thread * 2654435761u));
  return seed == 0 ? 1 : seed;
}

}  // namespace

TDataSession::TDataSession(TFileList* registry)
    : FRegistry(registry != nullptr ? registry : &TFileList::Global()),
      FDefaultDir(DirectoryPath(platform::GetCurrentDir())),
      FPrivateDir(DirectoryPath(platform::TempDir())),
      FRandom(Seed()) {}

TDataSession::~TDataSession() {
  try {
    CloseAllDirectories();
  } catch (...) {  // a destructor reports nothing
  }
}

void TDataSession::SetDefaultDir(std::string_view directory) {
  FDefaultDir = DirectoryPath(directory);
}

void TDataSession::SetPrivateDir(std::string_view directory) {
  FPrivateDir = DirectoryPath(directory);
}

// --- Passwords -----------------------------------------------------------------

void TDataSession::AddPassword(std::string_view password) {
  if (password.empty() || PasswordKnown(password)) return;
  FPasswords.emplace_back(password);
}

void TDataSession::RemovePassword(std::string_view password) {
  auto it = std::find(FPasswords.begin(), FPasswords.end(), password);
  if (it != FPasswords.end()) FPasswords.erase(it);
}

bool TDataSession::PasswordKnown(std::string_view password) const {
  return std::find(FPasswords.begin(), FPasswords.end(), password) != FPasswords.end();
}

// --- Directories -------------------------------------------------------------------

TDataDirectory& TDataSession::OpenDirectory(std::string_view database_name,
                                            std::string_view directory) {
  // "memory" and " MEMORY " both select the in-memory database.
  const bool in_memory = platform::SameTextAscii(Trim(database_name), "Memory");
  std::string path = DirectoryPath(directory);
  // An in-memory database keeps an empty path; a disk database without a directory gets the
  // default one.
  if (path.empty() && !in_memory) path = FDefaultDir;
  for (const auto& d : FDirectories) {
    if (d->InMemory() != in_memory) continue;
    // Disk paths name files, whose case matters here; in-memory paths are
    // only names and compare as the registry compares them.
    bool same = in_memory ? platform::SameTextAscii(d->Path(), path) : d->Path() == path;
    if (same) {
      ++d->FUseCount;
      return *d;
    }
  }
  // A new directory starts with a use count of 1, which counts this caller.
  FDirectories.push_back(std::make_unique<TDataDirectory>(*this, std::move(path), in_memory));
  return *FDirectories.back();
}

void TDataSession::CloseDirectory(TDataDirectory& directory) {
  auto it = std::find_if(FDirectories.begin(), FDirectories.end(),
                         [&](const auto& d) { return d.get() == &directory; });
  if (it == FDirectories.end()) return;
  // A directory not in this session's list is ignored. Otherwise the count falls first, and only
  // the caller that brings it to 0 goes on.
  if (--directory.FUseCount > 0) return;
  // The directory leaves the list before CloseAll runs, so even when CloseAll raises, the session
  // no longer holds it.
  std::unique_ptr<TDataDirectory> gone = std::move(*it);
  FDirectories.erase(it);
  gone->CloseAll();  // raises after everything is closed; `gone` frees it
}

void TDataSession::CloseAllDirectories() {
  std::exception_ptr first;
  // Directories close from the last opened to the first. A failure does not stop the loop, and
  // only the first error is raised at the end.
  while (!FDirectories.empty()) {
    std::unique_ptr<TDataDirectory> gone = std::move(FDirectories.back());
    FDirectories.pop_back();
    try {
      gone->CloseAll();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// --- Temporary names -----------------------------------------------------------------

std::string TDataSession::ThreadStem() {
  std::int64_t id = platform::CurrentThreadId();
  // A negative identifier is made positive before cutting. For example, 123456789 gives "12345"
  // and 42 gives "42".
  if (id < 0) id = -id;
  return std::to_string(id).substr(0, 5);
}

std::string TDataSession::TempFileName(std::string_view extension, bool in_memory) {
  const std::string prefix = TempDir() + ThreadStem();
  // Tries counters 0, 1, 2 and so on, for example "/tmp/123450.TMP", until the registry knows no
  // such file of that kind.
  for (std::uint32_t n = 0;; ++n) {
    std::string name = prefix + std::to_string(n);
    name += extension;
    if (!FRegistry->FileExists(name, in_memory)) return name;
  }
}

std::uint32_t TDataSession::NextLockDraw() {
  // A draw function set for tests takes the place of the generator.
  if (FDraw) return FDraw();
  return static_cast<std::uint32_t>(FRandom());
}

// --- The engine's shared session ---------------------------------------------------------

namespace {

std::mutex& EngineMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<TDataSession>& EngineSessionSlot() {
  static std::unique_ptr<TDataSession> session;
  return session;
}

}  // namespace

void StartEngine() {
  std::lock_guard<std::mutex> lock(EngineMutex());
  // A second start keeps the existing session.
  if (!EngineSessionSlot()) EngineSessionSlot() = std::make_unique<TDataSession>();
}

void StopEngine() {
  std::unique_ptr<TDataSession> gone;
  {
    std::lock_guard<std::mutex> lock(EngineMutex());
    // The slot is left empty under the lock, so EngineStarted reports false from here on.
    gone = std::move(EngineSessionSlot());
  }
  // `gone` closes its directories outside the lock.
}

bool EngineStarted() {
  std::lock_guard<std::mutex> lock(EngineMutex());
  return EngineSessionSlot() != nullptr;
}

TDataSession& EngineSession() {
  std::lock_guard<std::mutex> lock(EngineMutex());
  if (!EngineSessionSlot()) RaiseEngineError(RIZODA_NOTINITIALIZED);
  return *EngineSessionSlot();
}

}  // namespace rizoda
