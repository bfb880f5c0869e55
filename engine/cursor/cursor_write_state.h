// The record writer (record_writer.h) behind the cursor's opaque handle:
// data_cursor.h keeps it incomplete, so that the cursor's users need not see
// the index upkeep of record changes.
//
// Private to the cursor's implementation (cursor_write*.cpp, cursor_blob.cpp).
#pragma once

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_writer.h"

namespace rizoda {

struct TDataCursor::TWriteState : TRecordWriter {};

}  // namespace rizoda
