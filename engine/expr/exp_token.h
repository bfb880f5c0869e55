// Expression trees: the `TExpToken` nodes a filter expression is parsed into,
// checked, prepared and evaluated as, and the process-wide node pool
// `TExpTokenStack` they come from.
//
// A node has its text as written, a node kind, an operator or function code, a
// result type (type code, subtype, size, scale as in field descriptors), a
// value (with its null flag), up to two operand links and an argument list,
// plus the slots the filter machinery fills in (column field number, collated
// comparison flags, optimisation level, key estimate and cost).
//
// Ownership: a node owns its operands and arguments. Trees are handed around as
// `TExpTokenPtr`, whose deleter returns the whole tree to the pool. The pool is
// thread-safe; a tree itself is used by one thread at a time (evaluation writes
// each node's value in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rizoda {

// Limits on what an expression may be. Every walk over a tree (parsing, type
// check, preparation, evaluation, the cursor's analysis, copying, releasing)
// recurses once per level, so these keep the deepest walk far from the end of
// a thread's stack, also with a sanitizer's larger frames; and since a node
// keeps a copy of its source text, the length bounds what a tree can hold.
// No filter anybody writes comes near them; a long list of values belongs in
// IN (...), which adds no height.
//   kMaxExpressionLength   bytes of expression text;
//   kMaxExpressionNesting  parentheses, NOT and function calls within one
//                          another (the parser's own recursion);
//   kMaxExpressionHeight   nodes on the longest way from the root to a leaf
//                          (operators in a row count one level each: the
//                          grammar is left-associative).
inline constexpr std::size_t kMaxExpressionLength = 256 * 1024;
inline constexpr int kMaxExpressionNesting = 256;
inline constexpr int kMaxExpressionHeight = 1000;

// Node kinds.
enum class TExpNodeKind : std::uint8_t {
  kNone = 0,
  kUnary = 1,      // one operand (Left)
  kBinary = 2,     // Left and Right
  kColumn = 4,     // a field of the table
  kConstant = 5,   // a value
  kFunction = 10,  // arguments in Args
  kPredicate = 12  // extended predicate; Args[0] is the tested expression
};

// Operator and function codes.
enum class TExpCode : std::uint8_t {
  kNone = 0,
  kEqual = 3,
  kNotEqual = 4,
  kGreater = 5,
  kLess = 6,
  kGreaterEqual = 7,
  kLessEqual = 8,
  kNot = 9,
  kAnd = 10,
  kOr = 11,
  kNegate = 15,
  kUnaryPlus = 16,
  kAdd = 17,  // also "||"
  kSubtract = 18,
  kMultiply = 19,
  kDivide = 20,
  kSum = 23,
  kRunSum = 24,
  kCount = 25,
  kMin = 26,
  kMax = 27,
  kAvg = 28,
  kLike = 32,
  kIn = 33,
  kInSelect = 34,
  kUpper = 36,
  kLower = 37,
  kBetween = 41,
  kNotBetween = 42,
  kNotLike = 43,
  kNotIn = 44,
  kNotInSelect = 45,
  kSubstring = 46,
  kReplace = 47,
  kPos = 48,
  kOccurs = 49,
  kTrimLeading = 50,
  kTrimTrailing = 51,
  kTrimBoth = 52,
  kLength = 53,
  kCast = 54,
  kExtractYear = 55,
  kExtractMonth = 56,
  kExtractWeek = 57,
  kExtractDay = 58,
  kExtractDayOfWeek = 59,
  kExtractDayOfYear = 60,
  kExtractHour = 61,
  kExtractMinute = 62,
  kExtractSecond = 63,
  kIf = 64,
  kCoalesce = 65,
  kIfNull = 66,
  kAbs = 67,
  kRound = 68,
  kTextSearch = 69,
  kTextOccurs = 70,
  kLastAutoInc = 71,
  kIdentCurrent = 72,
};

// The six comparisons "=", "<>", ">", "<", ">=", "<=".
bool IsComparison(TExpCode code);
// The comparison with its operands exchanged ("<" for ">", "<=" for ">=";
// "=" and "<>" stay).
TExpCode MirrorComparison(TExpCode code);

// A type as field descriptors give it. Size is the value size in bytes: for a
// string the maximum length + 1, for bytes the declared size.
struct TExpType {
  std::uint8_t Type = 0;  // 0: the type of a NULL constant
  std::uint8_t SubType = 0;
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
  friend bool operator==(const TExpType&, const TExpType&) = default;
};

// A value in evaluation form. Which member holds it depends on the node's type:
//   Int    smallint, integer, word, largeint, boolean (0/1), date (day
//          number), time (milliseconds of the day), BCD (ten-thousandths);
//   Float  float, timestamp (milliseconds as in records);
//   Text   string and memo text (always followed by a NUL byte in memory),
//          bytes, varbytes and BLOB contents. It views either Storage or
//          memory owned by the record being evaluated.
// Integer results are kept at 64 bits: a smallint sum of 40000 stays 40000.
struct TExpValue {
  TExpValue() = default;
  TExpValue(const TExpValue& other) { CopyFrom(other); }
  TExpValue& operator=(const TExpValue& other) {
    CopyFrom(other);
    return *this;
  }

