/*
 * Turns the text of a filter expression into a tree of TExpToken nodes, using a hand-written
 * scanner and recursive descent. SetText copies the text and resets the scanner, and NextToken
 * then moves through ScanToken, which fills the current kind, text and position. Each Parse level
 * reads the current token, consumes it with NextToken and builds nodes from loosest to tightest:
 * OR, AND, NOT, comparison, additive, multiplicative, unary, primary. The levels share
 * FPrevTokenEnd, which SetSource uses to cut out each node's source text, and FNesting, which
 * TNesting guards count. Callers must call SetText and then NextToken before ParseExpression.
 */
#include "engine/expr/expression_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/storage/data_file_layout.h"
#include "base/date_time.h"
#include "platform/cp932.h"

namespace rizoda {
namespace {

// Bytes 128..254 also start an identifier, so lead bytes of double-byte characters and other high
// bytes begin a name; byte 255 does not.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Digits and "!", "$", "@" may follow the first byte, so "A1$" is one identifier, while "1A" scans
// as the integer "1" followed by the identifier "A".
bool IsIdentPart(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Lookups compare Name with the upper-cased token text, so every entry must be spelt in upper
// case.
struct TFunctionName {
  const char* Name;
  TExpCode Code;
};

// Built-ins recognised in ParsePrimary before any column lookup, so a column with one of these
// names can be reached only as a bracketed name. TRIM and EXTRACT map to placeholder codes that
// ParseFunction replaces once it reads LEADING/TRAILING/BOTH or the date part.
constexpr TFunctionName kFunctions[] = {
    {"UPPER", TExpCode::kUpper},
    {"LOWER", TExpCode::kLower},
    {"SUBSTRING", TExpCode::kSubstring},
    {"REPLACE", TExpCode::kReplace},
    {"POS", TExpCode::kPos},
    {"OCCURS", TExpCode::kOccurs},
    {"TRIM", TExpCode::kTrimBoth},
    {"LENGTH", TExpCode::kLength},
    {"CAST", TExpCode::kCast},
    {"EXTRACT", TExpCode::kExtractYear},
    {"IF", TExpCode::kIf},
    {"COALESCE", TExpCode::kCoalesce},
    {"IFNULL", TExpCode::kIfNull},
    {"ABS", TExpCode::kAbs},
    {"ROUND", TExpCode::kRound},
    {"TEXTSEARCH", TExpCode::kTextSearch},
    {"TEXTOCCURS", TExpCode::kTextOccurs},
    {"LASTAUTOINC", TExpCode::kLastAutoInc},
    {"IDENT_CURRENT", TExpCode::kIdentCurrent},
};

// Recognised only in ParseNameOrColumn, for an identifier directly followed by "(", and only when
// kParseAggregates is set.
constexpr TFunctionName kAggregates[] = {
    {"SUM", TExpCode::kSum}, {"RUNSUM", TExpCode::kRunSum}, {"COUNT", TExpCode::kCount},
    {"MIN", TExpCode::kMin}, {"MAX", TExpCode::kMax},       {"AVG", TExpCode::kAvg},
};

// The part keyword read after EXTRACT( replaces the node's placeholder code.
constexpr TFunctionName kExtractParts[] = {
    {"YEAR", TExpCode::kExtractYear},           {"MONTH", TExpCode::kExtractMonth},
    {"WEEK", TExpCode::kExtractWeek},           {"DAY", TExpCode::kExtractDay},
    {"DAYOFWEEK", TExpCode::kExtractDayOfWeek}, {"DAYOFYEAR", TExpCode::kExtractDayOfYear},
    {"HOUR", TExpCode::kExtractHour},           {"MINUTE", TExpCode::kExtractMinute},
    {"SECOND", TExpCode::kExtractSecond},
};

// Functions whose "not closed" message speaks of one argument.
bool HasSingleArgumentMessage(TExpCode code) {
  // ExpectFunctionClose uses this to choose "argument" or "arguments"; a SUBSTRING that is not
  // closed, for example, gets a message ending in "arguments".
  switch (code) {
    case TExpCode::kUpper:
    case TExpCode::kLower:
    case TExpCode::kLength:
    case TExpCode::kAbs:
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs:
    case TExpCode::kLastAutoInc:
    case TExpCode::kIdentCurrent:
      return true;
    default:
      return false;
  }
}

// CAST target types as written.
struct TDataTypeName {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  // Tells ParseDataType how to call ReadTypeArguments: kNoArgs reads no parentheses, kLength
  // requires one argument in parentheses, and kOptionalPrecision and kBlobArgs accept up to two
  // optional ones.
  enum { kNoArgs, kOptionalPrecision, kLength, kBlobArgs } Args;
};

// Several spellings share one type. AUTOINC and MONEY add a subtype, and BLOB starts as binary.
// Entries are matched by exact upper-case name.
constexpr TDataTypeName kDataTypes[] = {
    {"SMALLINT", kTypeSmallint, 0, TDataTypeName::kNoArgs},
    {"WORD", kTypeWord, 0, TDataTypeName::kNoArgs},
    {"INTEGER", kTypeInteger, 0, TDataTypeName::kNoArgs},
    {"INT", kTypeInteger, 0, TDataTypeName::kNoArgs},
    {"LARGEINT", kTypeLargeint, 0, TDataTypeName::kNoArgs},
    {"AUTOINC", kTypeInteger, kSubtypeAutoInc, TDataTypeName::kNoArgs},
    {"DECIMAL", kTypeBCD, 0, TDataTypeName::kOptionalPrecision},
    {"NUMERIC", kTypeBCD, 0, TDataTypeName::kOptionalPrecision},
    {"FLOAT", kTypeFloat, 0, TDataTypeName::kOptionalPrecision},
    {"MONEY", kTypeFloat, kSubtypeMoney, TDataTypeName::kNoArgs},
    {"CHARACTER", kTypeString, 0, TDataTypeName::kLength},
    {"CHAR", kTypeString, 0, TDataTypeName::kLength},
    {"VARCHAR", kTypeString, 0, TDataTypeName::kLength},
    {"BYTES", kTypeBytes, 0, TDataTypeName::kLength},
    {"VARBYTES", kTypeBytes, 0, TDataTypeName::kLength},
    {"BINARY", kTypeBytes, 0, TDataTypeName::kLength},
    {"VARBINARY", kTypeBytes, 0, TDataTypeName::kLength},
    {"DATE", kTypeDate, 0, TDataTypeName::kNoArgs},
    {"TIME", kTypeTime, 0, TDataTypeName::kNoArgs},
    {"TIMESTAMP", kTypeTimestamp, 0, TDataTypeName::kNoArgs},
    {"BOOLEAN", kTypeBoolean, 0, TDataTypeName::kNoArgs},
    {"BOOL", kTypeBoolean, 0, TDataTypeName::kNoArgs},
    {"BIT", kTypeBoolean, 0, TDataTypeName::kNoArgs},
    {"BLOB", kTypeBlob, kSubtypeBinaryBlob, TDataTypeName::kBlobArgs},
    {"LONGVARBINARY", kTypeBlob, kSubtypeBinaryBlob, TDataTypeName::kNoArgs},
    {"LONGVARCHAR", kTypeBlob, kSubtypeMemo, TDataTypeName::kNoArgs},
    {"MEMO", kTypeBlob, kSubtypeMemo, TDataTypeName::kNoArgs},
    {"GRAPHIC", kTypeBlob, kSubtypeGraphic, TDataTypeName::kNoArgs},
};

}  // namespace

TExpressionParser::TExpressionParser(TExpErrorContext errors) : FErrors(std::move(errors)) {}

void TExpressionParser::SetText(std::string_view text) {
  // The parser owns a copy of the text, and every later token text and node source is a substring
  // of it.
  FText.assign(text.data(), text.size());
  // Scanning stops at the first NUL byte, as at the end of the text. What
  // follows it may only be blanks: a caller that put more there meant it to
  // be read, and dropping it would change what the expression selects.
  FTextAfterNul = false;
  const std::size_t nul = FText.find('\0');
  if (nul != std::string::npos) {
    // The scan starts at the NUL itself, which is not above 32. "A = 1\0  " leaves the flag false,
    // while "A = 1\0B" sets it at the "B".
    for (std::size_t i = nul; i < FText.size() && !FTextAfterNul; ++i) {
      FTextAfterNul = static_cast<unsigned char>(FText[i]) > 32;
    }
    FText.resize(nul);
  }
  // FKind stays kTokEnd until the caller calls NextToken. If ParseExpression runs first, it sees
  // no token.
  FPos = 0;
  FTokenStart = FTokenEnd = FPrevTokenEnd = 0;
  FKind = kTokEnd;
  FTokenText.clear();
  FNesting = 0;
  // The length is measured after truncation at the NUL, so only the text before it counts toward
  // kMaxExpressionLength.
  if (FText.size() > kMaxExpressionLength) FErrors.RaiseTooLong();
}

// Declared noreturn, so every check that calls a Fail variant lets the caller go on as though the
// check had passed.
void TExpressionParser::Fail(std::string_view text) const {
  FErrors.Raise(text);
}

// Appends the current token's text, so the message shows what stood where something else was
// expected.
void TExpressionParser::FailFound(std::string_view text) const {
  std::string full(text);
  full += ", instead found '";
  full += FTokenText;
  full += "'";
  FErrors.Raise(full);
}

// Empty parts add nothing. A plain IN passes an empty prefix, so its message reads "... for IN
// operator" with no "NOT ".
void TExpressionParser::FailFoundJoined(std::string_view a, std::string_view b, std::string_view c,
                                        std::string_view d, std::string_view e,
                                        std::string_view f) const {
  std::string text;
  for (const std::string_view part : {a, b, c, d, e, f}) text += part;
  FailFound(text);
}

// The current token text is quoted. ParseExpression sets it to "#0" before calling this for text
// behind a NUL.
void TExpressionParser::FailUnexpected() const {
  Fail("Unknown or unexpected symbol '" + FTokenText + "' found");
}

// Only identifier tokens qualify, so a bracketed [OR] or a quoted 'AND' is never taken as a
// keyword.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  return FKind == kTokIdentifier && platform::SameTextAscii(FTokenText, word);
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) >= 1 &&
           static_cast<unsigned char>(FText[FPos]) <= 32) {
      ++FPos;
    }
    if (FPos + 1 < FText.size() && FText[FPos] == '/' && FText[FPos + 1] == '*') {
      const std::size_t end = FText.find("*/", FPos + 2);
      // Fail does not return, so FPos is never set from npos.
      if (end == std::string::npos) Fail("Missing ending comment slash and asterisk");
      FPos = end + 2;
      continue;
    }
    return;
  }
}

