/*
 * Implements the handle list, the byte-range lock table and the mapping of hook errors into
 * TFileResult codes, leaving the real storage work to the virtual hooks of each kind of file.
 * Every operation takes the recursive section, except ReadAt and WriteAt, which go through
 * Transfer. The first Create or Open calls the storage hook and later opens only add a handle; the
 * last CloseHandle empties the lock table and closes the storage.
 */
#include "engine/storage/abstract_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/engine_error.h"

namespace rizoda {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Largest position a signed 64-bit offset can hold; a locked range's inclusive end must not pass
// it.
constexpr std::uint64_t kMaxPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// One counter for every file of the process, atomic because different files hold different
// sections; the first number is 1 and numbers only grow.
int NextHandleNumber() {
  static std::atomic<int> counter{0};
  return ++counter;
}

TFileResult BadHandle() {
  return TFileResult::Failure(RIZODA_OSEBADF, EBADF);
}

}  // namespace

TAbstractFile::TAbstractFile(std::string name) : FName(std::move(name)) {}

TAbstractFile::~TAbstractFile() = default;

int TAbstractFile::OpenCount() const {
  Guard guard(FSection);
  return static_cast<int>(FHandles.size());
}

// The section is recursive, so CloseHandle and LockRange can call this while already holding it.
int TAbstractFile::FindHandle(int handle) const {
  Guard guard(FSection);
  for (std::size_t i = 0; i < FHandles.size(); ++i) {
    if (FHandles[i] == handle) return static_cast<int>(i);
  }
  return -1;
}

// Takes no lock itself: its callers, Create and Open, hold the section.
int TAbstractFile::AddHandle() {
  int number = NextHandleNumber();
  FHandles.push_back(number);
  return number;
}

TFileResult TAbstractFile::Size() {
  Guard guard(FSection);
  std::uint64_t size = 0;
  if (int error = SizeStorage(&size); error != 0) return TFileResult::FromOsError(error);
  return TFileResult::Success(static_cast<std::int64_t>(size));
}

TFileResult TAbstractFile::Create(bool temporary) {
  Guard guard(FSection);
  if (!FHandles.empty()) return TFileResult::Failure(RIZODA_OSEACCES, EBUSY);
  // Flags are set before CreateStorage because the hook may change FReadOnly and FNoLocking.
  FTemporary = temporary;
  FReadOnly = false;
  FNoLocking = false;
  FExclusive = true;
  TFileResult r = CreateStorage();
  if (!r.Ok()) return r;
  return TFileResult::Success(AddHandle());
}

TFileResult TAbstractFile::Open(bool exclusive, bool read_only, bool temporary) {
  Guard guard(FSection);
  // Only the first opener sets the flags and opens the storage; a later opener's arguments are
  // ignored. A failed first open adds no handle.
  if (FHandles.empty()) {
    FTemporary = temporary;
    FExclusive = exclusive;
    FReadOnly = read_only;
    FNoLocking = false;
    TFileResult r = OpenStorage(exclusive, read_only);
    if (!r.Ok()) return r;
  }
  return TFileResult::Success(AddHandle());
}

TFileResult TAbstractFile::CloseHandle(int handle) {
  Guard guard(FSection);
  int index = FindHandle(handle);
  if (index < 0) return BadHandle();
  // Locks go before the handle does, and the handle is removed even when closing the storage then
  // fails.
  ReleaseLocksOf(handle);
  FHandles.erase(FHandles.begin() + index);
  if (!FHandles.empty()) return TFileResult::Success();
  FLocks.clear();
  int error = CloseStorage();
  return error == 0 ? TFileResult::Success() : TFileResult::Failure(RIZODA_WRITEERR, error);
}

TFileResult TAbstractFile::Rename(const std::string& new_name) {
  Guard guard(FSection);
  if (!FHandles.empty()) return TFileResult::Failure(RIZODA_OSEACCES, EBUSY);
  if (int error = RenameStorage(new_name); error != 0) return TFileResult::FromOsError(error);
  FName = new_name;
  return TFileResult::Success();
}

TFileResult TAbstractFile::Delete() {
  Guard guard(FSection);
  if (!FHandles.empty()) return TFileResult::Failure(RIZODA_OSEACCES, EBUSY);
  if (int error = DeleteStorage(); error != 0) return TFileResult::FromOsError(error);
  return TFileResult::Success();
}

TFileResult TAbstractFile::Flush() {
  Guard guard(FSection);
  int error = FlushStorage();
  return error == 0 ? TFileResult::Success() : TFileResult::Failure(RIZODA_WRITEERR, error);
}

bool TAbstractFile::LockRange(int handle, std::uint64_t offset, std::uint64_t length) {
  Guard guard(FSection);
  if (FindHandle(handle) < 0) return false;
  // Rejects a length of 0 and any range whose inclusive end passes kMaxPosition, tested without
  // overflowing: offset kMaxPosition with length 1 passes, with length 2 it fails.
  if (length == 0 || length - 1 > kMaxPosition || offset > kMaxPosition - (length - 1)) {
    return false;
  }
  std::uint64_t end = offset + (length - 1);
  for (const TLockedRange& held : FLocks) {
    // Inclusive ends: held [10, 19] blocks offset 19 length 5 (end 23), while offset 20 is
    // adjacent and allowed.
    if (offset <= held.End && held.Offset <= end) return false;
  }
  // The range is recorded only after the operating system grants it; with FNoLocking the table
  // alone decides.
  if (!FNoLocking && LockStorage(offset, length) != 0) return false;
  FLocks.push_back({offset, end, length, handle});
  return true;
}

bool TAbstractFile::UnlockRange(std::uint64_t offset, std::uint64_t length) {
  Guard guard(FSection);
  // Matches any handle's range with exactly this offset and length; when the system unlock fails,
  // the entry stays held.
  auto it = std::find_if(FLocks.begin(), FLocks.end(), [&](const TLockedRange& held) {
    return held.Offset == offset && held.Length == length;
  });
  if (it == FLocks.end()) return false;
  if (!FNoLocking && UnlockStorage(offset, length) != 0) return false;
  FLocks.erase(it);
  return true;
}

void TAbstractFile::ReleaseLocksOf(int handle) {
  for (auto it = FLocks.begin(); it != FLocks.end();) {
    if (it->Handle != handle) {
      ++it;
      continue;
    }
    // Unlock errors are not reported here; the entry is dropped in any case.
    if (!FNoLocking) UnlockStorage(it->Offset, it->Length);
    it = FLocks.erase(it);
  }
}

TFileResult TAbstractFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  const platform::TIoResult r = Transfer([&] { return ReadStorage(offset, buffer, count); });
  if (r.Error != 0) return TFileResult::Failure(RIZODA_READERR, r.Error);
  return TFileResult::Success(static_cast<std::int64_t>(r.Bytes));
}

TFileResult TAbstractFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
  // Returns before the hook, so a zero-byte write never reaches the storage.
  if (count == 0) return TFileResult::Success();
  const platform::TIoResult r = Transfer([&] { return WriteStorage(offset, buffer, count); });
  if (r.Error != 0) return TFileResult::Failure(RIZODA_WRITEERR, r.Error);
  return TFileResult::Success(static_cast<std::int64_t>(r.Bytes));
}

TFileResult TAbstractFile::Truncate(std::uint64_t size) {
  Guard guard(FSection);
  int error = TruncateStorage(size);
  return error == 0 ? TFileResult::Success() : TFileResult::Failure(RIZODA_WRITEERR, error);
}

std::size_t TAbstractFile::LockCount() const {
  Guard guard(FSection);
  return FLocks.size();
}

}  // namespace rizoda
