// The open BLOB buffers of a cursor, alone: handles issued and not reused
// while the counter runs on, the limit, and what is freed, kept or reverted.
#include "engine/cursor/blob_handles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/storage/blob_file.h"

namespace rizoda {
namespace {

class BlobHandles : public ::testing::Test {
 protected:
  // A buffer of record `record_no` that no file backs (its value lives in
  // memory only).
  std::unique_ptr<TBlobBuffer> Buffer(std::int32_t record_no = 0) {
    auto blob = std::make_unique<TBlobBuffer>(file);
    blob->SetRecordNo(record_no);
    return blob;
  }

  TBlobFile file;
  TBlobHandles handles;
};

TEST_F(BlobHandles, HandlesAreNegativeAndAFreedOneIsNotIssuedAgain) {
  const std::int32_t a = handles.Add(Buffer());
  const std::int32_t b = handles.Add(Buffer());
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -2);
  handles.Free(a);
  EXPECT_EQ(handles.Find(a), nullptr);
  EXPECT_NE(handles.Find(b), nullptr);
  EXPECT_EQ(handles.Add(Buffer()), -3);
  // Stored references and unknown handles find nothing.
  for (std::int32_t not_open : {0, 1, 2, 3, -4, -2147483647}) {
    EXPECT_EQ(handles.Find(not_open), nullptr) << not_open;
  }
  handles.Free(-99);  // not open: nothing happens
  EXPECT_EQ(handles.Count(), 2u);
}

TEST_F(BlobHandles, TheLimitRefusesWithoutIssuingAHandle) {
  std::vector<std::int32_t> issued;
  while (!handles.Full()) issued.push_back(handles.Add(Buffer()));
  EXPECT_EQ(issued.size(), TBlobHandles::kMaxOpen);
  EXPECT_EQ(handles.Add(Buffer()), 0);
  handles.Free(issued[5]);
  // The counter went on: the freed handle stays unused.
  EXPECT_EQ(handles.Add(Buffer()), -static_cast<std::int32_t>(TBlobHandles::kMaxOpen) - 1);
  handles.Clear();
  EXPECT_EQ(handles.Count(), 0u);
}

TEST_F(BlobHandles, DiscardFreesIdleBuffersAndRevertsOpenOnes) {
  const std::uint8_t bytes[] = {1, 2, 3};
  auto idle = Buffer(7);
  idle->Write(0, bytes);
  auto streamed = Buffer(7);
  streamed->AddOpen();
  streamed->Write(0, bytes);
  const std::int32_t i = handles.Add(std::move(idle));
  const std::int32_t s = handles.Add(std::move(streamed));
  EXPECT_TRUE(handles.ChangedOutside(0, 8));
  EXPECT_FALSE(handles.ChangedOutside(7, 0));
  handles.Discard();
  EXPECT_EQ(handles.Find(i), nullptr);
  ASSERT_NE(handles.Find(s), nullptr);
  EXPECT_FALSE(handles.Find(s)->Modified());
  EXPECT_EQ(handles.Find(s)->Length(), 0u);
  EXPECT_FALSE(handles.ChangedOutside(0, 8));
}

TEST_F(BlobHandles, ARecordsBuffersGoWithIt) {
  const std::int32_t a = handles.Add(Buffer(4));
  const std::int32_t b = handles.Add(Buffer(5));
  const std::int32_t c = handles.Add(Buffer(4));
  handles.FreeOfRecord(4);
  EXPECT_EQ(handles.Find(a), nullptr);
  EXPECT_NE(handles.Find(b), nullptr);
  EXPECT_EQ(handles.Find(c), nullptr);
}

}  // namespace
}  // namespace rizoda
