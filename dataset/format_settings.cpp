/*
 * Holds the process-wide format settings and the date-time conversions and texts built on them.
 * FormatSettings returns one function-local static built by MakeDefaults; every formatter and
 * parser here reads it on each call, so a change affects all later conversions, and
 * ResetFormatSettings restores the defaults. A TDateTime is a count of days plus a fraction of a
 * day, converted to and from TTimeStamp (engine day number shifted by kDateDelta, plus
 * milliseconds) through the rizoda routines. FormatDateTime walks a format string token by token,
 * and the Try parsers scan a date, then a time, with only blanks allowed after them.
 */
#include "dataset/format_settings.h"

#include <cmath>
#include <cstdio>

#include "base/database_error.h"
#include "base/date_time.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"
#include "platform/cp932.h"
#include "platform/local_time.h"

namespace dataset {

namespace {

TFormatSettings MakeDefaults() {
  // Only the long date format, the AM/PM strings and the month and day names are set here, each
  // through platform::Sjis; the long month names repeat the short ones. Other settings keep their
  // initial values from TFormatSettings.
  TFormatSettings s;
  s.LongDateFormat = platform::Sjis("yyyy'年'm'月'd'日'");
  s.TimeAMString = platform::Sjis("午前");
  s.TimePMString = platform::Sjis("午後");
  for (int m = 0; m < 12; ++m) {
    s.ShortMonthNames[m] = platform::Sjis(std::to_string(m + 1) + "月");
    s.LongMonthNames[m] = s.ShortMonthNames[m];
  }
  static const char* const kDays[7] = {"日", "月", "火", "水", "木", "金", "土"};
  for (int d = 0; d < 7; ++d) {
    s.ShortDayNames[d] = platform::Sjis(kDays[d]);
    s.LongDayNames[d] = platform::Sjis(std::string(kDays[d]) + "曜日");
  }
  return s;
}

int CurrentYear() {
  return platform::LocalNow().Year;
}

}  // namespace

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = MakeDefaults();
  return settings;
}

void ResetFormatSettings() {
  FormatSettings() = MakeDefaults();
}

