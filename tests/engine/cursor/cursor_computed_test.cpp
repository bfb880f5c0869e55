// Computed fields: evaluated when a record is loaded, when a physical field
// of a buffer is set and when a new buffer is prepared; never stored; kept
// by a clone; refused whole when one expression is wrong.
#include <gtest/gtest.h>

#include "tests/engine/cursor/cursor_write_fixture.h"

namespace rizoda::cursortest {
namespace {

class CursorComputed : public WriteFixture {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeString, 0, 10)};
    d.PrimaryIndex = Index({.Fields = {1}});
    Create("Calc", d);
    c = Open("Calc");
    c->AddComputedFields(
        {{.Name = "Twice", .Type = kTypeInteger, .Expression = "A * 2"},
         {.Name = "Shout", .Type = kTypeString, .Size = 20, .Expression = "UPPER(B) || '!'"}});
  }

  std::string Text(const std::uint8_t* r, int field) {
    char text[32] = {};
    c->GetFieldValue(field, r, text);
    return text;
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(CursorComputed, ValuesFollowTheFieldsTheyAreComputedFrom) {
  EXPECT_EQ(c->FieldCount(), 5);
  EXPECT_EQ(c->RecordSize(), 9 + 5 + 12 + 5 + 22);  // flag + value each; strings size + 1
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  EXPECT_TRUE(c->GetFieldValue(4, r.data(), nullptr));  // A is null: so is A * 2
  const std::int32_t a = 21;
  c->SetFieldValue(2, r.data(), &a);
  c->SetFieldValue(3, r.data(), "abc");
  EXPECT_EQ(IntField(*c, r.data(), 4), 42);
  EXPECT_EQ(Text(r.data(), 5), "ABC!");
  const std::int32_t ignored = 7;
  c->SetFieldValue(4, r.data(), &ignored);  // not written without asking
  EXPECT_EQ(IntField(*c, r.data(), 4), 42);
  c->InsertRecord(r.data());
  ExpectConsistent(*c);
  EXPECT_EQ(c->Table().DataFile().RecordSize(), 9 + 5 + 12);

  auto clone = c->CloneCursor();
  for (TDataCursor* cur : {c.get(), clone.get()}) {
    std::vector<std::uint8_t> back(cur->RecordSize());
    cur->MoveToBegin();
    ASSERT_EQ(cur->GetNextRecord(back.data()), 0);
    EXPECT_EQ(IntField(*cur, back.data(), 4), 42);
  }
  // A modify recomputes from the new values.
  std::vector<std::uint8_t> cur = Current(*c);
  ASSERT_EQ(c->GetCurrentRecord(cur.data(), true), 0);
  const std::int32_t b = 5;
  c->SetFieldValue(2, cur.data(), &b);
  c->ModifyRecord(cur.data());
  EXPECT_EQ(IntField(*c, Current(*c).data(), 4), 10);
  ExpectConsistent(*c);
}

TEST_F(CursorComputed, AWrongDefinitionAddsNothing) {
  struct TCase {
    const char* Name;
    TDataCursor::TComputedFieldDefinition Field;
    std::uint16_t Code;
  };
  const TCase cases[] = {
      {"syntax", {.Name = "X", .Type = kTypeInteger, .Expression = "A +"}, RIZODA_INVALIDFILTER},
      {"unknown column",
       {.Name = "X", .Type = kTypeInteger, .Expression = "Nope + 1"},
       RIZODA_INVALIDFILTER},
      {"taken name", {.Name = "a", .Type = kTypeInteger, .Expression = "1"}, RIZODA_OUTOFRANGE},
      {"string without size",
       {.Name = "X", .Type = kTypeString, .Expression = "B"},
       RIZODA_INVALIDFLDTYPE},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(CodeOf([&] {
                c->AddComputedFields(
                    {{.Name = "Fine", .Type = kTypeInteger, .Expression = "A"}, k.Field});
              }),
              k.Code);
    EXPECT_EQ(c->FieldCount(), 5);
  }
}

// Names compare ignoring the case of ASCII letters only: the second byte of
// a double-byte character is no letter, whatever it looks like.
TEST_F(CursorComputed, DoubleByteNamesThatDifferOnlyInATrailByteAreTwoNames) {
  const std::string a = "\x83\x41";    // katakana A: trail byte 'A'
  const std::string tsu = "\x83\x61";  // katakana TSU: trail byte 'a'
  c->AddComputedFields({{.Name = a, .Type = kTypeInteger, .Expression = "A + 1"},
                        {.Name = tsu, .Type = kTypeInteger, .Expression = "A + 2"}});
  ASSERT_EQ(c->FieldCount(), 7);
  std::vector<std::uint8_t> r(c->RecordSize());
  c->InitRecord(r.data());
  const std::int32_t v = 1;
  c->SetFieldValue(2, r.data(), &v);
  EXPECT_EQ(IntField(*c, r.data(), 6), 2);
  EXPECT_EQ(IntField(*c, r.data(), 7), 3);
}

}  // namespace
}  // namespace rizoda::cursortest
