/*
 * Implements field objects and their list, plus the helpers declared in db_types.h. A field
 * reaches its value only through its owning dataset's GetFieldData and SetFieldData, except inside
 * Validate, where GetData reads the pending buffer instead. The base typed accessors hold no
 * value: they raise kFieldAccessError, or return empty for AsString and Value. Typed setters are
 * reached through SetValue's dispatch. Name, kind, size and dataset changes require the dataset to
 * be closed or opening. TFields looks up fields by name case-insensitively and by number among
 * data fields only.
 */
#include "dataset/field.h"

#include <algorithm>
#include <vector>

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"

namespace dataset {

// ---- db_types helpers ---------------------------------------------------------

const char* FieldTypeName(TFieldType type) {
  // Indexed by enumerator value, so the 36 names must keep TFieldType's order, from ftUnknown to
  // ftGuid.
  static const char* const kNames[] = {
      "Unknown",    "String",     "Smallint", "Integer",     "Word",      "Boolean",
      "Float",      "Currency",   "BCD",      "Date",        "Time",      "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",  "Blob",        "Memo",      "Graphic",
      "FmtMemo",    "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "Largeint",   "ADT",      "Array",       "Reference", "DataSet",
      "OraBlob",    "OraClob",    "Variant",  "Interface",   "IDispatch", "Guid"};
  // Values past ftGuid read as "Unknown" instead of indexing outside the table.
  return type <= ftGuid ? kNames[type] : "Unknown";
}

bool IsBlobType(TFieldType type) {
  // By enum order, the range covers Blob, Memo, Graphic, FmtMemo, ParadoxOle, DBaseOle and
  // TypedBinary.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

// Null gives an empty string, booleans give "True" or "False", integers are written in decimal,
// doubles go through FloatToStr, and texts are returned unchanged.
std::string VarToStr(const TVariant& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FloatToStr(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, v);
}

// ---- TField -------------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), FDataType(type), FSize(size) {}

TField::~TField() {
  // Leaving the dataset's list on destruction keeps that list from holding a dangling pointer.
  if (FDataSet) FDataSet->FFields.Remove(this);
  FDataSet = nullptr;
}

namespace {

// Field lists and definitions change only while the dataset is closed (or
// creating its default fields while it opens).
void CheckClosed(const TDataSet* dataset) {
  // A null dataset passes. Any state other than inactive or opening raises kDataSetOpen.
  if (dataset && dataset->State() != dsInactive && dataset->State() != dsOpening)
    DatabaseError(msg::kDataSetOpen);
}

}  // namespace

void TField::SetDataSet(TDataSet* dataset) {
  // Moving to the same dataset returns before any check. Otherwise both the old and the new
  // dataset must be closed.
  if (dataset == FDataSet) return;
  CheckClosed(FDataSet);
  if (dataset) {
    CheckClosed(dataset);
    // An empty name skips the duplicate check. Name clashes are case-insensitive because FindField
    // uses SameText.
    if (!FFieldName.empty() && dataset->FindField(FFieldName))
      DatabaseError(Format(msg::kDuplicateFieldName, {FFieldName}));
  }
  if (FDataSet) FDataSet->FFields.Remove(this);
  FDataSet = dataset;
  if (FDataSet) FDataSet->FFields.Add(this);
}

void TField::SetFieldName(const std::string& name) {
  if (FDataSet) {
    CheckClosed(FDataSet);
    TField* other = FDataSet->FindField(name);
    // Renaming to a different case of the field's own name passes, because the match is this field
    // itself. A field without a dataset accepts any name.
    if (other && other != this) DatabaseError(Format(msg::kDuplicateFieldName, {name}));
  }
  FFieldName = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  CheckClosed(FDataSet);
  FFieldKind = kind;
}

void TField::SetSize(int size) {
  CheckClosed(FDataSet);
  FSize = size;
}

int TField::Index() const {
  return FDataSet ? FDataSet->FFields.IndexOf(this) : -1;
}

bool TField::CanModify() const {
  if (ReadOnly || !FDataSet) return false;
  // Calculated and lookup fields are writable only while their dataset is in dsCalcFields. Data
  // fields defer to the dataset's own CanModify.
  if (FFieldKind == fkCalculated || FFieldKind == fkLookup)
    return FDataSet->State() == dsCalcFields;
  return FDataSet->CanModify();
}

void TField::SetLookupDataSet(TDataSet* dataset) {
  // The free notification lets Notification clear FLookupDataSet when that dataset is removed, so
  // no dangling pointer is kept.
  if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = dataset;
  if (dataset) FreeNotification(dataset);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FLookupDataSet) FLookupDataSet = nullptr;
}

// ---- Raw access ---------------------------------------------------------------------

bool TField::GetData(void* buffer) const {
  if (!FDataSet) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  // During Validate, the pending buffer stands in for the record. A null buffer reports null, and
  // DataSize bytes are copied when a destination is given.
  if (FValidating) {
    if (!FValidateBuffer) return false;
    // A null destination only asks whether a value exists. IsNull relies on this.
    if (buffer)
      std::copy_n(static_cast<const char*>(FValidateBuffer), DataSize(),
                  static_cast<char*>(buffer));
    return true;
  }
  return FDataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
  if (!FDataSet) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  FDataSet->SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The flags are reset on both the normal path and the exception path, so later reads go back to
  // the dataset. Without a handler, nothing is set.
  FValidating = true;
  FValidateBuffer = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValidateBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

// ---- Typed access: the base has no value ------------------------------------------

void TField::AccessError(const char* type_name) const {
  DatabaseError(Format(msg::kFieldAccessError, {DisplayName(), type_name}));
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  // Arguments go in kFieldRangeError's order: value, display name, minimum, maximum.
  DatabaseError(Format(msg::kFieldRangeError, {value, DisplayName(), min, max}));
}

std::string TField::AsString() const {
  return {};
}
void TField::SetAsString(std::string_view) {
  AccessError("String");
}
// This and the accessors below raise kFieldAccessError naming the requested type.
std::int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(std::int32_t) {
  AccessError("Integer");
}
std::int64_t TField::AsLargeInt() const {
  AccessError("Largeint");
}
void TField::SetAsLargeInt(std::int64_t) {
  AccessError("Largeint");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
TVariant TField::Value() const {
  return {};
}

// Dispatches on the variant's alternative. Null clears, and an int64 of 5 goes to
// SetAsLargeInt(5). Each setter is virtual, so a field type that lacks one raises an access error.
void TField::SetValue(const TVariant& value) {
  struct Setter {
    TField& f;
    void operator()(std::monostate) const { f.Clear(); }
    void operator()(bool b) const { f.SetAsBoolean(b); }
    void operator()(std::int64_t i) const { f.SetAsLargeInt(i); }
    void operator()(double d) const { f.SetAsFloat(d); }
    void operator()(const std::string& s) const { f.SetAsString(s); }
  };
  std::visit(Setter{*this}, value);
}

// ---- Texts --------------------------------------------------------------------------

void TField::DoGetText(std::string& text, bool) const {
  // The display flag is ignored here, so Text and DisplayText agree unless a subclass overrides
  // this.
  text = AsString();
}

std::string TField::Text() const {
  std::string text;
  // A handler replaces DoGetText entirely. The const_cast exists because the handler takes a
  // non-const field.
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, false);
  else
    DoGetText(text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText)
    OnGetText(const_cast<TField&>(*this), text, true);
  else
    DoGetText(text, true);
  return text;
}

void TField::SetText(std::string_view text) {
  // A handler replaces DoSetText. The view is copied into a string for the handler's signature.
  if (OnSetText)
    OnSetText(*this, std::string(text));
  else
    DoSetText(text);
}

TVariant TField::OldValue() const {
  if (!FDataSet) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  // Old, new and current values all come from GetStateFieldValue with the matching state. A
  // detached field raises kFieldNoDataSet.
  return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}

TVariant TField::NewValue() const {
  if (!FDataSet) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField&>(*this));
}

TVariant TField::CurValue() const {
  if (!FDataSet) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  return FDataSet->GetStateFieldValue(dsCurValue, const_cast<TField&>(*this));
}

void TField::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TField*>(&source);
  if (!other) AssignError(source);
  // Between two BLOB fields the content is copied as a string. Every other pair goes through the
  // variant Value and SetValue.
  if (other->IsBlob() && IsBlob())
    SetAsString(other->AsString());
  else
    SetValue(other->Value());
}

// ---- TFields ------------------------------------------------------------------------

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(FList.begin(), FList.end(), field);
  // Returns -1 for a field that is not in the list.
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

TField* TFields::FindField(std::string_view name) const {
  // Returns the first case-insensitive match, or nullptr when none matches.
  for (TField* field : FList)
    if (SameText(field->FieldName(), name)) return field;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  // Same lookup as FindField, but a missing name raises kFieldNotFound.
  if (!field) DatabaseError(Format(msg::kFieldNotFound, {name}));
  return field;
}

TField* TFields::FieldByNumber(int field_no) const {
  for (TField* field : FList)
    if (field->FieldNo() == field_no && field->FieldKind() == fkData) return field;
  return nullptr;
}

void TFields::Add(TField* field) {
  FList.push_back(field);
}

void TFields::Remove(TField* field) {
  // Erases every occurrence of the field. A field that is absent leaves the list unchanged.
  FList.erase(std::remove(FList.begin(), FList.end(), field), FList.end());
}

}  // namespace dataset
