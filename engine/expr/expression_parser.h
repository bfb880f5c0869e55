// `TExpressionParser`: the scanner and recursive-descent parser that turns the
// text of a filter expression into a tree of `TExpToken` nodes.
//
// Scanner token kinds (TokenKind()):
//   1 identifier      letter, "_" or byte 128..254, then those, digits, "!",
//                     "$", "@" (a CP932 double-byte character is kept whole)
//   2 bracketed name  "[" ... "]", the text between the brackets
//   3 '...' string    doubled quotes stand for one
//   4 "..." string
//   5 character code  "#" and decimal digits
//   6 integer         decimal digits
//   7 number          digits with ".", "E" or "e" (sign allowed after E)
//   other             any other byte is a token of its own, its kind being the
//                     byte value; 0 at the end of the text
// Bytes 1..32 and comments "/* ... */" between tokens are skipped.
//
// Grammar, loosest first (each level left-associative):
//   or        := and { OR and }
//   and       := not { AND not }
//   not       := NOT not | comparison
//   comparison:= additive [ (= | <> | < | <= | > | >=) additive
//                         | [NOT] LIKE additive
//                         | [NOT] BETWEEN additive AND additive
//                         | [NOT] IN ( additive {, additive} )
//                         | IS [NOT] NULL ]
//   additive  := multiplicative { (+ | - | "||") multiplicative }
//   multiplicative := unary { (* | /) unary }
//   unary     := + primary | - primary | primary
//   primary   := ( or ) | constants | functions | columns
//
// The expression must take the whole text: anything but blanks and comments
// after it is an error, also behind a NUL byte (which otherwise ends the
// text). Texts longer than kMaxExpressionLength, nesting deeper than
// kMaxExpressionNesting and trees higher than kMaxExpressionHeight
// (exp_token.h) are refused before they can exhaust the stack of any walk.
//
// Every error raises the parser's error code (10051 for filters) with the table
// name and a text ending in " in filter expression"; the texts are the
// engine's own, byte for byte. A parser is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"

namespace rizoda {

// Flags of ParseExpression: which constructs are allowed.
inline constexpr unsigned kParseAggregates = 1;
inline constexpr unsigned kParseAllColumns = 2;
inline constexpr unsigned kParseExtendedPredicates = 4;
inline constexpr unsigned kParseParameters = 8;
inline constexpr unsigned kParseSubSelects = 16;
// A filter parses with extended predicates only.
inline constexpr unsigned kFilterParseFlags = kParseExtendedPredicates;

// Token kinds of the scanner (other kinds are byte values).
inline constexpr int kTokEnd = 0;
inline constexpr int kTokIdentifier = 1;
inline constexpr int kTokBracketed = 2;
inline constexpr int kTokSingleQuoted = 3;
inline constexpr int kTokDoubleQuoted = 4;
inline constexpr int kTokCharCode = 5;
inline constexpr int kTokInteger = 6;
inline constexpr int kTokNumber = 7;

class TExpressionParser {
 public:
  // `errors` names the code, table and phrase of every error raised.
  explicit TExpressionParser(TExpErrorContext errors = {});
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  const TExpErrorContext& Errors() const { return FErrors; }

  // Copies the text and positions the scanner at its start (no token yet).
  // Raises 10051 for a text longer than kMaxExpressionLength.
  void SetText(std::string_view text);
  // Scans the next token and returns its kind. Raises 10051 for an
  // unterminated comment, string or bracketed name.
  int NextToken();
  int TokenKind() const { return FKind; }
  // The current token's text: quotes and brackets removed, doubled quotes
  // collapsed; the digits of a "#" code.
  const std::string& TokenText() const { return FTokenText; }
  // The current token is an identifier equal to `word`, case-insensitively.
  bool IsKeyword(std::string_view word) const;
  bool IsToken(int kind) const { return FKind == kind; }

  // Parses an expression at the current token (after SetText and NextToken)
  // up to the end of the text and returns its root; nullptr when the text
  // holds no token at all. Raises 10051 for a syntax error, for a token left
  // after a complete expression ("Unknown or unexpected symbol 't' found",
  // "#0" for text behind a NUL byte), and for an expression nested deeper or
  // built higher than the limits of exp_token.h. Node heights are set.
  TExpTokenPtr ParseExpression(unsigned flags);
  // Reads a CAST data type name and its arguments into `node` (its CastType,
  // and Args after the operand for lengths, precision and scale).
  void ParseDataType(TExpToken& node);

 private:
  [[noreturn]] void Fail(std::string_view text) const;
  [[noreturn]] void FailFound(std::string_view text) const;  // + ", instead found 't'"
  // FailFound with the text joined from parts; out of line, so that callers
  // on the recursion's path keep no message temporaries in their frames.
  [[noreturn, gnu::noinline]] void FailFoundJoined(std::string_view a, std::string_view b,
                                                   std::string_view c = {}, std::string_view d = {},
                                                   std::string_view e = {},
                                                   std::string_view f = {}) const;
  [[noreturn]] void FailUnexpected() const;

  // One level of the parser's recursion (parentheses, NOT, a function call)
  // for as long as it lives; refuses a level beyond kMaxExpressionNesting.
  class TNesting {
   public:
    explicit TNesting(TExpressionParser& parser);
    ~TNesting();
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

   private:
    TExpressionParser& FParser;
  };

  TExpTokenPtr ParseOr(unsigned flags);
  TExpTokenPtr ParseAnd(unsigned flags);
  TExpTokenPtr ParseNot(unsigned flags);
  TExpTokenPtr ParseComparison(unsigned flags);
  TExpTokenPtr ParsePredicate(TExpTokenPtr tested, bool negated, unsigned flags);
  TExpTokenPtr ParseAdditive(unsigned flags);
  TExpTokenPtr ParseMultiplicative(unsigned flags);
  TExpTokenPtr ParseUnary(unsigned flags);
  TExpTokenPtr ParsePrimary(unsigned flags);
  TExpTokenPtr ParseNumber();
  TExpTokenPtr ParseNameOrColumn(unsigned flags);
  TExpTokenPtr ParseMoment(TExpCode kind_code, std::string_view name);
  TExpTokenPtr ParseFunction(TExpCode code, std::string_view name, unsigned flags);
  void ExpectClose(std::string_view message);
  void ExpectArgumentKeyword(std::string_view keyword, std::string_view ordinal,
                             std::string_view name);
  void ExpectThenOrComma(std::string_view keyword, std::string_view ordinal, std::string_view name);
  void ExpectFunctionClose(TExpCode code, std::string_view name);
  enum TArgumentLevel { kArgAdditive, kArgPrimary, kArgCondition };
  [[gnu::noinline]] void PushArgument(std::vector<TExpTokenPtr>& args, TArgumentLevel level,
                                      unsigned flags);
  void ReadTypeArguments(TExpToken& node, const std::string& name, bool mandatory, int max_args);
  // Gives a node with operands its source text and height; refuses a height
  // beyond kMaxExpressionHeight.
  void SetSource(TExpToken& node, std::size_t start) const;

  int ScanToken();
  void SkipBlanksAndComments();

  TExpErrorContext FErrors;
  std::string FText;
  std::size_t FPos = 0;
  std::size_t FTokenStart = 0;
  std::size_t FTokenEnd = 0;
  std::size_t FPrevTokenEnd = 0;
  int FKind = kTokEnd;
  std::string FTokenText;
  bool FTextAfterNul = false;  // something other than blanks follows a NUL byte
  int FNesting = 0;            // levels of TNesting alive
};

}  // namespace rizoda
