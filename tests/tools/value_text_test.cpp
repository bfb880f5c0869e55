// The tool's value texts against the native bytes: every value a field can
// hold, written by FormatValue and read back by AssignText, gives the same
// bytes (random values of every kind beside the hand-picked edge cases of
// the round-trip tests), and the JSON form of the same values.
#include "tools/rizoda/value_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dataset/bcd.h"
#include "base/byte_order.h"
#include "base/date_time.h"
#include "tests/support/mem_dataset.h"

namespace {

using namespace dataset;
using namespace rizoda;
using rizoda::tool::AssignText;
using rizoda::tool::FormatJsonValue;
using rizoda::tool::FormatValue;

// A random value of `field`'s kind in its native form.
std::vector<std::uint8_t> RandomNative(const TField& field, std::mt19937_64& random) {
  // Zero-filled, so any byte a case leaves unwritten is zero, including the NULs after a short
  // string.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(field.DataSize()), 0);
  std::uint8_t* p = data.data();
  // Yields 0 to n-1; every caller passes a nonzero n.
  const auto below = [&](std::uint64_t n) { return random() % n; };
  switch (field.DataType()) {
    case ftString: {
      // CP932 characters, no NUL, no trailing blank (the engine strips those).
      std::size_t n = below(static_cast<std::uint64_t>(field.Size()) + 1), i = 0;
      while (i < n) {
        // A two-byte character is written only when two bytes remain: lead 0x81 to 0x9F, trail
        // 0x40 to 0x7E. Single bytes are 0x21 to 0x7E, which leaves out the blank.
        if (i + 2 <= n && below(3) == 0) {
          p[i++] = static_cast<std::uint8_t>(0x81 + below(0x1F));
          p[i++] = static_cast<std::uint8_t>(0x40 + below(0x3F));
        } else {
          p[i++] = static_cast<std::uint8_t>(0x21 + below(0x5E));
        }
      }
      break;
    }
    case ftSmallint:
    case ftWord:
      PutLE16(p, static_cast<std::uint16_t>(random()));
      break;
    case ftInteger:
      PutLE32(p, static_cast<std::uint32_t>(random()));
      break;
    case ftLargeint:
      PutLE64(p, random());
      break;
    case ftBoolean:
      // Only 0 or 1 is generated.
      PutLE16(p, static_cast<std::uint16_t>(below(2)));
      break;
    case ftFloat:
    case ftCurrency: {
      // Any bit pattern, so infinities, subnormals and -0.0 occur; NaN patterns are swapped for a
      // finite value or -0.0.
      double v = std::bit_cast<double>(random());
      if (std::isnan(v)) v = below(2) ? 0.1 * static_cast<double>(below(1000)) : -0.0;
      PutLE64(p, std::bit_cast<std::uint64_t>(v));
      break;
    }
    case ftBCD: {
      std::string digits = below(2) ? "-" : "";
      // Integer digits run from 1 to 32-Size, so integer and fraction digits together never exceed
      // 32: Size 4 gives 1 to 28 integer digits plus 4 fraction digits, and Size 0 gives up to 32
      // with nothing after the point.
      const int integer =
          static_cast<int>(below(static_cast<std::uint64_t>(32 - field.Size()))) + 1;
      for (int i = 0; i < integer; ++i) digits += static_cast<char>('0' + below(10));
      digits += '.';
      for (int i = 0; i < field.Size(); ++i) digits += static_cast<char>('0' + below(10));
      TBcd bcd;
      // EXPECT rather than ASSERT, so a rejected digit string is reported with its text while the
      // value is still written.
      EXPECT_TRUE(TryStrToBcd(digits, field.Size(), bcd)) << digits;
      WriteBcd(bcd, p);
      break;
    }
    case ftDate:
      // Day numbers 1 to kMaxDayNumber; times 0 to kMsPerDay-1 milliseconds, the same ranges as
      // the DateTime case.
      PutLE32(p, static_cast<std::uint32_t>(1 + below(kMaxDayNumber)));
      break;
    case ftTime:
      PutLE32(p, static_cast<std::uint32_t>(below(kMsPerDay)));
      break;
    case ftDateTime:
      PutLE64(p, std::bit_cast<std::uint64_t>(
                     EncodeTimestamp(static_cast<std::int32_t>(1 + below(kMaxDayNumber)),
                                     static_cast<std::int32_t>(below(kMsPerDay)))));
      break;
    case ftBytes:
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      break;
    case ftVarBytes: {
      // n stays below data.size()-1, so the bytes after the two-byte length end at p[n+1], inside
      // the buffer.
      const std::size_t n = below(data.size() - 1);
      PutLE16(p, static_cast<std::uint16_t>(n));
      for (std::size_t i = 0; i < n; ++i) p[2 + i] = static_cast<std::uint8_t>(random());
      break;
    }
    // A kind without a case fails the test and leaves the value all zero.
    default:
      ADD_FAILURE() << "no random value for this kind";
  }
  return data;
}

TEST(ValueText, RandomValuesOfEveryKindReadBackAsTheSameBytes) {
  kvltest::TMemDataSet ds;
  ds.FieldDefs().Add("S", ftString, 12);
  ds.FieldDefs().Add("SI", ftSmallint);
  ds.FieldDefs().Add("W", ftWord);
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("L", ftLargeint);
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("C", ftCurrency);
  ds.FieldDefs().Add("BCD0", ftBCD, 0);
  ds.FieldDefs().Add("BCD4", ftBCD, 4);
  ds.FieldDefs().Add("D", ftDate);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("BY", ftBytes, 5);
  ds.FieldDefs().Add("VB", ftVarBytes, 9);
  ds.Open();
  ds.Append();
  // A fixed seed gives the same sequence on every run, so a failure repeats.
  std::mt19937_64 random(20261213);
  std::vector<std::uint8_t> back;
  for (int round = 0; round < 3000; ++round) {
    for (TField* field : ds.Fields()) {
      const std::vector<std::uint8_t> native = RandomNative(*field, random);
      field->SetData(native.data());
      const std::optional<std::string> text = FormatValue(*field);
      ASSERT_TRUE(text.has_value()) << field->FieldName();
      const std::string json = FormatJsonValue(*field);
      // Cleared first so the value read back comes from the text alone.
      field->Clear();
      AssignText(*field, *text, false);
      // Filled with 0xEE so any byte GetData leaves unwritten shows as a mismatch.
      back.assign(native.size(), 0xEE);
      // An empty string is null: the engine's rule for strings.
      if (!field->GetData(back.data())) {
        EXPECT_EQ(field->DataType(), ftString);
        // A null result is accepted only for a generated string of length 0.
        EXPECT_EQ(native[0], 0);
        continue;
      }
      EXPECT_EQ(back, native) << field->FieldName() << " " << *text;
      // The JSON of the read-back value must equal the JSON of the original.
      EXPECT_EQ(FormatJsonValue(*field), json);
      // Stops at the first failing field instead of repeating the failure over 3000 rounds.
      if (HasFailure()) return;
    }
  }
  ds.Cancel();
}

TEST(ValueText, TextsAndTheirNativeValues) {
  kvltest::TMemDataSet ds;
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("VB", ftVarBytes, 6);
  ds.Open();
  ds.Append();
  struct TCase {
    const char* Field;
    std::optional<std::string> In;
    std::optional<std::string> Out;
    const char* Json;
  };
  // In is the text assigned (nullopt assigns null), Out the expected FormatValue result (nullopt
  // means null). An empty text nulls the float but gives the VarBytes field zero bytes; inf and
  // nan appear in JSON as strings.
  const TCase cases[] = {
      {"F", "0.1", "0.1", "0.1"},
      {"F", "+1e3", "1000", "1000"},
      {"F", " 2.5 ", "2.5", "2.5"},
      {"F", "INF", "inf", "\"inf\""},
      {"F", "-nan", "-nan", "\"-nan\""},
      {"F", std::nullopt, std::nullopt, "null"},
      {"F", "", std::nullopt, "null"},
      {"T", "7:05", "07:05:00", "\"07:05:00\""},
      {"T", "23:59:59.9", "23:59:59.900", "\"23:59:59.900\""},
      {"DT", "2024-02-29", "2024-02-29T00:00:00", "\"2024-02-29T00:00:00\""},
      {"DT", "2024/2/9 1:02:03.04", "2024-02-09T01:02:03.040", "\"2024-02-09T01:02:03.040\""},
      {"VB", "", "", "\"\""},
      {"VB", std::nullopt, std::nullopt, "null"},
      {"VB", "ABcd", "abcd", "\"abcd\""},
  };
  for (const TCase& c : cases) {
    // Each failure names the field and the input, with "(null)" for a null assignment.
    SCOPED_TRACE(std::string(c.Field) + " " + c.In.value_or("(null)"));
    TField* field = ds.FindField(c.Field);
    if (c.In) {
      AssignText(*field, std::string_view(*c.In), false);
    } else {
      AssignText(*field, std::nullopt, false);
    }
    EXPECT_EQ(FormatValue(*field), c.Out);
    EXPECT_EQ(FormatJsonValue(*field), c.Json);
  }
  struct TBad {
    const char* Field;
    const char* In;
    const char* Message;
  };
  // Message is matched as a substring, so a partial text such as "is not a time" is enough. The
  // VarBytes field declared with 6 is expected to hold 4 bytes.
  const TBad bad[] = {
      {"F", "1e999", "'1e999' is beyond the range of a float"},
      {"F", "1,5", "'1,5' is not a number (1234.5, -1.5e-7, inf, nan)"},
      {"T", "24:00", "'24:00' is not a time (10:20, 10:20:30 or 10:20:30.123)"},
      {"T", "10:20:30.1234", "is not a time"},
      {"DT", "2023-02-29", "is not a date and time"},
      {"DT", "2024-01-02X10:00", "is not a date and time"},
      {"VB", "abc", "'abc' is not hexadecimal (two digits per byte, as 00ff10)"},
      {"VB", "0011223344", "'0011223344' is 5 bytes; the field holds 4 (--truncate cuts it)"},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.In);
    // Every bad text must throw EValueText; returning normally records "accepted".
    try {
      AssignText(*ds.FindField(b.Field), std::string_view(b.In), false);
      ADD_FAILURE() << "accepted";
    } catch (const rizoda::tool::EValueText& e) {
      EXPECT_NE(std::string(e.what()).find(b.Message), std::string::npos) << e.what();
    }
  }
  // Cancel discards the record appended for the cases.
  ds.Cancel();
}

}  // namespace
