// `TDefaultTextWords`: cutting texts into text-index words with the default
// text-index parameters of a table (no parameter page): the 22 default stop
// words, space characters 1..32, 42..47, 58..62, 92 and 96, include characters
// "A".."Z", "_", "a".."z", "0".."9" and 128..254. Words are compared in the
// table's language without regard to case.
//
// The cursor passes its own TExpTextWords built from the table's loaded
// parameters; this class serves tables without a parameter page and tests.
// Immutable after construction; thread-safe.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_sources.h"
#include "engine/index/collation.h"

namespace rizoda {

// A word holds at most this many characters; further ones are dropped.
inline constexpr std::size_t kMaxTextWordLength = 61;

class TDefaultTextWords : public TExpTextWords {
 public:
  explicit TDefaultTextWords(TLocalePair pair = {});
  // Parameters given explicitly (characters as 256-bit sets).
  TDefaultTextWords(TLocalePair pair, std::vector<std::string> stop_words,
                    std::bitset<256> space_chars, std::bitset<256> include_chars);

  void SplitWords(std::string_view text, bool wildcard,
                  std::vector<std::string>& words) const override;
  bool WordMatches(std::string_view word, std::string_view search) const override;

  static std::vector<std::string> DefaultStopWords();
  static std::bitset<256> DefaultSpaceChars();
  static std::bitset<256> DefaultIncludeChars();

 private:
  bool IsStopWord(const std::string& word) const;

  TLocalePair FPair;
  std::vector<std::string> FStopWords;
  std::bitset<256> FSpace;
  std::bitset<256> FInclude;
};

}  // namespace rizoda
