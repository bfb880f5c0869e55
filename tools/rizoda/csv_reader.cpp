/*
 * Reads one CSV record per Next call from FText, advancing FPos and counting lines in FLine, while
 * FRecordLine keeps the line each record began on. LF, CR LF and a lone CR each end a record; a
 * doubled quote inside a quoted field stands for one quote.
 */
#include "tools/rizoda/csv_reader.h"

namespace rizoda::tool {

bool TCsvReader::Next(std::vector<std::string>& fields, std::vector<bool>* quoted) {
  std::string field;
  fields.clear();
  if (quoted) quoted->clear();
  bool was_quoted = false;
  const auto push = [&] {
    fields.push_back(std::move(field));
    field.clear();
    if (quoted) quoted->push_back(was_quoted);
    was_quoted = false;
  };
  // False only at the end of the text, so a final line break does not yield an extra empty record.
  if (FPos >= FText.size()) return false;
  FRecordLine = FLine;
  // States: at the start of a field, inside an unquoted field, inside a
  // quoted field, after the closing quote of a quoted field.
  enum { kStart, kPlain, kQuoted, kClosed } state = kStart;
  while (FPos < FText.size()) {
    const char c = FText[FPos++];
    if (state == kQuoted) {
      if (c == '"') {
        if (FPos < FText.size() && FText[FPos] == '"') {
          field += '"';
          ++FPos;
        } else {
          state = kClosed;
        }
      } else {
        // Line breaks inside quotes stay in the field; a CR LF pair is counted once, at its LF.
        if (c == '\n' || (c == '\r' && (FPos >= FText.size() || FText[FPos] != '\n'))) ++FLine;
        field += c;
      }
      continue;
    }
    // Consecutive commas give empty fields: ",," is three of them.
    if (c == ',') {
      push();
      state = kStart;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
      ++FLine;
      push();
      return true;
    }
    if (c == '"') {
      if (state == kStart) {
        state = kQuoted;
        was_quoted = true;
        continue;
      }
      throw ECsvError(FLine, state == kClosed ? "text after a closing quote"
                                              : "a quote inside an unquoted field");
    }
    if (state == kClosed) throw ECsvError(FLine, "text after a closing quote");
    state = kPlain;
    field += c;
  }
  // An unclosed quote is reported at the line where its record began.
  if (state == kQuoted) throw ECsvError(FRecordLine, "a quoted field does not end");
  // The last record may lack a line end; "a," still yields two fields.
  push();
  return true;
}

}  // namespace rizoda::tool
