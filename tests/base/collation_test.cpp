/*
 * Tests locale-aware comparison, case mapping, per-locale tables of characters in sort order, the
 * locale lookup table and a sorted string list against fixed expectations. A locale is chosen by a
 * TLocalePair of locale ID and sort ID; {0, 0} means plain byte order and other pairs collate by
 * locale. Text is CP932 bytes, so double-byte characters are built from raw byte pairs, and the
 * tests check that their trail bytes are never folded, mapped or split. Each comparison row is
 * also run with its operands swapped, and a final test repeats the work on several threads to
 * check the results never vary.
 */
#include "base/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/collation.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// Byte order compares code values, unsigned, so 'a' (0x61) lies above 'B' (0x42) unless case is
// ignored.
constexpr TLocalePair kBytes{0, 0};
constexpr TLocalePair kEnglish{0x0409, 0};
constexpr TLocalePair kGerman{0x0407, 0};
// Sort ID 1 is the second order listed for the German locale, "German Phone Book Order" in
// SortOrderNames.
constexpr TLocalePair kGermanPhoneBook{0x0407, 1};
// Not a table locale, but the one whose code page (932) reads the bytes as
// this system writes them.
constexpr TLocalePair kJapaneseReading{0x0411, 0};

// CP932 bytes of a few characters (worked out from the code page).
const std::string kFullA("\x82\x81");     // ａ fullwidth small a
const std::string kFullCapA("\x82\x60");  // Ａ
const std::string kSo("\x83\x5C");        // ソ, trail byte is the backslash code
const std::string kDi("\x83\x61");        // ヂ, trail byte is the code of 'a'
const std::string kA("\x83\x41");         // ア, trail byte is the code of 'A'
const std::string kAlpha("\x83\xBF");     // α
const std::string kCapAlpha("\x83\x9F");  // Α

// Writes each byte as two uppercase hex digits and a blank, so "ab" becomes "61 62 "; comparing
// these strings makes failures show the raw bytes instead of unprintable text.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// One row of the comparison table: CaseInsensitive and Length go straight to CollateCompare,
// Length 0 meaning the whole text, and Expected is the sign -1, 0 or 1 the call must return.
struct TCompareCase {
  const char* Label;
  TLocalePair Pair;
  std::string A;
  std::string B;
  bool CaseInsensitive;
  std::size_t Length;
  int Expected;
};

