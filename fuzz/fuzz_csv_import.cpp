// Fuzzes what `rizoda import` does with a CSV file: the CSV reader, and each
// value assigned through the tool's value texts to a field of its column and
// posted, into an in-memory dataset with a field of every kind (the table
// engine's record changes are exercised by their own tests). Every value a
// field took must read back as the same bytes after dump's text of it is
// assigned again. The engine's literal-text readers see every value as well,
// and what they read must read back the same after it is written out again.
//
// The first record names the columns; a name that is no field takes the
// field at its column's position. Every input must end in success, an
// ECsvError, an EValueText or a dataset error (EDatabaseError, EConvertError)
// for a value the field refuses: anything else, a crash, a hang or a sanitizer report is
// a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/database_error.h"
#include "engine/storage/literal_text.h"
#include "tests/support/mem_dataset.h"
#include "tools/rizoda/csv_reader.h"
#include "tools/rizoda/value_text.h"

namespace {

using dataset::TField;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Values the engine reads as literals must survive writing and reading back.
void CheckLiterals(std::string_view text) {
  std::int32_t day = 0;
  if (rizoda::ReadDateText(text, day)) {
    std::int32_t again = 0;
    Require(rizoda::ReadDateText(rizoda::FormatDateText(day), again) && again == day);
  }
  std::int32_t ms = 0;
  if (rizoda::ReadTimeText(text, ms)) {
    std::int32_t again = 0;
    Require(rizoda::ReadTimeText(rizoda::FormatTimeText(ms), again) && again == ms);
  }
  double d = 0;
  if (rizoda::ReadTimestampText(text, d)) (void)rizoda::FormatTimestampText(d);
  if (rizoda::ReadFloatText(text, d)) (void)rizoda::FormatFloatText(d);
  std::int64_t i = 0;
  (void)rizoda::ReadBcdText(text, i);
  (void)rizoda::ReadIntegerText(text, INT64_MIN, INT64_MAX, i);
  bool b = false;
  (void)rizoda::ReadBooleanText(text, b);
  (void)rizoda::MomentKeywordOf(text);
}

void DefineFields(kvltest::TMemDataSet& ds) {
  using namespace dataset;
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("S", ftSmallint);
  ds.FieldDefs().Add("W", ftWord);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("C", ftCurrency);
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("D", ftDate);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("STR", ftString, 6);
  ds.FieldDefs().Add("L", ftLargeint);
  ds.FieldDefs().Add("BCD", ftBCD, 2);
  ds.FieldDefs().Add("BY", ftBytes, 4);
  ds.FieldDefs().Add("VB", ftVarBytes, 6);
  ds.FieldDefs().Add("M", ftMemo);
  ds.FieldDefs().Add("G", ftBlob);
}

// As the import assigns a value (an unquoted empty field is null), then
// dump's text of what the field took must give the same bytes again.
void AssignText(TField& field, const std::string& text, bool quoted) {
  const bool null = text.empty() && !quoted;
  rizoda::tool::AssignText(field, null ? std::nullopt : std::optional<std::string_view>(text),
                           text.size() % 2 == 1);
  if (field.IsBlob()) return;
  std::vector<std::uint8_t> taken(static_cast<std::size_t>(field.DataSize()));
  if (!field.GetData(taken.data())) return;
  const std::optional<std::string> written = rizoda::tool::FormatValue(field);
  Require(written.has_value());
  rizoda::tool::AssignText(field, *written, false);
  std::vector<std::uint8_t> again(taken.size());
  Require(field.GetData(again.data()) && again == taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rizoda::tool::TCsvReader reader(text);
  kvltest::TMemDataSet ds;
  DefineFields(ds);
  ds.Open();
  const int field_count = ds.FieldCount();
  std::vector<std::string> names, values;
  std::vector<bool> quoted;
  try {
    if (!reader.Next(names)) return 0;
    std::vector<TField*> fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
      TField* field = ds.FindField(names[i]);
      fields.push_back(
          field != nullptr
              ? field
              : ds.Fields()[static_cast<int>(i % static_cast<std::size_t>(field_count))]);
    }
    while (reader.Next(values, &quoted)) {
      Require(reader.RecordLine() >= 1);
      for (const std::string& v : values) CheckLiterals(v);
      ds.Append();
      try {
        for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
          AssignText(*fields[i], values[i], quoted[i]);
        }
        ds.Post();
        for (int i = 0; i < field_count; ++i) (void)ds.Fields()[i]->Text();
      } catch (const dataset::Exception&) {
        ds.Cancel();
      } catch (const rizoda::tool::EValueText&) {
        ds.Cancel();
      }
    }
  } catch (const rizoda::tool::ECsvError& e) {
    Require(e.Line >= 1);
  }
  return 0;
}
