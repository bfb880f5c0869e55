/*
 * Evaluates parsed expression trees against one record. Eval dispatches on each node's kind, and
 * every node writes its result into its own Value and returns it by reference, so a reference a
 * caller holds stays good only until that node is evaluated again. Value stores the record source
 * that all column reads of the walk share; IsTrue and Evaluate build on it. Comparisons apply
 * their own NULL rules, and integer and currency arithmetic runs in 128 bits, giving NULL on
 * overflow or division by zero. LIKE is a backtracking scan that steps over two-byte characters
 * whole.
 */
#include "engine/expr/exp_evaluate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/expr/exp_value.h"
#include "engine/expr/text_words.h"
#include "base/bcd.h"
#include "base/date_time.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// 128-bit intermediates hold the sum, difference or product of two int64 values without overflow,
// so EvalArithmetic can range-check the result afterwards.
__extension__ typedef __int128 i128;

constexpr char kEmptyText[] = "";

// A lead byte at the last position counts as one byte, so a scan never reads past the end of `s`.
std::size_t CharLength(std::string_view s, std::size_t i) {
  return platform::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Characters of different byte lengths never match. Two-byte characters compare byte by byte, and
// only single bytes go through CollateChar under the locale pair.
bool CharEqual(std::string_view a, std::size_t ai, std::size_t an, std::string_view b,
               std::size_t bi, std::size_t bn, TLocalePair pair) {
  if (an != bn) return false;
  if (an == 2) return a[ai] == b[bi] && a[ai + 1] == b[bi + 1];
  return CollateChar(pair, static_cast<unsigned char>(a[ai]), static_cast<unsigned char>(b[bi])) ==
         0;
}

bool FitsInt64(i128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() &&
         v <= std::numeric_limits<std::int64_t>::max();
}

// a / b rounded half away from zero.
i128 DivideRounded(i128 a, i128 b) {
  i128 q = a / b;
  const i128 r = a % b;
  // Rounds away from zero when twice the remainder's magnitude reaches |b|. For 7/2: q=3, r=1,
  // twice=2 >= 2, so q=4. For -7/2: q=-3, r=-1, twice=2, and the signs differ, so q=-4. `b` must
  // be non-zero; the callers check this first.
  const i128 twice = r < 0 ? -r * 2 : r * 2;
  const i128 abs_b = b < 0 ? -b : b;
  if (twice >= abs_b) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

std::int64_t WrapTime(std::int64_t ms) {
  // `%` keeps the dividend's sign, so a negative remainder is shifted up into [0, kMsPerDay). For
  // example, -1000 becomes kMsPerDay-1000.
  ms %= kMsPerDay;
  return ms < 0 ? ms + kMsPerDay : ms;
}

}  // namespace

// '%' records a single backtrack point (star_p, star_t). On a mismatch the text restart moves one
// character past the last restart and the pattern resumes just after that '%'. '_' matches one
// character of one or two bytes. Example: text "abc", pattern "a%c". 'a' matches; '%' sets
// star_t=1; 'c' fails against 'b'; star_t=2 and pi=2; 'c' matches; both ends are reached, so the
// result is true.
bool LikeMatch(std::string_view text, std::string_view pattern, TLocalePair pair) {
  std::size_t ti = 0, pi = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  for (;;) {
    // A lone trailing '%' matches whatever text remains, including none.
    if (pattern.substr(pi) == "%") return true;
    if (ti == text.size() && pi == pattern.size()) return true;
    if (pi < pattern.size() && pattern[pi] == '%') {
      star_p = pi;
      star_t = ti;
      ++pi;
      continue;
    }
    if (ti < text.size() && pi < pattern.size()) {
      const std::size_t tn = CharLength(text, ti);
      const std::size_t pn = CharLength(pattern, pi);
      if ((pn == 1 && pattern[pi] == '_') || CharEqual(text, ti, tn, pattern, pi, pn, pair)) {
        ti += tn;
        pi += pn;
        continue;
      }
    }
    // Once the restart point reaches the end of the text, no further retry is possible and the
    // match fails.
    if (star_p != std::string_view::npos && star_t < text.size()) {
      star_t += CharLength(text, star_t);
      ti = star_t;
      pi = star_p + 1;
      continue;
    }
    return false;
  }
}

TExpEvaluator::TExpEvaluator(TLocalePair pair, const TExpTextWords* words)
    : FPair(pair), FWords(words) {}

TExpEvaluator::~TExpEvaluator() = default;

const TExpValue& TExpEvaluator::Value(TExpToken& root, const TExpRecordSource* record) {
  // Column nodes read from FRecord during this walk; a null record makes every column NULL.
  FRecord = record;
  return Eval(root);
}

bool TExpEvaluator::IsTrue(TExpToken& root, const TExpRecordSource* record) {
  const TExpValue& v = Value(root, record);
  // True only for a non-NULL, non-zero result of a boolean-typed root; a non-zero value of any
  // other type counts as false.
  return !v.Null && v.Int != 0 && root.Result.Type == kTypeBoolean;
}

TExpTokenPtr TExpEvaluator::Evaluate(TExpToken& root, const TExpRecordSource* record) {
  const TExpValue& v = Value(root, record);
  // The result is a new constant node that carries the root's text, result type and value, so it
  // can stand in for the whole tree.
  TExpTokenPtr result = NewToken(TExpNodeKind::kConstant);
  result->Text = root.Text;
  result->Result = root.Result;
  result->Value.CopyFrom(v);
  return result;
}

// NULL stays NULL. A value of the same type, or string-like on both sides, is taken as is, except
// BCD of a different scale. Everything else goes through ConvertValue into the node's result type.
void TExpEvaluator::SetResult(TExpToken& n, const TExpValue& v, const TExpType& t) {
  if (v.Null) {
    n.Value.SetNull();
    return;
  }
  const bool same = t.Type == n.Result.Type || (IsStringLike(t) && IsStringLike(n.Result));
  if (same && (t.Type != kTypeBCD || t.Scale == n.Result.Scale)) {
    n.Value.CopyFrom(v);
  } else {
    ConvertValue(v, t, n.Value, n.Result);
  }
}

const TExpValue& TExpEvaluator::Eval(TExpToken& n) {
  switch (n.Kind) {
    case TExpNodeKind::kConstant:
      return n.Value;
    case TExpNodeKind::kColumn:
      return EvalColumn(n);
    case TExpNodeKind::kUnary:
      return EvalUnary(n);
    case TExpNodeKind::kBinary:
      return EvalBinary(n);
    case TExpNodeKind::kPredicate:
      return EvalPredicate(n);
    case TExpNodeKind::kFunction:
      return EvalFunction(n);
    // Kinds not listed evaluate to NULL.
    default:
      n.Value.SetNull();
      return n.Value;
  }
}

const TExpValue& TExpEvaluator::EvalColumn(TExpToken& n) {
  TExpValue& v = n.Value;
  if (FRecord == nullptr) {
    v.SetNull();
    return v;
  }
  const TExpFieldBytes field = FRecord->FieldBytes(n.FieldNo);
  // A NULL field, or one with no data, is NULL. Blobs are fetched through BlobValue, and an empty
  // blob is also NULL.
  if (field.Null || field.Data == nullptr) {
    v.SetNull();
  } else if (n.Result.Type == kTypeBlob) {
    const std::string_view blob = FRecord->BlobValue(n.FieldNo);
    if (blob.empty()) {
      v.SetNull();
    } else {
      v.ViewText(blob);
    }
  } else {
    DecodeFieldValue(field.Data, field.Size, n.Result, v);
  }
  return v;
}

const TExpValue& TExpEvaluator::EvalUnary(TExpToken& n) {
  const TExpValue& a = Eval(*n.Left);
  TExpValue& v = n.Value;
  if (n.Code == TExpCode::kNot) {
    // NOT treats NULL as false, so NOT NULL yields 1 rather than NULL.
    v.SetInt(a.Null || a.Int == 0 ? 1 : 0);
    return v;
  }
  if (a.Null) {
    v.SetNull();
    return v;
  }
  if (n.Code == TExpCode::kUnaryPlus) {
    v.CopyFrom(a);
    return v;
  }
  if (UsesFloat(n.Left->Result)) {
    v.SetFloat(-a.Float);
  } else if (a.Int == std::numeric_limits<std::int64_t>::min()) {
    v.SetNull();
  } else {
    v.SetInt(-a.Int);
  }
  return v;
}

bool TExpEvaluator::Compare(TExpCode op, const TExpValue& a, const TExpType& ta, const TExpValue& b,
                            const TExpType& tb) const {
  int c = 0;
  switch (op) {
    case TExpCode::kEqual:
      // For = and <>, two NULLs are equal and a single NULL is unequal to anything.
      if (a.Null || b.Null) return a.Null && b.Null;
      return CompareValues(a, ta, b, tb, FPair) == 0;
    case TExpCode::kNotEqual:
      if (a.Null || b.Null) return a.Null != b.Null;
      return CompareValues(a, ta, b, tb, FPair) != 0;
    default:
      break;
  }
  // The string path needs at least one string-like side, with the other string-like or of the NULL
  // type.
  const bool strings = (IsStringLike(ta) || IsStringLike(tb)) &&
                       (IsStringLike(ta) || IsNullType(ta)) && (IsStringLike(tb) || IsNullType(tb));
  if (strings) {
    // Strings compare as they are; a NULL string is the empty string.
    c = CollateCompare(FPair, a.Null ? kEmptyText : a.Text.data(),
                       b.Null ? kEmptyText : b.Text.data(), false, 0);
  } else if (a.Null || b.Null) {
    // For ordering, one NULL makes every operator false. Two NULLs give c=0, so <= and >= hold
    // while < and > do not.
    if (a.Null != b.Null) return false;
    c = 0;  // two NULLs compare as zero values
  } else {
    c = CompareValues(a, ta, b, tb, FPair);
  }
  switch (op) {
    case TExpCode::kLess:
      return c < 0;
    case TExpCode::kGreater:
      return c > 0;
    case TExpCode::kLessEqual:
      return c <= 0;
    // Any operator not matched above, in practice >=, lands here.
    default:
      return c >= 0;
  }
}

bool TExpEvaluator::Collated(const TExpToken& n, const TExpValue& a, const TExpValue& b) const {
  bool equal;
  if (a.Null || b.Null) {
    equal = a.Null && b.Null;
  } else if (n.PartialLength > 0) {
    equal =
        a.Text.size() >= n.PartialLength && CollateCompare(FPair, a.Text.data(), b.Text.data(),
                                                           n.CaseInsensitive, n.PartialLength) == 0;
  } else {
    equal = CollateCompare(FPair, a.Text.data(), b.Text.data(), n.CaseInsensitive, 0) == 0;
  }
  // Every code other than kEqual inverts the result.
  return n.Code == TExpCode::kEqual ? equal : !equal;
}

const TExpValue& TExpEvaluator::EvalBinary(TExpToken& n) {
  TExpValue& v = n.Value;
  if (n.Code == TExpCode::kAnd || n.Code == TExpCode::kOr) {
    // The right operand first: the filter puts its cheapest term on the left
    // and evaluates it by index; the record loop settles the rest.
    const TExpValue& r = Eval(*n.Right);
    // NULL counts as false, so AND and OR always yield 0 or 1, never NULL.
    const bool right = !r.Null && r.Int != 0;
    if (n.Code == TExpCode::kAnd && !right) {
      v.SetInt(0);
      return v;
    }
    if (n.Code == TExpCode::kOr && right) {
      v.SetInt(1);
      return v;
    }
    const TExpValue& l = Eval(*n.Left);
    v.SetInt(!l.Null && l.Int != 0 ? 1 : 0);
    return v;
  }
  const TExpValue& a = Eval(*n.Left);
  const TExpValue& b = Eval(*n.Right);
  if (IsComparison(n.Code)) {
    const bool result =
        n.Collated ? Collated(n, a, b) : Compare(n.Code, a, n.Left->Result, b, n.Right->Result);
    v.SetInt(result ? 1 : 0);
    return v;
  }
  return EvalArithmetic(n, a, b);
}

const TExpValue& TExpEvaluator::EvalArithmetic(TExpToken& n, const TExpValue& a,
                                               const TExpValue& b) {
  TExpValue& v = n.Value;
  const TExpType& ta = n.Left->Result;
  const TExpType& tb = n.Right->Result;
  if (IsStringLike(n.Result)) {
    // Concatenation: NULL counts as empty; an empty result is NULL.
    v.Storage.assign(a.Null ? std::string_view() : a.Text);
    v.Storage.append(b.Null ? std::string_view() : b.Text);
    if (v.Storage.empty()) {
      v.SetNull();
    } else {
      v.UseStorage();
    }
    return v;
  }
  // Apart from concatenation, any NULL operand makes the result NULL.
  if (a.Null || b.Null) {
    v.SetNull();
    return v;
  }
  if (IsDateTime(ta) || IsDateTime(tb)) return EvalTemporal(n, a, b);
  const TExpType& r = n.Result;
  if (r.Type == kTypeFloat) {
    const double x = NumberAsDouble(a, ta);
    const double y = NumberAsDouble(b, tb);
    double z = 0;
    switch (n.Code) {
      case TExpCode::kAdd:
        z = x + y;
        break;
      case TExpCode::kSubtract:
        z = x - y;
        break;
      case TExpCode::kMultiply:
        z = x * y;
        break;
      default:
        // Division by zero and any non-finite result (infinity or NaN) give NULL.
        if (y == 0) {
          v.SetNull();
          return v;
        }
        z = x / y;
        break;
    }
    if (std::isfinite(z)) {
      v.SetFloat(z);
    } else {
      v.SetNull();
    }
    return v;
  }
  i128 x = 0, y = 0, z = 0;
  if (r.Type == kTypeBCD) {
    std::int64_t cx = 0, cy = 0;
    // Currency operands are held as int64 values scaled by kCurrencyScale; if either fails to
    // convert, the result is NULL.
    if (!NumberAsCurrency(a, ta, cx) || !NumberAsCurrency(b, tb, cy)) {
      v.SetNull();
      return v;
    }
    x = cx;
    y = cy;
  } else {
    x = a.Int;
    y = b.Int;
  }
  switch (n.Code) {
    case TExpCode::kAdd:
      z = x + y;
      break;
    case TExpCode::kSubtract:
      z = x - y;
      break;
    case TExpCode::kMultiply:
      // A product of two scaled values carries the scale twice, so it is divided back once with
      // rounding: (1.5·S × 2.25·S) / S gives 3.375·S rounded. Integer division truncates toward
      // zero.
      z = r.Type == kTypeBCD ? DivideRounded(x * y, kCurrencyScale) : x * y;
      break;
    default:
      if (y == 0) {
        v.SetNull();
        return v;
      }
      // The dividend is scaled up first so that the quotient keeps the currency scale.
      z = r.Type == kTypeBCD ? DivideRounded(x * kCurrencyScale, y) : x / y;
      break;
  }
  // The 128-bit result is checked here, so overflow of add, subtract or multiply shows up as NULL
  // rather than wrapping.
  if (FitsInt64(z)) {
    v.SetInt(static_cast<std::int64_t>(z));
  } else {
    v.SetNull();  // beyond 64 bits: no value
  }
  return v;
}

// Dates count in days, times and timestamps in milliseconds.
const TExpValue& TExpEvaluator::EvalTemporal(TExpToken& n, const TExpValue& a, const TExpValue& b) {
  TExpValue& v = n.Value;
  const TExpType& ta = n.Left->Result;
  const TExpType& tb = n.Right->Result;
  const bool add = n.Code == TExpCode::kAdd;
  // date/time/timestamp on the left, or an integer on the left of "+".
  const TExpValue& base = IsDateTime(ta) ? a : b;
  const TExpValue& other = IsDateTime(ta) ? b : a;
  const TExpType& base_type = IsDateTime(ta) ? ta : tb;
  const TExpType& other_type = IsDateTime(ta) ? tb : ta;
  switch (base_type.Type) {
    case kTypeDate:
      // Date minus date yields a count of days; otherwise the integer is added or subtracted as
      // days.
      if (!add && other_type.Type == kTypeDate) {
        v.SetInt(base.Int - other.Int);
      } else {
        v.SetInt(add ? base.Int + other.Int : base.Int - other.Int);
      }
      return v;
    case kTypeTime:
      // Time arithmetic wraps around midnight, so 23:00 plus two hours gives 01:00.
      v.SetInt(WrapTime(add ? base.Int + other.Int : base.Int - other.Int));
      return v;
    // Timestamps are floating-point milliseconds. A date offset is converted from days using
    // kMsPerDay, a timestamp contributes its Float, and an integer counts as milliseconds.
    default: {
      double d = 0;
      switch (other_type.Type) {
        case kTypeDate:
          d = static_cast<double>(other.Int) * static_cast<double>(kMsPerDay);
          break;
        case kTypeTimestamp:
          d = other.Float;
          break;
        default:
          d = static_cast<double>(other.Int);
          break;
      }
      v.SetFloat(add ? base.Float + d : base.Float - d);
      return v;
    }
  }
}

const TExpValue& TExpEvaluator::EvalPredicate(TExpToken& n) {
  TExpValue& v = n.Value;
  const TExpValue& x = Eval(*n.Args[0]);
  const TExpType& tx = n.Args[0]->Result;
  bool result = false;
  switch (n.Code) {
    case TExpCode::kLike:
    case TExpCode::kNotLike: {
      const TExpValue& p = Eval(*n.Args[1]);
      // LIKE with a NULL on either side is false, which makes NOT LIKE true.
      result = !x.Null && !p.Null && LikeMatch(x.Text, p.Text, FPair);
      if (n.Code == TExpCode::kNotLike) result = !result;
      break;
    }
    case TExpCode::kBetween:
    case TExpCode::kNotBetween: {
      const TExpValue& low = Eval(*n.Args[1]);
      // BETWEEN follows Compare's NULL rules, and the upper bound is evaluated only when the lower
      // bound holds.
      result = Compare(TExpCode::kGreaterEqual, x, tx, low, n.Args[1]->Result);
      if (result) {
        const TExpValue& high = Eval(*n.Args[2]);
        result = Compare(TExpCode::kLessEqual, x, tx, high, n.Args[2]->Result);
      }
      if (n.Code == TExpCode::kNotBetween) result = !result;
      break;
    }
    default:  // IN, NOT IN
      // IN stops at the first equal item. Under Compare's equality rule, a NULL value matches a
      // NULL item.
      for (std::size_t i = 1; i < n.Args.size() && !result; ++i) {
        const TExpValue& item = Eval(*n.Args[i]);
        result = Compare(TExpCode::kEqual, x, tx, item, n.Args[i]->Result);
      }
      if (n.Code == TExpCode::kNotIn) result = !result;
      break;
  }
  v.SetInt(result ? 1 : 0);
  return v;
}

}  // namespace rizoda
