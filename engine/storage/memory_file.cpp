/*
 * Keeps a file's contents in a zero-filled byte vector, FData, whose size is the capacity, while
 * FSize is the file's length. Writes grow the vector through Reserve in 4096-byte steps.
 * Truncation shrinks it to the rounded-up length and zeroes the bytes past it, so a later read or
 * write beyond the old end finds zeros. Creating, deleting and the last close of a temporary file
 * empty both fields; opening, flushing, locking and renaming have nothing to do and succeed.
 */
#include "engine/storage/memory_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace rizoda {

TMemoryFile::TMemoryFile(std::string name) : TAbstractFile(std::move(name)) {}

TMemoryFile::~TMemoryFile() = default;

std::size_t TMemoryFile::Capacity() const {
  const auto guard = Section();
  return FData.size();
}

// Rounds up to a multiple of kGrowthStep, so a size of 5000 gives 8192. Sizes above kLimit are
// refused before rounding, so the rounded value stays within PTRDIFF_MAX; allocation failures from
// resize come back as ENOMEM.
int TMemoryFile::Reserve(std::uint64_t size) {
  if (size <= FData.size()) return 0;
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(PTRDIFF_MAX) - kGrowthStep;
  if (size > kLimit) return ENOMEM;
  std::uint64_t capacity = (size + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  try {
    FData.resize(static_cast<std::size_t>(capacity), 0);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::length_error&) {
    return ENOMEM;
  }
  return 0;
}

TFileResult TMemoryFile::OpenStorage(bool, bool) {
  return TFileResult::Success();
}

TFileResult TMemoryFile::CreateStorage() {
  FData.clear();
  FData.shrink_to_fit();
  FSize = 0;
  return TFileResult::Success();
}

int TMemoryFile::CloseStorage() {
  // The contents stay for the next opener; a temporary file goes with its
  // last handle.
  if (Temporary()) CreateStorage();
  return 0;
}

platform::TIoResult TMemoryFile::ReadStorage(std::uint64_t offset, void* buffer,
                                             std::size_t count) {
  // A read at or past the end returns zero bytes; otherwise it is cut at FSize: with FSize 100,
  // offset 90 and count 50, 10 bytes are copied.
  if (offset >= FSize) return {0, 0};
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, FSize - offset));
  if (n > 0) std::memcpy(buffer, FData.data() + offset, n);
  return {n, 0};
}

platform::TIoResult TMemoryFile::WriteStorage(std::uint64_t offset, const void* buffer,
                                              std::size_t count) {
  // Refuses an end that would overflow 64 bits.
  if (count > UINT64_MAX - offset) return {0, EFBIG};
  std::uint64_t end = offset + count;
  if (int error = Reserve(end); error != 0) return {0, error};
  std::memcpy(FData.data() + offset, buffer, count);
  // A write wholly inside the file leaves FSize as it was.
  FSize = std::max(FSize, end);
  return {count, 0};
}

int TMemoryFile::TruncateStorage(std::uint64_t size) {
  if (size > FSize) {
    if (int error = Reserve(size); error != 0) return error;
  } else {
    // Cut the buffer to the new length; keep the bytes past the end zero.
    std::fill(FData.begin() + static_cast<std::ptrdiff_t>(size), FData.end(), 0);
    // Shrinking to 5000 keeps 8192 bytes; shrinking to 0 frees the buffer.
    std::size_t capacity =
        static_cast<std::size_t>((size + kGrowthStep - 1) / kGrowthStep * kGrowthStep);
    FData.resize(capacity);
    FData.shrink_to_fit();
  }
  FSize = size;
  return 0;
}

int TMemoryFile::SizeStorage(std::uint64_t* size) {
  *size = FSize;
  return 0;
}

int TMemoryFile::FlushStorage() {
  return 0;
}
int TMemoryFile::LockStorage(std::uint64_t, std::uint64_t) {
  return 0;
}
int TMemoryFile::UnlockStorage(std::uint64_t, std::uint64_t) {
  return 0;
}
int TMemoryFile::RenameStorage(const std::string&) {
  return 0;
}

int TMemoryFile::DeleteStorage() {
  CreateStorage();
  return 0;
}

}  // namespace rizoda
