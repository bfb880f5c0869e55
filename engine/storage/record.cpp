/*
 * Manages the memory behind records. A TRecord's image is either a slot carved from a slab or,
 * once Resize asks for more than its room, a buffer in its lazily created TOwnBuffers; its header
 * fields go through the record_image functions. TRecordStack recycles whole records, up to 64, and
 * resets each on Take. TRecordSlabs keeps every spare slab record on one list linked through
 * FOlder, counts per slab the records in use, and frees a slab only when that count is zero.
 */
#include "engine/storage/record.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace rizoda {

TRecord::~TRecord() = default;

TRecord::TOwnBuffers& TRecord::Own() {
  if (FOwn == nullptr) FOwn = std::make_unique<TOwnBuffers>();
  return *FOwn;
}

// Growing switches the image to the record's own buffer without copying the old bytes; shrinking
// only lowers FSize and keeps FImage and FRoom.
void TRecord::Resize(std::size_t size) {
  if (size > FRoom) {
    TIoBuffer& own = Own().Image;
    FImage = own.Reserve(size);
    FRoom = static_cast<std::uint32_t>(own.Capacity());
  }
  FSize = static_cast<std::uint32_t>(size);
}

std::uint8_t* TRecord::KeyBuffer(std::size_t size) {
  return Own().Key.Reserve(size);
}

std::uint8_t TRecord::Status() const {
  return RecordStatus(Image());
}
void TRecord::SetStatus(std::uint8_t status) {
  SetRecordStatus(Image(), status);
}
std::int32_t TRecord::Link() const {
  return RecordLink(Image());
}
void TRecord::SetLink(std::int32_t link) {
  SetRecordLink(Image(), link);
}
std::int32_t TRecord::RowId() const {
  return RecordRowId(Image());
}
void TRecord::SetRowId(std::int32_t row_id) {
  SetRecordRowId(Image(), row_id);
}

void TRecord::SetRecordNo(std::int32_t n) {
  FRecordNo = n;
  // The header is touched only when the image is large enough to hold it, and only an active slot
  // stores its number.
  if (FSize >= rec::kFirstField && Status() == kSlotActive) SetLink(n);
}

void TRecord::Blank(std::int32_t n, bool issue_row_id) {
  FRecordNo = n;
  // An empty image gets only the number; one shorter than the header is zeroed without being
  // numbered.
  if (FSize == 0) return;
  std::memset(Image(), 0, FSize);
  if (FSize < rec::kFirstField) return;
  SetLink(n);
  if (issue_row_id && FOwner != nullptr) SetRowId(FOwner->IssueRowId());
}

void TRecord::LoadImage(const std::uint8_t* disk, std::int32_t slot, bool scrambled,
                        TScrambleSeed seed) {
  std::memcpy(Image(), disk, FSize);
  LoadSlotImage(Image(), FSize, slot, scrambled, seed);
  FRecordNo = slot;
}

void LoadSlotImage(std::uint8_t* image, std::size_t size, std::int32_t slot, bool scrambled,
                   TScrambleSeed seed) {
  // Unscrambling comes first because the status byte read next is scrambled on disk.
  if (scrambled) ScrambleBytes(image, size, seed);
  if (size >= rec::kFirstField && RecordStatus(image) == kSlotActive) SetRecordLink(image, slot);
}

void TRecord::StoreImage(std::uint8_t* disk, bool scrambled, TScrambleSeed seed) const {
  std::memcpy(disk, Image(), FSize);
  if (scrambled) ScrambleBytes(disk, FSize, seed);
}

void TRecord::MarkDirty() {
  // The owner hears of a record only on its change from clean to dirty, so repeated modifications
  // call NoteDirty once.
  if (FDirty) return;
  FDirty = true;
  if (FOwner != nullptr) FOwner->NoteDirty(FRecordNo);
}

std::unique_ptr<TRecord> TRecordStack::Take(TDataFile* owner, std::size_t size) {
  std::unique_ptr<TRecord> record;
  if (FSpare.empty()) {
    record = std::make_unique<TRecord>(owner);
  } else {
    record = std::move(FSpare.back());
    FSpare.pop_back();
    record->FOwner = owner;
  }
  // Resize comes before Blank so the zeroing covers the new size; the old number is kept (0 for a
  // new record).
  record->Resize(size);
  record->FDirty = false;
  record->FOrphan = false;
  record->FPinCount = 0;
  record->FNewer = record->FOlder = nullptr;
  record->Blank(record->FRecordNo);
  return record;
}

void TRecordStack::Give(std::unique_ptr<TRecord> record) {
  if (record == nullptr) return;
  assert(record->FSlab == 0);  // a slab's record is not the pool's to free
  if (FSpare.size() < kCapacity) FSpare.push_back(std::move(record));
}

// --- Slabs ---------------------------------------------------------------------

