/*
 * Implements the collation contract of base/collation.h over the platform's locale table and
 * collation service. Comparisons all pass through CompareCut, which compares raw or ASCII-folded
 * bytes for byte order and calls the platform collator for any other locale. Case mapping uses an
 * ASCII-only rewrite for byte order and the locale's case table otherwise; a character whose
 * mapped width differs is handled by building the rest of the text separately. Character orders
 * are built by sorting the 256 byte values with CollateChar and kept in a process-wide locked
 * cache. TLanguageStringList stays sorted under case-insensitive CompareStrings and
 * binary-searches that order, so changing its pair requires a re-sort.
 */
#include "base/collation.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "platform/collation.h"
#include "platform/cp932.h"
#include "platform/locale_table.h"

namespace rizoda {
namespace {

// ---------------------------------------------------------------------------
// The locale table is the platform's (platform/locale_table.h), the same table
// its collation service is built from: a locale listed here always collates.

constexpr std::span<const TLocaleInfo> kLocales = platform::kLocaleTable;
// A change in the platform table's size or layout stops the build here, rather than silently
// shifting the positions that SortOrderNames and HasPhoneBookOrder depend on.
static_assert(kLocales.size() == 99, "the engine knows 99 locales");

// Positions 48 to 52, the German locales, are the only ones with a second sort
// order: the positions are part of the interface (SortOrderNames).
constexpr bool OnlyGermanHavePhoneBook() {
  // Each position is checked both ways: a German position without a phone-book entry fails, and so
  // does any other position with one.
  for (std::size_t i = 0; i < kLocales.size(); ++i) {
    const bool german = i >= 48 && i <= 52;
    if ((kLocales[i].PhoneBookIcu != nullptr) != german) return false;
  }
  return true;
}
static_assert(OnlyGermanHavePhoneBook(), "only positions 48 to 52 have the phone-book order");
static_assert(kLocales[0].LocaleID == 0 && kLocales[0].Icu == nullptr, "position 0 is byte order");

constexpr std::uint16_t kPhoneBookSortId = platform::kPhoneBookSortId;

// False for a position outside the table.
bool HasPhoneBookOrder(int locale_index) {
  // The bounds test comes first, so the -1 that LocaleIndexOfId returns for an unknown id gives
  // false instead of an out-of-range read.
  return locale_index >= 0 && locale_index < static_cast<int>(kLocales.size()) &&
         kLocales[static_cast<std::size_t>(locale_index)].PhoneBookIcu != nullptr;
}

constexpr const char* kDefaultOrder = "Default Order";
constexpr const char* kPhoneBookOrder = "German Phone Book Order";

// ---------------------------------------------------------------------------
// Byte order.

constexpr unsigned char AsciiUpper(unsigned char c) {
  // Only a-z and A-Z change; every byte from 0x80 up passes through unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}
constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The view up to its first NUL.
std::string_view UpToNul(std::string_view s) {
  std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string_view TextOf(const char* s, std::size_t length) {
  if (s == nullptr) return {};
  // With length 0 the text runs to its NUL. Otherwise strnlen stops at an earlier NUL and never
  // reads past `length` bytes: "ab\0xyz" with length 5 gives "ab".
  return length == 0 ? std::string_view(s) : std::string_view(s, ::strnlen(s, length));
}

int CompareBytes(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty text skips memcmp and goes straight to the length comparison.
  int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  // memcmp's sign is reduced to -1 or +1. It compares bytes as unsigned, so lead bytes of 0x80 and
  // up sort above ASCII.
  if (r != 0) return r < 0 ? -1 : 1;
  // When one text is a prefix of the other, the shorter one sorts first: "ab" against "abc" gives
  // -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Both texts already end where they end (no NUL inside).
int CompareCut(TLocalePair pair, std::string_view a, std::string_view b, bool case_insensitive) {
  if (pair.IsByteOrder()) {
    return case_insensitive ? platform::CompareTextAscii(a, b) : CompareBytes(a, b);
  }
  return platform::CollateAnsi(pair.Lcid(), case_insensitive, a, b);
}

// ---------------------------------------------------------------------------
// Case mapping.

// Length of the longest prefix of s[0..len) of at most `limit` bytes that does
// not end inside a double-byte character.
std::size_t CutLength(const char* s, std::size_t len, std::size_t limit) {
  std::size_t pos = 0;
  while (pos < len) {
    std::size_t step =
        platform::IsLeadByte(static_cast<unsigned char>(s[pos])) && pos + 1 < len ? 2 : 1;
    // Example: "a" followed by a double-byte character, len 3, limit 2. Position 0 steps 1 to
    // reach 1, then 1+2 > 2 stops the loop, so the result is 1 and the pair is dropped whole.
    if (pos + step > limit) break;
    pos += step;
  }
  return pos;
}

void MapBytesAscii(char* s, std::size_t len, bool upper) {
  for (std::size_t i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The trail byte is skipped because CP932 trail bytes can have ASCII letter codes and would
    // otherwise be case-mapped.
    if (platform::IsLeadByte(c) && i + 1 < len) {
      ++i;  // a double-byte character stays as it is
      continue;
    }
    s[i] = static_cast<char>(upper ? AsciiUpper(c) : AsciiLower(c));
  }
}

void AppendCode(std::string& out, std::uint16_t code) {
  // A two-byte code is written lead byte first: 0x82A0 becomes 0x82 then 0xA0.
  if (code >= 0x100) out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
}

// Maps s[0..len) character by character through the locale's table. While a
// character keeps its length it is rewritten in place; from the first one
// that does not, the rest is built in `tail`. Returns the position where
// `tail` begins (len when everything was mapped in place).
std::size_t MapBytesLocale(TLocalePair pair, char* s, std::size_t len, bool upper,
                           std::string& tail) {
  const platform::TCaseTable& table = platform::CaseTableFor(pair.Lcid());
  std::size_t i = 0;
  bool in_place = true;
  std::size_t tail_from = len;
  while (i < len) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t width = platform::IsLeadByte(c) && i + 1 < len ? 2 : 1;
    std::uint16_t code =
        width == 2 ? static_cast<std::uint16_t>(c << 8 | static_cast<unsigned char>(s[i + 1])) : c;
    std::uint16_t mapped = upper ? table.Upper(code) : table.Lower(code);
    std::size_t mapped_width = mapped >= 0x100 ? 2 : 1;
    // After the first width change, every later character goes to `tail` even when its own width
    // is kept, because in-place positions no longer line up. For "aXb" where X maps to two bytes,
    // "a" is rewritten in place, tail_from is 1, and tail receives X's two bytes and then "b".
    if (in_place && mapped_width != width) {
      in_place = false;
      tail_from = i;
    }
    if (in_place) {
      if (width == 2) s[i] = static_cast<char>(mapped >> 8);
      // For width 1 this writes s[i] alone; for width 2 the lead byte goes to s[i] and the trail
      // byte to s[i + 1].
      s[i + width - 1] = static_cast<char>(mapped & 0xFF);
    } else {
      AppendCode(tail, mapped);
    }
    i += width;
  }
  return tail_from;
}

void MapText(TLocalePair pair, char* text, std::size_t room, bool upper) {
  if (text == nullptr || room == 0) return;
  // strnlen never reads at or past text + room.
  std::size_t len = ::strnlen(text, room);
  // Without a NUL inside the buffer, the text is cut at a character boundary to room - 1 bytes so
  // that a terminator fits.
  if (len == room) {
    // No NUL inside the caller's buffer: keep what fits.
    len = CutLength(text, len, room - 1);
    text[len] = '\0';
  }
  if (pair.IsByteOrder()) {
    MapBytesAscii(text, len, upper);
    return;
  }
  std::string tail;
  std::size_t from = MapBytesLocale(pair, text, len, upper, tail);
  // All characters were mapped in place, so the length did not change and the existing NUL at
  // text[len] is still correct.
  if (from == len) return;
  // The text changed length: write the rest, cut to the room.
  std::string whole(text, from);
  whole += tail;
  // Example: room 4, whole = "a" plus two double-byte characters (5 bytes). CutLength keeps 3
  // bytes ("a" and the first pair), and text[3] becomes the NUL.
  std::size_t keep = CutLength(whole.data(), whole.size(), room - 1);
  std::memcpy(text, whole.data(), keep);
  text[keep] = '\0';
}

std::string MapString(TLocalePair pair, std::string_view text, bool upper) {
  std::string s(text);
  if (pair.IsByteOrder()) {
    MapBytesAscii(s.data(), s.size(), upper);
    return s;
  }
  std::string tail;
  std::size_t from = MapBytesLocale(pair, s.data(), s.size(), upper, tail);
  if (from != s.size()) {
    // The original bytes from `from` onward are dropped, and the fully mapped tail replaces them.
    s.resize(from);
    s += tail;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Character-order cache: a process-wide list searched linearly under its own
// lock. Entries are appended and never removed.

class TLanguageCharMapsList {
 public:
  // Entries are handed out by value, so the reserve only delays reallocation; callers never hold
  // references into the vector.
  TLanguageCharMapsList() { FEntries.reserve(256); }

  // Search and build both happen under one lock, so concurrent first requests for a pair build it
  // only once. Every other Get waits while a build makes its many CollateChar calls.
  TSortOrderChars Get(TLocalePair pair) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (const TEntry& e : FEntries) {
      if (e.Pair == pair) return e.Chars;
    }
    FEntries.push_back({pair, Build(pair)});
    return FEntries.back().Chars;
  }

 private:
  struct TEntry {
    TLocalePair Pair;
    TSortOrderChars Chars;
  };

  static TSortOrderChars Build(TLocalePair pair) {
    TSortOrderChars chars;
    std::iota(chars.begin(), chars.end(), 0);
    // The start order is 0..255 and the sort is stable, so bytes that collate equal keep ascending
    // code order. This is why NUL stays first.
    std::stable_sort(chars.begin(), chars.end(), [pair](unsigned char x, unsigned char y) {
      return CollateChar(pair, x, y) < 0;
    });
    return chars;
  }

  std::mutex FMutex;
  std::vector<TEntry> FEntries;
};

TLanguageCharMapsList& CharMaps() {
  // The function-local static is constructed once, thread-safely, on first use, and lives until
  // the process exits.
  static TLanguageCharMapsList list;
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison

int CollateCompare(TLocalePair pair, const char* a, const char* b, bool case_insensitive,
                   std::size_t length) {
  return CompareCut(pair, TextOf(a, length), TextOf(b, length), case_insensitive);
}

int CompareText(TLocalePair pair, const char* a, const char* b) {
  return CollateCompare(pair, a, b, true, 0);
}

int CompareStrings(TLocalePair pair, std::string_view a, std::string_view b,
                   bool case_insensitive) {
  return CompareCut(pair, UpToNul(a), UpToNul(b), case_insensitive);
}

int CollateChar(TLocalePair pair, unsigned char c1, unsigned char c2) {
  // Byte order compares the unsigned codes directly, without the platform.
  if (pair.IsByteOrder()) return c1 < c2 ? -1 : (c1 > c2 ? 1 : 0);
  const char a = static_cast<char>(c1);
  const char b = static_cast<char>(c2);
  // Each byte becomes a one-byte text and is compared case-sensitively.
  return platform::CollateAnsi(pair.Lcid(), false, std::string_view(&a, 1),
                               std::string_view(&b, 1));
}

// ---------------------------------------------------------------------------
// Case mapping

void UpperCaseText(TLocalePair pair, char* text, std::size_t room) {
  MapText(pair, text, room, true);
}

void LowerCaseText(TLocalePair pair, char* text, std::size_t room) {
  MapText(pair, text, room, false);
}

std::string UpperCaseString(TLocalePair pair, std::string_view text) {
  return MapString(pair, text, true);
}

std::string LowerCaseString(TLocalePair pair, std::string_view text) {
  return MapString(pair, text, false);
}

// ---------------------------------------------------------------------------
// Character order and locales

TSortOrderChars GetSortOrderChars(TLocalePair pair) {
  // Byte order returns the identity without touching the cache or its lock.
  if (pair.IsByteOrder()) {
    TSortOrderChars identity;
    std::iota(identity.begin(), identity.end(), 0);
    return identity;
  }
  return CharMaps().Get(pair);
}

bool LocaleInstalled(TLocalePair pair) {
  if (pair.IsByteOrder()) return true;
  int index = LocaleIndexOfId(pair.LocaleID);
  if (index < 0) return false;
  // SortID 0 is accepted for any listed locale. kPhoneBookSortId is accepted only where the table
  // has a phone-book order, and any other SortID is refused.
  const bool sort_known =
      pair.SortID == 0 || (pair.SortID == kPhoneBookSortId && HasPhoneBookOrder(index));
  return sort_known && platform::CollationAvailable(pair.Lcid());
}

std::span<const TLocaleInfo> LocaleTable() {
  return kLocales;
}

bool LocaleNameExists(std::string_view name) {
  return std::any_of(kLocales.begin(), kLocales.end(), [name](const TLocaleInfo& l) {
    return platform::SameTextAscii(l.Name, name);
  });
}

std::uint16_t LocaleIdOfName(std::string_view name) {
  for (const TLocaleInfo& l : kLocales) {
    if (platform::SameTextAscii(l.Name, name)) return l.LocaleID;
  }
  // Unknown names return 0, the same value as byte order's LocaleID; only LocaleNameExists tells
  // the two apart.
  return 0;
}

int LocaleIndexOfId(std::uint16_t locale_id) {
  for (std::size_t i = 0; i < kLocales.size(); ++i) {
    if (kLocales[i].LocaleID == locale_id) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> SortOrderNames(int locale_index) {
  // Positions outside the table, including the -1 for an unknown id, give an empty list.
  if (locale_index < 0 || locale_index >= static_cast<int>(kLocales.size())) return {};
  std::vector<std::string> names{kDefaultOrder};
  if (HasPhoneBookOrder(locale_index)) names.emplace_back(kPhoneBookOrder);
  return names;
}

bool SortOrderNameExists(std::uint16_t locale_id, std::string_view name) {
  // An unknown locale id yields index -1 and therefore an empty list, so the result is false.
  for (const std::string& n : SortOrderNames(LocaleIndexOfId(locale_id))) {
    if (platform::SameTextAscii(n, name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TLanguageStringList

TLanguageStringList::TLanguageStringList(TLocalePair pair, TDuplicates duplicates)
    : FPair(pair), FDuplicates(duplicates) {}

int TLanguageStringList::Compare(std::string_view a, std::string_view b) const {
  // Always case-insensitive, so strings differing only in ASCII case count as equal for Find, Add
  // and AddCounted.
  return CompareStrings(FPair, a, b, true);
}

// First position whose string is not below `text`, both cut to `length`
// bytes (npos: whole strings).
int TLanguageStringList::LowerBound(std::string_view text, std::size_t length) const {
  // With npos, min yields the whole size, so the key is the full text.
  std::string_view key = text.substr(0, std::min(length, text.size()));
  // partition_point binary-searches for the first item not below the key. This is only valid while
  // FItems is sorted under the same Compare and the same cut length.
  auto it = std::partition_point(FItems.begin(), FItems.end(), [&](const TItem& item) {
    std::string_view s(item.Text);
    return Compare(s.substr(0, std::min(length, s.size())), key) < 0;
  });
  return static_cast<int>(it - FItems.begin());
}

bool TLanguageStringList::Find(std::string_view text, int& position) const {
  position = LowerBound(text, std::string_view::npos);
  // Because LowerBound returns the first item not below `text`, a match found here is the first of
  // any equal strings.
  return position < Count() && Compare(FItems[static_cast<std::size_t>(position)].Text, text) == 0;
}

bool TLanguageStringList::FindPrefix(std::string_view text, int& position,
                                     std::size_t length) const {
  if (length == 0) return Find(text, position);
  // Items and key are both cut to `length` bytes, so the found position is the first item whose
  // prefix is not below the key's prefix.
  position = LowerBound(text, length);
  if (position >= Count()) return false;
  std::string_view s(FItems[static_cast<std::size_t>(position)].Text);
  return Compare(s.substr(0, std::min(length, s.size())),
                 text.substr(0, std::min(length, text.size()))) == 0;
}

int TLanguageStringList::Add(std::string_view text) {
  int position = 0;
  if (Find(text, position)) {
    if (FDuplicates == TDuplicates::dupIgnore) return position;
    if (FDuplicates == TDuplicates::dupError) {
      throw std::invalid_argument("string list does not allow duplicates: " + std::string(text));
    }
  }
  // With dupAccept, an equal string is inserted at the lower bound, ahead of the strings it
  // equals. New items start with a count of 1.
  FItems.insert(FItems.begin() + position, TItem{std::string(text), 1});
  return position;
}

int TLanguageStringList::AddCounted(std::string_view text) {
  int position = 0;
  if (Find(text, position)) {
    // Only the first equal item's count is raised.
    ++FItems[static_cast<std::size_t>(position)].Count;
    return position;
  }
  FItems.insert(FItems.begin() + position, TItem{std::string(text), 1});
  return position;
}

void TLanguageStringList::SetPair(TLocalePair pair) {
  FPair = pair;
  // Positions found under the old pair no longer match the new order, so the list is sorted again
  // right away.
  Sort();
}

void TLanguageStringList::Sort() {
  // The stable sort keeps equal strings, including duplicates, in their previous relative order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& x, const TItem& y) { return Compare(x.Text, y.Text) < 0; });
}

void TLanguageStringList::Clear() {
  FItems.clear();
}

void TLanguageStringList::Delete(int position) {
  if (position < 0 || position >= Count()) {
    throw std::out_of_range("string list position out of range: " + std::to_string(position));
  }
  FItems.erase(FItems.begin() + position);
}

}  // namespace rizoda
