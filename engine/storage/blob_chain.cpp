// Chains of TBlobFile: allocating and freeing blocks, and reading, writing and
// freeing whole values. See blob_file.h for the rules.
//
// Every link comes from the file and is checked before it is followed: it must
// name a block of the file (1..NextBlockNo - 1), and no walk may pass a block
// twice. Walks find loops with Brent's method on the block numbers, so a
// damaged chain costs at most about twice its length in steps, whatever
// NextBlockNo claims, and nothing is allocated per step. A value read stops at
// the value's length, possibly before the method has seen the loop, so it also
// checks at the end that no block came twice.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/engine_error.h"
#include "engine/storage/blob_file.h"

namespace rizoda {

namespace {

constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Detects that a walk over block numbers came back to a block it passed
// (Brent's cycle detection: remember the block at every power-of-two step and
// compare), or took more steps than the file has blocks.
class TLoopGuard {
 public:
  explicit TLoopGuard(std::int64_t block_count) : FLimit(std::max<std::int64_t>(block_count, 1)) {}

  // Records a step onto `block_no`; true when the walk loops.
  bool Step(std::int32_t block_no) {
    if (block_no == FSaved) return true;
    if (FSinceSaved == FPower) {
      FSaved = block_no;
      FPower *= 2;
      FSinceSaved = 0;
    }
    ++FSinceSaved;
    return ++FSteps > FLimit;
  }

 private:
  std::int64_t FLimit;
  std::int64_t FSteps = 0;
  std::int32_t FSaved = 0;  // never a block number
  std::int64_t FPower = 1;
  std::int64_t FSinceSaved = 0;
};

constexpr const char* kLoopFault = "chain loops back or runs past the file's blocks";
constexpr const char* kPinFault = "block of the chain pinned by another user";

}  // namespace

// What is wrong with link `link` of block `block_no`.
std::string TBlobFile::LinkFault(std::int32_t link, std::int32_t block_no) const {
  if (link == block_no) return "link to itself";
  return "link " + std::to_string(link) + " outside the file's " + std::to_string(BlockCount()) +
         " blocks";
}

std::string TBlobFile::SerialFault(const TBlock& block, std::int32_t serial) {
  return "serial " + std::to_string(block.Serial()) + ", but the value's serial is " +
         std::to_string(serial);
}

// Blocks needed for `bytes` bytes, at least 1 (a read-ahead count).
int TBlobFile::BlocksFor(std::int64_t bytes) const {
  if (bytes <= 0) return 1;
  std::int64_t area = static_cast<std::int64_t>(BlockDataSize());
  std::int64_t n = (bytes + area - 1) / area;
  return static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(kMaxInt)));
}

bool TBlobFile::TakenFromFreeChain(std::int32_t block_no) const {
  auto word = static_cast<std::size_t>(block_no) / 64;
  return word < FTaken.size() && (FTaken[word] >> (block_no % 64) & 1) != 0;
}

void TBlobFile::MarkTaken(std::int32_t block_no, bool taken) {
  auto word = static_cast<std::size_t>(block_no) / 64;
  std::uint64_t bit = std::uint64_t{1} << (block_no % 64);
  if (!taken) {
    if (word < FTaken.size()) FTaken[word] &= ~bit;
    return;
  }
  if (word >= FTaken.size()) FTaken.resize(word + 1, 0);
  FTaken[word] |= bit;
}

// --- Single blocks -------------------------------------------------------------------

void TBlobFile::AllocateBlock(TBlockPin& out) {
  out.Release();
  std::int32_t n = FirstFreeBlock();
  if (n == 0) {
    AppendBlock(NextBlockNo(), out);
    return;
  }
  // The free chain comes from the file: its head must be a block of the file
  // that was not handed out already (a chain that loops back would give the
  // same block to two values), and its link must stay inside the file.
  if (n < 0 || n >= NextBlockNo()) {
    RaiseBlockCorrupt(
        n, "FirstFreeBlock outside the file's " + std::to_string(BlockCount()) + " blocks");
  }
  if (TakenFromFreeChain(n)) {
    RaiseBlockCorrupt(n, "free chain hands out a block a second time (it loops)");
  }
  TBlockPin pin;
  FetchBlock(nullptr, n, pin, 1);
  std::int32_t link = pin->NextBlock();
  if (link < 0 || link >= NextBlockNo() || link == n) {
    RaiseBlockCorrupt(n, LinkFault(link, n));
  }
  if (pin->PinCount() > 1) RaiseBlockCorrupt(n, "free block pinned by another user");
  SetFirstFreeBlock(link);
  MarkTaken(n, true);
  pin->Blank();
  out = std::move(pin);
}

