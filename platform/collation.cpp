#include "platform/collation.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cp932.h"
#include "platform/locale_table.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// LCID -> ICU locale: every collation of the locale table (its default order
// and, for the German locales, the phone-book order), sorted by LCID for
// binary search. Byte order (LocaleID 0) has no collation and no entry.

struct TLcidLocale {
  std::uint32_t Lcid;
  const char* Icu;
};

constexpr std::size_t CollationCount() {
  std::size_t n = 0;
  for (const TLocaleEntry& e : kLocaleTable) {
    n += (e.Icu != nullptr ? 1 : 0) + (e.PhoneBookIcu != nullptr ? 1 : 0);
  }
  return n;
}

constexpr auto MakeLcidLocales() {
  std::array<TLcidLocale, CollationCount()> table{};
  std::size_t n = 0;
  for (const TLocaleEntry& e : kLocaleTable) {
    if (e.Icu != nullptr) table[n++] = {e.LocaleID, e.Icu};
    if (e.PhoneBookIcu != nullptr) {
      table[n++] = {kPhoneBookSortId * 65536u + e.LocaleID, e.PhoneBookIcu};
    }
  }
  std::sort(table.begin(), table.end(),
            [](const TLcidLocale& x, const TLcidLocale& y) { return x.Lcid < y.Lcid; });
  return table;
}

constexpr auto kLcidLocales = MakeLcidLocales();

constexpr int kLocaleCount = static_cast<int>(kLcidLocales.size());
// One slot past the table: the root collation, for LCIDs without a locale.
constexpr int kRootIndex = kLocaleCount;

constexpr bool SortedByLcid() {
  for (std::size_t i = 1; i < kLcidLocales.size(); ++i) {
    if (kLcidLocales[i - 1].Lcid >= kLcidLocales[i].Lcid) return false;
  }
  return true;
}
static_assert(SortedByLcid(), "two locales of the table share an LCID");

int IndexOfLcid(std::uint32_t lcid) {
  const auto end = kLcidLocales.end();
  const auto it =
      std::lower_bound(kLcidLocales.begin(), end, lcid,
                       [](const TLcidLocale& e, std::uint32_t v) { return e.Lcid < v; });
  return it != end && it->Lcid == lcid ? static_cast<int>(it - kLcidLocales.begin()) : -1;
}

const char* IcuLocaleAt(int index) {
  return index == kRootIndex ? "root" : kLcidLocales[static_cast<std::size_t>(index)].Icu;
}

// ---------------------------------------------------------------------------
// CP932 decoding table. Built once from the process's CP932 converter so that
// the collation sees exactly the characters the rest of the system converts.
//
//   FSingle[b]        code point of single byte b (fallback U+10FE00 + b)
//   FPair[lead][t]    UTF-16 unit of lead byte (index 0..59) + trail byte t,
//                     0 when the code has no character (fallback U+F0000 + code)

constexpr char32_t kPairFallbackBase = 0xF0000;
constexpr char32_t kByteFallbackBase = 0x10FE00;

int LeadIndex(unsigned char lead) {
  return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31;
}

class TCp932Decoder {
 public:
  TCp932Decoder() {
    for (int b = 0; b < 256; ++b) {
      auto byte = static_cast<unsigned char>(b);
      FSingle[b] = kByteFallbackBase + byte;
      if (IsLeadByte(byte)) continue;
      char c = static_cast<char>(byte);
      std::u16string u = Cp932ToUtf16(std::string_view(&c, 1));
      if (u.size() == 1 && u[0] != u'\uFFFD') FSingle[b] = u[0];
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::u16string u = Cp932ToUtf16(std::string_view(bytes, 2));
        if (u.size() == 1 && u[0] != u'\uFFFD') {
          FPair[LeadIndex(static_cast<unsigned char>(lead))][trail] = u[0];
        }
      }
    }
  }

  // Writes the units of `s` to `out` (room for 2 * s.size() units); returns
  // the number written.
  std::size_t Decode(std::string_view s, char16_t* out) const {
    char16_t* p = out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char b = bytes[i];
      if (b < 0x80) {
        *p++ = static_cast<char16_t>(FSingle[b]);
      } else if (IsLeadByte(b) && i + 1 < n) {
        unsigned char t = bytes[++i];
        char16_t u = FPair[LeadIndex(b)][t];
        if (u != 0) {
          *p++ = u;
        } else {
          p = PutSupplementary(p, kPairFallbackBase + (static_cast<char32_t>(b) << 8) + t);
        }
      } else {
        char32_t cp = FSingle[b];
        if (cp < 0x10000) {
          *p++ = static_cast<char16_t>(cp);
        } else {
          p = PutSupplementary(p, cp);
        }
      }
    }
    return static_cast<std::size_t>(p - out);
  }

  // The character of a CP932 code (byte, or lead * 256 + trail); 0 when none.
  char16_t CharOf(std::uint16_t code) const {
    if (code < 0x100) return FSingle[code] < 0x10000 ? static_cast<char16_t>(FSingle[code]) : 0;
    auto lead = static_cast<unsigned char>(code >> 8);
    if (!IsLeadByte(lead)) return 0;
    return FPair[LeadIndex(lead)][code & 0xFF];
  }

 private:
  static char16_t* PutSupplementary(char16_t* p, char32_t cp) {
    cp -= 0x10000;
    *p++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *p++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return p;
  }

  std::array<char32_t, 256> FSingle{};
  std::array<std::array<char16_t, 256>, 60> FPair{};
};

