/*
 * Describes the four library tables the stocktake reads and creates empty copies of them through a
 * table component. TableName, DeclaredFields and RequiredFields each switch on the same enum and
 * hand back static constant data, so the pointers and spans they return stay valid for the whole
 * run. CreateLibraryTable builds on the first two: it names the component, replaces its field and
 * index definitions, and only then asks the engine to create the table.
 */
#include "stocktake/library_schema.h"

#include "engine/components/rizoda_table.h"

namespace stocktake {
namespace {

using namespace dataset;  // the ft... kinds

// Only string fields carry a size; the rest take the struct's default of 0. The order of the
// entries is the declared order DeclaredFields reports and CreateLibraryTable creates.
constexpr TLibraryField kBookFields[] = {
    {"BOOK_ID", ftInteger},       {"tourokubi", ftDate},     {"syomei1", ftString, 60},
    {"syomei2", ftString, 60},    {"syomei3", ftString, 60}, {"cyosya1", ftString, 30},
    {"cyosya2", ftString, 30},    {"cyosya3", ftString, 30}, {"cyosya4", ftString, 30},
    {"NDC_ID", ftFloat},          {"kenmei1", ftMemo},       {"HKN_ID", ftInteger},
    {"ZAIGEN_ID", ftInteger},     {"UKEIRE_ID", ftInteger},  {"syuppansya", ftString, 30},
    {"syuppannen", ftString, 14}, {"ookisa", ftString, 15},  {"pageSuu", ftString, 10},
    {"kakaku", ftCurrency},       {"seikyu", ftString, 14},  {"biko", ftString, 10},
    {"kashidashiF", ftBoolean},   {"yoyakuF", ftBoolean},    {"kintaiF", ftBoolean},
    {"heikaF", ftBoolean},        {"tenkenF", ftBoolean},    {"haikiF", ftBoolean},
    {"key1", ftString, 30},       {"key2", ftString, 30},    {"ISBN", ftString, 13},
    {"yobi1_ID", ftInteger},      {"yobi2_ID", ftInteger},   {"yobi3_ID", ftInteger},
    {"yobi4_ID", ftInteger},      {"yobi5_ID", ftInteger},   {"haiki_date", ftDate},
    {"URL", ftString, 100},
};
// Here kashidashiF is a one-character string, while BOOK's field of the same name is a boolean.
constexpr TLibraryField kLoanFields[] = {
    {"BOOK_ID", ftInteger},       {"NAME_ID", ftString, 6},  {"henkyakuyotei", ftDate},
    {"kashidashiF", ftString, 1}, {"seitoNo", ftString, 5},  {"kashidashibi", ftDate},
    {"henkyakubi", ftDate},       {"ISBN_ID", ftString, 13},
};
constexpr TLibraryField kPlaceFields[] = {
    {"HKN_ID", ftInteger},
    {"HKN", ftString, 24},
};
// SNo is auto-increment and gets the primary index in CreateLibraryTable.
constexpr TLibraryField kCheckFields[] = {
    {"SNo", ftAutoInc},
    {"Book_ID", ftInteger},
};

// Every name here also appears in kBookFields; the report reads these and marks tenkenF.
constexpr const char* kBookRequired[] = {"BOOK_ID", "syomei2",     "cyosya1", "seikyu",
                                         "HKN_ID",  "kashidashiF", "haikiF",  "tenkenF"};
constexpr const char* kLoanRequired[] = {"BOOK_ID", "henkyakubi"};
constexpr const char* kPlaceRequired[] = {"HKN_ID", "HKN"};
// Spelt Book_ID, unlike BOOK's BOOK_ID, as in kCheckFields.
constexpr const char* kCheckRequired[] = {"Book_ID"};

}  // namespace

const char* TableName(TLibraryTable table) {
  switch (table) {
    case TLibraryTable::Book:
      return "BOOK";
    case TLibraryTable::Loan:
      return "kashibo";
    case TLibraryTable::Place:
      return "HKN";
    case TLibraryTable::Check:
      return "ChkTBL";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "";
}

// Each array converts to a span of its own length, for example 2 entries for Place; an
// out-of-range value gives an empty span.
std::span<const TLibraryField> DeclaredFields(TLibraryTable table) {
  switch (table) {
    case TLibraryTable::Book:
      return kBookFields;
    case TLibraryTable::Loan:
      return kLoanFields;
    case TLibraryTable::Place:
      return kPlaceFields;
    case TLibraryTable::Check:
      return kCheckFields;
  }
  return {};
}

std::span<const char* const> RequiredFields(TLibraryTable table) {
  switch (table) {
    case TLibraryTable::Book:
      return kBookRequired;
    case TLibraryTable::Loan:
      return kLoanRequired;
    case TLibraryTable::Place:
      return kPlaceRequired;
    case TLibraryTable::Check:
      return kCheckRequired;
  }
  return {};
}

// Clearing both definition lists first lets one component be reused for another table without
// carrying over the previous table's fields or indexes.
void CreateLibraryTable(rizoda::TRIZODATable& component, TLibraryTable table,
                        const std::string& primary_key) {
  component.SetTableName(TableName(table));
  component.FieldDefs().Clear();
  for (const TLibraryField& field : DeclaredFields(table))
    component.FieldDefs().Add(field.Name, field.Kind, field.Size, false);
  component.IndexDefs().Clear();
  // For ChkTBL the index is fixed on SNo and any primary_key passed in is ignored; for the other
  // tables an empty primary_key leaves them without an index.
  if (table == TLibraryTable::Check) {
    component.IndexDefs().Add("", "SNo", {ixPrimary});
  } else if (!primary_key.empty()) {
    component.IndexDefs().Add("", primary_key, {ixPrimary});
  }
  // Runs after the fields and indexes are defined, so the engine creates the table with them; it
  // raises when the table already exists.
  component.CreateTable();
}

}  // namespace stocktake
