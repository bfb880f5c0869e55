// Field objects over the in-memory dataset: text conversions, display
// formats, validation and text events, calculated and lookup fields.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"
#include "tests/support/mem_dataset.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

// One dataset with a field of every common kind, in insert state.
class FieldTest : public ::testing::Test {
 protected:
  // Fields are numbered 1 to 16 in this order. Open builds default field objects from the
  // definitions, and Append puts the dataset in insert state so every test can write.
  void SetUp() override {
    ds.FieldDefs().Add("I", ftInteger);
    ds.FieldDefs().Add("S", ftSmallint);
    ds.FieldDefs().Add("W", ftWord);
    ds.FieldDefs().Add("A", ftAutoInc);
    ds.FieldDefs().Add("F", ftFloat);
    ds.FieldDefs().Add("C", ftCurrency);
    ds.FieldDefs().Add("B", ftBoolean);
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("T", ftTime);
    ds.FieldDefs().Add("DT", ftDateTime);
    ds.FieldDefs().Add("STR", ftString, 6);
    ds.FieldDefs().Add("L", ftLargeint);
    ds.FieldDefs().Add("BCD", ftBCD, 2);
    ds.FieldDefs().Add("BY", ftBytes, 4);
    ds.FieldDefs().Add("VB", ftVarBytes, 6);
    ds.FieldDefs().Add("M", ftMemo);
    ds.Open();
    ds.Append();
  }
  // Tests change the global format settings, and resetting them after each test keeps one test
  // from affecting the next.
  void TearDown() override { ResetFormatSettings(); }
  TField& F(const char* name) { return *ds.FieldByName(name); }
  TMemDataSet ds;
};

TEST_F(FieldTest, DefaultFieldsHaveTheClassOfTheirType) {
  EXPECT_STREQ(F("I").ClassName(), "TIntegerField");
  EXPECT_STREQ(F("S").ClassName(), "TSmallintField");
  EXPECT_STREQ(F("A").ClassName(), "TAutoIncField");
  EXPECT_STREQ(F("C").ClassName(), "TCurrencyField");
  EXPECT_STREQ(F("D").ClassName(), "TDateField");
  EXPECT_STREQ(F("M").ClassName(), "TMemoField");
  // Size is the declared length. DataSize is one byte more, so 6 gives 7.
  EXPECT_EQ(F("STR").Size(), 6);
  EXPECT_EQ(F("STR").DataSize(), 7);
  EXPECT_EQ(F("I").FieldNo(), 1);
  EXPECT_EQ(F("M").FieldNo(), 16);
  EXPECT_EQ(F("I").Alignment, taRightJustify);
}

// Leading zeros and surrounding blanks are accepted. The values refused are those outside the
// type's range (2147483648 for Integer, 32768 for Smallint, -1 for the unsigned Word) and text
// with letters or a decimal point.
TEST_F(FieldTest, IntegerTextConversions) {
  struct Case {
    const char* field;
    const char* text;
    const char* stored;  // AsString afterwards, or nullptr when the assignment fails
  } cases[] = {
      {"I", "412345678", "412345678"},
      {"I", "00012345", "12345"},
      {"I", "-5", "-5"},
      {"I", " 7 ", "7"},
      {"I", "2147483647", "2147483647"},
      {"I", "2147483648", nullptr},
      {"I", "12a", nullptr},
      {"I", "1.5", nullptr},
      {"S", "-32768", "-32768"},
      {"S", "32768", nullptr},
      {"W", "65535", "65535"},
      {"W", "-1", nullptr},
      {"L", "-9223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    // Each case starts from null, so a refused text can be shown to leave no value behind.
    F(c.field).Clear();
    if (c.stored) {
      F(c.field).SetAsString(c.text);
      EXPECT_EQ(F(c.field).AsString(), c.stored) << c.field << " " << c.text;
    } else {
      EXPECT_THROW(F(c.field).SetAsString(c.text), EDatabaseError) << c.field << " " << c.text;
      EXPECT_TRUE(F(c.field).IsNull()) << c.field << " " << c.text;
    }
  }
}

// For each of these types, empty text stores null. A null field reads back as empty in AsString
// and DisplayText, and as a null Value.
TEST_F(FieldTest, EmptyTextIsNullAndNullReadsEmpty) {
  const std::pair<const char*, const char*> values[] = {{"I", "1"},
                                                        {"F", "1"},
                                                        {"C", "1"},
                                                        {"B", "True"},
                                                        {"D", "2019/03/28"},
                                                        {"T", "1:00"},
                                                        {"DT", "2019/03/28 1:00"},
                                                        {"L", "1"},
                                                        {"BCD", "1"}};
  for (const auto& [name, text] : values) {
    F(name).SetAsString(text);
    EXPECT_FALSE(F(name).IsNull()) << name;
    F(name).SetAsString("");
    EXPECT_TRUE(F(name).IsNull()) << name;
    EXPECT_EQ(F(name).AsString(), "") << name;
    EXPECT_EQ(F(name).DisplayText(), "") << name;
    EXPECT_TRUE(VarIsNull(F(name).Value())) << name;
  }
}

TEST_F(FieldTest, InvalidIntegerMessageNamesTextAndField) {
  F("I").SetDisplayLabel(platform::Sjis("図書登録番号"));
  try {
    // The message quotes the text and names the field by its display label rather than "I".
    F("I").SetAsString("abc");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              platform::Sjis("'abc' は項目 '図書登録番号' に適した整数値ではありません"));
  }
}

