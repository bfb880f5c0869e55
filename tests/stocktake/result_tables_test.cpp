// The report's lists as in-memory tables: the columns and their labels, the
// rows in the list's order with nulls for missing texts, progress on long
// lists, one table per category made once.
#include "stocktake/result_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "dataset/field.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"

namespace {

using stocktake::TCategory;

TEST(ResultTables, RowsLabelsAndProgress) {
  stocktake::TReport report;
  auto& missing = report.Lists[static_cast<std::size_t>(TCategory::Missing)];
  for (int i = 0; i < 4500; ++i)
    missing.push_back({.BookId = 4500 - i,
                       .Title = platform::Sjis("本") + std::to_string(i),
                       .Place = i % 2 ? std::string("1") : std::string(),
                       .Scans = i % 3});
  stocktake::TResultTables tables(report);
  std::vector<int> progress;
  rizoda::TRIZODATable& t = tables.Table(TCategory::Missing, [&progress](int done, int total) {
    EXPECT_EQ(total, 4500);
    progress.push_back(done);
  });
  EXPECT_EQ(progress, (std::vector<int>{2000, 4000}));
  EXPECT_EQ(&tables.Table(TCategory::Missing), &t);  // made once
  ASSERT_EQ(t.RecordCount(), 4500);
  std::vector<std::string> labels;
  for (dataset::TField* f : t.Fields()) labels.push_back(platform::Cp932ToUtf8(f->DisplayLabel()));
  EXPECT_EQ(labels, (std::vector<std::string>{"図書番号", "書名", "著作者", "請求記号", "保管場所",
                                              "読込回数"}));
  int i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    ASSERT_EQ(t.FieldByName("BOOK_ID")->AsInteger(), 4500 - i);
    EXPECT_EQ(t.FieldByName("kaisu")->AsInteger(), i % 3);
    EXPECT_EQ(t.FieldByName("HKN")->IsNull(), i % 2 == 0);
    EXPECT_TRUE(t.FieldByName("cyosya1")->IsNull());
  }
  EXPECT_EQ(i, 4500);
  EXPECT_EQ(tables.Table(TCategory::Duplicate).RecordCount(), 0);
}

}  // namespace
