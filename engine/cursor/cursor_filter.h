// `TFilter`: one filter of a cursor — an expression or a callback that
// restricts the records the cursor shows — and the record set that passes
// it.
//
// A filter belongs to the cursor that made it (AddFilter) and lives until it
// is dropped or the cursor closes. Only active filters restrict the cursor;
// their bitmaps hold the records that passed them (within the range and the
// active records). Not thread-safe: used through its cursor only.
#pragma once

#include <cstdint>

#include "engine/cursor/data_cursor.h"
#include "engine/index/records_bitmap.h"

namespace rizoda {

class TFilter {
 public:
  TFilter(TDataCursor& owner, TFilterDefinition definition)
      : FOwner(owner), FDefinition(std::move(definition)) {}
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Owner() const { return FOwner; }
  const TFilterDefinition& Definition() const { return FDefinition; }
  TFilterDefinition& MutableDefinition() { return FDefinition; }
  bool IsCallback() const { return static_cast<bool>(FDefinition.Callback); }
  bool Dependent() const { return FDefinition.Dependent || IsCallback(); }
  bool Active() const { return FActive; }
  void SetActive(bool active) { FActive = active; }
  // Optimisation level of the expression's root: 0 none, 1 partial, 2 full.
  int Level() const { return FLevel; }
  void SetLevel(int level) { FLevel = level; }
  // The records that pass the filter.
  TRecordsBitmap& Bitmap() { return FBitmap; }
  const TRecordsBitmap& Bitmap() const { return FBitmap; }

 private:
  TDataCursor& FOwner;
  TFilterDefinition FDefinition;
  TRecordsBitmap FBitmap;
  bool FActive = false;
  int FLevel = 0;
};

}  // namespace rizoda