// ---- Date-time values --------------------------------------------------

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Values from damaged records must not overflow the conversions below.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e7) return TTimeStamp{};
  const double whole = std::trunc(value);
  // The fraction comes from the absolute value, so a negative value's time counts forward from the
  // start of its day, which TimeStampToDateTime undoes. Example: -1.25 gives whole -1 and
  // 21,600,000 ms.
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * kMSecsPerDay));
  std::int64_t date = kDateDelta + static_cast<std::int64_t>(whole);
  if (ms >= kMSecsPerDay) {  // rounded up to midnight: the next calendar day
    ms -= kMSecsPerDay;
    date += 1;
  }
  return TTimeStamp{static_cast<std::int32_t>(ms), static_cast<std::int32_t>(date)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const double day = static_cast<double>(stamp.Date) - kDateDelta;
  const double time = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Negative days subtract the time, so the pair round-trips: day -1 with 6 hours gives -1.25
  // again.
  return day >= 0 ? day + time : day - time;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return rizoda::EncodeTimestamp(stamp.Date, stamp.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp stamp;
  rizoda::DecodeTimestamp(msecs, stamp.Date, stamp.Time);
  return stamp;
}

bool IsLeapYear(int year) {
  return rizoda::IsLeapYear(year);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  std::int32_t day_number = 0;
  if (!rizoda::TryEncodeDate(year, month, day, day_number)) return false;
  // The engine's day numbers shift by kDateDelta into TDateTime days, and times become fractions
  // of kMSecsPerDay: 12:00 is 43,200,000 ms, i.e. 0.5.
  out = static_cast<double>(day_number - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  std::int32_t ms = 0;
  if (!rizoda::TryEncodeTime(hour, minute, second, msec, ms)) return false;
  out = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out;
  // Unlike TryEncodeDate, this raises EConvertError, with the parts written as "y-m-d" in the
  // message.
  if (!TryEncodeDate(year, month, day, out)) {
    char text[40];
    std::snprintf(text, sizeof text, "%d-%d-%d", year, month, day);
    throw EConvertError(Format(msg::kInvalidDate, {text}));
  }
  return out;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime out;
  if (!TryEncodeTime(hour, minute, second, msec, out)) {
    char text[40];
    std::snprintf(text, sizeof text, "%d:%d:%d.%d", hour, minute, second, msec);
    throw EConvertError(Format(msg::kInvalidTime, {text}));
  }
  return out;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const std::int32_t day_number = DateTimeToTimeStamp(value).Date;
  if (day_number <= 0) {  // before 0001-01-01: no date
    year = month = day = 0;
    return;
  }
  const rizoda::TDateParts parts = rizoda::DecodeDate(day_number);
  year = parts.Year;
  month = parts.Month;
  day = parts.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const rizoda::TTimeParts parts = rizoda::DecodeTime(DateTimeToTimeStamp(value).Time);
  hour = parts.Hour;
  minute = parts.Minute;
  second = parts.Second;
  msec = parts.Millisecond;
}

TDateTime Now() {
  const platform::TLocalDateTime t = platform::LocalNow();
  TDateTime date = 0, time = 0;
  // The Try results are ignored; a part that fails to encode contributes 0.
  TryEncodeDate(t.Year, t.Month, t.Day, date);
  TryEncodeTime(t.Hour, t.Minute, t.Second, t.Millisecond, time);
  return date + time;
}

TDateTime Date() {
  return std::floor(Now());
}

int DayOfWeek(TDateTime value) {
  // The engine counts from Monday.
  return rizoda::DayOfWeek(DateTimeToTimeStamp(value).Date) % 7 + 1;
}

// ---- Date-time texts ---------------------------------------------------

namespace {

struct TDateTimeParts {
  int year, month, day, hour, minute, second, msec, dow;
};

std::string Pad(int value, int width) {
  char buf[16];
  // Zero-pads to width, but wider values print in full: Pad(7, 2) gives "07" and Pad(123, 2) gives
  // "123".
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

bool HasAmPm(std::string_view f) {
  // The whole format is checked for a marker before formatting starts, because an 'h' may come
  // before its am/pm marker. Quoted text and the byte after a double-byte lead byte are skipped,
  // so they cannot match.
  char quote = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (platform::IsLeadByte(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if ((c == 'a' || c == 'A') &&
        (StartsWithText(f.substr(i), "am/pm", true) || StartsWithText(f.substr(i), "a/p", true) ||
         StartsWithText(f.substr(i), "ampm", true)))
      return true;
  }
  return false;
}

std::size_t RunLength(std::string_view f, std::size_t i) {
  // Counts repeats of the letter at i, ignoring case: "yyyy" gives 4 and "Mm" gives 2.
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
  std::size_t n = 1;
  while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == c) ++n;
  return n;
}

void AppendFormatted(std::string& out, std::string_view f, const TDateTimeParts& p, TDateTime value,
                     int depth);

void AppendAmPm(std::string& out, std::string_view f, std::size_t& i, const TDateTimeParts& p) {
  const TFormatSettings& fs = FormatSettings();
  std::string_view rest = f.substr(i);
  const bool pm = p.hour >= 12;
  // am/pm and a/p copy the matching half of the format text itself, keeping its case: "AM/PM" at
  // 15:00 gives "PM" and "a/p" gives "p". ampm uses the settings' strings, and a lone 'a' is
  // copied literally.
  if (StartsWithText(rest, "am/pm", true)) {
    std::string_view token = rest.substr(pm ? 3 : 0, 2);
    out += token;
    i += 5;
  } else if (StartsWithText(rest, "a/p", true)) {
    out += rest[pm ? 2 : 0];
    i += 3;
  } else if (StartsWithText(rest, "ampm", true)) {
    out += pm ? fs.TimePMString : fs.TimeAMString;
    i += 4;
  } else {
    out += f[i++];
  }
}

void AppendFormatted(std::string& out, std::string_view f, const TDateTimeParts& p, TDateTime value,
                     int depth) {
  if (depth > 3) return;  // nested standard formats referring to themselves
  const TFormatSettings& fs = FormatSettings();
  const bool twelve = HasAmPm(f);
  // Set by an hour token so that a following m or mm prints minutes: "hh:mm" gives minutes, while
  // "mm/dd" gives the month. Letter tokens clear it, while separators and other literals leave it
  // set.
  bool after_hour = false;
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const auto uc = static_cast<unsigned char>(c);
    // A lead byte is copied together with the byte after it, so that byte is never read as a
    // format letter.
    if (platform::IsLeadByte(uc) && i + 1 < f.size()) {
      out.append(f.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t end = f.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? f.size() : end;
      out.append(f.substr(i + 1, stop - i - 1));
      // The closing quote is skipped too; an unclosed quote consumes the rest of the format.
      i = stop == f.size() ? stop : stop + 1;
      continue;
    }
    const char lc = static_cast<char>(std::tolower(uc));
    std::size_t n = (lc >= 'a' && lc <= 'z') ? RunLength(f, i) : 1;
    switch (lc) {
      case 'y':
        // y and yy give the two-digit year; three or more y give four digits and consume the whole
        // run, so "yyyyy" prints the year once.
        out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
        after_hour = false;
        break;
      case 'm':
        if (after_hour && n <= 2) {
          out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
        } else if (n == 1) {
          out += std::to_string(p.month);
        } else if (n == 2) {
          out += Pad(p.month, 2);
        } else if (n == 3) {
          out += fs.ShortMonthNames[p.month - 1];
        } else {
          // Runs longer than four count as mmmm, and the letters left over are read again as a new
          // token on the next pass.
          n = 4;
          out += fs.LongMonthNames[p.month - 1];
        }
        after_hour = false;
        break;
      case 'd':
        if (n == 1)
          out += std::to_string(p.day);
        else if (n == 2)
          out += Pad(p.day, 2);
        else if (n == 3)
          out += fs.ShortDayNames[p.dow - 1];
        else if (n == 4)
          out += fs.LongDayNames[p.dow - 1];
        else if (n == 5)
          AppendFormatted(out, fs.ShortDateFormat, p, value, depth + 1);
        else {
          n = 6;
          AppendFormatted(out, fs.LongDateFormat, p, value, depth + 1);
        }
        after_hour = false;
        break;
      case 'h': {
        n = std::min<std::size_t>(n, 2);
        int h = p.hour;
        // When the format has an am/pm marker, hours 0 and 12 both show as 12: 0:30 shows 12 and
        // 13:30 shows 1.
        if (twelve) {
          h %= 12;
          if (h == 0) h = 12;
        }
        out += n == 1 ? std::to_string(h) : Pad(h, 2);
        after_hour = true;
        break;
      }
      case 'n':
        n = std::min<std::size_t>(n, 2);
        out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
        after_hour = false;
        break;
      case 's':
        n = std::min<std::size_t>(n, 2);
        out += n == 1 ? std::to_string(p.second) : Pad(p.second, 2);
        after_hour = false;
        break;
      case 'z':
        // z prints milliseconds unpadded and zzz pads them to three digits; zz is read as z twice.
        n = n >= 3 ? 3 : 1;
        out += n == 1 ? std::to_string(p.msec) : Pad(p.msec, 3);
        after_hour = false;
        break;
      case 't':
        n = std::min<std::size_t>(n, 2);
        AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, value, depth + 1);
        after_hour = false;
        break;
      case 'c':
        n = 1;
        AppendFormatted(out, fs.ShortDateFormat, p, value, depth + 1);
        // The time part is added only when some of hour, minute, second or millisecond is
        // non-zero, so a value at exact midnight shows the date alone.
        if (p.hour || p.minute || p.second || p.msec) {
          out += ' ';
          AppendFormatted(out, fs.LongTimeFormat, p, value, depth + 1);
        }
        after_hour = false;
        break;
      case 'a':
        AppendAmPm(out, f, i, p);
        // AppendAmPm has already advanced i, so the shared i += n is skipped.
        continue;
      case '/':
        out += fs.DateSeparator;
        break;
      case ':':
        out += fs.TimeSeparator;
        break;
      default:
        n = 1;
        out += c;
        break;
    }
    i += n;
  }
}

TDateTimeParts Split(TDateTime value) {
  TDateTimeParts p{};
  DecodeDate(value, p.year, p.month, p.day);
  DecodeTime(value, p.hour, p.minute, p.second, p.msec);
  p.dow = DayOfWeek(value);
  if (p.month == 0) p.month = 1;  // outside the calendar: keep names in range
  return p;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  // An empty format means "c": the short date, with the long time unless the time is midnight.
  AppendFormatted(out, format.empty() ? std::string_view("c") : format, Split(value), value, 0);
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().LongTimeFormat, value);
}

std::string DateTimeToStr(TDateTime value) {
  const TFormatSettings& fs = FormatSettings();
  // Always appends the long time, even at midnight, unlike the 'c' token.
  return FormatDateTime(fs.ShortDateFormat, value) + " " + FormatDateTime(fs.LongTimeFormat, value);
}

namespace {

// Reads up to 4 digits at `i`; false when there is none.
bool ScanNumber(std::string_view s, std::size_t& i, int& value, int& digits) {
  value = 0;
  digits = 0;
  // Stops after nine digits, which keeps value within int. digits tells callers how many were
  // read, for two-digit years and millisecond scaling.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9) {
    value = value * 10 + (s[i] - '0');
    ++i;
    ++digits;
  }
  return digits > 0;
}

void SkipBlanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// The order of year, month and day in the short date format: "YMD", "MDY"...
std::string DateOrder() {
  std::string order;
  // Takes the first appearance of Y, M and D in the short date format, case ignored: "yyyy/mm/dd"
  // gives "YMD" and "m/d/yy" gives "MDY". A format lacking any of the three falls back to "YMD".
  for (char c : FormatSettings().ShortDateFormat) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u == 'Y' || u == 'M' || u == 'D') && order.find(u) == std::string::npos) order += u;
  }
  return order.size() == 3 ? order : "YMD";
}

