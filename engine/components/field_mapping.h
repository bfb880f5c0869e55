// The mapping between the dataset framework's field kinds and index options
// and the engine's field descriptors (768 bytes, data_file_layout.h) and
// index descriptors (120 bytes, index_file_layout.h), both ways. The table
// component builds descriptors with it to create tables and turns a table's
// descriptors back into field and index definitions.
//
//   field kind                         engine type / subtype   size from the definition
//   string / fixed-length string       1 / 0, 1 / 31           declared size
//   wide string, GUID                  1 / 32, 1 / 0           none (0)
//   smallint, integer, word, boolean   5, 6, 12, 4 / 0
//   float / currency                   7 / 0, 7 / 21
//   BCD                                8 / 0                   scale byte
//   date, time, date-time              2, 10, 11 / 0
//   bytes, varbytes                    9, 15 / 0               declared size
//   auto-increment                     6 / 29
//   BLOB, memo, graphic, fmtmemo       3 / 0, 22, 26, 24
//   Paradox/dBASE OLE, Oracle BLOB/CLOB 3 / 0
//   typed binary                       3 / 28
//   cursor, largeint                   17, 18 / 0
//   ADT, array, reference, dataset     20, 21, 22, 23 / 0
//   unknown, variant, interfaces       0 / 0
//
// Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dataset/db_types.h"
#include "dataset/field_defs.h"
#include "engine/index/index_file_layout.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {

using TFieldDescBuffer = std::array<std::uint8_t, kFieldDescSize>;
using TIndexDescBuffer = std::array<std::uint8_t, kIndexDescSize>;

struct TEngineFieldType {
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  bool operator==(const TEngineFieldType&) const = default;
};

// The engine type and subtype a field kind is created with.
TEngineFieldType EngineFieldType(dataset::TFieldType kind);

// A field definition read back from a descriptor.
struct TFieldKindOf {
  dataset::TFieldType Kind = dataset::ftUnknown;
  int Size = 0;
  int Precision = 0;
};

// The field kind of a descriptor's type, subtype, declared size and scale;
// nothing for types 14, 16, 17 and codes above 23 (no field definition).
std::optional<TFieldKindOf> FieldKindOf(std::uint8_t type, std::uint8_t subtype, std::uint8_t size,
                                        std::uint8_t scale);

// The descriptor for `definition` at 1-based `position`: all zero, then the
// field number, name (30 characters at most), type and subtype, declared
// size (strings, bytes) or scale (BCD), and the required flag.
TFieldDescBuffer BuildFieldDesc(const dataset::TFieldDef& definition, int position);

// Appends one definition per descriptor that maps to a field kind and is not
// computed, numbered with the engine's field number; a name already present
// gets "_1", "_2", ... until it is unique.
void AddFieldDefsFromDescriptors(dataset::TFieldDefs& defs,
                                 std::span<const TFieldDescBuffer> descriptors);

// The user index descriptor for `definition`: name, descending (and the 16
// per-field flags), case-insensitive and unique from the options, the field
// numbers of its fields looked up in `fields` ("項目 '%s' が見つかりません"
// for a missing one), compression 0. 9487-free: the caller checks counts.
TIndexDescBuffer BuildIndexDesc(const dataset::TIndexDef& definition,
                                const dataset::TFieldDefs& fields);

// The "Sys Text" descriptor of a new table: no fields, no options,
// compression 3.
TIndexDescBuffer BuildTextIndexDesc();

// The index definition of the descriptor in `slot` (0 = primary): its name,
// its field names joined with ";" (numbers beyond `fields` left out), and
// the options.
dataset::TIndexDef IndexDefFromDescriptor(const TIndexDescBuffer& descriptor, int slot,
                                          const dataset::TFieldDefs& fields);

}  // namespace rizoda
