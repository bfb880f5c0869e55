/*
 * Holds a text index's parameters (stop words, space characters and include characters), splits
 * text into words under them, and stores them as a chain of fixed-size page data blocks. The chain
 * holds the stop-word count, then each word as a length followed by its bytes, then each character
 * set as a length followed by its bytes. TParamWriter and TParamReader share one placement rule:
 * an item that does not fit the rest of a page starts the next page, so no item spans two pages,
 * and decoding must take the same sequence of sizes that encoding put. Every malformed chain is
 * raised as an index-corruption engine error naming the table.
 */
#include "engine/index/text_index.h"

#include <cstring>
#include <string>

#include "base/engine_error.h"
#include "base/byte_order.h"

namespace rizoda {
namespace {

using TPageData = std::array<std::uint8_t, kPageEntryBytes>;

// Reports every parameter failure as index corruption tagged with the table name; it does not
// return.
[[noreturn]] void RaiseBadParams(std::string_view table_name, std::string_view why) {
  RaiseEngineError(RIZODA_INDEXCORRUPT, EngineErrorContext{.text = why, .table = table_name});
}

// Appends items to a chain of page data blocks; an item that does not fit
// the rest of a page starts the next one.
class TParamWriter {
 public:
  explicit TParamWriter(std::string_view table_name) : FTableName(table_name) {
    // Starts with one zeroed page, so Put always has a current page.
    FPages.emplace_back();
  }

  void Put(const void* bytes, std::size_t n) {
    if (n > kPageEntryBytes) RaiseBadParams(FTableName, "parameter item longer than a page");
    // An item that would cross the page end starts a new page, and the rest of the old page stays
    // zero.
    if (FOffset + n > kPageEntryBytes) {
      FPages.emplace_back();
      FOffset = 0;
    }
    if (n > 0) std::memcpy(FPages.back().data() + FOffset, bytes, n);
    FOffset += n;
  }
  void PutLength(std::size_t n) {
    std::uint8_t word[4];
    // Lengths are 4-byte little-endian words, which TakeLength reads back.
    PutLE32(word, static_cast<std::uint32_t>(n));
    Put(word, sizeof word);
  }
  std::vector<TPageData> Take() { return std::move(FPages); }

 private:
  std::string_view FTableName;
  std::vector<TPageData> FPages{};
  std::size_t FOffset = 0;
};

// Reads items back under the same rule.
class TParamReader {
 public:
  // next_page is held by reference, so the function passed in must outlive the reader.
  TParamReader(const std::function<const std::uint8_t*()>& next_page, std::int64_t max_pages,
               std::string_view table_name)
      : FNextPage(next_page), FPagesLeft(max_pages), FTableName(table_name) {}

  const std::uint8_t* Take(std::size_t n) {
    if (n > kPageEntryBytes) RaiseBadParams(FTableName, "parameter item longer than a page");
    // Fetches a page for the first item and for any item that would cross the page end, mirroring
    // TParamWriter::Put, so both sides agree on where each item lies.
    if (FPage == nullptr || FOffset + n > kPageEntryBytes) {
      // The post-decrement lets exactly max_pages pages be fetched before the chain is refused.
      if (FPagesLeft-- <= 0) RaiseBadParams(FTableName, "parameter chain too long");
      FPage = FNextPage();
      if (FPage == nullptr) RaiseBadParams(FTableName, "parameter chain ends early");
      FOffset = 0;
    }
    const std::uint8_t* at = FPage + FOffset;
    FOffset += n;
    return at;
  }
  std::uint32_t TakeLength() { return GetLE32(Take(4)); }

