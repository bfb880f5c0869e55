// `TField`, one column of a dataset as an object: its identity (name, type,
// kind, number), its presentation (label, width, alignment, formats) and
// typed access to the value of the current record (AsString, AsInteger, Text,
// DisplayText...). `TFields` is a dataset's ordered list of its fields.
//
// Values travel between a field and its dataset in the field type's native
// form (the record encodings the table engine uses, so a dataset can copy them
// as they are):
//
//   type                          bytes      form
//   string, fixed char, wide, GUID  Size + 1   characters, zero byte, zeros
//   smallint / word               2          int16 / uint16
//   integer, auto-increment       4          int32
//   largeint                      8          int64
//   boolean                       2          uint16, 0 or 1
//   float, currency               8          IEEE 754 double
//   BCD                           34         packed decimal (bcd.h)
//   date                          4          int32 day number, 0001-01-01 = 1
//   time                          4          int32 milliseconds since midnight
//   date-time                     8          double milliseconds since 0001-01-01
//   bytes                         Size       the bytes
//   varbytes                      Size       uint16 length, then up to Size - 2 bytes
//   BLOB kinds and others         0          values through BLOB streams only
//
// Ownership. A field is a component: persistent fields are owned by whoever
// declares them (a form), default fields by their dataset, which frees them
// when it closes. A field belongs to at most one dataset (SetDataSet) and
// leaves its list when destroyed. Fields are used from the dataset's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/component.h"
#include "dataset/db_types.h"
#include "dataset/format_settings.h"

namespace dataset {

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  ~TField() override;
  const char* ClassName() const override { return "TField"; }

  // ---- Identity ----------------------------------------------------------
  TDataSet* DataSet() const { return FDataSet; }
  // Adds the field to `dataset`'s fields (removing it from its previous one).
  // Both datasets must be closed ("データセットが開かれているため, ...").
  void SetDataSet(TDataSet* dataset);
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  // The engine's field number while bound (1-based), 0 for calculated fields.
  int FieldNo() const { return FFieldNo; }
  // The position in the dataset's field list, -1 without dataset.
  int Index() const;
  int Size() const { return FSize; }
  void SetSize(int size);
  // Bytes of the native form (table above).
  virtual int DataSize() const { return 0; }
  // Offset of the value in the calculated-fields area (calculated and lookup
  // fields while bound): indicator byte at Offset(), value after it.
  int Offset() const { return FOffset; }
  virtual bool IsBlob() const { return false; }

  // ---- Presentation ------------------------------------------------------
  // The label shown in grid titles and CSV headers; the field name when no
  // label is set.
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  std::string DisplayName() const { return DisplayLabel(); }
  // Characters the field's column shows; a default by type when not set.
  int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { FDisplayWidth = width; }
  TAlignment Alignment = taLeftJustify;
  bool Visible = true;
  bool ReadOnly = false;
  bool Required = false;
  // Where the value comes from, "TABLE.FIELD" (set by the table engine).
  std::string Origin;

  // True when the dataset can modify and the field is neither read-only nor
  // (outside calculation) calculated.
  bool CanModify() const;

  // ---- Value access (current record of the dataset's current state) -------
  bool IsNull() const;
  virtual void Clear();
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual std::int32_t AsInteger() const;
  virtual void SetAsInteger(std::int32_t value);
  virtual std::int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(std::int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const { return AsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // The value as a variant; null for a null field.
  virtual TVariant Value() const;
  // Sets from a variant (null clears; other kinds convert as the As setters).
  virtual void SetValue(const TVariant& value);

  // The edit text (OnGetText, else the type's edit form) and the display text
  // (OnGetText, else formatted through the display format).
  std::string Text() const;
  std::string DisplayText() const;
  // Sets from an edit text: OnSetText when assigned, else the type's text
  // conversion (empty text = null for numbers and dates).
  void SetText(std::string_view text);

  // The value in the old-value (before editing), new-value and current-value
  // states of the dataset.
  TVariant OldValue() const;
  TVariant NewValue() const;
  TVariant CurValue() const;

  // Copies the value of another field (Assign of a TField).
  void Assign(const TPersistent& source) override;

  // ---- Lookup fields -----------------------------------------------------
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataset);
  std::string KeyFields;          // fields of this dataset, "A;B"
  std::string LookupKeyFields;    // fields of the lookup dataset matched against them
  std::string LookupResultField;  // field of the lookup dataset giving the value

  // ---- Events ------------------------------------------------------------
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // ---- Raw access (datasets and descendants) ------------------------------
  // Copies the native value into `buffer` (DataSize bytes) and returns true, or
  // returns false for null. `buffer` may be null to test for null only.
  bool GetData(void* buffer) const;
  // Writes the native value from `buffer`; null sets the field null.
  void SetData(const void* buffer);
  // Runs OnValidate with `buffer` (or null) visible as the field's value.
  void Validate(const void* buffer);
  // Runs OnChange.
  void Change();
  // Drops cached values (BLOB fields) when the dataset leaves edit state.
  virtual void FreeBuffers() {}

  // A field of `type` with declared `size` (the factory and subclasses).
  TField(TComponent* owner, TFieldType type, int size);

 protected:
  void SetDataType(TFieldType type) { FDataType = type; }
  virtual int DefaultDisplayWidth() const { return 10; }
  // The edit (display_text false) or display text without OnGetText.
  virtual void DoGetText(std::string& text, bool display_text) const;
  // Sets from an edit text without OnSetText.
  virtual void DoSetText(std::string_view text) { SetAsString(text); }
  [[noreturn]] void AccessError(const char* type_name) const;
  // Raises the range error for `value` outside [min, max] (texts given).
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TFields;
  TDataSet* FDataSet = nullptr;
  TDataSet* FLookupDataSet = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int FFieldNo = 0;
  int FSize = 0;
  int FOffset = 0;
  int FDisplayWidth = 0;
  // While OnValidate runs, reads see the value being set.
  bool FValidating = false;
  const void* FValidateBuffer = nullptr;
};

// A dataset's fields in order. The list does not own its fields.
class TFields {
 public:
  explicit TFields(TDataSet* dataset) : FDataSet(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  TField* operator[](int index) const { return FList.at(static_cast<std::size_t>(index)); }
  TField* Fields(int index) const { return (*this)[index]; }
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }
  int IndexOf(const TField* field) const;
  // The field named `name` (ASCII case ignored), or nullptr.
  TField* FindField(std::string_view name) const;
  // As FindField; raises "項目 '%s' が見つかりません" when there is none.
  TField* FieldByName(std::string_view name) const;
  // The data field with engine field number `field_no`, or nullptr.
  TField* FieldByNumber(int field_no) const;

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);
  TDataSet* FDataSet;
  std::vector<TField*> FList;
};

}  // namespace dataset