bool ScanDate(std::string_view s, std::size_t& i, TDateTime& out) {
  const char sep = FormatSettings().DateSeparator;
  int n[3] = {0, 0, 0}, d[3] = {0, 0, 0};
  int count = 0;
  SkipBlanks(s, i);
  while (count < 3) {
    if (!ScanNumber(s, i, n[count], d[count])) return false;
    ++count;
    // Reads two or three numbers joined by the date separator. A third number is not sought after
    // the third, and any other character ends the date.
    if (i < s.size() && s[i] == sep && count < 3) {
      ++i;
      continue;
    }
    break;
  }
  if (count < 2) return false;
  std::string order = DateOrder();
  int year = 0, month = 0, day = 0, year_digits = 4;
  if (count == 2) {
    // With two numbers the year is dropped from the order and the current year is used: with order
    // "YMD", "3/15" gives March 15 of this year.
    order.erase(order.find('Y'), 1);
    year = CurrentYear();
  }
  for (int k = 0; k < count; ++k) {
    switch (order[k]) {
      case 'Y':
        year = n[k];
        year_digits = d[k];
        break;
      case 'M':
        month = n[k];
        break;
      default:
        day = n[k];
        break;
    }
  }
  // Only a three-part date whose year has one or two digits is windowed into the hundred years
  // starting at threshold. With a threshold of 1980, "25" becomes 1925 and then 2025, while "85"
  // becomes 1985.
  if (year_digits <= 2 && count == 3) {
    const int threshold = CurrentYear() - FormatSettings().TwoDigitYearCenturyWindow;
    year += threshold / 100 * 100;
    if (year < threshold) year += 100;
  }
  return TryEncodeDate(year, month, day, out);
}

