// The field classes of the standard types, and the factory that makes the
// field class of a type (field definitions use it to create default fields).
//
//   TStringField (ftString) <- TFixedCharField, TWideStringField, TGuidField
//   TNumericField <- TIntegerField (ftInteger) <- TSmallintField, TWordField,
//                                                 TAutoIncField
//                 <- TLargeintField, TFloatField <- TCurrencyField, TBCDField
//   TBooleanField
//   TDateTimeField (ftDateTime) <- TDateField, TTimeField
//   TBinaryField <- TBytesField, TVarBytesField
//   TBlobField (ftBlob) <- TMemoField, TGraphicField, TFmtMemoField,
//                          TTypedBinaryField
// Other types (ADT, arrays, cursors, variants, OLE...) use TField itself, whose
// value reads as empty; the OLE and Oracle BLOB kinds use TBlobField.
//
// Text conversions. Integers are decimal with a leading minus and no grouping;
// an empty text sets null; a text that is no integer fails with
// "'%s' は項目 '%s' に適した整数値ではありません", and the value is then checked
// against MinValue/MaxValue (the type's range when both are 0). Floats and
// currency use the 15-digit general form; booleans "True"/"False"; dates the
// short date format, times the long time format, date-times both with a blank
// between. Display texts go through DisplayFormat when it is set; edit texts of
// numbers go through EditFormat, else DisplayFormat.
#pragma once

#include <cstdint>
#include <string>

#include "dataset/bcd.h"
#include "dataset/field.h"
#include "dataset/stream.h"

namespace dataset {

// A new field object of the class for `type` (owner may be null). `size` is
// the declared size for strings and bytes, the decimal places for BCD.
TField* CreateFieldOfType(TFieldType type, TComponent* owner, int size = 0);

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr) : TStringField(owner, ftString, 20) {}
  const char* ClassName() const override { return "TStringField"; }
  int DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  // Keeps at most Size() bytes, never cutting a double-byte character.
  void SetAsString(std::string_view value) override;
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override;
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant Value() const override;

 protected:
  TStringField(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {}
  int DefaultDisplayWidth() const override { return Size(); }
};

class TFixedCharField : public TStringField {
 public:
  explicit TFixedCharField(TComponent* owner = nullptr) : TStringField(owner, ftFixedChar, 20) {}
  const char* ClassName() const override { return "TFixedCharField"; }
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr) : TStringField(owner, ftWideString, 20) {}
  const char* ClassName() const override { return "TWideStringField"; }
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr) : TStringField(owner, ftGuid, 38) {}
  const char* ClassName() const override { return "TGuidField"; }
};

class TNumericField : public TField {
 public:
  const char* ClassName() const override { return "TNumericField"; }
  std::string DisplayFormat;
  std::string EditFormat;

 protected:
  TNumericField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {
    Alignment = taRightJustify;
  }
  // The format for a text: EditFormat for edit texts when set, else
  // DisplayFormat.
  const std::string& TextFormat(bool display_text) const {
    return (display_text || EditFormat.empty()) ? DisplayFormat : EditFormat;
  }
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr) : TIntegerField(owner, ftInteger) {}
  const char* ClassName() const override { return "TIntegerField"; }
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override { SetAsLargeInt(value); }
  std::int64_t AsLargeInt() const override;
  // Checks the range, then stores.
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  // Rounds half away from zero, then as SetAsLargeInt.
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  // Limits for assignments; both 0 means the type's range.
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;

 protected:
  TIntegerField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}
  int DefaultDisplayWidth() const override { return 11; }
  void DoGetText(std::string& text, bool display_text) const override;
  bool ReadValue(std::int64_t& value) const;
  void TypeRange(std::int64_t& min, std::int64_t& max) const;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr) : TIntegerField(owner, ftSmallint) {}
  const char* ClassName() const override { return "TSmallintField"; }

 protected:
  int DefaultDisplayWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr) : TIntegerField(owner, ftWord) {}
  const char* ClassName() const override { return "TWordField"; }

 protected:
  int DefaultDisplayWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr) : TIntegerField(owner, ftAutoInc) {}
  const char* ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr) : TNumericField(owner, ftLargeint) {}
  const char* ClassName() const override { return "TLargeintField"; }
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override { SetAsLargeInt(value); }
  std::int64_t AsLargeInt() const override;
  void SetAsLargeInt(std::int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;

 protected:
  int DefaultDisplayWidth() const override { return 15; }
  void DoGetText(std::string& text, bool display_text) const override;
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr) : TFloatField(owner, ftFloat) {}
  const char* ClassName() const override { return "TFloatField"; }
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override { SetAsFloat(value); }
  std::int64_t AsLargeInt() const override;
  // Every digit: a double would lose those beyond 2^53.
  void SetAsLargeInt(std::int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  // Rejects NaN and infinities (they have no order in an index) and checks
  // MinValue/MaxValue when either is set.
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  double MinValue = 0;
  double MaxValue = 0;

 protected:
  TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}
  void DoGetText(std::string& text, bool display_text) const override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr) : TFloatField(owner, ftCurrency) {}
  const char* ClassName() const override { return "TCurrencyField"; }
};

