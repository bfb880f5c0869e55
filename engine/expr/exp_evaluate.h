// `TExpEvaluator`: evaluates a checked (and, for filters, prepared) expression
// tree against one record, with the engine's NULL rules, collation and
// functions, and `LikeMatch`, the LIKE pattern matcher.
//
// Each node keeps its last value in place, so evaluating a warm tree allocates
// nothing for comparisons, arithmetic and column reads; string functions reuse
// their node's buffer. A tree and an evaluator are used by one thread at a
// time. Evaluation raises no errors: NULL operands, empty strings, division by
// zero and overflow give NULL as the rules say.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_sources.h"
#include "engine/expr/exp_token.h"
#include "base/collation.h"

namespace rizoda {

// The LIKE matcher: "%" matches any run of characters (also none), "_" one
// character; other characters compare with CollateChar (case-sensitive), a
// double-byte character as a whole. There is no escape character.
bool LikeMatch(std::string_view text, std::string_view pattern, TLocalePair pair);

class TExpEvaluator {
 public:
  // `words` cuts texts for TEXTSEARCH and TEXTOCCURS; without it the table's
  // default text-index parameters are used. It must outlive the evaluator.
  explicit TExpEvaluator(TLocalePair pair = {}, const TExpTextWords* words = nullptr);
  ~TExpEvaluator();
  TExpEvaluator(const TExpEvaluator&) = delete;
  TExpEvaluator& operator=(const TExpEvaluator&) = delete;

  TLocalePair Pair() const { return FPair; }

  // Evaluates `root` for `record` (nullptr for a tree without column
  // references) and returns its value, held by the root node until the next
  // evaluation of the tree.
  const TExpValue& Value(TExpToken& root, const TExpRecordSource* record);
  // The record passes a filter: the root's value is the boolean TRUE.
  bool IsTrue(TExpToken& root, const TExpRecordSource* record);
  // Evaluates and returns the value as a new constant node from the pool
  // (type, text and value), for callers that keep results.
  TExpTokenPtr Evaluate(TExpToken& root, const TExpRecordSource* record);

 private:
  const TExpValue& Eval(TExpToken& n);
  const TExpValue& EvalColumn(TExpToken& n);
  const TExpValue& EvalUnary(TExpToken& n);
  const TExpValue& EvalBinary(TExpToken& n);
  const TExpValue& EvalArithmetic(TExpToken& n, const TExpValue& a, const TExpValue& b);
  const TExpValue& EvalTemporal(TExpToken& n, const TExpValue& a, const TExpValue& b);
  const TExpValue& EvalPredicate(TExpToken& n);
  const TExpValue& EvalFunction(TExpToken& n);
  const TExpValue& EvalStringFunction(TExpToken& n);
  const TExpValue& EvalChoice(TExpToken& n);
  const TExpValue& EvalExtract(TExpToken& n);
  const TExpValue& EvalTextSearch(TExpToken& n);
  bool Collated(const TExpToken& n, const TExpValue& a, const TExpValue& b) const;
  bool Compare(TExpCode op, const TExpValue& a, const TExpType& ta, const TExpValue& b,
               const TExpType& tb) const;
  void SetResult(TExpToken& n, const TExpValue& v, const TExpType& t);

  TLocalePair FPair;
  const TExpTextWords* FWords;
  std::unique_ptr<TExpTextWords> FDefaultWords;
  const TExpRecordSource* FRecord = nullptr;
  std::vector<std::string> FRecordWords;
};

// Rounds a double to `places` decimals, halves away from zero, on its
// 15-significant-digit decimal form (so 2.675 rounds to 2.68).
double RoundFloat(double value, int places);

}  // namespace rizoda
