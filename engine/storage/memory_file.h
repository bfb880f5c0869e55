// An in-memory file of the file layer, for the tables of the in-memory
// database ("Memory"). It lives in the registry from its creation until it is
// deleted (or the process ends), so an in-memory table survives closing and
// reopening; a temporary one goes at its last close.
//
// The contents are a buffer grown in steps of 4096 bytes; every byte past the
// end of the file is kept zero, so a write beyond the end leaves zeros in the
// gap, as a disk file does. Locks are only the table of held ranges
// (abstract_file.h), which succeeds or fails at once. Flushing always
// succeeds.
//
// Owned by the registry (TFileList); thread safety as TAbstractFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/abstract_file.h"

namespace rizoda {

class TMemoryFile final : public TAbstractFile {
 public:
  // Growth step of the contents' buffer.
  static constexpr std::size_t kGrowthStep = 4096;

  explicit TMemoryFile(std::string name);
  ~TMemoryFile() override;

  bool InMemory() const override { return true; }
  // Bytes reserved for the contents (a multiple of kGrowthStep).
  std::size_t Capacity() const;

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
  // Makes the buffer hold at least `size` bytes; ENOMEM when it cannot.
  int Reserve(std::uint64_t size);

  std::vector<std::uint8_t> FData;  // size() is the capacity
  std::uint64_t FSize = 0;
};

}  // namespace rizoda
