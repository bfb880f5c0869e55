// The record image: the bytes of one record slot, as the data file stores it,
// the cursors hand it to the dataset layer and index keys are built from it.
//
//   offset  width  meaning
//   0       1      status: 0 active record, 1 deleted slot
//   1       4      active: own slot number; deleted: next slot of the free
//                  chain (0 ends it)
//   5       4      RowId, the record's auto-increment number (an
//                  auto-increment field is these four bytes)
//   9 ...          per stored field, at the descriptor's offset: a null-flag
//                  byte (1 value, 0 null) and the value, physical-size bytes
//
// Value encodings (little-endian), by type code:
//   1  string     characters, a zero byte, zeros up to declared size + 1
//   2  date       int32 day number, 0001-01-01 = 1 (1899-12-30 = 693594)
//   3  BLOB       int32 first block in the BLOB file, int32 revision serial
//   4  boolean    uint16 0 or 1
//   5  smallint   int16            12 word      uint16
//   6  integer    int32            18 largeint  int64
//   7  float      IEEE double (money the same)
//   8  BCD        34-byte packed decimal (bcd.h)
//   9  bytes      declared-size bytes as handed in (15 varbytes the same)
//   10 time       int32 milliseconds since midnight
//   11 timestamp  IEEE double: day number x 86,400,000 + milliseconds of day
// A null field's value bytes are all zero. The image has no padding.
//
// The functions below read and write one field of a record buffer given its
// descriptor. They require a descriptor whose offset and physical size lie
// inside the buffer (the data file checks its descriptors when it opens; a
// cursor's own descriptors are built the same way). Pure functions on the
// caller's buffers; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/collation.h"
#include "base/byte_order.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {

// --- Record header ---------------------------------------------------------
inline std::uint8_t RecordStatus(const std::uint8_t* image) {
  return image[rec::kStatus];
}
inline std::int32_t RecordLink(const std::uint8_t* image) {
  return GetLEI32(image + rec::kLink);
}
inline std::int32_t RecordRowId(const std::uint8_t* image) {
  return GetLEI32(image + rec::kRowId);
}
inline void SetRecordStatus(std::uint8_t* image, std::uint8_t status) {
  image[rec::kStatus] = status;
}
inline void SetRecordLink(std::uint8_t* image, std::int32_t link) {
  PutLEI32(image + rec::kLink, link);
}
inline void SetRecordRowId(std::uint8_t* image, std::int32_t row_id) {
  PutLEI32(image + rec::kRowId, row_id);
}

// --- Reading fields ----------------------------------------------------------

// Where a field's value lies in a record: its bytes, and whether it is null.
// An auto-increment field is the 4 bytes at offset 5 and is never null.
struct TFieldBytes {
  bool Null = true;
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
};
TFieldBytes FieldBytes(TConstFieldDescView field, const std::uint8_t* record);

// The number of bytes GetFieldValue copies: the physical size, but 4 for a
// BLOB field (its first-block number) and for the auto-increment field.
std::size_t FieldValueSize(TConstFieldDescView field);

// Whether the field is null (never for the auto-increment field). When
// `value` is not null, FieldValueSize bytes are copied into it: the value
// bytes, zero-filled first.
bool GetFieldValue(TConstFieldDescView field, const std::uint8_t* record, void* value);

// --- Writing fields (the put rules) ----------------------------------------

struct TPutOptions {
  // The table's locale for the character-case option of string fields; byte
  // order maps only the ASCII letters.
  TLocalePair Locale;
  // A BLOB handle (negative) whose buffer is empty: stored with null flag 0.
  bool BlobEmpty = false;
  // Computed fields are written only when the caller asks for it.
  bool WriteComputed = false;
};

// Sets the field to null: null flag 0 and the value bytes zeroed (all 8 of a
// BLOB field). The auto-increment field cannot be null and is left alone.
void SetFieldNull(TConstFieldDescView field, std::uint8_t* record, const TPutOptions& options = {});

// Stores `value` by the put rules:
//   string    `value` is a text of at most physical-size bytes, ended by a
//             zero byte when shorter (SetStringField);
//   BLOB      a 4-byte reference (> 0) or buffer handle (< 0); 0 stores null;
//             the second word (the revision serial) is left alone;
//   boolean   a uint16; any value other than 0 is stored as 1;
//   auto-inc  4 bytes at offset 5, no null flag;
//   others    physical-size bytes copied unchanged, null flag 1.
void SetFieldValue(TConstFieldDescView field, std::uint8_t* record, const void* value,
                   const TPutOptions& options = {});

// The string put rule: the text is cut to the declared size (never inside a
// double-byte character), trailing blanks are removed, the field's
// character case is applied, and the result is stored zero-terminated; an
// empty result is stored as null.
void SetStringField(TConstFieldDescView field, std::uint8_t* record, std::string_view text,
                    const TPutOptions& options = {});

// --- Text forms of default, minimum and maximum values ---------------------

// The local date and time that CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP stand for.
struct TMoment {
  std::int32_t Day = 0;  // day number
  std::int32_t Ms = 0;   // milliseconds since midnight
};
TMoment CurrentMoment();

enum class TFieldTextResult : std::uint8_t {
  kValue,    // the value bytes were written
  kNoValue,  // the type has no text form (BLOB, auto-increment, unknown types)
  kInvalid,  // the text is not a value of the field's type
};

// Converts a default, minimum or maximum text into the field's value bytes
// (physical-size bytes at `value`, zero-filled first), with the literal forms
// of literal_text.h: dates "y-m-d" or CURRENT_DATE; times "h:m[:s[.ms]]"
// with AM/PM, or CURRENT_TIME; timestamps a date, a time, both separated by a
// blank, or any of the three keywords (CURRENT_TIME on 1899-12-30); booleans
// TRUE/FALSE; integers within their type's range; floats and BCD as decimal
// numbers with "." (BCD written with precision 32 and the field's scale).
// Strings take the text cut to the declared size, bytes fields the text's
// bytes cut to the declared size.
TFieldTextResult FieldTextToValue(TConstFieldDescView field, std::string_view text,
                                  const TMoment& now, std::uint8_t* value);

// Orders two values of the field (value bytes, physical size each) as the
// minimum and maximum checks do: strings by the locale's collation; dates,
// times and timestamps chronologically; integers, booleans and floats
// numerically; BCD as currency rounded to whole units (an unreadable packed
// value counts as 0); bytes as unsigned bytes. Returns -1, 0 or +1.
int CompareFieldValues(TConstFieldDescView field, const std::uint8_t* a, const std::uint8_t* b,
                       TLocalePair locale);

}  // namespace rizoda