// FPrevTokenEnd keeps the end of the token just consumed. SetSource ends a node's text there, so
// the text stops at the node's last token and excludes blanks or comments before the next one.
int TExpressionParser::NextToken() {
  FPrevTokenEnd = FTokenEnd;
  FKind = ScanToken();
  FTokenEnd = FPos;
  return FKind;
}

// The order of the tests decides the kind. A "." followed by a digit starts a number; otherwise
// "." is a one-byte token, as in "T.Name".
int TExpressionParser::ScanToken() {
  SkipBlanksAndComments();
  FTokenStart = FPos;
  FTokenText.clear();
  if (FPos >= FText.size()) return kTokEnd;
  // Reading past the end yields 0, which no test below accepts, so every loop stops at the end of
  // the text without its own bounds check.
  const auto at = [this](std::size_t i) -> unsigned char {
    return i < FText.size() ? static_cast<unsigned char>(FText[i]) : 0;
  };
  const unsigned char c = at(FPos);

  if (IsIdentStart(c)) {
    while (IsIdentPart(at(FPos))) {
      // A double-byte character stays whole, whatever its second byte is.
      FPos += platform::IsLeadByte(at(FPos)) && FPos + 1 < FText.size() ? 2 : 1;
    }
    FTokenText = FText.substr(FTokenStart, FPos - FTokenStart);
    return kTokIdentifier;
  }
  // A bracketed name has no escape for "]". A double-byte character is stepped over whole, so a
  // trail byte equal to "]" does not close the name.
  if (c == '[') {
    std::size_t i = FPos + 1;
    while (i < FText.size() && FText[i] != ']') {
      i += platform::IsLeadByte(at(i)) && i + 1 < FText.size() ? 2 : 1;
    }
    // For the message, the token text becomes everything after the "[".
    if (i >= FText.size()) {
      FTokenText = FText.substr(FPos + 1);
      Fail("Missing right bracket after '" + FTokenText + "'");
    }
    FTokenText = FText.substr(FPos + 1, i - FPos - 1);
    FPos = i + 1;
    return kTokBracketed;
  }
  // Either quote character opens a string, and the other kind inside it is plain text. A doubled
  // quote collapses to one, so 'It''s' yields It's.
  if (c == '\'' || c == '"') {
    std::size_t i = FPos + 1;
    for (;;) {
      if (i >= FText.size()) {
        FTokenText = FText.substr(FPos + 1);
        Fail(std::string(c == '\'' ? "Missing single quote after '"
                                   : "Missing double quote after '") +
             FTokenText + "'");
      }
      if (at(i) == c) {
        if (at(i + 1) == c) {
          FTokenText.push_back(static_cast<char>(c));
          i += 2;
          continue;
        }
        break;
      }
      // The lead and trail bytes are copied together, so a trail byte equal to the quote cannot
      // end the string.
      if (platform::IsLeadByte(at(i)) && i + 1 < FText.size()) FTokenText.push_back(FText[i++]);
      FTokenText.push_back(FText[i++]);
    }
    FPos = i + 1;
    return c == '\'' ? kTokSingleQuoted : kTokDoubleQuoted;
  }
  // The "#" may be followed by zero or more digits. A lone "#" gives empty text, which
  // ParsePrimary rejects.
  if (c == '#') {
    std::size_t i = FPos + 1;
    while (IsDigit(at(i))) ++i;
    FTokenText = FText.substr(FPos + 1, i - FPos - 1);
    FPos = i;
    return kTokCharCode;
  }
  if (IsDigit(c) || (c == '.' && IsDigit(at(FPos + 1)))) {
    bool fraction = false;
    std::size_t i = FPos;
    // Any mix of digits, ".", "E" and "e" is taken into one token, so "1.2.3" or "1E" is scanned
    // whole. ParseNumber then rejects whatever from_chars cannot read completely.
    for (;;) {
      const unsigned char d = at(i);
      if (IsDigit(d)) {
        ++i;
      } else if (d == '.' || d == 'E' || d == 'e') {
        fraction = true;
        ++i;
        if ((d == 'E' || d == 'e') && (at(i) == '+' || at(i) == '-')) ++i;
      } else {
        break;
      }
    }
    FTokenText = FText.substr(FPos, i - FPos);
    FPos = i;
    // Only pure digits are kTokInteger: "12" is an integer, while "12.0" and "1e3" are numbers.
    return fraction ? kTokNumber : kTokInteger;
  }
  // Any other byte is its own token, with the byte value as its kind, so IsToken('(') compares
  // directly against it.
  FTokenText.assign(1, static_cast<char>(c));
  ++FPos;
  return c;
}

