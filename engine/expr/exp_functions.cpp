// The functions of filter expressions (part of TExpEvaluator).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_value.h"
#include "engine/expr/text_words.h"
#include "base/bcd.h"
#include "base/date_time.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// Gives the byte length of the character that starts at `i`: 2 for a lead byte followed by another
// byte, otherwise 1. A lead byte in the last position therefore counts as one byte.
std::size_t CharLengthAt(std::string_view s, std::size_t i) {
  return platform::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Sets `v` to `text` (copied), NULL when empty.
void SetTextOrNull(TExpValue& v, std::string_view text) {
  if (text.empty()) {
    v.SetNull();
  } else {
    v.SetText(text);
  }
}

}  // namespace

double RoundFloat(double value, int places) {
  // Zero, infinities and NaN come back unchanged, so the digit walk below only sees nonzero finite
  // values.
  if (!std::isfinite(value) || value == 0) return value;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", value);  // d.dddddddddddddde±x: 15 digits
  const std::string_view text(buf);
  const bool negative = text[0] == '-';
  const std::size_t e = text.find('e');
  std::vector<int> digits;
  // Collects the 15 mantissa digits and skips the sign and the decimal point.
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits.push_back(text[i] - '0');
  }
  int exponent = 0;
  // from_chars does not accept a leading '+', so the exponent is read after that sign.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // digits[0] is the units digit times 10^exponent; keep `keep` digits.
  const int keep = exponent + 1 + places;
  // Example: 2.675 prints as 2.67500000000000e+00, so exponent is 0, and with places 2 keep is 3.
  // digits[3] is 5, so the value rounds up; the kept digits 2,6,7 become 0,2,6,8, and "00268e-2"
  // parses as 2.68. When keep reaches all 15 digits there is nothing to cut.
  if (keep >= static_cast<int>(digits.size())) return value;
  // With keep below 0 the value is under 10^-(places+1), less than half of the last kept place. It
  // becomes positive 0.0, even for negative input.
  if (keep < 0) return 0.0;
  const bool up = digits[static_cast<std::size_t>(keep)] >= 5;
  digits.resize(static_cast<std::size_t>(keep));
  digits.insert(digits.begin(), 0);  // room for a carry
  if (up) {
    // The carry moves leftward, and the inserted leading 0 takes a final carry. Example: 9.996 to
    // 2 places gives 0,9,9,9 and then 1,0,0,0, which is "01000e-2", or 10.
    std::size_t i = digits.size() - 1;
    for (;;) {
      if (++digits[i] < 10) break;
      digits[i] = 0;
      --i;
    }
  }
  // Rebuilds the number as an integer mantissa times a power of ten. The last kept digit has
  // weight 10^(exponent+1-keep), and the "-0" prefix restores the sign.
  std::string out = negative ? "-0" : "0";
  for (const int d : digits) out.push_back(static_cast<char>('0' + d));
  out += "e" + std::to_string(exponent + 1 - keep);
  double result = 0;
  std::from_chars(out.data(), out.data() + out.size(), result);
  return result;
}

// Dispatches on the node's code. Each case writes into the node's own Value and returns it, so the
// reference stays valid until this node is evaluated again.
const TExpValue& TExpEvaluator::EvalFunction(TExpToken& n) {
  TExpValue& v = n.Value;
  switch (n.Code) {
    case TExpCode::kCast: {
      const TExpValue& x = Eval(*n.Args[0]);
      ConvertValue(x, n.Args[0]->Result, v, n.CastType);
      return v;
    }
    case TExpCode::kIf:
    case TExpCode::kIfNull:
    case TExpCode::kCoalesce:
      return EvalChoice(n);
    case TExpCode::kAbs: {
      const TExpValue& x = Eval(*n.Args[0]);
      const TExpType& t = n.Args[0]->Result;
      if (x.Null) {
        v.SetNull();
      } else if (t.Type == kTypeFloat) {
        v.SetFloat(std::fabs(x.Float));
      } else if (x.Int == std::numeric_limits<std::int64_t>::min()) {
        v.SetNull();
      } else {
        v.SetInt(x.Int < 0 ? -x.Int : x.Int);
      }
      return v;
    }
    case TExpCode::kRound: {
      const TExpValue& x = Eval(*n.Args[0]);
      // Without a second argument the value is rounded to 0 decimal places.
      const int places = n.Args.size() > 1 ? static_cast<int>(Eval(*n.Args[1]).Int) : 0;
      if (x.Null) {
        v.SetNull();
      } else if (n.Args[0]->Result.Type == kTypeFloat) {
        v.SetFloat(RoundFloat(x.Float, places));
      } else {
        v.SetInt(RoundCurrency(x.Int, places));
      }
      return v;
    }
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs:
      return EvalTextSearch(n);
    case TExpCode::kExtractYear:
    case TExpCode::kExtractMonth:
    case TExpCode::kExtractWeek:
    case TExpCode::kExtractDay:
    case TExpCode::kExtractDayOfWeek:
    case TExpCode::kExtractDayOfYear:
    case TExpCode::kExtractHour:
    case TExpCode::kExtractMinute:
    case TExpCode::kExtractSecond:
      return EvalExtract(n);
    default:
      return EvalStringFunction(n);
  }
}

