/*
 * Checks a parsed filter tree, gives every node its result type, and raises the context's engine
 * error naming the operand that does not fit. `CheckTypes` first measures the tree height without
 * recursion; then one `TTypeChecker` walks the tree recursively from the root, checking each
 * node's operands before the node itself. Column names are resolved to field numbers and types
 * through the resolver, and a quoted constant that names a field becomes a column reference before
 * its parent looks at it. A string constant compared with a date, time or timestamp is read as
 * that type in place. Where a truth value is expected (the root, NOT and the operands of AND/OR),
 * a bare boolean column, a boolean CAST or a TEXTSEARCH call is wrapped as "= TRUE".
 */
#include "engine/expr/exp_type_check.h"

#include <algorithm>
#include <string>

#include "engine/expr/exp_value.h"
#include "engine/storage/literal_text.h"

namespace rizoda {
namespace {

// The longest string or bytes value a CAST may produce (the longest field).
constexpr std::int64_t kMaxCastLength = 250;

// Result types the checker assigns: boolean for comparisons, predicates and logical operators;
// integer for LENGTH, POS, OCCURS, EXTRACT and the difference of two dates.
const TExpType kBoolean{kTypeBoolean, 0, 2, 0};
const TExpType kInteger{kTypeInteger, 0, 4, 0};

// The word for an operand in type-mismatch messages; any other kind is called an "expression".
const char* KindWord(const TExpToken& t) {
  switch (t.Kind) {
    case TExpNodeKind::kColumn:
      return "column";
    case TExpNodeKind::kConstant:
      return "constant";
    case TExpNodeKind::kFunction:
      return "function";
    default:
      return "expression";
  }
}

// Names the unary operators in messages; any other code gives "?".
const char* OperatorText(TExpCode code) {
  switch (code) {
    case TExpCode::kNot:
      return "NOT";
    case TExpCode::kNegate:
      return "-";
    case TExpCode::kUnaryPlus:
      return "+";
    default:
      return "?";
  }
}

// Any code not listed gives "NOT IN".
const char* PredicateName(TExpCode code) {
  switch (code) {
    case TExpCode::kLike:
      return "LIKE";
    case TExpCode::kNotLike:
      return "NOT LIKE";
    case TExpCode::kBetween:
      return "BETWEEN";
    case TExpCode::kNotBetween:
      return "NOT BETWEEN";
    case TExpCode::kIn:
      return "IN";
    default:
      return "NOT IN";
  }
}

// LENGTH is not listed here; CheckFunction names it itself. Any code not listed gives "AVG".
const char* FunctionName(TExpCode code) {
  switch (code) {
    case TExpCode::kIf:
      return "IF";
    case TExpCode::kIfNull:
      return "IFNULL";
    case TExpCode::kCoalesce:
      return "COALESCE";
    case TExpCode::kTextSearch:
      return "TEXTSEARCH";
    case TExpCode::kTextOccurs:
      return "TEXTOCCURS";
    case TExpCode::kUpper:
      return "UPPER";
    case TExpCode::kLower:
      return "LOWER";
    case TExpCode::kLastAutoInc:
      return "LASTAUTOINC";
    case TExpCode::kIdentCurrent:
      return "IDENT_CURRENT";
    case TExpCode::kSum:
      return "SUM";
    case TExpCode::kRunSum:
      return "RUNSUM";
    case TExpCode::kCount:
      return "COUNT";
    case TExpCode::kMin:
      return "MIN";
    case TExpCode::kMax:
      return "MAX";
    default:
      return "AVG";
  }
}

// Used where a length, scale, decimal count or BLOB kind must be known at check time; a NULL
// constant does not qualify.
bool IsIntegerConstant(const TExpToken& t) {
  return t.Kind == TExpNodeKind::kConstant && !t.Value.Null && IsIntegerClass(t.Result);
}

// Holds the resolver and the error context by reference, so it must not outlive them. It has no
// other state, so the result of checking a subtree depends only on that subtree.
class TTypeChecker {
 public:
  TTypeChecker(const TExpColumnResolver& resolver, const TExpErrorContext& errors)
      : FResolver(resolver), FErrors(errors) {}