 private:
  const std::function<const std::uint8_t*()>& FNextPage;
  std::int64_t FPagesLeft;
  std::string_view FTableName;
  const std::uint8_t* FPage = nullptr;
  std::size_t FOffset = 0;
};

void ReadCharSet(TParamReader& reader, TCharSet& set, std::string_view table_name) {
  // The stored length must equal the character set size exactly.
  if (reader.TakeLength() != kCharSetSize) RaiseBadParams(table_name, "character set length");
  std::memcpy(set.Bytes().data(), reader.Take(kCharSetSize), kCharSetSize);
}

}  // namespace

// --- Parameters ---------------------------------------------------------------

TTextIndexParams::TTextIndexParams(TLocalePair pair) {
  // The stop-word list takes the locale pair before the default words are added to it.
  StopWords.SetPair(pair);
  SetDefaults();
}

const std::vector<std::string_view>& TTextIndexParams::DefaultStopWords() {
  // Built once, on first use.
  static const std::vector<std::string_view> kWords = {
      "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
      "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return kWords;
}

TCharSet TTextIndexParams::DefaultSpaceChars() {
  TCharSet set;
  set.AddRange(1, 32);
  set.AddRange(42, 47);
  set.AddRange(58, 62);
  set.Add(92);
  set.Add(96);
  return set;
}

TCharSet TTextIndexParams::DefaultIncludeChars() {
  TCharSet set;
  set.AddRange('A', 'Z');
  set.Add('_');
  set.AddRange('a', 'z');
  set.AddRange('0', '9');
  set.AddRange(128, 254);
  return set;
}

void TTextIndexParams::SetDefaults() {
  // Clearing first keeps repeated calls from adding to the old words.
  StopWords.Clear();
  for (std::string_view word : DefaultStopWords()) StopWords.Add(word);
  SpaceChars = DefaultSpaceChars();
  IncludeChars = DefaultIncludeChars();
}

bool TTextIndexParams::IsDefault() const {
  if (!(SpaceChars == DefaultSpaceChars()) || !(IncludeChars == DefaultIncludeChars()))
    return false;
  // An equal count plus every default word found means exactly the default words, whatever their
  // order.
  if (StopWords.Count() != static_cast<int>(DefaultStopWords().size())) return false;
  int position;
  for (std::string_view word : DefaultStopWords()) {
    if (!StopWords.Find(word, position)) return false;
  }
  return true;
}

// --- Words ----------------------------------------------------------------------

void TTextIndexParams::SplitWords(std::string_view text, bool wildcard,
                                  TLanguageStringList& words) const {
  words.Clear();
  if (!(words.Pair() == Pair())) words.SetPair(Pair());
  char word[kMaxTextWordSize];
  std::size_t length = 0;
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    const bool star = wildcard && c == '*';
    // In wildcard mode a star belongs to a word even when it is a space character.
    if (SpaceChars.Contains(c) && !star) {
      if (length > 0) words.AddCounted(std::string_view(word, length));
      length = 0;
    } else if ((IncludeChars.Contains(c) || star) && length < kMaxTextWordSize) {
      word[length++] = ch;
    }
  }
  // The last word has no following space to end it.
  if (length > 0) words.AddCounted(std::string_view(word, length));
}

void TTextIndexParams::IndexWords(std::string_view text, bool wildcard,
                                  std::vector<std::string>& words) const {
  // The list ignores duplicates, so each word is output once.
  TLanguageStringList list(Pair(), TLanguageStringList::TDuplicates::dupIgnore);
  SplitWords(text, wildcard, list);
  words.clear();
  for (int i = 0; i < list.Count(); ++i) {
    if (!IsStopWord(list[i])) words.push_back(list[i]);
  }
}

bool TTextIndexParams::IsStopWord(std::string_view word) const {
  int position;
  return StopWords.Find(word, position);
}

// --- Parameter pages ----------------------------------------------------------

std::vector<std::array<std::uint8_t, kPageEntryBytes>> EncodeParamPages(
    const TTextIndexParams& params, std::string_view table_name) {
  TParamWriter writer(table_name);
  // DecodeParamPages reads the items in exactly this order: count, stop words, space set, include
  // set.
  writer.PutLength(static_cast<std::size_t>(params.StopWords.Count()));
  for (int i = 0; i < params.StopWords.Count(); ++i) {
    const std::string& word = params.StopWords[i];
    // A word longer than a page could not fit on a single page.
    if (word.size() > kPageEntryBytes) RaiseBadParams(table_name, "stop word longer than a page");
    writer.PutLength(word.size());
    writer.Put(word.data(), word.size());
  }
  writer.PutLength(kCharSetSize);
  writer.Put(params.SpaceChars.Bytes().data(), kCharSetSize);
  writer.PutLength(kCharSetSize);
  writer.Put(params.IncludeChars.Bytes().data(), kCharSetSize);
  return writer.Take();
}

void DecodeParamPages(const std::function<const std::uint8_t*()>& next_page, std::int64_t max_pages,
                      TTextIndexParams& params, std::string_view table_name) {
  TParamReader reader(next_page, max_pages, table_name);
  // Items are decoded into locals and assigned to params only after every item has been read, so a
  // raise part-way leaves params as they were.
  TLanguageStringList stop_words(params.Pair(), TLanguageStringList::TDuplicates::dupIgnore);
  const std::uint32_t count = reader.TakeLength();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = reader.TakeLength();
    // Checked here to report the stop word by name; Take would refuse the length too.
    if (length > kPageEntryBytes) RaiseBadParams(table_name, "stop word longer than a page");
    const std::uint8_t* bytes = reader.Take(length);
    stop_words.Add(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }
  TCharSet space;
  TCharSet include;
  ReadCharSet(reader, space, table_name);
  ReadCharSet(reader, include, table_name);
  params.StopWords = std::move(stop_words);
  params.SpaceChars = space;
  params.IncludeChars = include;
}

}  // namespace rizoda