TRecordSlabs::~TRecordSlabs() = default;

TRecord* TRecordSlabs::Take(TDataFile* owner) {
  // Used is indexed by FSlab - 1 because slab ids are 1-based, 0 meaning a record of its own.
  if (FSpare == nullptr) Grow();
  TRecord* record = FSpare;
  FSpare = record->FOlder;
  --FSpareCount;
  ++FSlabs[record->FSlab - 1].Used;
  record->FOwner = owner;
  record->FNewer = record->FOlder = nullptr;
  record->FDirty = false;
  record->FOrphan = false;
  record->FPinCount = 0;
  return record;
}

void TRecordSlabs::Give(TRecord* record) {
  assert(record->FSlab != 0 && FSlabs[record->FSlab - 1].Used > 0);
  --FSlabs[record->FSlab - 1].Used;
  record->FNewer = nullptr;
  record->FOlder = FSpare;
  FSpare = record;
  ++FSpareCount;
}

// The records of a new slab are handed out in address order, so records
// cached one after the other (a block read) sit side by side.
void TRecordSlabs::Grow() {
  // Slab sizes follow the count held: 64, 64, then 128, 256 and so on, doubling the total until
  // each slab is 4096.
  const std::size_t size = std::clamp(FCount, kFirstSlab, kLargestSlab);
  TSlab slab;
  slab.Records = std::make_unique<TRecord[]>(size);
  if (FSlotBytes > 0) slab.Images.reset(new std::uint8_t[size * FSlotBytes]);
  slab.Size = static_cast<std::uint32_t>(size);
  slab.SlotBytes = static_cast<std::uint32_t>(FSlotBytes);
  // A freed slab's entry is reused so that the ids of live slabs, stored in their records, stay
  // valid.
  auto empty = std::find_if(FSlabs.begin(), FSlabs.end(),
                            [](const TSlab& s) { return s.Records == nullptr; });
  if (empty == FSlabs.end()) {
    FSlabs.emplace_back();
    empty = FSlabs.end() - 1;
  }
  const auto id = static_cast<std::uint32_t>(empty - FSlabs.begin() + 1);
  // Walking backwards pushes record 0 last, leaving it at the head of the free list.
  for (std::size_t i = size; i-- > 0;) {
    TRecord& r = slab.Records[i];
    r.FSlab = id;
    r.FImage = slab.Images.get() + i * FSlotBytes;
    r.FRoom = r.FSize = slab.SlotBytes;
    r.FOlder = FSpare;
    FSpare = &r;
  }
  *empty = std::move(slab);
  FCount += size;
  FSpareCount += size;
}

void TRecordSlabs::SetSlotBytes(std::size_t bytes) {
  if (bytes == FSlotBytes) return;
  FSlotBytes = bytes;
  std::vector<bool> doomed(FSlabs.size());
  for (std::size_t i = 0; i < FSlabs.size(); ++i) {
    const TSlab& slab = FSlabs[i];
    doomed[i] = slab.Records != nullptr && slab.SlotBytes != bytes && slab.Used == 0;
  }
  Free(doomed);
}

void TRecordSlabs::Release(std::size_t keep) {
  if (FCount <= keep || FSpareCount == 0) return;
  std::vector<bool> doomed(FSlabs.size());
  std::size_t count = FCount;
  // With two spare slabs of 64 and 128 records and keep 100, the first goes (192 - 64 = 128) and
  // the second stays, since dropping it would leave 0.
  for (std::size_t i = 0; i < FSlabs.size() && count > keep; ++i) {
    const TSlab& slab = FSlabs[i];
    // Never below `keep`: a cache refilled after it was dropped would
    // allocate again what was just freed.
    if (slab.Records == nullptr || slab.Used != 0 || count - slab.Size < keep) continue;
    doomed[i] = true;
    count -= slab.Size;
  }
  Free(doomed);
}

// Frees the slabs marked in `doomed` (all their records spare): one walk
// takes their records off the free list.
void TRecordSlabs::Free(const std::vector<bool>& doomed) {
  if (std::find(doomed.begin(), doomed.end(), true) == doomed.end()) return;
  TRecord** link = &FSpare;
  while (*link != nullptr) {
    // Walking the link pointers unlinks the head and inner records alike; every record of a doomed
    // slab is spare and so on this list.
    if (doomed[(*link)->FSlab - 1]) {
      *link = (*link)->FOlder;
    } else {
      link = &(*link)->FOlder;
    }
  }
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    if (!doomed[i]) continue;
    FCount -= FSlabs[i].Size;
    FSpareCount -= FSlabs[i].Size;
    // Assigning an empty TSlab destroys the slab's records and images and leaves the entry for
    // Grow to reuse.
    FSlabs[i] = TSlab{};
  }
}

}  // namespace rizoda