TEST(CollateCompare, TableOfCases) {
  // Byte rows fold only single-byte ASCII letters and skip each double-byte pair whole, even when
  // its trail byte lies in the lead range; a length of 2 on "abX" and "abY" stops before the
  // difference and gives 0, while 3 reaches it and gives -1. Under en_US the letter decides before
  // case, lower case first, and an accent is ignored even when case counts.
  const TCompareCase cases[] = {
      {"bytes: a above B", kBytes, "a", "B", false, 0, 1},
      {"bytes: a below b", kBytes, "a", "b", false, 0, -1},
      {"bytes ci: a equals A", kBytes, "a", "A", true, 0, 0},
      {"bytes ci: a below B", kBytes, "a", "B", true, 0, -1},
      {"bytes: unsigned", kBytes, "\x81\x40", "a", false, 0, 1},
      {"bytes: prefix below", kBytes, "ab", "abc", false, 0, -1},
      {"bytes: equal", kBytes, "abc", "abc", false, 0, 0},
      {"bytes: empty below", kBytes, "", "a", false, 0, -1},
      {"bytes ci: double-byte trail not folded", kBytes, kDi, kA, true, 0, 1},
      {"bytes ci: double-byte equal", kBytes, kSo + "a", kSo + "A", true, 0, 0},
      {"bytes ci: fullwidth not folded", kBytes, kFullA, kFullCapA, true, 0, 1},
      {"bytes ci: fold after a double-byte prefix", kBytes, kSo + "ab", kSo + "AC", true, 0, -1},
      {"bytes ci: trail byte in lead range", kBytes,
       "\x81\x81"
       "a",
       "\x81\x81"
       "A",
       true, 0, 0},
      {"bytes: length cuts", kBytes, "abX", "abY", false, 2, 0},
      {"bytes: length reaches difference", kBytes, "abX", "abY", false, 3, -1},
      {"bytes ci: length", kBytes, "abc", "ABD", true, 2, 0},
      {"en_US: a below B", kEnglish, "a", "B", false, 0, -1},
      {"en_US: a below A (lower first)", kEnglish, "a", "A", false, 0, -1},
      {"en_US ci: a equals A", kEnglish, "a", "A", true, 0, 0},
      {"en_US ci: Apple below banana", kEnglish, "Apple", "banana", true, 0, -1},
      {"en_US: hyphen significant", kEnglish, "a-b", "ab", false, 0, -1},
      {"en_US: blank significant", kEnglish, "a b", "ab", true, 0, -1},
      {"en_US: digits below letters", kEnglish, "9", "a", false, 0, -1},
      {"en_US: length cuts", kEnglish, "abX", "abY", false, 2, 0},
      {"ja: Greek case folds", kJapaneseReading, kAlpha, kCapAlpha, true, 0, 0},
      {"ja: Greek case counts", kJapaneseReading, kAlpha, kCapAlpha, false, 0, -1},
      {"ja: katakana order", kJapaneseReading, kA, kSo, false, 0, -1},
      {"ja: width counts", kJapaneseReading, kFullCapA, "A", true, 0, 1},
      {"ja: kana type counts", kJapaneseReading, "\x82\xA0", kA, true, 0, -1},  // あ, ア
      // 0x0409 reads the bytes in code page 1252: 0x83 is ƒ, 0xE9 é.
      {"en_US: CP932 bytes read as 1252", kEnglish, kA, kSo, false, 0, 1},  // ƒA above ƒ\.
      {"en_US: accent ignored", kEnglish, "caf\xE9", "cafe", false, 0, 0},
      {"en_US ci: accented capital", kEnglish, "\xC9T\xC9", "\xE9t\xE9", true, 0, 0},
  };
  // Each row runs twice, the second time with A and B swapped, so it also checks antisymmetry: the
  // result must be -Expected, which for 0 stays 0.
  for (const TCompareCase& c : cases) {
    EXPECT_EQ(CollateCompare(c.Pair, c.A.c_str(), c.B.c_str(), c.CaseInsensitive, c.Length),
              c.Expected)
        << c.Label;
    // Antisymmetry.
    EXPECT_EQ(CollateCompare(c.Pair, c.B.c_str(), c.A.c_str(), c.CaseInsensitive, c.Length),
              -c.Expected)
        << c.Label << " (swapped)";
  }
}

TEST(CollateCompare, StopsAtNul) {
  // Bytes after the NUL differ; nothing past it is compared, with or without a
  // length, under byte order and under a collation.
  const char a[] = "abc\0XYZ";
  const char b[] = "abc\0QRS";
  for (TLocalePair pair : {kBytes, kEnglish}) {
    for (bool ci : {false, true}) {
      EXPECT_EQ(CollateCompare(pair, a, b, ci, 0), 0);
      // sizeof a is 8, seven characters plus the terminator, so this length reaches past the
      // embedded NUL, yet the result stays 0.
      EXPECT_EQ(CollateCompare(pair, a, b, ci, sizeof a), 0);
    }
  }
  // A short text against a longer one with a length larger than the short
  // text's buffer: the short text ends at its NUL (ASan checks the reads).
  auto short_text = std::make_unique<char[]>(2);
  // The heap buffer holds exactly "a" and its NUL, so reading up to length 8 past that NUL would
  // go out of bounds.
  std::memcpy(short_text.get(), "a", 2);
  // "a" is a prefix of "abcdefgh", so the shorter text sorts first; with the operands swapped the
  // result is 1.
  EXPECT_EQ(CollateCompare(kBytes, short_text.get(), "abcdefgh", false, 8), -1);
  EXPECT_EQ(CollateCompare(kBytes, "abcdefgh", short_text.get(), true, 8), 1);
  EXPECT_EQ(CollateCompare(kEnglish, short_text.get(), "abcdefgh", false, 8), -1);
}