  void Check(TExpTokenPtr& node, bool condition);

 private:
  [[noreturn]] void Fail(const std::string& text) const { FErrors.Raise(text); }
  void ResolveColumn(TExpToken& node) const;
  void ResolveQuoted(TExpToken& node) const;
  void ReadAsDateTime(TExpToken& constant, const TExpType& target) const;
  void CheckUnary(TExpToken& node);
  void CheckBinary(TExpToken& node);
  TExpType BinaryResult(const TExpToken& node) const;
  void CheckPredicate(TExpToken& node);
  void CheckFunction(TExpToken& node);
  void CheckCast(TExpToken& node);
  void CheckChoice(TExpToken& node, std::size_t first_value);
  void WrapCondition(TExpTokenPtr& node) const;

  const TExpColumnResolver& FResolver;
  const TExpErrorContext& FErrors;
};

// Fills a column node from its field descriptor. Sizes follow the TExpType convention: a string
// field of 20 characters gets Size 21, a bytes field keeps its declared size, and every other type
// gets the fixed size of its value. Fail does not return, so nothing after a failed lookup runs.
void TTypeChecker::ResolveColumn(TExpToken& node) const {
  TExpColumnInfo info;
  if (!FResolver.ResolveColumn(node.TableName, node.Text, info)) {
    Fail("Invalid column name '" + node.Text + "' or table correlation name '" + node.TableName +
         "' specified");
  }
  node.FieldNo = info.FieldNo;
  node.Result.Type = info.Type;
  node.Result.SubType = info.SubType;
  node.Result.Scale = info.Scale;
  if (info.Type == kTypeString) {
    node.Result.Size = static_cast<std::uint16_t>(info.Size + 1);
  } else if (IsBytesType(node.Result)) {
    node.Result.Size = info.Size;
  } else {
    node.Result.Size = FixedValueSize(info.Type);
  }
}

// A quoted text that names a field is that field.
void TTypeChecker::ResolveQuoted(TExpToken& node) const {
  // Only a quoted, non-null constant other than "*" is tried, and it is looked up with no
  // correlation name. A text that names no field stays a string constant, so a quoted value
  // compares as text while a quoted field name becomes that column.
  if (node.Kind != TExpNodeKind::kConstant || !node.Quoted || node.Value.Null || node.Text == "*") {
    return;
  }
  TExpColumnInfo info;
  if (!FResolver.ResolveColumn("", node.Text, info)) return;
  node.Kind = TExpNodeKind::kColumn;
  // The constant's value and storage are dropped because a column node's value is only its last
  // evaluated value; ResolveColumn then overwrites the type.
  node.Value.SetNull();
  node.Value.Storage.clear();
  node.Quoted = false;
  ResolveColumn(node);
}

// Converts a string constant once, at check time, to the date, time or timestamp type it meets, so
// evaluation compares numbers. The conversion is asked for the bare type code (size and scale 0).
// A null result means the text is no valid value of that type, and the error quotes it. The value
// is stored in Float for a timestamp and in Int for a date or time, as TExpValue lays them out;
// Text keeps the written text for messages.
void TTypeChecker::ReadAsDateTime(TExpToken& constant, const TExpType& target) const {
  TExpValue read;
  ConvertValue(constant.Value, constant.Result, read, TExpType{target.Type, 0, 0, 0});
  if (read.Null) {
    Fail("Date, time, or timestamp expression expected, instead found '" + constant.Text + "'");
  }
  constant.Result = TExpType{target.Type, 0, FixedValueSize(target.Type), 0};
  constant.Value.SetNull();
  constant.Value.Storage.clear();
  if (target.Type == kTypeTimestamp) {
    constant.Value.SetFloat(read.Float);
  } else {
    constant.Value.SetInt(read.Int);
  }
}

// Rewrites a value that is boolean by itself as the comparison "x = TRUE", taking x's text for
// messages. Only boolean columns, boolean CASTs and TEXTSEARCH calls are wrapped; comparisons,
// predicates, NOT, AND/OR and other boolean results are left as they are.
void TTypeChecker::WrapCondition(TExpTokenPtr& node) const {
  const bool boolean_column = node->Kind == TExpNodeKind::kColumn && node->Result.Type == kTypeBoolean;
  const bool boolean_cast = node->Kind == TExpNodeKind::kFunction &&
                            node->Code == TExpCode::kCast && node->Result.Type == kTypeBoolean;
  const bool text_search =
      node->Kind == TExpNodeKind::kFunction && node->Code == TExpCode::kTextSearch;
  if (!boolean_column && !boolean_cast && !text_search) return;
  TExpTokenPtr eq = NewToken(TExpNodeKind::kBinary, TExpCode::kEqual);
  eq->Text = node->Text;
  eq->Result = kBoolean;
  TExpTokenPtr truth = NewToken(TExpNodeKind::kConstant);
  truth->Text = "TRUE";
  truth->Result = kBoolean;
  truth->Value.SetInt(1);
  // The checked node moves under the new "=", which empties the caller's pointer; the last step
  // puts the comparison in its place.
  eq->Left = std::move(node);
  eq->Right = std::move(truth);
  node = std::move(eq);
}

// Constants keep the type they already carry. A kind not handled here (kNone) is an unknown
// symbol. `condition` is true where the parent expects a truth value; the wrap comes after the
// node is checked because it tests the node's result type.
void TTypeChecker::Check(TExpTokenPtr& node, bool condition) {
  TExpToken& n = *node;
  switch (n.Kind) {
    case TExpNodeKind::kColumn:
      ResolveColumn(n);
      break;
    case TExpNodeKind::kConstant:
      break;
    case TExpNodeKind::kUnary:
      CheckUnary(n);
      break;
    case TExpNodeKind::kBinary:
      CheckBinary(n);
      break;
    case TExpNodeKind::kPredicate:
      CheckPredicate(n);
      break;
    case TExpNodeKind::kFunction:
      CheckFunction(n);
      break;
    default:
      Fail("Unknown or unexpected symbol '" + n.Text + "' found");
  }
  if (condition) WrapCondition(node);
}

// NOT checks its operand as a condition, so NOT Active becomes NOT (Active = TRUE). A NULL operand
// is accepted by all three operators; negation and unary plus keep the operand's numeric type,
// while NOT is boolean.
void TTypeChecker::CheckUnary(TExpToken& n) {
  ResolveQuoted(*n.Left);
  const bool is_not = n.Code == TExpCode::kNot;
  Check(n.Left, is_not);
  const TExpType& t = n.Left->Result;
  const bool ok = IsNullType(t) || (is_not ? t.Type == kTypeBoolean : IsNumber(t));
  if (!ok) {
    Fail(std::string("Type mismatch between '") + OperatorText(n.Code) + "' operator and '" +
         n.Left->Text + "'");
  }
  n.Result = is_not ? kBoolean : t;
}

// AND and OR check both operands as conditions. Quoted names on either side are resolved first, so
// a quoted field name is already a column when the types are compared.
void TTypeChecker::CheckBinary(TExpToken& n) {
  const bool logical = n.Code == TExpCode::kAnd || n.Code == TExpCode::kOr;
  ResolveQuoted(*n.Left);
  ResolveQuoted(*n.Right);
  Check(n.Left, logical);
  Check(n.Right, logical);
  TExpToken& l = *n.Left;
  TExpToken& r = *n.Right;
  // This applies to every binary operator, so a string constant meeting a date column (in a
  // comparison or in a subtraction alike) becomes a date constant before BinaryResult sees the two
  // types.
  if (l.Kind == TExpNodeKind::kConstant || r.Kind == TExpNodeKind::kConstant) {
    if (l.IsStringConstant() && IsDateTime(r.Result)) ReadAsDateTime(l, r.Result);
    if (r.IsStringConstant() && IsDateTime(l.Result)) ReadAsDateTime(r, l.Result);
  }
  const TExpType result = BinaryResult(n);
  // 0xFF is the marker BinaryResult returns for operands that do not go together.
  if (result.Type == 0xFF) {
    Fail(std::string("Type mismatch between ") + KindWord(l) + " '" + l.Text + "' and " +
         KindWord(r) + " '" + r.Text + "'");
  }
  n.Result = result;
}

// The result type of a binary operator, or type 0xFF when the operands do not
// go together.
TExpType TTypeChecker::BinaryResult(const TExpToken& n) const {
  const TExpType& a = n.Left->Result;
  const TExpType& b = n.Right->Result;
  const TExpType bad{0xFF, 0, 0, 0};
  const bool a_null = IsNullType(a);
  const bool b_null = IsNullType(b);
  // Comparisons and logical operators give a boolean once their operands fit together; AND and OR
  // also accept NULL.
  switch (n.Code) {
    case TExpCode::kEqual:
    case TExpCode::kNotEqual:
      return EqualComparable(a, b) ? kBoolean : bad;
    case TExpCode::kLess:
    case TExpCode::kGreater:
    case TExpCode::kLessEqual:
    case TExpCode::kGreaterEqual:
      return OrderComparable(a, b) ? kBoolean : bad;
    case TExpCode::kAnd:
    case TExpCode::kOr:
      return (a_null || a.Type == kTypeBoolean) && (b_null || b.Type == kTypeBoolean) ? kBoolean : bad;
    default:
      break;
  }
  // Arithmetic on two NULLs has the NULL type (Type 0).
  if (a_null && b_null) return TExpType{};
  // With one NULL operand the result follows the other operand: an integer divided gives a float,
  // a string concatenation keeps the string's size, and date/time arithmetic keeps the date/time
  // type.
  if (a_null || b_null) {
    const TExpType& other = a_null ? b : a;
    if (n.Code == TExpCode::kDivide && IsIntegerClass(other)) return TExpType{kTypeFloat, 0, 8, 0};
    const bool usable = IsNumber(other) ||
                        (n.Code == TExpCode::kAdd && (IsStringLike(other) || IsDateTime(other))) ||
                        (n.Code == TExpCode::kSubtract && IsDateTime(other));
    if (!usable) return bad;
    if (IsStringLike(other)) return TExpType{kTypeString, 0, other.Size, 0};
    return other;
  }
  switch (n.Code) {
    case TExpCode::kAdd:
      if (IsStringLike(a) && IsStringLike(b)) {
        // Each Size counts one terminating byte, so the result size is their sum minus one.
        // Example: strings of 10 and 5 characters have sizes 11 and 6 and give 16, room for 15
        // characters. The size is at least 1 and at most 65535, the 16-bit limit.
        const int size = std::max(1, a.Size + b.Size - 1);
        return TExpType{kTypeString, 0, static_cast<std::uint16_t>(std::min(size, 65535)), 0};
      }
      // A date or time plus an integer keeps the date or time type, in either order.
      if (IsDateTime(a) && IsIntegerClass(b)) return a;
      if (IsIntegerClass(a) && IsDateTime(b)) return b;
      if (IsNumber(a) && IsNumber(b)) return WiderNumeric(a, b);
      return bad;
    case TExpCode::kSubtract:
      // Subtraction is not symmetric. Date minus date gives an integer and date minus integer
      // gives a date. A time minus an integer or a time gives a time, and a timestamp minus an
      // integer or any date/time gives a timestamp. An integer minus a date is refused.
      if (a.Type == kTypeDate) {
        if (b.Type == kTypeDate) return kInteger;
        return IsIntegerClass(b) ? a : bad;
      }
      if (a.Type == kTypeTime) return IsIntegerClass(b) || b.Type == kTypeTime ? a : bad;
      if (a.Type == kTypeTimestamp) return IsIntegerClass(b) || IsDateTime(b) ? a : bad;
      if (IsNumber(a) && IsNumber(b)) return WiderNumeric(a, b);
      return bad;
    case TExpCode::kMultiply:
    case TExpCode::kDivide:
      if (!IsNumber(a) || !IsNumber(b)) return bad;
      // Two integer-class operands divided give a float result type rather than the wider integer
      // type.
      if (n.Code == TExpCode::kDivide && IsIntegerClass(a) && IsIntegerClass(b)) {
        return TExpType{kTypeFloat, 0, 8, 0};
      }
      return WiderNumeric(a, b);
    default:
      return bad;
  }
}

// Args[0] is the tested expression; the others are the pattern, the bounds or the list values, and
// none of them is checked as a condition. Only the tested expression may be a quoted field name;
// quoted values stay strings. LIKE needs a string-like tested value and a string pattern (NULL is
// allowed for either). BETWEEN and IN need every value to be equal-comparable with the tested one,
// and date text is read as a date/time first.
void TTypeChecker::CheckPredicate(TExpToken& n) {
  ResolveQuoted(*n.Args[0]);
  for (TExpTokenPtr& a : n.Args) Check(a, false);
  const TExpType& tested = n.Args[0]->Result;
  const std::string name = PredicateName(n.Code);
  const auto mismatch = [&](const TExpToken& operand) {
    Fail("Type mismatch between " + name + " operator and expression '" + operand.Text + "'");
  };
  if (n.Code == TExpCode::kLike || n.Code == TExpCode::kNotLike) {
    if (!IsNullType(tested) && !IsStringLike(tested)) mismatch(*n.Args[0]);
    const TExpType& pattern = n.Args[1]->Result;
    if (!IsNullType(pattern) && pattern.Type != kTypeString) mismatch(*n.Args[1]);
  } else {
    for (std::size_t i = 1; i < n.Args.size(); ++i) {
      TExpToken& v = *n.Args[i];
      if (v.IsStringConstant() && IsDateTime(tested)) ReadAsDateTime(v, tested);
      if (!EqualComparable(tested, v.Result)) mismatch(v);
    }
  }
  n.Result = kBoolean;
}

void TTypeChecker::CheckFunction(TExpToken& n) {
  auto& args = n.Args;
  const auto string_or_null = [](const TExpToken& t) {
    return IsNullType(t.Result) || IsStringLike(t.Result);
  };
  const auto integer_or_null = [](const TExpToken& t) {
    return IsNullType(t.Result) || IsIntegerClass(t.Result);
  };
  switch (n.Code) {
    case TExpCode::kUpper:
    case TExpCode::kLower:
    case TExpCode::kLength:
      ResolveQuoted(*args[0]);
      Check(args[0], false);
      if (!string_or_null(*args[0])) {
        Fail(std::string("Type mismatch between ") +
             (n.Code == TExpCode::kLength ? "LENGTH" : FunctionName(n.Code)) +
             " function and function argument");
      }
      // LENGTH is an integer. UPPER and LOWER keep the argument's size, at least 1, so an argument
      // of size 0 still gives a usable string size.
      n.Result = n.Code == TExpCode::kLength
                     ? kInteger
                     : TExpType{kTypeString, 0, std::max<std::uint16_t>(args[0]->Result.Size, 1), 0};
      return;
    case TExpCode::kSubstring:
      ResolveQuoted(*args[0]);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (!string_or_null(*args[0]))
        Fail("Expression argument of SUBSTRING function must be a string or memo");
      if (!integer_or_null(*args[1]))
        Fail("FROM argument of SUBSTRING function must be an integer value");
      if (args.size() > 2 && !integer_or_null(*args[2])) {
        Fail("FOR argument of SUBSTRING function must be an integer value");
      }
      // Like UPPER, the result has the source's size, at least 1, whatever the FROM and FOR
      // values.
      n.Result = TExpType{kTypeString, 0, std::max<std::uint16_t>(args[0]->Result.Size, 1), 0};
      return;
    case TExpCode::kReplace:
      ResolveQuoted(*args[2]);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (!string_or_null(*args[2]))
        Fail("IN argument of REPLACE function must be a string or memo");
      if (!string_or_null(*args[0]) || !string_or_null(*args[1])) {
        Fail("Type mismatch between REPLACE function and search string argument");
      }
      n.Result = TExpType{kTypeString, 0, std::max<std::uint16_t>(args[2]->Result.Size, 1), 0};
      return;
    case TExpCode::kPos:
    case TExpCode::kOccurs: {
      const std::string name = n.Code == TExpCode::kPos ? "POS" : "OCCURS";
      ResolveQuoted(*args[1]);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (!string_or_null(*args[0]))
        Fail("Type mismatch between " + name + " function and search string argument");
      if (!string_or_null(*args[1]))
        Fail("Type mismatch between " + name + " function and IN argument");
      n.Result = kInteger;
      return;
    }
    case TExpCode::kTrimLeading:
    case TExpCode::kTrimTrailing:
    case TExpCode::kTrimBoth:
      ResolveQuoted(*args[1]);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (!string_or_null(*args[1]))
        Fail("FROM argument of TRIM function must be a string or memo");
      // The trim character must be a string constant whose text CharCount gives as 1; a column or
      // an expression is refused.
      if (!args[0]->IsStringConstant() || CharCount(args[0]->Value.Text) != 1) {
        Fail("Trim character argument of TRIM function must be a single character constant");
      }
      n.Result = TExpType{kTypeString, 0, std::max<std::uint16_t>(args[1]->Result.Size, 1), 0};
      return;
    case TExpCode::kCast:
      CheckCast(n);
      return;
    case TExpCode::kIf:
    case TExpCode::kIfNull:
      // IF and IFNULL resolve quoted names in every argument, while COALESCE resolves none, so a
      // quoted text in COALESCE stays a string.
      for (TExpTokenPtr& a : args) ResolveQuoted(*a);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (n.Code == TExpCode::kIf && !IsNullType(args[0]->Result) &&
          args[0]->Result.Type != kTypeBoolean) {
        Fail("First expression argument of IF function must be a boolean type");
      }
      // For both IF and IFNULL the values whose types are compared start at argument 1.
      CheckChoice(n, 1);
      return;
    case TExpCode::kCoalesce:
      for (TExpTokenPtr& a : args) Check(a, false);
      CheckChoice(n, 0);
      return;
    case TExpCode::kAbs:
      ResolveQuoted(*args[0]);
      Check(args[0], false);
      if (!IsNullType(args[0]->Result) && !IsNumber(args[0]->Result)) {
        Fail("Expression argument of ABS function must be an integer, floating-point, or BCD type");
      }
      n.Result = args[0]->Result;
      return;
    case TExpCode::kRound:
      ResolveQuoted(*args[0]);
      for (TExpTokenPtr& a : args) Check(a, false);
      if (!IsNullType(args[0]->Result) && args[0]->Result.Type != kTypeFloat &&
          args[0]->Result.Type != kTypeBCD) {
        Fail("Expression argument of ROUND function must be a floating-point or BCD type");
      }
      if (args.size() > 1) {
        // The decimal count must be known at check time: an integer constant from 0 to 32; the
        // result keeps the float or BCD type of the rounded value.
        if (!IsIntegerConstant(*args[1]))
          Fail("Decimal places argument of ROUND function must be an integer constant");
        if (args[1]->Value.Int < 0 || args[1]->Value.Int > 32) {
          Fail(
              "Decimal places argument of ROUND function must be an integer constant between 0 and "
              "32");
        }
      }
      n.Result = args[0]->Result;
      return;
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs: {
      const std::string name = FunctionName(n.Code);
      ResolveQuoted(*args[1]);
      // The search text must be a constant. The column must be written as a column, or as a quoted
      // field name resolved just above, and it is tested before Check so an expression is refused
      // even if it would type as a string. It must also be string-like and one of the text-index
      // fields.
      if (!args[0]->IsStringConstant())
        Fail(name + " search text function argument must be a string constant");
      if (args[1]->Kind != TExpNodeKind::kColumn)
        Fail(name + " function column argument must be a valid column name");
      Check(args[1], false);
      if (!IsStringLike(args[1]->Result) || !FResolver.InTextIndex(args[1]->FieldNo)) {
        Fail(name + " function column argument must be a valid column name");
      }
      // TEXTSEARCH is a truth value, which a condition wraps as "= TRUE"; TEXTOCCURS is a
      // word-typed count of size 2.
      n.Result = n.Code == TExpCode::kTextSearch ? kBoolean : TExpType{kTypeWord, 0, 2, 0};
      return;
    }
    case TExpCode::kExtractYear:
    case TExpCode::kExtractMonth:
    case TExpCode::kExtractWeek:
    case TExpCode::kExtractDay:
    case TExpCode::kExtractDayOfWeek:
    case TExpCode::kExtractDayOfYear:
    case TExpCode::kExtractHour:
    case TExpCode::kExtractMinute:
    case TExpCode::kExtractSecond:
      ResolveQuoted(*args[0]);
      Check(args[0], false);
      if (!IsNullType(args[0]->Result) && !IsDateTime(args[0]->Result)) {
        Fail("FROM argument of EXTRACT function must be a date, time, or timestamp");
      }
      n.Result = kInteger;
      return;
    default:  // LASTAUTOINC, IDENT_CURRENT and aggregates have no meaning in a filter
      Fail(std::string("Unknown or unexpected function '") + FunctionName(n.Code) + "' found");
  }
}

// IF and IFNULL (values from argument 1) and COALESCE (from argument 0).
void TTypeChecker::CheckChoice(TExpToken& n, std::size_t first_value) {
  const std::string name = FunctionName(n.Code);
  const TExpToken* typed = nullptr;
  for (std::size_t i = first_value; i < n.Args.size(); ++i) {
    const TExpToken& v = *n.Args[i];
    if (IsNullType(v.Result)) continue;
    if (typed == nullptr) {
      typed = &v;
    } else if (!EqualComparable(typed->Result, v.Result)) {
      Fail("Type mismatch between " + name + " expression arguments");
    }
  }
  if (typed == nullptr) {
    FErrors.RaiseText("At least one of the " + name + " expression arguments in " + FErrors.Phrase +
                      " must be a non-NULL value");
  }
  n.Result = typed->Result;
}

// Checks the source and the extra arguments first, then decides from the target type whether the
// source converts. Any source converts to string, BLOB, bytes and varbytes. A NULL, string-like or
// bytes source converts to every target. Other sources convert as the switch lists.
void TTypeChecker::CheckCast(TExpToken& n) {
  ResolveQuoted(*n.Args[0]);
  Check(n.Args[0], false);
  for (std::size_t i = 1; i < n.Args.size(); ++i) Check(n.Args[i], false);
  const TExpToken& x = *n.Args[0];
  const TExpType& s = x.Result;
  TExpType target = n.CastType;
  bool accepted = IsNullType(s);
  const bool from_text = IsStringLike(s) || IsBytesType(s);
  switch (target.Type) {
    case kTypeString:
    case kTypeBlob:
    case kTypeBytes:
    case kTypeVarBytes:
      accepted = true;
      break;
    case kTypeDate:
      accepted = accepted || from_text || s.Type == kTypeDate || s.Type == kTypeTimestamp;
      break;
    case kTypeTime:
      accepted = accepted || from_text || s.Type == kTypeTime || s.Type == kTypeTimestamp;
      break;
    case kTypeTimestamp:
      accepted = accepted || from_text || IsDateTime(s);
      break;
    case kTypeBoolean:
      accepted =
          accepted || from_text || s.Type == kTypeBoolean || IsIntegerClass(s) || s.Type == kTypeBCD;
      break;
    case kTypeSmallint:
    case kTypeWord:
      accepted = accepted || from_text || s.Type == kTypeBoolean || IsNumber(s);
      break;
    default:  // integer, float, BCD, largeint
      accepted = accepted || from_text || IsNumber(s);
      break;
  }
  if (!accepted) {
    Fail(std::string("Type mismatch between ") + KindWord(x) + " '" + x.Text + "' and AS argument");
  }
  // String and bytes casts need a constant length from 1 to 250; a string's Size adds the
  // terminating byte, so a length of 10 gives Size 11.
  if (target.Type == kTypeString || target.Type == kTypeBytes) {
    const TExpToken& length = *n.Args[1];
    if (!IsIntegerConstant(length)) Fail("Length argument must be an integer");
    if (length.Value.Int <= 0 || length.Value.Int > kMaxCastLength) {
      Fail("Length argument must be an integer greater than 0 and less than or equal to " +
           std::to_string(kMaxCastLength));
    }
    target.Size = static_cast<std::uint16_t>(length.Value.Int + (target.Type == kTypeString ? 1 : 0));
  } else if (target.Type == kTypeBCD) {
    if (n.Args.size() > 1 && !IsIntegerConstant(*n.Args[1]))
      Fail("Length argument must be an integer");
    if (n.Args.size() > 2) {
      const TExpToken& scale = *n.Args[2];
      if (!IsIntegerConstant(scale)) Fail("Scale argument must be an integer");
      if (scale.Value.Int < 0 || scale.Value.Int > 4) {
        Fail(
            "Scale argument must be an integer less than or equal to 4 but greater than or equal "
            "to 0 for the BCD data type");
      }
      target.Scale = static_cast<std::uint8_t>(scale.Value.Int);
    }
    target.Size = 34;
  } else if (target.Type == kTypeBlob && n.Args.size() > 2) {
    if (!IsIntegerConstant(*n.Args[1])) Fail("First BLOB type argument must be an integer");
    const TExpToken& kind = *n.Args[2];
    if (!IsIntegerConstant(kind)) Fail("BLOB type argument must be an integer");
    const std::int64_t k = kind.Value.Int;
    if (k != 1 && k != 2 && k != 3 && k != 5 && k != 7) {
      Fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
    }
    target.Size = 8;
  } else {
    target.Size = FixedValueSize(target.Type);
  }
  // CastType is overwritten with the completed type, so later stages see the size and scale worked
  // out here.
  n.CastType = target;
  n.Result = target;
}

}  // namespace

// The root is checked as a condition, so a filter that is just a boolean column "Active" becomes
// "Active = TRUE". The root pointer may be replaced, hence the reference.
void CheckTypes(TExpTokenPtr& root, const TExpColumnResolver& resolver,
                const TExpErrorContext& errors) {
  // The checker, and everything after it, walks the tree recursively. Trees
  // from the parser are within the limit already; a tree a program built
  // (a search over many key fields) is measured here, without recursion.
  if (TreeHeight(*root) > kMaxExpressionHeight) errors.RaiseTooHigh();
  TTypeChecker checker(resolver, errors);
  checker.Check(root, true);
}

}  // namespace rizoda
