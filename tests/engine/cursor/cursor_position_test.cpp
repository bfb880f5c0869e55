// A cursor's position alone: the crack states and the moves between them,
// the key it keeps, the record it designates in either order, and the step a
// resynchronisation leaves pending.
#include "engine/cursor/cursor_position.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace rizoda {
namespace {

// Each row sets a position one way and lists the six predicates it must then report.
struct TCrackCase {
  const char* Name;
  void (*Set)(TCursorPosition&);
  bool AtBOF, AtEOF, Nowhere, OnBOFCrack, OnEOFCrack, OnKey;
};

const std::uint8_t kKey[4] = {0x12, 0x34, 0x56, 0x78};

void OnAKey(TCursorPosition& p) {
  p.StoreKey(7, 3, kKey, sizeof kKey, 42, 5);
}

// Reset reports OnKey with no crack flag, the same as a stored key. SetNowhere is the only state
// that reports AtBOF, AtEOF and Nowhere together.
const TCrackCase kCracks[] = {
    {"closed", [](TCursorPosition& p) { p.Reset(); }, false, false, false, false, false, true},
    {"nowhere", [](TCursorPosition& p) { p.SetNowhere(); }, true, true, true, false, false, false},
    {"key", [](TCursorPosition& p) { OnAKey(p); }, false, false, false, false, false, true},
    {"BOF crack",
     [](TCursorPosition& p) {
       OnAKey(p);
       p.ToBOFCrack();
     },
     true, false, false, true, false, false},
    {"EOF crack",
     [](TCursorPosition& p) {
       OnAKey(p);
       p.ToEOFCrack();
     },
     false, true, false, false, true, false},
    // Nowhere stays nowhere when a move would put it on a crack.
    {"nowhere to BOF",
     [](TCursorPosition& p) {
       p.SetNowhere();
       p.ToBOFCrack();
     },
     true, true, true, false, false, false},
    {"nowhere to EOF",
     [](TCursorPosition& p) {
       p.SetNowhere();
       p.ToEOFCrack();
     },
     true, true, true, false, false, false},
    {"crack settled",
     [](TCursorPosition& p) {
       OnAKey(p);
       p.ToEOFCrack();
       p.SettleOnKey();
     },
     false, false, false, false, false, true},
};

TEST(CursorPosition, CrackStates) {
  for (const TCrackCase& c : kCracks) {
    SCOPED_TRACE(c.Name);
    TCursorPosition p;
    c.Set(p);
    EXPECT_EQ(p.AtBOF(), c.AtBOF);
    EXPECT_EQ(p.AtEOF(), c.AtEOF);
    EXPECT_EQ(p.Nowhere(), c.Nowhere);
    EXPECT_EQ(p.OnBOFCrack(), c.OnBOFCrack);
    EXPECT_EQ(p.OnEOFCrack(), c.OnEOFCrack);
    EXPECT_EQ(p.OnKey(), c.OnKey);
  }
}

TEST(CursorPosition, ACrackKeepsTheKeyItReached) {
  TCursorPosition p;
  OnAKey(p);
  p.ToEOFCrack();
  // Moving to a crack keeps page 7, slot 3, the key bytes, record 42 and sequence 5.
  // RecordNo(false) still gives the key's record.
  EXPECT_EQ(p.PageNo(), 7);
  EXPECT_EQ(p.Slot(), 3);
  EXPECT_EQ(std::memcmp(p.Key(), kKey, sizeof kKey), 0);
  EXPECT_EQ(p.KeyRecordNo(), 42);
  EXPECT_EQ(p.Sequence(), 5);
  EXPECT_EQ(p.RecordNo(false), 42);
}

TEST(CursorPosition, NowhereForgetsEverything) {
  TCursorPosition p;
  OnAKey(p);
  p.StorePhysical(9, 2);
  p.SetGap(1);
  // SetNowhere zeroes the key, physical and gap state alike, so every record number reads 0.
  p.SetNowhere();
  EXPECT_EQ(p.PageNo(), 0);
  EXPECT_EQ(p.Slot(), 0);
  EXPECT_EQ(p.KeyRecordNo(), 0);
  EXPECT_EQ(p.Sequence(), 0);
  EXPECT_EQ(p.PhysicalRecordNo(), 0);
  EXPECT_EQ(p.Gap(), 0);
  const std::array<std::uint8_t, 4> zeros{};
  EXPECT_EQ(std::memcmp(p.Key(), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(p.RecordNo(false), 0);
  EXPECT_EQ(p.RecordNo(true), 0);
}

TEST(CursorPosition, RecordNoFollowsTheOrder) {
  TCursorPosition p;
  OnAKey(p);
  // StorePhysical sets physical record 9 and replaces sequence 5 with 2 while keeping the key.
  // RecordNo(true) picks the physical number and RecordNo(false) the key's.
  p.StorePhysical(9, 2);
  EXPECT_EQ(p.RecordNo(false), 42);
  EXPECT_EQ(p.RecordNo(true), 9);
  EXPECT_EQ(p.Sequence(), 2);
  EXPECT_TRUE(p.OnKey());
}

TEST(CursorPosition, SequenceIsClampedToThirtyTwoBits) {
  TCursorPosition p;
  // A sequence of 2^40 is clamped to INT32_MAX, and -3 is clamped to 0.
  p.StoreKey(1, 1, kKey, sizeof kKey, 1, std::int64_t{1} << 40);
  EXPECT_EQ(p.Sequence(), INT32_MAX);
  p.StoreKey(1, 1, kKey, sizeof kKey, 1, -3);
  EXPECT_EQ(p.Sequence(), 0);
}

TEST(CursorPosition, StepOnLeafMovesKeyAndSequenceAndLeavesTheCrack) {
  TCursorPosition p;
  OnAKey(p);
  p.ToBOFCrack();
  const std::uint8_t next[4] = {0x12, 0x34, 0x56, 0x79};
  // A step stays on page 7 and moves the slot, key and record, and the sequence becomes 5 + 1 = 6.
  // Stepping by -1 brings it back to 5.
  p.StepOnLeaf(4, next, sizeof next, 43, 1);
  EXPECT_TRUE(p.OnKey());
  EXPECT_EQ(p.PageNo(), 7);
  EXPECT_EQ(p.Slot(), 4);
  EXPECT_EQ(std::memcmp(p.Key(), next, sizeof next), 0);
  EXPECT_EQ(p.KeyRecordNo(), 43);
  EXPECT_EQ(p.Sequence(), 6);
  p.StepOnLeaf(3, kKey, sizeof kKey, 42, -1);
  EXPECT_EQ(p.Sequence(), 5);
}

TEST(CursorPosition, PendingStepIsTakenOnceInItsDirectionOnly) {
  TCursorPosition p;
  OnAKey(p);
  p.SetGap(1);
  // TakeGap is true only for the pending direction, and a call in either direction clears the gap.
  EXPECT_FALSE(p.TakeGap(-1));  // the other way clears it too
  EXPECT_EQ(p.Gap(), 0);
  p.SetGap(-1);
  EXPECT_TRUE(p.TakeGap(-1));
  EXPECT_FALSE(p.TakeGap(-1));
  p.SetGap(1);
  // Storing a new key clears a pending step, and so does Reset.
  OnAKey(p);  // a new key clears it
  EXPECT_EQ(p.Gap(), 0);
  p.SetGap(1);
  p.Reset();
  EXPECT_EQ(p.Gap(), 0);
}

}  // namespace
}  // namespace rizoda
