// `TRIZODABlobStream`: a stream over one BLOB field of a table component's
// current record, read and written through the cursor's BLOB access.
//
// Opening for writing needs a field that may be modified ("Field %s cannot
// be modified.") and edit or insert state ("Table is not in edit or insert
// mode."); a write stream empties the value at once. A value the record
// changed by another program (8708) is refreshed and opened once more.
// Destroying a changed stream marks the field modified and tells the linked
// controls; an unchanged value is closed in the cursor. The stream refers to
// its dataset and field and must go before them. One thread.
#pragma once

#include <cstdint>

#include "dataset/stream.h"

namespace rizoda {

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

 private:
  [[noreturn]] void Raise(int code) const;
  void Open();

  TRIZODADataSet& FDataSet;
  std::uint8_t* FRecord = nullptr;
  std::int64_t FPosition = 0;
  bool FOpened = false;
  bool FChanged = false;
};

}  // namespace rizoda
