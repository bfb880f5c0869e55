/*
 * Builds a prepared copy of a checked filter tree. PrepareFilter runs a TPreparer that copies each
 * node. Comparison and predicate operands and function arguments without column references are
 * evaluated once by the preparer's own TExpEvaluator and become constants. Comparison constants
 * are converted to the left operand's type, string equalities are marked collated or partial under
 * the case-insensitive and no-partial options, and LIKE 'prefix%' becomes a collated prefix
 * equality. NormalizeComparisons runs beforehand on the checked tree and moves a column from the
 * right side to the left, where these steps expect it.
 */
#include "engine/expr/exp_prepare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_value.h"
#include "engine/storage/literal_text.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

class TPreparer {
 public:
  TPreparer(TLocalePair pair, bool case_insensitive, bool no_partial_compare)
      : FEvaluator(pair), FCaseInsensitive(case_insensitive), FNoPartial(no_partial_compare) {}

  TExpTokenPtr Prepare(const TExpToken& n);

 private:
  // Prepare's frame is on the stack once per level of the tree: what it does
  // only at some nodes, with locals of its own, stays out of line.
  [[gnu::noinline]] TExpTokenPtr FoldOrPrepare(const TExpToken& n);
  [[gnu::noinline]] void ConvertToCompared(TExpToken& folded, const TExpType& compared) const;
  [[gnu::noinline]] void MakeCollated(TExpToken& comparison) const;
  [[gnu::noinline]] TExpTokenPtr PrefixFromLike(TExpTokenPtr like) const;

  TExpEvaluator FEvaluator;
  bool FCaseInsensitive;
  bool FNoPartial;
};

// True for UPPER applied directly to a column, the only form that lets a LIKE prefix compare
// case-insensitively.
bool IsUpperOfColumn(const TExpToken& n) {
  return n.Kind == TExpNodeKind::kFunction && n.Code == TExpCode::kUpper &&
         n.Args[0]->Kind == TExpNodeKind::kColumn;
}

TExpTokenPtr TPreparer::FoldOrPrepare(const TExpToken& n) {
  // Subtrees that read columns are copied node by node. Any other subtree is evaluated on a copy,
  // because evaluation writes into the nodes and `n` is const.
  if (n.HasColumnReference()) return Prepare(n);
  TExpTokenPtr copy = CopyTree(n);
  const TExpValue& value = FEvaluator.Value(*copy, nullptr);
  TExpTokenPtr folded = NewToken(TExpNodeKind::kConstant);
  folded->Text = n.Text;
  folded->Result = n.Result;
  folded->Value.CopyFrom(value);
  // WrittenAsUpper survives folding, and folding UPPER(...) sets it, so PrefixFromLike can still
  // tell that a folded pattern was upper-cased.
  folded->WrittenAsUpper =
      n.WrittenAsUpper || (n.Kind == TExpNodeKind::kFunction && n.Code == TExpCode::kUpper);
  return folded;
}

void TPreparer::ConvertToCompared(TExpToken& folded, const TExpType& compared) const {
  // Only non-NULL, non-string constants whose type differs from the compared operand's are
  // converted, and only number to number or between DATE and TIMESTAMP.
  if (folded.Kind != TExpNodeKind::kConstant || folded.Value.Null || IsStringLike(folded.Result) ||
      IsNullType(compared) || folded.Result.Type == compared.Type) {
    return;
  }
  if (IsIntegerClass(compared) && IsNumber(folded.Result)) {
    // A value beyond the operand's range keeps its own type (and so selects
    // what a numeric comparison selects) instead of wrapping around.
    std::int64_t lo = 0, hi = 0;
    IntegerTypeRange(compared.Type, lo, hi);
    const double d = NumberAsDouble(folded.Value, folded.Result);
    // The integer part is range-tested: a float is truncated and a BCD's Int is divided by 10000.
    // Example: 300 compared with a column whose range is -128..127 fails the test and stays 300.
    const long double t =
        folded.Result.Type == kTypeFloat
            ? static_cast<long double>(std::trunc(d))
            : static_cast<long double>(folded.Result.Type == kTypeBCD ? folded.Value.Int / 10000
                                                                    : folded.Value.Int);
    if (!(t >= lo && t <= hi)) return;
  }
  const bool numbers = IsNumber(compared) && IsNumber(folded.Result);
  const bool dates = (compared.Type == kTypeDate || compared.Type == kTypeTimestamp) &&
                     (folded.Result.Type == kTypeDate || folded.Result.Type == kTypeTimestamp);
  if (!numbers && !dates) return;
  TExpValue converted;
  ConvertValue(folded.Value, folded.Result, converted, compared);
  if (converted.Null) return;  // beyond the fixed-point range: compare as it is
  folded.Value.CopyFrom(converted);
  folded.Result = compared;
}

// Partial pattern: not empty, not starting with "*", and every "*" in one run
// at the end.
bool IsPartialPattern(std::string_view s) {
  // 'ab*' and 'ab' are partial; '*ab', 'a*b' and '' are not. A '*' byte inside a double-byte
  // character is not found by FindSingleByte.
  if (s.empty() || s.front() == '*') return false;
  const std::size_t first_star = platform::FindSingleByte(s, '*');
  if (first_star == std::string_view::npos) return true;
  return s.find_first_not_of('*', first_star) == std::string_view::npos;
}

