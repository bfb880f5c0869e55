// Small fixtures for the index tests: a table shape with its record layout
// (fields at the offsets the data file gives them), record images, and index
// descriptors with their key size worked out.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/field_shape.h"
#include "engine/index/index_file.h"
#include "engine/index/keys.h"

namespace rizoda::testing {

// Shape of one test field; Type and Size go to PhysicalSize for the stored width, and the tests
// leave Size at 0 for types whose width the type fixes.
struct TFieldDef {
  std::uint8_t Type;
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0;  // declared size (strings, bytes)
};

// Fields numbered from 1, offsets from 9 (auto-increment at 5, no flag).
struct TTestTable {
  // Kept in declaration order, so Fields[i] has FieldNo i + 1; RecordSize starts at kFirstField
  // and grows as each field is placed.
  std::vector<TFieldShape> Fields;
  std::size_t RecordSize = rec::kFirstField;

  // Fields are numbered 1, 2, 3 in the order given and named "F1", "F2" and so on from that
  // number.
  TTestTable(std::initializer_list<TFieldDef> defs) {
    std::uint16_t n = 0;
    for (const TFieldDef& s : defs) {
      TFieldShape f;
      f.FieldNo = ++n;
      f.Name = "F" + std::to_string(n);
      f.Type = s.Type;
      f.SubType = s.SubType;
      f.Size = s.Size;
      f.PhysSize = PhysicalSize(s.Type, s.Size);
      // An auto-increment field has no bytes of its own: it reads the RowId slot and takes no room
      // in RecordSize.
      if (f.IsAutoIncrement()) {
        f.Offset = rec::kRowId;
      } else {
        // Each ordinary field takes a one-byte null flag followed by PhysSize data bytes, so a
        // first field of PhysSize 4 sits at kFirstField and moves RecordSize on by 5.
        f.Offset = static_cast<std::uint16_t>(RecordSize);
        RecordSize += f.PhysSize + 1u;
      }
      Fields.push_back(f);
    }
  }

  // field_no runs from 1 to Fields.size(); the vector is indexed without a range check.
  const TFieldShape& Field(int field_no) const {
    return Fields[static_cast<std::size_t>(field_no - 1)];
  }
  std::vector<std::uint8_t> Record(std::int32_t row_id = 0) const {
    // Zero-filled, so every flag byte is 0 and each ordinary field starts null; the RowId goes
    // little-endian into kRowId, where an auto-increment field finds its value.
    std::vector<std::uint8_t> r(RecordSize, 0);
    PutLEI32(r.data() + rec::kRowId, row_id);
    return r;
  }
  void SetBytes(std::vector<std::uint8_t>& r, int field_no, const void* data, std::size_t n) const {
    const TFieldShape& f = Field(field_no);
    // A flag of 1 marks the field as holding a value; auto-increment fields have no flag, so only
    // the data is written.
    if (!f.IsAutoIncrement()) r[f.Offset] = 1;
    std::memcpy(r.data() + f.DataOffset(), data, n);
  }
  void SetInt32(std::vector<std::uint8_t>& r, int field_no, std::int32_t v) const {
    std::uint8_t b[4];
    PutLEI32(b, v);
    SetBytes(r, field_no, b, 4);
  }
  void SetInt16(std::vector<std::uint8_t>& r, int field_no, std::uint16_t v) const {
    std::uint8_t b[2];
    PutLE16(b, v);
    SetBytes(r, field_no, b, 2);
  }
  void SetInt64(std::vector<std::uint8_t>& r, int field_no, std::int64_t v) const {
    std::uint8_t b[8];
    PutLEI64(b, v);
    SetBytes(r, field_no, b, 8);
  }
  void SetDouble(std::vector<std::uint8_t>& r, int field_no, double v) const {
    std::uint8_t b[8];
    PutLEDouble(b, v);
    SetBytes(r, field_no, b, 8);
  }
  void SetString(std::vector<std::uint8_t>& r, int field_no, std::string_view s) const {
    // Writes the full PhysSize: shorter text is zero-filled and longer text is cut at PhysSize.
    std::vector<std::uint8_t> b(Field(field_no).PhysSize, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), b.size()));
    SetBytes(r, field_no, b.data(), b.size());
  }
};

struct TDefOptions {
  bool Unique = true;
  bool Descending = false;
  bool CaseInsensitive = false;
  std::uint8_t Compression = kCompressNone;
  // Indexed by key position, not field number; entries past the key fields are ignored, and
  // missing ones leave the zeroed descriptor's flag.
  std::vector<bool> DescendingFields = {};
  bool Temporary = false;
  bool NoKeyCounts = false;
};

// A definition over `key_fields` of `table` with KeySize computed.
inline TIndexDescBytes Definition(const TTestTable& table, std::string_view name,
                                  std::vector<std::uint16_t> key_fields,
                                  const TDefOptions& o = {}) {
  TIndexDescBytes bytes{};
  TIndexDescView d(bytes.data());
  d.SetIndexName(name);
  // A 10-character string whose KeyWidth is 11 adds 12, and a non-unique index adds
  // kRowIdSuffixSize, giving the 16 the ByName test asserts.
  std::size_t size = o.Unique ? 0 : kRowIdSuffixSize;
  for (std::size_t i = 0; i < key_fields.size(); ++i) {
    d.SetKeyField(static_cast<int>(i), key_fields[i]);
    // A field number missing from the table is still written as a key field but adds nothing to
    // the size.
    const TFieldShape* f = FindFieldShape(table.Fields, key_fields[i]);
    if (f != nullptr) size += f->KeyWidth() + 1u;
    if (i < o.DescendingFields.size())
      d.SetDescendingField(static_cast<int>(i), o.DescendingFields[i]);
  }
  d.SetKeyFieldCount(static_cast<std::uint8_t>(key_fields.size()));
  d.SetKeySize(static_cast<std::uint16_t>(size));
  d.SetUnique(o.Unique);
  d.SetDescending(o.Descending);
  d.SetCaseInsensitive(o.CaseInsensitive);
  d.SetCompression(o.Compression);
  d.SetTemporary(o.Temporary);
  d.SetNoKeyCounts(o.NoKeyCounts);
  return bytes;
}

// Setup reads the descriptor through a view over def and the table's fields, throws
// ERIZODAEngineError for descriptors that do not fit them, and reports "T" as the table name.
inline TKeyContext KeyContext(const TTestTable& table, int slot, TIndexDescBytes def,
                              TLocalePair pair = {}) {
  TKeyContext ctx;
  ctx.Setup(slot, TIndexDescView(def.data()), table.Fields, table.RecordSize, pair, "T");
  return ctx;
}

// "7F FF FF FF" for bytes.
inline std::string Hex(const std::uint8_t* p, std::size_t n) {
  // Upper-case digit pairs split by single spaces, so {0x7F, 0x0A} gives "7F 0A" and n of 0 gives
  // an empty string.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::vector<std::uint8_t>& v) {
  return Hex(v.data(), v.size());
}

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int nibbles = 0;
  std::uint8_t byte = 0;
  // Characters that are not hex digits, such as spaces, are skipped, so "01 41" and "0141" both
  // give {0x01, 0x41}; an odd last nibble is never pushed.
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    byte = static_cast<std::uint8_t>(byte << 4 | v);
    if (++nibbles == 2) {
      out.push_back(byte);
      nibbles = 0;
      byte = 0;
    }
  }
  return out;
}

}  // namespace rizoda::testing