  bool Null = true;
  std::int64_t Int = 0;
  double Float = 0;
  std::string_view Text;
  std::string Storage;

  void SetNull() {
    Null = true;
    Int = 0;
    Float = 0;
    Text = {};
  }
  void SetInt(std::int64_t v) {
    Null = false;
    Int = v;
  }
  void SetFloat(double v) {
    Null = false;
    Float = v;
  }
  // Copies `text` into Storage (reusing its capacity) and views it.
  void SetText(std::string_view text);
  // Views Storage after it was filled directly.
  void UseStorage() {
    Null = false;
    Text = Storage;
  }
  // Views memory the caller keeps alive; it must be followed by a NUL byte for
  // string and memo values.
  void ViewText(std::string_view text) {
    Null = false;
    Text = text;
  }
  // Copies another value, re-pointing a text that lives in its storage.
  void CopyFrom(const TExpValue& other);
};

class TExpToken;

// Returns a tree to the pool.
struct TExpTokenReleaser {
  void operator()(TExpToken* token) const noexcept;
};
using TExpTokenPtr = std::unique_ptr<TExpToken, TExpTokenReleaser>;

class TExpToken {
 public:
  TExpNodeKind Kind = TExpNodeKind::kNone;
  TExpCode Code = TExpCode::kNone;
  std::string Text;       // as written: column name, constant text, source of an expression
  std::string TableName;  // correlation name of a column, when written
  TExpType Result;        // the node's type
  TExpValue Value;        // constant value, or the last evaluated value

  int FieldNo = 0;  // column reference: the field number (1-based)
  TExpTokenPtr Left;
  TExpTokenPtr Right;
  std::vector<TExpTokenPtr> Args;
  // Nodes on the longest way down to a leaf (1 for a leaf), as the parser
  // built the tree; nodes made elsewhere keep 1.
  int Height = 1;

  // CAST: the target type as written.
  TExpType CastType;
  // The node came from a quoted string constant (it may name a field).
  bool Quoted = false;
  // The node was written as a call of UPPER (kept when it is folded).
  bool WrittenAsUpper = false;

  // Prepared comparisons ("=" and "<>" against a string constant).
  bool Collated = false;
  bool CaseInsensitive = false;
  std::uint16_t PartialLength = 0;

  // Filter analysis slots: optimisation level 0/1/2, estimated matching keys
  // and cost (-1 unknown).
  int Level = 0;
  std::int64_t Estimate = -1;
  std::int64_t Cost = -1;

  // Evaluation scratch kept with the node so that evaluating allocates nothing
  // once warm (text search words, for example).
  std::vector<std::string> Scratch;
  bool ScratchReady = false;

  bool IsNullConstant() const { return Kind == TExpNodeKind::kConstant && Value.Null; }
  bool IsStringConstant() const {
    return Kind == TExpNodeKind::kConstant && !Value.Null && Result.Type == 1;
  }
  // True when the subtree refers to a column of the record.
  bool HasColumnReference() const;

  // Resets every member to its initial state, keeping string capacity.
  void Reset();
};

// A new node from the pool.
TExpTokenPtr NewToken(TExpNodeKind kind = TExpNodeKind::kNone, TExpCode code = TExpCode::kNone);
// A deep copy of a tree (values, types and flags included).
TExpTokenPtr CopyTree(const TExpToken& token);

// Nodes on the longest way from `root` to a leaf, counted without recursion
// (whatever the tree was built by).
int TreeHeight(const TExpToken& root);

// The process-wide pool of nodes. Keeps up to a fixed number of free nodes for
// reuse; more are freed. Thread-safe.
class TExpTokenStack {
 public:
  static TExpToken* Acquire();
  // Returns one node (its links must already be released).
  static void Release(TExpToken* token) noexcept;
  // Free nodes currently held (for tests).
  static std::size_t FreeCount();
};

// How the errors of one expression are reported: the engine code (10051 for
// filters), the table named in the message and the phrase that ends every text.
struct TExpErrorContext {
  std::uint16_t Code = 10051;
  std::string Table;
  std::string Phrase = "filter expression";

  // Raises Code with the table and `text` + " in " + Phrase.
  [[noreturn]] void Raise(std::string_view text) const;
  // Raises Code with the table and `text` as it stands.
  [[noreturn]] void RaiseText(std::string_view text) const;
  // The errors of the limits above.
  [[noreturn]] void RaiseTooLong() const;
  [[noreturn]] void RaiseTooNested() const;
  [[noreturn]] void RaiseTooHigh() const;
};

}  // namespace rizoda
