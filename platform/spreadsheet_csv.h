// Reading a CSV file into the rows of a worksheet.
//
// The grid's intermediate file quotes every value, doubles the quotes inside
// one and ends its lines with CR LF; the reader also takes what other writers
// produce: unquoted values, LF or CR line ends, quoted values over several
// lines. Text is CP932. The delimiters (comma, double quote, CR, LF) are found
// byte by byte: no trail byte of a CP932 double-byte character lies in their
// range (trail bytes are 0x40 and above), so this finds exactly the
// delimiters a character-wise scan finds, and a broken double-byte character
// cannot swallow a closing quote. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits CSV text into records of field texts.
//   - Fields end at a comma, records at CR LF, LF or CR; a line end after the
//     last record adds no empty record, and empty text gives no record. An
//     empty line inside the text is a record of one empty field.
//   - A field starting with a double quote runs to the closing quote; inside
//     it two quotes stand for one, and a line end is part of the value, kept
//     as a single LF. Text between the closing quote and the next delimiter
//     is appended as it stands; a quote never closed runs to the end of the
//     text.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

}  // namespace platform
