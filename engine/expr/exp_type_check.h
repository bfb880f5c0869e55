// `CheckTypes`: resolves the column references of a parsed expression tree and
// computes the type of every node, bottom-up, raising the engine's type errors
// (10051 for filters) before any record is evaluated.
//
// On the way it makes three adjustments: a quoted string naming a field of the
// table becomes a reference to that field (where a value is tested, not in
// patterns, lists, bounds or search texts); a string constant facing a date,
// time or timestamp becomes a value of that type; and a boolean column, a
// CAST to BOOLEAN or a TEXTSEARCH standing alone as a condition becomes
// "operand = TRUE".
#pragma once

#include "engine/expr/exp_sources.h"
#include "engine/expr/exp_token.h"

namespace rizoda {

// Checks the tree in place; `root` may be replaced (a condition wrapped in
// "= TRUE"). Raises errors.Code (10051) with the messages of the type rules,
// and for a tree higher than kMaxExpressionHeight before walking it. A tree
// it accepted is at most one level higher than that (the "= TRUE"), which
// preparation, evaluation, copying and releasing are safe with.
void CheckTypes(TExpTokenPtr& root, const TExpColumnResolver& resolver,
                const TExpErrorContext& errors);

}  // namespace rizoda
