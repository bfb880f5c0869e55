// BLOB values through the cursor: a memo written with its record, read back,
// changed, copied for an append and freed with its record; the status codes
// of the BLOB stream's calls; the text index over a memo.
#include <gtest/gtest.h>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

class CursorBlob : public WriteFixture {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc),
                Field(2, "Memo", kTypeBlob, kSubtypeMemo), Field(3, "Qty", kTypeInteger)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.TextIndex = Index({.Fields = {2}});
    d.BlobBlockSize = 64;
    Create("Blobs", d);
    c = Open("Blobs");
  }

  // Writes `text` into the memo of `r` through an open BLOB buffer.
  void Put(std::vector<std::uint8_t>& r, const std::string& text) {
    ASSERT_EQ(c->OpenBlob(r.data(), 2), 0);
    ASSERT_EQ(c->TruncateBlob(r.data(), 2, 0), 0);
    ASSERT_EQ(c->WriteBlob(r.data(), 2, 0, static_cast<std::uint32_t>(text.size()),
                           reinterpret_cast<const std::uint8_t*>(text.data())),
              0);
  }

  std::string Get(std::vector<std::uint8_t> r) {
    EXPECT_EQ(c->OpenBlob(r.data(), 2), 0);
    std::uint32_t size = 0;
    EXPECT_EQ(c->GetBlobSize(r.data(), 2, size), 0);
    std::string text(size, '\0');
    std::uint32_t read = 0;
    EXPECT_EQ(c->ReadBlob(r.data(), 2, 0, size, reinterpret_cast<std::uint8_t*>(text.data()), read),
              0);
    EXPECT_EQ(read, size);
    EXPECT_EQ(c->CloseBlob(r.data(), 2), 0);
    return text;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(CursorBlob, AMemoIsWrittenWithItsRecordChangedAndFreedWithIt) {
  const std::string long_text(1000, 'q');
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  Put(r, "alpha beta " + long_text);
  c->InsertRecord(r.data());
  EXPECT_EQ(c->CloseBlob(r.data(), 2), 0);
  EXPECT_GT(GetLEI32(r.data() + c->FieldDesc(2).Offset() + 1), 0);  // the stored reference
  ExpectConsistent(*c);
  const std::int32_t blocks = c->Table().BlobFile()->BlockCount();
  EXPECT_GE(blocks, 1000 / 46);

  std::vector<std::uint8_t> cur = Current(*c);
  EXPECT_EQ(Get(cur), "alpha beta " + long_text);
  // A shorter value reuses the chain and frees the rest; the words follow.
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  Put(cur, "gamma");
  c->ModifyRecord(cur.data());
  EXPECT_EQ(c->CloseBlob(cur.data(), 2), 0);
  EXPECT_EQ(Get(Current(*c)), "gamma");
  EXPECT_EQ(c->Table().BlobFile()->BlockCount(), blocks);
  ExpectConsistent(*c);

  // An emptied memo is null and keeps no block.
  cur = Current(*c);
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  Put(cur, "");
  c->ModifyRecord(cur.data());
  EXPECT_EQ(c->CloseBlob(cur.data(), 2), 0);
  EXPECT_TRUE(c->GetFieldValue(2, Current(*c).data(), nullptr));
  ExpectConsistent(*c);

  cur = Current(*c);
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  Put(cur, "delta");
  c->ModifyRecord(cur.data());
  c->CloseBlob(cur.data(), 2);
  c->DeleteRecord(Current(*c).data());
  EXPECT_EQ(c->GetRecordCount(), 0);
  ExpectConsistent(*c);  // every block back on the free chain
}

TEST_F(CursorBlob, CopyForAppendGivesTheNewRecordAValueOfItsOwn) {
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  Put(r, "shared words here");
  c->InsertRecord(r.data());
  c->CloseBlob(r.data(), 2);
  std::vector<std::uint8_t> copy(c->RecordSize());
  ASSERT_EQ(c->CopyForAppend(copy.data()), 0);
  EXPECT_LT(GetLEI32(copy.data() + c->FieldDesc(2).Offset() + 1), 0);  // a handle
  c->InsertRecord(copy.data());
  EXPECT_GT(GetLEI32(copy.data() + c->FieldDesc(2).Offset() + 1), 0);  // written and freed
  ExpectConsistent(*c);
  // Deleting the original leaves the copy's value whole.
  c->MoveToBegin();
  std::vector<std::uint8_t> first(c->RecordSize());
  ASSERT_EQ(c->GetNextRecord(first.data()), 0);
  c->DeleteRecord(first.data());
  EXPECT_EQ(Get(Current(*c)), "shared words here");
  ExpectConsistent(*c);

  // A new record whose buffer names a stored value gets a copy too.
  std::vector<std::uint8_t> same = Current(*c);
  c->InsertRecord(same.data());
  EXPECT_EQ(Get(Current(*c)), "shared words here");
  ExpectConsistent(*c);
}

TEST_F(CursorBlob, StreamCallsReportTheirCodes) {
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  std::uint32_t size = 0, read = 0;
  std::uint8_t byte = 0;
  EXPECT_EQ(c->OpenBlob(r.data(), 3), RIZODA_NOTABLOB);
  EXPECT_EQ(c->GetBlobSize(r.data(), 2, size), RIZODA_INVALIDBLOBHANDLE);  // not open
  PutLEI32(r.data() + c->FieldDesc(2).Offset() + 1, -77);
  EXPECT_EQ(c->ReadBlob(r.data(), 2, 0, 1, &byte, read), RIZODA_INVALIDBLOBHANDLE);
  EXPECT_EQ(c->CloseBlob(r.data(), 2), RIZODA_INVALIDBLOBHANDLE);

  std::vector<std::vector<std::uint8_t>> buffers(129, std::vector<std::uint8_t>(c->RecordSize()));
  for (int i = 0; i < 128; ++i) {
    c->InitRecord(buffers[i].data());
    ASSERT_EQ(c->OpenBlob(buffers[i].data(), 2), 0) << i;
  }
  c->InitRecord(buffers[128].data());
  EXPECT_EQ(c->OpenBlob(buffers[128].data(), 2), RIZODA_OPENBLOBLIMIT);
  EXPECT_EQ(c->CloseBlob(buffers[5].data(), 2), 0);
  EXPECT_EQ(c->OpenBlob(buffers[128].data(), 2), 0);
  // Closing the cursor drops open buffers without writing them.
  const std::string before = Files("Blobs");
  EXPECT_EQ(c->WriteBlob(buffers[0].data(), 2, 0, 1, &byte), 0);
  c.reset();
  EXPECT_EQ(Files("Blobs"), before);
}

std::int32_t HandleIn(TDataCursor& c, const std::vector<std::uint8_t>& r) {
  return GetLEI32(r.data() + c.FieldDesc(2).Offset() + 1);
}

// A record buffer read before another cursor rewrote the memo: opening its
// value answers 8708 (for the stream to refresh and try again) instead of
// raising; the record read again opens the new value.
TEST_F(CursorBlob, AValueRewrittenSinceTheBufferWasReadIsACode) {
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  Put(r, "one");
  c->InsertRecord(r.data());
  c->CloseBlob(r.data(), 2);
  auto other = Open("Blobs");
  other->MoveToBegin();
  std::vector<std::uint8_t> stale(other->RecordSize());
  ASSERT_EQ(other->GetNextRecord(stale.data()), 0);

  std::vector<std::uint8_t> cur = Current(*c);
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  Put(cur, "two, longer than the first value");
  c->ModifyRecord(cur.data());
  c->CloseBlob(cur.data(), 2);

  const std::vector<std::uint8_t> before = stale;
  EXPECT_EQ(other->OpenBlob(stale.data(), 2), RIZODA_KEYORRECDELETED);
  EXPECT_EQ(other->OpenBlobCount(), 0u);
  EXPECT_EQ(stale, before);  // the buffer is left alone
  ASSERT_EQ(other->GetCurrentRecord(stale.data()), 0);
  EXPECT_EQ(Get(stale), "two, longer than the first value");
}

// ReleaseBlob, for streams: a changed value still named by its record
// buffer is held until the record is written or the change given up; a
// value whose record buffer moved on is freed; stale handles are refused.
TEST_F(CursorBlob, ReleasedValuesAreHeldForTheirRecordOrFreed) {
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  Put(r, "held");
  const std::int32_t held = HandleIn(*c, r);
  ASSERT_LT(held, 0);
  EXPECT_EQ(c->ReleaseBlob(held, r.data(), 2), 0);
  EXPECT_EQ(c->OpenBlobCount(), 1u);  // the record still needs it
  EXPECT_EQ(HandleIn(*c, r), held);
  c->InsertRecord(r.data());
  EXPECT_EQ(c->OpenBlobCount(), 0u);
  EXPECT_GT(HandleIn(*c, r), 0);
  EXPECT_EQ(Get(Current(*c)), "held");
  EXPECT_EQ(c->ReleaseBlob(held, r.data(), 2), RIZODA_INVALIDBLOBHANDLE);

  // Changed under an edit, then given up.
  std::vector<std::uint8_t> cur = Current(*c);
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  Put(cur, "given up");
  EXPECT_EQ(c->ReleaseBlob(HandleIn(*c, cur), cur.data(), 2), 0);
  EXPECT_EQ(c->OpenBlobCount(), 1u);
  c->CancelModify();
  c->DiscardBlobs();
  EXPECT_EQ(c->OpenBlobCount(), 0u);
  EXPECT_EQ(Get(Current(*c)), "held");

  // A stream still open when the change is given up keeps a value as read.
  cur = Current(*c);
  Put(cur, "dropped");
  c->DiscardBlobs();
  EXPECT_EQ(c->OpenBlobCount(), 1u);
  EXPECT_EQ(Get(cur), "held");
  // Its record buffer read again meanwhile: releasing frees it and leaves
  // the buffer alone.
  const std::int32_t moved = HandleIn(*c, cur);
  cur = Current(*c);
  EXPECT_EQ(c->ReleaseBlob(moved, nullptr, 2), 0);
  EXPECT_EQ(c->OpenBlobCount(), 0u);
  // A new buffer never takes a handle that was given out before.
  std::vector<std::uint8_t> fresh = Current(*c);
  ASSERT_EQ(c->OpenBlob(fresh.data(), 2), 0);
  EXPECT_NE(HandleIn(*c, fresh), held);
  EXPECT_NE(HandleIn(*c, fresh), moved);
  EXPECT_EQ(c->ReleaseBlob(moved, nullptr, 2), RIZODA_INVALIDBLOBHANDLE);
  EXPECT_EQ(c->CloseBlob(fresh.data(), 2), 0);
  EXPECT_EQ(c->OpenBlobCount(), 0u);
  ExpectConsistent(*c);
}

}  // namespace
}  // namespace rizoda::cursortest