// The check comes before the increment, so kMaxExpressionNesting levels may be alive at once and
// the next one raises. The destructor lowers the count again when the guard's scope ends.
TExpressionParser::TNesting::TNesting(TExpressionParser& parser) : FParser(parser) {
  if (FParser.FNesting >= kMaxExpressionNesting) FParser.FErrors.RaiseTooNested();
  ++FParser.FNesting;
}

TExpressionParser::TNesting::~TNesting() {
  --FParser.FNesting;
}

// `start` is the FTokenStart of the node's first token. For "A + B" with start 0, FPrevTokenEnd is
// 5 after B is parsed, so Text is "A + B". Taking the larger of the two keeps the length from
// going negative.
void TExpressionParser::SetSource(TExpToken& node, std::size_t start) const {
  const std::size_t end = FPrevTokenEnd > start ? FPrevTokenEnd : start;
  node.Text = FText.substr(start, end - start);
  // Every node with operands passes here once they are parsed: the height is
  // checked while a row of operators grows, before it can grow further.
  int below = 0;
  if (node.Left) below = std::max(below, node.Left->Height);
  if (node.Right) below = std::max(below, node.Right->Height);
  for (const TExpTokenPtr& a : node.Args) {
    if (a) below = std::max(below, a->Height);
  }
  // The height is one more than the highest operand. Two operands of height 1 give an operator
  // node of height 2.
  node.Height = below + 1;
  if (node.Height > kMaxExpressionHeight) FErrors.RaiseTooHigh();
}

