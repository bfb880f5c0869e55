// `TRIZODABlobStream`: a stream over one BLOB field of a table component's
// current record, read and written through the cursor's BLOB access.
//
// Opening for writing needs a field that may be modified ("Field %s cannot
// be modified.") and edit or insert state ("Table is not in edit or insert
// mode."); a write stream empties the value at once. A value whose record
// another program changed (8708) is opened once more after a refresh of the
// dataset when it browses; in edit or insert state (the record is being
// changed, a refresh would post or lose that) the 8708 is raised. Engine
// errors name the field.
//
// Ownership. The stream opens one BLOB buffer of the cursor (its handle
// stands in the record buffer) and lets it go when destroyed: a changed
// value stays with its record until the dataset posts or cancels it, and
// the linked controls hear of the change; anything else is closed. The
// stream remembers the handle: when the dataset has read its record buffer
// again meanwhile (a post, a move), operations are refused with 10030 and
// destruction still lets the buffer go.
//
// The dataset knows its open streams. Closing the dataset (or destroying
// it) detaches them: every later operation is refused with "Cannot perform
// this operation on a closed dataset." and destroying the stream touches
// nothing of the closed table. One thread.
#pragma once

#include <cstdint>
#include <string>

#include "dataset/stream.h"

namespace rizoda {

class TDataCursor;
class TRIZODADataSet;

class TRIZODABlobStream : public dataset::TBlobStream {
 public:
  TRIZODABlobStream(TRIZODADataSet& dataset, dataset::TField& field, dataset::TBlobStreamMode mode);
  ~TRIZODABlobStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, dataset::TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  // The dataset closes: the cursor drops the buffer with everything else,
  // and the stream refuses whatever comes after. Never raises.
  void Detach() noexcept;

 private:
  [[noreturn]] void Raise(int code) const;
  void Open();
  void Release() noexcept;
  // The cursor for an operation: refused once detached.
  TDataCursor& Cursor() const;
  // The record buffer while it still holds the stream's handle, else 10030.
  std::uint8_t* Record() const;
  bool RecordHoldsHandle() const;

  TRIZODADataSet* FDataSet;
  // Copied: the field object goes with the dataset's close.
  std::string FFieldName;
  int FFieldNo;
  std::uint8_t* FRecord = nullptr;
  std::int32_t FHandle = 0;
  std::int64_t FPosition = 0;
  bool FOpened = false;
  bool FChanged = false;
};

}  // namespace rizoda
