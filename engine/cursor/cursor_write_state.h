// The record writer (record_writer.h) behind the cursor's opaque handle:
// data_cursor.h keeps it incomplete, so that the cursor's users need not see
// the index upkeep of record changes.
//
// Private to the cursor's implementation (cursor_write*.cpp, cursor_blob.cpp,
// cursor_bulk_load.cpp).
#pragma once

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_writer.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace rizoda {

struct TDataCursor::TWriteState : TRecordWriter {};

// Bytes of a record from its first field on, of the physical record and of
// a buffer of `buffer_size` bytes, whichever is shorter.
inline std::size_t FieldBytesOf(std::size_t physical, std::size_t buffer_size) {
  const std::size_t size = std::min(physical, buffer_size);
  return size > rec::kFirstField ? size - rec::kFirstField : 0;
}

// A new record in slot `n`, whose image `pin` holds: the slot blanked as
// active, its RowId issued by the table (or the buffer's own kept, raising
// LastAutoInc past it), the buffer's fields copied over as far as both the
// slot and the buffer reach.
inline void FillNewRecordImage(TDataFile& data, TRecordPin& pin, std::int32_t n,
                               const std::uint8_t* buffer, std::size_t buffer_size,
                               bool keep_row_ids) {
  pin->Blank(n, false);
  if (keep_row_ids) {
    if (RecordRowId(buffer) > data.LastAutoInc()) data.RaiseLastAutoInc(RecordRowId(buffer));
  } else {
    data.IssueRowId();
  }
  std::uint8_t* image = pin->Image();
  std::memcpy(image + rec::kFirstField, buffer + rec::kFirstField,
              FieldBytesOf(data.RecordSize(), buffer_size));
  SetRecordRowId(image, RecordRowId(buffer));
}

}  // namespace rizoda