TEST(CollateCompare, NullPointerIsEmptyText) {
  // A null pointer behaves like "": it equals an empty text and sorts below any non-empty one,
  // under byte order or a collation.
  EXPECT_EQ(CollateCompare(kBytes, nullptr, "", false, 0), 0);
  EXPECT_EQ(CollateCompare(kBytes, nullptr, "a", false, 0), -1);
  EXPECT_EQ(CollateCompare(kEnglish, "a", nullptr, true, 0), 1);
}

TEST(CollateCompare, CompareTextAndStringsAgree) {
  // CompareText ignores case: byte order finds "abc" equal to "ABC", and en_US orders "abc" below
  // "ABD" on the third letter.
  EXPECT_EQ(CompareText(kBytes, "abc", "ABC"), 0);
  EXPECT_EQ(CompareText(kEnglish, "abc", "ABD"), -1);
  // The string_view carries five bytes, but the comparison still stops at its embedded NUL, so it
  // equals "ab".
  EXPECT_EQ(CompareStrings(kBytes, std::string_view("ab\0zz", 5), "ab", false), 0);
  // Under a collation '_' sorts before letters, so the result is -1 where case-insensitive byte
  // order gives 1.
  EXPECT_EQ(CompareStrings(kEnglish, "_", "a", true), -1);
  EXPECT_EQ(CompareStrings(kBytes, "_", "a", true), 1);  // 'A' (0x41) below '_' (0x5F)
}

TEST(CollateCompare, UninstalledPairStillOrders) {
  // Such tables are refused when opened; the comparison must still be a
  // defined order rather than a crash.
  constexpr TLocalePair kJapanese{0x0411, 0};
  // This is the same pair as kJapaneseReading; LocaleInstalled reports it false because it is not
  // in the locale table, yet it still yields a full ordering.
  EXPECT_EQ(CollateCompare(kJapanese, "a", "b", false, 0), -1);
  EXPECT_EQ(CollateCompare(kJapanese, "b", "a", false, 0), 1);
  EXPECT_EQ(CollateCompare(kJapanese, "a", "A", true, 0), 0);
}

TEST(CollateChar, OrdersSingleCharacters) {
  // Under en_US the letter decides first and case only breaks the tie, so 'a' sorts below both 'B'
  // and 'A'.
  EXPECT_EQ(CollateChar(kBytes, 'a', 'B'), 1);
  EXPECT_EQ(CollateChar(kBytes, 'B', 'B'), 0);
  EXPECT_EQ(CollateChar(kEnglish, 'a', 'B'), -1);
  EXPECT_EQ(CollateChar(kEnglish, 'a', 'A'), -1);  // case counts
  EXPECT_EQ(CollateChar(kEnglish, 'B', 'a'), 1);
}

// The expected results of mapping Text to upper and to lower case under Pair, checked against both
// the string-returning and the in-place functions.
struct TCaseCase {
  const char* Label;
  TLocalePair Pair;
  std::string Text;
  std::string Upper;
  std::string Lower;
};