const TExpValue& TExpEvaluator::EvalStringFunction(TExpToken& n) {
  TExpValue& v = n.Value;
  switch (n.Code) {
    case TExpCode::kUpper:
    case TExpCode::kLower: {
      const TExpValue& x = Eval(*n.Args[0]);
      if (x.Null) {
        v.SetNull();
        return v;
      }
      const bool upper = n.Code == TExpCode::kUpper;
      // With a byte-order pair the case change runs in place on a copy held in the node's buffer,
      // with a size that counts the terminating NUL. Otherwise the converted string is copied in,
      // and an empty result becomes NULL.
      if (FPair.IsByteOrder()) {
        v.SetText(x.Text);
        (upper ? UpperCaseText : LowerCaseText)(FPair, v.Storage.data(), v.Storage.size() + 1);
        v.UseStorage();
      } else {
        SetTextOrNull(v, upper ? UpperCaseString(FPair, x.Text) : LowerCaseString(FPair, x.Text));
      }
      return v;
    }
    case TExpCode::kLength: {
      const TExpValue& x = Eval(*n.Args[0]);
      if (x.Null) {
        v.SetNull();
      } else {
        v.SetInt(static_cast<std::int64_t>(CharCount(x.Text)));
      }
      return v;
    }
    case TExpCode::kSubstring: {
      const TExpValue& x = Eval(*n.Args[0]);
      const TExpValue& s = Eval(*n.Args[1]);
      const TExpValue* count = n.Args.size() > 2 ? &Eval(*n.Args[2]) : nullptr;
      if (x.Null || s.Null || (count != nullptr && count->Null)) {
        v.SetNull();
        return v;
      }
      const std::int64_t chars = static_cast<std::int64_t>(CharCount(x.Text));
      // A start below 1 counts as 1, and the count is clamped to 0..chars. Example: 'abcde' with
      // start 4 and no count gives length 2, so the result is 'de'. A start of 6 or a count of 0
      // gives NULL.
      const std::int64_t start = std::max<std::int64_t>(s.Int, 1);
      std::int64_t length = count != nullptr ? count->Int : chars - start + 1;
      length = std::clamp<std::int64_t>(length, 0, chars);
      if (start > chars || length == 0) {
        v.SetNull();
        return v;
      }
      const std::size_t from = CharOffset(x.Text, static_cast<std::size_t>(start - 1));
      const std::string_view rest = x.Text.substr(from);
      SetTextOrNull(v, rest.substr(0, CharOffset(rest, static_cast<std::size_t>(length))));
      return v;
    }
    case TExpCode::kReplace: {
      const TExpValue& search = Eval(*n.Args[0]);
      const TExpValue& with = Eval(*n.Args[1]);
      // Arguments come in the order search text, replacement, subject.
      const TExpValue& x = Eval(*n.Args[2]);
      if (x.Null) {
        v.SetNull();
        return v;
      }
      // A NULL search leaves the subject as it is. A NULL replacement deletes every match.
      if (search.Null) {
        v.SetText(x.Text);
        return v;
      }
      const std::string_view replacement = with.Null ? std::string_view() : with.Text;
      v.Storage.clear();
      std::size_t at = 0;
      // Matches are found left to right and do not overlap, because the search resumes after each
      // match. Example: replacing 'aa' with 'b' in 'aaa' gives 'ba'.
      for (std::size_t hit; (hit = FindText(x.Text, search.Text, at)) != std::string_view::npos;) {
        v.Storage.append(x.Text.substr(at, hit - at));
        v.Storage.append(replacement);
        at = hit + search.Text.size();
      }
      v.Storage.append(x.Text.substr(at));
      // If every byte was replaced by nothing, the buffer is empty and the result becomes NULL
      // under the empty-string rule.
      if (v.Storage.empty()) {
        v.SetNull();
      } else {
        v.UseStorage();
      }
      return v;
    }
    case TExpCode::kPos:
    case TExpCode::kOccurs: {
      const TExpValue& search = Eval(*n.Args[0]);
      const TExpValue& x = Eval(*n.Args[1]);
      // A NULL argument gives 0, not NULL. POS returns the 1-based character position of the first
      // match. OCCURS counts matches that do not overlap, so 'aa' occurs twice in 'aaaa'.
      std::int64_t result = 0;
      if (!x.Null && !search.Null) {
        if (n.Code == TExpCode::kPos) {
          const std::size_t hit = FindText(x.Text, search.Text);
          if (hit != std::string_view::npos) {
            result = static_cast<std::int64_t>(CharCount(x.Text.substr(0, hit))) + 1;
          }
        } else {
          for (std::size_t at = 0;
               (at = FindText(x.Text, search.Text, at)) != std::string_view::npos;
               at += search.Text.size()) {
            ++result;
          }
        }
      }
      v.SetInt(result);
      return v;
    }
    case TExpCode::kTrimLeading:
    case TExpCode::kTrimTrailing:
    case TExpCode::kTrimBoth: {
      const TExpValue& c = Eval(*n.Args[0]);
      const TExpValue& x = Eval(*n.Args[1]);
      if (x.Null) {
        v.SetNull();
        return v;
      }
      std::string_view text = x.Text;
      if (!c.Null) {
        // Only the first character of the trim argument is used. Leading removal stays on
        // character boundaries because it starts at the front and removes whole copies of `ch`.
        const std::string_view ch = c.Text.substr(0, CharLengthAt(c.Text, 0));
        if (n.Code != TExpCode::kTrimTrailing) {
          while (text.substr(0, ch.size()) == ch) text.remove_prefix(ch.size());
        }
        if (n.Code != TExpCode::kTrimLeading) {
          // The trailing run of `ch`, found on character boundaries.
          std::size_t run_start = std::string_view::npos;
          // The scan steps through whole characters, so the second byte of a double-byte character
          // is never taken for `ch`. Example: trimming 'x' from 'axx' sets run_start to 1 and
          // leaves 'a'.
          for (std::size_t i = 0; i < text.size();) {
            const std::size_t len = CharLengthAt(text, i);
            if (text.substr(i, len) == ch) {
              if (run_start == std::string_view::npos) run_start = i;
            } else {
              run_start = std::string_view::npos;
            }
            i += len;
          }
          if (run_start != std::string_view::npos) text = text.substr(0, run_start);
        }
      }
      // Trimming away every character leaves NULL.
      SetTextOrNull(v, text);
      return v;
    }
    default:
      // Any code not handled by either switch yields NULL.
      v.SetNull();
      return v;
  }
}

