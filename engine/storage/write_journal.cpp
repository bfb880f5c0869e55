#include "engine/storage/write_journal.h"

#include <algorithm>

#include "engine/storage/file_handler.h"
#include "engine/storage/table_journal.h"

namespace rizoda {

void TWriteJournal::Before(TFileHandler& file, std::uint64_t offset, std::size_t count) {
  // The length is asked once per file and then followed write by write.
  auto known =
      std::find_if(FSizes.begin(), FSizes.end(), [&](const TSize& s) { return s.File == &file; });
  if (known == FSizes.end()) {
    const std::uint64_t size = file.Size();
    FSizes.push_back({&file, size, size});
    known = FSizes.end() - 1;
    if (FDisk != nullptr) FDisk->Length(file, size);
  }
  // Bytes past the file's old length need no saving: the rollback cuts the
  // file back to that length.
  const std::uint64_t size = std::min(known->Current, known->Size);
  known->Current = count == 0 ? offset : std::max<std::uint64_t>(known->Current, offset + count);
  const std::uint64_t write_end = count == 0 ? UINT64_MAX : offset + count;
  if (offset < size) {
    const std::uint64_t end = std::min<std::uint64_t>(size, write_end);
    const auto length = static_cast<std::size_t>(end - offset);
    // A range saved before holds the older bytes already: rolled back last,
    // they win.
    const bool saved = std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) {
      return e.File == &file && e.Offset <= offset && offset + length <= e.Offset + e.Count;
    });
    if (!saved) {
      const std::size_t first = FBytes.size();
      FBytes.resize(first + length);
      if (const TEntry* k = Known(file, offset, length)) {
        std::copy_n(FKnownBytes.data() + k->First + (offset - k->Offset), length,
                    FBytes.data() + first);
      } else {
        const std::size_t got = file.ReadAt(offset, FBytes.data() + first, length, true);
        FBytes.resize(first + got);
      }
      FEntries.push_back({&file, offset, first, FBytes.size() - first});
      if (FDisk != nullptr)
        FDisk->Bytes(file, offset, FBytes.data() + first, FBytes.size() - first);
    }
  }
  ForgetKnown(file, offset, write_end);
}

void TWriteJournal::Observe(TFileHandler& file, std::uint64_t offset, const void* data,
                            std::size_t count) {
  if (count == 0 || !FObserving) return;
  ForgetKnown(file, offset, offset + count);
  const std::size_t first = FKnownBytes.size();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  FKnownBytes.insert(FKnownBytes.end(), bytes, bytes + count);
  FKnown.push_back({&file, offset, first, count});
}

const TWriteJournal::TEntry* TWriteJournal::Known(const TFileHandler& file, std::uint64_t offset,
                                                  std::size_t count) const {
  for (const TEntry& k : FKnown) {
    if (k.File == &file && k.Offset <= offset && offset + count <= k.Offset + k.Count) return &k;
  }
  return nullptr;
}

void TWriteJournal::ForgetKnown(const TFileHandler& file, std::uint64_t offset, std::uint64_t end) {
  std::erase_if(FKnown, [&](const TEntry& k) {
    return k.File == &file && k.Offset < end && offset < k.Offset + k.Count;
  });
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
  if (FDisk != nullptr) FDisk->RolledBack(ok);
  Clear();
  return ok;
}

void TWriteJournal::Commit() {
  if (FDisk != nullptr) FDisk->Commit();
  Clear();
}

void TWriteJournal::Clear() {
  FEntries.clear();
  FSizes.clear();
  FBytes.clear();
  FKnown.clear();
  FKnownBytes.clear();
}

}  // namespace rizoda
