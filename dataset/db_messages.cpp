/*
 * Defines the texts declared in db_messages.h. Four Japanese texts are converted once into
 * file-local const strings, and their exported pointers are the c_str() of those strings. Every
 * other pointer refers directly to a string literal. Each "%s" is a positional slot that
 * dataset::Format fills from an argument list in the order shown, so callers must pass their
 * arguments in that order.
 */
#include "dataset/db_messages.h"

#include <string>

#include "platform/cp932.h"

namespace dataset::msg {

namespace {

// Japanese texts enter through the converter once, at static initialisation;
// the pointers below are initialised after them (same translation unit).
const std::string kFieldNotFoundText = platform::Sjis("項目 '%s' が見つかりません");
// Only the texts that go through the converter need std::string storage. The literal-based
// messages below need none.
const std::string kDataSetOpenText =
    platform::Sjis("データセットが開かれているため, この操作は実行できません");
const std::string kNoIndexForFieldsText =
    platform::Sjis("項目 '%s' のインデックスを持っていません");
const std::string kInvalidIntegerValueText =
    platform::Sjis("'%s' は項目 '%s' に適した整数値ではありません");

}  // namespace

// These pointers borrow the buffers of the const strings above. The strings are never reassigned,
// so the pointers stay valid until static destruction. They are initialised only after the strings
// because both are defined in this one translation unit, in that order.
const char* const kFieldNotFound = kFieldNotFoundText.c_str();
const char* const kDataSetOpen = kDataSetOpenText.c_str();
const char* const kNoIndexForFields = kNoIndexForFieldsText.c_str();
const char* const kInvalidIntegerValue = kInvalidIntegerValueText.c_str();
// Plain literals have static storage, so these pointers are valid for the whole run of the program
// with no converted copy.
const char* const kDataSetClosed = "Cannot perform this operation on a closed dataset.";
const char* const kNotEditing = "Dataset is not in edit or insert mode.";
const char* const kDataSetReadOnly = "Cannot modify a read-only dataset.";
const char* const kDataSetEmpty = "Cannot perform this operation on an empty dataset.";
const char* const kBlockReading =
    "Cannot perform this operation while the dataset is block reading.";
const char* const kFieldReadOnly = "Field '%s' cannot be modified.";
const char* const kFieldRequired = "Field '%s' must have a value.";
// Four placeholders, filled in this order: the rejected value, the field's display name, then the
// minimum and maximum. TField::RangeError passes exactly this order.
const char* const kFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s.";
const char* const kInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'.";
const char* const kInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'.";
const char* const kInvalidBcdValue = "'%s' is not a valid BCD value for field '%s'.";
const char* const kInvalidDate = "'%s' is not a valid date.";
const char* const kInvalidTime = "'%s' is not a valid time.";
const char* const kInvalidDateTime = "'%s' is not a valid date and time.";
const char* const kFieldAccessError = "Cannot access field '%s' as type %s.";
// Three placeholders: the field, then the expected type name, then the actual type name.
const char* const kFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s.";
const char* const kDuplicateFieldName = "Duplicate field name '%s'.";
const char* const kFieldNameMissing = "Field name missing.";
const char* const kFieldNoDataSet = "Field '%s' has no dataset.";
const char* const kFieldBelongsToOther = "Field '%s' belongs to another dataset.";
const char* const kRecordNotFound = "Record not found.";
const char* const kIndexNotFound = "Index '%s' not found.";
const char* const kDuplicateIndexName = "Duplicate index name '%s'.";
const char* const kCircularDataLink = "Circular data links are not allowed.";
const char* const kNotBlobField = "Field '%s' is not a BLOB field.";
const char* const kNoBlobStreams = "Dataset '%s' has no BLOB streams.";
const char* const kLookupInfoError = "Lookup information for field '%s' is incomplete.";
const char* const kCalcFieldNotWritable =
    "Field '%s' can only be set while its dataset calculates its fields.";
const char* const kValueTooLong = "The value is too long for field '%s'.";
const char* const kNotSupported = "Dataset '%s' does not support %s.";
const char* const kStreamRead = "Stream read error.";
const char* const kStreamWrite = "Stream write error.";
// The second placeholder follows the sentence, so a caller can append an extra reason after the
// file name. kFileCreateError uses the same layout.
const char* const kFileOpenError = "Cannot open file \"%s\". %s";
const char* const kFileCreateError = "Cannot create file \"%s\". %s";
const char* const kInvalidFloat = "'%s' is not a valid floating point value.";

}  // namespace dataset::msg