// IF takes argument 1 when the condition is non-NULL and nonzero, and argument 2 otherwise, so a
// NULL condition takes the else branch. IFNULL takes argument 1 when argument 0 is NULL, else
// argument 2. COALESCE takes the first non-NULL argument. Only the branches it needs are
// evaluated, and the chosen value goes to SetResult with that argument's type.
const TExpValue& TExpEvaluator::EvalChoice(TExpToken& n) {
  TExpValue& v = n.Value;
  std::size_t pick = 0;
  if (n.Code == TExpCode::kIf) {
    const TExpValue& c = Eval(*n.Args[0]);
    pick = !c.Null && c.Int != 0 ? 1 : 2;
  } else if (n.Code == TExpCode::kIfNull) {
    pick = Eval(*n.Args[0]).Null ? 1 : 2;
  } else {
    for (std::size_t i = 0; i < n.Args.size(); ++i) {
      const TExpValue& x = Eval(*n.Args[i]);
      if (!x.Null) {
        SetResult(n, x, n.Args[i]->Result);
        return v;
      }
    }
    v.SetNull();
    return v;
  }
  const TExpValue& chosen = Eval(*n.Args[pick]);
  SetResult(n, chosen, n.Args[pick]->Result);
  return v;
}

const TExpValue& TExpEvaluator::EvalExtract(TExpToken& n) {
  TExpValue& v = n.Value;
  const TExpValue& x = Eval(*n.Args[0]);
  const TExpType& t = n.Args[0]->Result;
  if (x.Null) {
    v.SetNull();
    return v;
  }
  // A date holds a day number, a time holds milliseconds, and a timestamp's float is decoded into
  // both. The day defaults to kDayOfDelphiEpoch and the time to 0 ms when the type lacks that
  // part.
  std::int32_t day = kDayOfDelphiEpoch;
  std::int32_t ms = 0;
  if (t.Type == kTypeDate) {
    day = static_cast<std::int32_t>(x.Int);
  } else if (t.Type == kTypeTime) {
    ms = static_cast<std::int32_t>(x.Int);
  } else {
    DecodeTimestamp(x.Float, day, ms);
  }
  const bool has_date = t.Type != kTypeTime;
  const bool has_time = t.Type != kTypeDate;
  const TDateParts date = DecodeDate(day);
  const TTimeParts time = DecodeTime(ms);
  std::int64_t result = 0;
  // YEAR, MONTH and DAY of a time value give 0, and so do HOUR, MINUTE and SECOND of a date value.
  // WEEK, DAYOFWEEK and DAYOFYEAR have no such test, so for a time value they come from
  // kDayOfDelphiEpoch. The default case is SECOND.
  switch (n.Code) {
    case TExpCode::kExtractYear:
      result = has_date ? date.Year : 0;
      break;
    case TExpCode::kExtractMonth:
      result = has_date ? date.Month : 0;
      break;
    case TExpCode::kExtractDay:
      result = has_date ? date.Day : 0;
      break;
    case TExpCode::kExtractWeek:
      result = IsoWeek(day);
      break;
    case TExpCode::kExtractDayOfWeek:
      result = DayOfWeek(day);
      break;
    case TExpCode::kExtractDayOfYear:
      result = DayOfYear(day);
      break;
    case TExpCode::kExtractHour:
      result = has_time ? time.Hour : 0;
      break;
    case TExpCode::kExtractMinute:
      result = has_time ? time.Minute : 0;
      break;
    default:
      result = has_time ? time.Second : 0;
      break;
  }
  v.SetInt(result);
  return v;
}