const TCp932Decoder& Decoder() {
  static const TCp932Decoder decoder;
  return decoder;
}

// ---------------------------------------------------------------------------
// Collators. The shared ones are opened once per (locale, kind) and never
// changed afterwards; each thread compares on its own clone. Slot
// kKindCount * index + kind; nullptr after opening means ICU cannot open it.
//
// Kinds, all with punctuation significant (non-ignorable):
//   kPrimary      base letters only (accents, case, width, kana type ignored);
//   kPrimaryCase  base letters and case;
//   kTertiary     everything: accents, case, width and kana type.
// The locale's order comes from the first two; the third separates texts
// equal at the first level once their nonspacing marks are gone.

enum TCollatorKind { kPrimary = 0, kPrimaryCase = 1, kTertiary = 2 };
constexpr int kKindCount = 3;
constexpr int kSlotCount = kKindCount * (kLocaleCount + 1);

int SlotOf(int index, TCollatorKind kind) {
  return kKindCount * index + kind;
}

UCollator* OpenCollator(const char* icu_locale, TCollatorKind kind) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(icu_locale, &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(c, UCOL_STRENGTH, kind == kTertiary ? UCOL_TERTIARY : UCOL_PRIMARY, &status);
  ucol_setAttribute(c, UCOL_CASE_LEVEL, kind == kPrimaryCase ? UCOL_ON : UCOL_OFF, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    return nullptr;
  }
  return c;
}

// The shared collator of a locale slot, or nullptr when ICU cannot open it.
const UCollator* SharedCollator(int index, TCollatorKind kind) {
  static std::array<std::once_flag, kSlotCount> once;
  static std::array<UCollator*, kSlotCount> shared{};
  int slot = SlotOf(index, kind);
  std::call_once(once[slot], [&] { shared[slot] = OpenCollator(IcuLocaleAt(index), kind); });
  return shared[slot];
}

// This thread's clones, closed when the thread ends.
class TThreadCollators {
 public:
  TThreadCollators() = default;
  TThreadCollators(const TThreadCollators&) = delete;
  TThreadCollators& operator=(const TThreadCollators&) = delete;
  ~TThreadCollators() {
    for (UCollator* c : FClones) {
      if (c != nullptr) ucol_close(c);
    }
  }

  // The clone for an LCID; falls back to the root collation; nullptr only
  // when ICU has no collation data at all.
  UCollator* Get(std::uint32_t lcid, TCollatorKind kind) {
    TLast& last = FLast[kind];
    if (last.Have && lcid == last.Lcid) return last.Collator;
    int index = IndexOfLcid(lcid);
    if (index < 0) index = kRootIndex;
    UCollator* c = Clone(index, kind);
    if (c == nullptr && index != kRootIndex) c = Clone(kRootIndex, kind);
    last = TLast{true, lcid, c};
    return c;
  }

 private:
  UCollator* Clone(int index, TCollatorKind kind) {
    int slot = SlotOf(index, kind);
    if (!FTried[slot]) {
      FTried[slot] = true;
      const UCollator* shared = SharedCollator(index, kind);
      if (shared != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* clone = ucol_clone(shared, &status);
        if (U_SUCCESS(status)) {
          FClones[slot] = clone;
        } else if (clone != nullptr) {
          ucol_close(clone);
        }
      }
    }
    return FClones[slot];
  }

  struct TLast {
    bool Have = false;
    std::uint32_t Lcid = 0;
    UCollator* Collator = nullptr;
  };

