// The tool's text form of field values: what `dump` writes and what
// `insert`, `import`, `update` and `--range` read, chosen so that every value
// of every kind reads back as the same bytes.
//
//   kind                              text
//   string, fixedchar, memo, fmtmemo  the characters (CP932) as stored
//   smallint, integer, word,          decimal, "-" when negative
//     autoinc, largeint
//   boolean                           True / False (any case on input)
//   float, currency                   the shortest decimal that reads back as
//                                     the same double ("0.30000000000000004",
//                                     "1.7976931348623157e+308", "-0", "inf",
//                                     "nan")
//   bcd                               exact decimal, "." as separator
//   date                              2024-01-02 (input also 2024/01/02)
//   time                              10:20:30, 10:20:30.123 when the
//                                     milliseconds are not 0
//   datetime                          2024-01-02T10:20:30[.123] (input also
//                                     with a blank for the "T", "/" in the
//                                     date, or a date alone)
//   bytes, varbytes, blob, graphic,   hexadecimal, two digits per byte
//     typedbinary                     (either case on input)
//
// Null is distinct from the empty text: a null value is "no text" (an
// absent optional); the empty text is an empty varbytes value. The other
// kinds have no empty value distinct from null: strings store empty text as
// null (the engine's rule), a BLOB of no bytes is stored as null, and the
// rest read the empty text as null.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dataset/db_types.h"
#include "dataset/field.h"

namespace rizoda::tool {

// A text that is not a value of its field; the message (UTF-8) says what is
// wrong and which forms are accepted, without naming the field.
class EValueText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of `field` in the current record; nullopt for null.
std::optional<std::string> FormatValue(const dataset::TField& field);
// The value as a JSON value (UTF-8): numbers and booleans bare, null as
// null, everything else a JSON string (non-finite floats too).
std::string FormatJsonValue(const dataset::TField& field);
// True for the kinds a CSV line writes without quotes.
bool WrittenBare(dataset::TFieldType kind);

// Sets `field` (in edit or insert state) from `text` (CP932; nullopt for
// null). A string or binary value longer than the field is cut when
// `truncate` is set (the result is then true) and refused otherwise.
// Raises EValueText; errors of the dataset layer pass through.
bool AssignText(dataset::TField& field, std::optional<std::string_view> text, bool truncate);

// Whether AssignText would take `text` (nullopt: null), without a record:
// raises EValueText as it would; true when --truncate would cut it.
bool CheckText(const dataset::TField& field, std::optional<std::string_view> text, bool truncate);

// `text` read as a value of `field` for a key range, in the form the
// dataset's key fields take. Raises EValueText.
dataset::TVariant KeyValue(const dataset::TField& field, std::string_view text);

}  // namespace rizoda::tool
