/*
 * Implements the record bitmap: one bit per record in 32-bit words, a pair of word bounds
 * FLow..FHigh outside which every word is zero, and a flag for a set known to be full. Every
 * operation keeps both the bounds and the zero bits past Size, so counting, stepping, clearing and
 * copying touch only the bounded words and never mask the last word. On x86-64 with a
 * GCC-compatible compiler, counting checks the processor once and then uses a popcount-instruction
 * build if it can, else std::popcount. Word-level select helpers find the member inside the word
 * where a walk stops. The pool at the end hands out reset bitmaps under a mutex and resets
 * returned ones outside the lock.
 */
#include "engine/index/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rizoda {
namespace {

// Buffer growth step in words: 64 words, that is 256 bytes, so SetSize always allocates whole
// steps.
constexpr std::uint32_t kWordsPerBufferStep = 256 / 4;

// Words needed for records 1..size, rounding up: 32 records take 1 word, 33 take 2.
constexpr std::uint32_t WordsFor(std::int32_t size) {
  return (static_cast<std::uint32_t>(size) + 31u) / 32u;
}

// Record number of bit `bit` of word `w`.
constexpr std::int32_t RecordAt(std::uint32_t w, int bit) {
  // Inverse of the (r - 1) / 32, (r - 1) % 32 layout: word 1, bit 3 gives 32 + 3 + 1 = 36.
  return static_cast<std::int32_t>(w * 32u + static_cast<std::uint32_t>(bit) + 1u);
}

// Bits 0..k of a word (k in 0..31).
constexpr std::uint32_t LowBitsThrough(std::uint32_t k) {
  // k == 31 is handled on its own because shifting a 32-bit 1 by 32 is undefined; k = 3 gives
  // 0b1111.
  return k == 31 ? ~0u : (1u << (k + 1)) - 1u;
}

// Members of words[0..n), two words at a time. Without a target option the
// compiler turns std::popcount into a library call per word, which made
// counting a million-slot set the larger part of building a filter; where
// the processor has a popcount instruction (checked once) it is used.
template <typename Count64>
std::int64_t CountWordsWith(const std::uint32_t* words, std::uint32_t n, Count64 count64) {
  std::int64_t total = 0;
  std::uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint64_t pair = 0;
    // memcpy reads two adjacent words as one 64-bit value with no alignment or aliasing concern;
    // the pair's popcount equals the sum of both words' popcounts whatever their order.
    std::memcpy(&pair, words + i, sizeof pair);
    total += count64(pair);
  }
  // An odd word count leaves one word, counted alone.
  if (i < n) total += count64(words[i]);
  return total;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Only this function is built for the popcount instruction, so the rest of the program needs no
// target option; it is called only after the processor check in CountWords.
__attribute__((target("popcnt"))) std::int64_t CountWordsPopcnt(const std::uint32_t* words,
                                                                std::uint32_t n) {
  return CountWordsWith(words, n, [](std::uint64_t x) { return __builtin_popcountll(x); });
}
#endif

// Copies words[0..n) to `out` and counts their members.
template <typename Count64>
std::int64_t CopyCountingWith(const std::uint32_t* words, std::uint32_t n, std::uint32_t* out,
                              Count64 count64) {
  std::int64_t total = 0;
  std::uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, words + i, sizeof pair);
    // Written back as the same 8 bytes, so out receives the words in their original order.
    std::memcpy(out + i, &pair, sizeof pair);
    total += count64(pair);
  }
  if (i < n) {
    out[i] = words[i];
    total += count64(words[i]);
  }
  return total;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) std::int64_t CopyCountingPopcnt(const std::uint32_t* words,
                                                                  std::uint32_t n,
                                                                  std::uint32_t* out) {
  return CopyCountingWith(words, n, out, [](std::uint64_t x) { return __builtin_popcountll(x); });
}
#endif

std::int64_t CopyCounting(const std::uint32_t* words, std::uint32_t n, std::uint32_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Local static: the processor check runs once, on the first call, and its initialization is
  // thread-safe.
  static const bool has_popcnt = __builtin_cpu_supports("popcnt");
  if (has_popcnt) return CopyCountingPopcnt(words, n, out);
#endif
  return CopyCountingWith(words, n, out, [](std::uint64_t x) { return std::popcount(x); });
}

