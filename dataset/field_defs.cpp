/*
 * Keeps a dataset's field and index definitions in vectors of unique_ptr, finds entries by name
 * with SameText (ASCII case ignored), and raises DatabaseError for missing or duplicate names.
 * TFieldDef::CreateField turns one definition into a field object and attaches it to a dataset.
 * Update on either list calls back into the owning dataset to refill it and then sets Updated. The
 * index list skips that call while Updated is already set; the field list always makes it.
 * GetIndexForFields matches an "A;B" field list against index keys and prefers an exact match to a
 * leading-prefix one.
 */
#include "dataset/field_defs.h"

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"
#include "dataset/std_fields.h"
#include "dataset/text_utils.h"

namespace dataset {

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataset) const {
  // Any exception from the setup below deletes the new field before rethrowing, so a failed
  // SetFieldName or SetDataSet (which raises while a dataset is open) leaves no half-built field
  // behind.
  TField* field = CreateFieldOfType(DataType, owner, Size);
  try {
    field->SetFieldName(Name);
    field->Required = Required;
    if (InternalCalcField) field->SetFieldKind(fkInternalCalc);
    // Precision is copied only into BCD fields and only when the definition sets it above 0;
    // otherwise the field keeps the Precision it was constructed with.
    if (auto* bcd = dynamic_cast<TBCDField*>(field); bcd && Precision > 0)
      bcd->Precision = Precision;
    field->SetDataSet(dataset);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError(msg::kFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseError(Format(msg::kDuplicateFieldName, {name}));
  // Numbers follow list position: the third definition added gets field number 3, unless earlier
  // ones came from AddFieldDef with other numbers.
  return AddFieldDef(name, type, size, required, Count() + 1);
}

TFieldDef& TFieldDefs::AddFieldDef(const std::string& name, TFieldType type, int size,
                                   bool required, int field_no) {
  FItems.push_back(std::make_unique<TFieldDef>(name, type, size, required, field_no));
  return *FItems.back();
}

void TFieldDefs::Clear() {
  FItems.clear();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseError(Format(msg::kFieldNotFound, {name}));
  return (*this)[i];
}

void TFieldDefs::Update() {
  if (FDataSet) FDataSet->UpdateFieldDefs();
  Updated = true;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  // Returning early on self-assignment matters because Clear would otherwise destroy the source's
  // definitions before they are copied.
  if (&source == this) return;
  Clear();
  for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TFieldDef>(*d));
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  // Only named indexes are checked for duplicates, so any number of unnamed ones can be added.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseError(Format(msg::kDuplicateIndexName, {name}));
  FItems.push_back(std::make_unique<TIndexDef>(name, fields, options));
  return *FItems.back();
}

void TIndexDefs::Clear() {
  FItems.clear();
}

void TIndexDefs::Move(int from, int to) {
  // Out-of-range positions and from == to are ignored without raising. Example: with A,B,C,D,
  // Move(0, 2) erases A to give B,C,D and then inserts it at 2, giving B,C,A,D.
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  auto item = std::move(FItems[static_cast<std::size_t>(from)]);
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(item));
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseError(Format(msg::kIndexNotFound, {name}));
  return (*this)[i];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) const {
  // Indexes are tried in list order. The first one whose keys have exactly the wanted fields
  // returns at once, and otherwise the first longer one starting with them is kept. Example:
  // wanted "A;B" with "A;B;C" listed before "A;B" returns "A;B"; with only "A;B;C" it returns
  // that.
  const std::vector<std::string> wanted = SplitFieldList(fields);
  if (wanted.empty()) return nullptr;
  TIndexDef* partial = nullptr;
  for (const auto& def : FItems) {
    if (def->Options.Contains(ixExpression)) continue;
    if (case_insensitive && !def->Options.Contains(ixCaseInsensitive)) continue;
    const std::vector<std::string> have = SplitFieldList(def->Fields);
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (!match) continue;
    if (have.size() == wanted.size()) return def.get();
    if (!partial) partial = def.get();
  }
  return partial;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseError(Format(msg::kNoIndexForFields, {fields}));
  return *def;
}

void TIndexDefs::Update() {
  // Unlike TFieldDefs::Update, a second call does nothing until Updated is cleared.
  if (Updated) return;
  if (FDataSet) FDataSet->UpdateIndexDefs();
  Updated = true;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  Clear();
  for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*d));
}

}  // namespace dataset