const TExpValue& TExpEvaluator::EvalTextSearch(TExpToken& n) {
  TExpValue& v = n.Value;
  // The default word cutter is built on first use with the evaluator's pair and is kept for the
  // evaluator's lifetime.
  if (FWords == nullptr) {
    FDefaultWords = std::make_unique<TDefaultTextWords>(FPair);
    FWords = FDefaultWords.get();
  }
  // The search words are cut once per node and cached in Scratch, so argument 0 is evaluated only
  // on the first call. A NULL argument 0 leaves Scratch empty, and the result is then 0.
  if (!n.ScratchReady) {
    const TExpValue& words = Eval(*n.Args[0]);
    if (!words.Null) FWords->SplitWords(words.Text, true, n.Scratch);
    n.ScratchReady = true;
  }
  const TExpValue& x = Eval(*n.Args[1]);
  std::int64_t found = 0;
  // Record words are cut into FRecordWords, which is reused from call to call. `found` counts the
  // search words that match at least one record word. TEXTSEARCH is 1 only when every search word
  // matched (2 of 2); TEXTOCCURS returns the count itself (1 of 2 gives 1).
  if (!x.Null && !n.Scratch.empty()) {
    FWords->SplitWords(x.Text, false, FRecordWords);
    for (const std::string& search : n.Scratch) {
      for (const std::string& word : FRecordWords) {
        if (FWords->WordMatches(word, search)) {
          ++found;
          break;
        }
      }
    }
  }
  if (n.Code == TExpCode::kTextSearch) {
    v.SetInt(found > 0 && found == static_cast<std::int64_t>(n.Scratch.size()) ? 1 : 0);
  } else {
    v.SetInt(found);
  }
  return v;
}

}  // namespace rizoda