TEST_F(FieldTest, IntegerRangeUsesMinMaxWhenSet) {
  auto& i = static_cast<TIntegerField&>(F("I"));
  i.MinValue = 1;
  i.MaxValue = 100;
  i.SetAsInteger(100);
  try {
    // A value outside MinValue and MaxValue is refused and the stored 100 stays.
    i.SetAsInteger(101);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "101 is not a valid value for field 'I'. The allowed range is 1 to 100.");
  }
  EXPECT_EQ(i.AsInteger(), 100);
  // SetAsFloat rounds to the nearest integer: 2.5 becomes 3.
  i.SetAsFloat(2.5);  // rounds half away from zero
  EXPECT_EQ(i.AsInteger(), 3);
}

TEST_F(FieldTest, FloatAndCurrencyUseGeneralFormAndRejectNonNumbers) {
  F("F").SetAsFloat(1.0 / 3);
  // Floats are written in general form with 15 significant digits.
  EXPECT_EQ(F("F").AsString(), "0.333333333333333");
  F("C").SetAsString("1500.5");
  EXPECT_EQ(F("C").AsString(), "1500.5");
  EXPECT_EQ(F("C").AsFloat(), 1500.5);
  // With the default '.' decimal separator, "1,5" is not a number. NaN and infinity are refused as
  // well.
  EXPECT_THROW(F("F").SetAsString("1,5"), EDatabaseError);
  EXPECT_THROW(F("F").SetAsFloat(std::numeric_limits<double>::quiet_NaN()), EDatabaseError);
  EXPECT_THROW(F("F").SetAsFloat(std::numeric_limits<double>::infinity()), EDatabaseError);
  EXPECT_EQ(F("C").AsString(), "1500.5");
}

TEST_F(FieldTest, BooleanTexts) {
  F("B").SetAsBoolean(true);
  EXPECT_EQ(F("B").AsString(), "True");
  // Text is matched ignoring case, and the single letter "f" is accepted for false. "yes" is not
  // accepted.
  F("B").SetAsString("f");
  EXPECT_EQ(F("B").AsString(), "False");
  F("B").SetAsString("TRUE");
  EXPECT_TRUE(F("B").AsBoolean());
  EXPECT_THROW(F("B").SetAsString("yes"), EDatabaseError);
  // The display values are given as "true text;false text", and AsString then uses them.
  static_cast<TBooleanField&>(F("B")).SetDisplayValues("Y;N");
  EXPECT_EQ(F("B").AsString(), "Y");
}

TEST_F(FieldTest, DatesFollowShortDateAndLongTimeFormats) {
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  F("D").SetAsString("2019/03/28");
  EXPECT_EQ(F("D").AsString(), "2019/03/28");
  EXPECT_EQ(F("D").AsDateTime(), EncodeDate(2019, 3, 28));
  // The fraction 0.75 (18:00) is dropped, because a date field stores days only.
  F("D").SetAsDateTime(EncodeDate(2019, 3, 28) + 0.75);  // a date keeps the day only
  EXPECT_EQ(F("D").AsDateTime(), EncodeDate(2019, 3, 28));
  F("T").SetAsString("13:45:10");
  EXPECT_EQ(F("T").AsString(), "13:45:10");
  F("DT").SetAsDateTime(EncodeDate(2019, 3, 28) + EncodeTime(9, 5, 0, 0));
  EXPECT_EQ(F("DT").AsString(), "2019/03/28 9:05:00");
  EXPECT_THROW(F("D").SetAsString("2019/02/30"), EConvertError);
  // -700000 is more than 693594 days before day 0, so it falls before 0001-01-01.
  EXPECT_THROW(F("D").SetAsDateTime(-700000), EConvertError);  // before year 1
  // Native forms are the record encodings.
  std::int32_t day = 0;
  ASSERT_TRUE(F("D").GetData(&day));
  // The native date is a day number with 0001-01-01 as day 1: 693594 for 1899-12-30 plus 43552
  // days to 2019-03-28.
  EXPECT_EQ(day, 693594 + 43552);
  double ms = 0;
  ASSERT_TRUE(F("DT").GetData(&ms));
  // A date-time is stored as milliseconds from the same origin: the day number times 86400000,
  // plus 9:05 as 545 minutes times 60000.
  EXPECT_EQ(ms, (693594.0 + 43552) * 86400000 + (9 * 60 + 5) * 60000);
}

