/*
 * Parses and formats literal texts with a few local helpers. TrimBlanks and Split cut a text into
 * parts, and ReadSmallNumber reads each unsigned calendar part. The date-time encoders then decide
 * whether those parts form a valid date or time. The integer and float readers rely on
 * std::from_chars, after removing a leading plus it does not accept, and the BCD reader defers to
 * TextToCurrency. IsValidFieldText dispatches on the field type code to these readers. The writers
 * decode through the same date-time module, print with snprintf, then shorten the time and
 * exponent forms.
 */
#include "engine/storage/literal_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/bcd.h"
#include "engine/storage/data_file_layout.h"
#include "base/date_time.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// Only the space character counts as a blank here; a tab stays in the text and makes the later
// parse fail.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// ASCII only; bytes of double-byte characters and every other non-letter pass through unchanged.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// An unsigned decimal of 1..9 digits (enough for every calendar part).
bool ReadSmallNumber(std::string_view s, int& value) {
  // Nine digits at most keep v within a 32-bit int (999,999,999 is the largest). No sign is
  // accepted, so "-1" fails.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// Splits `s` at every `sep`.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  // n separators give n+1 parts and empty parts are kept, so "1--5" yields "1", "" and "5", and
  // the empty middle part then fails ReadSmallNumber.
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Finds "AM" or "PM" in any letter case; returns its position or npos.
std::size_t FindMeridiem(std::string_view s, bool& pm) {
  // Returns the first "AM" or "PM" pair; `pm` is left untouched when none is found.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const char a = UpperAscii(s[i]);
    if ((a == 'A' || a == 'P') && UpperAscii(s[i + 1]) == 'M') {
      pm = a == 'P';
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool ReadDateText(std::string_view text, std::int32_t& day_number) {
  const std::vector<std::string_view> parts = Split(TrimBlanks(text), '-');
  int year = 0, month = 0, day = 0;
  // Exactly three numeric parts; whether they form a valid date is left to TryEncodeDate.
  if (parts.size() != 3 || !ReadSmallNumber(parts[0], year) || !ReadSmallNumber(parts[1], month) ||
      !ReadSmallNumber(parts[2], day)) {
    return false;
  }
  return TryEncodeDate(year, month, day, day_number);
}

bool ReadTimeText(std::string_view text, std::int32_t& ms_of_day) {
  // Copied into a std::string because the meridiem is erased from it in place.
  std::string rest(TrimBlanks(text));
  bool pm = false;
  const std::size_t meridiem = FindMeridiem(rest, pm);
  const bool has_meridiem = meridiem != std::string_view::npos;
  if (has_meridiem) rest.erase(meridiem, 2);
  // Trimmed again so the blank before the removed marker goes too: "10:30 PM" becomes "10:30".
  const std::vector<std::string_view> parts = Split(TrimBlanks(rest), ':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (!ReadSmallNumber(parts[0], hour) || !ReadSmallNumber(parts[1], minute)) return false;
  if (parts.size() == 3) {
    const std::vector<std::string_view> sec = Split(parts[2], '.');
    // The digits after the point are read as a whole count of milliseconds, so "05.7" is 5 s and 7
    // ms, matching FormatTimeText, which writes milliseconds unpadded.
    if (sec.size() > 2 || !ReadSmallNumber(sec[0], second)) return false;
    if (sec.size() == 2 && !ReadSmallNumber(sec[1], ms)) return false;
  }
  if (has_meridiem) {
    // 12 AM becomes 0 and 1..11 PM gain 12. 12 PM stays 12, and every other hour passes unchanged
    // to TryEncodeTime, which judges the range.
    if (!pm && hour == 12) hour = 0;
    if (pm && hour >= 1 && hour <= 11) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, ms, ms_of_day);
}

bool ReadTimestampText(std::string_view text, double& timestamp) {
  text = TrimBlanks(text);
  std::int32_t day = 0;
  std::int32_t ms = 0;
  // The first blank separates the date from the time.
  const std::size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    if (!ReadDateText(text.substr(0, blank), day) || !ReadTimeText(text.substr(blank + 1), ms)) {
      return false;
    }
  } else if (text.find(':') != std::string_view::npos) {
    if (!ReadTimeText(text, ms)) return false;
    // A time alone is placed on the epoch day; a date alone keeps ms at 0, midnight.
    day = kDayOfDelphiEpoch;
  } else if (!ReadDateText(text, day)) {
    return false;
  }
  timestamp = EncodeTimestamp(day, ms);
  return true;
}

bool ReadBooleanText(std::string_view text, bool& value) {
  text = TrimBlanks(text);
  if (platform::SameTextAscii(text, "TRUE")) {
    value = true;
    return true;
  }
  if (platform::SameTextAscii(text, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

bool ReadIntegerText(std::string_view text, std::int64_t min_value, std::int64_t max_value,
                     std::int64_t& value) {
  text = TrimBlanks(text);
  // from_chars accepts a leading minus but not a plus, so one plus is removed here; "+-5" and
  // "++5" are both refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty() || text.front() == '+') return false;
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
  // An int64 overflow makes from_chars report an error, and the type range is checked after that.
  // Example: "+40000" with the smallint range reads 40000, which is above 32767, so it fails.
  if (ec != std::errc() || ptr != end || v < min_value || v > max_value) return false;
  value = v;
  return true;
}

bool ReadFloatText(std::string_view text, double& value) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::string_view body = text;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  // Only digits, one point and an exponent: from_chars would also take "inf",
  // "nan" and hexadecimal forms.
  if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
    return false;
  }
  double v = 0;
  const char* end = text.data() + text.size();
  // After the checks above the text may still start with one minus, which from_chars accepts; a
  // value that does not fit in a double is rejected by the checks below.
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ReadBcdText(std::string_view text, std::int64_t& currency) {
  // Sign, digits and rounding are all left to TextToCurrency.
  return TextToCurrency(text, currency);
}

bool IntegerTypeRange(std::uint8_t type, std::int64_t& min_value, std::int64_t& max_value) {
  switch (type) {
    case kTypeSmallint:
      min_value = -32768;
      max_value = 32767;
      return true;
    case kTypeWord:
      min_value = 0;
      max_value = 65535;
      return true;
    case kTypeInteger:
      min_value = std::numeric_limits<std::int32_t>::min();
      max_value = std::numeric_limits<std::int32_t>::max();
      return true;
    case kTypeLargeint:
      min_value = std::numeric_limits<std::int64_t>::min();
      max_value = std::numeric_limits<std::int64_t>::max();
      return true;
    default:
      return false;
  }
}

TMomentKeyword MomentKeywordOf(std::string_view text) {
  text = TrimBlanks(text);
  if (platform::SameTextAscii(text, "CURRENT_DATE")) return TMomentKeyword::kCurrentDate;
  if (platform::SameTextAscii(text, "CURRENT_TIME")) return TMomentKeyword::kCurrentTime;
  if (platform::SameTextAscii(text, "CURRENT_TIMESTAMP")) return TMomentKeyword::kCurrentTimestamp;
  return TMomentKeyword::kNone;
}

bool IsValidFieldText(std::uint8_t type, std::string_view text) {
  // An empty text passes whatever the type.
  if (text.empty()) return true;
  const TMomentKeyword moment = MomentKeywordOf(text);
  std::int32_t i32 = 0;
  std::int64_t i64 = 0, lo = 0, hi = 0;
  double d = 0;
  bool b = false;
  switch (type) {
    case kTypeDate:
      // Dates and times accept only their own keyword, while a timestamp accepts any of the three.
      return moment == TMomentKeyword::kCurrentDate || ReadDateText(text, i32);
    case kTypeTime:
      return moment == TMomentKeyword::kCurrentTime || ReadTimeText(text, i32);
    case kTypeTimestamp:
      return moment != TMomentKeyword::kNone || ReadTimestampText(text, d);
    case kTypeBoolean:
      return ReadBooleanText(text, b);
    case kTypeSmallint:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeint:
      // The return value is not needed, because every case that reaches here is an integer type.
      IntegerTypeRange(type, lo, hi);
      return ReadIntegerText(text, lo, hi, i64);
    case kTypeFloat:
      return ReadFloatText(text, d);
    case kTypeBCD:
      return ReadBcdText(text, i64);
    default:
      return true;
  }
}

std::string FormatDateText(std::int32_t day_number) {
  const TDateParts p = DecodeDate(day_number);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::string FormatTimeText(std::int32_t ms_of_day) {
  const TTimeParts p = DecodeTime(ms_of_day);
  char buf[32];
  // n counts the characters written so far, so each later part appends after them. Example: 9 h 5
  // min 0 s 7 ms gives "09:05", then ":00", then ".7".
  int n = std::snprintf(buf, sizeof buf, "%02d:%02d", p.Hour, p.Minute);
  if (p.Second != 0 || p.Millisecond != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ":%02d", p.Second);
  }
  if (p.Millisecond != 0) {
    std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%d", p.Millisecond);
  }
  return buf;
}

std::string FormatTimestampText(double timestamp) {
  std::int32_t day = 0, ms = 0;
  DecodeTimestamp(timestamp, day, ms);
  return FormatDateText(day) + " " + FormatTimeText(ms);
}

std::string FormatFloatText(double value) {
  // NaN and the infinities get fixed words before any formatting.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string text(buf);
  // printf writes "1E+20" and "1E-05"; the engine writes "1E20" and "1E-5".
  const std::size_t e = text.find('E');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

}  // namespace rizoda
