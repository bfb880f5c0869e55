#include "engine/expr/text_words.h"

namespace rizoda {

TDefaultTextWords::TDefaultTextWords(TLocalePair pair) : FParams(pair) {}

TDefaultTextWords::TDefaultTextWords(const TTextIndexParams& params) : FParams(params) {}

// The same cut as text-index keys, so that a filter finds what the index
// holds: the distinct words without the stop words.
void TDefaultTextWords::SplitWords(std::string_view text, bool wildcard,
                                   std::vector<std::string>& words) const {
  FParams.IndexWords(text, wildcard, words);
}

bool TDefaultTextWords::WordMatches(std::string_view word, std::string_view search) const {
  const TLocalePair pair = FParams.Pair();
  const std::string w(word);
  std::string s(search);
  if (!s.empty() && s.back() == '*') {
    while (!s.empty() && s.back() == '*') s.pop_back();
    if (s.empty()) return true;
    return w.size() >= s.size() && CollateCompare(pair, w.c_str(), s.c_str(), true, s.size()) == 0;
  }
  return CompareText(pair, w.c_str(), s.c_str()) == 0;
}

}  // namespace rizoda
