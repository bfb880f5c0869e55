#include "platform/collation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp932.h"

namespace platform {
namespace {

constexpr std::uint32_t kGerman = 0x0407;
constexpr std::uint32_t kGermanPhoneBook = 0x10407;
constexpr std::uint32_t kSpanishTraditional = 0x040A;
constexpr std::uint32_t kSpanishModern = 0x0C0A;

TEST(Collation, IcuLocaleOfLcid) {
  EXPECT_STREQ(IcuLocaleOfLcid(0x0409), "en_US");
  EXPECT_STREQ(IcuLocaleOfLcid(kGerman), "de_DE");
  EXPECT_STREQ(IcuLocaleOfLcid(kGermanPhoneBook), "de_DE@collation=phonebook");
  EXPECT_STREQ(IcuLocaleOfLcid(0x11407), "de_LI@collation=phonebook");
  EXPECT_STREQ(IcuLocaleOfLcid(0x042A), "vi_VN");
  EXPECT_EQ(IcuLocaleOfLcid(0x0411), nullptr);
  EXPECT_EQ(IcuLocaleOfLcid(0x1040C), nullptr);
  EXPECT_EQ(IcuLocaleOfLcid(0), nullptr);
  EXPECT_TRUE(CollationAvailable(kGermanPhoneBook));
  EXPECT_FALSE(CollationAvailable(0x0411));
}

struct TUtf16Case {
  const char* Label;
  std::uint32_t Lcid;
  bool IgnoreCase;
  std::u16string A;
  std::u16string B;
  int Expected;
};

TEST(Collation, LocaleOrders) {
  const TUtf16Case cases[] = {
      // Default German: ä is a with an accent, and accents are ignored.
      {"de: ä equals a", kGerman, true, u"\u00E4", u"a", 0},
      {"de: ä below ae", kGerman, true, u"\u00E4", u"ae", -1},
      {"de: äz above af", kGerman, true, u"\u00E4z", u"af", 1},
      // Phone book: ä sorts as ae.
      {"phone book: ä equals ae", kGermanPhoneBook, true, u"\u00E4", u"ae", 0},
      {"phone book: äz below af", kGermanPhoneBook, true, u"\u00E4z", u"af", -1},
      {"phone book: Müller equals Mueller", kGermanPhoneBook, true, u"M\u00FCller", u"Mueller", 0},
      // Traditional Spanish sorts ch as a letter after c.
      {"es traditional: cz below ch", kSpanishTraditional, false, u"cz", u"ch", -1},
      {"es modern: ch below cz", kSpanishModern, false, u"ch", u"cz", -1},
      // Accents ignored, case kept unless ignored.
      {"en: é equals e", 0x0409, false, u"\u00E9", u"e", 0},
      {"en: e below E", 0x0409, false, u"e", u"E", -1},
      {"en ci: e equals E", 0x0409, true, u"e", u"E", 0},
      {"en: punctuation counts", 0x0409, true, u"co-op", u"coop", -1},
  };
  for (const TUtf16Case& c : cases) {
    EXPECT_EQ(CollateUtf16(c.Lcid, c.IgnoreCase, c.A, c.B), c.Expected) << c.Label;
    EXPECT_EQ(CollateUtf16(c.Lcid, c.IgnoreCase, c.B, c.A), -c.Expected) << c.Label;
  }
}

TEST(Collation, DecodesCp932AndKeepsUndecodableBytesDistinct) {
  std::u16string out;
  DecodeCp932ForCollation(std::string("A\x83\x5C\xB1", 4), out);
  EXPECT_EQ(out, u"A\u30BD\uFF71");  // A ソ ｱ

  // 0x80 alone: U+10FE80 (surrogates DBFF DE80). An unassigned double-byte
  // code 0x8540: U+F8540 (DBA1 DD40). A lead byte at the end: U+10FE81.
  out.clear();
  DecodeCp932ForCollation(std::string("\x80\x85\x40\x81", 4), out);
  EXPECT_EQ(out, std::u16string(u"\xDBFF\xDE80\xDBA1\xDD40\xDBFF\xDE81"));

  // Different undecodable bytes never compare equal.
  EXPECT_NE(CollateCp932(0x0409, true, "\x80", "\xFD"), 0);
  EXPECT_NE(CollateCp932(0x0409, true, "\x85\x40", "\x85\x41"), 0);
  EXPECT_EQ(CollateCp932(0x0409, true, "\x85\x40", "\x85\x40"), 0);
}

TEST(Collation, AsciiTextsCompareAsTheirDecodedForm) {
  // ASCII texts skip decoding; the order must be the one of the decoded texts.
  const char* words[] = {"", "a", "A", "b", "B", "a-b", "ab", "a b", "~", "\\", "Z9", "z10"};
  for (bool ignore_case : {false, true}) {
    for (const char* a : words) {
      for (const char* b : words) {
        std::u16string ua;
        std::u16string ub;
        DecodeCp932ForCollation(a, ua);
        DecodeCp932ForCollation(b, ub);
        EXPECT_EQ(CollateCp932(0x0409, ignore_case, a, b),
                  CollateUtf16(0x0409, ignore_case, ua, ub))
            << a << " / " << b;
      }
    }
  }
}

TEST(Collation, LongTextsCompareLikeShortOnes) {
  // Past the stack buffer the comparison takes the heap path.
  std::string a = Sjis("ア") + std::string(1000, 'a');  // not ASCII: decoded on the heap
  std::string b = a;
  b.back() = 'b';
  EXPECT_EQ(CollateCp932(0x0409, false, a, b), -1);
  EXPECT_EQ(CollateCp932(0x0409, false, b, a), 1);
  EXPECT_EQ(CollateCp932(0x0409, false, a, a), 0);
}

TEST(CaseTable, MapsThroughTheLocaleToCp932Characters) {
  const TCaseTable& en = CaseTableFor(0x0409);
  EXPECT_EQ(en.Upper('a'), 'A');
  EXPECT_EQ(en.Lower('Z'), 'z');
  EXPECT_EQ(en.Upper('1'), '1');
  EXPECT_EQ(en.Upper(0x8281), 0x8260);  // ａ -> Ａ
  EXPECT_EQ(en.Lower(0x8440), 0x8470);  // Cyrillic А -> а
  EXPECT_EQ(en.Upper(0x835C), 0x835C);  // ソ has no case
  EXPECT_EQ(en.Upper(0x85), 0x85);      // a lone lead byte is no character
  // Turkish: the dotted capital I is not in CP932, so i maps as in the root.
  const TCaseTable& tr = CaseTableFor(0x041F);
  EXPECT_EQ(tr.Upper('i'), 'I');
  EXPECT_EQ(tr.Lower('I'), 'i');
  // Same language, same table.
  EXPECT_EQ(&CaseTableFor(0x0409), &CaseTableFor(0x0809));
}

}  // namespace
}  // namespace platform