bool ScanAmPm(std::string_view s, std::size_t& i, int& which) {
  const TFormatSettings& fs = FormatSettings();
  // Blanks are skipped even when no marker follows. The match tries "AM", then TimeAMString, then
  // the same for PM, case ignored; which becomes 1 for AM and 2 for PM. Empty strings are passed
  // over.
  SkipBlanks(s, i);
  std::string_view rest = s.substr(i);
  const std::string_view am[] = {"AM", fs.TimeAMString};
  const std::string_view pm[] = {"PM", fs.TimePMString};
  for (auto a : am)
    if (!a.empty() && StartsWithText(rest, a, true)) {
      i += a.size();
      which = 1;
      return true;
    }
  for (auto p : pm)
    if (!p.empty() && StartsWithText(rest, p, true)) {
      i += p.size();
      which = 2;
      return true;
    }
  return false;
}

bool ScanTime(std::string_view s, std::size_t& i, TDateTime& out) {
  const char sep = FormatSettings().TimeSeparator;
  int ampm = 0;
  ScanAmPm(s, i, ampm);  // a marker may lead ("午後 3:00")
  SkipBlanks(s, i);
  int h = 0, m = 0, sec = 0, ms = 0, digits = 0;
  // Hours and minutes are required; seconds, and a fraction after the decimal separator, are
  // optional.
  if (!ScanNumber(s, i, h, digits)) return false;
  if (i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ScanNumber(s, i, m, digits)) return false;
  if (i < s.size() && s[i] == sep) {
    ++i;
    if (!ScanNumber(s, i, sec, digits)) return false;
    if (i < s.size() && s[i] == FormatSettings().DecimalSeparator) {
      ++i;
      // The fraction takes at most three digits and is scaled to milliseconds: ".5" gives 500 and
      // ".05" gives 50.
      if (!ScanNumber(s, i, ms, digits) || digits > 3) return false;
      for (; digits < 3; ++digits) ms *= 10;
    }
  }
  if (ampm == 0) ScanAmPm(s, i, ampm);
  // With a marker, hours must be 1 to 12: 12 AM becomes 0, 3 PM becomes 15, and 12 PM stays 12.
  if (ampm != 0) {
    if (h < 1 || h > 12) return false;
    if (ampm == 1 && h == 12) h = 0;
    if (ampm == 2 && h != 12) h += 12;
  }
  return TryEncodeTime(h, m, sec, ms, out);
}