  std::array<UCollator*, kSlotCount> FClones{};
  std::array<bool, kSlotCount> FTried{};
  std::array<TLast, kKindCount> FLast{};
};

UCollator* ThreadCollator(std::uint32_t lcid, TCollatorKind kind) {
  thread_local TThreadCollators collators;
  return collators.Get(lcid, kind);
}

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char ch : s) any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

int CompareUnits(const char16_t* a, std::size_t na, const char16_t* b, std::size_t nb,
                 const UCollator* c) {
  if (c == nullptr) {
    // No collation data at all: code-unit order keeps the order total.
    std::u16string_view va(a, na);
    std::u16string_view vb(b, nb);
    return Sign(va.compare(vb));
  }
  auto len = [](std::size_t n) {
    return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
  };
  switch (ucol_strcoll(c, a, len(na), b, len(nb))) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

// Nonspacing marks dropped after canonical decomposition (é becomes e), but
// not the kana voicing marks, which make another character (が is not か);
// case folded away when `fold_case`. Texts without a character from U+00C0
// on have nothing to decompose or drop.
void Simplify(const char16_t* in, std::size_t n, bool fold_case, std::u16string& out) {
  out.clear();
  const bool plain = std::all_of(in, in + n, [](char16_t u) { return u < 0xC0; });
  thread_local std::u16string decomposed;
  if (!plain) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_SUCCESS(status)) {
      decomposed.resize(3 * n + 16);
      int32_t length = unorm2_normalize(nfd, in, static_cast<int32_t>(n), decomposed.data(),
                                        static_cast<int32_t>(decomposed.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.resize(static_cast<std::size_t>(length));
        length =
            unorm2_normalize(nfd, in, static_cast<int32_t>(n), decomposed.data(), length, &status);
      }
      if (U_SUCCESS(status)) {
        decomposed.resize(static_cast<std::size_t>(length));
        in = decomposed.data();
        n = decomposed.size();
      }
    }
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(in, i, n, c);
    if (!plain && c != 0x3099 && c != 0x309A && u_charType(c) == U_NON_SPACING_MARK) continue;
    if (fold_case) c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
}

// The comparison of the stand-in for CompareStringA with SORT_STRINGSORT and
// NORM_IGNORENONSPACE (and NORM_IGNORECASE when `ignore_case`): the locale's
// order of base letters first; texts equal there are told apart by case
// (unless ignored), width and kana type, with their nonspacing marks gone.
int CollateDecoded(std::uint32_t lcid, bool ignore_case, const char16_t* a, std::size_t na,
                   const char16_t* b, std::size_t nb) {
  UCollator* primary = ThreadCollator(lcid, kPrimary);
  if (const int r = CompareUnits(a, na, b, nb, primary); r != 0) return r;
  thread_local std::u16string sa;
  thread_local std::u16string sb;
  Simplify(a, na, ignore_case, sa);
  Simplify(b, nb, ignore_case, sb);
  if (CompareUnits(sa.data(), sa.size(), sb.data(), sb.size(), primary) != 0) {
    // Dropping the marks undid an equality of the locale's own (German
    // phone books sort ä as ae): the locale's word stands, with case unless
    // ignored.
    if (ignore_case) return 0;
    return CompareUnits(a, na, b, nb, ThreadCollator(lcid, kPrimaryCase));
  }
  return CompareUnits(sa.data(), sa.size(), sb.data(), sb.size(), ThreadCollator(lcid, kTertiary));
}

int Strcoll8(UCollator* c, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  auto len = [](std::size_t n) {
    return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
  };
  const UCollationResult r =
      ucol_strcollUTF8(c, a.data(), len(a.size()), b.data(), len(b.size()), &status);
  if (U_FAILURE(status)) return 2;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// ASCII texts read alike in every code page and are their own UTF-8: no
// decoding, and ICU can skip a common prefix. Texts of ASCII characters that
// are equal at the first level differ in case alone (or not at all). 2 when
// this path cannot answer.
int CollateAscii(std::uint32_t lcid, bool ignore_case, std::string_view a, std::string_view b) {
  UCollator* primary = ThreadCollator(lcid, kPrimary);
  UCollator* tertiary = ThreadCollator(lcid, kTertiary);
  if (primary == nullptr || tertiary == nullptr) return 2;
  const int r = Strcoll8(primary, a, b);
  if (r != 0 || ignore_case) return r;
  return Strcoll8(tertiary, a, b);
}

// ---------------------------------------------------------------------------
// Single-byte ANSI code pages, each decoded through a table built once from
// ICU's converter; a byte without a character becomes U+10FE00 + byte, as in
// the CP932 table.

constexpr std::uint16_t kSingleBytePages[] = {874,  1250, 1251, 1252, 1253,
                                              1254, 1255, 1256, 1257, 1258};

class TSingleByteDecoder {
 public:
  explicit TSingleByteDecoder(std::uint16_t code_page) {
    for (int b = 0; b < 256; ++b) FChars[b] = b < 0x80 ? char32_t(b) : kByteFallbackBase + b;
    const std::string name = "windows-" + std::to_string(code_page);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) return;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int b = 0x80; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      ucnv_resetToUnicode(cnv);
      const int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD) FChars[b] = out[0];
    }
    ucnv_close(cnv);
  }

  std::size_t Decode(std::string_view s, char16_t* out) const {
    char16_t* p = out;
    for (char ch : s) {
      const char32_t c = FChars[static_cast<unsigned char>(ch)];
      if (c < 0x10000) {
        *p++ = static_cast<char16_t>(c);
      } else {
        *p++ = static_cast<char16_t>(U16_LEAD(c));
        *p++ = static_cast<char16_t>(U16_TRAIL(c));
      }
    }
    return static_cast<std::size_t>(p - out);
  }

 private:
  std::array<char32_t, 256> FChars{};
};

