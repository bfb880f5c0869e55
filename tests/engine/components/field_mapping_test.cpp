// Field kinds and index options to engine descriptors and back.
#include "engine/components/field_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/database_error.h"

namespace {

using namespace rizoda;
using namespace dataset;

// A field kind, the type and subtype bytes it maps to, and the kind that byte pair reads back as.
struct TKindCase {
  TFieldType Kind;
  std::uint8_t Type, SubType;
  TFieldType Back;  // what the descriptor reads back as
};

// Kinds whose Back differs share their byte pair with another kind. For example, ftGuid and
// ftWideString read back as ftString, and the OLE and Ora kinds read back as ftBlob.
const TKindCase kKinds[] = {
    {ftString, 1, 0, ftString},
    {ftFixedChar, 1, 31, ftFixedChar},
    {ftWideString, 1, 32, ftString},
    {ftGuid, 1, 0, ftString},
    {ftSmallint, 5, 0, ftSmallint},
    {ftInteger, 6, 0, ftInteger},
    {ftWord, 12, 0, ftWord},
    {ftBoolean, 4, 0, ftBoolean},
    {ftFloat, 7, 0, ftFloat},
    {ftCurrency, 7, 21, ftCurrency},
    {ftBCD, 8, 0, ftBCD},
    {ftDate, 2, 0, ftDate},
    {ftTime, 10, 0, ftTime},
    {ftDateTime, 11, 0, ftDateTime},
    {ftBytes, 9, 0, ftBytes},
    {ftVarBytes, 15, 0, ftVarBytes},
    {ftAutoInc, 6, 29, ftAutoInc},
    {ftBlob, 3, 0, ftBlob},
    {ftMemo, 3, 22, ftMemo},
    {ftGraphic, 3, 26, ftGraphic},
    {ftFmtMemo, 3, 24, ftFmtMemo},
    {ftParadoxOle, 3, 0, ftBlob},
    {ftDBaseOle, 3, 0, ftBlob},
    {ftOraBlob, 3, 0, ftBlob},
    {ftOraClob, 3, 0, ftBlob},
    {ftTypedBinary, 3, 28, ftTypedBinary},
    {ftLargeint, 18, 0, ftLargeint},
    {ftADT, 20, 0, ftADT},
    {ftArray, 21, 0, ftArray},
    {ftReference, 22, 0, ftReference},
    {ftDataSet, 23, 0, ftDataSet},
};

TEST(FieldMapping, KindsMapBothWays) {
  for (const TKindCase& c : kKinds) {
    SCOPED_TRACE(FieldTypeName(c.Kind));
    EXPECT_EQ(EngineFieldType(c.Kind), (TEngineFieldType{c.Type, c.SubType}));
    // Size and scale are 0 here because only the kind is compared.
    auto back = FieldKindOf(c.Type, c.SubType, 0, 0);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Kind, c.Back);
  }
  // Kinds with no engine type map to {0, 0}. ftCursor maps to 17, yet type 17 reads back as no
  // kind at all.
  for (TFieldType k : {ftUnknown, ftVariant, ftInterface, ftIDispatch})
    EXPECT_EQ(EngineFieldType(k), (TEngineFieldType{0, 0}));
  EXPECT_EQ(EngineFieldType(ftCursor), (TEngineFieldType{17, 0}));
  // Reverse only: unsigned 32-bit reads as integer, 19 as largeint, BLOB
  // subtypes 23, 25, 27 stay BLOB.
  EXPECT_EQ(FieldKindOf(13, 0, 0, 0)->Kind, ftInteger);
  EXPECT_EQ(FieldKindOf(19, 0, 0, 0)->Kind, ftLargeint);
  for (std::uint8_t sub : {23, 25, 27}) EXPECT_EQ(FieldKindOf(3, sub, 0, 0)->Kind, ftBlob);
  // For these type bytes FieldKindOf returns an empty optional rather than a default kind.
  for (std::uint8_t type : {14, 16, 17, 24, 255}) EXPECT_FALSE(FieldKindOf(type, 0, 0, 0));
  // Sizes: strings and bytes keep the declared size, BCD takes the scale
  // with precision 32.
  EXPECT_EQ(FieldKindOf(1, 0, 20, 0)->Size, 20);
  EXPECT_EQ(FieldKindOf(15, 0, 12, 0)->Size, 12);
  // For type 8 the fourth argument becomes Size, and Precision is fixed at 32.
  auto bcd = FieldKindOf(8, 0, 0, 4);
  EXPECT_EQ(bcd->Size, 4);
  EXPECT_EQ(bcd->Precision, 32);
}

