// A dataset over records in memory, implementing the framework's protocol the
// way the table engine's dataset does (fixed-size record images, bookmarks =
// record ids, a cursor with cracks before the first and after the last
// record), so the framework can be tested without the engine.
//
// Record image: per field definition a null-flag byte and the native value
// (BLOB fields: a 4-byte index into the BLOB store). Record buffer: image,
// calculated area, record number (int32), bookmark flag (uint8), bookmark
// (uint32 record id).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace kvltest {

class TMemDataSet : public dataset::TDataSet {
 public:
  using TDataSet::TDataSet;
  ~TMemDataSet() override;

  // The next `count` posts fail with an EDatabaseError("Simulated post failure").
  int FailPosts = 0;
  // Makes the dataset read-only.
  bool ReadOnlyData = false;
  // Number of GetRecord calls (to see how much the cursor walked).
  int GetRecordCalls = 0;

  int StoredCount() const { return static_cast<int>(FRows.size()); }
  std::unique_ptr<dataset::TStream> CreateBlobStream(dataset::TField& field,
                                                     dataset::TBlobStreamMode mode) override;
  bool BookmarkValid(const dataset::TBookmark& bookmark) override;
  int CompareBookmarks(const dataset::TBookmark& a, const dataset::TBookmark& b) override;
  void SetRecNo(int value) override;

  // The first field (an integer) of window buffer `index`, read from its image.
  std::int32_t FirstIntAt(int index) const {
    std::int32_t v;
    std::memcpy(&v, Buffer(index) + 1, 4);
    return v;
  }

  // Protocol helpers made visible for tests.
  using TDataSet::ActiveBuffer;
  using TDataSet::CursorPosChanged;

 protected:
  dataset::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(dataset::TRecordBuffer& buffer) override;
  dataset::TGetResult GetRecord(dataset::TRecordBuffer buffer, dataset::TGetMode mode,
                                bool do_check) override;
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = static_cast<int>(FRows.size()); }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitRecord(dataset::TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalGotoBookmark(const char* bookmark) override;
  void InternalSetToRecord(dataset::TRecordBuffer buffer) override;
  void GetBookmarkData(dataset::TRecordBuffer buffer, char* data) override;
  void SetBookmarkData(dataset::TRecordBuffer buffer, const char* data) override;
  dataset::TBookmarkFlag GetBookmarkFlag(dataset::TRecordBuffer buffer) override;
  void SetBookmarkFlag(dataset::TRecordBuffer buffer, dataset::TBookmarkFlag flag) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  int GetRecordSize() override { return FRecordSize; }
  bool GetCanModify() override { return !ReadOnlyData; }
  bool FindRecord(bool restart, bool go_forward) override;
  dataset::TRecordBuffer GetStateRecordBuffer(dataset::TDataSetState state) override;
  bool InternalGetFieldData(const dataset::TField& field, const char* record,
                            void* buffer) override;
  void InternalSetFieldData(const dataset::TField& field, char* record,
                            const void* buffer) override;

 private:
  class TMemBlobStream;
  struct TRow {
    std::uint32_t Id;
    std::string Image;
  };
  int FieldOffset(const dataset::TField& field) const;
  int IndexOfId(std::uint32_t id) const;
  bool Accepts(int index, dataset::TRecordBuffer buffer);
  void Load(int index, dataset::TRecordBuffer buffer);
  int InfoOffset() const { return FRecordSize + CalcFieldsSize(); }

  std::vector<TRow> FRows;
  std::vector<std::string> FBlobs{std::string()};  // index 0: none
  std::vector<int> FOffsets;
  int FRecordSize = 0;
  int FBufferSize = 0;
  int FCursor = -1;
  std::uint32_t FLastId = 0;
  bool FOpen = false;
  bool FForceFilter = false;
  dataset::TRecordBuffer FOldBuffer = nullptr;
  dataset::TRecordBuffer FFindBuffer = nullptr;
  dataset::TRecordBuffer FCountBuffer = nullptr;
  bool FOldValid = false;
};

}  // namespace kvltest
