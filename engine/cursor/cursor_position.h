// `TCursorPosition`: where a cursor stands and on which crack.
//
// In index order the position is the number of the leaf page of the active
// index that held the current key, the key's slot on it, a copy of the key
// and its record number, and the key's 1-based sequence number among all keys
// of the index; the navigation (cursor_navigation.cpp, cursor_seek.cpp)
// re-reads that leaf by number and clamps the slot, so the position survives
// changes of the page. In physical order it is a record number and its place
// among the visible records.
//
// The crack states:
//
//   closed      neither flag, everything zero (no table)
//   nowhere     AtBOF and AtEOF, sequence 0 (no visible key)
//   BOF crack   AtBOF; the position still designates the first visible key
//   on a key    neither flag
//   EOF crack   AtEOF; the position designates the last visible key
//
// A position also remembers the step a resynchronisation left pending when
// the record the cursor stood on was gone (+1: the next step forward shows
// the key it now stands on; -1: the next step backward does). Storing a new
// key, going nowhere or taking the mark clears it.
//
// A value type owned by its cursor; one thread. It knows nothing of trees or
// bitmaps: the cursor finds the keys, the position keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/index/index_file_layout.h"

namespace rizoda {

class TCursorPosition {
 public:
  // --- Cracks ---------------------------------------------------------------------
  bool AtBOF() const { return FAtBOF; }
  bool AtEOF() const { return FAtEOF; }
  bool Nowhere() const { return FAtBOF && FAtEOF; }
  // On the BOF (EOF) crack of a visible key, not nowhere.
  bool OnBOFCrack() const { return FAtBOF && !FAtEOF; }
  bool OnEOFCrack() const { return FAtEOF && !FAtBOF; }
  // Neither crack: on the key the position designates.
  bool OnKey() const { return !FAtBOF && !FAtEOF; }
  // No visible key: both cracks, every number zero, no step pending.
  void SetNowhere();
  // The state of a closed cursor (or one just opened): no crack, zeros.
  void Reset();
  // Onto the key the position designates (off both cracks).
  void SettleOnKey() { FAtBOF = FAtEOF = false; }
  // Onto the BOF (EOF) crack of the designated key; nowhere stays nowhere.
  void ToBOFCrack() {
    if (!Nowhere()) FAtBOF = true;
  }
  void ToEOFCrack() {
    if (!Nowhere()) FAtEOF = true;
  }
  // The flags as a step's end decides them (a failed step keeps its key).
  void SetAtBOF(bool at_bof) { FAtBOF = at_bof; }
  void SetAtEOF(bool at_eof) { FAtEOF = at_eof; }

  // --- The key (index order) ------------------------------------------------------
  std::int32_t PageNo() const { return FPageNo; }
  int Slot() const { return FSlot; }
  // The key's bytes (kMaxKeySize; the active index's KeySize are used).
  const std::uint8_t* Key() const { return FKey.data(); }
  std::int32_t KeyRecordNo() const { return FKeyRecordNo; }
  // Stores the key at `slot` of leaf `page_no` (`key_size` bytes of `key`,
  // at most kMaxKeySize) with its record number and sequence number (clamped
  // to 0..INT32_MAX); clears the pending step.
  void StoreKey(std::int32_t page_no, int slot, const std::uint8_t* key, std::size_t key_size,
                std::int32_t record_no, std::int64_t sequence);
  // One key forward or backward on the same leaf (`step` +1 or -1): the key
  // now at `slot`, the sequence number moved by `step`, off both cracks.
  void StepOnLeaf(int slot, const std::uint8_t* key, std::size_t key_size, std::int32_t record_no,
                  int step);
  void SetSlot(int slot) { FSlot = slot; }

  // --- Sequence and physical order ------------------------------------------------
  // 1-based place of the key among all keys of the index (or of the record
  // among the visible records in physical order); 0 when nowhere.
  std::int32_t Sequence() const { return FSequence; }
  void SetSequence(std::int32_t sequence) { FSequence = sequence; }
  std::int32_t PhysicalRecordNo() const { return FPhysicalRecordNo; }
  void SetPhysicalRecordNo(std::int32_t record_no) { FPhysicalRecordNo = record_no; }
  // Physical order: on record `record_no`, the `sequence`-th visible record,
  // off both cracks.
  void StorePhysical(std::int32_t record_no, std::int32_t sequence);
  // The record the position designates in the order given (0 when nowhere).
  std::int32_t RecordNo(bool physical_order) const;

  // --- The step a resynchronisation left pending -----------------------------------
  std::int8_t Gap() const { return FGap; }
  void SetGap(std::int8_t gap) { FGap = gap; }
  void ClearGap() { FGap = 0; }
  // Whether a step in direction `dir` (+1, -1) is the pending one; clears
  // the mark either way.
  bool TakeGap(int dir);

 private:
  std::int32_t FPageNo = 0;
  int FSlot = 0;
  std::array<std::uint8_t, kMaxKeySize> FKey{};
  std::int32_t FKeyRecordNo = 0;
  std::int32_t FSequence = 0;
  std::int32_t FPhysicalRecordNo = 0;
  bool FAtBOF = false;
  bool FAtEOF = false;
  std::int8_t FGap = 0;
};

}  // namespace rizoda
