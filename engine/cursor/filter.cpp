// TFilter: making a filter from its definition, the analysis of the prepared
// tree (levels, estimates, costs) and the reordering of AND chains.
#include <algorithm>
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/expr/exp_filter.h"
#include "engine/expr/exp_prepare.h"
#include "engine/expr/exp_value.h"
#include "platform/cp932.h"

namespace rizoda {

// Looks for a field over fields 1 to FieldCount whose name matches `name` under
// platform::SameTextAscii, ignoring the table qualifier. The first match fills `info` from its
// descriptor; false when no field matches.
bool TCursorColumnResolver::ResolveColumn(std::string_view table, std::string_view name,
                                          TExpColumnInfo& info) const {
  (void)table;
  for (int i = 1; i <= FCursor.FieldCount(); ++i) {
    const TConstFieldDescView d = FCursor.FieldDesc(i);
    if (!platform::SameTextAscii(d.Name(), name)) continue;
    info.FieldNo = d.FieldNo();
    info.Type = d.Type();
    info.SubType = d.SubType();
    info.Size = d.Size();
    info.Scale = d.Scale();
    return true;
  }
  return false;
}

// Reads the Sys Text slot's index descriptor and reports whether `field_no` is one of its key
// fields. The loop stops at kMaxKeyFields even if the stored count is larger.
bool TCursorColumnResolver::InTextIndex(int field_no) const {
  const TIndexDescBytes bytes = FCursor.IndexDesc(kSysTextSlot);
  // Only getters are called on this view; the cast just meets the view's non-const constructor.
  const TIndexDescView d(const_cast<std::uint8_t*>(bytes.data()));
  for (int i = 0; i < d.KeyFieldCount() && i < kMaxKeyFields; ++i) {
    if (d.KeyField(i) == field_no) return true;
  }
  return false;
}

// The field values of one record image of the cursor's table. BLOB values
// are read whole through the cursor (opened on a copy of the image, closed
// again).
class TFilter::TRecordSource : public TExpRecordSource {
 public:
  explicit TRecordSource(TDataCursor& cursor) : FCursor(cursor) {}

  void SetRecord(const std::uint8_t* record) {
    FRecord = record;
    FBlobField = 0;
  }

  // Without a record or a known field, the result is the default. Otherwise a zero byte at the
  // field's Offset marks null, except that auto-increment fields are never null. A BLOB yields
  // only its 8 in-record bytes; its content comes from BlobValue.
  TExpFieldBytes FieldBytes(int field_no) const override {
    const std::vector<TFieldShape>& shapes = FCursor.FieldShapes();
    const TFieldShape* f = FindFieldShape(shapes, static_cast<std::uint16_t>(field_no));
    if (f == nullptr || FRecord == nullptr) return {};
    TExpFieldBytes out;
    out.Null = !f->IsAutoIncrement() && FRecord[f->Offset] == 0;
    out.Data = FRecord + f->DataOffset();
    out.Size = f->IsBlob() ? 8 : f->PhysSize;
    return out;
  }

  std::string_view BlobValue(int field_no) const override {
    // Repeated reads of one BLOB field of the same record reuse FBlob; SetRecord resets FBlobField
    // so a new record is read again.
    if (FBlobField == field_no) return FBlob;
    FBlob.clear();
    FBlobField = field_no;
    // The cursor's BLOB calls take a mutable image, while FRecord is const.
    FCopy.assign(FRecord, FRecord + FCursor.RecordSize());
    if (const int code = FCursor.OpenBlob(FCopy.data(), field_no); code != 0) {
      const TFieldShape* f =
          FindFieldShape(FCursor.FieldShapes(), static_cast<std::uint16_t>(field_no));
      RaiseEngineError(static_cast<std::uint16_t>(code),
                       {.field = f != nullptr ? std::string_view(f->Name) : std::string_view(),
                        .table = FCursor.TableName()});
    }
    std::uint32_t size = 0;
    // A failed size query or a size of 0 leaves FBlob empty, but the BLOB is still closed below.
    if (FCursor.GetBlobSize(FCopy.data(), field_no, size) == 0 && size > 0) {
      FBlob.resize(size + 1u);
      std::uint32_t read = 0;
      FCursor.ReadBlob(FCopy.data(), field_no, 0, size, reinterpret_cast<std::uint8_t*>(&FBlob[0]),
                       read);
      // A short read keeps only what was read: size 10 and read 7 leave 7 bytes.
      FBlob.resize(std::min(read, size));
    }
    FCursor.CloseBlob(FCopy.data(), field_no);
    // A memo's text ends at its first NUL, and the evaluator relies on one
    // following it in memory.
    const std::size_t nul = FBlob.find('\0');
    if (nul != std::string::npos) FBlob.resize(nul);
    return FBlob;
  }

