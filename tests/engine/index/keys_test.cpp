/*
 * Tests how TKeyContext turns records into index keys and how it compares, steps and pads them,
 * checking key bytes worked out by hand for each field type. Each test lays out a small table with
 * TTestTable and builds a descriptor with Definition. It then sets up a context with KeyContext,
 * calls BuildKey, BuildTextKey or BuildDeletedKey, and checks the bytes with Hex or the order with
 * CompareKeys. Contexts are set up both without a locale, where comparing and stepping work on raw
 * bytes, and with kEnglish, where string parts follow the locale's collation. The global operator
 * new and delete are replaced with counting forms, so one test can show that key work without a
 * locale allocates nothing.
 */
#include "engine/index/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include "base/engine_error.h"
#include "engine/index/text_index.h"
#include "base/bcd.h"
#include "index_test_support.h"

// The replacement pair below allocates with malloc and frees with free, which
// the compiler cannot see through where it inlines the default forms.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts the allocations of this test program, so that a test can show that
// building and comparing keys allocates nothing.
std::atomic<long> gAllocations{0};

// Every form is replaced, so that what one form allocates another may free.
void* CountedAllocation(std::size_t size) noexcept {
  // Relaxed ordering is enough, because only the difference between two loads on the test thread
  // is read.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing form would take as failure; asking for 1 byte
  // keeps zero-size requests working.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  // A null from malloc becomes std::bad_alloc, as the plain form must throw on failure.
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // Forwards to the plain form, so one array allocation is counted once.
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The nothrow forms report failure as null instead of throwing.
  return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
void operator delete(void* p) noexcept {
  // Every delete form uses free, because every new form above allocates with malloc; the size and
  // nothrow arguments are ignored.
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace rizoda {
namespace {

using testing::Definition;
using testing::FromHex;
using testing::Hex;
using testing::KeyContext;
using testing::TDefOptions;
using testing::TTestTable;

// The locale pair these tests call English, whose character order the comments below take as "...
// 9 a A b B c C ...".
constexpr TLocalePair kEnglish{0x0409, 0};

using TRecord = std::vector<std::uint8_t>;

// --- Encodings: every type, worked out by hand --------------------------------

struct TEncodingCase {
  const char* Label;
  testing::TFieldDef Field;
  std::function<void(const TTestTable&, TRecord&)> Set;  // leaves the field null when empty
  // The whole key as Hex prints it: an indicator byte, 01 for a value or 00 for null, then the
  // field's key bytes.
  const char* Key;
};

TEST(BuildKey, EncodesEveryTypeOrderPreserving) {
  // Each helper binds one value into a setter for field 1, so every case stays one row of the
  // table.
  const auto i32 = [](std::int32_t v) {
    return [v](const TTestTable& t, TRecord& r) { t.SetInt32(r, 1, v); };
  };
  const auto i16 = [](std::uint16_t v) {
    return [v](const TTestTable& t, TRecord& r) { t.SetInt16(r, 1, v); };
  };
  const auto dbl = [](double v) {
    return [v](const TTestTable& t, TRecord& r) { t.SetDouble(r, 1, v); };
  };
  const auto bcd = [](std::int64_t currency) {
    return [currency](const TTestTable& t, TRecord& r) {
      std::uint8_t b[kBcdSize] = {};
      CurrencyToBcd(currency, 2, b);
      t.SetBytes(r, 1, b, kBcdSize);
    };
  };
  const auto str = [](std::string s) {
    return [s](const TTestTable& t, TRecord& r) { t.SetString(r, 1, s); };
  };
  // Signed integers are big-endian with the sign bit flipped: 1 gives 80 00 00 01, and -1 (FF FF
  // FF FF) gives 7F FF FF FF. The date 738000 is 0x000B42D0 and keys as 80 0B 42 D0. Boolean and
  // word keep their bytes unflipped. Floats flip the sign bit of positives (1.0, 3F F0..., gives
  // BF F0...) and invert every bit of negatives, and -0.0 keys like 0.0. BCD 12.50 keys as the
  // integer 125000, 0x1E848.
  const TEncodingCase cases[] = {
      {"integer -1", {kTypeInteger}, i32(-1), "01 7F FF FF FF"},
      {"integer 0", {kTypeInteger}, i32(0), "01 80 00 00 00"},
      {"integer 1", {kTypeInteger}, i32(1), "01 80 00 00 01"},
      {"null integer", {kTypeInteger}, {}, "00 80 00 00 00"},
      {"auto-increment (the RowId, never null)",
       {kTypeInteger, kSubtypeAutoInc},
       [](const TTestTable&, TRecord& r) { PutLEI32(r.data() + rec::kRowId, 7); },
       "01 80 00 00 07"},
      {"date", {kTypeDate}, i32(738000), "01 80 0B 42 D0"},
      {"time", {kTypeTime}, i32(3600000), "01 80 36 EE 80"},
      {"smallint -2", {kTypeSmallint}, i16(0xFFFE), "01 7F FE"},
      {"null smallint", {kTypeSmallint}, {}, "00 80 00"},
      {"boolean false", {kTypeBoolean}, i16(0), "01 00 00"},
      {"boolean true", {kTypeBoolean}, i16(1), "01 00 01"},
      {"word", {kTypeWord}, i16(0x1234), "01 12 34"},
      {"float -1.0", {kTypeFloat}, dbl(-1.0), "01 40 0F FF FF FF FF FF FF"},
      {"float 0.0", {kTypeFloat}, dbl(0.0), "01 80 00 00 00 00 00 00 00"},
      {"float -0.0", {kTypeFloat}, dbl(-0.0), "01 80 00 00 00 00 00 00 00"},
      {"float 1.0", {kTypeFloat}, dbl(1.0), "01 BF F0 00 00 00 00 00 00"},
      {"float -2.5", {kTypeFloat}, dbl(-2.5), "01 3F FB FF FF FF FF FF FF"},
      {"null float", {kTypeFloat}, {}, "00 80 00 00 00 00 00 00 00"},
      {"timestamp", {kTypeTimestamp}, dbl(86400000.0), "01 C1 94 99 70 00 00 00 00"},
      {"BCD 12.50", {kTypeBCD}, bcd(125000), "01 80 00 00 00 00 01 E8 48"},
      {"BCD -12.50", {kTypeBCD}, bcd(-125000), "01 7F FF FF FF FF FE 17 B8"},
      {"null BCD", {kTypeBCD}, {}, "00 80 00 00 00 00 00 00 00"},
      {"largeint -1",
       {kTypeLargeint},
       [](const TTestTable& t, TRecord& r) { t.SetInt64(r, 1, -1); },
       "01 7F FF FF FF FF FF FF FF"},
      {"bytes copied",
       {kTypeBytes, 0, 3},
       [](const TTestTable& t, TRecord& r) { t.SetBytes(r, 1, "\x01\x02\x03", 3); },
       "01 01 02 03"},
      {"uint32 copied as stored", {kTypeUInt32}, i32(0x01020304), "01 04 03 02 01"},
      {"string, zero-filled", {kTypeString, 0, 5}, str("abc"), "01 61 62 63 00 00 00"},
      {"string without its NUL keeps the last byte 0",
       {kTypeString, 0, 3},
       [](const TTestTable& t, TRecord& r) { t.SetBytes(r, 1, "abcd", 4); },
       "01 61 62 63 00"},
      {"null string", {kTypeString, 0, 3}, {}, "00 00 00 00 00"},
  };
  for (const TEncodingCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case uses a one-field table and a unique index, so the key is just the indicator plus
    // the field's bytes, with no RowId suffix.
    const TTestTable table{c.Field};
    const TKeyContext ctx = KeyContext(table, 0, Definition(table, "", {1}));
    // RowId 3 must appear in no key except the auto-increment one, whose setter overwrites it with
    // 7.
    TRecord record = table.Record(3);
    // An empty Set leaves the zeroed flag, so the field is null.
    if (c.Set) c.Set(table, record);
    // The 0xCC fill makes any byte that BuildKey leaves unwritten show up in the hex, such as the
    // zero padding of strings.
    std::vector<std::uint8_t> key(ctx.KeySize(), 0xCC);
    ctx.BuildKey(record.data(), key.data());
    EXPECT_EQ(Hex(key), c.Key);
  }
}

TEST(BuildKey, NullValueIgnoresGarbageInTheRecord) {
  const TTestTable table{{kTypeInteger}};
  const TKeyContext ctx = KeyContext(table, 0, Definition(table, "", {1}));
  TRecord record = table.Record();
  table.SetInt32(record, 1, 99);
  // Only the flag is cleared, so 99 stays in the data bytes; the expected key shows BuildKey
  // writes the null encoding instead of reading them.
  record[table.Field(1).Offset] = 0;  // flagged null, data left behind
  std::uint8_t key[5];
  ctx.BuildKey(record.data(), key);
  EXPECT_EQ(Hex(key, 5), "00 80 00 00 00");
}

TEST(BuildKey, NonUniqueStringKeyEndsInTheRowIdAndOrdersByIt) {
  const TTestTable table{{kTypeString, 0, 10}};
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "ByName", {1}, {.Unique = false}));
  // 1 indicator byte, 11 string bytes and a 4-byte RowId suffix.
  ASSERT_EQ(ctx.KeySize(), 16);
  TRecord a = table.Record(2);
  // a has RowId 2 and b has RowId 1, so with equal names only the suffix can order them.
  TRecord b = table.Record(1);
  table.SetString(a, 1, "same");
  table.SetString(b, 1, "same");
  std::uint8_t ka[16], kb[16];
  ctx.BuildKey(a.data(), ka);
  ctx.BuildKey(b.data(), kb);
  // The last four bytes are RowId 2 in integer form, 80 00 00 02.
  EXPECT_EQ(Hex(ka, 16), "01 73 61 6D 65 00 00 00 00 00 00 00 80 00 00 02");
  EXPECT_EQ(ctx.CompareKeys(kb, ka, 16), -1);
  EXPECT_EQ(ctx.CompareKeys(ka, kb, 16), 1);
  EXPECT_EQ(ctx.CompareKeys(ka, kb, 12), 0);  // the field part alone
}

TEST(BuildKey, CaseInsensitiveIndexStoresUpperCaseAndFindsAnyCase) {
  const TTestTable table{{kTypeString, 0, 5}};
  const TKeyContext ctx =
      KeyContext(table, 1, Definition(table, "Name", {1}, {.CaseInsensitive = true}));
  TRecord stored = table.Record();
  TRecord search = table.Record();
  table.SetString(stored, 1, "abc");
  table.SetString(search, 1, "Abc");
  // Seven bytes: the indicator plus six bytes for a 5-character string.
  std::uint8_t ks[7], kq[7];
  ctx.BuildKey(stored.data(), ks);
  ctx.BuildKey(search.data(), kq);
  EXPECT_EQ(Hex(ks, 7), "01 41 42 43 00 00 00");
  // Both keys hold ABC, so "abc" and "Abc" are equal byte for byte.
  EXPECT_EQ(ctx.CompareKeys(ks, kq, 7), 0);
}

TEST(BuildKey, DescendingFieldIsInvertedWithoutALocale) {
  const TTestTable table{{kTypeInteger}, {kTypeString, 0, 3}};
  const TKeyContext ctx =
      KeyContext(table, 1, Definition(table, "Down", {1, 2}, {.DescendingFields = {true, true}}));
  TRecord five = table.Record();
  TRecord six = table.Record();
  TRecord null = table.Record();
  table.SetInt32(five, 1, 5);
  table.SetString(five, 2, "abc");
  table.SetInt32(six, 1, 6);
  std::uint8_t k5[10], k6[10], kn[10];
  ctx.BuildKey(five.data(), k5);
  ctx.BuildKey(six.data(), k6);
  // The null record leaves both flags at 0, which become FF once inverted and so sort after the
  // inverted 01 of any value.
  ctx.BuildKey(null.data(), kn);
  // 01 80 00 00 05 inverted; the string part keeps its last byte 0.
  EXPECT_EQ(Hex(k5, 10), "FE 7F FF FF FA FE 9E 9D 9C 00");
  EXPECT_EQ(ctx.CompareKeys(k6, k5, 10), -1);  // larger values first
  EXPECT_EQ(ctx.CompareKeys(kn, k5, 10), 1);   // null last
}

TEST(BuildKey, DescendingIndexKeepsBytesAndNegatesTheComparison) {
  const TTestTable table{{kTypeInteger}};
  const TKeyContext ctx = KeyContext(
      table, 1, Definition(table, "Down", {1}, {.Descending = true, .DescendingFields = {true}}));
  TRecord one = table.Record();
  TRecord two = table.Record();
  table.SetInt32(one, 1, 1);
  table.SetInt32(two, 1, 2);
  std::uint8_t k1[5], k2[5];
  ctx.BuildKey(one.data(), k1);
  ctx.BuildKey(two.data(), k2);
  EXPECT_EQ(Hex(k1, 5), "01 80 00 00 01");  // per-field flag ignored
  // 2 is above 1 in bytes, but the descending index negates the result, so k2 comes first.
  EXPECT_EQ(ctx.CompareKeys(k2, k1, 5), -1);
}

TEST(BuildKey, SystemKeys) {
  const TTestTable table{{kTypeInteger}};
  TRecord record = table.Record(7);
  record[rec::kStatus] = kSlotDeleted;
  std::uint8_t deleted[5];
  TKeyContext::BuildDeletedKey(record.data(), deleted);
  // The deleted key is the RowId alone in integer form, with indicator 01.
  EXPECT_EQ(Hex(deleted, 5), "01 80 00 00 07");

  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  TIndexDescView(text.data()).SetCompression(kCompressFull);
  const TKeyContext ctx = KeyContext(table, kSysTextSlot, text);
  std::uint8_t key[kSysTextKeySize];
  ctx.BuildTextKey(0x0102, "cat", 7, key);
  // Text key: 01, the field number 0x0102 big-endian, the word upper-cased and zero-filled up to
  // byte 64, then RowId 7 as 80 00 00 07, 68 bytes in all.
  std::vector<std::uint8_t> expected = FromHex("01 01 02 43 41 54");
  expected.resize(64, 0);
  for (std::uint8_t b : FromHex("80 00 00 07")) expected.push_back(b);
  EXPECT_EQ(Hex(key, kSysTextKeySize), Hex(expected));
}

TEST(BuildKey, TheTextIndexKeysOfASentence) {
  const TTestTable table{{kTypeString, 0, 60}};
  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  const TKeyContext ctx = KeyContext(table, kSysTextSlot, text);
  const TTextIndexParams params;
  std::vector<std::string> words;
  // IndexWords picks the words; the expectation shows only CAT and DOG reach keys, with CAT keyed
  // once for both spellings.
  params.IndexWords("The cat, the CAT and a dog", false, words);
  std::vector<std::string> keyed;
  for (const std::string& w : words) {
    std::uint8_t key[kSysTextKeySize];
    ctx.BuildTextKey(1, w, 1, key);
    // The word starts at kTextKeyWord, and the zero fill after it ends the C string.
    keyed.emplace_back(reinterpret_cast<const char*>(key + kTextKeyWord));
  }
  EXPECT_EQ(keyed, (std::vector<std::string>{"CAT", "DOG"}));
}

// --- Setup refuses descriptors that do not fit the table -------------------------

TEST(KeyContext, RefusesDescriptorsThatDoNotFitTheFields) {
  // An integer, a memo BLOB and a 10-character string; the base descriptor keys fields 1 and 3 and
  // is valid, so each case spoils a single thing.
  const TTestTable table{{kTypeInteger}, {kTypeBlob, kSubtypeMemo}, {kTypeString, 0, 10}};
  struct TCase {
    const char* Label;
    int Slot;
    std::function<void(TIndexDescView&)> Spoil;
    std::size_t RecordSize;
  };
  const TCase cases[] = {
      {"key size off by one", 1, [](TIndexDescView& d) { d.SetKeySize(d.KeySize() + 1); }, 0},
      {"unknown field", 1, [](TIndexDescView& d) { d.SetKeyField(0, 9); }, 0},
      {"BLOB field", 1,
       [](TIndexDescView& d) {
         d.SetKeyField(0, 2);
         d.SetKeySize(9);
       },
       0},
      {"no key fields", 1, [](TIndexDescView& d) { d.SetKeyFieldCount(0); }, 0},
      {"17 key fields", 1, [](TIndexDescView& d) { d.SetKeyFieldCount(17); }, 0},
      {"unknown compression", 1, [](TIndexDescView& d) { d.SetCompression(9); }, 0},
      {"key size beyond 526", 1, [](TIndexDescView& d) { d.SetKeySize(600); }, 0},
      {"field outside the record", 1, [](TIndexDescView&) {}, 20},
      {"Sys Deleted key size", kSysDeletedSlot, [](TIndexDescView& d) { d.SetKeySize(6); }, 0},
      {"Sys Text key size", kSysTextSlot, [](TIndexDescView& d) { d.SetKeySize(60); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // The system slots start from their own valid key sizes, 5 for the deleted index and 68 for
    // the text index, before the case spoils them.
    TIndexDescBytes def = Definition(table, "I", {1, 3});
    if (c.Slot == kSysDeletedSlot) def = Definition(table, "", {});
    TIndexDescView view(def.data());
    if (c.Slot == kSysDeletedSlot) view.SetKeySize(5);
    if (c.Slot == kSysTextSlot) view.SetKeySize(68);
    c.Spoil(view);
    TKeyContext ctx;
    try {
      ctx.Setup(c.Slot, view, table.Fields, c.RecordSize ? c.RecordSize : table.RecordSize, {},
                "Books");
      // Reaching this line means Setup accepted the spoiled descriptor.
      ADD_FAILURE() << "accepted";
    } catch (const ERIZODAEngineError& e) {
      // Every refusal is reported as a corrupt header that names the table passed to Setup.
      EXPECT_EQ(e.EngineCode, RIZODA_HEADERCORRUPT);
      EXPECT_EQ(e.ContextTable, "Books");
    }
    // A refused Setup must leave the context unselected, like a fresh one.
    EXPECT_FALSE(ctx.Selected());
  }
}

// --- Comparison under a collation locale ---------------------------------------------

TEST(CompareKeys, LocaleComparesStringPartsByCollationAndTheRestByBytes) {
  const TTestTable table{{kTypeString, 0, 3}, {kTypeInteger}};
  // The same non-unique descriptor with and without a locale, 14 bytes: a 5-byte string part, a
  // 5-byte integer part and a 4-byte RowId.
  const TKeyContext bytes = KeyContext(table, 1, Definition(table, "I", {1, 2}, {.Unique = false}));
  const TKeyContext english =
      KeyContext(table, 1, Definition(table, "I", {1, 2}, {.Unique = false}), kEnglish);
  TRecord a = table.Record(1);
  TRecord b = table.Record(2);
  table.SetString(a, 1, "a");
  table.SetString(b, 1, "B");
  std::uint8_t ka[14], kb[14];
  bytes.BuildKey(a.data(), ka);
  bytes.BuildKey(b.data(), kb);
  EXPECT_EQ(bytes.CompareKeys(ka, kb, 14), 1);     // 0x61 above 0x42
  EXPECT_EQ(english.CompareKeys(ka, kb, 14), -1);  // a before B in English

  // Equal strings: the integer part, then the RowId suffix decide by bytes.
  table.SetString(b, 1, "a");
  // With equal strings and equal integers, only RowIds 1 and 2 remain to tell the keys apart.
  table.SetInt32(a, 2, 5);
  table.SetInt32(b, 2, 5);
  english.BuildKey(a.data(), ka);
  english.BuildKey(b.data(), kb);
  // The RowId decides, 1 before 2; the first 10 bytes below cover only the string and integer
  // parts.
  EXPECT_EQ(english.CompareKeys(ka, kb, 14), -1);
  EXPECT_EQ(english.CompareKeys(ka, kb, 10), 0);
  // A key cut right after the string's indicator compares only that byte.
  EXPECT_EQ(english.CompareKeys(ka, kb, 1), 0);
}

TEST(CompareKeys, LocaleDescendingFieldNegatesOnlyThatField) {
  const TTestTable table{{kTypeString, 0, 3}, {kTypeInteger}};
  const TKeyContext ctx = KeyContext(
      table, 1, Definition(table, "I", {1, 2}, {.DescendingFields = {true, false}}), kEnglish);
  TRecord a = table.Record();
  TRecord b = table.Record();
  table.SetString(a, 1, "a");
  table.SetString(b, 1, "b");
  table.SetInt32(a, 2, 1);
  table.SetInt32(b, 2, 2);
  std::uint8_t ka[10], kb[10];
  ctx.BuildKey(a.data(), ka);
  ctx.BuildKey(b.data(), kb);
  EXPECT_EQ(Hex(ka, 5), "01 61 00 00 00");  // not inverted under a locale
  // "a" is before "b", but the field is descending, so a's key sorts after.
  EXPECT_EQ(ctx.CompareKeys(ka, kb, 10), 1);
  table.SetString(b, 1, "a");
  ctx.BuildKey(b.data(), kb);
  // With equal strings the ascending integer decides: 1 before 2.
  EXPECT_EQ(ctx.CompareKeys(ka, kb, 10), -1);
}

TEST(CompareKeys, SysTextComparesTheWordByCollationAndAlwaysAll68Bytes) {
  const TTestTable table{{kTypeString, 0, 10}};
  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  const TKeyContext english = KeyContext(table, kSysTextSlot, text, kEnglish);
  const TKeyContext bytes = KeyContext(table, kSysTextSlot, text);
  std::uint8_t ka[68], kb[68];
  english.BuildTextKey(1, "A-B", 1, ka);
  english.BuildTextKey(1, "AB", 1, kb);
  // The word starts at byte 3, so "A-B" and "AB" first differ at byte 4, where '-' is 0x2D and 'B'
  // is 0x42.
  EXPECT_EQ(bytes.CompareKeys(ka, kb, 3), -1);  // '-' below 'B'; n is ignored
  english.BuildTextKey(1, "DOG", 2, ka);
  english.BuildTextKey(1, "DOG", 1, kb);
  EXPECT_EQ(english.CompareKeys(ka, kb, 10), 1);  // the RowId decides
  english.BuildTextKey(2, "A", 1, ka);
  english.BuildTextKey(1, "Z", 1, kb);
  EXPECT_EQ(english.CompareKeys(ka, kb, 68), 1);  // the field number first
}

// --- Key arithmetic -------------------------------------------------------------------

TEST(KeyArithmetic, NextAndPriorStepBigEndianWithoutALocale) {
  const TTestTable table{{kTypeSmallint}};
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "I", {1}));
  struct TCase {
    const char* Before;
    bool Up;
    const char* After;
  };
  // Without a locale, NextKey and PriorKey step the first n bytes as one big-endian number and
  // carry between bytes (00 FF becomes 01 00). They leave FF FF and 00 00 unchanged at the ends
  // and never touch byte 2, which stays 33.
  const TCase cases[] = {
      {"FF FF 33", true, "FF FF 33"},  {"00 FF 33", true, "01 00 33"},
      {"12 34 33", true, "12 35 33"},  {"01 00 33", false, "00 FF 33"},
      {"00 00 33", false, "00 00 33"}, {"12 35 33", false, "12 34 33"},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> key = FromHex(c.Before);
    c.Up ? ctx.NextKey(key.data(), 2) : ctx.PriorKey(key.data(), 2);
    EXPECT_EQ(Hex(key), c.After) << c.Before << (c.Up ? " next" : " prior");
  }
}

TEST(KeyArithmetic, PadsWithoutALocaleFillFromGiven) {
  const TTestTable table{{kTypeString, 0, 3}, {kTypeInteger}};
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "I", {1, 2}, {.Unique = false}));
  // Indicator 01, 'A', three zero string bytes, then the integer part and the RowId, 14 bytes in
  // all.
  std::vector<std::uint8_t> key = FromHex("01 41 00 00 00 00 00 00 00 00 00 00 00 00");
  // PadKeyHigh keeps the first n bytes and sets the rest to FF, and PadKeyLow keeps n bytes and
  // zeros the rest.
  ctx.PadKeyHigh(key.data(), 2);
  EXPECT_EQ(Hex(key), "01 41 FF FF FF FF FF FF FF FF FF FF FF FF");
  ctx.PadKeyLow(key.data(), 3);
  EXPECT_EQ(Hex(key), "01 41 FF 00 00 00 00 00 00 00 00 00 00 00");
  ctx.LowestKey(key.data());
  EXPECT_EQ(Hex(key), "00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  ctx.HighestKey(key.data());
  EXPECT_EQ(Hex(key), "FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
}

TEST(KeyArithmetic, LocalePadsStringsWithTheLocalesExtremeCharacters) {
  const TTestTable table{{kTypeString, 0, 3}, {kTypeInteger}};
  const TKeyContext ctx =
      KeyContext(table, 1, Definition(table, "I", {1, 2}, {.Unique = false}), kEnglish);
  const TSortOrderChars order = GetSortOrderChars(kEnglish);
  // The first and last characters of the locale's order; a later test asserts that lo is 0.
  const std::uint8_t lo = order.front();
  const std::uint8_t hi = order.back();
  std::vector<std::uint8_t> key(14, 0);
  key[0] = 1;
  key[1] = 'A';
  // Bytes 2 to 4, the rest of the string data, take hi; from byte 5 on, the integer indicator, the
  // integer and the RowId take 255.
  ctx.PadKeyHigh(key.data(), 2);
  std::vector<std::uint8_t> expected = {1,   'A', hi,  hi,  hi,  255, 255,
                                        255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(Hex(key), Hex(expected));
  ctx.PadKeyLow(key.data(), 0);  // every part whole, indicators included
  expected = {lo, lo, lo, lo, lo, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Hex(key), Hex(expected));
  ctx.HighestKey(key.data());
  // For the whole key, both indicators become 1, string data becomes hi and number bytes become
  // 255; LowestKey mirrors this with indicators 0.
  expected = {1, hi, hi, hi, hi, 1, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(Hex(key), Hex(expected));
  ctx.LowestKey(key.data());
  expected = {0, lo, lo, lo, lo, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Hex(key), Hex(expected));
}

TEST(KeyArithmetic, SysTextPadKeepsThePrefixAndFillsTheRestOfTheWord) {
  const TTestTable table{{kTypeString, 0, 10}};
  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  const TKeyContext ctx = KeyContext(table, kSysTextSlot, text);
  std::uint8_t low[68], high[68], cat[68], ca[68], cb[68];
  // The pads keep only the first 5 bytes (01, field 00 01, C, A); the rest are filled.
  ctx.BuildTextKey(1, "CA", 0, low);
  std::memcpy(high, low, 68);
  ctx.PadKeyLow(low, 5);
  ctx.PadKeyHigh(high, 5);
  EXPECT_EQ(Hex(high + 3, 3), "43 41 FF");
  // Without a locale, the RowId bytes are filled with FF too.
  EXPECT_EQ(Hex(high + 63, 5), "FF FF FF FF FF");
  ctx.BuildTextKey(1, "CAT", 9, cat);
  ctx.BuildTextKey(1, "CA", 9, ca);
  ctx.BuildTextKey(1, "CB", 9, cb);
  // Every word beginning with CA lies inside [low, high]; CB does not.
  for (const std::uint8_t* k : {cat, ca}) {
    EXPECT_LE(ctx.CompareKeys(low, k, 68), 0);
    EXPECT_GE(ctx.CompareKeys(high, k, 68), 0);
  }
  // CB first differs from the kept prefix at byte 4, where 'B' is above 'A', so it lies above
  // high.
  EXPECT_LT(ctx.CompareKeys(high, cb, 68), 0);
}

TEST(KeyArithmetic, KeyFieldKindSeparatesCharactersFromNumbers) {
  const TTestTable table{{kTypeInteger}, {kTypeString, 0, 2}};
  // A 5-byte integer part, a 4-byte part for the 2-character string (its indicator plus 3 bytes)
  // and a 4-byte RowId make 13 bytes.
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "I", {1, 2}, {.Unique = false}));
  std::string kinds;
  for (std::size_t p = 0; p < ctx.KeySize(); ++p)
    kinds += ctx.KeyFieldKind(p) == TKeyByteKind::kString ? 'S' : 'N';
  // Indicator bytes count as numbers; only the string's data bytes are strings.
  EXPECT_EQ(kinds, "NNNNNNSSSNNNN");

  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  const TKeyContext sys = KeyContext(table, kSysTextSlot, text);
  // Bytes 0 to 2 are the indicator and field number, 3 to 63 the word, and 64 on the RowId.
  EXPECT_EQ(sys.KeyFieldKind(2), TKeyByteKind::kNumber);
  EXPECT_EQ(sys.KeyFieldKind(3), TKeyByteKind::kString);
  EXPECT_EQ(sys.KeyFieldKind(63), TKeyByteKind::kString);
  EXPECT_EQ(sys.KeyFieldKind(64), TKeyByteKind::kNumber);
}

// Under a locale string bytes step through the locale's character order
// (English: ... 9 a A b B c C ...), carrying through its lowest and highest
// characters; number bytes step as bytes.
TEST(KeyArithmetic, LocaleStepsThroughTheCharacterOrder) {
  const TTestTable table{{kTypeString, 0, 3}, {kTypeInteger}};
  // A unique index of 10 bytes: the string part is bytes 0 to 4 and the integer part bytes 5 to 9.
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "I", {1, 2}), kEnglish);
  const TSortOrderChars order = GetSortOrderChars(kEnglish);
  ASSERT_EQ(order.front(), 0);
  // Code page 1252 reads 0xFF as ÿ, a letter; the highest is µ (Greek).
  ASSERT_EQ(order.back(), 0xB5);
  struct TCase {
    const char* Before;
    std::size_t N;
    bool Up;
    const char* After;
  };
  // c steps up to C and down to B. B5, the highest character, wraps to 00 and carries, so a
  // becomes A. 00, the lowest, wraps to B5 and borrows, so a becomes 9. An n of 10 ends in the
  // integer part, which steps as bytes. Keys made of all highest or all lowest characters stay
  // unchanged.
  const TCase cases[] = {
      {"01 61 62 63 00 01 80 00 00 01", 4, true, "01 61 62 43 00 01 80 00 00 01"},
      {"01 61 62 63 00 01 80 00 00 01", 4, false, "01 61 62 42 00 01 80 00 00 01"},
      {"01 61 B5 00 00 01 80 00 00 01", 3, true, "01 41 00 00 00 01 80 00 00 01"},
      {"01 61 00 00 00 01 80 00 00 01", 3, false, "01 39 B5 00 00 01 80 00 00 01"},
      {"01 61 62 63 00 01 80 00 00 FF", 10, true, "01 61 62 63 00 01 80 00 01 00"},
      {"01 61 62 63 00 01 80 00 00 00", 10, false, "01 61 62 63 00 01 7F FF FF FF"},
      {"FF B5 B5 B5 B5 FF FF FF FF FF", 10, true, "FF B5 B5 B5 B5 FF FF FF FF FF"},
      {"00 00 00 00 00 00 00 00 00 00", 10, false, "00 00 00 00 00 00 00 00 00 00"},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> key = FromHex(c.Before);
    c.Up ? ctx.NextKey(key.data(), c.N) : ctx.PriorKey(key.data(), c.N);
    EXPECT_EQ(Hex(key), c.After) << c.Before << (c.Up ? " next " : " prior ") << c.N;
  }
}

