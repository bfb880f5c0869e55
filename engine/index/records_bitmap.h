// Record bitmaps: growable sets of record numbers (1-based slot numbers of a
// data file), one bit per record, and the process-wide pool of spare ones.
//
// A `TRecordsBitmap` holds the cursor's visible, range and active record sets,
// the record numbers collected from an index key range, the hits of text
// searches and a table's record-lock bookkeeping. It is a plain value with one
// owner at a time and no lock.
//
// Layout of `Bits` (in memory only; never written to a file):
//
//   word w (32 bits, little-endian) holds records 32*w + 1 .. 32*w + 32;
//   record r is bit (r - 1) % 32 of word (r - 1) / 32, least significant first.
//
//   Size        records 1..Size belong to the set's range
//   RoundedSize Size rounded up to a multiple of 32
//   WordCount   RoundedSize / 32, the words that belong to the set
//   BufferSize  allocated bytes, a multiple of 256; grows only, except that
//               SetSize(0) frees it
//   FirstWord, EndWord
//               every member lies in words FirstWord..EndWord-1 (a bound kept
//               by every operation, not necessarily tight); all other words
//               are 0. A set of a few members among a million slots is
//               cleared, copied, counted and walked over those words only.
//   Full        set only while every record 1..Size is a member (a set filled
//               record by record may not know it is full), so filling a full
//               set again costs nothing.
//
// Every bit past `Size` is kept 0 by every operation (Invert and Fill
// included), so a set that grows never finds members it was not given, and
// counting and stepping need no mask for the last word. Records past `Size`
// are simply not members.
//
// `TRecordsBitmapStack` is the process-wide pool: at most 64 spares, guarded by
// its own mutex; every function of it may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rizoda {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  std::int32_t Size() const { return FSize; }
  std::int32_t RoundedSize() const { return static_cast<std::int32_t>(WordCount() * 32u); }
  std::uint32_t WordCount() const { return (static_cast<std::uint32_t>(FSize) + 31u) / 32u; }
  std::size_t BufferSize() const { return FBits.size() * 4u; }
  // Word `i` of the set (i < WordCount()); bit k is record 32*i + k + 1.
  std::uint32_t Word(std::uint32_t i) const { return FBits[i]; }
  // Words outside [FirstWord(), EndWord()) are 0 (EndWord() <= WordCount()).
  std::uint32_t FirstWord() const { return FLow; }
  std::uint32_t EndWord() const { return FHigh; }

  // Sets the range to records 1..n. No effect when n equals Size. Growing
  // keeps every member and adds none; the buffer grows to WordCount * 4 bytes
  // rounded up to 256. Shrinking drops the members past n and frees nothing;
  // n == 0 frees the buffer. A negative n is taken as 0.
  void SetSize(std::int32_t n);

  // Test, set and clear record r. A record number below 1 tests false and is
  // never set or cleared. Contains and Exclude treat records past Size as
  // absent. Include of a record past Size first grows the set to r, so a
  // record given is never lost (callers normally grow the size first).
  bool Contains(std::int32_t r) const {
    if (r < 1 || r > FSize) return false;
    auto i = static_cast<std::uint32_t>(r - 1);
    return (FBits[i >> 5] >> (i & 31u)) & 1u;
  }
  void Include(std::int32_t r) {
    if (r < 1) return;
    if (r > FSize) SetSize(r);
    auto i = static_cast<std::uint32_t>(r - 1);
    FBits[i >> 5] |= 1u << (i & 31u);
    Widen(i >> 5);
  }
  void Exclude(std::int32_t r) {
    if (r < 1 || r > FSize) return;
    auto i = static_cast<std::uint32_t>(r - 1);
    FBits[i >> 5] &= ~(1u << (i & 31u));
    FFull = false;
  }
  // True only when every record 1..Size is a member (known without
  // counting); false says nothing.
  bool Full() const { return FFull; }

  // Number of members.
  std::int32_t Count() const;
  // Number of members among 1..r-1 (0 when r < 2): a member's 1-based
  // position in the set is CountBefore(r) + 1.
  std::int32_t CountBefore(std::int32_t r) const;

  // Visits the next members above `position` in ascending order, at most n of
  // them, setting `position` to each and adding 1 to `counter` per member.
  // True when n members were visited (n <= 0 visits none and returns true);
  // false when the set ran out, `position` and `counter` then describing the
  // last member reached.
  bool StepForward(std::int32_t& position, std::int32_t n, std::int32_t& counter) const;
  // The mirror image: members below `position`, descending, counter - 1 each.
  bool StepBackward(std::int32_t& position, std::int32_t n, std::int32_t& counter) const;

  // The smallest member >= r, or 0 when there is none.
  std::int32_t NextMember(std::int32_t r) const;
  // The greatest member <= r, or 0 when there is none.
  std::int32_t PriorMember(std::int32_t r) const;
  // The n-th member counted from the lowest (n >= 1), or 0 when there are
  // fewer than n.
  std::int32_t NthMember(std::int32_t n) const;

  // Set operations over this set's records 1..Size; records past the other
  // set's Size count as absent from it. Size does not change.
  void IntersectWith(const TRecordsBitmap& other);
  // Keeps only the members listed in `records` (any order; duplicates and
  // numbers outside 1..Size ignored): one clearing pass and the list, for a
  // few records out of many.
  void RestrictTo(const std::vector<std::int32_t>& records);
  void UnionWith(const TRecordsBitmap& other);
  // Every record 1..Size changes membership.
  void Invert();
  // No members / every record 1..Size a member.
  void Clear();
  void Fill();
  // Same BufferSize, same Size, same members as `other`.
  void Assign(const TRecordsBitmap& other);
  // Assign, counting the members on the way: one pass instead of two.
  std::int32_t AssignCounting(const TRecordsBitmap& other);
  // Size 0 and no members, keeping the buffer for the next SetSize: a set
  // that comes and goes with each filter is not allocated and zeroed anew.
  void ResetKeepingBuffer();

 private:
  // Zeroes the bits of the last word past Size.
  void MaskTail();
  std::uint32_t LastWordMask() const;
  // Word w may hold members from now on.
  void Widen(std::uint32_t w) {
    if (FLow == FHigh) {
      FLow = w;
      FHigh = w + 1;
      return;
    }
    if (w < FLow) FLow = w;
    if (w >= FHigh) FHigh = w + 1;
  }
  // Where a walk from index i (record i + 1) starts: word w holding it with
  // the bits below it (above it, backward) cleared, or the nearest word that
  // may hold members when i lies outside them. False when none is left.
  bool StartForward(std::uint32_t i, std::uint32_t& w, std::uint32_t& word) const;
  bool StartBackward(std::uint32_t i, std::uint32_t& w, std::uint32_t& word) const;
  // Zeroes the words that may hold members; the set is empty afterwards.
  void ZeroMembers();
  // Takes `other`'s size, buffer size and members, counting them when
  // `counted`; of this set's own words only those that may hold members are
  // zeroed.
  std::int64_t CopyMembers(const TRecordsBitmap& other, bool counted);

  std::vector<std::uint32_t> FBits;  // BufferSize / 4 words
  std::int32_t FSize = 0;
  std::uint32_t FLow = 0;   // FirstWord
  std::uint32_t FHigh = 0;  // EndWord; FLow == FHigh: no member
  bool FFull = false;
};

