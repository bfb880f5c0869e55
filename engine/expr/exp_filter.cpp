/*
 * Turns filter text into a tree ready for evaluation. ParseFilterText parses, type-checks and
 * requires a boolean result. CompileFilter then runs NormalizeComparisons on that checked tree,
 * which must come before PrepareFilter builds its prepared copy.
 */
#include "engine/expr/exp_filter.h"

#include "engine/expr/exp_prepare.h"
#include "engine/expr/exp_type_check.h"
#include "engine/expr/expression_parser.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {

TExpTokenPtr ParseFilterText(std::string_view text, std::string_view table,
                             const TExpColumnResolver& resolver) {
  TExpErrorContext errors;
  errors.Table = std::string(table);
  TExpressionParser parser(errors);
  parser.SetText(text);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression(kFilterParseFlags);
  // A null root has to be reported here, before CheckTypes and the Result test below use it.
  if (!root) errors.RaiseText("filter expression is empty");
  CheckTypes(root, resolver, errors);
  if (root->Result.Type != kTypeBoolean) {
    errors.RaiseText("filter expression must be a boolean expression");
  }
  return root;
}

TExpTokenPtr CompileFilter(std::string_view text, std::string_view table,
                           const TExpColumnResolver& resolver, TLocalePair pair,
                           bool case_insensitive, bool no_partial_compare) {
  TExpTokenPtr checked = ParseFilterText(text, table, resolver);
  NormalizeComparisons(*checked);
  return PrepareFilter(*checked, pair, case_insensitive, no_partial_compare);
}

}  // namespace rizoda