TEST(CaseMapping, TableOfCases) {
  // Byte order maps only ASCII letters and leaves every double-byte character alone, even where a
  // trail byte has a letter's code; en_US also maps fullwidth and Greek letters but leaves
  // katakana alone.
  const TCaseCase cases[] = {
      {"bytes: ASCII", kBytes, "abcXYZ09_", "ABCXYZ09_", "abcxyz09_"},
      {"bytes: fullwidth untouched", kBytes, kFullA + kFullCapA, kFullA + kFullCapA,
       kFullA + kFullCapA},
      {"bytes: trail bytes untouched", kBytes, kSo + kDi + "a" + kA, kSo + kDi + "A" + kA,
       kSo + kDi + "a" + kA},
      {"bytes: Greek untouched", kBytes, kAlpha, kAlpha, kAlpha},
      {"en_US: ASCII", kEnglish, "abcXYZ", "ABCXYZ", "abcxyz"},
      {"en_US: fullwidth", kEnglish, kFullA + "b", kFullCapA + "B", kFullA + "b"},
      {"en_US: Greek", kEnglish, kAlpha + kCapAlpha, kCapAlpha + kCapAlpha, kAlpha + kAlpha},
      {"en_US: katakana untouched", kEnglish, kSo + kDi, kSo + kDi, kSo + kDi},
      {"tr_TR: dotted capital I has no CP932 form", TLocalePair{0x041F, 0}, "iI", "II", "ii"},
  };
  for (const TCaseCase& c : cases) {
    EXPECT_EQ(Hex(UpperCaseString(c.Pair, c.Text)), Hex(c.Upper)) << c.Label;
    EXPECT_EQ(Hex(LowerCaseString(c.Pair, c.Text)), Hex(c.Lower)) << c.Label;
    // The in-place functions take a room that counts the NUL, so text size plus one keeps every
    // byte of the text.
    std::vector<char> buffer(c.Text.begin(), c.Text.end());
    buffer.push_back('\0');
    UpperCaseText(c.Pair, buffer.data(), buffer.size());
    EXPECT_EQ(Hex(buffer.data()), Hex(c.Upper)) << c.Label << " (in place)";
    std::vector<char> lower(c.Text.begin(), c.Text.end());
    lower.push_back('\0');
    LowerCaseText(c.Pair, lower.data(), lower.size());
    EXPECT_EQ(Hex(lower.data()), Hex(c.Lower)) << c.Label << " (in place)";
  }
}

TEST(CaseMapping, CutsToRoomWithoutSplittingDoubleByteCharacters) {
  for (TLocalePair pair : {kBytes, kEnglish}) {
    // Room 3 holds two bytes: "a" and the lead byte of ソ would split it.
    std::string text = "a" + kSo + "b";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    buffer[3] = 'b';
    // Room 3 holds at most two bytes and a NUL; the second byte would be the lead of ソ alone, so
    // only "A" is kept and the NUL goes at index 1.
    UpperCaseText(pair, buffer.data(), 3);
    EXPECT_STREQ(buffer.data(), "A");
    EXPECT_EQ(buffer[3], 'b') << "nothing at or past room is written";

    // A text without a NUL inside the room is cut to room - 1 bytes.
    char no_nul[4] = {'a', 'b', 'c', 'd'};
    // No NUL lies within room 4, so three mapped bytes are kept and the fourth becomes the NUL.
    UpperCaseText(pair, no_nul, sizeof no_nul);
    EXPECT_STREQ(no_nul, "ABC");
  }
  UpperCaseText(kBytes, nullptr, 10);  // nothing to do, no crash
  char one[1] = {'x'};
  // Room 0 leaves the buffer untouched, without even writing a NUL.
  UpperCaseText(kEnglish, one, 0);
  EXPECT_EQ(one[0], 'x');
}

TEST(SortOrderChars, ByteOrderIsIdentity) {
  // For byte order, entry i of the 256-entry table is byte i itself, so a byte's position in it
  // equals its code.
  TSortOrderChars chars = GetSortOrderChars(kBytes);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(chars[i], i);
  EXPECT_EQ(chars.front(), 0);
  EXPECT_EQ(chars.back(), 255);
}

TEST(SortOrderChars, CollationOrderIsAPermutationSortedByCollateChar) {
  for (TLocalePair pair : {kEnglish, kGermanPhoneBook}) {
    TSortOrderChars chars = GetSortOrderChars(pair);
    // A set of the 256 entries has 256 members only if each byte value appears exactly once.
    std::set<int> seen(chars.begin(), chars.end());
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(chars.front(), 0) << "NUL is ignorable and lowest";
    for (int i = 1; i < 256; ++i) {
      // ASSERT_LE admits ties between neighbours; it fails only if a later entry collates below
      // the one before it.
      ASSERT_LE(CollateChar(pair, chars[i - 1], chars[i]), 0) << "at " << i;
    }
    // The highest character pads high keys: it must lie above every text of
    // ordinary characters.
    std::string high(3, static_cast<char>(chars.back()));
    const std::string kanji = platform::Sjis("漢字");
    for (const std::string& t : {std::string("zzz"), kanji, std::string("\x85\x40")}) {
      EXPECT_EQ(CollateCompare(pair, t.c_str(), high.c_str(), false, 0), -1) << Hex(t);
    }
    // 'a' comes before 'B' under a collation; the cache gives the same copy.
    auto pos = [&](unsigned char c) {
      return std::find(chars.begin(), chars.end(), c) - chars.begin();
    };
    EXPECT_LT(pos('a'), pos('B'));
    EXPECT_EQ(GetSortOrderChars(pair), chars);
  }
}