void TBlobFile::FreeBlock(TBlock& block) {
  std::int32_t head = FirstFreeBlock();
  if (block.BlockNo() == head) RaiseBlockCorrupt(head, "block freed twice");
  block.SetNextBlock(head);
  SetFirstFreeBlock(block.BlockNo());
  MarkTaken(block.BlockNo(), false);
}

// --- Walking a chain -------------------------------------------------------------------

// Collects the blocks of the chain from `first_block` into `chain`, checking
// every link, loops, pins by other users and (when `check_serial`) the serial.
// Reads ahead over the blocks the first block's length says the value has.
void TBlobFile::WalkChain(std::int32_t first_block, std::int32_t serial, bool check_serial,
                          std::vector<std::int32_t>& chain) {
  chain.clear();
  TLoopGuard guard(BlockCount());
  TBlockPin pin;
  FetchBlock(nullptr, first_block, pin, 1);
  int expected = BlocksFor(pin->TotalLength());
  std::int32_t n = first_block;
  for (;;) {
    if (guard.Step(n)) RaiseBlockCorrupt(n, kLoopFault);
    if (pin->PinCount() > 1) RaiseBlockCorrupt(n, kPinFault);
    if (check_serial && pin->Serial() != serial) RaiseBlockCorrupt(n, SerialFault(*pin, serial));
    chain.push_back(n);
    std::int32_t next = pin->NextBlock();
    if (next == 0) break;
    if (next < 1 || next >= NextBlockNo()) RaiseBlockCorrupt(n, LinkFault(next, n));
    int walked = static_cast<int>(std::min<std::size_t>(chain.size(), kMaxInt));
    FetchBlock(nullptr, next, pin, std::max(1, expected - walked));
    n = next;
  }
}

// Frees chain[from..] in order, giving each block `serial` first when
// `repair` (the walk has refused other serials when not).
void TBlobFile::FreeListed(const std::vector<std::int32_t>& chain, std::size_t from,
                           std::int32_t serial, bool repair) {
  for (std::size_t k = from; k < chain.size(); ++k) {
    TBlockPin pin;
    int left = static_cast<int>(std::min<std::size_t>(chain.size() - k, kMaxInt));
    FetchBlock(nullptr, chain[k], pin, left);
    if (pin->Serial() != serial) {
      if (!repair) RaiseBlockCorrupt(chain[k], SerialFault(*pin, serial));
      pin->SetSerial(serial);
    }
    FreeBlock(*pin);
  }
}

void TBlobFile::FreeChain(std::int32_t& first_block, std::int32_t serial, bool repair) {
  if (first_block == 0) return;
  WalkChain(first_block, serial, !repair, FChain);
  FreeListed(FChain, 0, serial, repair);
  first_block = 0;
}

// --- Whole values ------------------------------------------------------------------------

