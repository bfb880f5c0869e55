#include "engine/storage/record.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace rizoda {

void TRecord::Resize(std::size_t size) {
  FImage.Reserve(size);
  FSize = size;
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
  if (FSize >= rec::kFirstField && Status() == kSlotActive) SetLink(n);
}

void TRecord::Blank(std::int32_t n, bool issue_row_id) {
  FRecordNo = n;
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
  if (scrambled) ScrambleBytes(image, size, seed);
  if (size >= rec::kFirstField && RecordStatus(image) == kSlotActive) SetRecordLink(image, slot);
}

void TRecord::StoreImage(std::uint8_t* disk, bool scrambled, TScrambleSeed seed) const {
  std::memcpy(disk, Image(), FSize);
  if (scrambled) ScrambleBytes(disk, FSize, seed);
}

void TRecord::MarkDirty() {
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
  if (FSpare.size() < kCapacity) FSpare.push_back(std::move(record));
}

}  // namespace rizoda
