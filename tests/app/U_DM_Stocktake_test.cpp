// The stocktake report's idea of the library's tables matches the data
// module's declarations: BOOK, kashibo and HKN created by the report's
// schema (tests, benchmark, demonstration library) have exactly the stored
// fields the data module declares, in its order, and the fields the report
// reads are among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/U_DM.h"
#include "dataset/field.h"
#include "engine/components/rizoda_table.h"
#include "stocktake/library_schema.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

TEST(StocktakeSchema, MatchesTheDataModule) {
  kvltest::TempDir tmp;  // the data module's private directory goes here
  kvltest::ScopedEnv env{"TMPDIR", tmp.path()};
  TDM dm;
  const struct {
    rizoda::TRIZODATable* Component;
    stocktake::TLibraryTable Table;
  } kTables[] = {
      {dm.BOOK, stocktake::TLibraryTable::Book},
      {dm.KASHIBO, stocktake::TLibraryTable::Loan},
      {dm.HKN, stocktake::TLibraryTable::Place},
  };
  for (const auto& t : kTables) {
    ASSERT_NE(t.Component, nullptr);
    SCOPED_TRACE(t.Component->TableName());
    EXPECT_EQ(t.Component->TableName(), stocktake::TableName(t.Table));
    std::vector<std::string> declared, ours, names;
    for (dataset::TField* f : t.Component->Fields()) {
      if (f->FieldKind() != dataset::fkData) continue;
      declared.push_back(f->FieldName() + ":" + std::to_string(static_cast<int>(f->DataType())) +
                         ":" + std::to_string(f->DataType() == dataset::ftString ? f->Size() : 0));
      names.push_back(f->FieldName());
    }
    for (const stocktake::TLibraryField& f : stocktake::DeclaredFields(t.Table))
      ours.push_back(std::string(f.Name) + ":" + std::to_string(static_cast<int>(f.Kind)) + ":" +
                     std::to_string(f.Size));
    EXPECT_EQ(ours, declared);
    for (const char* needed : stocktake::RequiredFields(t.Table))
      EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }
}

}  // namespace
}  // namespace kvlchk