std::int64_t CountWords(const std::uint32_t* words, std::uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has_popcnt = __builtin_cpu_supports("popcnt");
  if (has_popcnt) return CountWordsPopcnt(words, n);
#endif
  return CountWordsWith(words, n, [](std::uint64_t x) { return std::popcount(x); });
}

// Index of the most significant set bit; word must be nonzero, since 0 would give -1.
int HighestBit(std::uint32_t word) {
  return 31 - std::countl_zero(word);
}

// The k-th lowest set bit of `word` (k >= 1, k <= popcount).
int SelectLow(std::uint32_t word, std::int32_t k) {
  // Each step clears the lowest set bit: for 0b10110 and k = 2, one step leaves 0b10100, whose
  // lowest set bit is 2.
  for (; k > 1; --k) word &= word - 1;
  return std::countr_zero(word);
}

// The k-th highest set bit of `word` (k >= 1, k <= popcount).
int SelectHigh(std::uint32_t word, std::int32_t k) {
  // Each step clears the highest set bit: for 0b10110 and k = 2, one step leaves 0b00110, whose
  // highest set bit is 2.
  for (; k > 1; --k) word &= ~(1u << HighestBit(word));
  return HighestBit(word);
}

}  // namespace

// ---------------------------------------------------------------------------
// Size and membership

void TRecordsBitmap::SetSize(std::int32_t n) {
  n = std::max(n, 0);
  if (n == FSize) return;
  if (n == 0) {
    // Swapping with an empty vector releases the buffer, which clear() would keep.
    std::vector<std::uint32_t>().swap(FBits);
    FSize = 0;
    FLow = FHigh = 0;
    FFull = false;
    return;
  }
  if (n < FSize) {
    // Drop the members past n so that growing again cannot bring them back.
    const std::uint32_t words = WordsFor(n);
    FSize = n;
    // Example: shrinking from 100 records to 40 gives words = 2; with FLow 0 and FHigh 4, words 2
    // and 3 are zeroed and FHigh becomes 2, then MaskTail clears bits 8..31 of word 1 (records
    // 41..64).
    if (FHigh > words) {
      const std::uint32_t from = std::max(FLow, words);
      std::fill(FBits.begin() + from, FBits.begin() + FHigh, 0u);
      FHigh = from;
      // If every bounded word lay past n, no member is left and the bounds collapse to the empty
      // form.
      if (FLow >= FHigh) FLow = FHigh = 0;
    }
    MaskTail();
    return;  // a full set stays full
  }
  FFull = false;  // the records added are not members
  std::uint32_t words = WordsFor(n);
  if (FBits.size() < words) {
    // Rounds the word count up to whole steps: 3000 records need 94 words, so 2 steps of 64,
    // giving 128 words (512 bytes). resize zero-fills new words, and reused words are already 0
    // because bits past Size are kept 0.
    std::size_t steps = (words + kWordsPerBufferStep - 1) / kWordsPerBufferStep;
    FBits.resize(steps * kWordsPerBufferStep, 0u);
  }
  FSize = n;
}

std::uint32_t TRecordsBitmap::LastWordMask() const {
  // Bits of the last word that hold records: Size 40 uses 8 bits, giving mask 0xFF; a Size that is
  // a multiple of 32 uses the whole word.
  std::uint32_t used = static_cast<std::uint32_t>(FSize) & 31u;
  return used == 0 ? ~0u : (1u << used) - 1u;
}

void TRecordsBitmap::MaskTail() {
  // FSize > 0 guards the empty set, whose word count of 0 would leave no last word.
  if (FSize > 0) FBits[WordCount() - 1] &= LastWordMask();
}

void TRecordsBitmap::ZeroMembers() {
  // Only bounded words can be nonzero, so zeroing them empties the set at a cost set by the
  // bounds, not by Size.
  std::fill(FBits.begin() + FLow, FBits.begin() + FHigh, 0u);
  FLow = FHigh = 0;
  FFull = false;
}

void TRecordsBitmap::ResetKeepingBuffer() {
  ZeroMembers();
  // The buffer stays allocated and all zero for the next SetSize.
  FSize = 0;
}

// ---------------------------------------------------------------------------
// Counting. Bits past Size are 0, so whole words can be counted as they are.

std::int32_t TRecordsBitmap::Count() const {
  // Empty bounds mean no member; otherwise only the bounded words are counted.
  if (FLow >= FHigh) return 0;
  return static_cast<std::int32_t>(CountWords(FBits.data() + FLow, FHigh - FLow));
}

