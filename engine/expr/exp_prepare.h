// Preparing a checked filter tree for evaluation: comparisons written
// constant-first are turned around, constant operands are folded and converted
// to the type they are compared with, and string comparisons that need the
// filter's case and partial-match options, or LIKE patterns that are plain
// prefixes, become collated comparisons (which an index can answer).
#pragma once

#include "engine/expr/exp_token.h"
#include "base/collation.h"

namespace rizoda {

// Where a comparison ("=", "<>", "<", ">", "<=", ">=") has a constant on the
// left and a column on the right, swaps the operands and mirrors the operator;
// everywhere in the tree.
void NormalizeComparisons(TExpToken& root);

// A new tree for evaluation (the input stays as it is; the caller releases
// it). `case_insensitive` and `no_partial_compare` are the filter options
// foCaseInsensitive and foNoPartialCompare.
//  1. The first operand of a comparison, LIKE, IN and BETWEEN is prepared;
//     every other operand of these, and every function argument, that refers
//     to no column is evaluated once and replaced by its value.
//  2. A folded value compared with an operand of another type is converted to
//     that type (integers by truncation toward zero, BCD at four decimals then
//     the operand's scale, timestamps to dates and back); a value outside the
//     range of an integer operand is kept as it is, so it compares
//     numerically.
//  3. "=" and "<>" against a string constant become collated comparisons when
//     `case_insensitive` is set or the constant is a partial pattern ("Sm*"):
//     trailing "*" are removed and the rest is compared as a prefix, unless
//     `no_partial_compare` keeps the constant whole.
//  4. LIKE and NOT LIKE with a constant pattern "prefix%" (no "_", no other
//     "%") become collated "=" and "<>" on the prefix; case-insensitive only
//     for UPPER(column) LIKE UPPER(pattern).
TExpTokenPtr PrepareFilter(const TExpToken& root, TLocalePair pair, bool case_insensitive,
                           bool no_partial_compare);

}  // namespace rizoda
