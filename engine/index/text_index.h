// The parameters of a table's text index (Sys Text, slot 32) and the one
// place where texts are cut into its words.
//
// `TTextIndexParams` holds the stop words (a sorted TLanguageStringList in the
// table's language, duplicates ignored) and two 256-character sets: the
// characters that end a word (`SpaceChars`) and those kept in words
// (`IncludeChars`). A table without parameter pages uses the defaults:
//   stop words   A AN AND BE FOR HOW IN IS IT OF ON OR THAT THE THIS TO WAS
//                WHAT WHEN WHICH WHY WILL
//   SpaceChars   1..32, 42..47, 58..62, 92, 96
//   IncludeChars "A".."Z", "_", "a".."z", "0".."9", 128..254
//
// Parameter pages (type 4, a chain from slot 32's ParamPage) carry the
// parameters as a stream of items (index_file_layout.h); an item never
// straddles two pages. `EncodeParamPages` produces the data bytes of the
// pages in chain order; `DecodeParamPages` reads them back from a page source.
//
// Text-index keys are shared with other programs, so SplitWords works byte by
// byte exactly as they do (a trail byte of a double-byte character that is a
// space character ends a word).
//
// A plain value owned by a cursor; not for concurrent use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/collation.h"
#include "engine/index/index_file_layout.h"

namespace rizoda {

// A word holds at most this many bytes; further characters are dropped.
inline constexpr std::size_t kMaxTextWordSize = 61;

// A set of the 256 byte values, stored as on disk: bit (c mod 8) of byte
// (c div 8) is character c.
class TCharSet {
 public:
  bool Contains(std::uint8_t c) const { return (FBits[c >> 3] >> (c & 7)) & 1; }
  void Add(std::uint8_t c) {
    FBits[c >> 3] = static_cast<std::uint8_t>(FBits[c >> 3] | (1 << (c & 7)));
  }
  void AddRange(int first, int last) {
    for (int c = first; c <= last; ++c) Add(static_cast<std::uint8_t>(c));
  }
  void Remove(std::uint8_t c) {
    FBits[c >> 3] = static_cast<std::uint8_t>(FBits[c >> 3] & ~(1 << (c & 7)));
  }
  std::array<std::uint8_t, kCharSetSize>& Bytes() { return FBits; }
  const std::array<std::uint8_t, kCharSetSize>& Bytes() const { return FBits; }
  friend bool operator==(const TCharSet&, const TCharSet&) = default;

 private:
  std::array<std::uint8_t, kCharSetSize> FBits{};
};

class TTextIndexParams {
 public:
  // The defaults, with the stop words sorted in `pair`'s order.
  explicit TTextIndexParams(TLocalePair pair = {});

  static const std::vector<std::string_view>& DefaultStopWords();
  static TCharSet DefaultSpaceChars();
  static TCharSet DefaultIncludeChars();

  TLocalePair Pair() const { return StopWords.Pair(); }
  // Changes the language (re-sorts the stop words).
  void SetPair(TLocalePair pair) { StopWords.SetPair(pair); }
  // Back to the defaults (keeping the language).
  void SetDefaults();
  // True when the parameters equal the defaults (same stop words, compared
  // in the table's language, and the same sets): such a table needs no
  // parameter pages.
  bool IsDefault() const;

  // Cuts `text` into words: a byte in SpaceChars ends the current word
  // (except "*" with `wildcard`); any other byte is appended when it is in
  // IncludeChars (or is "*" with `wildcard`) and the word has fewer than 61
  // bytes, and dropped otherwise without ending the word. Every byte of
  // `text` is read, NUL included. Each non-empty word goes into `words`
  // (cleared first; it takes the table's language), which keeps each word
  // once, compared without regard to case, and counts its occurrences.
  // Stop words are listed too: see IsStopWord.
  void SplitWords(std::string_view text, bool wildcard, TLanguageStringList& words) const;
  // The words of `text` that a text index holds (wildcard false) or a text
  // search looks for (wildcard true): SplitWords without the stop words, in
  // the list's order.
  void IndexWords(std::string_view text, bool wildcard, std::vector<std::string>& words) const;
  bool IsStopWord(std::string_view word) const;

  TLanguageStringList StopWords{TLocalePair{}, TLanguageStringList::TDuplicates::dupIgnore};
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

// The parameter stream as the data bytes (4083 each) of the pages of a chain,
// first page first. Raises 8965 with `table_name` when a stop word is longer
// than a page can hold.
std::vector<std::array<std::uint8_t, kPageEntryBytes>> EncodeParamPages(
    const TTextIndexParams& params, std::string_view table_name);

// Reads the parameters from a chain of parameter pages. `next_page` returns
// the 4083 data bytes of the next page of the chain (the first on the first
// call), or nullptr when the chain ends; it is asked at most `max_pages`
// times, so a chain that loops cannot hang the reader. Raises 8965 with
// `table_name` when an item does not fit a page, the chain ends early, the
// chain is longer than max_pages, or a set's length is not 32. On success
// the stop words, SpaceChars and IncludeChars of `params` are replaced (its
// language is kept); on failure `params` is unchanged.
void DecodeParamPages(const std::function<const std::uint8_t*()>& next_page, std::int64_t max_pages,
                      TTextIndexParams& params, std::string_view table_name);

}  // namespace rizoda
