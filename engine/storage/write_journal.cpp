#include "engine/storage/write_journal.h"

#include <algorithm>

#include "engine/storage/file_handler.h"

namespace rizoda {

void TWriteJournal::Before(TFileHandler& file, std::uint64_t offset, std::size_t count) {
  const std::uint64_t size = file.Size();
  if (std::none_of(FSizes.begin(), FSizes.end(), [&](const TSize& s) { return s.File == &file; })) {
    FSizes.push_back({&file, size});
  }
  if (offset >= size) return;
  const std::uint64_t end = count == 0 ? size : std::min<std::uint64_t>(size, offset + count);
  const auto length = static_cast<std::size_t>(end - offset);
  const std::size_t first = FBytes.size();
  FBytes.resize(first + length);
  std::size_t got = file.ReadAt(offset, FBytes.data() + first, length, true);
  FBytes.resize(first + got);
  FEntries.push_back({&file, offset, first, got});
}

bool TWriteJournal::RollBack() noexcept {
  bool ok = true;
  for (auto e = FEntries.rbegin(); e != FEntries.rend(); ++e) {
    try {
      e->File->WriteAt(e->Offset, FBytes.data() + e->First, e->Count);
    } catch (...) {
      ok = false;
    }
  }
  for (const TSize& s : FSizes) {
    try {
      if (s.File->Size() > s.Size) s.File->Truncate(s.Size);
    } catch (...) {
      ok = false;
    }
  }
  Clear();
  return ok;
}

void TWriteJournal::Clear() {
  FEntries.clear();
  FSizes.clear();
  FBytes.clear();
}

}  // namespace rizoda
