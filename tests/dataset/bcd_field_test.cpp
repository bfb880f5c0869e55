// BCD fields assigned from numbers: a float, an integer, a large integer, a
// variant or another field gives the value its decimal text gives, with the
// field's decimals, rounding half away from zero; a value too large for 32
// digits is refused with the BCD message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dataset/bcd.h"
#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "tests/support/mem_dataset.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

class BcdFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("B6", ftBCD, 6);
    ds.FieldDefs().Add("B2", ftBCD, 2);
    ds.FieldDefs().Add("B0", ftBCD, 0);
    ds.FieldDefs().Add("F", ftFloat);
    ds.Open();
    ds.Append();
  }
  void TearDown() override { ResetFormatSettings(); }
  TField& F(const char* name) { return *ds.FieldByName(name); }
  TMemDataSet ds;
};

TEST_F(BcdFieldTest, FloatsGiveTheValueOfTheirDecimalText) {
  struct TCase {
    const char* Field;
    double Value;
    const char* Text;
  } cases[] = {
      {"B6", 0.00005, "0.00005"},
      {"B6", -0.00005, "-0.00005"},
      {"B6", 0.0000005, "0.000001"},  // half away from zero at the sixth decimal
      {"B6", -0.0000005, "-0.000001"},
      {"B6", 0.00000049, "0"},
      {"B6", 1e-300, "0"},
      {"B6", 1e15, "1000000000000000"},
      {"B6", -1e15, "-1000000000000000"},
      {"B6", 123456789.125, "123456789.125"},
      {"B6", 0.1, "0.1"},
      {"B2", 1e25, "10000000000000000000000000"},
      {"B2", 0.005, "0.01"},
      {"B2", 0.0025, "0"},
      {"B2", 1234.5678, "1234.57"},
      {"B0", 1e31, "10000000000000000000000000000000"},
      {"B0", 0.5, "1"},
      {"B0", 0, "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " " + std::to_string(c.Value));
    F(c.Field).SetAsFloat(c.Value);
    EXPECT_EQ(F(c.Field).AsString(), c.Text);
    // SetValue and Assign go the same way.
    F(c.Field).Clear();
    F(c.Field).SetValue(TVariant(c.Value));
    EXPECT_EQ(F(c.Field).AsString(), c.Text);
    F("F").SetAsFloat(c.Value);
    F(c.Field).Clear();
    F(c.Field).Assign(F("F"));
    EXPECT_EQ(F(c.Field).AsString(), c.Text);
  }
}

TEST_F(BcdFieldTest, FloatsBeyondThirtyTwoDigitsAreRefused) {
  for (double value : {1e32, -1e40, 1e300}) {
    SCOPED_TRACE(value);
    F("B0").SetAsString("7");
    EXPECT_THROW(F("B0").SetAsFloat(value), EDatabaseError);
    EXPECT_EQ(F("B0").AsString(), "7");
  }
  EXPECT_THROW(F("B2").SetAsFloat(1e31), EDatabaseError);  // 32 digits and 2 decimals
}

TEST_F(BcdFieldTest, IntegersKeepEveryDigit) {
  F("B2").SetAsLargeInt(9007199254740993);  // not a double
  EXPECT_EQ(F("B2").AsString(), "9007199254740993");
  F("B2").SetAsLargeInt(INT64_MIN);
  EXPECT_EQ(F("B2").AsString(), "-9223372036854775808");
  F("B6").SetAsInteger(-2147483647 - 1);
  EXPECT_EQ(F("B6").AsString(), "-2147483648");
}

}  // namespace
}  // namespace dataset