TEST_F(FieldTest, DamagedNativeValuesReadWithoutFailing) {
  // Values another program or a damaged file put into a record.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = 1e300;
  // Each of NaN, 1e300 and -1e300 must format without throwing. Converting such a float to an
  // integer still throws.
  for (double v : {nan, huge, -huge}) {
    F("DT").SetData(&v);
    EXPECT_NO_THROW(F("DT").AsString());
    F("F").SetData(&v);
    EXPECT_NO_THROW(F("F").DisplayText());
    EXPECT_THROW(F("F").AsInteger(), EDatabaseError);
  }
  const std::int32_t bad_day = -5;
  F("D").SetData(&bad_day);
  EXPECT_NO_THROW(F("D").DisplayText());
  std::uint8_t bcd[kBcdSize];
  std::memset(bcd, 0xFF, sizeof bcd);
  F("BCD").SetData(bcd);
  EXPECT_NO_THROW(F("BCD").AsString());
}

TEST_F(FieldTest, DisplayFormatsShapeDisplayTextOnly) {
  auto& id = static_cast<TIntegerField&>(F("I"));
  // "000000#" pads to seven digits. DisplayText uses the format, while AsString stays plain and
  // Text follows EditFormat.
  id.DisplayFormat = "000000#";
  id.SetAsInteger(12345);
  EXPECT_EQ(id.DisplayText(), "0012345");
  EXPECT_EQ(id.AsString(), "12345");
  id.EditFormat = "0";
  EXPECT_EQ(id.Text(), "12345");
  auto& price = static_cast<TCurrencyField&>(F("C"));
  price.DisplayFormat = "#";
  price.SetAsFloat(0);
  // "#" prints nothing for zero.
  EXPECT_EQ(price.DisplayText(), "");
  price.SetAsFloat(1980);
  EXPECT_EQ(price.DisplayText(), "1980");
  auto& day = static_cast<TDateField&>(F("D"));
  day.DisplayFormat = "yyyy/mm/dd";
  FormatSettings().ShortDateFormat = "m/d/yy";
  day.SetAsDateTime(EncodeDate(2019, 3, 8));
  // DisplayFormat overrides the settings for DisplayText only. Text still follows ShortDateFormat.
  EXPECT_EQ(day.DisplayText(), "2019/03/08");
  EXPECT_EQ(day.Text(), "3/8/19");
}

TEST_F(FieldTest, StringsCutAtSizeWithoutSplittingDoubleByteCharacters) {
  // Text is cut to Size bytes.
  F("STR").SetAsString("abcdefgh");
  EXPECT_EQ(F("STR").AsString(), "abcdef");
  const std::string kana = platform::Sjis("アイウ");  // 6 bytes
  // "x" plus three two-byte kana is 7 bytes. The third kana would take bytes 6 and 7, so it is
  // dropped whole and 5 bytes remain.
  F("STR").SetAsString("x" + kana);                   // 7 bytes: the last character does not fit
  EXPECT_EQ(F("STR").AsString(), "x" + platform::Sjis("アイ"));
  // A string field converts integers in both directions.
  F("STR").SetAsInteger(42);
  EXPECT_EQ(F("STR").AsInteger(), 42);
}