class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner = nullptr) : TNumericField(owner, ftBCD) { SetSize(4); }
  const char* ClassName() const override { return "TBCDField"; }
  int DataSize() const override { return static_cast<int>(kBcdSize); }
  // Exact decimal text.
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override { SetAsFloat(value); }
  std::int64_t AsLargeInt() const override;
  // Every digit: a double would lose those beyond 2^53.
  void SetAsLargeInt(std::int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  int Precision = kMaxBcdPrecision;

 protected:
  void DoGetText(std::string& text, bool display_text) const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr) : TField(owner, ftBoolean, 0) {}
  const char* ClassName() const override { return "TBooleanField"; }
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  // Empty sets null; otherwise the text must be a prefix (ASCII case ignored)
  // of the true or the false text.
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant Value() const override;
  // "True;False": the texts for true and false.
  std::string DisplayValues() const { return FTrueText + ";" + FFalseText; }
  void SetDisplayValues(const std::string& values);

 protected:
  int DefaultDisplayWidth() const override { return 5; }

 private:
  std::string FTrueText = "True";
  std::string FFalseText = "False";
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDateTime) {}
  const char* ClassName() const override { return "TDateTimeField"; }
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  // Dates keep the day only, times the time of day only. Raises
  // "'%s' is not a valid date." outside the years 1 to 9999.
  void SetAsDateTime(TDateTime value) override;
  TVariant Value() const override;
  // Used for display texts only ("yyyy/mm/dd").
  std::string DisplayFormat;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  int DefaultDisplayWidth() const override { return DataType() == ftDateTime ? 18 : 10; }
  void DoGetText(std::string& text, bool display_text) const override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDate) {}
  const char* ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTime) {}
  const char* ClassName() const override { return "TTimeField"; }
};

class TBinaryField : public TField {
 public:
  const char* ClassName() const override { return "TBinaryField"; }
  int DataSize() const override { return Size(); }
  // The raw bytes (varbytes: the bytes its length covers).
  std::string AsString() const override;
  // Raises "The value is too long for field '%s'." when the bytes do not fit.
  void SetAsString(std::string_view value) override;
  TVariant Value() const override;

 protected:
  TBinaryField(TComponent* owner, TFieldType type) : TField(owner, type, 16) {}
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner = nullptr) : TBinaryField(owner, ftBytes) {}
  const char* ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr) : TBinaryField(owner, ftVarBytes) {}
  const char* ClassName() const override { return "TVarBytesField"; }
};

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr) : TBlobField(owner, ftBlob) {}
  const char* ClassName() const override { return "TBlobField"; }
  bool IsBlob() const override { return true; }
  // Writes an empty value.
  void Clear() override;
  // The whole value, read through a BLOB stream of the dataset.
  std::string AsString() const override;
  // Replaces the whole value through a write stream.
  void SetAsString(std::string_view value) override;
  TVariant Value() const override;
  std::int64_t BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  // A BLOB field of another BLOB kind (OLE, Oracle BLOB and CLOB).
  TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

 protected:
  // Display: "(MEMO)" / "(Memo)" style markers by type and null-ness.
  void DoGetText(std::string& text, bool display_text) const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftMemo) {}
  const char* ClassName() const override { return "TMemoField"; }

 protected:
  // The edit text of a memo is its text.
  void DoGetText(std::string& text, bool display_text) const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, ftGraphic) {}
  const char* ClassName() const override { return "TGraphicField"; }
};

class TFmtMemoField : public TBlobField {
 public:
  explicit TFmtMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftFmtMemo) {}
  const char* ClassName() const override { return "TFmtMemoField"; }
};

class TTypedBinaryField : public TBlobField {
 public:
  explicit TTypedBinaryField(TComponent* owner = nullptr) : TBlobField(owner, ftTypedBinary) {}
  const char* ClassName() const override { return "TTypedBinaryField"; }
};

}  // namespace dataset
