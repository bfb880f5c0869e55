/*
 * Checks the CP932 helpers. They convert to and from UTF-8 and UTF-16, either substituting for bad
 * input or, in strict mode, reporting where it failed. They also walk a CP932 string so that a
 * trail byte equal to an ASCII code is never taken for that character. Each test builds its input,
 * converts or scans it, and compares the bytes or positions that come back.
 */
#include "platform/cp932.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Cp932, RoundTripsJapaneseText) {
  const std::string utf8 = "図書点検 ミラノア ｼｮﾒｲ ABC";
  std::string sjis = Utf8ToCp932(utf8);
  EXPECT_EQ(sjis.substr(0, 4), "\x90\x7D\x8F\x91");  // 図書
  EXPECT_EQ(Cp932ToUtf8(sjis), utf8);
  // Going through UTF-16 must give back the same CP932 bytes as the direct conversion, so both
  // routes agree.
  EXPECT_EQ(Utf16ToCp932(Cp932ToUtf16(sjis)), sjis);
}

TEST(Cp932, InvalidBytesDoNotStopConversion) {
  // A lead byte with no trail at the end of the input becomes one U+FFFD instead of being dropped.
  EXPECT_EQ(Cp932ToUtf8(std::string("A\x81", 2)), "A\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToCp932("a\xFF"
                        "b"),
            "a?b");
  EXPECT_EQ(Utf8ToCp932("\xF0\x9F\x98\x80"), "????");  // no CP932 form: one '?' per byte
}

TEST(Cp932, TrailByteBackslashIsNotASeparator) {
  // ソ is 0x83 0x5C: its trail byte is the backslash code.
  std::string so = Sjis("ソ");
  ASSERT_EQ(so, "\x83\x5C");
  std::string path = "a" + so + "\\b";
  EXPECT_EQ(ByteKindAt(path, 0), ByteKind::kSingle);
  EXPECT_EQ(ByteKindAt(path, 1), ByteKind::kLead);
  EXPECT_EQ(ByteKindAt(path, 2), ByteKind::kTrail);
  // Index 2 is a trail byte and is skipped, so the first real separator found is at index 3.
  EXPECT_EQ(FindSingleByte(path, '\\'), 3u);
  EXPECT_EQ(FindSingleByte(so, '\\'), std::string::npos);
  EXPECT_EQ(ReplaceSingleByte(path, '\\', '/'), "a" + so + "/b");
}

TEST(Cp932, CaseFoldingLeavesDoubleByteCharactersAlone) {
  const std::string a = Sjis("ア"), small_ya = Sjis("ャ");  // 83 41 and 83 61
  // The trail bytes 0x41 and 0x61 differ only in ASCII case, so folding them would make these
  // equal; the false result shows trail bytes are not folded.
  EXPECT_FALSE(SameTextAscii(a, small_ya));
  EXPECT_TRUE(SameTextAscii("Book_ID", "BOOK_id"));
  EXPECT_LT(CompareTextAscii("abc", "ABD"), 0);
  // "ab" is a prefix of "abc" once case is ignored, so the shorter string orders first.
  EXPECT_LT(CompareTextAscii("AB", "abc"), 0);
  // The trail byte 0x61 has the code of 'a' but stays as it is, because whole double-byte
  // characters are stepped over.
  EXPECT_EQ(UpperCaseAscii("b" + small_ya + "c"), "B" + small_ya + "C");
}

}  // namespace
}  // namespace platform

TEST(Cp932, StrictConversionsNameTheFirstBadCharacter) {
  struct TCase {
    std::string Utf8;
    bool Ok;
    std::size_t BadAt;
  };
  const TCase cases[] = {
      {"plain", true, 0},
      {"\xe3\x82\xb3\xe3\x83\xbc\xe3\x83\x89", true, 0},  // コード
      {"ab\xf0\x9f\x98\x80", false, 2},                   // an emoji
      {"x\xf0\xa0\xae\xb7y", false, 1},                   // 𠮷, outside CP932
      {"caf\xc3\xa9", false, 3},                          // é
      {"a\xff", false, 1},                                // not UTF-8
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Utf8);
    std::string out = "untouched";
    std::size_t bad_at = 99;
    // On failure the output must keep its old value, and bad_at must be the byte offset where the
    // first unconvertible or malformed character starts. For example, "caf\xc3\xa9" reports 3,
    // where the two-byte é begins.
    EXPECT_EQ(platform::TryUtf8ToCp932(c.Utf8, out, bad_at), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(out, platform::Utf8ToCp932(c.Utf8));
    } else {
      EXPECT_EQ(out, "untouched");
      EXPECT_EQ(bad_at, c.BadAt);
    }
  }
  EXPECT_EQ(platform::FindInvalidCp932("abc\x83\x5c"), std::string_view::npos);
  // A lead byte with nothing after it is invalid at its own offset, here 2.
  EXPECT_EQ(platform::FindInvalidCp932("ab\x83"), 2u);            // a lead byte at the end
  // The first pair is accepted, so 2 is the start of the second pair; offsets count bytes, not
  // characters.
  EXPECT_EQ(platform::FindInvalidCp932("\x82\xa0\x85\x40"), 2u);  // 0x8540 is unassigned
}
