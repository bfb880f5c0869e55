// TBlobFile: opening, creating and closing the file, its header, emptying and
// verification. The block cache is in blob_cache.cpp, the chains of values in
// blob_chain.cpp.
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/engine_error.h"

namespace rizoda {

// Without a shared state the file creates and owns a default one, so FState is never null after
// construction. Errors then name the file, because the default state has no table name.
TBlobFile::TBlobFile(std::string file_name, TTableState* state, TFileList* registry)
    : TFileHandler(std::move(file_name), registry) {
  if (state == nullptr) {
    FOwnState = std::make_unique<TTableState>();
    state = FOwnState.get();
  }
  FState = state;
  if (!FState->TableName.empty()) SetTableName(FState->TableName);
  if (!FState->Directory.empty()) SetDatabaseName(FState->Directory);
  InitHeader();
  // InitHeader sets the changed flag. It is cleared here because a header that was never opened or
  // created has nothing to write.
  FHeaderChanged = false;
}

TBlobFile::~TBlobFile() {
  for (TBlock* b : FSorted) delete b;
  for (TBlock* b : FOrphans) delete b;
}

std::uint32_t TBlobFile::BlockSize() const {
  // While open, the size fixed by Open or Create is used, so SetBlockSize has no effect until the
  // next Open. When closed, a stored setting of 0 gives 512.
  return Opened() ? FBlockSize : EffectiveBlobBlockSize(FBlockSizeSetting);
}

void TBlobFile::InitHeader() {
  // Zeroing first leaves ChangeCount, the flag byte and the reserved area at 0 before the three
  // fields are set.
  FHeader.fill(0);
  TBlobHeaderView h = MutableHeader();
  h.SetFormatVersion(kBlobFormatVersion);
  h.SetFirstFreeBlock(0);
  h.SetNextBlockNo(1);
  FHeaderChanged = true;
  ForgetTaken();
}

void TBlobFile::Create() {
  std::uint32_t size = EffectiveBlobBlockSize(FBlockSizeSetting);
  if (!ValidBlobBlockSize(size)) Raise(RIZODA_BLOBLIMIT);
  DropCachedBlocks();
  FPool.Clear();
  // The block size and header are set only after the file layer's Create succeeds, so a failed
  // Create leaves them as they were.
  TFileHandler::Create();
  FBlockSize = size;
  InitHeader();
  SizeCache();
}

void TBlobFile::Open() {
  std::uint32_t size = EffectiveBlobBlockSize(FBlockSizeSetting);
  if (!ValidBlobBlockSize(size)) Raise(RIZODA_BLOBLIMIT);
  DropCachedBlocks();
  FPool.Clear();
  TFileHandler::Open();
  // A failure after the file is opened (a bad or unreadable header) closes it again. The bare
  // throw passes on the original error, not any error from Close.
  try {
    FBlockSize = size;
    ReadBlobHeader();
    SizeCache();
  } catch (...) {
    try {
      TFileHandler::Close();
    } catch (...) {  // the first failure is the one to report
    }
    throw;
  }
}

void TBlobFile::Close() {
  DropCachedBlocks();
  FPool.Clear();
  ForgetTaken();
  TFileHandler::Close();
}

void TBlobFile::SizeCache() {
  // For example, 16384 / 512 gives 32 blocks per read-ahead. A block size of 65535 gives 0, which
  // max raises to 1.
  FReadAheadBlocks = std::max<int>(1, static_cast<int>(kBlobReadAheadBytes / FBlockSize));
  FCapacity = NominalCapacity();
}

std::size_t TBlobFile::NominalCapacity() const {
  const TSessionSettings& s = FState->S();
  // Negative session settings count as 0. With 65536 bytes and 512-byte blocks, by_bytes is 128;
  // with BlobBufferBlocks 64 the capacity is 64.
  std::size_t by_bytes = static_cast<std::size_t>(std::max(s.BlobBufferBytes, 0)) / FBlockSize;
  std::size_t by_count = static_cast<std::size_t>(std::max(s.BlobBufferBlocks, 0));
  return std::min(by_bytes, by_count);
}

// --- Header --------------------------------------------------------------------

// A header that does not fit this engine is refused before anything of it is
// taken over: the version, and a block count the limits could never produce
// (every block number is checked against NextBlockNo).
void TBlobFile::CheckHeader(const std::uint8_t* bytes) const {
  TConstBlobHeaderView h(bytes);
  if (h.FormatVersion() != kBlobFormatVersion) Raise(RIZODA_OLDVERSION);
  // NextBlockNo is the block count + 1, so the largest acceptable value is kMaxBlobBlocks + 1.
  if (h.NextBlockNo() < 1 || h.NextBlockNo() > kMaxBlobBlocks + 1) {
    RaiseCorrupt(RIZODA_HEADERCORRUPT,
                 "NextBlockNo " + std::to_string(h.NextBlockNo()) + " outside 1.." +
                     std::to_string(kMaxBlobBlocks + 1),
                 TFilePlace::Header());
  }
}

void TBlobFile::RaiseBlockCorrupt(std::int64_t block_no, const std::string& what) const {
  RaiseCorrupt(RIZODA_MEMOCORRUPT, what,
               TFilePlace::At(TFilePlace::TUnit::kBlock, block_no, 1,
                              BlobBlockOffset(1, BlockSize()), BlockSize()));
}

void TBlobFile::ReadHeaderBytes(std::array<std::uint8_t, bh::kSize>& bytes) {
  ReadAt(0, bytes.data(), bytes.size());
  // For encrypted tables, ScrambleBytes with the data seed turns the raw bytes back into the plain
  // header before any field is looked at.
  if (FState->Encrypted) ScrambleBytes(bytes.data(), bytes.size(), kDataSeed);
}

void TBlobFile::ReadBlobHeader() {
  std::array<std::uint8_t, bh::kSize> bytes{};
  ReadHeaderBytes(bytes);
  // The check runs before the copy, so a rejected header leaves FHeader and the taken-block bits
  // untouched.
  CheckHeader(bytes.data());
  FHeader = bytes;
  FHeaderChanged = false;
  ForgetTaken();
}

bool TBlobFile::BlobHeaderChangedOnDisk() {
  std::array<std::uint8_t, bh::kSize> bytes{};
  ReadHeaderBytes(bytes);
  // Only ChangeCount is compared. If it is equal, nothing is re-read or checked, even when other
  // bytes differ.
  if (TConstBlobHeaderView(bytes.data()).ChangeCount() == ChangeCount()) return false;
  CheckHeader(bytes.data());
  FHeader = bytes;
  FHeaderChanged = false;
  ForgetTaken();
  return true;
}

bool TBlobFile::WriteBlobHeader(bool force) {
  if (!force && !FHeaderChanged) return false;
  // The header is built in a copy, so a failing WriteAt leaves FHeader and the flag as they were.
  // The count is incremented as unsigned, so 2147483647 wraps to -2147483648.
  std::array<std::uint8_t, bh::kSize> image = FHeader;
  TBlobHeaderView h(image.data());
  h.SetChangeCount(static_cast<std::int32_t>(static_cast<std::uint32_t>(h.ChangeCount()) + 1));
  // Byte 13 records the flag before it is cleared. A forced write of an unchanged header stores 0.
  h.SetHeaderChangedFlag(FHeaderChanged ? 1 : 0);
  std::array<std::uint8_t, bh::kSize> disk = image;
  if (FState->Encrypted) ScrambleBytes(disk.data(), disk.size(), kDataSeed);
  WriteAt(0, disk.data(), disk.size());
  FHeader = image;
  FHeaderChanged = false;
  FState->WrittenTo = true;
  return true;
}

void TBlobFile::MarkBlobChanged() {
  TBlobHeaderView h = MutableHeader();
  h.SetChangeCount(static_cast<std::int32_t>(static_cast<std::uint32_t>(h.ChangeCount()) + 1));
  FHeaderChanged = true;
}

void TBlobFile::SetFirstFreeBlock(std::int32_t block_no) {
  // Writing an unchanged value is skipped, so the header is not marked changed for nothing.
  if (block_no == FirstFreeBlock()) return;
  MutableHeader().SetFirstFreeBlock(block_no);
  FHeaderChanged = true;
}

// The cut comes first: until it has succeeded nothing else changes. The
// state is reset before the flush, so a failing flush leaves a consistent
// (empty) file object behind.
void TBlobFile::EmptyBlobFile() {
  // If the cut throws, nothing below runs, so the cache and header are as they were.
  Truncate(bh::kSize);
  DropCachedBlocks();
  ForgetTaken();
  TBlobHeaderView h = MutableHeader();
  h.SetFormatVersion(kBlobFormatVersion);
  h.SetNextBlockNo(1);
  h.SetFirstFreeBlock(0);
  FHeaderChanged = true;
  // The reset header is only flagged as changed here. It reaches the disk at the next
  // WriteBlobHeader.
  if (FState->S().ForceBufferFlush) Flush();
}

void TBlobFile::VerifyBlobFile() const {
  TConstBlobHeaderView h = Header();
  if (h.FormatVersion() != kBlobFormatVersion) Raise(RIZODA_OLDVERSION);
  std::int32_t next = h.NextBlockNo();
  std::int32_t first_free = h.FirstFreeBlock();
  if (next < 1) {
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "NextBlockNo " + std::to_string(next) + " below 1",
                 TFilePlace::Header());
  }
  // With NextBlockNo 1 the file has no blocks, so FirstFreeBlock must be 0. With NextBlockNo 10 it
  // may be anything from 0 to 9.
  if (next == 1 ? first_free != 0 : (first_free < 0 || first_free > next - 1)) {
    RaiseCorrupt(RIZODA_HEADERCORRUPT,
                 "FirstFreeBlock " + std::to_string(first_free) + " outside the file's " +
                     std::to_string(next - 1) + " blocks",
                 TFilePlace::Header());
  }
}

}  // namespace rizoda
