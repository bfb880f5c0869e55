// Field and index definitions of a dataset: what the table has (or is to be
// created with), as opposed to the field objects that access values.
//
// `TFieldDefs` and `TIndexDefs` belong to their dataset (members of it) and own
// their definitions. `Update()` asks the dataset to fill them from its table
// (through TDataSet::UpdateFieldDefs / UpdateIndexDefs, which descendants
// implement; a table component reads them without opening). Index
// definitions are refreshed only while not marked updated. Used from the
// dataset's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/db_types.h"

namespace dataset {

class TComponent;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, bool required, int field_no)
      : Name(std::move(name)), DataType(type), Size(size), Required(required), FieldNo(field_no) {}

  std::string Name;
  TFieldType DataType;
  // Declared size for strings and bytes; decimal places for BCD.
  int Size;
  bool Required;
  // 1-based number of the field in the table.
  int FieldNo;
  // Digits of a BCD value.
  int Precision = 0;
  // A field the dataset computes and keeps in its record (fkInternalCalc).
  bool InternalCalcField = false;

  // A new field object for this definition, owned by `owner`, added to
  // `dataset`'s fields.
  TField* CreateField(TComponent* owner, TDataSet* dataset) const;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataset) : FDataSet(dataset) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef& operator[](int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  TFieldDef& Items(int index) const { return (*this)[index]; }

  // Appends a definition numbered Count() + 1. Raises "Duplicate field name
  // '%s'." for a name already present and "Field name missing." for an empty one.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Appends as Add, with an explicit field number (definitions read from a
  // table), without the duplicate check.
  TFieldDef& AddFieldDef(const std::string& name, TFieldType type, int size, bool required,
                         int field_no);
  void Clear();
  // Position of the definition named `name` (ASCII case ignored), or -1.
  int IndexOf(std::string_view name) const;
  // The definition named `name`; raises "項目 '%s' が見つかりません".
  TFieldDef& Find(std::string_view name) const;
  // Fills the definitions from the dataset's table.
  void Update();
  void Assign(const TFieldDefs& source);

  bool Updated = false;

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : Name(std::move(name)), Fields(std::move(fields)), Options(options) {}

  std::string Name;
  // Key fields, "A;B".
  std::string Fields;
  TIndexOptions Options;
  // The expression of an expression index.
  std::string Expression;
  // Fields sorted descending / compared without case, "A;B" (subsets of Fields).
  std::string DescFields;
  std::string CaseInsFields;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataset) : FDataSet(dataset) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef& operator[](int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  TIndexDef& Items(int index) const { return (*this)[index]; }

  // Appends a definition. Names may be empty (the primary index is unnamed);
  // a non-empty name already present raises "Duplicate index name '%s'.".
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear();
  // Moves the definition at `from` to position `to` (the others keep their order).
  void Move(int from, int to);
  int IndexOf(std::string_view name) const;
  // Raises "Index '%s' not found.".
  TIndexDef& Find(std::string_view name) const;
  // The index whose fields are `fields` ("A;B", ASCII case ignored), else one
  // whose leading fields are them; expression indexes never match. With
  // `case_insensitive` only case-insensitive indexes match. nullptr if none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool case_insensitive) const;
  // As GetIndexForFields (case-sensitive); raises
  // "項目 '%s' のインデックスを持っていません" when none matches.
  TIndexDef& FindIndexForFields(std::string_view fields) const;
  // Fills the definitions from the dataset's table unless already updated.
  void Update();
  void Assign(const TIndexDefs& source);

  bool Updated = false;

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

}  // namespace dataset
