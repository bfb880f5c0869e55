// Locate and Lookup through the engine: the search becomes a filter
// expression ("F1 = v1 AND F2 = v2 ...", with the locate options as filter
// options) on a clone of the dataset's cursor, which keeps the dataset's own
// index, range and filters. Terms on indexed fields are answered from their
// indexes, so a search reads no records where an index covers it. The
// clone and its search filter are kept for the next search and dropped
// whenever the dataset's order, range or filters change.
//
// The expression is built as a tree, not as text, so that a searched value
// can never be read as a field name or as syntax. Values the expression
// language would compare differently from the framework (a fraction against
// an integer field, a partial text with "*" inside, dates, BLOBs, calculated
// fields) are left to the framework's scan.
#include <charconv>
#include <cmath>

#include "base/engine_error.h"
#include "engine/components/rizoda_dataset.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/expr/exp_type_check.h"

namespace rizoda {

using namespace dataset;

namespace {

bool IsTextField(TFieldType kind) {
  return kind == ftString || kind == ftFixedChar;
}

bool IsIntegerField(TFieldType kind) {
  return kind == ftSmallint || kind == ftInteger || kind == ftWord || kind == ftAutoInc ||
         kind == ftLargeint;
}

bool IsNumberField(TFieldType kind) {
  return IsIntegerField(kind) || kind == ftFloat || kind == ftCurrency;
}

TExpTokenPtr IntConstant(std::int64_t v) {
  TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
  node->Text = std::to_string(v);
  const bool fits32 = v >= INT32_MIN && v <= INT32_MAX;
  node->Result = fits32 ? TExpType{kTypeInteger, 0, 4, 0} : TExpType{kTypeLargeint, 0, 8, 0};
  node->Value.SetInt(v);
  return node;
}

TExpTokenPtr FloatConstant(double v) {
  TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
  node->Text = std::to_string(v);
  node->Result = TExpType{kTypeFloat, 0, 8, 0};
  node->Value.SetFloat(v);
  return node;
}

TExpTokenPtr TextConstant(const std::string& text) {
  TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
  node->Text = text;
  node->Result = TExpType{kTypeString, 0, static_cast<std::uint16_t>(text.size() + 1), 0};
  node->Value.SetText(text);
  return node;
}

// The constant `value` compared with `field`, or null when the framework's
// comparison and the expression's could differ.
TExpTokenPtr ConstantFor(const TField& field, const TVariant& value, TLocateOptions options) {
  const TFieldType kind = field.DataType();
  if (std::holds_alternative<std::monostate>(value)) return NewToken(TExpNodeKind::kConstant);
  const bool partial = options.Contains(loPartialKey);
  if (IsTextField(kind)) {
    const std::string* text = std::get_if<std::string>(&value);
    // An empty text is stored as NULL; a "*" would change the meaning of a
    // partial search. Both are left to the framework's comparison.
    if (text == nullptr || text->empty() || text->find('*') != std::string::npos) return nullptr;
    return TextConstant(partial ? *text + "*" : *text);
  }
  if (partial || options.Contains(loCaseInsensitive)) return nullptr;
  if (kind == ftBoolean) {
    const bool* b = std::get_if<bool>(&value);
    if (b == nullptr) return nullptr;
    TExpTokenPtr node = NewToken(TExpNodeKind::kConstant);
    node->Text = *b ? "TRUE" : "FALSE";
    node->Result = TExpType{kTypeBoolean, 0, 2, 0};
    node->Value.SetInt(*b ? 1 : 0);
    return node;
  }
  if (!IsNumberField(kind)) return nullptr;
  std::int64_t i = 0;
  double d = 0;
  bool is_int = false;
  if (const auto* p = std::get_if<std::int64_t>(&value)) {
    i = *p;
    is_int = true;
  } else if (const auto* f = std::get_if<double>(&value)) {
    d = *f;
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    const char* first = s->data();
    const char* last = first + s->size();
    auto [ptr, ec] = std::from_chars(first, last, i);
    is_int = ec == std::errc() && ptr == last;
    if (!is_int) return nullptr;
  } else {
    return nullptr;
  }
  if (IsIntegerField(kind)) {
    // A fraction would be truncated to the field's type: not the framework's
    // comparison.
    if (!is_int) {
      if (!(std::fabs(d) < 9.0e15) || d != std::trunc(d)) return nullptr;
      i = static_cast<std::int64_t>(d);
    }
    return IntConstant(i);
  }
  return is_int ? IntConstant(i) : FloatConstant(d);
}

}  // namespace

// The checked search expression, or null for the framework's scan.
TExpTokenPtr TRIZODADataSet::LocateExpression(std::string_view key_fields,
                                              const std::vector<TVariant>& values,
                                              TLocateOptions options) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  if (keys.empty() || keys.size() != values.size()) return nullptr;
  TExpTokenPtr root;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TField& field = *keys[i];
    if (field.FieldKind() != fkData || field.FieldNo() < 1) return nullptr;
    TExpTokenPtr constant = ConstantFor(field, values[i], options);
    if (!constant) return nullptr;
    TExpTokenPtr term = NewToken(TExpNodeKind::kBinary, TExpCode::kEqual);
    term->Text = field.FieldName() + " = " + constant->Text;
    term->Left = NewToken(TExpNodeKind::kColumn);
    term->Left->Text = FCursor->FieldDesc(field.FieldNo()).Name();
    term->Right = std::move(constant);
    if (!root) {
      root = std::move(term);
    } else {
      TExpTokenPtr both = NewToken(TExpNodeKind::kBinary, TExpCode::kAnd);
      both->Left = std::move(root);
      both->Right = std::move(term);
      root = std::move(both);
    }
  }
  TExpErrorContext errors;
  errors.Table = FCursor->TableName();
  try {
    CheckTypes(root, TCursorColumnResolver(*FCursor), errors);
  } catch (const ERIZODAEngineError&) {
    return nullptr;  // a value the field's type does not take: the scan decides
  }
  return root;
}

