#include "platform/collation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/cp932.h"
#include "platform/locale_table.h"

namespace platform {
namespace {

constexpr std::uint32_t kGerman = 0x0407;
constexpr std::uint32_t kGermanPhoneBook = 0x10407;
constexpr std::uint32_t kSpanishTraditional = 0x040A;
constexpr std::uint32_t kSpanishModern = 0x0C0A;

// The collation service knows exactly the LCIDs of the locale table: each
// default order, the phone-book order where the table names one, nothing else.
TEST(Collation, KnowsExactlyTheLocaleTable) {
  std::map<std::uint32_t, std::string> expected;
  for (const TLocaleEntry& e : kLocaleTable) {
    if (e.Icu != nullptr) expected[e.LocaleID] = e.Icu;
    if (e.PhoneBookIcu != nullptr)
      expected[kPhoneBookSortId * 65536u + e.LocaleID] = e.PhoneBookIcu;
  }
  EXPECT_EQ(expected.size(), 103u);
  std::map<std::uint32_t, std::string> known;
  for (std::uint32_t lcid = 0; lcid < 0x40000; ++lcid) {
    if (const char* icu = IcuLocaleOfLcid(lcid)) known[lcid] = icu;
  }
  EXPECT_EQ(known, expected);
  for (const auto& [lcid, icu] : expected) {
    EXPECT_TRUE(CollationAvailable(lcid)) << std::hex << lcid << " " << icu;
  }
}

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

// Different texts whose order the design does not fix (width, kana type):
// only that they differ, one way round.
constexpr int kDiffer = 2;

void ExpectOrder(int forward, int backward, int expected, const char* label) {
  if (expected == kDiffer) {
    EXPECT_NE(forward, 0) << label;
  } else {
    EXPECT_EQ(forward, expected) << label;
  }
  EXPECT_EQ(backward, -forward) << label;
}

// CompareStringA with SORT_STRINGSORT | NORM_IGNORENONSPACE (| NORM_IGNORECASE)
// on the bytes as the locale's code page reads them: 1252 for 0x0409, 932 for
// 0x0411. Width, kana type and case (unless ignored) make different texts;
// nonspacing marks do not; punctuation counts.
TEST(Collation, WindowsFlagsOnTheLocalesCodePage) {
  struct TBytesCase {
    const char* Label;
    std::uint32_t Lcid;
    bool IgnoreCase;
    std::string A;
    std::string B;
    int Expected;
  };
  const std::string full_abc = Sjis("ＡＢＣ");
  const std::string full_small_abc = Sjis("ａｂｃ");
  const TBytesCase cases[] = {
      // Japanese, code page 932.
      {"ja: full-width and half-width differ", 0x0411, false, "ABC", full_abc, kDiffer},
      {"ja ci: width still counts", 0x0411, true, "ABC", full_abc, kDiffer},
      {"ja ci: full-width case folds", 0x0411, true, full_small_abc, full_abc, 0},
      {"ja: full-width case counts", 0x0411, false, full_small_abc, full_abc, -1},
      {"ja ci: width counts after folding", 0x0411, true, "abc", full_abc, kDiffer},
      {"ja: half-width kana differ", 0x0411, false, Sjis("アイ"), Sjis("ｱｲ"), kDiffer},
      {"ja ci: half-width kana differ", 0x0411, true, Sjis("アイ"), Sjis("ｱｲ"), kDiffer},
      {"ja: hiragana and katakana differ", 0x0411, false, Sjis("あい"), Sjis("アイ"), kDiffer},
      {"ja ci: hiragana and katakana differ", 0x0411, true, Sjis("あい"), Sjis("アイ"), kDiffer},
      {"ja: dakuten makes another kana", 0x0411, true, Sjis("か"), Sjis("が"), -1},
      {"ja: kana order first", 0x0411, false, Sjis("アイ"), Sjis("あう"), -1},
      {"ja: case counts", 0x0411, false, "abc", "ABC", -1},
      {"ja ci: case ignored", 0x0411, true, "abc", "ABC", 0},
      {"ja: punctuation counts", 0x0411, true, "co-op", "coop", -1},
      {"ja: equal", 0x0411, false, Sjis("漢字"), Sjis("漢字"), 0},
      // English, code page 1252: é is 0xE9, É 0xC9, ü 0xFC, Ÿ 0x9F.
      {"en: accent ignored", 0x0409, false, "r\xE9sum\xE9", "resume", 0},
      {"en: diaeresis ignored", 0x0409, false, "\xFC", "u", 0},
      {"en: accent ignored, case counts", 0x0409, false, "e", "\xC9", -1},
      {"en ci: accent and case ignored", 0x0409, true, "\xC9t\xE9", "ETE", 0},
      {"en ci: 0x9F is Y with diaeresis", 0x0409, true, "\x9F", "y", 0},
      {"en: a below B", 0x0409, false, "a", "B", -1},
      {"en: a below A", 0x0409, false, "a", "A", -1},
      {"en ci: a equals A", 0x0409, true, "a", "A", 0},
      {"en: punctuation counts", 0x0409, false, "co-op", "coop", -1},
      {"en: blank counts", 0x0409, true, "a b", "ab", -1},
      {"en: accent does not outweigh a letter", 0x0409, false,
       "\xE9"
       "a",
       "eb", -1},
      // CP932 bytes are not full-width letters in code page 1252.
      {"en: CP932 full-width bytes are other characters", 0x0409, true, full_abc, "ABC", -1},
  };
  for (const TBytesCase& c : cases) {
    ExpectOrder(CollateAnsi(c.Lcid, c.IgnoreCase, c.A, c.B),
                CollateAnsi(c.Lcid, c.IgnoreCase, c.B, c.A), c.Expected, c.Label);
  }
  // The same rules hold for the decoded texts of any locale.
  const TUtf16Case decoded[] = {
      {"en: full-width differs", 0x0409, false, u"\uFF21\uFF22\uFF23", u"ABC", kDiffer},
      {"en ci: full-width differs", 0x0409, true, u"\uFF21\uFF22\uFF23", u"abc", kDiffer},
      {"en: half-width kana differ", 0x0409, true, u"\u30A2", u"\uFF71", kDiffer},
      {"en: hiragana and katakana differ", 0x0409, true, u"\u3042", u"\u30A2", kDiffer},
      {"en: dakuten stays", 0x0409, true, u"\u304B", u"\u304C", -1},
      {"en: decomposed accent ignored", 0x0409, false, u"e\u0301", u"e", 0},
      {"sv: ä is a letter of its own", 0x041D, true, u"\u00E4", u"z", 1},
  };
  for (const TUtf16Case& c : decoded) {
    ExpectOrder(CollateUtf16(c.Lcid, c.IgnoreCase, c.A, c.B),
                CollateUtf16(c.Lcid, c.IgnoreCase, c.B, c.A), c.Expected, c.Label);
  }
}

TEST(Collation, CodePagesOfLocales) {
  EXPECT_EQ(AnsiCodePageOfLcid(0x0409), 1252);
  EXPECT_EQ(AnsiCodePageOfLcid(0x10407), 1252);
  EXPECT_EQ(AnsiCodePageOfLcid(0x0411), 932);
  EXPECT_EQ(AnsiCodePageOfLcid(0x0419), 1251);
  EXPECT_EQ(AnsiCodePageOfLcid(0x0415), 1250);
  EXPECT_EQ(AnsiCodePageOfLcid(0x041A), 1250);
  EXPECT_EQ(AnsiCodePageOfLcid(0x0C1A), 1251);
  EXPECT_EQ(AnsiCodePageOfLcid(0x0408), 1253);
  EXPECT_EQ(AnsiCodePageOfLcid(0x041F), 1254);
  EXPECT_EQ(AnsiCodePageOfLcid(0x041E), 874);
  std::u16string out;
  DecodeAnsiForCollation(0x0409, "\x80\xE9\x9F", out);
  EXPECT_EQ(out, u"\u20AC\u00E9\u0178");  // € é Ÿ
  out.clear();
  DecodeAnsiForCollation(0x0419, "\xC0", out);
  EXPECT_EQ(out, u"\u0410");  // Cyrillic А
  out.clear();
  DecodeAnsiForCollation(0x0411, "\x83\x41", out);
  EXPECT_EQ(out, u"\u30A2");  // ア
  // Bytes that 1252 leaves unassigned read as the C1 controls, as Windows
  // reads them.
  out.clear();
  DecodeAnsiForCollation(0x0409, "\x81", out);
  EXPECT_EQ(out, u"\u0081");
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
