// Filter texts through a cursor: a text with something left after its
// expression, or nested too deeply, is refused when the filter is added (no
// filter is left behind, what the cursor shows is unchanged); an accepted one
// selects what the whole text says, also at the deepest nesting and the
// longest row of operators allowed, with an index answering its terms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor_filter.h"
#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/engine/expr/filter_text_cases.h"

namespace rizoda::cursortest {
namespace {

using kvltest::FilterTextCases;
using kvltest::kFilterCaseRecords;
using kvltest::TFilterTextCase;

class FilterTextTest : public WriteFixture {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "id", kTypeInteger),
                Field(3, "name", kTypeString, 0, 20)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ById", .Fields = {2}, .Unique = false})};
    Create("Books", d);
    c = Open("Books");
    for (std::int32_t id = 1; id <= kFilterCaseRecords; ++id) {
      std::vector<std::uint8_t> r(c->RecordSize(), 0);
      c->InitRecord(r.data());
      c->SetFieldValue(2, r.data(), &id);
      const std::string name = "n" + std::to_string(id);
      c->SetFieldValue(3, r.data(), name.c_str());
      c->InsertRecord(r.data());
    }
  }

  std::unique_ptr<TDataCursor> c;
};

TEST_F(FilterTextTest, TakenWholeOrRefusedWhole) {
  for (const TFilterTextCase& k : FilterTextCases()) {
    SCOPED_TRACE(k.Label);
    TFilterDefinition d;
    d.Text = k.Text;
    d.Estimate = true;
    if (k.Error.empty()) {
      TFilter* f = c->AddFilter(std::move(d));
      c->ActivateFilter(f);
      EXPECT_EQ(c->GetRecordCount(), k.Count);
      c->DropFilter(f);
      continue;
    }
    try {
      c->AddFilter(std::move(d));
      ADD_FAILURE() << "accepted";
    } catch (const ERIZODAEngineError& e) {
      EXPECT_EQ(e.EngineCode, 10051);
      EXPECT_EQ(e.ContextTable, "Books");
      EXPECT_NE(std::string(e.ContextText).find(k.Error), std::string::npos) << e.ContextText;
    }
    EXPECT_EQ(c->FilterCount(), 0);
    EXPECT_EQ(c->GetRecordCount(), kFilterCaseRecords);
  }
}

// The same refusal when the refused text replaces an active filter's: the
// active one stays and keeps selecting what it did.
TEST_F(FilterTextTest, ARefusedTextLeavesTheActiveFilterAlone) {
  TFilterDefinition d;
  d.Text = "id > 190";
  TFilter* f = c->AddFilter(std::move(d));
  c->ActivateFilter(f);
  ASSERT_EQ(c->GetRecordCount(), 10);
  TFilterDefinition bad;
  bad.Text = "id > 100 && id < 110";
  EXPECT_EQ(CodeOf([&] { c->AddFilter(std::move(bad)); }), 10051);
  EXPECT_EQ(c->FilterCount(), 1);
  EXPECT_EQ(c->GetRecordCount(), 10);
}

}  // namespace
}  // namespace rizoda::cursortest
