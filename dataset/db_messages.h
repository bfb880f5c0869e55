// The messages of the dataset framework, raised as EDatabaseError (field and
// dataset errors) or EConvertError (texts that are no date, time or number).
//
// The three Japanese texts and the invalid-integer text are the system's own;
// the others follow the style of the component layer's messages. Texts are
// CP932 and carry "%s" placeholders filled by dataset::Format.
#pragma once

namespace dataset::msg {

extern const char* const kFieldNotFound;  // "項目 '%s' が見つかりません"
extern const char* const kDataSetOpen;    // "データセットが開かれているため, ..."
extern const char* const kNoIndexForFields;  // "項目 '%s' のインデックスを持っていません"
extern const char* const kInvalidIntegerValue;  // "'%s' は項目 '%s' に適した整数値では..."
extern const char* const kDataSetClosed;    // "Cannot perform this operation on a closed dataset."
extern const char* const kNotEditing;       // "Dataset is not in edit or insert mode."
extern const char* const kDataSetReadOnly;  // "Cannot modify a read-only dataset."
extern const char* const kDataSetEmpty;     // "Cannot perform this operation on an empty dataset."
extern const char* const kBlockReading;     // "... while the dataset is block reading."
extern const char* const kFieldReadOnly;    // "Field '%s' cannot be modified."
extern const char* const kFieldRequired;    // "Field '%s' must have a value."
extern const char* const kFieldRangeError;  // "%s is not a valid value for field '%s'. ..."
extern const char* const kInvalidFloatValue;     // "'%s' is not a valid floating point value ..."
extern const char* const kInvalidBoolValue;      // "'%s' is not a valid boolean value ..."
extern const char* const kInvalidBcdValue;       // "'%s' is not a valid BCD value ..."
extern const char* const kInvalidDate;           // "'%s' is not a valid date."
extern const char* const kInvalidTime;           // "'%s' is not a valid time."
extern const char* const kInvalidDateTime;       // "'%s' is not a valid date and time."
extern const char* const kFieldAccessError;      // "Cannot access field '%s' as type %s."
extern const char* const kFieldTypeMismatch;     // "Type mismatch for field '%s', ..."
extern const char* const kDuplicateFieldName;    // "Duplicate field name '%s'."
extern const char* const kFieldNameMissing;      // "Field name missing."
extern const char* const kFieldNoDataSet;        // "Field '%s' has no dataset."
extern const char* const kFieldBelongsToOther;   // "Field '%s' belongs to another dataset."
extern const char* const kRecordNotFound;        // "Record not found."
extern const char* const kIndexNotFound;         // "Index '%s' not found."
extern const char* const kDuplicateIndexName;    // "Duplicate index name '%s'."
extern const char* const kCircularDataLink;      // "Circular data links are not allowed."
extern const char* const kNotBlobField;          // "Field '%s' is not a BLOB field."
extern const char* const kNoBlobStreams;         // "Dataset '%s' has no BLOB streams."
extern const char* const kLookupInfoError;       // "Lookup information for field '%s' ..."
extern const char* const kCalcFieldNotWritable;  // "Field '%s' can only be set while ..."
extern const char* const kValueTooLong;          // "The value is too long for field '%s'."
extern const char* const kNotSupported;          // "Dataset '%s' does not support %s."
extern const char* const kStreamRead;            // "Stream read error."
extern const char* const kStreamWrite;           // "Stream write error."
extern const char* const kFileOpenError;         // "Cannot open file \"%s\". %s"
extern const char* const kFileCreateError;       // "Cannot create file \"%s\". %s"
extern const char* const kInvalidFloat;          // "'%s' is not a valid floating point value."

}  // namespace dataset::msg
