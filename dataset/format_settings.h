// Process-wide format settings and the value conversions that use them: the
// date-time value type, date and time texts, display formats ("yyyy/mm/dd",
// "000000#", "#,##0.00") and the general decimal form of floating point
// numbers.
//
// TDateTime is the number of days since 1899-12-30 with the time of day as the
// fraction; a negative value counts days backwards while its fraction is still
// added as time of day (-1.25 is 1899-12-29 06:00). The record encodings use
// day numbers counted from 0001-01-01 (that day being 1) and milliseconds, the
// time stamp form below; 1899-12-30 is day 693594. The calendar itself (day
// numbers, times of day, timestamps) is the engine's, base/date_time.h: the
// conversions here only add the date-time value and the texts.
//
// Defaults are those of a Japanese Windows installation: short date
// "yyyy/mm/dd", long time "h:nn:ss", separators "/", ":", "." and ",", and
// Japanese month and day names. The main window sets the short date format to
// "yyyy/mm/dd" again at its first activation, so the program never depends on
// the default. The settings are meant to be changed on the user-interface
// thread before other threads read them; they are not synchronised.
//
// Numbers are parsed and printed without the C locale (a Qt program sets the
// user's locale, which would change the decimal point of printf and strtod).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace dataset {

using TDateTime = double;

struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongDateFormat;  // yyyy'年'm'月'd'日' (CP932)
  std::string ShortTimeFormat = "h:nn";
  std::string LongTimeFormat = "h:nn:ss";
  std::string TimeAMString;  // 午前
  std::string TimePMString;  // 午後
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];  // Sunday first
  std::string LongDayNames[7];
  // Two-digit years are taken within this many years before the current one.
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings (created with the defaults on first use).
TFormatSettings& FormatSettings();
// Restores the defaults (tests).
void ResetFormatSettings();

// ---- Date-time values --------------------------------------------------

// The day number of 1899-12-30, TDateTime 0.
inline constexpr std::int32_t kDateDelta = rizoda::kDayOfDelphiEpoch;
inline constexpr std::int32_t kMSecsPerDay = static_cast<std::int32_t>(rizoda::kMsPerDay);

// A date-time as the record encodings hold it: the day number (0001-01-01 is
// 1) and the milliseconds since midnight.
struct TTimeStamp {
  std::int32_t Time = 0;
  std::int32_t Date = 0;
};

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Milliseconds since 0001-01-01 00:00 (the date-time field encoding), split
// and joined as the engine does: rounded to whole milliseconds first, so a
// value less than half a millisecond before midnight is the next day; a value
// that is not finite or beyond the day range gives day 0, time 0.
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

bool IsLeapYear(int year);
// Fails (false) for a year outside 1..9999 or a day not in its month.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Fails for hour > 23, minute or second > 59, millisecond > 999.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
// Raise EConvertError on invalid parts.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A value before 0001-01-01 (a damaged record) decodes as year, month and day 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// The local date and time now; today at midnight.
TDateTime Now();
TDateTime Date();
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

// ---- Date-time texts ---------------------------------------------------

// Formats with a Delphi-style date-time format: y yy yyyy, m mm mmm mmmm
// (minutes right after an hour), d dd ddd dddd ddddd (short date) dddddd (long
// date), h hh, n nn, s ss, z zzz, t (short time), tt (long time), c (short
// date and, when the time is not midnight, long time), am/pm a/p ampm, '/'
// (date separator), ':' (time separator), quoted literals; other characters are
// copied. An empty format is "c".
std::string FormatDateTime(std::string_view format, TDateTime value);

std::string DateToStr(TDateTime value);      // ShortDateFormat
std::string TimeToStr(TDateTime value);      // LongTimeFormat
std::string DateTimeToStr(TDateTime value);  // ShortDateFormat, blank, LongTimeFormat

// Text to date-time, following the order of ShortDateFormat (year, month and
// day separated by DateSeparator; two parts are month and day of the current
// year) and the time form h:n[:s[.z]] with an optional AM/PM marker. Surrounding
// blanks are ignored. The Try forms return false; the others raise
// EConvertError with "'%s' is not a valid date." and its siblings.
bool TryStrToDate(std::string_view text, TDateTime& out);
bool TryStrToTime(std::string_view text, TDateTime& out);
bool TryStrToDateTime(std::string_view text, TDateTime& out);
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

// ---- Numbers -----------------------------------------------------------

// The shortest general form with up to 15 significant digits, using
// DecimalSeparator: fixed notation unless the value needs more than 15 integer
// digits or is below 0.0001, then "1.5E-7" / "1E20". NaN and infinities give
// "NAN", "INF", "-INF".
std::string FloatToStr(double value);

// Formats with a Delphi-style numeric format: up to three sections separated by
// ';' (positive; negative; zero), '0' a digit always shown, '#' a digit shown
// when significant, '.' the decimal separator, ',' thousands grouping, E+00 /
// E-00 scientific notation, quoted literals. Rounds half away from zero on the
// 15-digit decimal form. An empty format is FloatToStr.
std::string FormatFloat(std::string_view format, double value);

// Reads a decimal number with DecimalSeparator (optional sign, digits, fraction,
// exponent); surrounding blanks are ignored. No grouping separators.
bool TryStrToFloat(std::string_view text, double& out);
double StrToFloat(std::string_view text);  // EConvertError on failure

// Reads a decimal integer (optional sign, digits); surrounding blanks are
// ignored. Fails on overflow of 64 bits.
bool TryStrToInt64(std::string_view text, std::int64_t& out);

}  // namespace dataset
