#include "engine/storage/write_journal.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_compare.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/table_journal.h"

namespace rizoda {

namespace {

// Runs of changed bytes closer than this are one journal record (a record's
// head is 20 bytes).
constexpr std::size_t kJoin = 24;

// A witness: at most this many bytes, within one page of this size.
constexpr std::size_t kWitnessMax = TTableJournal::kWitnessMax;
constexpr std::uint64_t kWitnessPage = TTableJournal::kWitnessPage;

// Appends to `saved` the `length` bytes of `file` at `offset` as they are
// now: from `known` (bytes read under the write lock) when it has them,
// else from the file, which may hold fewer at its end. Returns how many.
std::size_t AppendOldBytes(std::vector<std::uint8_t>& saved, const std::uint8_t* known,
                           TFileHandler& file, std::uint64_t offset, std::size_t length) {
  if (known != nullptr) {
    saved.insert(saved.end(), known, known + length);
    return length;
  }
  const std::size_t first = saved.size();
  saved.resize(first + length);
  const std::size_t got = file.ReadAt(offset, saved.data() + first, length, true);
  saved.resize(first + got);
  return got;
}

}  // namespace

void TWriteJournal::Before(TFileHandler& file, std::uint64_t offset, std::size_t count) {
  // The length is asked once per file and then followed write by write.
  auto known =
      std::find_if(FSizes.begin(), FSizes.end(), [&](const TSize& s) { return s.File == &file; });
  if (known == FSizes.end()) {
    const std::uint64_t size = file.KnownSize();
    FSizes.push_back({&file, size, size});
    if (FDisk != nullptr) {
      SaveKnownAhead();
      FDisk->Length(file, size);
    }
    known =
        std::find_if(FSizes.begin(), FSizes.end(), [&](const TSize& s) { return s.File == &file; });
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
      const TEntry* k = Known(file, offset, length);
      const std::size_t got =
          AppendOldBytes(FBytes, k ? FKnownBytes.data() + k->First + (offset - k->Offset) : nullptr,
                         file, offset, length);
      FEntries.push_back({&file, offset, first, got});
      const std::size_t entry = FEntries.size() - 1;
      if (FDisk != nullptr) {
        SaveKnownAhead();
        const TEntry& e = FEntries[entry];
        FDisk->Bytes(file, offset, FBytes.data() + e.First, e.Count);
      }
    }
  }
  ForgetKnown(file, offset, write_end);
}

// A journal record costs a write of its own. The regions read under the write
// lock are the pages and headers a change is about to write (the index pages
// of a key's path, the headers the change check read): their bytes are saved
// now, held, and go to disk with the record of this write in one write, so
// that their own writes later find them saved. Saving a region that is then
// not written costs nothing but its bytes (putting back what is there).
// Not when durable: there each record is synced before its own write.
void TWriteJournal::SaveKnownAhead() {
  if (!FDisk->Enabled() || FDisk->Durable() || FKnown.empty()) return;
  std::size_t total = 0;
  std::vector<const TEntry*> pending;
  for (const TEntry& k : FKnown) {
    const bool saved = std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) {
      return e.File == k.File && e.Offset <= k.Offset && k.Offset + k.Count <= e.Offset + e.Count;
    });
    if (saved) continue;
    total += k.Count;
    // A change that read much (a long scan under the lock) saves range by
    // range, as written.
    if (total > kAheadLimit) return;
    pending.push_back(&k);
  }
  try {
    SaveAhead(pending);
  } catch (...) {
    // Nothing held may reach the journal with a later change's records.
    FDisk->DropHeld();
    throw;
  }
}

