// The locales a table file can name: the one table from which the engine's
// language drivers (names, LocaleIDs, the German phone-book order) and the
// collation service (LCID -> ICU locale) are both read, so the two can never
// disagree about which locales exist.
//
// The order is fixed and part of the engine's interface: a locale's position
// is what `LocaleIndexOfId` returns and `SortOrderNames` takes. Position 0 is
// "ANSI Standard", LocaleID 0: byte order, no collation. Positions 48 to 52 are
// the German locales, the only ones with a second sort order (SortID 1, the
// phone-book order). Names are spelled as the engine has always shown them
// ("Ukranian" included). "Spanish (Castilian)" is the traditional Spanish sort
// (ch and ll letters of their own), "Spanish (Modern)" the modern one.
//
// Constant data; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct TLocaleEntry {
  const char* Name;
  // The Windows language identifier, as a table stores it in `LocaleID`.
  std::uint16_t LocaleID;
  // The ICU locale of the default order (SortID 0); nullptr for byte order.
  const char* Icu;
  // The ICU locale of the phone-book order (SortID 1); nullptr where the
  // locale has no second order.
  const char* PhoneBookIcu;
};

// The SortID of the phone-book order; its LCID is SortID * 65536 + LocaleID.
inline constexpr std::uint16_t kPhoneBookSortId = 1;

