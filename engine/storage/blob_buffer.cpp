#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/engine_error.h"
#include "engine/storage/blob_file.h"

namespace rizoda {

TBlobBuffer::TBlobBuffer(TBlobFile& file, TReadHook* owner, int field_no, std::int32_t first_block,
                         std::int32_t serial)
    : FFile(&file), FOwner(owner), FFieldNo(field_no), FFirstBlock(first_block), FSerial(serial) {}

void TBlobBuffer::SetReference(std::int32_t first_block, std::int32_t serial) {
  FFirstBlock = first_block;
  FSerial = serial;
}

int TBlobBuffer::RemoveOpen() {
  if (FOpenCount > 0) --FOpenCount;
  return FOpenCount;
}

void TBlobBuffer::SetLength(std::size_t length) {
  if (length > kMaxLength) FFile->RaiseError(RIZODA_INVALIDBLOBLEN);
  FValue.resize(length, 0);
  FModified = true;
}

std::size_t TBlobBuffer::Read(std::size_t offset, std::uint8_t* target, std::size_t count) const {
  if (offset >= FValue.size()) return 0;
  std::size_t n = std::min(count, FValue.size() - offset);
  std::memcpy(target, FValue.data() + offset, n);
  return n;
}

void TBlobBuffer::Write(std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > kMaxLength || bytes.size() > kMaxLength - offset) {
    FFile->RaiseError(RIZODA_INVALIDBLOBLEN);
  }
  std::size_t end = offset + bytes.size();
  if (end > FValue.size()) FValue.resize(end, 0);
  if (!bytes.empty()) std::memcpy(FValue.data() + offset, bytes.data(), bytes.size());
  FModified = true;
}

void TBlobBuffer::Revert() {
  FValue = FOriginal;
  FModified = false;
}

void TBlobBuffer::ReadValue() {
  // A false return means the owner found the table changed and dropped the
  // cached blocks: the whole value is read again from its first block.
  std::vector<std::uint8_t> value;
  while (!FFile->ReadChain(FOwner, FFirstBlock, FSerial, value)) {
  }
  FValue = std::move(value);
  FOriginal = FValue;
  FModified = false;
}

void TBlobBuffer::WriteValue() {
  if (FValue.empty()) {
    // The blocks carry the serial of the value they held, not the new one.
    FFile->FreeChain(FFirstBlock, FSerial, /*repair=*/true);
  } else {
    FFile->WriteChain(FFirstBlock, FSerial, FValue.data(), FValue.size());
  }
  FOriginal = FValue;
  FModified = false;
}

void TBlobBuffer::FreeValue(bool repair) {
  FFile->FreeChain(FFirstBlock, FSerial, repair);
}

}  // namespace rizoda