TEST(Locales, TableAndLookups) {
  std::span<const TLocaleInfo> table = LocaleTable();
  // The table has 99 rows, with row 0 being the byte-order entry of locale ID 0; the indexes used
  // below (28, 48, 52, 98) depend on this fixed order.
  ASSERT_EQ(table.size(), 99u);
  EXPECT_STREQ(table[0].Name, "ANSI Standard");
  EXPECT_EQ(table[0].LocaleID, 0);
  EXPECT_STREQ(table[28].Name, "English (USA)");
  EXPECT_STREQ(table[48].Name, "German (Standard)");
  EXPECT_STREQ(table[52].Name, "German (Liechtenstein)");
  EXPECT_STREQ(table[98].Name, "Vietnamese");
  EXPECT_EQ(table[98].LocaleID, 0x042A);

  // Name lookups ignore case; an unknown name gives locale ID 0 and an unlisted ID gives index -1.
  EXPECT_TRUE(LocaleNameExists("english (usa)"));
  EXPECT_FALSE(LocaleNameExists("Japanese"));
  EXPECT_EQ(LocaleIdOfName("GERMAN (SWISS)"), 0x0807);
  EXPECT_EQ(LocaleIdOfName("Klingon"), 0);
  EXPECT_EQ(LocaleIndexOfId(0x0409), 28);
  EXPECT_EQ(LocaleIndexOfId(0x0411), -1);

  using Names = std::vector<std::string>;
  // SortOrderNames takes a table index, not a locale ID, and lists one name per sort ID; -1 and 99
  // lie outside the table and give empty lists.
  EXPECT_EQ(SortOrderNames(48), (Names{"Default Order", "German Phone Book Order"}));
  EXPECT_EQ(SortOrderNames(52), (Names{"Default Order", "German Phone Book Order"}));
  EXPECT_EQ(SortOrderNames(LocaleIndexOfId(0x040C)), (Names{"Default Order"}));
  EXPECT_EQ(SortOrderNames(53), (Names{"Default Order"}));
  EXPECT_TRUE(SortOrderNames(-1).empty());
  EXPECT_TRUE(SortOrderNames(99).empty());
  // SortOrderNameExists takes a locale ID and matches the name with case ignored; an ID outside
  // the table offers no order at all.
  EXPECT_TRUE(SortOrderNameExists(0x0407, "german phone book order"));
  EXPECT_FALSE(SortOrderNameExists(0x040C, "German Phone Book Order"));
  EXPECT_TRUE(SortOrderNameExists(0x040C, "Default Order"));
  EXPECT_FALSE(SortOrderNameExists(0x0411, "Default Order"));
}

