/*
 * Tests the text index's word splitting, its stop-word and character-set parameters, and how those
 * parameters are stored in page-sized streams. SplitWords gives a case-insensitively sorted list
 * of words with occurrence counts. IndexWords gives the same words minus stop words, and
 * TDefaultTextWords from the expression module is checked to split the same way. EncodeParamPages
 * writes the stop-word count, then each word as a 32-bit length and its bytes, then the two
 * 32-byte character sets, with no item split across two pages. DecodeParamPages reads them back
 * from a page source that returns null at the chain's end, and on damaged input it raises index
 * corruption and leaves its target unchanged.
 */
#include "engine/index/text_index.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/expr/text_words.h"
#include "engine/index/page.h"
#include "index_test_support.h"

namespace rizoda {
namespace {

using testing::Hex;
using TPageData = std::array<std::uint8_t, kPageEntryBytes>;

// Flattens a word list into word + "x" + occurrence count, so one vector comparison checks both
// the order of the words and how often each was seen; "cat" seen twice becomes "catx2".
std::vector<std::string> Listed(const TLanguageStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    out.push_back(list[i] + "x" + std::to_string(list.Occurrences(i)));
  }
  return out;
}

// --- Words -------------------------------------------------------------------------------

TEST(SplitWords, RepeatedWordsAndStopWords) {
  const TTextIndexParams params;
  TLanguageStringList words;
  params.SplitWords("The cat, the CAT and a dog", false, words);
  // Case variants merge under the first spelling met: "The" and "the" give "Thex2", "cat" and
  // "CAT" give "catx2". The order ignores case, so "and" sorts before "cat" and "The" comes last.
  EXPECT_EQ(Listed(words), (std::vector<std::string>{"ax1", "andx1", "catx2", "dogx1", "Thex2"}));
  std::vector<std::string> indexed;
  params.IndexWords("The cat, the CAT and a dog", false, indexed);
  // IndexWords drops the stop words "The", "and" and "a" and gives plain words without counts.
  EXPECT_EQ(indexed, (std::vector<std::string>{"cat", "dog"}));
}

TEST(SplitWords, CharacterRules) {
  struct TCase {
    const char* Label;
    std::string Text;
    bool Wildcard;
    std::vector<std::string> Words;
  };
  // Each case gives the text, whether '*' is kept as a search wildcard, and the words expected in
  // sorted order. The NUL case needs the explicit length 6 so the string does not end at the zero
  // byte. In the last double-byte case, a trail byte that is also a space character still ends the
  // word.
  const TCase cases[] = {
      {"space characters end words",
       "one\ttwo:three\\four`five",
       false,
       {"five", "four", "one", "three", "two"}},
      {"other bytes are dropped inside a word", "e'mail O'Neil", false, {"email", "ONeil"}},
      {"star ends a word unless searching", "cat*dog", false, {"cat", "dog"}},
      {"star is kept when searching", "cat* *", true, {"*", "cat*"}},
      {"NUL and bytes outside both sets are dropped",
       std::string("ab\0c\xFF"
                   "d",
                   6),
       false,
       {"abcd"}},
      {"double-byte text is kept byte by byte", "\x8F\x91\x96\xBC", false, {"\x8F\x91\x96\xBC"}},
      {"a trail byte that is a space character splits",
       "\x83\x5C\x83\x41",
       false,
       {"\x83", "\x83\x41"}},
      {"only separators", " ,.;", false, {}},
  };
  const TTextIndexParams params;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TLanguageStringList words;
    params.SplitWords(c.Text, c.Wildcard, words);
    std::vector<std::string> got;
    // Only the words are compared here; occurrence counts are checked in the previous test.
    for (int i = 0; i < words.Count(); ++i) got.push_back(words[i]);
    EXPECT_EQ(got, c.Words);
  }
}

TEST(SplitWords, WordsStopAtSixtyOneBytes) {
  const TTextIndexParams params;
  TLanguageStringList words;
  // A 61-byte word is kept whole. The letters that follow it in the same run ("bcd") are dropped
  // rather than starting a new word; only the next separator starts "e".
  params.SplitWords(std::string(61, 'a') + "bcd e", false, words);
  ASSERT_EQ(words.Count(), 2);
  EXPECT_EQ(words[0], std::string(61, 'a'));
  EXPECT_EQ(words[1], "e");
}