std::int32_t TRecordsBitmap::CountBefore(std::int32_t r) const {
  if (r < 2) return 0;
  // Record r - 1 is the highest one counted, capped at Size.
  auto last = static_cast<std::uint32_t>(std::min(r - 1, FSize));  // records 1..last
  if (last == 0) return 0;
  std::uint32_t i = last - 1;
  // Counts the partial word up to and including index i. Example r = 40: last = 39, i = 38, so
  // bits 0..6 of word 1 are counted here and all of word 0 below.
  std::int64_t total = std::popcount(FBits[i >> 5] & LowBitsThrough(i & 31u));
  // Capped at FHigh so that zero words past the bounds are not scanned.
  const std::uint32_t below = std::min(i >> 5, FHigh);  // whole words before the last
  if (FLow < below) total += CountWords(FBits.data() + FLow, below - FLow);
  return static_cast<std::int32_t>(total);
}

// ---------------------------------------------------------------------------
// Stepping. Each word is handled whole: its members are counted at once, and
// only the word where the walk ends is searched bit by bit. Walks start and
// end at the words that may hold members.

bool TRecordsBitmap::StartForward(std::uint32_t i, std::uint32_t& w,
                                  std::uint32_t& word) const {
  w = i >> 5;
  if (w >= FLow) {
    // The shift is 0..31, so the mask keeps the bits at and above index i. A start word at or past
    // FHigh is zero, so the caller's walk ends at once.
    word = FBits[w] & (~0u << (i & 31u));
    return true;
  }
  // Start below the bounds: the walk jumps to FLow unmasked, since every bit there lies above i.
  // Empty bounds leave nothing to walk.
  if (FLow >= FHigh) return false;
  w = FLow;
  word = FBits[w];
  return true;
}

bool TRecordsBitmap::StartBackward(std::uint32_t i, std::uint32_t& w,
                                   std::uint32_t& word) const {
  w = i >> 5;
  if (w < FHigh) {
    word = FBits[w] & LowBitsThrough(i & 31u);
    return true;
  }
  if (FLow >= FHigh) return false;
  // Start past the bounds: the walk begins at the last bounded word, which lies wholly below i.
  w = FHigh - 1;
  word = FBits[w];
  return true;
}

bool TRecordsBitmap::StepForward(std::int32_t& position, std::int32_t n,
                                 std::int32_t& counter) const {
  if (n <= 0) return true;
  if (position >= FSize) return false;
  // Index position is record position + 1, the first record after position; a negative position is
  // taken as 0, so the walk starts at record 1.
  auto i = static_cast<std::uint32_t>(std::max(position, 0));  // index of record i + 1
  std::uint32_t w = 0;
  std::uint32_t word = 0;
  if (!StartForward(i, w, word)) return false;
  std::int32_t wanted = n;
  for (;;) {
    auto members = static_cast<std::int32_t>(std::popcount(word));
    if (members >= wanted) {
      // This word holds enough members, so the wanted-th lowest is the target.
      position = RecordAt(w, SelectLow(word, wanted));
      counter += wanted;
      return true;
    }
    if (members > 0) {
      // Not enough: position moves to this word's highest member, so a walk that runs out leaves
      // position at the last member reached. Example: members 3, 5 and 40, position 0, n = 3: word
      // 0 gives 2 members and position 5, wanted 1; then bit 7 of word 1 gives record 40.
      position = RecordAt(w, HighestBit(word));
      counter += members;
      wanted -= members;
    }
    if (++w >= FHigh) return false;
    word = FBits[w];
  }
}

bool TRecordsBitmap::StepBackward(std::int32_t& position, std::int32_t n,
                                  std::int32_t& counter) const {
  if (n <= 0) return true;
  // Highest candidate; 64-bit so that any position is safe.
  std::int64_t last = std::min<std::int64_t>(std::int64_t{position} - 1, FSize);
  // Below 1 there is no record left to visit.
  if (last < 1) return false;
  auto i = static_cast<std::uint32_t>(last - 1);
  std::uint32_t w = 0;
  std::uint32_t word = 0;
  if (!StartBackward(i, w, word)) return false;
  std::int32_t wanted = n;
  for (;;) {
    auto members = static_cast<std::int32_t>(std::popcount(word));
    if (members >= wanted) {
      position = RecordAt(w, SelectHigh(word, wanted));
      counter -= wanted;
      return true;
    }
    if (members > 0) {
      // The lowest member of the word is the last one reached when walking down.
      position = RecordAt(w, std::countr_zero(word));
      counter -= members;
      wanted -= members;
    }
    // FLow is the lowest word that may hold members; stopping there also keeps w from wrapping
    // below 0.
    if (w <= FLow) return false;
    word = FBits[--w];
  }
}