void TPreparer::MakeCollated(TExpToken& n) const {
  if (n.Code != TExpCode::kEqual && n.Code != TExpCode::kNotEqual) return;
  TExpToken& constant = *n.Right;
  if (!constant.IsStringConstant() || !IsStringLike(n.Left->Result)) return;
  const std::string_view text = constant.Value.Text;
  // Only EQUAL and NOT EQUAL against a string constant are marked. Without case-insensitivity the
  // constant must also be a partial pattern.
  if (!FCaseInsensitive && !IsPartialPattern(text)) return;
  n.Collated = true;
  n.CaseInsensitive = FCaseInsensitive;
  n.PartialLength = 0;
  // With no_partial_compare the comparison stays collated, but the stars remain in the text and
  // PartialLength stays 0.
  if (FNoPartial) return;
  std::size_t keep = text.size();
  while (keep > 0 && text[keep - 1] == '*') --keep;
  // Example: 'ab**' keeps 2 bytes, so the constant becomes 'ab' and PartialLength is 2, clamped to
  // fit uint16.
  if (keep == text.size()) return;
  std::string stripped(text.substr(0, keep));
  constant.Value.SetText(stripped);
  // A constant made only of stars, possible when case-insensitive, strips to empty. Null is
  // cleared so it stays a value.
  if (stripped.empty()) constant.Value.Null = false;
  n.PartialLength = static_cast<std::uint16_t>(std::min<std::size_t>(keep, 65535));
}

// LIKE 'prefix%' as a collated prefix comparison.
TExpTokenPtr TPreparer::PrefixFromLike(TExpTokenPtr like) const {
  const TExpToken& pattern = *like->Args[1];
  // Only a constant pattern qualifies: it must not start with '%', must end in one run of '%', and
  // must contain no '_'. Example: 'ab%%' becomes EQUAL with 'ab' and PartialLength 2, while 'a%b%'
  // and '%ab%' stay LIKE.
  if (!pattern.IsStringConstant()) return like;
  const std::string_view p = pattern.Value.Text;
  if (p.empty() || p.front() == '%' || p.back() != '%') return like;
  if (platform::FindSingleByte(p, '_') != std::string_view::npos) return like;
  const std::size_t first = p.find('%');
  if (p.find_first_not_of('%', first) != std::string_view::npos) return like;
  TExpTokenPtr eq =
      NewToken(TExpNodeKind::kBinary,
               like->Code == TExpCode::kLike ? TExpCode::kEqual : TExpCode::kNotEqual);
  eq->Text = like->Text;
  eq->Result = like->Result;
  eq->Collated = true;
  // Case-insensitive only when UPPER(column) is matched against a pattern written in upper case.
  eq->CaseInsensitive = IsUpperOfColumn(*like->Args[0]) && pattern.WrittenAsUpper;
  eq->PartialLength = static_cast<std::uint16_t>(std::min<std::size_t>(first, 65535));
  // The operands move into the new node, and the LIKE node is dropped when `like` goes out of
  // scope.
  eq->Left = std::move(like->Args[0]);
  eq->Right = std::move(like->Args[1]);
  eq->Right->Value.SetText(p.substr(0, first));
  return eq;
}

TExpTokenPtr TPreparer::Prepare(const TExpToken& n) {
  TExpTokenPtr out = NewToken(n.Kind, n.Code);
  out->Text = n.Text;
  out->TableName = n.TableName;
  out->Result = n.Result;
  out->Value.CopyFrom(n.Value);
  out->FieldNo = n.FieldNo;
  out->CastType = n.CastType;
  out->Quoted = n.Quoted;
  out->WrittenAsUpper = n.WrittenAsUpper;
  switch (n.Kind) {
    case TExpNodeKind::kUnary:
      out->Left = Prepare(*n.Left);
      return out;
    case TExpNodeKind::kBinary:
      out->Left = Prepare(*n.Left);
      if (!IsComparison(n.Code)) {
        out->Right = Prepare(*n.Right);
        return out;
      }
      // Only the right operand of a comparison is folded. It is then converted to the type of the
      // left operand, where NormalizeComparisons has put a compared column.
      out->Right = FoldOrPrepare(*n.Right);
      ConvertToCompared(*out->Right, out->Left->Result);
      MakeCollated(*out);
      return out;
    case TExpNodeKind::kPredicate:
      out->Args.push_back(Prepare(*n.Args[0]));
      for (std::size_t i = 1; i < n.Args.size(); ++i) {
        out->Args.push_back(FoldOrPrepare(*n.Args[i]));
        // LIKE patterns stay text. Other predicate operands are converted to the type of the first
        // argument.
        if (n.Code != TExpCode::kLike && n.Code != TExpCode::kNotLike) {
          ConvertToCompared(*out->Args.back(), out->Args[0]->Result);
        }
      }
      if (n.Code == TExpCode::kLike || n.Code == TExpCode::kNotLike) {
        return PrefixFromLike(std::move(out));
      }
      return out;
    case TExpNodeKind::kFunction:
      for (const TExpTokenPtr& a : n.Args) out->Args.push_back(FoldOrPrepare(*a));
      return out;
    default:
      return out;
  }
}

}  // namespace

void NormalizeComparisons(TExpToken& root) {
  if (root.Kind == TExpNodeKind::kBinary && IsComparison(root.Code) &&
      root.Left->Kind == TExpNodeKind::kConstant && root.Right->Kind == TExpNodeKind::kColumn) {
    std::swap(root.Left, root.Right);
    root.Code = MirrorComparison(root.Code);
  }
  if (root.Left) NormalizeComparisons(*root.Left);
  if (root.Right) NormalizeComparisons(*root.Right);
  for (TExpTokenPtr& a : root.Args) {
    if (a) NormalizeComparisons(*a);
  }
}

TExpTokenPtr PrepareFilter(const TExpToken& root, TLocalePair pair, bool case_insensitive,
                           bool no_partial_compare) {
  TPreparer preparer(pair, case_insensitive, no_partial_compare);
  return preparer.Prepare(root);
}

}  // namespace rizoda
