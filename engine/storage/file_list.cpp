/*
 * Every registered file object lives in one vector that the registry owns and FLock guards.
 * Operations on a name normalize it, take the lock and look the file up by name and kind with
 * Find; closing looks the file up by its pointer with IndexOf. The sharing checks compare the
 * object's open count and exclusivity before it is asked to Create, Open, CloseHandle, Rename or
 * Delete. An object enters the vector only after its first create or open succeeds. It leaves when
 * deleted, or at a last close that frees it. A name that is not registered falls through to the
 * platform file system.
 */
#include "engine/storage/file_list.h"

#include <cerrno>
#include <utility>

#include "base/engine_error.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

using Guard = std::lock_guard<std::mutex>;

// The in-process sharing failure: engine code RIZODA_OSEACCES with EBUSY as its errno, the pair
// the error mapping treats as a share-mode conflict.
TFileResult SharingViolation() {
  return TFileResult::Failure(RIZODA_OSEACCES, EBUSY);
}

}  // namespace

TFileList::TFileList() = default;

// Each object closes its operating-system file (removing a temporary one) as
// it goes.
TFileList::~TFileList() = default;

TFileList& TFileList::Global() {
  // Function-local static initialisation runs once even when several threads call first, so every
  // caller gets the same registry.
  static TFileList* list = new TFileList;  // never destroyed: files close with the process
  return *list;
}

// Strips bytes up to and including the blank from both ends. The unsigned cast keeps bytes of 0x80
// and above, such as double-byte characters, from counting as control bytes. Example: "  a.dat\t"
// becomes "a.dat"; a name of blanks only becomes empty.
std::string TFileList::NormalizeName(std::string_view name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ') --end;
  return std::string(name.substr(begin, end - begin));
}