void TWriteJournal::SaveAhead(const std::vector<const TEntry*>& pending) {
  for (const TEntry* k : pending) {
    // A file not written yet: its length goes first, as its first write
    // would save it.
    auto known = std::find_if(FSizes.begin(), FSizes.end(),
                              [&](const TSize& s) { return s.File == k->File; });
    if (known == FSizes.end()) {
      const std::uint64_t size = k->File->KnownSize();
      FSizes.push_back({k->File, size, size});
      FDisk->Length(*k->File, size, true);
      known = FSizes.end() - 1;
    }
    // Bytes past a file's old length need no saving.
    const std::uint64_t end =
        std::min<std::uint64_t>(k->Offset + k->Count, std::min(known->Current, known->Size));
    if (end <= k->Offset) continue;
    const auto count = static_cast<std::size_t>(end - k->Offset);
    const std::size_t first = FBytes.size();
    FBytes.insert(FBytes.end(), FKnownBytes.begin() + static_cast<std::ptrdiff_t>(k->First),
                  FKnownBytes.begin() + static_cast<std::ptrdiff_t>(k->First + count));
    FEntries.push_back({k->File, k->Offset, first, count});
    FDisk->Bytes(*k->File, k->Offset, FBytes.data() + first, count, true);
  }
}

void TWriteJournal::Observe(TFileHandler& file, std::uint64_t offset, const void* data,
                            std::size_t count) {
  if (count == 0 || !FObserving) return;
  ForgetKnown(file, offset, offset + count);
  const std::size_t first = FKnownBytes.size();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  FKnownBytes.insert(FKnownBytes.end(), bytes, bytes + count);
  // Told piece by piece (the pages of one write), a region stays one: a
  // write finds its old bytes in one place.
  if (!FKnown.empty()) {
    TEntry& last = FKnown.back();
    if (last.File == &file && last.Offset + last.Count == offset &&
        last.First + last.Count == first) {
      last.Count += count;
      return;
    }
  }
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

// --- Gathered writes ---------------------------------------------------------------

void TWriteJournal::BeginBatch() {
  if (FDisk == nullptr || !FDisk->Enabled()) return;
  FBatching = true;
  FDisk->SetHolding(true);
}

// The length of `file` before its first write under this journal, recorded
// (held for the next journal write when `hold`) when first asked.
const TWriteJournal::TSize& TWriteJournal::SizeOf(TFileHandler& file, bool hold) {
  for (const TSize& s : FSizes) {
    if (s.File == &file) return s;
  }
  const std::uint64_t size = file.KnownSize();
  FSizes.push_back({&file, size, size});
  if (FDisk != nullptr) FDisk->Length(file, size, hold);
  return FSizes.back();
}

void TWriteJournal::Queue(TFileHandler& file, std::uint64_t offset, const void* data,
                          std::size_t count) {
  // A long commit is made in parts, each journalled before its writes.
  if (!FQueue.empty() && FQueueBytes.size() + count > kBatchLimit) {
    EndBatch();
    BeginBatch();
  }
  SizeOf(file, true);
  const std::size_t first = FQueueBytes.size();
  if (count > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    FQueueBytes.insert(FQueueBytes.end(), bytes, bytes + count);
  }
  FQueue.push_back({&file, offset, first, count});
}

bool TWriteJournal::Queued(const TFileHandler& file, std::uint64_t offset,
                           std::size_t count) const {
  return std::any_of(FQueue.begin(), FQueue.end(), [&](const TQueued& q) {
    if (q.File != &file) return false;
    if (q.Count == 0) return true;  // the end of the file moves
    return q.Offset < offset + count && offset < q.Offset + q.Count;
  });
}

// Saves what the gathered write `q` replaces: the runs of bytes the write
// changes, each with its old bytes, in memory (RollBack) and on disk alike.
// Putting back those runs gives the old image: the bytes between them are
// the same in both. Runs closer than a record's head are joined. A cut saves
// all it removes.
//
// The old bytes are what the file holds before the batch's writes are made:
// a range written twice in one batch is compared twice with them, and
// putting back newest first ends with the oldest bytes either way.
//
// `witness` follows the last write that changes bytes; a write that cuts the
// file or writes past its old length after it leaves none (a kill between
// them would leave the witness's new bytes with the change unfinished).
void TWriteJournal::SaveChangedRuns(std::size_t write, TWitness& witness) {
  static_assert(sizeof witness.Old == kWitnessMax);
  const TQueued& q = FQueue[write];
  TFileHandler& file = *q.File;
  auto known =
      std::find_if(FSizes.begin(), FSizes.end(), [&](const TSize& s) { return s.File == &file; });
  const std::uint64_t size = std::min(known->Current, known->Size);
  known->Current =
      q.Count == 0 ? q.Offset : std::max<std::uint64_t>(known->Current, q.Offset + q.Count);
  const std::uint64_t write_end = q.Count == 0 ? UINT64_MAX : q.Offset + q.Count;
  bool short_file = false;  // the file held fewer bytes than its known length
  if (q.Offset < size) {
    const std::uint64_t end = std::min<std::uint64_t>(size, write_end);
    const auto length = static_cast<std::size_t>(end - q.Offset);
    // A range saved before (an earlier part of the change) holds the older
    // bytes already: rolled back last, they win.
    const bool covered = std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) {
      return e.File == &file && e.Offset <= q.Offset && q.Offset + length <= e.Offset + e.Count;
    });
    const std::uint8_t* old;
    std::size_t saved = length;
    if (const TEntry* k = Known(file, q.Offset, length)) {
      old = FKnownBytes.data() + k->First + (q.Offset - k->Offset);
    } else {
      // Read while observing, the bytes are known to a later write of the
      // same range in this batch too.
      FScratch.resize(length);
      saved = file.ReadAt(q.Offset, FScratch.data(), length, true);
      old = FScratch.data();
    }
    short_file = saved < length;
    // Saves the old bytes of [from, to) of the write.
    const auto save = [&](std::size_t from, std::size_t to) {
      if (!covered) {
        const std::size_t at = FBytes.size();
        FBytes.insert(FBytes.end(), old + from, old + to);
        FEntries.push_back({&file, q.Offset + from, at, to - from});
      }
      if (FDisk != nullptr) FDisk->Bytes(file, q.Offset + from, old + from, to - from, true);
    };
    if (saved == 0) {
      // Nothing of the range is in the file.
    } else if (q.Count == 0) {
      save(0, saved);
    } else {
      const std::uint8_t* now = FQueueBytes.data() + q.First;
      std::size_t i = FirstDifference(old, now, 0, saved);
      std::size_t last_end = 0;  // of the last changed run (0: none)
      while (i < saved) {
        // The run goes on until kJoin bytes in a row are the same.
        std::size_t run_end = i + 1;
        while (run_end < saved) {
          // A word that differs extends the run at once (an entry inserted
          // near the start of a page moves all that follow).
          if (run_end + 8 <= saved) {
            std::uint64_t x, y;
            std::memcpy(&x, old + run_end, 8);
            std::memcpy(&y, now + run_end, 8);
            if (x != y) {
              run_end += 8;
              continue;
            }
          }
          const std::size_t window = std::min(kJoin, saved - run_end);
          const std::size_t d = FirstDifference(old, now, run_end, run_end + window);
          if (d == run_end + window) break;
          run_end = d + 1;
        }
        save(i, run_end);
        last_end = run_end;
        i = FirstDifference(old, now, run_end, saved);
      }
      if (last_end != 0) {
        // The write's last changed byte, and the first changed byte of its
        // page: a write cut short by a kill stops at a page boundary of
        // the file, so when that page holds its new bytes, every earlier
        // byte of the write does. In a header write (one page) this is its
        // first change: the change counter at the header's start.
        std::size_t last = last_end - 1;
        while (old[last] == now[last]) --last;
        const std::uint64_t page = (q.Offset + last) / kWitnessPage * kWitnessPage;
        const std::size_t from = page > q.Offset ? static_cast<std::size_t>(page - q.Offset) : 0;
        const std::size_t first = FirstDifference(old, now, from, last + 1);
        const std::uint64_t place = q.Offset + first;
        const std::size_t count =
            std::min<std::size_t>({kWitnessMax, saved - first,
                                   static_cast<std::size_t>(kWitnessPage - place % kWitnessPage)});
        witness.Write = write;
        witness.Offset = place;
        witness.Count = count;
        std::memcpy(witness.Old, old + first, count);
        std::memcpy(witness.New, now + first, count);
      }
    }
  }
  // Bytes past the old length (or a cut) after the witness: none stands.
  if (q.Count == 0 || q.Offset + q.Count > size || short_file) witness = {};
}