// The process-wide pool of spare bitmaps.
class TRecordsBitmapStack {
 public:
  static constexpr std::size_t kCapacity = 64;

  TRecordsBitmapStack() = default;
  ~TRecordsBitmapStack() = default;
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The process's pool, created on first use, destroyed at exit.
  static TRecordsBitmapStack& Instance();

  // A bitmap with Size 0 and no members: a spare one (which keeps its buffer
  // for reuse) or a new one.
  std::unique_ptr<TRecordsBitmap> AcquireBitmap();
  // Keeps `bitmap` as a spare when fewer than 64 are held, else destroys it;
  // `bitmap` is empty afterwards either way. An empty pointer is ignored.
  void ReleaseBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);

  std::size_t SpareCount() const;

 private:
  mutable std::mutex FMutex;
  std::vector<std::unique_ptr<TRecordsBitmap>> FSpares;
};

// A bitmap borrowed from a pool for a scope and given back at its end.
class TPooledBitmap {
 public:
  explicit TPooledBitmap(TRecordsBitmapStack& pool = TRecordsBitmapStack::Instance())
      : FPool(pool), FBitmap(pool.AcquireBitmap()) {}
  ~TPooledBitmap() { FPool.ReleaseBitmap(FBitmap); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;

  TRecordsBitmap& operator*() const { return *FBitmap; }
  TRecordsBitmap* operator->() const { return FBitmap.get(); }

 private:
  TRecordsBitmapStack& FPool;
  std::unique_ptr<TRecordsBitmap> FBitmap;
};

}  // namespace rizoda
