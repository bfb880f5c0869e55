/*
 * Implements the node pool, value copying, tree copying and measuring, and the error raising
 * declared for expression trees. Nodes come from a free list of at most 4096 reset nodes, guarded
 * by a mutex, in a function-local static pool. The deleter of `TExpTokenPtr` releases a node's
 * children before the node itself, so a whole tree goes back to the list. A text value views
 * either its own `Storage` or outside memory; copying re-points a view of the source's own storage
 * so the copy views its own buffer. The error helpers build the message text and pass the
 * context's code and table to `RaiseEngineError`.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <mutex>

#include "base/engine_error.h"

namespace rizoda {
namespace {

// Free nodes beyond this count are deleted on release rather than kept, which bounds the memory
// the pool holds after a burst of work.
constexpr std::size_t kMaxFreeTokens = 4096;

// The destructor deletes only the nodes still on the free list; nodes that are part of a live tree
// are not touched.
struct TPool {
  std::mutex Lock;
  std::vector<TExpToken*> Free;
  ~TPool() {
    for (TExpToken* t : Free) delete t;
  }
};

// A function-local static, so the pool is built on first use and initialised once even when
// threads reach it together.
TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

bool IsComparison(TExpCode code) {
  switch (code) {
    case TExpCode::kEqual:
    case TExpCode::kNotEqual:
    case TExpCode::kGreater:
    case TExpCode::kLess:
    case TExpCode::kGreaterEqual:
    case TExpCode::kLessEqual:
      return true;
    default:
      return false;
  }
}

// Used when operands are swapped: a < b holds exactly when b > a, so only the four ordering
// operators change, while "=" and "<>" are symmetric.
TExpCode MirrorComparison(TExpCode code) {
  switch (code) {
    case TExpCode::kGreater:
      return TExpCode::kLess;
    case TExpCode::kLess:
      return TExpCode::kGreater;
    case TExpCode::kGreaterEqual:
      return TExpCode::kLessEqual;
    case TExpCode::kLessEqual:
      return TExpCode::kGreaterEqual;
    default:
      return code;
  }
}

void TExpValue::SetText(std::string_view text) {
  // `text` may view this value's own storage (a substring of it).
  if (text.data() >= Storage.data() && text.data() <= Storage.data() + Storage.size()) {
    // Assigning from a view of Storage would read bytes that are being overwritten, so they are
    // moved in place instead. Example: Storage "abcdef" and text "cde" give offset 2 and size 3;
    // the erase leaves "cdef" and the resize leaves "cde".
    const std::size_t offset = static_cast<std::size_t>(text.data() - Storage.data());
    const std::size_t size = text.size();
    Storage.erase(0, offset);
    Storage.resize(size);
  } else {
    Storage.assign(text.data(), text.size());
  }
  Null = false;
  // Text is re-pointed after either branch because erase, resize and assign may move Storage's
  // buffer.
  Text = Storage;
}

void TExpValue::CopyFrom(const TExpValue& other) {
  if (this == &other) return;
  Null = other.Null;
  Int = other.Int;
  Float = other.Float;
  const char* own = other.Storage.data();
  // A text inside the other value's Storage must be copied, since that buffer belongs to the other
  // value and changes or dies with it; a text viewing record memory is shared as a view, and its
  // lifetime stays with the owner of that memory.
  if (other.Text.data() >= own && other.Text.data() <= own + other.Storage.size()) {
    Storage.assign(other.Text.data(), other.Text.size());
    Text = Storage;
  } else {
    Text = other.Text;
  }
}

// Each child reset runs this same deleter, so a tree is returned depth-first with one level of
// recursion per tree level, which is what kMaxExpressionHeight keeps bounded.
void TExpTokenReleaser::operator()(TExpToken* token) const noexcept {
  if (token == nullptr) return;
  // Children first; their pointers release recursively.
  token->Left.reset();
  token->Right.reset();
  token->Args.clear();
  TExpTokenStack::Release(token);
}

bool TExpToken::HasColumnReference() const {
  if (Kind == TExpNodeKind::kColumn) return true;
  if (Left && Left->HasColumnReference()) return true;
  if (Right && Right->HasColumnReference()) return true;
  for (const TExpTokenPtr& a : Args) {
    if (a && a->HasColumnReference()) return true;
  }
  return false;
}

// Release calls this before a node goes back on the free list, so an acquired node looks freshly
// built; clear() keeps the capacity of the strings and of Scratch. Value.Storage is cleared
// separately because SetNull leaves it alone.
void TExpToken::Reset() {
  Kind = TExpNodeKind::kNone;
  Code = TExpCode::kNone;
  Text.clear();
  TableName.clear();
  Result = {};
  Value.SetNull();
  Value.Storage.clear();
  FieldNo = 0;
  Height = 1;
  Left.reset();
  Right.reset();
  Args.clear();
  CastType = {};
  Quoted = false;
  WrittenAsUpper = false;
  Collated = false;
  CaseInsensitive = false;
  PartialLength = 0;
  Level = 0;
  Estimate = -1;
  Cost = -1;
  Scratch.clear();
  ScratchReady = false;
}

// Only the pop happens under the lock; a new node is allocated outside it, so other threads are
// not held up.
TExpToken* TExpTokenStack::Acquire() {
  TPool& pool = Pool();
  {
    std::lock_guard<std::mutex> guard(pool.Lock);
    if (!pool.Free.empty()) {
      TExpToken* t = pool.Free.back();
      pool.Free.pop_back();
      return t;
    }
  }
  return new TExpToken();
}

// The node is reset before the lock is taken. If push_back throws, the exception cannot leave this
// noexcept function, so the node is deleted after the lock is dropped, just as when the list is
// full.
void TExpTokenStack::Release(TExpToken* token) noexcept {
  token->Reset();
  TPool& pool = Pool();
  {
    std::lock_guard<std::mutex> guard(pool.Lock);
    if (pool.Free.size() < kMaxFreeTokens) {
      try {
        pool.Free.push_back(token);
        return;
      } catch (...) {
        // No room to keep it: free it below.
      }
    }
  }
  delete token;
}

std::size_t TExpTokenStack::FreeCount() {
  TPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.Lock);
  return pool.Free.size();
}

TExpTokenPtr NewToken(TExpNodeKind kind, TExpCode code) {
  TExpTokenPtr t(TExpTokenStack::Acquire());
  t->Kind = kind;
  t->Code = code;
  return t;
}

// Scratch and ScratchReady are not copied, so the copy builds its own evaluation scratch; null
// argument slots stay null.
TExpTokenPtr CopyTree(const TExpToken& token) {
  TExpTokenPtr t = NewToken(token.Kind, token.Code);
  t->Text = token.Text;
  t->TableName = token.TableName;
  t->Result = token.Result;
  t->Value.CopyFrom(token.Value);
  t->FieldNo = token.FieldNo;
  t->Height = token.Height;
  if (token.Left) t->Left = CopyTree(*token.Left);
  if (token.Right) t->Right = CopyTree(*token.Right);
  t->Args.reserve(token.Args.size());
  for (const TExpTokenPtr& a : token.Args) t->Args.push_back(a ? CopyTree(*a) : nullptr);
  t->CastType = token.CastType;
  t->Quoted = token.Quoted;
  t->WrittenAsUpper = token.WrittenAsUpper;
  t->Collated = token.Collated;
  t->CaseInsensitive = token.CaseInsensitive;
  t->PartialLength = token.PartialLength;
  t->Level = token.Level;
  t->Estimate = token.Estimate;
  t->Cost = token.Cost;
  return t;
}

// Walks depth-first with an explicit stack of (node, depth) pairs, so measuring a tree taller than
// the limit cannot exhaust the thread's stack. Example: a = 1 AND b = 2 has AND at depth 1, the
// two "=" at 2 and the four leaves at 3, so the height is 3.
int TreeHeight(const TExpToken& root) {
  struct TStep {
    const TExpToken* Node;
    int Depth;
  };
  std::vector<TStep> pending{{&root, 1}};
  int height = 0;
  while (!pending.empty()) {
    const TStep step = pending.back();
    pending.pop_back();
    height = std::max(height, step.Depth);
    const TExpToken& n = *step.Node;
    if (n.Left) pending.push_back({n.Left.get(), step.Depth + 1});
    if (n.Right) pending.push_back({n.Right.get(), step.Depth + 1});
    for (const TExpTokenPtr& a : n.Args) {
      if (a) pending.push_back({a.get(), step.Depth + 1});
    }
  }
  return height;
}

// The message ends with the context's phrase, e.g. "... in filter expression".
void TExpErrorContext::Raise(std::string_view text) const {
  std::string full(text);
  full += " in ";
  full += Phrase;
  RaiseText(full);
}

void TExpErrorContext::RaiseText(std::string_view text) const {
  RaiseEngineError(Code, EngineErrorContext{.text = text, .table = Table});
}

void TExpErrorContext::RaiseTooLong() const {
  Raise("Expression is too long (more than " + std::to_string(kMaxExpressionLength) + " bytes)");
}

void TExpErrorContext::RaiseTooNested() const {
  Raise("Expression nests too deeply (more than " + std::to_string(kMaxExpressionNesting) +
        " levels of parentheses, NOT or function calls)");
}

void TExpErrorContext::RaiseTooHigh() const {
  Raise("Expression is too deep (more than " + std::to_string(kMaxExpressionHeight) +
        " levels of operators and operands; write long lists of values with IN)");
}

}  // namespace rizoda
