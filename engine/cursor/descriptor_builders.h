// Field and index descriptors from their few settings, everything else
// zero: how a program that creates tables in code (tests, benchmarks, the
// fuzz corpus builder) states a table definition for `CreateTable`.
//
// Plain value functions; no engine state, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "base/field_type.h"

namespace rizoda {

// Field number, name, type and subtype codes (field_type.h), declared size
// and scale.
inline TFieldDescBytes MakeFieldDesc(std::uint16_t no, std::string_view name, std::uint8_t type,
                                     std::uint8_t subtype = 0, std::uint8_t size = 0,
                                     std::uint8_t scale = 0) {
  TFieldDescBytes bytes{};
  TFieldDescView d(bytes.data());
  d.SetFieldNo(no);
  d.SetName(name);
  d.SetType(type);
  d.SetSubType(subtype);
  d.SetSize(size);
  d.SetScale(scale);
  return bytes;
}

struct TIndexSpec {
  std::string Name;                   // empty for a primary index
  std::vector<std::uint16_t> Fields;  // field numbers, in key order
  bool Unique = true;
  bool Descending = false;
  std::uint8_t Compression = 0;
  bool CaseInsensitive = false;
};

inline TIndexDescBytes MakeIndexDesc(const TIndexSpec& spec) {
  TIndexDescBytes bytes{};
  TIndexDescView d(bytes.data());
  d.SetIndexName(spec.Name);
  for (std::size_t i = 0; i < spec.Fields.size(); ++i)
    d.SetKeyField(static_cast<int>(i), spec.Fields[i]);
  d.SetUnique(spec.Unique);
  d.SetDescending(spec.Descending);
  d.SetCompression(spec.Compression);
  d.SetCaseInsensitive(spec.CaseInsensitive);
  return bytes;
}

}  // namespace rizoda