const TSingleByteDecoder& SingleByteDecoder(std::uint16_t code_page) {
  constexpr std::size_t kCount = std::size(kSingleBytePages);
  static std::array<std::once_flag, kCount> once;
  static std::array<std::unique_ptr<TSingleByteDecoder>, kCount> decoders;
  std::size_t i = 0;
  while (i + 1 < kCount && kSingleBytePages[i] != code_page) ++i;
  if (kSingleBytePages[i] != code_page) i = 3;  // 1252
  std::call_once(once[i],
                 [&] { decoders[i] = std::make_unique<TSingleByteDecoder>(kSingleBytePages[i]); });
  return *decoders[i];
}

// Decodes `s` as the code page reads it into `out` (room for 2 units a byte).
std::size_t DecodeIn(std::uint16_t code_page, std::string_view s, char16_t* out) {
  if (code_page == 932) return Decoder().Decode(s, out);
  return SingleByteDecoder(code_page).Decode(s, out);
}

int CollateInCodePage(std::uint16_t code_page, std::uint32_t lcid, bool ignore_case,
                      std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (const int r = CollateAscii(lcid, ignore_case, a, b); r != 2) return r;
  }
  // Key parts are at most a few hundred bytes: decode them on the stack.
  constexpr std::size_t kStackBytes = 256;
  if (a.size() <= kStackBytes && b.size() <= kStackBytes) {
    char16_t ua[2 * kStackBytes];
    char16_t ub[2 * kStackBytes];
    const std::size_t na = DecodeIn(code_page, a, ua);
    const std::size_t nb = DecodeIn(code_page, b, ub);
    return CollateDecoded(lcid, ignore_case, ua, na, ub, nb);
  }
  std::u16string ua(2 * a.size(), u'\0');
  std::u16string ub(2 * b.size(), u'\0');
  ua.resize(DecodeIn(code_page, a, ua.data()));
  ub.resize(DecodeIn(code_page, b, ub.data()));
  return CollateDecoded(lcid, ignore_case, ua.data(), ua.size(), ub.data(), ub.size());
}

// ---------------------------------------------------------------------------
// Case tables, one per language, built under a mutex on first request.

std::uint16_t EncodeOne(char16_t u) {
  std::string bytes = Utf16ToCp932(std::u16string_view(&u, 1));
  if (bytes == "?" && u != u'?') return 0;
  if (bytes.size() == 1) return static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 2) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                      static_cast<unsigned char>(bytes[1]));
  }
  return 0;
}

// The CP932 code that `u` maps to under `language`, or 0 when the mapping has
// no single CP932 character.
std::uint16_t MapOne(char16_t u, const char* language, bool upper) {
  char16_t out[4];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = upper ? u_strToUpper(out, 4, &u, 1, language, &status)
                    : u_strToLower(out, 4, &u, 1, language, &status);
  if (U_FAILURE(status) || n != 1) return 0;
  if (out[0] == u) return 0;
  return EncodeOne(out[0]);
}

