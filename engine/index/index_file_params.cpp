// The text-index parameter chain of slot 32: a list of type-4 pages linked
// through NextPage, read and written whole (parameters change rarely).
#include <algorithm>
#include <array>
#include <cstring>

#include "base/engine_error.h"
#include "engine/index/index_file.h"

namespace rizoda {

void TIndexFile::ReadTextIndexParams(TTextIndexParams& params) {
  if (ParamPage() == 0) {
    params.SetDefaults();
    return;
  }
  std::array<std::uint8_t, kIndexPageSize> image;
  std::int32_t next = ParamPage();
  const auto source = [&]() -> const std::uint8_t* {
    if (next == 0) return nullptr;
    if (!ValidPageNo(next, false))
      RaiseCorrupt(RIZODA_INDEXCORRUPT, "parameter page outside the file", PagePlace(next));
    ReadPageImage(next, false, image.data());
    const TPageHeaderView header(image.data());
    if (header.PageType() != kPageParams)
      RaiseCorrupt(RIZODA_INDEXCORRUPT, "not a parameter page", PagePlace(next));
    next = header.NextPage();
    return image.data() + ph::kEntries;
  };
  DecodeParamPages(source, NextPageNo() - 1, params, TableName());
}

// The pages of the current chain, in order, as far as they are sound: a
// link outside the file, a page of another kind or a loop ends it.
std::vector<std::int32_t> TIndexFile::ParamChain() {
  std::vector<std::int32_t> chain;
  std::array<std::uint8_t, kIndexPageSize> image;
  for (std::int32_t p = ParamPage(); p != 0 && ValidPageNo(p, false);) {
    if (std::find(chain.begin(), chain.end(), p) != chain.end()) break;
    ReadPageImage(p, false, image.data());
    const TPageHeaderView header(image.data());
    if (header.PageType() != kPageParams) break;
    chain.push_back(p);
    p = header.NextPage();
  }
  return chain;
}

bool TIndexFile::WriteTextIndexParams(const TTextIndexParams& params) {
  if (ParamPage() == 0 && params.IsDefault()) return false;
  const auto blocks = EncodeParamPages(params, TableName());
  std::vector<std::int32_t> chain = ParamChain();
  std::vector<std::int32_t> surplus;
  if (chain.size() > blocks.size()) {
    surplus.assign(chain.begin() + static_cast<std::ptrdiff_t>(blocks.size()), chain.end());
    chain.resize(blocks.size());
  }
  while (chain.size() < blocks.size()) chain.push_back(AppendPageNo(false));

  std::array<std::uint8_t, kIndexPageSize> image;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    image.fill(0);
    image[ph::kPageType] = kPageParams;
    PutLEI32(image.data() + ph::kNextPage, i + 1 < chain.size() ? chain[i + 1] : 0);
    std::memcpy(image.data() + ph::kEntries, blocks[i].data(), kPageEntryBytes);
    WritePageImages(chain[i], false, image.data(), 1);
  }
  // Pages the shorter chain no longer needs go to slot 32's free chain, as
  // a disposed page does: no entries, its type kept, linked to the old head.
  for (const std::int32_t p : surplus) {
    image.fill(0);
    image[ph::kPageType] = kPageParams;
    PutLEI32(image.data() + ph::kNextPage, FreePage(kSysTextSlot));
    WritePageImages(p, false, image.data(), 1);
    SetFreePage(kSysTextSlot, p);
  }
  SetParamPage(chain.front());
  return true;
}

}  // namespace rizoda
