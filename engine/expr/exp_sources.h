// What filter expressions need from the table they run against, as three small
// interfaces the cursor implements: resolving column names when a tree is
// checked, reading a record's field values when it is evaluated, and cutting
// text into the words of the table's text index for TEXTSEARCH and TEXTOCCURS.
//
// The expression module needs nothing else from the cursor. Implementations
// are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rizoda {

// A field as the expression checker sees it. Size is the declared size
// (characters of a string, bytes of a bytes field); Scale the declared scale.
struct TExpColumnInfo {
  int FieldNo = 0;  // 1-based
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
};

class TExpColumnResolver {
 public:
  virtual ~TExpColumnResolver() = default;
  // Looks `name` up among the table's fields, names compared
  // case-insensitively. `table` is the correlation name written before the
  // column ("T.Name"), empty when none was written. False when there is no
  // such field.
  virtual bool ResolveColumn(std::string_view table, std::string_view name,
                             TExpColumnInfo& info) const = 0;
  // True when the field is one of the text-index (Sys Text) fields.
  virtual bool InTextIndex(int field_no) const = 0;
};

// A field's value in its record encoding: the null flag and the value bytes
// (physical size). Null values may carry Data == nullptr.
struct TExpFieldBytes {
  bool Null = true;
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
};

class TExpRecordSource {
 public:
  virtual ~TExpRecordSource() = default;
  // The value bytes of field `field_no` of the record being tested. They stay
  // valid until the next record.
  virtual TExpFieldBytes FieldBytes(int field_no) const = 0;
  // The whole value of a BLOB field (the text of a memo, the bytes of a
  // binary), read completely; a memo's text is followed by a NUL byte in
  // memory. Empty for a null value. Valid until the next record.
  virtual std::string_view BlobValue(int field_no) const = 0;
};

// The words of a text as the table's text index cuts them (SplitWords with
// the table's space characters, include characters and stop words).
class TExpTextWords {
 public:
  virtual ~TExpTextWords() = default;
  // The distinct words of `text` that are not stop words, in any order. With
  // `wildcard` a "*" is kept in words (search texts).
  virtual void SplitWords(std::string_view text, bool wildcard,
                          std::vector<std::string>& words) const = 0;
  // True when the record word `word` matches the search word `search` (equal
  // in the table's language without regard to case; a search word ending in
  // "*" matches every word beginning with the part before it).
  virtual bool WordMatches(std::string_view word, std::string_view search) const = 0;
};

}  // namespace rizoda
