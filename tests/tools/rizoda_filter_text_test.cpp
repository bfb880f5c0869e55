// rizoda count and delete with --filter texts that have something left after
// their expression or nest too deeply: refused with the engine's message
// before any record is read or deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/expr/filter_text_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;
using kvltest::FilterTextCases;
using kvltest::kFilterCaseRecords;
using kvltest::Rizoda;
using kvltest::TFilterTextCase;
using kvltest::TRun;

// Builds table B with kFilterCaseRecords records. It runs every shared filter text case through
// count, then shows that delete refuses a filter with text left over before it removes any record.
TEST(ToolFilterText, CountAndDeleteTakeTheWholeFilterOrNothing) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "B", "sno:autoinc", "id:integer", "name:string:20",
                    "--index", "=sno,primary", "--index", "ById=id"})
                .Code,
            kExitOk);
  // The file names only id and name, so the table numbers the autoinc field sno itself. Each line
  // ends in CR/LF, like the tool's own CSV.
  std::string csv = "\"id\",\"name\"\r\n";
  for (int id = 1; id <= kFilterCaseRecords; ++id) {
    csv += std::to_string(id) + ",\"n" + std::to_string(id) + "\"\r\n";
  }
  kvltest::WriteFileBytes(dir.File("b.csv"), csv);
  ASSERT_EQ(Rizoda({"import", dir.path(), "B", dir.File("b.csv")}).Code, kExitOk);

  // A case with an empty Error must succeed and print exactly its Count. Any other case must fail
  // with nothing on standard output, and standard error must hold both the engine's error number
  // 10051 and the case's own message.
  for (const TFilterTextCase& k : FilterTextCases()) {
    SCOPED_TRACE(k.Label);
    const TRun r = Rizoda({"count", dir.path(), "B", "--filter", k.Text});
    if (k.Error.empty()) {
      EXPECT_EQ(r.Code, kExitOk) << r.Err;
      EXPECT_EQ(r.Out, std::to_string(k.Count) + "\n");
    } else {
      EXPECT_EQ(r.Code, kExitError);
      EXPECT_EQ(r.Out, "");
      EXPECT_NE(r.Err.find("10051"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(k.Error), std::string::npos) << r.Err;
    }
  }

  // "&&" for AND once deleted every record above 100.
  const TRun refused = Rizoda({"delete", dir.path(), "B", "--filter", "id > 100 && id < 110"});
  // The refusal is checked twice: by its exit status and its message, then by the unchanged full
  // count, which proves no record was deleted.
  EXPECT_EQ(refused.Code, kExitError);
  EXPECT_NE(refused.Err.find(kvltest::Unexpected("&")), std::string::npos) << refused.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "B"}).Out, std::to_string(kFilterCaseRecords) + "\n");

  // With AND the filter selects ids 101 to 109, which is nine records, so the count falls by 9.
  // That expectation holds only while kFilterCaseRecords is at least 109.
  const TRun deleted = Rizoda({"delete", dir.path(), "B", "--filter", "id > 100 AND id < 110"});
  EXPECT_EQ(deleted.Code, kExitOk) << deleted.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "B"}).Out, std::to_string(kFilterCaseRecords - 9) + "\n");
}

}  // namespace