bool AtEnd(std::string_view s, std::size_t i) {
  SkipBlanks(s, i);
  return i == s.size();
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& out) {
  std::size_t i = 0;
  // AtEnd allows trailing blanks only, so "2024/1/2 x" fails.
  return ScanDate(text, i, out) && AtEnd(text, i);
}

bool TryStrToTime(std::string_view text, TDateTime& out) {
  std::size_t i = 0;
  return ScanTime(text, i, out) && AtEnd(text, i);
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  std::size_t i = 0;
  TDateTime date = 0, time = 0;
  if (ScanDate(text, i, date)) {
    if (AtEnd(text, i)) {
      out = date;
      return true;
    }
    if (!ScanTime(text, i, time) || !AtEnd(text, i)) return false;
    // Negative dates subtract the time, matching the sign rule of TimeStampToDateTime.
    out = date >= 0 ? date + time : date - time;
    return true;
  }
  // ScanDate may have advanced i before failing, so the time-only scan restarts from the
  // beginning; a bare time gives a value with day 0.
  i = 0;
  if (ScanTime(text, i, time) && AtEnd(text, i)) {
    out = time;
    return true;
  }
  return false;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime out;
  if (!TryStrToDate(text, out)) throw EConvertError(Format(msg::kInvalidDate, {text}));
  return out;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime out;
  if (!TryStrToTime(text, out)) throw EConvertError(Format(msg::kInvalidTime, {text}));
  return out;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime out;
  if (!TryStrToDateTime(text, out)) throw EConvertError(Format(msg::kInvalidDateTime, {text}));
  return out;
}

}  // namespace dataset
