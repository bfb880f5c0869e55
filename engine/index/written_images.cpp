/*
 * Keeps up to kCapacity page images in three parallel vectors indexed by place: the page number (0
 * for a free place), the clock value of the place's last write, and kIndexPageSize bytes of image.
 * Storage is allocated on the first Remember, so Find, Patch and Count on a fresh object see no
 * places at all. Find and Patch search the places linearly by page number, Remember reuses or
 * evicts a place, and Forget and Clear only zero page numbers, keeping the memory.
 */
#include "engine/index/written_images.h"

#include <algorithm>
#include <cstring>

#include "engine/index/index_file_layout.h"

namespace rizoda {

const std::uint8_t* TWrittenImages::Find(std::int32_t page_no) const {
  // Page 0 can never be kept, because 0 marks a free place; asking for it would otherwise return a
  // free place's stale bytes.
  if (page_no == 0) return nullptr;
  const auto it = std::find(FPageNos.begin(), FPageNos.end(), page_no);
  if (it == FPageNos.end()) return nullptr;
  return FImages.data() + static_cast<std::size_t>(it - FPageNos.begin()) * kIndexPageSize;
}

void TWrittenImages::Remember(std::int32_t page_no, const std::uint8_t* image) {
  if (page_no == 0) return;
  if (FPageNos.empty()) {
    FPageNos.assign(kCapacity, 0);
    FWritten.assign(kCapacity, 0);
    FImages.resize(kCapacity * kIndexPageSize);
  }
  auto place = std::find(FPageNos.begin(), FPageNos.end(), page_no);
  // Place chosen in this order: the page's own place, then any free place, then the least recently
  // written one.
  if (place == FPageNos.end()) place = std::find(FPageNos.begin(), FPageNos.end(), 0);
  std::size_t at = static_cast<std::size_t>(place - FPageNos.begin());
  if (place == FPageNos.end()) {
    // Every place is taken: the smallest clock value wins, e.g. places last written at clock 3, 9
    // and 12 give up the one at 3.
    at = static_cast<std::size_t>(std::min_element(FWritten.begin(), FWritten.end()) -
                                  FWritten.begin());
  }
  FPageNos[at] = page_no;
  FWritten[at] = ++FClock;
  std::memcpy(FImages.data() + at * kIndexPageSize, image, kIndexPageSize);
}

bool TWrittenImages::Patch(std::int32_t page_no, std::size_t offset, const std::uint8_t* bytes,
                           std::size_t count) {
  if (page_no == 0) return false;
  const auto it = std::find(FPageNos.begin(), FPageNos.end(), page_no);
  if (it == FPageNos.end()) return false;
  const auto at = static_cast<std::size_t>(it - FPageNos.begin());
  FWritten[at] = ++FClock;
  // The caller keeps offset + count within one page image. Patching also counts as a write, so a
  // page rewritten in part is not evicted first.
  std::memcpy(FImages.data() + at * kIndexPageSize + offset, bytes, count);
  return true;
}

void TWrittenImages::Forget(std::int32_t first, std::size_t count) {
  // Computed in 64 bits so first + count cannot overflow; first 5 with count 3 forgets pages 5, 6
  // and 7.
  const std::int64_t last = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(count);
  for (std::int32_t& n : FPageNos) {
    if (n != 0 && n >= first && n < last) n = 0;
  }
}

void TWrittenImages::Clear() {
  // Places become free but FWritten and the image bytes stay allocated; the next Remember
  // overwrites them.
  std::fill(FPageNos.begin(), FPageNos.end(), 0);
}

std::size_t TWrittenImages::Count() const {
  return static_cast<std::size_t>(
      std::count_if(FPageNos.begin(), FPageNos.end(), [](std::int32_t n) { return n != 0; }));
}

}  // namespace rizoda