TEST(Locales, Installed) {
  struct {
    TLocalePair Pair;
    bool Installed;
  } const cases[] = {
      {{0, 0}, true},       {{0x0409, 0}, true},  {{0x0407, 1}, true},
      {{0x1407, 1}, true},  {{0x040C, 1}, false}, {{0x0407, 2}, false},
      {{0x0411, 0}, false}, {{0xFFFF, 0}, false}, {{0x0409, 0x0409}, false},
  };
  // In these rows a pair is installed exactly when its locale is in the table and its sort ID
  // names one of that locale's orders: 0x040C offers no sort 1, German no sort 2, and 0x0411 and
  // 0xFFFF are not listed.
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleInstalled(c.Pair), c.Installed)
        << std::hex << c.Pair.LocaleID << "/" << c.Pair.SortID;
  }
  // Every LCID of the table collates on this platform, under its own locale
  // and not the root collation that stands in for unknown ones: the default
  // order of each locale, and the phone-book order where it is offered.
  for (const TLocaleInfo& l : LocaleTable()) {
    // The byte-order row with ID 0 is left out of the platform checks.
    if (l.LocaleID == 0) continue;
    const int index = LocaleIndexOfId(l.LocaleID);
    // Sort IDs run from 0 up to the number of order names of the row, so each offered order is
    // checked once.
    for (std::uint16_t sort_id = 0; sort_id < SortOrderNames(index).size(); ++sort_id) {
      const TLocalePair pair{l.LocaleID, sort_id};
      SCOPED_TRACE(std::string(l.Name) + " sort " + std::to_string(sort_id));
      EXPECT_TRUE(LocaleInstalled(pair));
      EXPECT_TRUE(platform::CollationAvailable(pair.Lcid()));
      EXPECT_NE(platform::IcuLocaleOfLcid(pair.Lcid()), nullptr);
    }
  }
  // Every locale of the table has a collation on this platform.
  for (const TLocaleInfo& l : LocaleTable()) {
    EXPECT_TRUE(LocaleInstalled({l.LocaleID, 0})) << l.Name;
  }
}

TEST(LanguageStringList, FindReturnsFirstOfEqualStrings) {
  using TList = TLanguageStringList;
  // A byte-order list that keeps duplicates; its comparisons ignore case, so "A", "a" and "a" form
  // one run of equal strings.
  TList list(kBytes, TList::TDuplicates::dupAccept);
  for (const char* s : {"b", "A", "c", "a", "B", "a"}) list.Add(s);
  ASSERT_EQ(list.Count(), 6);
  int position = -1;
  // Sorted with case ignored, the six entries form the runs a (0 to 2), b (3 and 4) and c (5);
  // Find reports the first index of a run, so "a" gives 0 and "B" gives 3.
  ASSERT_TRUE(list.Find("a", position));
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(list.Find("B", position));
  EXPECT_EQ(position, 3);
  // Index 2 is the last of the a run and index 3 the first of the b run, whatever case each entry
  // has.
  EXPECT_EQ(CompareText(kBytes, list[2].c_str(), "a"), 0);
  EXPECT_EQ(CompareText(kBytes, list[3].c_str(), "b"), 0);
  EXPECT_FALSE(list.Find("bb", position));
  // "bb" is missing and sorts after the b run, so position is set to 5, in front of "c".
  EXPECT_EQ(position, 5) << "insertion point";
}

TEST(LanguageStringList, DuplicateRules) {
  using TList = TLanguageStringList;
  TList ignore(kEnglish, TList::TDuplicates::dupIgnore);
  // Add returns the index where the string now sits or, under dupIgnore, that of the equal entry
  // already present: "ant" goes in front of "cat", so "CAT" matches index 1 and the stored "cat"
  // is kept.
  EXPECT_EQ(ignore.Add("cat"), 0);
  EXPECT_EQ(ignore.Add("ant"), 0);
  EXPECT_EQ(ignore.Add("CAT"), 1);
  EXPECT_EQ(ignore.Count(), 2);
  EXPECT_EQ(ignore[1], "cat");

  TList error(kEnglish, TList::TDuplicates::dupError);
  error.Add("cat");
  // Under dupError a duplicate that differs only in case throws std::invalid_argument and the list
  // keeps its one entry.
  EXPECT_THROW(error.Add("Cat"), std::invalid_argument);
  EXPECT_EQ(error.Count(), 1);

  TList counted(kBytes, TList::TDuplicates::dupIgnore);
  // AddCounted tallies repeats on the existing entry: "THE" and "The" fold onto the first "the",
  // giving 3, while "cat" sorts to index 0 with 1.
  for (const char* w : {"the", "cat", "THE", "The"}) counted.AddCounted(w);
  ASSERT_EQ(counted.Count(), 2);
  EXPECT_EQ(counted[1], "the");
  EXPECT_EQ(counted.Occurrences(1), 3);
  EXPECT_EQ(counted.Occurrences(0), 1);

  counted.Delete(0);
  EXPECT_EQ(counted.Count(), 1);
  // Delete checks its index against the current count, so with one entry left both 1 and -1 throw
  // std::out_of_range.
  EXPECT_THROW(counted.Delete(1), std::out_of_range);
  EXPECT_THROW(counted.Delete(-1), std::out_of_range);
  counted.Clear();
  EXPECT_EQ(counted.Count(), 0);
}