TEST_F(FieldTest, BcdBytesAndVarBytes) {
  F("BCD").SetAsString("-12.345");
  // The size given to a BCD field is its number of decimal places, so -12.345 rounds to -12.35.
  EXPECT_EQ(F("BCD").AsString(), "-12.35");
  EXPECT_THROW(F("BCD").SetAsString("x"), EDatabaseError);
  F("BY").SetAsString("ab");
  // Fixed-size bytes are padded with zeros to the size of 4.
  EXPECT_EQ(F("BY").AsString(), std::string("ab\0\0", 4));
  F("VB").SetAsString("abcd");
  EXPECT_EQ(F("VB").AsString(), "abcd");
  EXPECT_THROW(F("VB").SetAsString("abcde"), EDatabaseError);  // 6 bytes hold 2 + 4
}

TEST_F(FieldTest, MemoThroughBlobStreams) {
  F("M").SetAsString("hello");
  EXPECT_EQ(F("M").AsString(), "hello");
  // A memo's DisplayText shows "(MEMO)" when it holds data and "(Memo)" when it is null. Text
  // gives the content.
  EXPECT_EQ(F("M").DisplayText(), "(MEMO)");
  EXPECT_EQ(F("M").Text(), "hello");
  ds.Post();
  EXPECT_EQ(F("M").AsString(), "hello");
  // Writing needs edit or insert state.
  EXPECT_THROW(ds.CreateBlobStream(F("M"), bmWrite), EDatabaseError);
  EXPECT_NO_THROW(ds.CreateBlobStream(F("M"), bmRead));
  ds.Edit();
  F("M").Clear();
  EXPECT_TRUE(F("M").IsNull());
  EXPECT_EQ(F("M").DisplayText(), "(Memo)");
  // Cancel brings back the posted content.
  ds.Cancel();
  EXPECT_EQ(F("M").AsString(), "hello");
}

