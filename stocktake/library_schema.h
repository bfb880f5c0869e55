// The library system's tables the stocktake report reads and marks: their
// names and the stored fields of each, in the order the library system's data
// module declares them. The library system's programs create and fill these
// tables; this program creates them only for its tests, benchmarks and a
// demonstration library.
//
// The report needs only some fields of each table (RequiredFields); a table
// written by another edition of the library system with more fields, or in
// another order, is read all the same.
#pragma once

#include <span>
#include <string>

#include "dataset/db_types.h"

namespace rizoda {
class TRIZODATable;
}

namespace stocktake {

enum class TLibraryTable { Book, Loan, Place, Check };

// One stored field: its name and kind, its size for strings (declared size).
struct TLibraryField {
  const char* Name;
  dataset::TFieldType Kind;
  int Size = 0;
};

// The table's name as the library system's programs open it: "BOOK",
// "kashibo", "HKN", "ChkTBL". Table files are found whatever the case of
// their names.
const char* TableName(TLibraryTable table);

// Every stored field, in declaration order.
std::span<const TLibraryField> DeclaredFields(TLibraryTable table);

// The fields the report reads from the table (and marks, for BOOK's
// tenkenF).
std::span<const char* const> RequiredFields(TLibraryTable table);

// Creates the table through `component` (closed, its database and session
// set; the table name is set here) with the declared fields. ChkTBL gets its
// primary index on SNo, as the check form creates it; the library's tables
// get no index unless `primary_key` names a field for the primary index.
// Raises the engine's errors (13060 when the table exists).
void CreateLibraryTable(rizoda::TRIZODATable& component, TLibraryTable table,
                        const std::string& primary_key = {});

}  // namespace stocktake
