/*
 * Holds one BLOB block in memory as header fields plus a data area, and marks it dirty on every
 * change made through the setters, CopyIn and Blank. Load and Store convert between these fields
 * and the on-disk image of header followed by data, scrambling both parts with kDataSeed when
 * asked. TBlockStack hands out reused blocks of the requested data size, reset to a blank, clean,
 * unpinned state, and keeps at most kCapacity spares.
 */
#include "engine/storage/blob_block.h"

#include <array>
#include <cstring>
#include <utility>

#include "base/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/blob_file_layout.h"

namespace rizoda {

TBlock::TBlock(TBlobFile* owner, std::size_t data_size)
    : FOwner(owner), FDataSize(data_size), FData(std::make_unique<std::uint8_t[]>(data_size)) {}

void TBlock::SetPrevBlock(std::int32_t v) {
  FPrevBlock = v;
  FDirty = true;
}

void TBlock::SetNextBlock(std::int32_t v) {
  FNextBlock = v;
  FDirty = true;
}

void TBlock::SetUsedBytes(std::uint16_t v) {
  FUsedBytes = v;
  FDirty = true;
}

void TBlock::SetSerial(std::int32_t v) {
  FSerial = v;
  FDirty = true;
}

void TBlock::SetTotalLength(std::int32_t v) {
  FTotalLength = v;
  FDirty = true;
}

// The owner, if any, is told first; RaiseEngineError then follows, so this function never returns.
void TBlock::RaiseBadLength() const {
  if (FOwner != nullptr) FOwner->RaiseError(RIZODA_INVALIDBLOBLEN);
  RaiseEngineError(RIZODA_INVALIDBLOBLEN, {});
}

void TBlock::CopyIn(std::size_t offset, const std::uint8_t* source, std::size_t count) {
  // Written as count > FDataSize - offset to avoid overflow: with 100 data bytes, offset 90 and
  // count 20 fail, while offset 100 with count 0 passes and still marks the block dirty.
  if (offset > FDataSize || count > FDataSize - offset) RaiseBadLength();
  if (count > 0) std::memcpy(FData.get() + offset, source, count);
  FDirty = true;
}

void TBlock::CopyOut(std::size_t offset, std::uint8_t* target, std::size_t count) const {
  if (offset > FDataSize || count > FDataSize - offset) RaiseBadLength();
  if (count > 0) std::memcpy(target, FData.get() + offset, count);
}

void TBlock::Blank() {
  FPrevBlock = FNextBlock = FSerial = FTotalLength = 0;
  FUsedBytes = 0;
  std::memset(FData.get(), 0, FDataSize);
  FDirty = true;
}

std::size_t TBlock::DiskSize() const {
  return bb::kHeaderSize + FDataSize;
}

void TBlock::Load(const std::uint8_t* disk, bool scrambled) {
  // The header is copied into a local array so unscrambling never alters the caller's disk buffer;
  // the data is unscrambled in FData.
  std::array<std::uint8_t, bb::kHeaderSize> head;
  std::memcpy(head.data(), disk, head.size());
  std::memcpy(FData.get(), disk + bb::kData, FDataSize);
  if (scrambled) {
    ScrambleBytes(head.data(), head.size(), kDataSeed);
    ScrambleBytes(FData.get(), FDataSize, kDataSeed);
  }
  TConstBlockHeaderView h(head.data());
  FPrevBlock = h.PrevBlock();
  FNextBlock = h.NextBlock();
  FUsedBytes = h.UsedBytes();
  FSerial = h.Serial();
  FTotalLength = h.TotalLength();
}

void TBlock::Store(std::uint8_t* disk, bool scrambled) const {
  TBlockHeaderView h(disk);
  h.SetPrevBlock(FPrevBlock);
  h.SetNextBlock(FNextBlock);
  h.SetUsedBytes(FUsedBytes);
  h.SetSerial(FSerial);
  h.SetTotalLength(FTotalLength);
  std::memcpy(disk + bb::kData, FData.get(), FDataSize);
  // Scrambling is applied to the finished image in `disk`, over the header at its start and the
  // data area at bb::kData.
  if (scrambled) {
    ScrambleBytes(disk, bb::kHeaderSize, kDataSeed);
    ScrambleBytes(disk + bb::kData, FDataSize, kDataSeed);
  }
}

std::unique_ptr<TBlock> TBlockStack::Take(TBlobFile* owner, std::size_t data_size) {
  while (!FSpare.empty()) {
    std::unique_ptr<TBlock> block = std::move(FSpare.back());
    FSpare.pop_back();
    // A spare of another data size is destroyed, not kept, while the search goes on.
    if (block->FDataSize != data_size) continue;  // left from another block size
    block->FOwner = owner;
    block->FBlockNo = 0;
    block->FPinCount = 0;
    block->FOrphan = false;
    block->FNewer = block->FOlder = nullptr;
    block->Blank();
    // Blank marks the block dirty, so the flag is cleared after it: a block handed out is clean.
    block->FDirty = false;
    return block;
  }
  return std::make_unique<TBlock>(owner, data_size);
}

void TBlockStack::Give(std::unique_ptr<TBlock> block) {
  // A null block is ignored; a block given to a full pool is destroyed when `block` goes out of
  // scope.
  if (block != nullptr && FSpare.size() < kCapacity) FSpare.push_back(std::move(block));
}

}  // namespace rizoda
