// What the visible set (visible_set.h) reads through its cursor: the
// table's counts, Sys Deleted, the range and the active index, each read
// with the cursor as the files' read hook, so that a change by another
// program resynchronises the cursor as any other read does.
//
// Made on the stack per call; private to the cursor's implementation
// (cursor_physical.cpp, cursor_visible_order.cpp).
#pragma once

#include "engine/cursor/data_cursor.h"

namespace rizoda {

class TDataCursor::TVisibleReader final : public TVisibleSetReader {
 public:
  explicit TVisibleReader(TDataCursor& cursor) : FCursor(cursor) {}

  std::int32_t SlotCount() override;
  std::int32_t RecordCount() override;
  const TChangeCounters& Snapshot() const override { return FCursor.FChangeSnapshot; }
  void CollectDeletedRecords(TRecordsBitmap& deleted) override;
  bool PhysicalOrder() const override { return FCursor.PhysicalOrder(); }
  bool Ranged() const override { return FCursor.FRangeActive && !FCursor.PhysicalOrder(); }
  void CollectRangeRecords(TRecordsBitmap& range, const TRecordsBitmap& active) override {
    FCursor.CollectRangeRecords(range, active);
  }
  bool InRange(const std::uint8_t* record) const override;
  const TKeyContext& Keys() const override { return FCursor.FKeys; }
  bool BuildKey(const std::uint8_t* record, std::uint8_t* key) const override {
    return FCursor.BuildKey(record, key);
  }
  bool KeepsCounts() override { return FCursor.Tree().KeepsCounts(); }
  std::int64_t KeySequence(const std::uint8_t* record, std::int32_t record_no) override;
  TKeyRead ReadKey(std::int32_t record_no, std::uint8_t* key) override;

 private:
  TDataCursor& FCursor;
};

}  // namespace rizoda