std::unique_ptr<TCaseTable> BuildCaseTable(const std::string& language) {
  const TCp932Decoder& decoder = Decoder();
  std::vector<std::uint16_t> upper(65536);
  std::vector<std::uint16_t> lower(65536);
  for (std::uint32_t code = 0; code < 65536; ++code) {
    upper[code] = lower[code] = static_cast<std::uint16_t>(code);
    char16_t u = decoder.CharOf(static_cast<std::uint16_t>(code));
    if (u == 0) continue;
    for (int dir = 0; dir < 2; ++dir) {
      bool to_upper = dir == 0;
      std::uint16_t mapped = MapOne(u, language.c_str(), to_upper);
      if (mapped == 0 && !language.empty()) mapped = MapOne(u, "", to_upper);
      if (mapped != 0) (to_upper ? upper : lower)[code] = mapped;
    }
  }
  return std::make_unique<TCaseTable>(std::move(upper), std::move(lower));
}

std::string LanguageOf(const char* icu_locale) {
  char language[ULOC_LANG_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icu_locale, language, sizeof language, &status);
  if (U_FAILURE(status)) return std::string();
  return std::string(language);
}

}  // namespace

TCaseTable::TCaseTable(std::vector<std::uint16_t> upper, std::vector<std::uint16_t> lower)
    : FUpper(std::move(upper)), FLower(std::move(lower)) {}

const char* IcuLocaleOfLcid(std::uint32_t lcid) {
  int index = IndexOfLcid(lcid);
  return index < 0 ? nullptr : kLcidLocales[static_cast<std::size_t>(index)].Icu;
}

bool CollationAvailable(std::uint32_t lcid) {
  int index = IndexOfLcid(lcid);
  return index >= 0 && SharedCollator(index, kPrimary) != nullptr;
}

void DecodeCp932ForCollation(std::string_view cp932, std::u16string& out) {
  std::size_t old = out.size();
  out.resize(old + 2 * cp932.size());
  std::size_t n = Decoder().Decode(cp932, out.data() + old);
  out.resize(old + n);
}

std::uint16_t AnsiCodePageOfLcid(std::uint32_t lcid) {
  const std::uint32_t language = lcid & 0xFFFF;
  switch (language & 0x3FF) {
    case 0x11:  // Japanese
      return 932;
    case 0x01:  // Arabic
    case 0x29:  // Farsi
      return 1256;
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
      return 1251;
    case 0x1A:  // Croatian, Serbian (Latin) and Serbian (Cyrillic)
      return language == 0x0C1A ? 1251 : 1250;
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
      return 1250;
    case 0x08:  // Greek
      return 1253;
    case 0x0D:  // Hebrew
      return 1255;
    case 0x1E:  // Thai
      return 874;
    case 0x1F:  // Turkish
      return 1254;
    case 0x25:  // Estonian
    case 0x26:  // Latvian
    case 0x27:  // Lithuanian
      return 1257;
    case 0x2A:  // Vietnamese
      return 1258;
    default:  // the Western languages
      return 1252;
  }
}

int CollateAnsi(std::uint32_t lcid, bool ignore_case, std::string_view a, std::string_view b) {
  return CollateInCodePage(AnsiCodePageOfLcid(lcid), lcid, ignore_case, a, b);
}

void DecodeAnsiForCollation(std::uint32_t lcid, std::string_view bytes, std::u16string& out) {
  std::size_t old = out.size();
  out.resize(old + 2 * bytes.size());
  out.resize(old + DecodeIn(AnsiCodePageOfLcid(lcid), bytes, out.data() + old));
}

int CollateCp932(std::uint32_t lcid, bool ignore_case, std::string_view a, std::string_view b) {
  return CollateInCodePage(932, lcid, ignore_case, a, b);
}

int CollateUtf16(std::uint32_t lcid, bool ignore_case, std::u16string_view a,
                 std::u16string_view b) {
  return CollateDecoded(lcid, ignore_case, a.data(), a.size(), b.data(), b.size());
}

const TCaseTable& CaseTableFor(std::uint32_t lcid) {
  // Fast path without the lock: one published pointer per locale slot.
  static std::array<std::atomic<const TCaseTable*>, kLocaleCount + 1> by_index{};
  int index = IndexOfLcid(lcid);
  if (index < 0) index = kRootIndex;
  const TCaseTable* table = by_index[index].load(std::memory_order_acquire);
  if (table != nullptr) return *table;

  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TCaseTable>> by_language;
  std::lock_guard<std::mutex> lock(mutex);
  std::string language = index == kRootIndex ? std::string() : LanguageOf(IcuLocaleAt(index));
  std::unique_ptr<TCaseTable>& entry = by_language[language];
  if (!entry) entry = BuildCaseTable(language);
  by_index[index].store(entry.get(), std::memory_order_release);
  return *entry;
}

}  // namespace platform
