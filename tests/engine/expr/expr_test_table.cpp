/*
 * Implements the test table's column lookup and builds test records whose field bytes are encoded
 * from value texts. ResolveColumn and InTextIndex serve the expression engine through
 * TExpColumnResolver, using one-based field numbers. TTestRecord serves field bytes and memo text
 * through TExpRecordSource. Encode converts one text to the physical layout for its field type and
 * throws std::invalid_argument on text it cannot read.
 */
#include "expr_test_table.h"

#include <cstring>
#include <stdexcept>

#include "base/bcd.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/literal_text.h"

namespace kvltest {

using namespace rizoda;

// Only a to z are upper-cased, by subtracting 32, so all other bytes, including non-ASCII ones,
// must match exactly. Names of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

bool TTestTable::ResolveColumn(std::string_view table, std::string_view name,
                               TExpColumnInfo& info) const {
  // A qualifier is accepted only when it is empty or T in any case, so X.Qty fails to resolve.
  if (!table.empty() && !SameName(table, "T")) return false;
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    const TTestField& f = FFields[i];
    if (!SameName(f.Name, name)) continue;
    // Field numbers are one-based: a match on the row at index 0 is field 1.
    info.FieldNo = static_cast<int>(i + 1);
    info.Type = f.Type;
    info.SubType = f.SubType;
    info.Size = f.Size;
    info.Scale = f.Scale;
    return true;
  }
  return false;
}

bool TTestTable::InTextIndex(int field_no) const {
  // Numbers below 1 or past the last field return false rather than indexing out of range.
  return field_no >= 1 && field_no <= static_cast<int>(FFields.size()) &&
         FFields[static_cast<std::size_t>(field_no - 1)].TextIndexed;
}

namespace {

std::string Encode(const TTestField& f, const std::string& text) {
  // The buffer starts zero-filled at the physical size, so short strings and bytes end up padded
  // with zeros.
  std::string out(PhysicalSize(f.Type, static_cast<std::uint8_t>(f.Size)), '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  std::int64_t i = 0, lo = 0, hi = 0;
  std::int32_t i32 = 0;
  double d = 0;
  bool b = false;
  switch (f.Type) {
    case kTypeString:
      // Text longer than the declared size is cut down to it.
      std::memcpy(p, text.data(), std::min<std::size_t>(text.size(), f.Size));
      break;
    case kTypeBytes:
    case kTypeVarBytes:
      std::memcpy(p, text.data(), std::min<std::size_t>(text.size(), f.Size));
      break;
    case kTypeDate:
      if (!ReadDateText(text, i32)) throw std::invalid_argument(text);
      PutLEI32(p, i32);
      break;
    case kTypeTime:
      if (!ReadTimeText(text, i32)) throw std::invalid_argument(text);
      PutLEI32(p, i32);
      break;
    case kTypeTimestamp:
      if (!ReadTimestampText(text, d)) throw std::invalid_argument(text);
      PutLEDouble(p, d);
      break;
    case kTypeFloat:
      if (!ReadFloatText(text, d)) throw std::invalid_argument(text);
      PutLEDouble(p, d);
      break;
    case kTypeBoolean:
      if (!ReadBooleanText(text, b)) throw std::invalid_argument(text);
      PutLE16(p, b ? 1 : 0);
      break;
    case kTypeBCD:
      if (!TextToCurrency(text, i)) throw std::invalid_argument(text);
      CurrencyToBcd(i, f.Scale, p);
      break;
    case kTypeBlob:
      PutLE32(p, 1);  // a first block number: the value itself comes from BlobValue
      break;
    default:
      // Any type not listed above is treated as an integer whose range comes from
      // IntegerTypeRange. A type with no range, or a text outside that range, throws.
      if (!IntegerTypeRange(f.Type, lo, hi) || !ReadIntegerText(text, lo, hi, i)) {
        throw std::invalid_argument(text);
      }
      // Writes the value little-endian across the whole buffer. For example, 258 in four bytes
      // gives 02 01 00 00.
      for (std::size_t k = 0; k < out.size(); ++k) p[k] = static_cast<std::uint8_t>(i >> (8 * k));
      break;
  }
  return out;
}

}  // namespace

TTestRecord::TTestRecord(const TTestTable& table,
                         const std::vector<std::optional<std::string>>& values) {
  const auto& fields = table.Fields();
  FBytes.resize(fields.size());
  FNull.assign(fields.size(), true);
  FBlobs.resize(fields.size());
  // Fields past the end of values stay null with an empty byte string. A field given an explicit
  // nullopt gets a zero-filled buffer of its physical size instead.
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    if (!values[i]) {
      FBytes[i].assign(PhysicalSize(fields[i].Type, static_cast<std::uint8_t>(fields[i].Size)),
                       '\0');
      continue;
    }
    FNull[i] = false;
    FBytes[i] = Encode(fields[i], *values[i]);
    // Blob fields also keep their text, which BlobValue returns.
    if (fields[i].Type == kTypeBlob) FBlobs[i] = *values[i];
  }
}

TExpFieldBytes TTestRecord::FieldBytes(int field_no) const {
  const auto i = static_cast<std::size_t>(field_no - 1);
  TExpFieldBytes out;
  // at() throws std::out_of_range for a field number outside 1 to the field count, including 0,
  // before FBytes is indexed.
  out.Null = FNull.at(i);
  out.Data = reinterpret_cast<const std::uint8_t*>(FBytes[i].data());
  out.Size = FBytes[i].size();
  return out;
}

std::string_view TTestRecord::BlobValue(int field_no) const {
  // The view points into this record's storage and is empty for non-blob fields.
  return FBlobs.at(static_cast<std::size_t>(field_no - 1));
}

}  // namespace kvltest
