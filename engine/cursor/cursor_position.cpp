/*
 * Applies the state changes of a cursor position: going nowhere, returning to the closed state,
 * storing a key or a physical record, stepping along a leaf and consuming the pending step. Each
 * method writes only the fields its kind of move changes and leaves the rest as they were.
 */
#include "engine/cursor/cursor_position.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace rizoda {

void TCursorPosition::SetNowhere() {
  FAtBOF = FAtEOF = true;
  FGap = 0;
  FSequence = 0;
  FPageNo = 0;
  FSlot = 0;
  FKeyRecordNo = 0;
  FPhysicalRecordNo = 0;
  FKey.fill(0);
}

void TCursorPosition::Reset() {
  FPageNo = 0;
  FSlot = 0;
  FKeyRecordNo = 0;
  FSequence = 0;
  FPhysicalRecordNo = 0;
  FAtBOF = FAtEOF = false;
  FGap = 0;
}

void TCursorPosition::StoreKey(std::int32_t page_no, int slot, const std::uint8_t* key,
                               std::size_t key_size, std::int32_t record_no,
                               std::int64_t sequence) {
  assert(key_size <= FKey.size());
  FPageNo = page_no;
  FSlot = slot;
  std::memcpy(FKey.data(), key, key_size);
  FKeyRecordNo = record_no;
  // A sequence beyond 32 bits saturates: 3000000000 becomes 2147483647, and a negative one becomes
  // 0.
  FSequence = static_cast<std::int32_t>(std::clamp<std::int64_t>(sequence, 0, INT32_MAX));
  FGap = 0;
}

void TCursorPosition::StepOnLeaf(int slot, const std::uint8_t* key, std::size_t key_size,
                                 std::int32_t record_no, int step) {
  assert(key_size <= FKey.size());
  FSlot = slot;
  std::memcpy(FKey.data(), key, key_size);
  FKeyRecordNo = record_no;
  // Unlike StoreKey, this leaves a pending step in place but clears both crack flags.
  FSequence += step;
  FAtBOF = FAtEOF = false;
}

void TCursorPosition::StorePhysical(std::int32_t record_no, std::int32_t sequence) {
  FPhysicalRecordNo = record_no;
  FSequence = sequence;
  FAtBOF = FAtEOF = false;
}

std::int32_t TCursorPosition::RecordNo(bool physical_order) const {
  if (Nowhere()) return 0;
  return physical_order ? FPhysicalRecordNo : FKeyRecordNo;
}

bool TCursorPosition::TakeGap(int dir) {
  // With no step pending (FGap 0), either direction yields false.
  const bool take = FGap == static_cast<std::int8_t>(dir);
  FGap = 0;
  return take;
}

}  // namespace rizoda