TEST(SplitWords, StopWordsAreComparedWithoutRegardToCase) {
  TTextIndexParams params;
  EXPECT_TRUE(params.IsStopWord("the"));
  EXPECT_TRUE(params.IsStopWord("Which"));
  EXPECT_FALSE(params.IsStopWord("cat"));
  // A stop word added in lower case also stops "Cat", so only "mouse" is indexed.
  params.StopWords.Add("cat");
  std::vector<std::string> words;
  params.IndexWords("Cat and mouse", false, words);
  EXPECT_EQ(words, std::vector<std::string>{"mouse"});
}

// The expression module's splitter gives the same words.
TEST(SplitWords, FilterWordsAreTheIndexWords) {
  TTextIndexParams params;
  // The upper-case stop word still removes "mouse", and '!' as a space character splits "Cat!dog".
  // The filter built from these params must therefore give "Cat" and a single "dog", with "the"
  // dropped.
  params.StopWords.Add("MOUSE");
  params.SpaceChars.Add('!');
  const TDefaultTextWords filter(params);
  std::vector<std::string> words;
  filter.SplitWords("Cat!dog mouse the dog", false, words);
  EXPECT_EQ(words, (std::vector<std::string>{"Cat", "dog"}));
  filter.SplitWords("ca*", true, words);
  EXPECT_EQ(words, std::vector<std::string>{"ca*"});
  // A trailing star matches as a prefix, without regard to case.
  EXPECT_TRUE(filter.WordMatches("CATALOG", "ca*"));
}

TEST(TextIndexParams, DefaultsAndTheirSets) {
  TTextIndexParams params;
  EXPECT_TRUE(params.IsDefault());
  EXPECT_EQ(params.StopWords.Count(), 22);
  EXPECT_EQ(Hex(params.SpaceChars.Bytes().data(), kCharSetSize),
            "FE FF FF FF 01 FC 00 7C 00 00 00 10 01 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(params.IncludeChars.Bytes().data(), kCharSetSize),
            "00 00 00 00 00 00 FF 03 FE FF FF 87 FE FF FF 07 "
            "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 7F");
  params.StopWords.Add("the");  // already there: no change
  EXPECT_TRUE(params.IsDefault());
  // Taking one character out of the include set is enough to differ from the defaults.
  params.IncludeChars.Remove('_');
  EXPECT_FALSE(params.IsDefault());
  params.SetDefaults();
  // After SetDefaults, deleting the first default stop word makes the parameters differ again.
  params.StopWords.Delete(0);
  EXPECT_FALSE(params.IsDefault());
}

// --- Parameter pages --------------------------------------------------------------------------

TEST(ParamPages, GoldenStreamOfTheDefaults) {
  const TTextIndexParams params;
  const auto pages = EncodeParamPages(params, "T");
  ASSERT_EQ(pages.size(), 1u);
  const std::uint8_t* p = pages[0].data();
  EXPECT_EQ(Hex(p, 4), "16 00 00 00");            // 22 words
  EXPECT_EQ(Hex(p + 4, 5), "01 00 00 00 41");     // "A"
  EXPECT_EQ(Hex(p + 9, 6), "02 00 00 00 41 4E");  // "AN"
  // 22 words of 62 characters in all: 4 + 22 * 4 + 62 = 154.
  EXPECT_EQ(Hex(p + 154, 5), "20 00 00 00 FE");
  // The space set's 4-byte count and 32 bytes end at 154 + 36 = 190, where the include set's count
  // begins; its bytes end at 190 + 36 = 226.
  EXPECT_EQ(Hex(p + 190, 5), "20 00 00 00 00");
  EXPECT_EQ(p[226 - 1], 0x7F);  // the include set's last byte
  // Everything after the last item is zero.
  for (std::size_t i = 226; i < kPageEntryBytes; ++i) ASSERT_EQ(p[i], 0) << i;
}

// Reads pages from a vector, as a chain would be walked.
struct TChain {
  std::vector<TPageData> Pages;
  // Counts the pages handed out, so a test can check how far a decoder walked the chain.
  std::size_t Next = 0;
  std::function<const std::uint8_t*()> Source() {
    return [this]() -> const std::uint8_t* {
      // Each page is given once, in order, then null marks the end of the chain.
      return Next < Pages.size() ? Pages[Next++].data() : nullptr;
    };
  }
};

