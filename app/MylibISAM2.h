// Writing every record of a table to a CSV file, for the library system's
// other inventory programs to read back.
//
// The file (CP932, no byte-order mark, every line ending with CR LF):
//   line 1   the fields' display labels, in field order, each in double
//            quotes, separated by commas:              "SNo","Book_ID"
//   then     one line per record in the order the table visits its records,
//            each field's text (its AsString) bare or in double quotes by the
//            field's kind, separated by commas:        1,12345
// Bare: smallint, integer, word, float, currency and auto-increment fields.
// Quoted: every other kind (strings, booleans "True"/"False", dates in the
// short date format, times, BCD, BLOB and memo, bytes, ...). A null value is
// an empty text: nothing between the commas when bare, "" when quoted. Commas
// and line breaks inside a quoted text are written as they are; a double
// quote inside one is written twice, so that any CSV reader gets every text
// back unchanged (a text without double quotes is written exactly as it is).
//
// GUI thread: the overwrite question goes through the dialog service.
#pragma once

#include <string>
#include <string_view>

#include "dataset/db_types.h"

namespace dataset {
class TDataSet;
}

namespace kvlchk {

// True for the field kinds whose texts are written without quotes.
bool IsBareCsvField(dataset::TFieldType type);

// `text` in double quotes, every double quote inside written twice.
std::string QuoteCsvText(std::string_view text);

// Writes every record of `table` to the file `file_name` (CP932):
//   1. When the file exists, asks "同名のファイルがあります。上書をしてもよいですか？"
//      (warning; Yes, No, Cancel). Any answer but Yes ends here: the file is
//      untouched and the table is not opened.
//   2. Opens the table (nothing happens when it is open), creates the file,
//      writes the header line, then the lines of the records from the current
//      one (the first for a table that was closed) to the end.
//   3. Closes the file and the table.
// Failures raise: EInOutError ("I/O エラー (%d)") when the file cannot be
// created or written, the table's own errors (engine errors) while it is
// opened or read. In every case the file, once created, is closed with the
// lines written so far and the table is closed, so the next export starts
// from the first record.
void TableToCsv(dataset::TDataSet& table, const std::string& file_name);

}  // namespace kvlchk
