/*
 * Tests the byte image of a record: a status byte, the four bytes SetRecordLink writes and a
 * four-byte RowId, then each field as a null flag byte followed by its value at its descriptor's
 * offset. TEveryType lays out one field of every type by hand, so the golden test can compare a
 * whole record with a hex string. The other tests use it to check the put, null, get,
 * text-conversion and comparison rules type by type. Field descriptors are raw byte arrays from
 * the test utilities, read and changed through view objects.
 */
#include "engine/storage/record_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/bcd.h"
#include "base/date_time.h"
#include "platform/cp932.h"
#include "tests/engine/storage/data_file_test_util.h"

namespace rizoda {
namespace {

using kvltest::Bytes;
using kvltest::Field;
using kvltest::Hex;
using kvltest::Zeros;

// One field of every type with its offset worked out by hand: from 9 on,
// each advancing by physical size + 1; the auto-increment field at 5.
struct TLaidOut {
  // Owns the descriptor bytes, so a copy of TLaidOut carries its own descriptor and View reads
  // that copy.
  TFieldDescBytes Bytes;
  TConstFieldDescView View() const { return TConstFieldDescView(Bytes.data()); }
};

// Takes the bytes by value and returns them changed: physical size and offset as given, and the
// physical scale copied from the declared scale.
TLaidOut Laid(TFieldDescBytes bytes, std::uint8_t phys, std::uint16_t offset) {
  TFieldDescView d(bytes.data());
  d.SetPhysSize(phys);
  d.SetPhysScale(d.Scale());
  d.SetOffset(offset);
  return {bytes};
}

// For example, the string's flag at 9 plus 11 value bytes puts the date at 21, then 21 + 4 + 1 =
// 26 for the BLOB, and so on up to the largeint at 117. Its 8 bytes end the record at 126. AutoInc
// at 5 covers the header's RowId bytes 5 to 8.
struct TEveryType {
  TLaidOut Str = Laid(Field(1, "S", kTypeString, 0, 10), 11, 9);
  TLaidOut Date = Laid(Field(2, "D", kTypeDate), 4, 21);
  TLaidOut Blob = Laid(Field(3, "M", kTypeBlob, kSubtypeMemo), 8, 26);
  TLaidOut Bool = Laid(Field(4, "B", kTypeBoolean), 2, 35);
  TLaidOut Small = Laid(Field(5, "SI", kTypeSmallint), 2, 38);
  TLaidOut Int = Laid(Field(6, "I", kTypeInteger), 4, 41);
  TLaidOut Float = Laid(Field(7, "F", kTypeFloat), 8, 46);
  TLaidOut Bcd = Laid(Field(8, "N", kTypeBCD, 0, 0, 2), 34, 55);
  TLaidOut Bytes = Laid(Field(9, "BY", kTypeBytes, 0, 3), 3, 90);
  TLaidOut Time = Laid(Field(10, "T", kTypeTime), 4, 94);
  TLaidOut Stamp = Laid(Field(11, "TS", kTypeTimestamp), 8, 99);
  TLaidOut Word = Laid(Field(12, "W", kTypeWord), 2, 108);
  TLaidOut VarBytes = Laid(Field(13, "VB", kTypeVarBytes, 0, 5), 5, 111);
  TLaidOut Large = Laid(Field(14, "L", kTypeLargeint), 8, 117);
  TLaidOut AutoInc = Laid(Field(15, "A", kTypeInteger, kSubtypeAutoInc), 4, 5);
  static constexpr std::size_t kRecordSize = 126;
};

// Sets a field from its text form and stores it by the put rules.
void Put(const TLaidOut& f, std::uint8_t* record, std::string_view text) {
  // The 256-byte scratch starts zeroed and a default TMoment is passed, so no golden text may rely
  // on a CURRENT_ keyword. A failed conversion ends only this helper.
  std::array<std::uint8_t, 256> value{};
  ASSERT_EQ(FieldTextToValue(f.View(), text, TMoment{}, value.data()), TFieldTextResult::kValue)
      << text;
  SetFieldValue(f.View(), record, value.data());
}

TEST(RecordImageTest, TypicalValuesOfEveryTypeGolden) {
  TEveryType t;
  std::vector<std::uint8_t> record(TEveryType::kRecordSize, 0);
  std::uint8_t* r = record.data();
  SetRecordLink(r, 3);
  Put(t.Str, r, "abc   ");
  Put(t.Date, r, "1899-12-30");
  // The BLOB reference, the boolean and the RowId are set from raw bytes through SetFieldValue.
  // BLOB and auto-increment texts convert to kNoValue, and the boolean needs the non-text value
  // 255.
  std::uint8_t blob_ref[4] = {7, 0, 0, 0};
  SetFieldValue(t.Blob.View(), r, blob_ref);
  std::uint8_t bool_in[2] = {0xFF, 0};
  SetFieldValue(t.Bool.View(), r, bool_in);
  Put(t.Small, r, "-2");
  Put(t.Int, r, "100000");
  Put(t.Float, r, "1.5");
  Put(t.Bcd, r, "-12.5");
  Put(t.Bytes, r, "xyz");
  Put(t.Time, r, "1:45:30.250 PM");
  Put(t.Stamp, r, "0001-01-01 00:00:01");
  Put(t.Word, r, "65535");
  Put(t.VarBytes, r, "ab");
  Put(t.Large, r, "-1");
  std::uint8_t row_id[4] = {0x2A, 0, 0, 0};
  SetFieldValue(t.AutoInc.View(), r, row_id);

  std::string expected =
      Hex("00 03000000 2a000000"                        // status, own number, RowId 42
          "01 616263 0000000000000000"                  // string "abc", declared size 10
          "01 5a950a00"                                 // date 693594
          "01 07000000 00000000"                        // BLOB block 7, serial untouched
          "01 0100"                                     // boolean 255 stored as 1
          "01 feff"                                     // smallint -2
          "01 a0860100"                                 // integer 100000
          "01 000000000000f83f"                         // float 1.5
          "01 20 82 0000000000000000000000000000 1250"  // BCD -12.50: precision 32, sign,
          "   00000000000000000000000000000000"         //   scale 2, 32 digits, then zeros
          "01 78797a"                                   // bytes
          "01 8ac5f302"                                 // time 13:45:30.250 = 49530250 ms
          "01 000000a07f999441"                         // timestamp 86401000.0
          "01 ffff"                                     // word 65535
          "01 6162000000"                               // varbytes
          "01 ffffffffffffffff");                       // largeint -1
  // Checks that the hand-written hex is exactly one record long before the byte comparison, so a
  // layout slip shows up as a length mismatch.
  ASSERT_EQ(expected.size(), TEveryType::kRecordSize);
  EXPECT_EQ(Bytes(r, record.size()), expected);
}

TEST(RecordImageTest, NullValuesOfEveryTypeAreFlagAndZeros) {
  TEveryType t;
  // Filled with 0xEE so that any byte a null put left alone would show in the comparison.
  std::vector<std::uint8_t> record(TEveryType::kRecordSize, 0xEE);
  SetRecordStatus(record.data(), 0);
  SetRecordLink(record.data(), 1);
  SetRecordRowId(record.data(), 9);
  for (const TLaidOut* f :
       {&t.Str, &t.Date, &t.Blob, &t.Bool, &t.Small, &t.Int, &t.Float, &t.Bcd, &t.Bytes, &t.Time,
        &t.Stamp, &t.Word, &t.VarBytes, &t.Large, &t.AutoInc}) {
    // Nulling clears both the flag and the value bytes of each field, so from offset 9 on the
    // record is all zeros. The header stays untouched even though AutoInc lies inside it.
    SetFieldNull(f->View(), record.data());
  }
  // The auto-increment field is the RowId and is never null: left alone.
  EXPECT_EQ(Bytes(record.data(), record.size()),
            Hex("00 01000000 09000000") + Zeros(TEveryType::kRecordSize - 9));
  // GetFieldValue returns true for a null field and false when there is a value. The
  // auto-increment field reads the header's RowId 9 and so is not null, while the nulled integer
  // is.
  EXPECT_FALSE(GetFieldValue(t.AutoInc.View(), record.data(), nullptr));
  EXPECT_TRUE(GetFieldValue(t.Int.View(), record.data(), nullptr));
}

TEST(RecordImageTest, StringPutRules) {
  // upper and lower declare 4 characters in 5 physical bytes. Case codes 2 and 1 give upper and
  // lower case, as the expected values show.
  TLaidOut s = Laid(Field(1, "S", kTypeString, 0, 10), 11, 9);
  TLaidOut upper = Laid(Field(1, "S", kTypeString, 0, 4), 5, 9);
  TFieldDescView(upper.Bytes.data()).SetCharCase(2);
  TLaidOut lower = Laid(Field(1, "S", kTypeString, 0, 4), 5, 9);
  TFieldDescView(lower.Bytes.data()).SetCharCase(1);
  // kana is 10 bytes, two per character.
  const std::string kana = platform::Sjis("あいうえお");  // five double-byte characters
  struct Case {
    const TLaidOut* field;
    std::string in;
    std::string stored;  // the value bytes after the flag; empty = null
  };
  // In a 4-byte field, "a" plus kana keeps 'A' and one kana, 3 bytes, because the next kana would
  // need bytes 4 and 5. The string is cut before a character would split.
  const Case cases[] = {
      {&s, "abcdefghijkl", "abcdefghij"},                          // cut to the declared size
      {&s, "abc   ", "abc"},                                       // trailing blanks removed
      {&s, "  ab", "  ab"},                                        // leading blanks kept
      {&s, "    ", ""},                                            // only blanks: null
      {&s, "", ""},                                                // empty: null
      {&s, kana, kana.substr(0, 10)},                              // five characters fit exactly
      {&upper, "abc", "ABC"},                                      // character case, ASCII only
      {&lower, "AbC", "abc"},                                      //
      {&upper, kana.substr(0, 2) + "a", kana.substr(0, 2) + "A"},  // double-byte untouched
      {&upper, "a" + kana, "A" + kana.substr(0, 2)},               // never half a character
  };
  for (const Case& c : cases) {
    // The layout is header bytes, then the flag at 9 and the value from 10. The 0xEE fill lets the
    // check also prove that the unused tail of the value is zeroed.
    std::vector<std::uint8_t> record(9 + 1 + c.field->View().PhysSize(), 0xEE);
    SetStringField(c.field->View(), record.data(), c.in);
    std::string value = Bytes(record.data() + 10, c.field->View().PhysSize());
    std::string expected = c.stored + Zeros(value.size() - c.stored.size());
    // An empty expected value means null: the flag must be 0 and the value bytes all zero.
    EXPECT_EQ(record[9], c.stored.empty() ? 0 : 1) << c.in;
    EXPECT_EQ(value, expected) << c.in;
  }
}

TEST(RecordImageTest, SetFieldValueRules) {
  TEveryType t;
  std::vector<std::uint8_t> record(TEveryType::kRecordSize, 0);
  std::uint8_t* r = record.data();
  // A string handed in as a buffer of the field's size without a terminator.
  const char full[11] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
  // The 11-byte buffer is cut to the declared 10 characters, and the eleventh physical byte is
  // written as zero.
  SetFieldValue(t.Str.View(), r, full);
  EXPECT_EQ(Bytes(r + 10, 11), std::string("abcdefghij") + Zeros(1));

  // Booleans: any non-zero value is 1.
  for (std::uint16_t v : {0, 1, 5, 255, 0xFFFF}) {
    // The value is two little-endian bytes. 5 and 0xFFFF alike store 1, and 0 stores 0 with the
    // flag still set, since false is a value and not null.
    std::uint8_t in[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    SetFieldValue(t.Bool.View(), r, in);
    EXPECT_EQ(Bytes(r + 35, 3), Hex(v == 0 ? "01 0000" : "01 0100")) << v;
  }

  // BLOB: reference 0 is null with all eight bytes zero; a negative handle
  // has a value unless its buffer is marked empty; the serial is kept.
  std::memcpy(r + 31, "\x05\x00\x00\x00", 4);
  // Bytes 31 to 34 are the BLOB's second four value bytes, preset to 5 so the test can see them
  // kept. The handle bytes read as -2 in two's complement.
  std::uint8_t handle[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  SetFieldValue(t.Blob.View(), r, handle);
  EXPECT_EQ(Bytes(r + 26, 9), Hex("01 feffffff 05000000"));
  SetFieldValue(t.Blob.View(), r, handle, TPutOptions{.BlobEmpty = true});
  EXPECT_EQ(r[26], 0);
  std::uint8_t zero[4] = {};
  SetFieldValue(t.Blob.View(), r, zero);
  EXPECT_EQ(Bytes(r + 26, 9), Zeros(9));

  // GetFieldValue: a BLOB yields its first-block number only.
  std::uint8_t ref[4] = {9, 0, 0, 0};
  SetFieldValue(t.Blob.View(), r, ref);
  std::uint8_t out[8];
  std::memset(out, 0xAA, sizeof out);
  // Only 4 of the BLOB's 8 value bytes are copied out, so the fifth byte of out keeps its 0xAA
  // fill. The false result again means the field has a value.
  EXPECT_EQ(FieldValueSize(t.Blob.View()), 4u);
  EXPECT_FALSE(GetFieldValue(t.Blob.View(), r, out));
  EXPECT_EQ(Bytes(out, 5), Hex("09000000 aa"));

  // A computed field is written only when asked for.
  TLaidOut computed = Laid(Field(16, "C", kTypeInteger), 4, 120);
  TFieldDescView(computed.Bytes.data()).SetComputed(true);
  std::uint8_t four[4] = {1, 2, 3, 4};
  SetFieldValue(computed.View(), r, four);
  EXPECT_EQ(Bytes(r + 120, 5), Zeros(5));
  SetFieldValue(computed.View(), r, four, TPutOptions{.WriteComputed = true});
  EXPECT_EQ(Bytes(r + 120, 5), Hex("01 01020304"));
}

TEST(RecordImageTest, OnlyAutoIncrementFieldIsTheRowId) {
  // The record is just the 9-byte header, enough for an auto-increment field at offset 5. The
  // bytes hold 0x2710 = 10000 little-endian, which lands in the RowId and comes back through
  // GetFieldValue as a value, not as null.
  TLaidOut a = Laid(Field(1, "A", kTypeInteger, kSubtypeAutoInc), 4, 5);
  std::array<std::uint8_t, 9> record{};
  std::uint8_t v[4] = {0x10, 0x27, 0, 0};
  SetFieldValue(a.View(), record.data(), v);
  EXPECT_EQ(RecordRowId(record.data()), 10000);
  std::int32_t got = 0;
  EXPECT_FALSE(GetFieldValue(a.View(), record.data(), &got));
  EXPECT_EQ(got, 10000);
}

TEST(RecordImageTest, FieldTextConversions) {
  TEveryType t;
  // 3723004 ms is 3600000 + 120000 + 3000 + 4, one hour, two minutes, three seconds and four
  // milliseconds.
  TMoment now{738000, 3723004};  // a day in 2021, 01:02:03.004
  struct Case {
    const TLaidOut* field;
    const char* text;
    TFieldTextResult result;
    std::string value;  // first bytes of the value when converted
  };
  // Keywords match in any letter case and with surrounding blanks, and take their day or time from
  // now. Texts are cut to the field size, 10 characters for the string and 3 bytes for the bytes
  // field. BLOB and auto-increment fields give kNoValue instead of a value.
  const Case cases[] = {
      {&t.Date, "0001-01-01", TFieldTextResult::kValue, Hex("01000000")},
      {&t.Date, "current_date", TFieldTextResult::kValue, Hex("d0420b00")},
      {&t.Date, "CURRENT_TIME", TFieldTextResult::kInvalid, ""},
      {&t.Date, "2023-02-29", TFieldTextResult::kInvalid, ""},
      {&t.Time, "12:00 AM", TFieldTextResult::kValue, Hex("00000000")},
      {&t.Time, "12:00:01 pm", TFieldTextResult::kValue, Hex("e8319302")},  // 43201000
      {&t.Time, " CURRENT_TIME ", TFieldTextResult::kValue, Hex("fcce3800")},
      {&t.Time, "25:00", TFieldTextResult::kInvalid, ""},
      {&t.Stamp, "CURRENT_DATE", TFieldTextResult::kValue, Hex("0000607103ffcc42")},
      {&t.Bool, "true", TFieldTextResult::kValue, Hex("0100")},
      {&t.Bool, "FALSE", TFieldTextResult::kValue, Hex("0000")},
      {&t.Bool, "yes", TFieldTextResult::kInvalid, ""},
      {&t.Small, "-32768", TFieldTextResult::kValue, Hex("0080")},
      {&t.Small, "32768", TFieldTextResult::kInvalid, ""},
      {&t.Word, "-1", TFieldTextResult::kInvalid, ""},
      {&t.Int, "-2147483648", TFieldTextResult::kValue, Hex("00000080")},
      {&t.Int, "2147483648", TFieldTextResult::kInvalid, ""},
      {&t.Large, "9223372036854775807", TFieldTextResult::kValue, Hex("ffffffffffffff7f")},
      {&t.Float, "2.5", TFieldTextResult::kValue, Hex("0000000000000440")},
      {&t.Float, "2,5", TFieldTextResult::kInvalid, ""},
      {&t.Bcd, "3", TFieldTextResult::kValue, Hex("20 02")},
      {&t.Bcd, "1.2.3", TFieldTextResult::kInvalid, ""},
      {&t.Str, "anything at all", TFieldTextResult::kValue, "anything a"},
      {&t.Bytes, "abcdef", TFieldTextResult::kValue, "abc"},
      {&t.Blob, "x", TFieldTextResult::kNoValue, ""},
      {&t.AutoInc, "1", TFieldTextResult::kNoValue, ""},
  };
  for (const Case& c : cases) {
    // Preset to 0xEE. Only as many leading bytes as the expected value holds are compared.
    std::array<std::uint8_t, 64> value{};
    value.fill(0xEE);
    EXPECT_EQ(FieldTextToValue(c.field->View(), c.text, now, value.data()), c.result) << c.text;
    if (c.result == TFieldTextResult::kValue) {
      EXPECT_EQ(Bytes(value.data(), c.value.size()), c.value) << c.text;
    }
  }
}

// The value of a BCD default with scale 2: minus twelve and a half gets
// precision 32, the sign bit and two decimal places.
TEST(RecordImageTest, BcdDefaultCarriesPrecisionSignAndScale) {
  TEveryType t;
  std::array<std::uint8_t, kBcdSize> value{};
  ASSERT_EQ(FieldTextToValue(t.Bcd.View(), "-12.5", TMoment{}, value.data()),
            TFieldTextResult::kValue);
  EXPECT_EQ(value[0], 32);
  EXPECT_EQ(value[1], 0x82);
  std::int64_t currency = 0;
  // The currency result is scaled by 10000, so -12.5 reads back as -125000.
  ASSERT_TRUE(BcdToCurrency(value.data(), currency));
  EXPECT_EQ(currency, -125000);
}

TEST(RecordImageTest, TimestampKeywords) {
  TEveryType t;
  TMoment now{738000, 3723004};
  std::array<std::uint8_t, 8> value{};
  struct Case {
    const char* text;
    std::int32_t day;
    std::int32_t ms;
  };
  // CURRENT_TIMESTAMP keeps both parts of now, CURRENT_DATE keeps its day at midnight, and
  // CURRENT_TIME keeps its milliseconds on day kDayOfDelphiEpoch. For "03:04", (3 * 60 + 4) *
  // 60000 = 11040000 ms.
  const Case cases[] = {{"CURRENT_TIMESTAMP", 738000, 3723004},
                        {"current_date", 738000, 0},
                        {"CURRENT_TIME", kDayOfDelphiEpoch, 3723004},
                        {"2000-01-02 03:04", 730121, 11040000},
                        {"10:00", kDayOfDelphiEpoch, 36000000}};
  for (const Case& c : cases) {
    ASSERT_EQ(FieldTextToValue(t.Stamp.View(), c.text, now, value.data()), TFieldTextResult::kValue)
        << c.text;
    EXPECT_EQ(GetLEDouble(value.data()), EncodeTimestamp(c.day, c.ms)) << c.text;
  }
}

// CompareFieldValues returns -1, 0 or 1 by the field's type. The word puts 65535 above 1 as
// unsigned, and a date-only timestamp is midnight, so it comes one second earlier. FALSE comes
// before TRUE, and bytes compare from the first byte, so "ab" comes before "b".
TEST(RecordImageTest, CompareFieldValuesByType) {
  TEveryType t;
  // The conversion result is not checked here; the 64-byte buffer starts zeroed, so unused bytes
  // are equal on both sides.
  auto value = [](const TLaidOut& f, const char* text) {
    std::array<std::uint8_t, 64> v{};
    FieldTextToValue(f.View(), text, TMoment{}, v.data());
    return v;
  };
  struct Case {
    const TLaidOut* field;
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {&t.Small, "-5", "3", -1},      {&t.Int, "7", "7", 0},
      {&t.Word, "65535", "1", 1},     {&t.Large, "-9", "-10", 1},
      {&t.Float, "1.5", "1.25", 1},   {&t.Date, "2000-01-01", "1999-12-31", 1},
      {&t.Time, "10:00", "9:59", 1},  {&t.Stamp, "2000-01-01", "2000-01-01 00:00:01", -1},
      {&t.Bcd, "12.4", "12.0", 0},  // compared as whole units
      {&t.Bcd, "12.5", "12.0", 1},  // 12.5 rounds to 13
      {&t.Str, "B", "A", 1},          {&t.Str, "AB", "AB", 0},
      {&t.Bool, "FALSE", "TRUE", -1}, {&t.Bytes, "ab", "b", -1},
  };
  for (const Case& c : cases) {
    auto a = value(*c.field, c.a);
    auto b = value(*c.field, c.b);
    EXPECT_EQ(CompareFieldValues(c.field->View(), a.data(), b.data(), TLocalePair{}), c.order)
        << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace rizoda