TEST(LanguageStringList, FindPrefixAndResortOnPairChange) {
  TLanguageStringList list(kBytes);
  for (const char* s : {"banana", "apple", "apricot", "_x"}) list.Add(s);
  // Byte order, case-insensitive: 'A' (0x41) sorts below '_' (0x5F).
  EXPECT_EQ(list[0], "apple");
  EXPECT_EQ(list[3], "_x");
  int position = -1;
  // Only the first 3 bytes are compared, with case ignored, so "APRxx" matches "apricot" at index
  // 1 of apple, apricot, banana, _x.
  ASSERT_TRUE(list.FindPrefix("APRxx", position, 3));
  EXPECT_EQ(position, 1);
  ASSERT_TRUE(list.FindPrefix("apr", position, 3));
  EXPECT_EQ(list[position], "apricot");
  EXPECT_FALSE(list.FindPrefix("apz", position, 3));
  // Nothing starts with "apz", so position is the insertion point 2, between "apricot" and
  // "banana".
  EXPECT_EQ(position, 2);
  ASSERT_TRUE(list.FindPrefix("banana", position, 0)) << "length 0 compares whole strings";
  EXPECT_FALSE(list.FindPrefix("ban", position, 0));

  // SetPair re-sorts the entries already present under the new pair, moving "_x" from last to
  // first.
  list.SetPair(kEnglish);  // punctuation sorts before letters
  EXPECT_EQ(list[0], "_x");
  EXPECT_EQ(list[1], "apple");
  ASSERT_TRUE(list.Find("APPLE", position));
  EXPECT_EQ(position, 1);
}

TEST(Collation, ManyThreadsAtOnce) {
  // Every thread compares, maps case and asks for character orders under
  // several locales at the same time; results must match one thread's.
  const TLocalePair pairs[] = {kBytes,           kEnglish,    kGerman,
                               kGermanPhoneBook, {0x040A, 0}, {0x041F, 0}};
  const std::vector<std::string> words = {"apple", "Banana", "cherry", "a-b",   kSo,
                                          kFullA,  kAlpha,   "zebra",  "Apple", ""};
  // run appends every result in a fixed order, so two runs are equal exactly when each call
  // returned the same value, including the highest character of each pair's sort table.
  auto run = [&](std::vector<int>& out) {
    for (TLocalePair pair : pairs) {
      for (const std::string& a : words) {
        for (const std::string& b : words) {
          out.push_back(CollateCompare(pair, a.c_str(), b.c_str(), false, 0));
          out.push_back(CompareText(pair, a.c_str(), b.c_str()));
        }
        out.push_back(static_cast<int>(UpperCaseString(pair, a).size()));
      }
      out.push_back(GetSortOrderChars(pair)[255]);
    }
  };
  std::vector<int> expected;
  std::mutex expected_mutex;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      std::vector<int> mine;
      for (int round = 0; round < 20; ++round) {
        mine.clear();
        run(mine);
        std::lock_guard<std::mutex> lock(expected_mutex);
        // Under the lock, the first finished round becomes the reference and every later round on
        // any thread is compared with it.
        if (expected.empty()) expected = mine;
        if (mine != expected) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  std::vector<int> single;
  // A single-threaded run afterwards must match the reference as well, which ties the concurrent
  // results to one thread's.
  run(single);
  EXPECT_EQ(single, expected);
}

}  // namespace
}  // namespace rizoda
