// Opening, closing and the first navigation steps of a cursor on the check
// table.
#include <gtest/gtest.h>

#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

class CursorCore : public CursorFixture {};

TEST_F(CursorCore, CheckTableWalksForwardInKeyOrder) {
  Create();
  auto c = Open();
  EXPECT_EQ(c->FieldCount(), 2);
  EXPECT_EQ(c->RecordSize(), 14);
  std::vector<std::vector<std::uint8_t>> records;
  for (int id : {500, 600, 700}) records.push_back(Ints(*c, {{2, id}}));
  AddRecords(*c, records);
  c->MoveToBegin();
  EXPECT_TRUE(c->AtBOF());
  std::vector<std::uint8_t> buffer(c->RecordSize());
  std::vector<std::int32_t> seen;
  while (c->GetNextRecord(buffer.data()) == 0) {
    seen.push_back(IntField(*c, buffer.data(), 2));
    EXPECT_EQ(c->GetSequenceNumber(), static_cast<std::int32_t>(seen.size()));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{500, 600, 700}));
  EXPECT_EQ(c->GetRecordCount(), 3);
  // SNo 2: null flag 1, then the value big-endian with the sign bit flipped.
  std::array<std::uint8_t, 5> key{1, 0x80, 0, 0, 2};
  EXPECT_TRUE(c->Seek(key.data(), false, false));
  EXPECT_EQ(c->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(IntField(*c, buffer.data(), 2), 600);
}

}  // namespace
}  // namespace rizoda::cursortest