TExpTokenPtr TExpressionParser::ParseExpression(unsigned flags) {
  // Empty or blank-only text yields nullptr. If only text behind a NUL is present, root stays null
  // but the check below raises.
  if (FKind == kTokEnd && !FTextAfterNul) return nullptr;
  TExpTokenPtr root = FKind == kTokEnd ? nullptr : ParseOr(flags);
  // The expression must take the whole text. Whatever follows it is a
  // mistake of the writer ("&&" for AND, a misspelt keyword, a parenthesis
  // too many), and leaving it unread would select other records than meant.
  if (FKind != kTokEnd) FailUnexpected();
  // "#0" stands for the NUL byte in the message.
  if (FTextAfterNul) {
    FTokenText = "#0";
    FailUnexpected();
  }
  return root;
}

// `start` is taken before the first operand, so each OR node's text begins there. The loop makes
// OR left-associative: "A OR B OR C" becomes (A OR B) OR C, and the outer node's text is the whole
// "A OR B OR C".
TExpTokenPtr TExpressionParser::ParseOr(unsigned flags) {
  const std::size_t start = FTokenStart;
  TExpTokenPtr left = ParseAnd(flags);
  while (IsKeyword("OR")) {
    NextToken();
    TExpTokenPtr node = NewToken(TExpNodeKind::kBinary, TExpCode::kOr);
    node->Left = std::move(left);
    node->Right = ParseAnd(flags);
    SetSource(*node, start);
    left = std::move(node);
  }
  return left;
}

// AND sits below OR, so it binds tighter: "A OR B AND C" becomes A OR (B AND C).
TExpTokenPtr TExpressionParser::ParseAnd(unsigned flags) {
  const std::size_t start = FTokenStart;
  TExpTokenPtr left = ParseNot(flags);
  while (IsKeyword("AND")) {
    NextToken();
    TExpTokenPtr node = NewToken(TExpNodeKind::kBinary, TExpCode::kAnd);
    node->Left = std::move(left);
    node->Right = ParseNot(flags);
    SetSource(*node, start);
    left = std::move(node);
  }
  return left;
}

// NOT is read recursively for "NOT NOT A", and each level holds a TNesting, so a long chain of
// NOTs is refused. NOT sits above comparison, so "NOT A = 1" becomes NOT (A = 1).
TExpTokenPtr TExpressionParser::ParseNot(unsigned flags) {
  if (!IsKeyword("NOT")) return ParseComparison(flags);
  const TNesting nesting(*this);
  const std::size_t start = FTokenStart;
  NextToken();
  TExpTokenPtr node = NewToken(TExpNodeKind::kUnary, TExpCode::kNot);
  node->Left = ParseNot(flags);
  SetSource(*node, start);
  return node;
}

