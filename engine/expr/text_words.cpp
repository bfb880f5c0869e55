#include "engine/expr/text_words.h"

namespace rizoda {

std::vector<std::string> TDefaultTextWords::DefaultStopWords() {
  return {"A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
          "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
}

std::bitset<256> TDefaultTextWords::DefaultSpaceChars() {
  std::bitset<256> set;
  for (int c = 1; c <= 32; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = 42; c <= 47; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = 58; c <= 62; ++c) set.set(static_cast<std::size_t>(c));
  set.set(92);
  set.set(96);
  return set;
}

std::bitset<256> TDefaultTextWords::DefaultIncludeChars() {
  std::bitset<256> set;
  for (int c = 'A'; c <= 'Z'; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) set.set(static_cast<std::size_t>(c));
  for (int c = '0'; c <= '9'; ++c) set.set(static_cast<std::size_t>(c));
  set.set('_');
  for (int c = 128; c <= 254; ++c) set.set(static_cast<std::size_t>(c));
  return set;
}

TDefaultTextWords::TDefaultTextWords(TLocalePair pair)
    : TDefaultTextWords(pair, DefaultStopWords(), DefaultSpaceChars(), DefaultIncludeChars()) {}

TDefaultTextWords::TDefaultTextWords(TLocalePair pair, std::vector<std::string> stop_words,
                                     std::bitset<256> space_chars, std::bitset<256> include_chars)
    : FPair(pair),
      FStopWords(std::move(stop_words)),
      FSpace(space_chars),
      FInclude(include_chars) {}

bool TDefaultTextWords::IsStopWord(const std::string& word) const {
  for (const std::string& stop : FStopWords) {
    if (CompareText(FPair, word.c_str(), stop.c_str()) == 0) return true;
  }
  return false;
}

// Byte by byte, exactly as text-index keys are built, so that a filter finds
// what the index holds.
void TDefaultTextWords::SplitWords(std::string_view text, bool wildcard,
                                   std::vector<std::string>& words) const {
  words.clear();
  std::string word;
  const auto finish = [&] {
    if (word.empty()) return;
    bool seen = false;
    for (const std::string& w : words) {
      if (CompareText(FPair, w.c_str(), word.c_str()) == 0) {
        seen = true;
        break;
      }
    }
    if (!seen && !IsStopWord(word)) words.push_back(word);
    word.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    const bool star = wildcard && c == '*';
    if (FSpace.test(c) && !star) {
      finish();
    } else if ((FInclude.test(c) || star) && word.size() < kMaxTextWordLength) {
      word.push_back(ch);
    }
  }
  finish();
}

bool TDefaultTextWords::WordMatches(std::string_view word, std::string_view search) const {
  const std::string w(word);
  std::string s(search);
  if (!s.empty() && s.back() == '*') {
    while (!s.empty() && s.back() == '*') s.pop_back();
    if (s.empty()) return true;
    return w.size() >= s.size() && CollateCompare(FPair, w.c_str(), s.c_str(), true, s.size()) == 0;
  }
  return CompareText(FPair, w.c_str(), s.c_str()) == 0;
}

}  // namespace rizoda
