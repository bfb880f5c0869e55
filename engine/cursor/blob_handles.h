// `TBlobHandles`: the BLOB buffers a cursor has open, each under the handle
// its record buffer names it by.
//
// While a BLOB field of a record buffer is open, the buffer holds a negative
// handle in the field's first word. Handles are issued from a counter (-1,
// -2, ... wrapping after -2147483647, skipping those still in use), so a
// freed handle is not given out again before the counter wraps: a record
// buffer or stream that still remembers it is refused instead of reaching
// someone else's value. A stored reference (0 or positive) is never mistaken
// for one. At most kMaxOpen buffers are open at once.
//
// The part knows nothing of records or fields: the cursor (cursor_blob.cpp)
// reads handles out of record buffers and decides when a buffer is written,
// held or freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/blob_buffer.h"

namespace rizoda {

class TBlobHandles {
 public:
  static constexpr std::size_t kMaxOpen = 128;

  // The buffer open under `handle`; nullptr for a stored reference (0 or
  // positive) or a handle not open here.
  TBlobBuffer* Find(std::int32_t handle) const;
  bool Full() const { return FOpen.size() >= kMaxOpen; }
  std::size_t Count() const { return FOpen.size(); }
  // Takes `blob` under a new handle; 0 (and `blob` dropped) when Full.
  std::int32_t Add(std::unique_ptr<TBlobBuffer> blob);
  // Frees the buffer of `handle` (nothing when it is not open).
  void Free(std::int32_t handle) noexcept;
  // Frees every buffer without writing it.
  void Clear() noexcept { FOpen.clear(); }
  // Frees the buffers held for record `record_no` (the record is gone).
  void FreeOfRecord(std::int32_t record_no) noexcept;
  // What no record was written with is given up: buffers no stream has open
  // are freed, changed ones a stream still has open go back to their value
  // as read.
  void Discard() noexcept;
  // The record of a changed buffer that belongs to neither `a` nor `b`, or 0
  // when there is none.
  std::int32_t ChangedOutside(std::int32_t a, std::int32_t b) const;

 private:
  struct TOpen {
    std::int32_t Handle;
    std::unique_ptr<TBlobBuffer> Blob;
  };
  std::vector<TOpen> FOpen;
  std::int32_t FLast = 0;
};

}  // namespace rizoda
