// `TCsvReader`: reads comma-separated values (RFC 4180) from CP932 text.
//
// A record ends at CR LF, LF or CR outside quotes, or at the end of the
// text. A field in double quotes may hold commas, line breaks and doubled
// quotes ("" for one "). Malformed input raises ECsvError naming the line
// and what is wrong: a quote inside an unquoted field, text after a closing
// quote, a quoted field that never ends. Quotes, commas and line breaks are
// single-byte characters that never occur as the second byte of a CP932
// double-byte character, so the bytes are read as they are.
//
// The reader works on text it does not own (valid while reading); one
// thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rizoda::tool {

class ECsvError : public std::runtime_error {
 public:
  ECsvError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), Line(line) {}
  int Line;
};

class TCsvReader {
 public:
  explicit TCsvReader(std::string_view text) : FText(text) {}

  // Reads the next record into `fields`; false at the end of the text. A
  // line break right before the end ends the last record; an empty line is
  // a record of one empty field. With `quoted`, tells per field whether it
  // was in quotes (so an empty unquoted field, null, differs from "").
  bool Next(std::vector<std::string>& fields, std::vector<bool>* quoted = nullptr);
  // The 1-based line on which the record last read began.
  int RecordLine() const { return FRecordLine; }

 private:
  std::string_view FText;
  std::size_t FPos = 0;
  int FLine = 1;
  int FRecordLine = 0;
};

}  // namespace rizoda::tool