std::int32_t TRecordsBitmap::NextMember(std::int32_t r) const {
  // 0 is never a record number, so it serves as the none result.
  r = std::max(r, 1);
  if (r > FSize) return 0;
  auto i = static_cast<std::uint32_t>(r - 1);
  std::uint32_t w = 0;
  std::uint32_t word = 0;
  if (!StartForward(i, w, word)) return 0;
  // Zero words are skipped until FHigh, because every member lies below it.
  while (word == 0) {
    if (++w >= FHigh) return 0;
    word = FBits[w];
  }
  return RecordAt(w, std::countr_zero(word));
}

std::int32_t TRecordsBitmap::PriorMember(std::int32_t r) const {
  // Clamped to Size, so an r past the range searches down from the last record.
  r = std::min(r, FSize);
  if (r < 1) return 0;
  auto i = static_cast<std::uint32_t>(r - 1);
  std::uint32_t w = 0;
  std::uint32_t word = 0;
  if (!StartBackward(i, w, word)) return 0;
  while (word == 0) {
    if (w <= FLow) return 0;
    word = FBits[--w];
  }
  return RecordAt(w, HighestBit(word));
}

std::int32_t TRecordsBitmap::NthMember(std::int32_t n) const {
  if (n < 1) return 0;
  // n counts down by each word's members until some word holds the n-th one.
  for (std::uint32_t w = FLow; w < FHigh; ++w) {
    auto members = static_cast<std::int32_t>(std::popcount(FBits[w]));
    if (members >= n) return RecordAt(w, SelectLow(FBits[w], n));
    n -= members;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Whole-set operations

void TRecordsBitmap::IntersectWith(const TRecordsBitmap& other) {
  // Words past either set's word count hold no member of the other set, so high is also capped at
  // the shared word count.
  const std::uint32_t shared = std::min(WordCount(), other.WordCount());
  const std::uint32_t low = std::max(FLow, other.FLow);
  const std::uint32_t high = std::min({FHigh, other.FHigh, shared});
  // Stays full only if other holds every record of this range, that is, it is full and at least as
  // large; the intersection is then this set unchanged.
  FFull = FFull && other.FFull && other.FSize >= FSize;
  if (FFull) return;
  if (low >= high) {
    ZeroMembers();
    return;
  }
  // Bounded words outside the overlap are zeroed, the overlap is ANDed, and the overlap becomes
  // the new bounds.
  std::fill(FBits.begin() + FLow, FBits.begin() + low, 0u);
  std::fill(FBits.begin() + high, FBits.begin() + FHigh, 0u);
  for (std::uint32_t w = low; w < high; ++w) FBits[w] &= other.FBits[w];
  FLow = low;
  FHigh = high;
}

void TRecordsBitmap::RestrictTo(const std::vector<std::int32_t>& records) {
  // Members are collected before ZeroMembers because Contains reads the bits it would wipe.
  // Contains also drops numbers outside 1..Size, so every kept index lies inside the buffer.
  std::vector<std::int32_t> kept;
  kept.reserve(records.size());
  for (const std::int32_t r : records) {
    if (Contains(r)) kept.push_back(r);
  }
  ZeroMembers();  // and no longer full
  for (const std::int32_t r : kept) {
    auto i = static_cast<std::uint32_t>(r - 1);
    // A duplicate sets the same bit again; Widen grows the bounds from the empty form that
    // ZeroMembers left.
    FBits[i >> 5] |= 1u << (i & 31u);
    Widen(i >> 5);
  }
}

void TRecordsBitmap::UnionWith(const TRecordsBitmap& other) {
  const std::uint32_t shared = std::min(WordCount(), other.WordCount());
  // Only other's bounded words that lie within both word counts are merged.
  const std::uint32_t high = std::min(other.FHigh, shared);
  // A full set cannot gain members, and empty bounds give nothing to add.
  if (FFull || other.FLow >= high) return;
  for (std::uint32_t w = other.FLow; w < high; ++w) FBits[w] |= other.FBits[w];
  // Two Widen calls stretch the bounds over other's words low through high - 1.
  Widen(other.FLow);
  Widen(high - 1);
  // When other's Size is larger, its last shared word may hold records past this Size; the mask
  // drops them.
  MaskTail();
}

void TRecordsBitmap::Invert() {
  const std::uint32_t words = WordCount();
  // Every word of the range is inverted, because zeros outside the bounds become members; the
  // bounds then span the whole range.
  for (std::uint32_t w = 0; w < words; ++w) FBits[w] = ~FBits[w];
  MaskTail();
  FLow = 0;
  FHigh = words;
  // A set inverted from empty becomes full, but the flag stays false, which Full allows.
  FFull = false;
}

void TRecordsBitmap::Clear() {
  ZeroMembers();
}

void TRecordsBitmap::Fill() {
  if (FFull) return;
  const std::uint32_t words = WordCount();
  // Fills from the first word through the last word of the range; MaskTail then clears the bits
  // past Size.
  std::fill(FBits.begin(), FBits.begin() + words, ~0u);
  MaskTail();
  FLow = 0;
  FHigh = words;
  FFull = true;
}

std::int64_t TRecordsBitmap::CopyMembers(const TRecordsBitmap& other, bool counted) {
  // Matching other's buffer size keeps BufferSize equal and makes room for the bounded copy.
  if (FBits.size() != other.FBits.size()) {
    // The same buffer size; words dropped from the end take their members
    // with them.
    FBits.resize(other.FBits.size(), 0u);
    const auto size = static_cast<std::uint32_t>(FBits.size());
    // The bounds are clamped to the new buffer so that the zeroing below stays inside it.
    FHigh = std::min(FHigh, size);
    if (FLow >= FHigh) FLow = FHigh = 0;
  }
  FSize = other.FSize;
  const std::uint32_t low = other.FLow;
  const bool full = other.FFull;
  const std::uint32_t high = other.FHigh;
  if (low >= high) {
    ZeroMembers();
    return 0;
  }
  if (FLow < FHigh) {
    // Zeroes this set's bounded words outside other's bounds, each range clamped to FLow..FHigh.
    // Example: own 2..10 and other 4..6 zero words 2..3 and 6..9; words 4..5 are then overwritten.
    std::fill(FBits.begin() + FLow, FBits.begin() + std::max(FLow, std::min(FHigh, low)), 0u);
    std::fill(FBits.begin() + std::min(FHigh, std::max(FLow, high)), FBits.begin() + FHigh, 0u);
  }
  FLow = low;
  FHigh = high;
  FFull = full;
  // Copies and counts in one pass over the same words.
  if (counted) return CopyCounting(other.FBits.data() + low, high - low, FBits.data() + low);
  std::copy(other.FBits.begin() + low, other.FBits.begin() + high, FBits.begin() + low);
  return 0;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  // Assigning a set to itself leaves it as it is.
  if (this == &other) return;
  CopyMembers(other, false);
}

std::int32_t TRecordsBitmap::AssignCounting(const TRecordsBitmap& other) {
  // A self copy would not change the members, so their current count is the result.
  if (this == &other) return Count();
  return static_cast<std::int32_t>(CopyMembers(other, true));
}

// ---------------------------------------------------------------------------
// Pool

TRecordsBitmapStack& TRecordsBitmapStack::Instance() {
  // Function-local static: built on the first call with thread-safe initialization.
  static TRecordsBitmapStack stack;
  return stack;
}

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::AcquireBitmap() {
  {
    // The lock covers only the pop, so a new bitmap is allocated outside it; the spare released
    // last is reused first.
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FSpares.empty()) {
      std::unique_ptr<TRecordsBitmap> spare = std::move(FSpares.back());
      FSpares.pop_back();
      return spare;
    }
  }
  return std::make_unique<TRecordsBitmap>();
}

void TRecordsBitmapStack::ReleaseBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) {
  std::unique_ptr<TRecordsBitmap> taken = std::move(bitmap);
  if (!taken) return;
  // Reset before the lock is taken, so zeroing the members does not hold up other threads; the
  // buffer stays for the next user.
  taken->ResetKeepingBuffer();
  std::lock_guard<std::mutex> lock(FMutex);
  if (FSpares.size() < kCapacity) FSpares.push_back(std::move(taken));
  // Otherwise `taken` is destroyed here.
}

std::size_t TRecordsBitmapStack::SpareCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSpares.size();
}

}  // namespace rizoda