// Linear scan, called with FLock held. The kind must match first, so a disk file and an in-memory
// file may share a name; the first match wins.
int TFileList::Find(const std::string& name, bool in_memory) const {
  for (std::size_t i = 0; i < FFiles.size(); ++i) {
    const TAbstractFile& f = *FFiles[i];
    if (f.InMemory() != in_memory) continue;
    if (in_memory ? platform::SameTextAscii(f.Name(), name) : f.Name() == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Identity by address: a pointer to an object that is not in the vector gives -1.
int TFileList::IndexOf(const TAbstractFile* file) const {
  for (std::size_t i = 0; i < FFiles.size(); ++i) {
    if (FFiles[i].get() == file) return static_cast<int>(i);
  }
  return -1;
}

TFileResult TFileList::CreateFile(const std::string& name, bool in_memory, bool temporary,
                                  TOpenedFile* opened) {
  *opened = {};
  // Normalized before the lock is taken, so the lock covers only the lookup and the file work.
  const std::string key = NormalizeName(name);
  Guard guard(FLock);
  int index = Find(key, in_memory);
  if (index >= 0) {
    TAbstractFile* file = FFiles[static_cast<std::size_t>(index)].get();
    // A registered file that is closed is created again on the same object; an open one is
    // refused.
    if (file->OpenCount() > 0) return SharingViolation();
    TFileResult r = file->Create(temporary);
    if (r.Ok()) *opened = {file, static_cast<int>(r.Value), false, false};
    return r;
  }
  std::unique_ptr<TAbstractFile> file;
  if (in_memory) {
    file = std::make_unique<TMemoryFile>(key);
  } else {
    file = std::make_unique<TPhysicalFile>(key);
  }
  TFileResult r = file->Create(temporary);
  if (!r.Ok()) return r;  // a file that failed is never registered
  *opened = {file.get(), static_cast<int>(r.Value), false, false};
  FFiles.push_back(std::move(file));
  return r;
}

TFileResult TFileList::OpenFile(const std::string& name, bool in_memory, bool temporary,
                                bool exclusive, bool read_only, TOpenedFile* opened) {
  *opened = {};
  const std::string key = NormalizeName(name);
  Guard guard(FLock);
  int index = Find(key, in_memory);
  TAbstractFile* file = nullptr;
  std::unique_ptr<TAbstractFile> fresh;
  if (index >= 0) {
    file = FFiles[static_cast<std::size_t>(index)].get();
    // Refused when handles are open and either the holder or this request is exclusive; two shared
    // requests add a handle to the same object.
    if (file->OpenCount() > 0 && (file->Exclusive() || exclusive)) return SharingViolation();
  } else if (in_memory) {
    return TFileResult::Failure(RIZODA_OSENOENT, ENOENT);
  } else {
    // A disk file that is not registered gets a fresh object owned locally until Open succeeds. On
    // failure it is destroyed on return and never registered.
    fresh = std::make_unique<TPhysicalFile>(key);
    file = fresh.get();
  }
  TFileResult r = file->Open(exclusive, read_only, temporary);
  if (!r.Ok()) return r;
  *opened = {file, static_cast<int>(r.Value), file->ReadOnly(), file->NoLocking()};
  if (fresh) FFiles.push_back(std::move(fresh));
  return r;
}

TFileResult TFileList::CloseFile(TAbstractFile* file, int handle) {
  Guard guard(FLock);
  return CloseLocked(file, handle);
}

// The body of CloseFile for a caller that already holds FLock. A pointer that is not registered
// gives EBADF without touching the object.
TFileResult TFileList::CloseLocked(TAbstractFile* file, int handle) {
  int index = IndexOf(file);
  if (index < 0) return TFileResult::Failure(RIZODA_OSEBADF, EBADF);
  TFileResult r = file->CloseHandle(handle);
  // The erase destroys the object, so `file` must not be used after it. A closed in-memory file
  // that is not temporary stays registered and keeps its contents. The close result is returned
  // either way.
  if (file->OpenCount() == 0 && (!file->InMemory() || file->Temporary())) {
    FFiles.erase(FFiles.begin() + index);
  }
  return r;
}

TFileResult TFileList::RenameFile(const std::string& name, bool in_memory,
                                  const std::string& new_name) {
  const std::string key = NormalizeName(name);
  const std::string new_key = NormalizeName(new_name);
  Guard guard(FLock);
  int index = Find(key, in_memory);
  if (index >= 0 && FFiles[static_cast<std::size_t>(index)]->OpenCount() > 0) {
    return SharingViolation();
  }
  if (in_memory) {
    if (index < 0) return TFileResult::Failure(RIZODA_OSENOENT, ENOENT);
    int other = Find(new_key, true);
    // other == index lets a file take a name that differs from its own only in letter case,
    // because in-memory names match case-insensitively.
    if (other >= 0 && other != index) return TFileResult::FromOsError(EEXIST);
    return FFiles[static_cast<std::size_t>(index)]->Rename(new_key);
  }
  if (index >= 0) return FFiles[static_cast<std::size_t>(index)]->Rename(new_key);
  // A disk file that is not registered is renamed by the file system, and its errno maps through
  // FromOsError.
  int error = platform::FileSystem().Rename(key, new_key);
  return error == 0 ? TFileResult::Success() : TFileResult::FromOsError(error);
}

TFileResult TFileList::DeleteFile(const std::string& name, bool in_memory) {
  const std::string key = NormalizeName(name);
  Guard guard(FLock);
  int index = Find(key, in_memory);
  if (index >= 0) {
    TAbstractFile* file = FFiles[static_cast<std::size_t>(index)].get();
    if (file->OpenCount() > 0) return SharingViolation();
    TFileResult r = file->Delete();
    // The file is unregistered only when the delete succeeded, so after a failed delete the object
    // stays registered and usable.
    if (r.Ok()) FFiles.erase(FFiles.begin() + index);
    return r;
  }
  if (in_memory) return TFileResult::Failure(RIZODA_OSENOENT, ENOENT);
  int error = platform::FileSystem().Delete(key);
  return error == 0 ? TFileResult::Success() : TFileResult::FromOsError(error);
}

bool TFileList::FileExists(const std::string& name, bool in_memory) {
  const std::string key = NormalizeName(name);
  Guard guard(FLock);
  if (Find(key, in_memory) >= 0) return true;
  // An empty disk name is answered without asking the file system.
  if (in_memory || key.empty()) return false;
  platform::TFileInfo info;
  // Stat must succeed and report a regular file, so a directory of that name counts as absent.
  return platform::FileSystem().Stat(key, &info) == 0 && info.IsRegular;
}

std::size_t TFileList::Count() const {
  Guard guard(FLock);
  return FFiles.size();
}

}  // namespace rizoda