 private:
  TDataCursor& FCursor;
  const std::uint8_t* FRecord = nullptr;
  mutable std::vector<std::uint8_t> FCopy;
  mutable std::string FBlob;
  mutable int FBlobField = 0;
};

// A callback filter stops after the record source and scratch record are set up. Otherwise a given
// token is copied, else the text is parsed against the cursor's fields. Neither raises
// RIZODA_INVALIDFILTER.
TFilter::TFilter(TDataCursor& owner, TFilterDefinition definition)
    : FOwner(owner), FDefinition(std::move(definition)) {
  FSource = std::make_unique<TRecordSource>(owner);
  FScratchRecord.assign(owner.RecordSize(), 0);
  if (IsCallback()) return;
  TExpTokenPtr checked;
  if (FDefinition.Token) {
    checked = CopyTree(*FDefinition.Token);
  } else if (!FDefinition.Text.empty()) {
    checked = ParseFilterText(FDefinition.Text, owner.TableName(), TCursorColumnResolver(owner));
  } else {
    RaiseEngineError(
        RIZODA_INVALIDFILTER,
        {.text = "filter has neither an expression nor a callback", .table = owner.TableName()});
  }
  Compile(std::move(checked));
}

TFilter::~TFilter() = default;

// Rejects a null or non-boolean token. The definition keeps a copy with text and callback cleared,
// while Compile takes the token itself.
void TFilter::ReplaceExpression(TExpTokenPtr token) {
  if (!token || token->Result.Type != kTypeBoolean) {
    RaiseEngineError(
        RIZODA_INVALIDFILTER,
        {.text = "filter expression must be a boolean expression", .table = FOwner.TableName()});
  }
  FDefinition.Token = CopyTree(*token);
  FDefinition.Text.clear();
  FDefinition.Callback = nullptr;
  Compile(std::move(token));
}

void TFilter::Compile(TExpTokenPtr checked) {
  // The definition keeps an untouched copy before NormalizeComparisons and PrepareFilter work on
  // the tree.
  if (!FDefinition.Token) FDefinition.Token = CopyTree(*checked);
  NormalizeComparisons(*checked);
  FTree = PrepareFilter(*checked, FOwner.Locale(), FDefinition.CaseInsensitive,
                        FDefinition.NoPartialCompare);
  FWords = std::make_unique<TDefaultTextWords>(FOwner.TextIndexParams());
  FEvaluator = std::make_unique<TExpEvaluator>(FOwner.Locale(), FWords.get());
  // Analyse must precede Reorder, which compares the Level and Cost it sets; FLevel is read from
  // the root only after both.
  Analyse(*FTree);
  Reorder(*FTree);
  FLevel = FTree->Level;
}

// Whether one record image passes `node` (the callback for a callback
// filter; a null node passes everything).
bool TFilter::TestImage(TExpToken* node, const std::uint8_t* record, std::int32_t record_no) {
  if (IsCallback()) {
    return FDefinition.Callback(FDefinition.Dataset, FOwner, record, record_no);
  }
  // A null node passes every record.
  if (node == nullptr) return true;
  FSource->SetRecord(record);
  return FEvaluator->IsTrue(*node, FSource.get());
}

// --- Analysis ---------------------------------------------------------------------------

int TFilter::KeyLengthOf(int slot) {
  return Keys(slot).KeySize();
}

void TFilter::Analyse(TExpToken& node) {
  // Level 0 means no index helps; an Estimate or Cost of -1 means unknown.
  node.Level = 0;
  node.Estimate = -1;
  node.Cost = -1;
  // NOT takes its operand's level, estimate and cost unchanged.
  if (node.Kind == TExpNodeKind::kUnary && node.Code == TExpCode::kNot) {
    Analyse(*node.Left);
    node.Level = node.Left->Level;
    node.Estimate = node.Left->Estimate;
    node.Cost = node.Left->Cost;
    return;
  }
  if (node.Kind == TExpNodeKind::kBinary &&
      (node.Code == TExpCode::kAnd || node.Code == TExpCode::kOr)) {
    Analyse(*node.Left);
    Analyse(*node.Right);
    const TExpToken& l = *node.Left;
    const TExpToken& r = *node.Right;
    // Both estimates must be known: AND takes the smaller and OR the larger, so 40 and 500 give 40
    // for AND and 500 for OR.
    if (l.Estimate >= 0 && r.Estimate >= 0) {
      node.Estimate = node.Code == TExpCode::kAnd ? std::min(l.Estimate, r.Estimate)
                                                  : std::max(l.Estimate, r.Estimate);
    }
    if (l.Cost >= 0 && r.Cost >= 0) node.Cost = l.Cost + r.Cost;
    if (node.Code == TExpCode::kOr) {
      // An OR is fully optimised only when both sides are; otherwise the whole OR goes to the
      // record loop.
      node.Level = l.Level == 2 && r.Level == 2 ? 2 : 0;
      return;
    }
    // AND is level 2 when both sides are level 2, level 1 when either side helps, and otherwise
    // stays 0.
    if (l.Level == 2 && r.Level == 2) {
      node.Level = 2;
    } else if (l.Level > 0 || r.Level > 0) {
      node.Level = 1;
      // The optimisable operand goes first: it narrows the candidates that
      // the record loop then reads for the other.
      if (l.Level < r.Level) std::swap(node.Left, node.Right);
    }
    return;
  }
  AnalyseTerm(node);
}

// Any term that DescribeTerm can describe is level 2. Its estimate is counted only when the
// definition asks for one and the term is not a text search. Cost is keys times key length: 120
// keys of 16 bytes cost 1920.
void TFilter::AnalyseTerm(TExpToken& node) {
  TIndexTerm term;
  if (!DescribeTerm(node, term)) return;
  node.Level = 2;
  if (!FDefinition.Estimate || term.TextSearch) return;
  node.Estimate = EstimateKeys(term);
  if (node.Estimate >= 0) node.Cost = node.Estimate * KeyLengthOf(term.Slot);
}

// Within every AND chain the cheapest term (by cost when both are known,
// else the better optimised) comes first.
void TFilter::Reorder(TExpToken& node) {
  // Children come first, so inner AND chains are ordered before their parent compares them.
  if (node.Left) Reorder(*node.Left);
  if (node.Right) Reorder(*node.Right);
  if (node.Kind != TExpNodeKind::kBinary || node.Code != TExpCode::kAnd) return;
  TExpToken& l = *node.Left;
  TExpToken& r = *node.Right;
  bool swap;
  // Costs 1920 (left) and 800 (right) swap the operands. An unknown cost falls back to levels, and
  // ties keep the order.
  if (l.Cost >= 0 && r.Cost >= 0) {
    swap = r.Cost < l.Cost;
  } else {
    swap = r.Level > l.Level;
  }
  if (swap) std::swap(node.Left, node.Right);
}

}  // namespace rizoda
