// Values of filter expressions: the type classes the type rules speak of, and
// comparison and conversion of values across types (used by the checker for
// constant texts, by filter preparation and by evaluation).
//
// Pure functions over TExpValue/TExpType pairs; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "base/collation.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {

inline bool IsNullType(const TExpType& t) {
  return t.Type == kTypeNull;
}
// A string, or a memo (BLOB subtype 22): what string operators accept.
inline bool IsStringLike(const TExpType& t) {
  return t.Type == kTypeString || (t.Type == kTypeBlob && t.SubType == kSubtypeMemo);
}
// smallint, integer, word, largeint.
inline bool IsIntegerClass(const TExpType& t) {
  return t.Type == kTypeSmallint || t.Type == kTypeInteger || t.Type == kTypeWord || t.Type == kTypeLargeint;
}
// The integer classes, float and BCD.
inline bool IsNumber(const TExpType& t) {
  return IsIntegerClass(t) || t.Type == kTypeFloat || t.Type == kTypeBCD;
}
inline bool IsDateTime(const TExpType& t) {
  return t.Type == kTypeDate || t.Type == kTypeTime || t.Type == kTypeTimestamp;
}
inline bool IsBytesType(const TExpType& t) {
  return t.Type == kTypeBytes || t.Type == kTypeVarBytes;
}
// Values of these types live in TExpValue::Int; float and timestamp in Float.
inline bool UsesFloat(const TExpType& t) {
  return t.Type == kTypeFloat || t.Type == kTypeTimestamp;
}
// Values of these types live in TExpValue::Text.
inline bool UsesText(const TExpType& t) {
  return t.Type == kTypeString || t.Type == kTypeBlob || IsBytesType(t);
}

// The size of a value of type code `type` in a record (strings: 0, as it
// depends on the declared size).
std::uint16_t FixedValueSize(std::uint8_t type);

// Operand types "=" accepts together (NULL with anything), and the ordered
// comparisons ("<" etc.: the same without boolean and bytes).
bool EqualComparable(const TExpType& a, const TExpType& b);
bool OrderComparable(const TExpType& a, const TExpType& b);

// The wider of two numeric types: float over BCD over largeint over integer;
// smallint with word gives integer.
TExpType WiderNumeric(const TExpType& a, const TExpType& b);

// Three-way comparison of two non-NULL values of types accepted by
// EqualComparable: strings by the collation of `pair`, case-sensitive and
// whole; numbers numerically across types; a date against a timestamp as its
// midnight; booleans by truth; bytes as unsigned bytes.
int CompareValues(const TExpValue& a, const TExpType& ta, const TExpValue& b, const TExpType& tb,
                  TLocalePair pair);

// A numeric value as a double, and as currency (ten-thousandths; false when it
// does not fit).
double NumberAsDouble(const TExpValue& v, const TExpType& t);
bool NumberAsCurrency(const TExpValue& v, const TExpType& t, std::int64_t& currency);

// Converts `src` of type `st` to type `dt` as CAST does, writing `dst`; a
// conversion that fails leaves `dst` NULL. `dst` must not be `src`.
void ConvertValue(const TExpValue& src, const TExpType& st, TExpValue& dst, const TExpType& dt);

// Decodes a value from its record encoding (`size` bytes at `data`; short
// input reads as zero-padded). Strings stop at their NUL and are viewed in
// place when terminated within `size`, else copied; an empty string and an
// unreadable BCD are NULL. Text types view `data`, which must outlive `dst`.
void DecodeFieldValue(const std::uint8_t* data, std::size_t size, const TExpType& t,
                      TExpValue& dst);

// A value as the text CAST to a string produces.
std::string ValueAsText(const TExpValue& v, const TExpType& t);

// The record encoding of a value (Part of the bytes conversions): its bytes,
// at most `size` long (0: the type's own size).
std::string ValueAsBytes(const TExpValue& v, const TExpType& t);

// CP932-aware text helpers: the number of characters, the byte offset of the
// n-th character (0-based; the size when past the end), and a cut to at most
// `max_bytes` that never splits a double-byte character.
std::size_t CharCount(std::string_view text);
std::size_t CharOffset(std::string_view text, std::size_t n);
std::string_view CutToBytes(std::string_view text, std::size_t max_bytes);
// The first occurrence of `needle` in `text` at a character boundary, from
// byte `from`; npos when none.
std::size_t FindText(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace rizoda
