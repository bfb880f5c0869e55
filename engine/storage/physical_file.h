// A disk file of the file layer: one operating-system file opened once per
// process and shared by all its openers (see abstract_file.h).
//
// Opening (first opener): the file's mode is read first; a file without any
// write bit (the read-only attribute) opens for reading with no locking at
// all. Otherwise it opens for reading and writing, shared or exclusive, with
// the share mode held as the lock byte at 2^32 (platform/file_system.h); when
// that fails for a reason other than a sharing conflict, it is tried once more
// for reading only, and the file is then read-only. Creating opens the file
// exclusively and empties it. A temporary file's name is removed at the last
// close.
//
// Owned by the registry (TFileList); thread safety as TAbstractFile.
#pragma once

#include <memory>
#include <string>

#include "engine/storage/abstract_file.h"
#include "platform/file_system.h"

namespace rizoda {

class TPhysicalFile final : public TAbstractFile {
 public:
  explicit TPhysicalFile(std::string name);
  ~TPhysicalFile() override;

  bool InMemory() const override { return false; }

 protected:
  TFileResult OpenStorage(bool exclusive, bool read_only) override;
  TFileResult CreateStorage() override;
  int CloseStorage() override;
  platform::TIoResult ReadStorage(std::uint64_t offset, void* buffer, std::size_t count) override;
  platform::TIoResult WriteStorage(std::uint64_t offset, const void* buffer,
                                   std::size_t count) override;
  int TruncateStorage(std::uint64_t size) override;
  int SizeStorage(std::uint64_t* size) override;
  int FlushStorage() override;
  int LockStorage(std::uint64_t offset, std::uint64_t length) override;
  int UnlockStorage(std::uint64_t offset, std::uint64_t length) override;
  int RenameStorage(const std::string& new_name) override;
  int DeleteStorage() override;

 private:
  // The operating-system file, shared by every opener; null while closed.
  std::unique_ptr<platform::TOsFile> FOs;
};

}  // namespace rizoda
