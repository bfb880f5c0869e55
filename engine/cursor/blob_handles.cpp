/*
 * Keeps the open BLOB buffers in a list keyed by negative handles, searched linearly. Add draws
 * handles from a wrapping counter and skips any still in use. Free and FreeOfRecord erase entries,
 * Discard drops unused buffers and reverts changed ones, and ChangedOutside reports a pending
 * change on another record.
 */
#include "engine/cursor/blob_handles.h"

#include <algorithm>

namespace rizoda {

TBlobBuffer* TBlobHandles::Find(std::int32_t handle) const {
  if (handle >= 0) return nullptr;
  for (const TOpen& open : FOpen)
    if (open.Handle == handle) return open.Blob.get();
  return nullptr;
}

std::int32_t TBlobHandles::Add(std::unique_ptr<TBlobBuffer> blob) {
  if (Full()) return 0;
  std::int32_t handle = 0;
  do {
    // Example: FLast 2147483647 wraps to 1, giving handle -1. The loop ends because at most
    // kMaxOpen handles are in use.
    FLast = FLast == 2147483647 ? 1 : FLast + 1;
    handle = -FLast;
  } while (Find(handle) != nullptr);
  FOpen.push_back({handle, std::move(blob)});
  return handle;
}

void TBlobHandles::Free(std::int32_t handle) noexcept {
  for (auto it = FOpen.begin(); it != FOpen.end(); ++it) {
    if (it->Handle == handle) {
      FOpen.erase(it);
      return;
    }
  }
}

void TBlobHandles::FreeOfRecord(std::int32_t record_no) noexcept {
  std::erase_if(FOpen, [&](const TOpen& open) { return open.Blob->RecordNo() == record_no; });
}

void TBlobHandles::Discard() noexcept {
  std::erase_if(FOpen, [](const TOpen& open) { return open.Blob->OpenCount() == 0; });
  for (TOpen& open : FOpen)
    if (open.Blob->Modified()) open.Blob->Revert();
}

std::int32_t TBlobHandles::ChangedOutside(std::int32_t a, std::int32_t b) const {
  for (const TOpen& open : FOpen) {
    const std::int32_t record_no = open.Blob->RecordNo();
    if (open.Blob->Modified() && record_no != a && record_no != b) return record_no;
  }
  return 0;
}

}  // namespace rizoda
