// The engine's readers and writers of literal texts: the text forms of
// default, minimum and maximum values of fields, the date and time texts of
// filter expressions, and the texts CAST produces.
//
// Text forms read:
//   date       "year-month-day", three decimal integers (a valid calendar date,
//              years 1..9999);
//   time       "h:m[:s[.ms]]", decimal integers, with "AM" or "PM" anywhere in
//              the text in any letter case (12 AM is hour 0; PM adds 12 to the
//              hours 1..11);
//   timestamp  a date and a time separated by a blank; without a blank, a time
//              when the text contains ":", else a date (midnight). A time alone
//              lies on 1899-12-30.
//   boolean    "TRUE" or "FALSE", any letter case;
//   integers   optional sign and decimal digits, within the type's range;
//   float      a decimal number with "." as separator whatever the locale, with
//              an optional exponent;
//   BCD        "[+|-]digits[.digits]" within the fixed-point range.
// Blanks around every text are ignored. The writers always use "." as decimal
// separator. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rizoda {

bool ReadDateText(std::string_view text, std::int32_t& day_number);
bool ReadTimeText(std::string_view text, std::int32_t& ms_of_day);
bool ReadTimestampText(std::string_view text, double& timestamp);
bool ReadBooleanText(std::string_view text, bool& value);
// A decimal integer within [min_value, max_value].
bool ReadIntegerText(std::string_view text, std::int64_t min_value, std::int64_t max_value,
                     std::int64_t& value);
// A finite decimal number ("1.5", "-2", ".5", "1.5E3", "2e-3").
bool ReadFloatText(std::string_view text, double& value);
// A fixed-point decimal as currency (ten-thousandths), rounded half away from
// zero beyond four decimals.
bool ReadBcdText(std::string_view text, std::int64_t& currency);

// The range of an integer type code (smallint, integer, word, largeint); false
// for other types.
bool IntegerTypeRange(std::uint8_t type, std::int64_t& min_value, std::int64_t& max_value);

// True when `text` is a valid default, minimum or maximum text for a field of
// type code `type`: empty, or readable as that type ("CURRENT_DATE",
// "CURRENT_TIME" and "CURRENT_TIMESTAMP" where they apply). Strings, bytes,
// BLOBs and unknown types accept any text.
bool IsValidFieldText(std::uint8_t type, std::string_view text);

// Which moment keyword a text is (compared case-insensitively, blanks around
// ignored).
enum class TMomentKeyword { kNone, kCurrentDate, kCurrentTime, kCurrentTimestamp };
TMomentKeyword MomentKeywordOf(std::string_view text);

// Writers.
// "YYYY-MM-DD", zero-padded to 4, 2 and 2 digits.
std::string FormatDateText(std::int32_t day_number);
// "HH:MM" on the 24-hour clock, then ":SS" when the seconds or milliseconds are
// not 0, then "." and the milliseconds unpadded when they are not 0, so the
// text always reads back as the same time.
std::string FormatTimeText(std::int32_t ms_of_day);
// The date, a blank and the time.
std::string FormatTimestampText(double timestamp);
// General format with up to 15 significant digits and "." ("2.5", "1E20",
// "1.5E-10", "0.001").
std::string FormatFloatText(double value);

}  // namespace rizoda