// At most one comparison is read. In "A = B = C" the second "=" is left unread, and
// ParseExpression reports it as unexpected.
TExpTokenPtr TExpressionParser::ParseComparison(unsigned flags) {
  const std::size_t start = FTokenStart;
  TExpTokenPtr left = ParseAdditive(flags);
  TExpCode code = TExpCode::kNone;
  if (IsToken('=')) {
    code = TExpCode::kEqual;
    NextToken();
  } else if (IsToken('<')) {
    NextToken();
    code = TExpCode::kLess;
    if (IsToken('>')) {
      code = TExpCode::kNotEqual;
      NextToken();
    } else if (IsToken('=')) {
      code = TExpCode::kLessEqual;
      NextToken();
    }
  } else if (IsToken('>')) {
    NextToken();
    code = TExpCode::kGreater;
    if (IsToken('=')) {
      code = TExpCode::kGreaterEqual;
      NextToken();
    }
  } else if (IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") ||
             IsKeyword("IS")) {
    if ((flags & kParseExtendedPredicates) == 0) {
      Fail("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
    }
    TExpTokenPtr node;
    // IS [NOT] NULL becomes an equal or not-equal binary node whose right operand is a NULL
    // constant with no value set.
    if (IsKeyword("IS")) {
      NextToken();
      code = TExpCode::kEqual;
      if (IsKeyword("NOT")) {
        code = TExpCode::kNotEqual;
        NextToken();
      }
      if (!IsKeyword("NULL")) FailUnexpected();
      TExpTokenPtr null_constant = NewToken(TExpNodeKind::kConstant);
      // The constant keeps NULL as written, "null" for example.
      null_constant->Text = FTokenText;
      NextToken();
      node = NewToken(TExpNodeKind::kBinary, code);
      node->Left = std::move(left);
      node->Right = std::move(null_constant);
    } else {
      const bool negated = IsKeyword("NOT");
      if (negated) {
        NextToken();
        if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN")) FailUnexpected();
      }
      // The left operand already parsed becomes the predicate's first argument.
      node = ParsePredicate(std::move(left), negated, flags);
    }
    SetSource(*node, start);
    return node;
  }
  // Without an operator, the additive expression itself is the result, and no extra node or height
  // is added.
  if (code == TExpCode::kNone) return left;
  TExpTokenPtr node = NewToken(TExpNodeKind::kBinary, code);
  node->Left = std::move(left);
  node->Right = ParseAdditive(flags);
  SetSource(*node, start);
  return node;
}

// At LIKE, BETWEEN or IN (after NOT when negated). Like a function, it keeps
// its frame small: messages out of line, operands through PushArgument.
TExpTokenPtr TExpressionParser::ParsePredicate(TExpTokenPtr tested, bool negated, unsigned flags) {
  // Args[0] is the tested value. LIKE adds the pattern, BETWEEN the low and high bounds, and IN
  // one argument per listed value. "X NOT BETWEEN 1 AND 5" gives kNotBetween with args X, 1, 5.
  TExpTokenPtr node = NewToken(TExpNodeKind::kPredicate);
  auto& args = node->Args;
  args.push_back(std::move(tested));
  const std::string_view prefix = negated ? "NOT " : "";
  if (IsKeyword("LIKE")) {
    node->Code = negated ? TExpCode::kNotLike : TExpCode::kLike;
    NextToken();
    PushArgument(args, kArgAdditive, flags);
    return node;
  }
  if (IsKeyword("BETWEEN")) {
    node->Code = negated ? TExpCode::kNotBetween : TExpCode::kBetween;
    NextToken();
    // Bounds are parsed at additive level, so the AND after the first bound belongs to BETWEEN: "X
    // BETWEEN 1 AND 5 AND Y = 2" becomes (X BETWEEN 1 AND 5) AND (Y = 2).
    PushArgument(args, kArgAdditive, flags);
    if (!IsKeyword("AND")) FailFoundJoined("Expected AND operator in ", prefix, "BETWEEN operator");
    NextToken();
    PushArgument(args, kArgAdditive, flags);
    return node;
  }
  // IN
  node->Code = negated ? TExpCode::kNotIn : TExpCode::kIn;
  NextToken();
  if (!IsToken('(')) FailFoundJoined("Expected left parentheses for ", prefix, "IN operator");
  NextToken();
  // A SELECT right after "(" is refused here whatever the flags.
  if (IsKeyword("SELECT")) Fail("Sub-select queries are not allowed");
  if (IsToken(')')) {
    Fail("You must provide at least one value as an operand of the " + std::string(prefix) +
         "IN operator ");
  }
  // Each comma-separated value is appended. "IN (1,)" reaches ")" as an operand, which
  // ParsePrimary reports as unexpected.
  for (;;) {
    PushArgument(args, kArgAdditive, flags);
    if (!IsToken(',')) break;
    NextToken();
  }
  if (!IsToken(')')) FailFoundJoined("Expected right parentheses after ", prefix, "IN operator");
  NextToken();
  return node;
}

// "||" concatenation produces the same kAdd code as "+", and the two "|" tokens may have blanks
// between them.
TExpTokenPtr TExpressionParser::ParseAdditive(unsigned flags) {
  const std::size_t start = FTokenStart;
  TExpTokenPtr left = ParseMultiplicative(flags);
  for (;;) {
    TExpCode code;
    if (IsToken('+')) {
      code = TExpCode::kAdd;
    } else if (IsToken('-')) {
      code = TExpCode::kSubtract;
    } else if (IsToken('|')) {
      // The first "|" is consumed here and the second by the NextToken after the chain of tests.
      NextToken();
      if (!IsToken('|')) {
        FailFound("Second concatenation symbol '|' expected after first concatentation symbol");
      }
      code = TExpCode::kAdd;
    } else {
      return left;
    }
    NextToken();
    TExpTokenPtr node = NewToken(TExpNodeKind::kBinary, code);
    node->Left = std::move(left);
    node->Right = ParseMultiplicative(flags);
    SetSource(*node, start);
    left = std::move(node);
  }
}

TExpTokenPtr TExpressionParser::ParseMultiplicative(unsigned flags) {
  const std::size_t start = FTokenStart;
  TExpTokenPtr left = ParseUnary(flags);
  // Left-associative: "A / B * C" becomes (A / B) * C.
  while (IsToken('*') || IsToken('/')) {
    const TExpCode code = IsToken('*') ? TExpCode::kMultiply : TExpCode::kDivide;
    NextToken();
    TExpTokenPtr node = NewToken(TExpNodeKind::kBinary, code);
    node->Left = std::move(left);
    node->Right = ParseUnary(flags);
    SetSource(*node, start);
    left = std::move(node);
  }
  return left;
}

// The operand is a primary, not another unary, so "--A" fails at the second "-". Unary sits below
// multiplicative, so "-A * B" becomes (-A) * B.
TExpTokenPtr TExpressionParser::ParseUnary(unsigned flags) {
  if (!IsToken('+') && !IsToken('-')) return ParsePrimary(flags);
  const std::size_t start = FTokenStart;
  const TExpCode code = IsToken('-') ? TExpCode::kNegate : TExpCode::kUnaryPlus;
  NextToken();
  TExpTokenPtr node = NewToken(TExpNodeKind::kUnary, code);
  node->Left = ParsePrimary(flags);
  SetSource(*node, start);
  return node;
}

TExpTokenPtr TExpressionParser::ParseNumber() {
  TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
  node->Text = FTokenText;
  const char* first = FTokenText.data();
  const char* last = first + FTokenText.size();
  // A digits-only token is first read as a 64-bit integer. A value that overflows it, such as
  // "9999999999999999999", makes from_chars fail, and the token falls through to the double path
  // as a float.
  if (FKind == kTokInteger) {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec == std::errc() && ptr == last) {
      const bool fits32 = v >= std::numeric_limits<std::int32_t>::min() &&
                          v <= std::numeric_limits<std::int32_t>::max();
      // Values inside 32 bits become Integer of size 4; for example, 3000000000 becomes Largeint
      // of size 8.
      node->Result = fits32 ? TExpType{kTypeInteger, 0, 4, 0} : TExpType{kTypeLargeint, 0, 8, 0};
      node->Value.SetInt(v);
      NextToken();
      return node;
    }
  }
  double d = 0;
  const auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  // Rejects tokens that from_chars cannot read completely, such as "1.2.3", and values that are
  // out of range or not finite, such as "1E999".
  if (ec != std::errc() || ptr != last || !std::isfinite(d)) {
    Fail("Constant '" + FTokenText + "' is not a valid number ");
  }
  node->Result = TExpType{kTypeFloat, 0, 8, 0};
  node->Value.SetFloat(d);
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParsePrimary(unsigned flags) {
  const std::size_t start = FTokenStart;
  switch (FKind) {
    // No node is made for the parentheses, and the inner tree is returned as is. The TNesting
    // guard counts the level.
    case '(': {
      const TNesting nesting(*this);
      NextToken();
      TExpTokenPtr inner = ParseOr(flags);
      if (!IsToken(')')) FailFound("Right parentheses expected");
      NextToken();
      return inner;
    }
    case kTokSingleQuoted:
    case kTokDoubleQuoted:
    case kTokBracketed:
      return ParseNameOrColumn(flags);
    case kTokCharCode: {
      int code = -1;
      // Up to three digits are read, and the value must not exceed 255. "#65" gives the single
      // byte 65, while "#256", "#0065" and a lone "#" fail.
      if (!FTokenText.empty() && FTokenText.size() <= 3) {
        code = 0;
        for (const char c : FTokenText) code = code * 10 + (c - '0');
      }
      if (code < 0 || code > 255)
        Fail("Character constants (#) must be within the range of 0 to 255");
      TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
      node->Text = "#" + FTokenText;
      if (code != 0) {  // #0 is the empty text, which is NULL
        // Size 2 is the text length plus one, the same rule quoted strings follow, where 'ab' gets
        // size 3.
        node->Result = TExpType{kTypeString, 0, 2, 0};
        node->Value.SetText(std::string(1, static_cast<char>(code)));
      }
      NextToken();
      return node;
    }
    case kTokInteger:
    case kTokNumber:
      return ParseNumber();
    case kTokIdentifier:
      break;
    case '*':
      // "*" is taken as a column node with text "*" only under kParseAllColumns.
      if ((flags & kParseAllColumns) == 0) Fail("* (all columns) symbol is not allowed");
      {
        TExpTokenPtr node = NewToken(TExpNodeKind::kColumn);
        node->Text = "*";
        NextToken();
        return node;
      }
    case '?':
      // "?" becomes a constant with no value, only under kParseParameters.
      if ((flags & kParseParameters) == 0) Fail("Parameters are not allowed");
      {
        TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
        node->Text = "?";
        NextToken();
        return node;
      }
    default:
      FailUnexpected();
  }

  // Identifiers: constants, moments, functions, columns.
  if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
    TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
    node->Text = FTokenText;
    // Boolean constants have size 2 and the value 1 for TRUE or 0 for FALSE.
    node->Result = TExpType{kTypeBoolean, 0, 2, 0};
    node->Value.SetInt(IsKeyword("TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (IsKeyword("NULL")) {
    // The NULL constant is left without a Result or a Value.
    TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
    node->Text = FTokenText;
    NextToken();
    return node;
  }
  // The current date, time or timestamp is taken when the expression is parsed, so the node holds
  // a fixed value.
  if (IsKeyword("CURRENT_DATE")) return ParseMoment(TExpCode::kNone, "CURRENT_DATE");
  if (IsKeyword("CURRENT_TIME")) return ParseMoment(TExpCode::kNone, "CURRENT_TIME");
  if (IsKeyword("CURRENT_TIMESTAMP")) return ParseMoment(TExpCode::kNone, "CURRENT_TIMESTAMP");

  // Built-in names are matched case-insensitively. `start` was taken at the name, so SetSource
  // gives the node text that includes the name and its parentheses.
  const std::string upper = platform::UpperCaseAscii(FTokenText);
  for (const TFunctionName& f : kFunctions) {
    if (upper == f.Name) {
      TExpTokenPtr node = ParseFunction(f.Code, f.Name, flags);
      SetSource(*node, start);
      return node;
    }
  }
  return ParseNameOrColumn(flags);
}

// An identifier, bracketed name or quoted string: a constant (strings), a
// column, a column of a named table ("T.Name"), an aggregate or an unknown
// function.
TExpTokenPtr TExpressionParser::ParseNameOrColumn(unsigned flags) {
  // The kind, text and start are saved because the NextToken below overwrites them.
  const int kind = FKind;
  const std::string name = FTokenText;
  const std::size_t start = FTokenStart;
  NextToken();
  // "T.Name": the first part may be any name or string token, and the second part may be "*" for
  // all columns of T. The node's Text is the second part.
  if (IsToken('.')) {
    NextToken();
    if (FKind != kTokIdentifier && FKind != kTokBracketed && FKind != kTokSingleQuoted &&
        FKind != kTokDoubleQuoted && FKind != '*') {
      FailFound("Symbol or string expression expected after table correlation name separator '.'");
    }
    TExpTokenPtr node = NewToken(TExpNodeKind::kColumn);
    node->TableName = name;
    node->Text = FTokenText;
    NextToken();
    return node;
  }
  // Quoted tokens without a following "." are string constants of either quote kind. The size is
  // the length plus one, capped at 65535.
  if (kind == kTokSingleQuoted || kind == kTokDoubleQuoted) {
    TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
    node->Text = name;
    node->Quoted = true;
    if (!name.empty()) {  // '' is the NULL constant
      node->Result =
          TExpType{kTypeString, 0,
                   static_cast<std::uint16_t>(std::min<std::size_t>(name.size() + 1, 65535)), 0};
      node->Value.SetText(name);
    }
    return node;
  }
  // An identifier followed by "(" that is not a built-in must be an aggregate, or it is refused as
  // an unknown function.
  if (kind == kTokIdentifier && IsToken('(')) {
    const std::string upper = platform::UpperCaseAscii(name);
    for (const TFunctionName& f : kAggregates) {
      if (upper != f.Name) continue;
      if ((flags & kParseAggregates) == 0) Fail("Aggregate functions are not allowed");
      const TNesting nesting(*this);
      TExpTokenPtr node = NewToken(TExpNodeKind::kFunction, f.Code);
      NextToken();
      // The argument is an additive expression, so "SUM(A > 1)" fails at ">" with the
      // right-parenthesis message.
      node->Args.push_back(ParseAdditive(flags));
      ExpectClose("Right parentheses expected after aggregate " + upper + " function argument");
      SetSource(*node, start);
      return node;
    }
    FTokenText = name;
    Fail("Unknown or unexpected function '" + name + "' found");
  }
  // Any other name is a column. A bracketed name followed by "(" also ends up here and leaves the
  // "(" for the caller to report.
  TExpTokenPtr node = NewToken(TExpNodeKind::kColumn);
  node->Text = name;
  return node;
}

TExpTokenPtr TExpressionParser::ParseMoment(TExpCode, std::string_view name) {
  TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
  node->Text = std::string(name);
  if (name == "CURRENT_DATE") {
    node->Result = TExpType{kTypeDate, 0, 4, 0};
    node->Value.SetInt(CurrentDayNumber());
  } else if (name == "CURRENT_TIME") {
    node->Result = TExpType{kTypeTime, 0, 4, 0};
    node->Value.SetInt(CurrentTimeOfDay());
  } else {
    node->Result = TExpType{kTypeTimestamp, 0, 8, 0};
    node->Value.SetFloat(CurrentTimestamp());
  }
  NextToken();
  // Empty parentheses are optional, so "CURRENT_DATE()" is accepted, but nothing may stand between
  // them.
  if (IsToken('(')) {
    NextToken();
    if (!IsToken(')')) {
      FailFound("Right parentheses expected after first " + std::string(name) +
                " function parentheses");
    }
    NextToken();
  }
  return node;
}

void TExpressionParser::ExpectClose(std::string_view message) {
  if (!IsToken(')')) FailFound(message);
  NextToken();
}

// The checks inside a function's parentheses build their messages only when
// they fail, out of line: the function's frame is on the stack once per
// nesting level and stays small.

// `keyword` after the `ordinal` ("first", "second") argument of `name`.
void TExpressionParser::ExpectArgumentKeyword(std::string_view keyword, std::string_view ordinal,
                                              std::string_view name) {
  if (!IsKeyword(keyword)) {
    // For "SUBSTRING(A 1)" this gives "FROM keyword expected after first SUBSTRING function
    // argument, instead found '1'".
    FailFoundJoined(keyword, " keyword expected after ", ordinal, " ", name, " function argument");
  }
  NextToken();
}

// THEN (or ELSE) or a comma after the `ordinal` argument of IF or IFNULL.
void TExpressionParser::ExpectThenOrComma(std::string_view keyword, std::string_view ordinal,
                                          std::string_view name) {
  // The comma and the keyword are interchangeable, so "IF(A = 1, 'x' ELSE 'y')" is accepted.
  if (!IsToken(',') && !IsKeyword(keyword)) {
    FailFoundJoined(keyword, " keyword or comma expected after ", ordinal, " ", name,
                    " function argument");
  }
  NextToken();
}

void TExpressionParser::ExpectFunctionClose(TExpCode code, std::string_view name) {
  if (!IsToken(')')) {
    FailFoundJoined("Right parentheses expected after ", name, " function argument",
                    HasSingleArgumentMessage(code) ? "" : "s");
  }
  NextToken();
}

// At the function's name.
// Parses one argument of a function at the level its form names and appends
// it. Out of line, so that the function's own frame holds no temporaries.
void TExpressionParser::PushArgument(std::vector<TExpTokenPtr>& args, TArgumentLevel level,
                                     unsigned flags) {
  switch (level) {
    case kArgAdditive:
      // Lengths, bounds and most function arguments are read at additive level.
      args.push_back(ParseAdditive(flags));
      break;
    case kArgPrimary:
      // Primary level reads one operand only, such as TRIM's character, ROUND's digits or a type
      // argument.
      args.push_back(ParsePrimary(flags));
      break;
    case kArgCondition:
      // Conditions may use LIKE, BETWEEN, IN and IS even when the caller's flags leave them out.
      args.push_back(ParseOr(flags | kParseExtendedPredicates));
      break;
  }
}

TExpTokenPtr TExpressionParser::ParseFunction(TExpCode code, std::string_view name,
                                              unsigned flags) {
  // On entry the current token is the function name, which the next NextToken consumes. The
  // caller, ParsePrimary, sets the node's source text.
  const TNesting nesting(*this);
  NextToken();
  if (!IsToken('(')) FailFoundJoined("Left parentheses expected after ", name, " keyword");
  NextToken();
  TExpTokenPtr node = NewToken(TExpNodeKind::kFunction, code);
  auto& args = node->Args;
  switch (code) {
    case TExpCode::kSubstring:
      // Arguments: the text, the start position after FROM, and an optional length after FOR.
      PushArgument(args, kArgAdditive, flags);
      ExpectArgumentKeyword("FROM", "first", name);
      PushArgument(args, kArgAdditive, flags);
      if (IsKeyword("FOR")) {
        NextToken();
        PushArgument(args, kArgAdditive, flags);
      }
      break;
    case TExpCode::kReplace:
      // REPLACE(a WITH b IN c) stores a, b and c in the order written.
      PushArgument(args, kArgAdditive, flags);
      ExpectArgumentKeyword("WITH", "first", name);
      PushArgument(args, kArgAdditive, flags);
      ExpectArgumentKeyword("IN", "second", name);
      PushArgument(args, kArgAdditive, flags);
      break;
    case TExpCode::kPos:
    case TExpCode::kOccurs:
    case TExpCode::kTextSearch:
    case TExpCode::kTextOccurs:
      PushArgument(args, kArgAdditive, flags);
      ExpectArgumentKeyword("IN", "first", name);
      PushArgument(args, kArgAdditive, flags);
      break;
    case TExpCode::kTrimBoth:
      // One of LEADING, TRAILING or BOTH is required; BOTH keeps kTrimBoth. The character that
      // follows is a primary: TRIM(BOTH ' ' FROM A).
      if (IsKeyword("LEADING")) {
        node->Code = TExpCode::kTrimLeading;
      } else if (IsKeyword("TRAILING")) {
        node->Code = TExpCode::kTrimTrailing;
      } else if (!IsKeyword("BOTH")) {
        FailFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword");
      }
      NextToken();
      PushArgument(args, kArgPrimary, flags);
      ExpectArgumentKeyword("FROM", "second", name);
      PushArgument(args, kArgAdditive, flags);
      break;
    case TExpCode::kCast:
      PushArgument(args, kArgAdditive, flags);
      ExpectArgumentKeyword("AS", "first", name);
      // ParseDataType sets CastType and appends any length, precision or scale after the operand.
      ParseDataType(*node);
      break;
    case TExpCode::kExtractYear: {
      bool found = false;
      for (const TFunctionName& part : kExtractParts) {
        if (IsKeyword(part.Name)) {
          node->Code = part.Code;
          found = true;
          break;
        }
      }
      if (!found) {
        FailFound(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
            "expected after EXTRACT keyword");
      }
      NextToken();
      ExpectArgumentKeyword("FROM", "second", name);
      PushArgument(args, kArgAdditive, flags);
      break;
    }
    case TExpCode::kIf:
    case TExpCode::kIfNull:
      // IF and IFNULL share the three-argument form.
      PushArgument(args, kArgCondition, flags);
      ExpectThenOrComma("THEN", "first", name);
      PushArgument(args, kArgAdditive, flags);
      ExpectThenOrComma("ELSE", "second", name);
      PushArgument(args, kArgAdditive, flags);
      break;
    case TExpCode::kCoalesce:
      // COALESCE returns early after its own close check and message, so ExpectFunctionClose is
      // not reached for it.
      if (IsToken(')')) {
        Fail("You must provide at least one value as an argument of the COALESCE operator ");
      }
      for (;;) {
        PushArgument(args, kArgAdditive, flags);
        if (!IsToken(',')) break;
        NextToken();
      }
      ExpectClose("Expected right parentheses after COALESCE expression arguments");
      return node;
    case TExpCode::kRound:
      PushArgument(args, kArgAdditive, flags);
      // The optional TO argument gives a second argument.
      if (IsKeyword("TO")) {
        NextToken();
        PushArgument(args, kArgPrimary, flags);
      }
      break;
    case TExpCode::kLastAutoInc:
    case TExpCode::kIdentCurrent:
      PushArgument(args, kArgPrimary, flags);
      break;
    default:  // UPPER, LOWER, LENGTH, ABS
      PushArgument(args, kArgAdditive, flags);
      break;
  }
  // The message is chosen by the code passed in, so TRIM and EXTRACT keep the wording of their
  // placeholder codes after refinement.
  ExpectFunctionClose(code, name);
  return node;
}

void TExpressionParser::ReadTypeArguments(TExpToken& node, const std::string& name, bool mandatory,
                                          int max_args) {
  // Consumes the type name. Arguments are primaries read with kFilterParseFlags. "DECIMAL(10,2)"
  // gives args 10 and 2, "CHAR" without parentheses fails, and "BLOB(1)" fails wanting a comma.
  NextToken();
  if (!IsToken('(')) {
    if (mandatory) FailFound("Left parentheses expected after " + name + " keyword");
    return;
  }
  NextToken();
  node.Args.push_back(ParsePrimary(kFilterParseFlags));
  if (max_args >= 2) {
    if (IsToken(',')) {
      NextToken();
      node.Args.push_back(ParsePrimary(kFilterParseFlags));
    } else if (node.CastType.Type == kTypeBlob) {
      FailFound("Comma expected after first " + name + " argument");
    }
  }
  if (!IsToken(')')) FailFound("Right parentheses expected after " + name + " data type arguments");
  NextToken();
}

void TExpressionParser::ParseDataType(TExpToken& node) {
  // A token that is not an identifier gives an empty name, which matches no entry and reaches the
  // error at the end.
  const std::string upper = FKind == kTokIdentifier ? platform::UpperCaseAscii(FTokenText) : "";
  for (const TDataTypeName& t : kDataTypes) {
    if (upper != t.Name) continue;
    node.CastType = TExpType{t.Type, t.SubType, 0, 0};
    switch (t.Args) {
      case TDataTypeName::kNoArgs:
        NextToken();
        break;
      case TDataTypeName::kOptionalPrecision:
        ReadTypeArguments(node, upper, false, 2);
        break;
      case TDataTypeName::kLength:
        ReadTypeArguments(node, upper, true, 1);
        break;
      case TDataTypeName::kBlobArgs:
        ReadTypeArguments(node, upper, false, 2);
        // With a size alone, the binary subtype taken from the table stays.
        if (node.Args.size() > 1) node.CastType.SubType = 0;  // BLOB(size, type)
        break;
    }
    return;
  }
  FailFound("SQL data type keyword expected");
}

}  // namespace rizoda