// Positions the search clone on the first visible record matching; false
// when there is none. `handled` false: the framework must scan instead.
bool TRIZODADataSet::LocateInClone(std::string_view key_fields, const std::vector<TVariant>& values,
                                   TLocateOptions options, bool& handled) {
  handled = false;
  TExpTokenPtr expression = LocateExpression(key_fields, values, options);
  if (!expression) return false;
  handled = true;
  if (!FLocateCursor) {
    FLocateCursor = FCursor->CloneCursor();
    FLocateFilter = nullptr;
  }
  TDataCursor& clone = *FLocateCursor;
  // The options are the filter's: drop a filter made with other options.
  const bool ci = options.Contains(loCaseInsensitive);
  const bool no_partial = !options.Contains(loPartialKey);
  if (FLocateFilter != nullptr && (FLocateFilter->Definition().CaseInsensitive != ci ||
                                   FLocateFilter->Definition().NoPartialCompare != no_partial)) {
    clone.DropFilter(FLocateFilter);
    FLocateFilter = nullptr;
  }
  if (FLocateFilter == nullptr) {
    TFilterDefinition def;
    def.Token = std::move(expression);
    def.CaseInsensitive = ci;
    def.NoPartialCompare = no_partial;
    def.Estimate = true;
    FLocateFilter = clone.AddFilter(std::move(def));
    clone.ActivateFilter(FLocateFilter);
  } else {
    clone.ReplaceFilterExpression(FLocateFilter, std::move(expression));
  }
  clone.MoveToBegin();
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(FRecordSize));
  return clone.GetNextRecord(scratch.data()) == 0;
}

bool TRIZODADataSet::Locate(std::string_view key_fields, const std::vector<TVariant>& values,
                            TLocateOptions options) {
  CheckBrowseMode();
  bool handled = false;
  const bool found = LocateInClone(key_fields, values, options, handled);
  if (!handled) return TDataSet::Locate(key_fields, values, options);
  SetFound(found);
  if (!found) return false;
  DoBeforeScroll();
  FCursor->CopyPosition(*FLocateCursor);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

TVariant TRIZODADataSet::Lookup(std::string_view key_fields, const std::vector<TVariant>& values,
                                std::string_view result_field) {
  CheckActive();
  TField* result = FieldByName(result_field);
  bool handled = false;
  const bool found = LocateInClone(key_fields, values, {}, handled);
  if (!handled) return TDataSet::Lookup(key_fields, values, result_field);
  if (!found) return {};
  // The row is read by its position among the dataset's own records.
  std::vector<std::uint8_t> bookmark(FLocateCursor->BookmarkSize());
  FLocateCursor->GetBookmark(bookmark.data());
  if (!FPositionCursor) FPositionCursor = FCursor->CloneCursor();
  if (!FPositionCursor->GotoBookmark(bookmark.data())) return {};
  TVariant value;
  ReadRecordAt(FPositionCursor->GetVisiblePosition(), [&] { value = result->Value(); });
  return value;
}

}  // namespace rizoda
