#include "engine/storage/physical_file.h"

#include <cerrno>
#include <utility>

namespace rizoda {

// Transfers are pread and pwrite on FOs, which is set before the first
// handle is handed out and reset only when the last one closes.
TPhysicalFile::TPhysicalFile(std::string name) : TAbstractFile(std::move(name)) {
  FTransfersOutsideSection = true;
}

// The registry closes every handle first; a file still open here (the
// registry torn down at exit) is closed by FOs's destructor.
TPhysicalFile::~TPhysicalFile() = default;

TFileResult TPhysicalFile::OpenStorage(bool exclusive, bool read_only) {
  platform::TFileSystem& fs = platform::FileSystem();
  platform::TFileInfo info;
  if (int error = fs.Stat(Name(), &info); error != 0) return TFileResult::FromOsError(error);
  FReadOnly = read_only;
  if (info.ReadOnly) {
    FReadOnly = true;
    FNoLocking = true;
  }
  platform::TOpenOptions options;
  options.Write = !FReadOnly;
  options.Share = FNoLocking  ? platform::TShareMode::kNone
                  : exclusive ? platform::TShareMode::kExclusive
                              : platform::TShareMode::kShared;
  options.DeleteOnClose = Temporary();
  int error = fs.Open(Name(), options, &FOs);
  // Write access refused (a file of another user, a read-only share): the
  // file can still be read. A sharing conflict stays a conflict.
  if (error != 0 && !FReadOnly && error != EBUSY) {
    options.Write = false;
    if (fs.Open(Name(), options, &FOs) == 0) {
      error = 0;
      FReadOnly = true;
    }
  }
  if (error != 0) return TFileResult::FromOsError(error);
  return TFileResult::Success();
}

TFileResult TPhysicalFile::CreateStorage() {
  platform::TOpenOptions options;
  options.Write = true;
  options.Create = true;
  options.Share = platform::TShareMode::kExclusive;
  options.DeleteOnClose = Temporary();
  int error = platform::FileSystem().Open(Name(), options, &FOs);
  return error == 0 ? TFileResult::Success() : TFileResult::FromOsError(error);
}

int TPhysicalFile::CloseStorage() {
  if (!FOs) return 0;
  int error = FOs->Close();
  FOs.reset();
  return error;
}

platform::TIoResult TPhysicalFile::ReadStorage(std::uint64_t offset, void* buffer,
                                               std::size_t count) {
  if (!FOs) return {0, EBADF};
  return FOs->ReadAt(offset, buffer, count);
}

platform::TIoResult TPhysicalFile::WriteStorage(std::uint64_t offset, const void* buffer,
                                                std::size_t count) {
  if (!FOs) return {0, EBADF};
  return FOs->WriteAt(offset, buffer, count);
}

int TPhysicalFile::TruncateStorage(std::uint64_t size) {
  return FOs ? FOs->Truncate(size) : EBADF;
}

int TPhysicalFile::SizeStorage(std::uint64_t* size) {
  return FOs ? FOs->Size(size) : EBADF;
}

int TPhysicalFile::FlushStorage() {
  return FOs ? FOs->Sync() : EBADF;
}

int TPhysicalFile::LockStorage(std::uint64_t offset, std::uint64_t length) {
  return FOs ? FOs->Lock(offset, length) : EBADF;
}

int TPhysicalFile::UnlockStorage(std::uint64_t offset, std::uint64_t length) {
  return FOs ? FOs->Unlock(offset, length) : EBADF;
}

int TPhysicalFile::RenameStorage(const std::string& new_name) {
  return platform::FileSystem().Rename(Name(), new_name);
}

int TPhysicalFile::DeleteStorage() {
  return platform::FileSystem().Delete(Name());
}

}  // namespace rizoda