TEST_F(FieldTest, ValidateSeesTheNewValueAndCanRefuseIt) {
  std::string seen;
  // OnValidate runs after the new value is visible in the field. Throwing from it refuses the
  // value and restores the previous one, 5.
  F("I").OnValidate = [&](TField& f) {
    seen = f.AsString();
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  F("I").SetAsInteger(5);
  EXPECT_EQ(seen, "5");
  EXPECT_THROW(F("I").SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(seen, "-1");
  EXPECT_EQ(F("I").AsInteger(), 5);
}

TEST_F(FieldTest, TextEventsReplaceTheConversions) {
  // The bool tells whether display text or edit text is wanted. Both the display and edit texts
  // pass through this handler.
  F("I").OnGetText = [](TField& f, std::string& text, bool display) {
    text = (display ? "#" : "=") + f.AsString();
  };
  // OnSetText replaces the normal parsing, so "21" is stored as 42.
  F("I").OnSetText = [](TField& f, const std::string& text) {
    f.SetAsInteger(std::stoi(text) * 2);
  };
  F("I").SetText("21");
  EXPECT_EQ(F("I").AsInteger(), 42);
  EXPECT_EQ(F("I").DisplayText(), "#42");
  EXPECT_EQ(F("I").Text(), "=42");
}

TEST_F(FieldTest, AccessOfTheWrongKindFails) {
  EXPECT_THROW(F("I").AsDateTime(), EDatabaseError);
  EXPECT_THROW(F("B").SetAsFloat(1), EDatabaseError);
  // After Cancel the dataset is in browse state, where writes are refused.
  ds.Cancel();
  EXPECT_THROW(F("I").SetAsInteger(1), EDatabaseError);  // browse state
}

// Calculated fields: the BOOK table's ISBN check digit and flag texts.
class CalcFieldTest : public ::testing::Test {
 protected:
  // The dataset has two data fields and two calculated fields. OnCalcFields runs each time a
  // record is read or a data field changes, and calcs counts the runs.
  void SetUp() override {
    ds.FieldDefs().Add("ISBN", ftString, 13);
    ds.FieldDefs().Add("kintaiF", ftBoolean);
    auto* isbn = new TStringField(&ds);
    isbn->SetFieldName("ISBN");
    isbn->SetSize(13);
    isbn->SetDataSet(&ds);
    auto* kintai = new TBooleanField(&ds);
    kintai->SetFieldName("kintaiF");
    kintai->SetDataSet(&ds);
    auto* isbn2 = new TStringField(&ds);
    isbn2->SetFieldName("ISBN2");
    isbn2->SetSize(15);
    isbn2->SetFieldKind(fkCalculated);
    isbn2->SetDataSet(&ds);
    auto* pkintai = new TStringField(&ds);
    pkintai->SetFieldName("Pkintai");
    pkintai->SetFieldKind(fkCalculated);
    pkintai->SetDataSet(&ds);
    ds.OnCalcFields = [this](TDataSet& d) {
      ++calcs;
      const std::string s = d.FieldByName("ISBN")->AsString();
      if (s.size() == 12) {
        int sum = 0;
        for (int i = 0; i < 12; ++i)
          sum += (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0) * (i % 2 ? 3 : 1);
        // For 978406123456 the weighted sum is 113, so the digit is 10 - 3 = 7. A sum ending in 0
        // gives 0.
        const int digit = sum % 10 == 0 ? 0 : 10 - sum % 10;
        d.FieldByName("ISBN2")->SetAsString(s + std::to_string(digit));
      }
      // Pkintai is set only for a true flag, so on the second record it stays empty.
      if (d.FieldByName("kintaiF")->AsBoolean()) d.FieldByName("Pkintai")->SetAsString("True");
    };
    ds.Open();
  }
  TMemDataSet ds;
  int calcs = 0;
};

TEST_F(CalcFieldTest, CalculatedOnReadAndOnEveryDataChange) {
  // Each calculated string takes one byte more than its size: 16 for ISBN2 (size 15) and 21 for
  // Pkintai, whose size was not set.
  EXPECT_EQ(ds.CalcFieldsSize(), (1 + 16) + (1 + 21));
  ds.AppendRecord({std::string("978406123456"), true});
  EXPECT_EQ(ds.FieldByName("ISBN2")->AsString(), "9784061234567");
  EXPECT_EQ(ds.FieldByName("Pkintai")->AsString(), "True");
  ds.AppendRecord({std::string("978000000000"), false});
  EXPECT_EQ(ds.FieldByName("ISBN2")->AsString(), "9780000000002");
  EXPECT_EQ(ds.FieldByName("Pkintai")->AsString(), "");
  ds.Append();
  // Ten characters skip the calculation, so ISBN2 stays empty.
  ds.FieldByName("ISBN")->SetAsString("1234567890");  // 10 characters: no check digit
  EXPECT_EQ(ds.FieldByName("ISBN2")->AsString(), "");
  ds.FieldByName("ISBN")->SetAsString("978406123456");
  EXPECT_EQ(ds.FieldByName("ISBN2")->AsString(), "9784061234567");
  ds.Cancel();
  ds.First();
  EXPECT_EQ(ds.FieldByName("ISBN2")->AsString(), "9784061234567");
  // A calculated field cannot be set outside the calculation.
  ds.Edit();
  const int before = calcs;
  // Changing a data field in edit state runs the calculation again.
  ds.FieldByName("kintaiF")->SetAsBoolean(false);
  EXPECT_GT(calcs, before);
  EXPECT_EQ(ds.FieldByName("Pkintai")->AsString(), "");
  ds.Post();
}

// The lookup takes this record's KeyFields values, finds the codes record whose LookupKeyFields
// match, and returns its LookupResultField.
TEST_F(CalcFieldTest, LookupFieldReadsAnotherDataset) {
  TMemDataSet codes;
  codes.FieldDefs().Add("HKN_ID", ftInteger);
  codes.FieldDefs().Add("HKN", ftString, 24);
  codes.Open();
  codes.AppendRecord({std::int64_t{1}, std::string("Library")});
  codes.AppendRecord({std::int64_t{2}, std::string("Stack")});
  ds.Close();
  ds.FieldDefs().Add("HKN_ID", ftInteger);
  auto* key = new TIntegerField(&ds);
  key->SetFieldName("HKN_ID");
  key->SetDataSet(&ds);
  auto* place = new TStringField(&ds);
  place->SetFieldName("Place");
  place->SetFieldKind(fkLookup);
  place->SetLookupDataSet(&codes);
  place->KeyFields = "HKN_ID";
  place->LookupKeyFields = "HKN_ID";
  place->LookupResultField = "HKN";
  place->SetDataSet(&ds);
  ds.Open();
  // The values go to ISBN, kintaiF, ISBN2, Pkintai and HKN_ID in order. The monostate entries
  // leave the two calculated fields unset.
  ds.AppendRecord({std::string("x"), false, std::monostate{}, std::monostate{}, std::int64_t{2}});
  EXPECT_EQ(place->AsString(), "Stack");
  EXPECT_EQ(codes.RecNo(), 2);  // the lookup did not move the code table
  ds.Edit();
  key->SetAsInteger(7);
  // No code record has 7, so the lookup gives null.
  EXPECT_TRUE(place->IsNull());
  ds.Cancel();
}

}  // namespace
}  // namespace dataset