inline constexpr TLocaleEntry kLocaleTable[] = {
    {"ANSI Standard", 0x0000, nullptr, nullptr},
    {"Afrikaans", 0x0436, "af_ZA", nullptr},
    {"Albanian", 0x041C, "sq_AL", nullptr},
    {"Arabic (Saudi Arabia)", 0x0401, "ar_SA", nullptr},
    {"Arabic (Iraq)", 0x0801, "ar_IQ", nullptr},
    {"Arabic (Egypt)", 0x0C01, "ar_EG", nullptr},
    {"Arabic (Libya)", 0x1001, "ar_LY", nullptr},
    {"Arabic (Algeria)", 0x1401, "ar_DZ", nullptr},
    {"Arabic (Morocco)", 0x1801, "ar_MA", nullptr},
    {"Arabic (Tunisia)", 0x1C01, "ar_TN", nullptr},
    {"Arabic (Oman)", 0x2001, "ar_OM", nullptr},
    {"Arabic (Yemen)", 0x2401, "ar_YE", nullptr},
    {"Arabic (Syria)", 0x2801, "ar_SY", nullptr},
    {"Arabic (Jordan)", 0x2C01, "ar_JO", nullptr},
    {"Arabic (Lebanon)", 0x3001, "ar_LB", nullptr},
    {"Arabic (Kuwait)", 0x3401, "ar_KW", nullptr},
    {"Arabic (U.A.E)", 0x3801, "ar_AE", nullptr},
    {"Arabic (Bahrain)", 0x3C01, "ar_BH", nullptr},
    {"Arabic (Qatar)", 0x4001, "ar_QA", nullptr},
    {"Basque", 0x042D, "eu_ES", nullptr},
    {"Belarusian", 0x0423, "be_BY", nullptr},
    {"Bulgarian", 0x0402, "bg_BG", nullptr},
    {"Catalan", 0x0403, "ca_ES", nullptr},
    {"Croatian", 0x041A, "hr_HR", nullptr},
    {"Czech", 0x0405, "cs_CZ", nullptr},
    {"Danish", 0x0406, "da_DK", nullptr},
    {"Dutch (Standard)", 0x0413, "nl_NL", nullptr},
    {"Dutch (Belgian)", 0x0813, "nl_BE", nullptr},
    {"English (USA)", 0x0409, "en_US", nullptr},
    {"English (UK)", 0x0809, "en_GB", nullptr},
    {"English (Australian)", 0x0C09, "en_AU", nullptr},
    {"English (Canadian)", 0x1009, "en_CA", nullptr},
    {"English (New Zealand)", 0x1409, "en_NZ", nullptr},
    {"English (Irish)", 0x1809, "en_IE", nullptr},
    {"English (South Africa)", 0x1C09, "en_ZA", nullptr},
    {"English (Jamaica)", 0x2009, "en_JM", nullptr},
    {"English (Caribbean)", 0x2409, "en_029", nullptr},
    {"English (Belize)", 0x2809, "en_BZ", nullptr},
    {"English (Trinidad)", 0x2C09, "en_TT", nullptr},
    {"Estonian", 0x0425, "et_EE", nullptr},
    {"Faeroese", 0x0438, "fo_FO", nullptr},
    {"Farsi", 0x0429, "fa_IR", nullptr},
    {"Finnish", 0x040B, "fi_FI", nullptr},
    {"French (Standard)", 0x040C, "fr_FR", nullptr},
    {"French (Belgian)", 0x080C, "fr_BE", nullptr},
    {"French (Canadian)", 0x0C0C, "fr_CA", nullptr},
    {"French (Swiss)", 0x100C, "fr_CH", nullptr},
    {"French (Luxembourg)", 0x140C, "fr_LU", nullptr},
    {"German (Standard)", 0x0407, "de_DE", "de_DE@collation=phonebook"},
    {"German (Swiss)", 0x0807, "de_CH", "de_CH@collation=phonebook"},
    {"German (Austrian)", 0x0C07, "de_AT", "de_AT@collation=phonebook"},
    {"German (Luxembourg)", 0x1007, "de_LU", "de_LU@collation=phonebook"},
    {"German (Liechtenstein)", 0x1407, "de_LI", "de_LI@collation=phonebook"},
    {"Greek", 0x0408, "el_GR", nullptr},
    {"Hebrew", 0x040D, "he_IL", nullptr},
    {"Hungarian", 0x040E, "hu_HU", nullptr},
    {"Icelandic", 0x040F, "is_IS", nullptr},
    {"Indonesian", 0x0421, "id_ID", nullptr},
    {"Italian (Standard)", 0x0410, "it_IT", nullptr},
    {"Italian (Swiss)", 0x0810, "it_CH", nullptr},
    {"Latvian", 0x0426, "lv_LV", nullptr},
    {"Lithuanian", 0x0427, "lt_LT", nullptr},
    {"Norwegian (Bokmal)", 0x0414, "nb_NO", nullptr},
    {"Norwegian (Nynorsk)", 0x0814, "nn_NO", nullptr},
    {"Polish", 0x0415, "pl_PL", nullptr},
    {"Portuguese (Standard)", 0x0816, "pt_PT", nullptr},
    {"Portuguese (Brazilian)", 0x0416, "pt_BR", nullptr},
    {"Romanian", 0x0418, "ro_RO", nullptr},
    {"Russian", 0x0419, "ru_RU", nullptr},
    {"Serbian (Latin)", 0x081A, "sr_Latn_RS", nullptr},
    {"Serbian (Cyrillic)", 0x0C1A, "sr_Cyrl_RS", nullptr},
    {"Slovak", 0x041B, "sk_SK", nullptr},
    {"Slovenian", 0x0424, "sl_SI", nullptr},
    {"Spanish (Castilian)", 0x040A, "es_ES@collation=traditional", nullptr},
    {"Spanish (Mexican)", 0x080A, "es_MX", nullptr},
    {"Spanish (Modern)", 0x0C0A, "es_ES", nullptr},
    {"Spanish (Guatemala)", 0x100A, "es_GT", nullptr},
    {"Spanish (Costa Rica)", 0x140A, "es_CR", nullptr},
    {"Spanish (Panama)", 0x180A, "es_PA", nullptr},
    {"Spanish (Dominican Republic)", 0x1C0A, "es_DO", nullptr},
    {"Spanish (Venezuela)", 0x200A, "es_VE", nullptr},
    {"Spanish (Colombia)", 0x240A, "es_CO", nullptr},
    {"Spanish (Peru)", 0x280A, "es_PE", nullptr},
    {"Spanish (Argentina)", 0x2C0A, "es_AR", nullptr},
    {"Spanish (Ecuador)", 0x300A, "es_EC", nullptr},
    {"Spanish (Chile)", 0x340A, "es_CL", nullptr},
    {"Spanish (Uruguay)", 0x380A, "es_UY", nullptr},
    {"Spanish (Paraguay)", 0x3C0A, "es_PY", nullptr},
    {"Spanish (Bolivia)", 0x400A, "es_BO", nullptr},
    {"Spanish (El Salvador)", 0x440A, "es_SV", nullptr},
    {"Spanish (Honduras)", 0x480A, "es_HN", nullptr},
    {"Spanish (Nicaragua)", 0x4C0A, "es_NI", nullptr},
    {"Spanish (Puerto Rico)", 0x500A, "es_PR", nullptr},
    {"Swedish (Standard)", 0x041D, "sv_SE", nullptr},
    {"Swedish (Finland)", 0x081D, "sv_FI", nullptr},
    {"Thai", 0x041E, "th_TH", nullptr},
    {"Turkish", 0x041F, "tr_TR", nullptr},
    {"Ukranian", 0x0422, "uk_UA", nullptr},
    {"Vietnamese", 0x042A, "vi_VN", nullptr},
};

inline constexpr std::size_t kLocaleTableSize = sizeof kLocaleTable / sizeof kLocaleTable[0];

}  // namespace platform
