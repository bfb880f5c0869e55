// Locale collation and case mapping: the stand-in for the national-language
// services of the system the tables were designed on (string comparison under a
// locale identifier, locale case mapping, the installed-locale check).
//
// A locale is named by its Windows locale identifier (LCID = SortID * 65536 +
// LanguageID), as the table files store it. Each LCID the engine knows maps to
// an ICU locale (0x0409 en_US, 0x0407 de_DE, 0x10407
// de_DE@collation=phonebook, ...). Texts are bytes read in the ANSI code page
// of the locale, as CompareStringA reads them (1252 for the Western locales,
// 1250, 1251, ... for the others, 932 for Japanese); they are decoded through
// fixed tables built once from the converters, so a comparison needs no
// converter state and no heap for texts of ordinary key length.
//
// Collation settings, those of SORT_STRINGSORT | NORM_IGNORENONSPACE:
// punctuation and blanks are significant (non-ignorable); nonspacing marks are
// ignored (accents; the kana voicing marks are not nonspacing: が is not か);
// full-width and half-width forms, hiragana and katakana, and upper and lower
// case are different texts — case alone is ignored with `ignore_case`
// (NORM_IGNORECASE). The locale's order of base letters comes first (Swedish
// ä after z, German phone-book ä as ae); texts equal there are told apart by
// case, width and kana type. Bytes that are not characters of the code page
// still compare as distinct characters, above every real character, so no two
// different texts become equal through decoding.
//
// Threads: every function here may be called from any thread at any time.
// Collators are opened once per (LCID, ignore_case) for the process; each
// thread compares on its own clone of that collator, because ICU promises only
// that cloning a shared collator is thread-safe. Clones live until the thread
// ends; the shared collators and case tables live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// The ICU locale id of `lcid` ("de_DE@collation=phonebook"), or nullptr when
// the LCID is not one of the engine's locales.
const char* IcuLocaleOfLcid(std::uint32_t lcid);

// True when `lcid` is one of the engine's locales and ICU opens a collator for
// it (an installed locale).
bool CollationAvailable(std::uint32_t lcid);

// The ANSI code page in which CompareStringA reads the bytes of texts under
// `lcid`: 932 for Japanese, 1250 to 1258 and 874 by language, 1252 for the
// Western languages and any other LCID.
std::uint16_t AnsiCodePageOfLcid(std::uint32_t lcid);

// Compares two texts under the collation of `lcid`, their bytes read in the
// locale's ANSI code page: -1, 0 or +1 (a below, equal to, above b). The
// texts are taken whole (a NUL byte is an ignorable character, as in any
// collation). An LCID that is not available compares under the root
// collation, so the order is still total and stable.
int CollateAnsi(std::uint32_t lcid, bool ignore_case, std::string_view a, std::string_view b);

// The same with the bytes read as CP932 whatever the locale.
int CollateCp932(std::uint32_t lcid, bool ignore_case, std::string_view a, std::string_view b);

// The same for UTF-16 texts (for texts that CP932 cannot express, and tests).
int CollateUtf16(std::uint32_t lcid, bool ignore_case, std::u16string_view a,
                 std::u16string_view b);

// Appends the UTF-16 form of a CP932 text as the collation sees it: characters
// of CP932 as their Unicode values; a double-byte code without a character as
// U+F0000 + code, and any other byte without a character (0x80, 0xA0, 0xFD to
// 0xFF, a lead byte at the end) as U+10FE00 + byte. Allocation-free when `out`
// has the capacity (at most 2 units per byte).
void DecodeCp932ForCollation(std::string_view cp932, std::u16string& out);

// The same for bytes read in the ANSI code page of `lcid`; in a single-byte
// code page a byte without a character becomes U+10FE00 + byte.
void DecodeAnsiForCollation(std::uint32_t lcid, std::string_view bytes, std::u16string& out);

// Per-character case mapping of CP932 text under one locale. A character code
// is the byte value of a single-byte character, or lead * 256 + trail for a
// double-byte one. A character maps only to a character CP932 has; where the
// locale's mapping has none (Turkish dotted capital I) the root mapping is
// used, and where that has none either the character stays as it is.
class TCaseTable {
 public:
  std::uint16_t Upper(std::uint16_t code) const { return FUpper[code]; }
  std::uint16_t Lower(std::uint16_t code) const { return FLower[code]; }

  // Built by CaseTableFor.
  TCaseTable(std::vector<std::uint16_t> upper, std::vector<std::uint16_t> lower);
  TCaseTable(const TCaseTable&) = delete;
  TCaseTable& operator=(const TCaseTable&) = delete;

 private:
  std::vector<std::uint16_t> FUpper;  // 65536 entries, indexed by code
  std::vector<std::uint16_t> FLower;
};

// The case table of `lcid`'s language (the root language for an LCID that is
// not one of the engine's). Built on first request; valid for the life of the
// process.
const TCaseTable& CaseTableFor(std::uint32_t lcid);

}  // namespace platform
