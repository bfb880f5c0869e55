// The whole road of a filter text to a tree ready for evaluation, as a cursor
// filter takes it: parse with extended predicates, check the types against the
// table's columns, require a boolean result, put columns on the left of
// comparisons, and prepare the tree with the table's language and the
// dataset's filter options.
#pragma once

#include <string_view>

#include "engine/expr/exp_sources.h"
#include "engine/expr/exp_token.h"
#include "base/collation.h"

namespace rizoda {

// Parses and checks a filter text. Raises 10051 with the table name for a
// syntax or type error, "filter expression is empty" for a text without any
// token, and "filter expression must be a boolean expression" for a result
// that is not boolean. Text after a complete expression, and a text longer,
// nested deeper or built higher than the limits of exp_token.h, raise 10051
// as the parser says.
TExpTokenPtr ParseFilterText(std::string_view text, std::string_view table,
                             const TExpColumnResolver& resolver);

// ParseFilterText, NormalizeComparisons and PrepareFilter in one step.
TExpTokenPtr CompileFilter(std::string_view text, std::string_view table,
                           const TExpColumnResolver& resolver, TLocalePair pair,
                           bool case_insensitive, bool no_partial_compare);

}  // namespace rizoda