TEST(ParamPages, ItemsNeverStraddleTwoPages) {
  TTextIndexParams params;
  // Clearing the defaults leaves only the 100 test words in the stream.
  params.StopWords.Clear();
  // 100 words of 60 bytes: 64 bytes per word, 63 words fill 4032 bytes of the
  // first page after the count (4 + 63 * 64 = 4036); the 64th word's length
  // still fits (4040), its 60 bytes do not, so they open the second page.
  for (int i = 0; i < 100; ++i) {
    // Four digits plus 56 letters make each word 60 bytes.
    params.StopWords.Add(std::to_string(1000 + i) +
                         std::string(56, static_cast<char>('A' + i % 26)));
  }
  // A changed space set must also survive the round trip.
  params.SpaceChars.Add('!');
  const auto pages = EncodeParamPages(params, "T");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(GetLE32(pages[0].data() + 4036), 60u);
  EXPECT_EQ(pages[0][4040], 0);  // the rest of the first page stays empty
  // The 64th word's bytes open the second page at offset 0, with its length left behind on the
  // first page.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pages[1].data()), 60), params.StopWords[63]);

  TChain chain{pages};
  TTextIndexParams back;
  // Ten pages allowed is more than the two the chain holds.
  DecodeParamPages(chain.Source(), 10, back, "T");
  ASSERT_EQ(back.StopWords.Count(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(back.StopWords[i], params.StopWords[i]);
  EXPECT_TRUE(back.SpaceChars == params.SpaceChars);
  EXPECT_TRUE(back.IncludeChars == params.IncludeChars);
  EXPECT_FALSE(back.IsDefault());

  // Through TPage images: pack each page as a type-4 page and read it back.
  TPage page;
  page.Setup(TPageFormat{kSysTextKeySize, kSysTextSlot, false, false, kCompressFull});
  page.SetPageType(kPageParams);
  std::memcpy(page.ParamData(), pages[1].data(), kPageEntryBytes);
  std::array<std::uint8_t, kIndexPageSize> image;
  // A null result from PackPage is taken as success here.
  ASSERT_EQ(page.PackPage(image.data()), nullptr);
  // A parameter page keeps its entry bytes unchanged at the entries offset of the packed image.
  EXPECT_EQ(0, std::memcmp(image.data() + ph::kEntries, pages[1].data(), kPageEntryBytes));
}

TEST(ParamPages, DamagedChainsRaiseIndexCorruption) {
  const auto good = EncodeParamPages(TTextIndexParams(), "T");
  struct TCase {
    const char* Label;
    std::vector<TPageData> Pages;
    std::int64_t MaxPages;
  };
  TPageData huge_word = good[0];
  // The first word's length becomes 5000, more than a page can hold.
  PutLE32(huge_word.data() + 4, 5000);
  TPageData bad_set = good[0];
  // The space set's count says 31 bytes instead of 32.
  PutLE32(bad_set.data() + 154, 31);
  TPageData many_words = good[0];
  // A huge word count runs past the single page the chain holds.
  PutLE32(many_words.data(), 0x7FFFFFFF);
  TPageData looping = good[0];
  PutLE32(looping.data(), 5000);  // needs about 5 pages of 4-byte items
  const TCase cases[] = {
      {"no page at all", {}, 10},
      {"a word longer than a page", {huge_word}, 10},
      {"a set that is not 32 bytes", {bad_set}, 10},
      {"the chain ends early", {many_words}, 10},
      {"a chain longer than the file", {looping, looping, looping, looping, looping, looping}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TChain chain{c.Pages};
    TTextIndexParams params;
    // "KEEP" is added before decoding, so the check after each failure shows that the target was
    // not changed.
    params.StopWords.Add("KEEP");
    try {
      // The table name passed in must come back in the error as its context.
      DecodeParamPages(chain.Source(), c.MaxPages, params, "Books");
      ADD_FAILURE() << "decoded";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, RIZODA_INDEXCORRUPT);
      EXPECT_EQ(e.ContextTable, "Books");
    }
    int position;
    EXPECT_TRUE(params.StopWords.Find("KEEP", position));  // unchanged
    // The decoder never asks for more pages than MaxPages, even when the chain offers more.
    EXPECT_LE(chain.Next, static_cast<std::size_t>(c.MaxPages));
  }
  TTextIndexParams params;
  // A 5000-byte stop word cannot fit on one page, so encoding itself refuses.
  params.StopWords.Add(std::string(5000, 'x'));
  try {
    EncodeParamPages(params, "Books");
    ADD_FAILURE() << "encoded";
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, RIZODA_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace rizoda
