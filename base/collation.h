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

#include "platform/locale_table.h"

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
//   length == 0: each text runs to its terminating NUL.
//   length  > 0: at most `length` bytes of each are compared (key parts); a
//                text ends at an earlier NUL. Each text must hold `length`
//                readable bytes or a NUL before them; nothing past its NUL is
//                read.
// A null pointer is an empty text.
// Byte order compares unsigned bytes; with `case_insensitive` as if both were
// upper-cased first (ASCII letters only, both bytes of a double-byte character
// untouched). No allocation.
// A collation locale compares with punctuation significant and accents
// ignored, case significant unless `case_insensitive`. No allocation for texts
// up to 256 bytes. A pair that is not installed compares under the root
// collation (such tables are refused when opened, so this only keeps the
// result defined).
int CollateCompare(TLocalePair pair, const char* a, const char* b, bool case_insensitive,
                   std::size_t length);

// CollateCompare with case_insensitive set and length 0.
int CompareText(TLocalePair pair, const char* a, const char* b);

// CollateCompare on two views: each text ends at its first NUL or at the end
// of its view, whichever comes first.
int CompareStrings(TLocalePair pair, std::string_view a, std::string_view b, bool case_insensitive);

// Compares two single characters (one-byte texts, case significant): -1, 0,
// +1. Byte order compares the codes.
int CollateChar(TLocalePair pair, unsigned char c1, unsigned char c2);

// Case-maps the NUL-terminated `text` in place; the result (which may change
// length for a collation locale) is cut to `room` - 1 bytes plus its NUL, never
// splitting a double-byte character. `room` is the buffer size including the
// NUL; nothing at or past `text + room` is read or written, and a text without
// a NUL inside `room` is cut the same way. Byte order (the mapping of tables
// without a locale) changes only the ASCII letters a-z / A-Z and leaves both
// bytes of every double-byte character alone. A collation locale maps each
// character through the locale's case mapping, to CP932 characters only.
void UpperCaseText(TLocalePair pair, char* text, std::size_t room);
void LowerCaseText(TLocalePair pair, char* text, std::size_t room);

// Convenience forms returning a new string (no length limit).
std::string UpperCaseString(TLocalePair pair, std::string_view text);
std::string LowerCaseString(TLocalePair pair, std::string_view text);

// The locale's character order, from the process-wide cache (built on first
// request per pair, under the cache's lock; entries live until the process
// ends). For byte order it is the identity 0..255. Among characters that
// compare equal the lower code comes first, so the first entry of every
// collation locale is 0 (the NUL, which every collation ignores).
TSortOrderChars GetSortOrderChars(TLocalePair pair);

// True when `pair` is in the locale table (SortID 0, or SortID 1 for the five
// German locales) and the platform can collate it. Byte order (LocaleID 0) is
// always installed.
bool LocaleInstalled(TLocalePair pair);

// The locale table: the 99 locales the engine knows, in their fixed order, with
// their names and LocaleIDs (`Name`, `LocaleID`). It is the platform's own
// table, so every locale listed collates there.
using TLocaleInfo = platform::TLocaleEntry;
std::span<const TLocaleInfo> LocaleTable();

// Lookups; names compare case-insensitively (ASCII).
bool LocaleNameExists(std::string_view name);
std::uint16_t LocaleIdOfName(std::string_view name);  // 0 when unknown
int LocaleIndexOfId(std::uint16_t locale_id);         // position, or -1
// "Default Order" for every locale, and "German Phone Book Order" (SortID 1)
// after it for the German locales; empty for a position outside the table.
std::vector<std::string> SortOrderNames(int locale_index);
bool SortOrderNameExists(std::uint16_t locale_id, std::string_view name);

// A sorted list of strings ordered and searched with CompareText under a
// locale pair (stop words, word lists of text indexing and text filters).
// A plain value with one owner; not for concurrent use.
class TLanguageStringList {
 public:
  enum class TDuplicates { dupIgnore, dupAccept, dupError };

  explicit TLanguageStringList(TLocalePair pair = {},
                               TDuplicates duplicates = TDuplicates::dupIgnore);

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
  // As Find, comparing only the first `length` bytes of each string (a
  // string shorter than that compares whole; length 0 compares whole
  // strings, as CollateCompare does).
  bool FindPrefix(std::string_view text, int& position, std::size_t length) const;
  // Re-sorts (stable) after a change of pair; duplicates stay.
  void Sort();
  void Clear();
  // Removes the string at `position`; std::out_of_range when there is none.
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
  int LowerBound(std::string_view text, std::size_t length) const;

  TLocalePair FPair;
  TDuplicates FDuplicates;
  std::vector<TItem> FItems;
};

}  // namespace rizoda