// Tables without a locale: building, comparing and stepping keys of every
// kind never allocates.
TEST(BuildKey, AllocatesNothingWithoutALocale) {
  const TTestTable table{
      {kTypeString, 0, 20}, {kTypeBCD}, {kTypeFloat}, {kTypeInteger, kSubtypeAutoInc}};
  const TKeyContext ctx = KeyContext(
      table, 1,
      Definition(table, "I", {1, 2, 3, 4},
                 {.Unique = false, .CaseInsensitive = true, .DescendingFields = {true}}));
  TIndexDescBytes text{};
  TIndexDescView(text.data()).SetKeySize(kSysTextKeySize);
  const TKeyContext sys = KeyContext(table, kSysTextSlot, text);
  TRecord record = table.Record(12);
  table.SetString(record, 1, "registration");
  table.SetDouble(record, 3, -4.5);
  std::uint8_t a[kMaxKeySize], b[kMaxKeySize];
  // Setup above may allocate; only the loop is counted.
  const long before = gAllocations.load();
  for (int i = 0; i < 100; ++i) {
    ctx.BuildKey(record.data(), a);
    ctx.BuildKey(record.data(), b);
    ctx.NextKey(b, ctx.KeySize());
    ctx.PadKeyHigh(a, 5);
    // ASSERT stops at the first failure instead of repeating it for all 100 rounds.
    ASSERT_NE(ctx.CompareKeys(a, b, ctx.KeySize()), 0);
    TKeyContext::BuildDeletedKey(record.data(), a);
    sys.BuildTextKey(1, "catalogue", 12, a);
    sys.BuildTextKey(1, "CATALOGUE", 13, b);
    // Both words key as CATALOGUE, so RowId 12 before 13 decides.
    ASSERT_EQ(sys.CompareKeys(a, b, kSysTextKeySize), -1);
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
}

// Without a locale a whole-key comparison is byte order, and random keys of
// integers sort as their values do.
TEST(CompareKeys, RandomIntegersSortAsTheirKeys) {
  const TTestTable table{{kTypeInteger}, {kTypeFloat}};
  const TKeyContext ctx = KeyContext(table, 1, Definition(table, "I", {1, 2}));
  // A fixed seed keeps every run the same.
  std::mt19937 random(11);
  std::vector<std::pair<std::pair<std::int32_t, double>, std::vector<std::uint8_t>>> items;
  for (int i = 0; i < 300; ++i) {
    // a lies in -3..3 and b in steps of 1/7 between -1000/7 and 1000/7, so equal pairs occur and
    // the 0 result is checked too.
    const auto a = static_cast<std::int32_t>(random() % 7) - 3;
    const double b = (static_cast<int>(random() % 2001) - 1000) / 7.0;
    TRecord r = table.Record();
    table.SetInt32(r, 1, a);
    table.SetDouble(r, 2, b);
    std::vector<std::uint8_t> key(ctx.KeySize());
    ctx.BuildKey(r.data(), key.data());
    items.push_back({{a, b}, key});
  }
  for (const auto& x : items) {
    for (const auto& y : items) {
      // std::pair compares the integer first and then the double, which is the order the two-field
      // key must give; with no RowId suffix, equal values must give equal keys.
      const int expected = x.first < y.first ? -1 : (y.first < x.first ? 1 : 0);
      // Every key is compared with every key, itself included: 300 × 300 = 90000 comparisons.
      ASSERT_EQ(ctx.CompareKeys(x.second.data(), y.second.data(), ctx.KeySize()), expected);
    }
  }
}

}  // namespace
}  // namespace rizoda
