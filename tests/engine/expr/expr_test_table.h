// A small in-memory table for expression tests: field definitions that
// resolve columns, and records built from value texts, encoded as records
// store them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_sources.h"

namespace kvltest {

struct TTestField {
  std::string Name;
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t Size = 0;  // declared size of strings and bytes
  std::uint8_t Scale = 0;
  bool TextIndexed = false;
};

class TTestTable : public rizoda::TExpColumnResolver {
 public:
  explicit TTestTable(std::vector<TTestField> fields) : FFields(std::move(fields)) {}
  bool ResolveColumn(std::string_view table, std::string_view name,
                     rizoda::TExpColumnInfo& info) const override;
  bool InTextIndex(int field_no) const override;
  const std::vector<TTestField>& Fields() const { return FFields; }

 private:
  std::vector<TTestField> FFields;
};

// One record: a value text per field (std::nullopt = null), encoded by type:
// strings as text, integers and floats as decimal texts, dates, times and
// timestamps as literal texts, booleans TRUE/FALSE, BCD as a decimal text,
// memos as their text.
class TTestRecord : public rizoda::TExpRecordSource {
 public:
  TTestRecord(const TTestTable& table, const std::vector<std::optional<std::string>>& values);
  rizoda::TExpFieldBytes FieldBytes(int field_no) const override;
  std::string_view BlobValue(int field_no) const override;

 private:
  std::vector<std::string> FBytes;
  std::vector<bool> FNull;
  std::vector<std::string> FBlobs;
};

// Case-insensitive ASCII comparison.
bool SameName(std::string_view a, std::string_view b);

}  // namespace kvltest
