// Language drivers and collation: how the engine orders and case-maps text.
//
// Every table carries a locale pair (`LocaleID`, `SortID`) in its data-file
// header. `LocaleID` 0 ("ANSI Standard") means byte order; any other value
// selects the collation of that locale, provided here through the platform's
// collation service (ICU). Texts are CP932 bytes.
//
// This header is the contract other modules code against (keys, filter
// expressions, text indexes). All functions are thread-safe; collators are
// opened once per locale pair and cached for the life of the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rizoda {

// A table's collation locale. LCID = SortID * 65536 + LocaleID.
struct TLocalePair {
  std::uint16_t LocaleID = 0;
  std::uint16_t SortID = 0;

  constexpr std::uint32_t Lcid() const {
    return static_cast<std::uint32_t>(SortID) * 65536u + LocaleID;
  }
  // Byte order: no collation locale.
  constexpr bool IsByteOrder() const { return LocaleID == 0; }
  friend constexpr bool operator==(TLocalePair, TLocalePair) = default;
};

// The 256 byte values 0..255 in the locale's collation order; first = lowest,
// last = highest string character of the locale.
using TSortOrderChars = std::array<unsigned char, 256>;

// Compares two texts under `pair`: -1, 0 or +1 (a below, equal to, above b).
//   length == 0: both texts run to their terminating NUL.
//   length  > 0: exactly `length` bytes of each are compared (key parts); for
//                a collation locale the text ends at an earlier NUL.
// Byte order compares unsigned bytes; with `case_insensitive` the copies are
// upper-cased first (ASCII letters only, double-byte characters untouched).
// A collation locale compares with punctuation significant and accents
// ignored, case significant unless `case_insensitive`.
int CollateCompare(TLocalePair pair, const char* a, const char* b, bool case_insensitive,
                   std::size_t length);

// CollateCompare with case_insensitive set and length 0.
int CompareText(TLocalePair pair, const char* a, const char* b);

// Compares two single characters: -1, 0, +1.
int CollateChar(TLocalePair pair, unsigned char c1, unsigned char c2);

// Case-maps the NUL-terminated `text` in place; the result (which may change
// length for a collation locale) is cut to `room` - 1 bytes plus its NUL, never
// splitting a double-byte character. `room` is the buffer size including the
// NUL. Byte order (and locale 1033 semantics for tables without a locale)
// changes only the ASCII letters a-z / A-Z.
void UpperCaseText(TLocalePair pair, char* text, std::size_t room);
void LowerCaseText(TLocalePair pair, char* text, std::size_t room);

// Convenience forms returning a new string (no length limit).
std::string UpperCaseString(TLocalePair pair, std::string_view text);
std::string LowerCaseString(TLocalePair pair, std::string_view text);

// The locale's character order, from the process-wide cache (built on first
// request per pair). For byte order it is the identity 0..255.
TSortOrderChars GetSortOrderChars(TLocalePair pair);

// True when `pair` is in the locale table and the platform can collate it
// (byte order is always installed).
bool LocaleInstalled(TLocalePair pair);

// The locale table: the 99 locales the engine knows, in their fixed order.
struct TLocaleInfo {
  const char* Name;
  std::uint16_t LocaleID;
};
std::span<const TLocaleInfo> LocaleTable();

bool LocaleNameExists(std::string_view name);          // case-insensitive
std::uint16_t LocaleIdOfName(std::string_view name);   // 0 when unknown
int LocaleIndexOfId(std::uint16_t locale_id);          // position, or -1
std::vector<std::string> SortOrderNames(int locale_index);
bool SortOrderNameExists(std::uint16_t locale_id, std::string_view name);

// A sorted list of strings ordered and searched with CompareText under a
// locale pair (stop words, word lists of text indexing and text filters).
class TLanguageStringList {
 public:
  enum class TDuplicates { dupIgnore, dupAccept, dupError };

  explicit TLanguageStringList(TLocalePair pair = {}, TDuplicates duplicates = TDuplicates::dupIgnore);

  TLocalePair Pair() const { return FPair; }
  void SetPair(TLocalePair pair);  // re-sorts
  TDuplicates Duplicates() const { return FDuplicates; }

  // Adds `text` in order; returns its position. With dupIgnore an equal string
  // is not added again (its position is returned); with dupError an equal
  // string throws std::invalid_argument.
  int Add(std::string_view text);
  // Adds and counts occurrences (used by word splitting): an equal string
  // already present has its count raised instead.
  int AddCounted(std::string_view text);
  // Finds `text`; `position` receives the first equal string's position, or
  // the insertion point when not found.
  bool Find(std::string_view text, int& position) const;
  // As Find, comparing only the first `length` characters.
  bool FindPrefix(std::string_view text, int& position, std::size_t length) const;
  void Sort();
  void Clear();
  void Delete(int position);

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int i) const { return FItems[static_cast<std::size_t>(i)].Text; }
  int Occurrences(int i) const { return FItems[static_cast<std::size_t>(i)].Count; }

 private:
  struct TItem {
    std::string Text;
    int Count;
  };
  int Compare(std::string_view a, std::string_view b) const;

  TLocalePair FPair;
  TDuplicates FDuplicates;
  std::vector<TItem> FItems;
};

}  // namespace rizoda
