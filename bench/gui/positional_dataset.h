// A read-only dataset of `records` check-table records computed from their
// positions (SNo = position, Book_ID = 100000 + position), answering every
// positional question directly, as the table engine's dataset does from its
// index key counts: GetRecordAt, RecordCount and SetRecNo cost the same on
// record 1 and on record 1,000,000. It lets the grid's benchmarks measure the
// grid and not a dataset walking its records.
//
// Record image: per field a null-flag byte and an int32 (SNo, Book_ID).
// Record buffer: the image, then int32 record number, uint8 bookmark flag,
// int32 bookmark (= position).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/database_error.h"
#include "dataset/dataset.h"

namespace kvlbench {

class TPositionalDataSet final : public dataset::TDataSet {
 public:
  explicit TPositionalDataSet(int records) : FRecords(records) {
    FieldDefs().Add("SNo", dataset::ftAutoInc);
    FieldDefs().Add("Book_ID", dataset::ftInteger);
  }
  ~TPositionalDataSet() override {
    SetDestroying();
    Close();
  }

  // One more record at the end, as another program's insert would add one;
  // the dataset sees it at its next Refresh.
  void AddRecordAtEnd() { ++FRecords; }

  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value < 1 || value > FRecords || value == RecNo()) return;
    DoBeforeScroll();
    FCursor = value;
    CursorPosChanged();
    Resync({dataset::rmExact, dataset::rmCenter});
    DoAfterScroll();
  }

 protected:
  static constexpr int kImageSize = 10;
  static constexpr int kInfo = kImageSize;  // recno, flag, bookmark
  static constexpr int kBufferSize = kImageSize + 9;

  dataset::TRecordBuffer AllocRecordBuffer() override { return new char[kBufferSize](); }
  void FreeRecordBuffer(dataset::TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  dataset::TGetResult GetRecord(dataset::TRecordBuffer buffer, dataset::TGetMode mode,
                                bool do_check) override {
    switch (mode) {
      case dataset::gmCurrent:
        if (FCursor < 1 || FCursor > FRecords) {
          if (do_check) dataset::DatabaseError("Record not found.");
          return dataset::grError;
        }
        break;
      case dataset::gmNext:
        if (FCursor >= FRecords) {
          FCursor = FRecords + 1;
          return dataset::grEOF;
        }
        FCursor = FCursor < 1 ? 1 : FCursor + 1;
        break;
      case dataset::gmPrior:
        if (FCursor <= 1) {
          FCursor = 0;
          return dataset::grBOF;
        }
        FCursor = FCursor > FRecords ? FRecords : FCursor - 1;
        break;
    }
    Fill(buffer, FCursor);
    return dataset::grOK;
  }
  bool GetRecordAt(int position, dataset::TRecordBuffer buffer) override {
    if (position < 1 || position > FRecords) return false;
    Fill(buffer, position);
    return true;
  }
  void InternalFirst() override { FCursor = 0; }
  void InternalLast() override { FCursor = FRecords + 1; }
  void InternalOpen() override {
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FCursor = 0;
    FOpen = true;
  }
  void InternalClose() override { FOpen = false; }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitRecord(dataset::TRecordBuffer buffer) override {
    std::memset(buffer, 0, kBufferSize);
  }
  void InternalDelete() override { dataset::DatabaseError("The benchmark dataset is read-only."); }
  void InternalGotoBookmark(const char* bookmark) override { std::memcpy(&FCursor, bookmark, 4); }
  void InternalSetToRecord(dataset::TRecordBuffer buffer) override {
    std::memcpy(&FCursor, buffer + kInfo + 5, 4);
  }
  void GetBookmarkData(dataset::TRecordBuffer buffer, char* data) override {
    std::memcpy(data, buffer + kInfo + 5, 4);
  }
  void SetBookmarkData(dataset::TRecordBuffer buffer, const char* data) override {
    std::memcpy(buffer + kInfo + 5, data, 4);
  }
  dataset::TBookmarkFlag GetBookmarkFlag(dataset::TRecordBuffer buffer) override {
    return static_cast<dataset::TBookmarkFlag>(buffer[kInfo + 4]);
  }
  void SetBookmarkFlag(dataset::TRecordBuffer buffer, dataset::TBookmarkFlag flag) override {
    buffer[kInfo + 4] = static_cast<char>(flag);
  }
  int GetRecordCount() override { return FRecords; }
  int GetRecNo() override {
    dataset::TRecordBuffer buffer = ActiveBuffer();
    if (buffer == nullptr || IsEmpty()) return -1;
    std::int32_t recno;
    std::memcpy(&recno, buffer + kInfo, 4);
    return recno;
  }
  int GetRecordSize() override { return kImageSize; }
  bool GetCanModify() override { return false; }
  bool InternalGetFieldData(const dataset::TField& field, const char* record,
                            void* buffer) override {
    const char* p = record + (field.FieldNo() - 1) * 5;
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, 4);
    return true;
  }

 private:
  static void Put(char* p, std::int32_t value) {
    p[0] = 1;
    std::memcpy(p + 1, &value, 4);
  }
  void Fill(dataset::TRecordBuffer buffer, int position) {
    Put(buffer, position);
    Put(buffer + 5, 100000 + position);
    const std::int32_t recno = position;
    std::memcpy(buffer + kInfo, &recno, 4);
    buffer[kInfo + 4] = static_cast<char>(dataset::bfCurrent);
    std::memcpy(buffer + kInfo + 5, &recno, 4);
  }

  int FRecords;
  std::int32_t FCursor = 0;
  bool FOpen = false;
};

}  // namespace kvlbench