bool TBlobFile::ReadChain(TReadHook* hook, std::int32_t first_block, std::int32_t serial,
                          std::vector<std::uint8_t>& value) {
  value.clear();
  if (first_block == 0) return true;
  TBlockPin block;
  if (!FetchBlock(hook, first_block, block, 1)) return false;
  if (block->Serial() != serial) Raise(RIZODA_KEYORRECDELETED);

  // The length must fit the blocks the file has; the buffer is reserved for
  // it, but only filled as data arrives.
  std::int64_t area = static_cast<std::int64_t>(BlockDataSize());
  std::int64_t total = block->TotalLength();
  if (total < 0 || total > static_cast<std::int64_t>(BlockCount()) * area) {
    RaiseBlockCorrupt(first_block, "value length " + std::to_string(total) +
                                       " more than the file's " + std::to_string(BlockCount()) +
                                       " blocks hold");
  }
  value.reserve(static_cast<std::size_t>(std::min<std::int64_t>(total, std::int64_t{64} << 20)));

  TLoopGuard guard(BlockCount());
  std::int32_t n = first_block;
  std::int64_t done = 0;
  FChain.clear();
  for (;;) {
    if (guard.Step(n)) RaiseBlockCorrupt(n, kLoopFault);
    if (block->PinCount() > 1) RaiseBlockCorrupt(n, kPinFault);
    FChain.push_back(n);
    if (block->Serial() != serial) Raise(RIZODA_KEYORRECDELETED);
    if (block->UsedBytes() > area) {
      RaiseBlockCorrupt(n, "used bytes " + std::to_string(block->UsedBytes()) +
                               " above the block's " + std::to_string(area) + " data bytes");
    }
    std::int64_t want = std::min(area, total - done);
    std::int64_t got = std::min<std::int64_t>(want, block->UsedBytes());
    value.insert(value.end(), block->Data(), block->Data() + got);
    done += got;
    if (got < want || done == total) break;
    std::int32_t next = block->NextBlock();
    if (next == 0) break;
    if (next < 0 || next >= NextBlockNo()) RaiseBlockCorrupt(n, LinkFault(next, n));
    // Hand over hand: the next block is pinned before this one is let go.
    TBlockPin following;
    if (!FetchBlock(hook, next, following, BlocksFor(total - done))) return false;
    block = std::move(following);
    n = next;
  }
  // The length stops the walk, so a loop shorter than the guard needs to
  // notice it would hand back blocks twice: no block may appear twice.
  std::sort(FChain.begin(), FChain.end());
  if (const auto twice = std::adjacent_find(FChain.begin(), FChain.end()); twice != FChain.end()) {
    RaiseBlockCorrupt(*twice, "value's chain passes the block twice (it loops)");
  }
  if (done < total) Raise(RIZODA_ENDOFBLOB);
  return true;
}

void TBlobFile::WriteChain(std::int32_t& first_block, std::int32_t serial, const std::uint8_t* data,
                           std::size_t length) {
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    Raise(RIZODA_INVALIDBLOBLEN);
  }
  // The old chain is checked whole before any block changes.
  FChain.clear();
  if (first_block != 0) WalkChain(first_block, serial, /*check_serial=*/false, FChain);

  std::size_t area = BlockDataSize();
  int needed = BlocksFor(static_cast<std::int64_t>(length));
  TBlockPin block;
  if (FChain.empty()) {
    AllocateBlock(block);
  } else {
    FetchBlock(nullptr, FChain[0], block, 1);
  }
  std::int32_t first = block->BlockNo();
  block->SetSerial(serial);
  block->SetTotalLength(static_cast<std::int32_t>(length));

  std::size_t done = 0;
  std::size_t index = 0;  // of `block` in the value
  for (;;) {
    std::size_t piece = std::min(area, length - done);
    block->CopyIn(0, data + done, piece);
    block->SetUsedBytes(static_cast<std::uint16_t>(piece));
    done += piece;
    if (done == length) break;
    TBlockPin next;
    if (index + 1 < FChain.size()) {
      int old_left = static_cast<int>(FChain.size() - index - 1);
      int new_left = needed - static_cast<int>(index) - 1;
      FetchBlock(nullptr, FChain[index + 1], next, std::max(1, std::min(old_left, new_left)));
    } else {
      AllocateBlock(next);
    }
    block->SetNextBlock(next->BlockNo());
    next->SetPrevBlock(block->BlockNo());
    next->SetSerial(serial);
    next->SetTotalLength(0);
    block = std::move(next);
    ++index;
  }
  if (done < length) Raise(RIZODA_ENDOFBLOB);
  if (index + 1 < FChain.size()) {
    // The old value was longer: its remaining blocks go to the free chain.
    FreeListed(FChain, index + 1, serial, /*repair=*/true);
    block->SetNextBlock(0);
  }
  first_block = first;
}

}  // namespace rizoda