TEST(FieldMapping, CheckTableDescriptorsByteForByte) {
  TFieldDefs defs(nullptr);
  defs.Add("SNo", ftAutoInc, 0, false);
  defs.Add("Book_ID", ftInteger, 0, false);
  // The second argument is the field number, written little-endian at bytes 0 and 1.
  TFieldDescBuffer sno = BuildFieldDesc(defs[0], 1);
  TFieldDescBuffer book = BuildFieldDesc(defs[1], 2);
  // Every byte not set here must be zero. An auto-increment field is type 6 with subtype 29, while
  // the plain integer below leaves byte 85 at 0.
  TFieldDescBuffer expect_sno{};
  expect_sno[0] = 1;  // field number, LE16
  expect_sno[2] = 3;  // name length
  expect_sno[3] = 'S', expect_sno[4] = 'N', expect_sno[5] = 'o';
  expect_sno[84] = 6, expect_sno[85] = 29;  // integer / auto-increment
  EXPECT_EQ(sno, expect_sno);
  TFieldDescBuffer expect_book{};
  expect_book[0] = 2;
  const std::string name = "Book_ID";
  expect_book[2] = 7;
  for (std::size_t i = 0; i < name.size(); ++i)
    expect_book[3 + i] = static_cast<std::uint8_t>(name[i]);
  expect_book[84] = 6;
  EXPECT_EQ(book, expect_book);

  // An empty-named primary index leaves its name bytes zero. Only the key count at 37 and field
  // number 1 at 54 are set.
  TIndexDef primary("", "SNo", {ixPrimary});
  TIndexDescBuffer idx = BuildIndexDesc(primary, defs);
  TIndexDescBuffer expect_idx{};
  expect_idx[37] = 1;  // one key field
  expect_idx[54] = 1;  // field number 1, LE16
  EXPECT_EQ(idx, expect_idx);

  // Needs no definition: the name "Sys Text" is stored with its length at byte 0, and the
  // compression value 3 at byte 36.
  TIndexDescBuffer text = BuildTextIndexDesc();
  TIndexDescBuffer expect_text{};
  const std::string sys = "Sys Text";
  expect_text[0] = 8;
  for (std::size_t i = 0; i < sys.size(); ++i)
    expect_text[1 + i] = static_cast<std::uint8_t>(sys[i]);
  expect_text[36] = 3;  // compression
  EXPECT_EQ(text, expect_text);
}

TEST(FieldMapping, DescriptorSizesRequiredAndLongNames) {
  TFieldDefs defs(nullptr);
  defs.Add("Title", ftString, 40, true);
  defs.Add("Price", ftBCD, 2, false);
  defs.Add("W", ftWideString, 20, false);
  defs.Add(std::string(40, 'x'), ftInteger, 9, false);
  TFieldDescBuffer title = BuildFieldDesc(defs[0], 1);
  // Size is at byte 86 and the required flag at 92. For BCD the size byte stays 0 and the scale
  // goes to byte 87.
  EXPECT_EQ(title[86], 40);  // size
  EXPECT_EQ(title[92], 1);   // required
  TFieldDescBuffer price = BuildFieldDesc(defs[1], 2);
  EXPECT_EQ(price[86], 0);
  EXPECT_EQ(price[87], 2);  // scale
  TFieldDescBuffer wide = BuildFieldDesc(defs[2], 3);
  EXPECT_EQ(wide[86], 0);  // wide strings reach the engine with size 0
  EXPECT_EQ(wide[85], 32);
  TFieldDescBuffer longname = BuildFieldDesc(defs[3], 4);
  // A 40-character name is cut to 30, as the length byte shows.
  EXPECT_EQ(longname[2], 30);
  EXPECT_EQ(longname[86], 0);  // integers take no size
}

TEST(FieldMapping, IndexOptionsBothWays) {
  TFieldDefs defs(nullptr);
  defs.Add("A", ftInteger);
  defs.Add("B", ftString, 10);
  TIndexDef def("ByBA", "B;A", {ixUnique, ixDescending, ixCaseInsensitive});
  TIndexDescBuffer bytes = BuildIndexDesc(def, defs);
  EXPECT_EQ(bytes[33], 1);  // descending
  EXPECT_EQ(bytes[34], 1);  // case-insensitive
  EXPECT_EQ(bytes[35], 1);  // unique
  // For this definition the sixteen bytes from 38 to 53 all read 1.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[38 + i], 1);
  EXPECT_EQ(bytes[37], 2);
  // Key field numbers follow the index's field list, not definition order: B, field 2, is at 54,
  // and A, field 1, is at 56.
  EXPECT_EQ(bytes[54], 2);
  EXPECT_EQ(bytes[56], 1);

  // Read back with number 3, the options match the definition exactly. With number 0 the result
  // also contains ixPrimary.
  TIndexDef back = IndexDefFromDescriptor(bytes, 3, defs);
  EXPECT_EQ(back.Name, "ByBA");
  EXPECT_EQ(back.Fields, "B;A");
  EXPECT_TRUE(back.Options == (TIndexOptions{ixUnique, ixDescending, ixCaseInsensitive}));
  EXPECT_TRUE(IndexDefFromDescriptor(bytes, 0, defs).Options.Contains(ixPrimary));

  // A key field absent from the definitions raises EDatabaseError whose message quotes the unknown
  // name.
  TIndexDef missing("M", "A;Nope", {});
  try {
    BuildIndexDesc(missing, defs);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("'Nope'"), std::string::npos);
  }
}

TEST(FieldMapping, DuplicateNamesGetSuffixesAndComputedOrUnmappedFieldsAreLeftOut) {
  // Of five descriptors, the three named X are kept and renamed, the one with type 14 has no field
  // kind, and the computed C is dropped, leaving 3.
  std::vector<TFieldDescBuffer> descs(5);
  const auto make = [](TFieldDescBuffer& b, int no, const char* name, std::uint8_t type) {
    TFieldDescView v(b.data());
    v.SetFieldNo(static_cast<std::uint16_t>(no));
    v.SetName(name);
    v.SetType(type);
  };
  make(descs[0], 1, "X", 6);
  make(descs[1], 2, "X", 6);
  make(descs[2], 3, "X", 6);
  make(descs[3], 4, "F10", 14);  // no field kind
  make(descs[4], 5, "C", 6);
  TFieldDescView(descs[4].data()).SetComputed(true);
  TFieldDefs defs(nullptr);
  AddFieldDefsFromDescriptors(defs, descs);
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs[0].Name, "X");
  EXPECT_EQ(defs[1].Name, "X_1");
  EXPECT_EQ(defs[2].Name, "X_2");
  // A renamed field keeps its own field number, 3, not its position.
  EXPECT_EQ(defs[2].FieldNo, 3);
}

}  // namespace