// No other write of the batch touches the witness's place: before it, the
// place held its old bytes; after it, its new ones to the end.
bool TWriteJournal::WitnessStands(const TWitness& witness) const {
  if (witness.Write == SIZE_MAX) return false;
  const TFileHandler* file = FQueue[witness.Write].File;
  const std::uint64_t end = witness.Offset + witness.Count;
  for (std::size_t i = 0; i < FQueue.size(); ++i) {
    const TQueued& q = FQueue[i];
    if (i == witness.Write || q.File != file) continue;
    if (q.Count == 0 ? q.Offset < end : q.Offset < end && witness.Offset < q.Offset + q.Count) {
      return false;
    }
  }
  return true;
}

void TWriteJournal::EndBatch() {
  MakeBatch(false);
}

// `commit`: the batch is the change's last; made in one batch, with all its
// records held now, it may go with a witness instead of a header rewrite at
// its commit.
void TWriteJournal::MakeBatch(bool commit) {
  if (!FBatching) return;
  FBatching = false;
  try {
    TWitness witness;
    for (std::size_t i = 0; i < FQueue.size(); ++i) SaveChangedRuns(i, witness);
    if (commit && WitnessStands(witness)) {
      FDisk->Witness(*FQueue[witness.Write].File, witness.Offset, witness.Old, witness.New,
                     witness.Count);
    }
    // What the writes replace is no longer known once they are made.
    for (const TQueued& q : FQueue)
      ForgetKnown(*q.File, q.Offset, q.Count == 0 ? UINT64_MAX : q.Offset + q.Count);
    FDisk->SetHolding(false);
    FDisk->WriteHeld();
  } catch (...) {
    // Nothing gathered was made; nothing held may reach the journal later.
    FDisk->SetHolding(false);
    FDisk->DropHeld();
    FQueue.clear();
    FQueueBytes.clear();
    throw;
  }
  std::vector<TQueued> queue;
  std::vector<std::uint8_t> bytes;
  queue.swap(FQueue);
  bytes.swap(FQueueBytes);
  for (const TQueued& q : queue) {
    q.File->WriteUnjournaled(q.Offset, q.Count > 0 ? bytes.data() + q.First : nullptr, q.Count);
  }
  // The next commit's writes reuse the room these took (nothing is queued
  // while the writes are made).
  queue.clear();
  bytes.clear();
  if (FQueue.empty()) {
    FQueue.swap(queue);
    FQueueBytes.swap(bytes);
  }
}

void TWriteJournal::DropQueue() {
  if (FBatching && FDisk != nullptr) FDisk->SetHolding(false);
  FBatching = false;
  FQueue.clear();
  FQueueBytes.clear();
}

bool TWriteJournal::RollBack() noexcept {
  // Gathered writes never made need no putting back.
  DropQueue();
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
  MakeBatch(true);
  if (FDisk != nullptr) FDisk->Commit();
  Clear();
}

void TWriteJournal::Clear() {
  DropQueue();
  FEntries.clear();
  FSizes.clear();
  FBytes.clear();
  FKnown.clear();
  FKnownBytes.clear();
}

}  // namespace rizoda
