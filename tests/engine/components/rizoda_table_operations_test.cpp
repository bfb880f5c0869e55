// Which database and which table an operation reaches, and what it reports:
// directories that differ only in case are two databases, creating a table
// that is open reports that it exists, emptying a closed component looks at
// the database it names now, and a lock wait time outside the engine's
// range is refused rather than wrapped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_database.h"
#include "engine/components/rizoda_table.h"
#include "platform/directories.h"
#include "tests/engine/components/component_test.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;
using kvltest::CodeOf;
using kvltest::ErrorOf;

class TableOperationsTest : public kvltest::ComponentTest {
 protected:
  TableOperationsTest() : ComponentTest("OperationsTest") {}

  std::unique_ptr<TRIZODATable> Table(const std::string& database, const std::string& name) const {
    auto t = TableOn(database, name);
    t->FieldDefs().Add("SNo", ftAutoInc, 0, false);
    t->FieldDefs().Add("Book_ID", ftInteger, 0, false);
    t->IndexDefs().Add("", "SNo", {ixPrimary});
    return t;
  }

  static void Add(TRIZODATable& t, int id) {
    t.Append();
    t.FieldByName("Book_ID")->SetAsInteger(id);
    t.Post();
  }
};

TEST_F(TableOperationsTest, DirectoriesThatDifferOnlyInCaseAreTwoDatabases) {
  const std::string upper = FDir.path() + "/Lib/";
  const std::string lower = FDir.path() + "/lib/";
  ASSERT_TRUE(platform::CreateDir(upper.substr(0, upper.size() - 1)));
  ASSERT_TRUE(platform::CreateDir(lower.substr(0, lower.size() - 1)));
  auto a = Table(upper, "T");
  auto b = Table(lower, "T");
  a->CreateTable();
  b->CreateTable();
  a->Open();
  b->Open();
  EXPECT_NE(a->Database(), b->Database());
  Add(*b, 7);
  Add(*b, 8);
  Add(*a, 1);
  EXPECT_EQ(a->RecordCount(), 1);
  EXPECT_EQ(b->RecordCount(), 2);
  a->Close();
  b->Close();
  // Reopened through new components, each directory holds its own records.
  auto again = Table(lower, "T");
  again->Open();
  EXPECT_EQ(again->RecordCount(), 2);
  // Names of database components still compare without regard to case.
  TRIZODADatabase named(FSession.get());
  named.SetDatabaseName("LIBDB");
  named.SetDirectory(lower);
  EXPECT_EQ(FSession->FindDatabaseByName("libdb", nullptr), &named);
}

TEST_F(TableOperationsTest, CreatingATableThatIsOpenReportsThatItExists) {
  auto open = Table(FDir.path(), "T");
  open->CreateTable();
  open->Open();
  auto again = Table(FDir.path(), "T");
  EXPECT_EQ(CodeOf([&] { again->CreateTable(); }), RIZODA_TABLEEXISTS);
  EXPECT_EQ(again->Reasons(), 0);
  open->Close();
  EXPECT_EQ(CodeOf([&] { again->CreateTable(); }), RIZODA_TABLEEXISTS);
}

TEST_F(TableOperationsTest, EmptyingAClosedTableLooksAtTheDatabaseItNamesNow) {
  auto disk = Table(FDir.path(), "T");
  disk->CreateTable();
  disk->Open();
  Add(*disk, 1);
  Add(*disk, 2);
  disk->Close();
  // The table name was given while the component named the in-memory
  // database; it names the directory when it empties the table.
  auto t = Table("Memory", "T");
  t->SetDatabaseName(FDir.path());
  t->EmptyTable();
  disk->Open();
  EXPECT_EQ(disk->RecordCount(), 0);
  disk->Close();
  // And the other way round: an in-memory table, named while the component
  // named the directory.
  auto memory = Table("Memory", "M");
  memory->CreateTable();
  memory->Open();
  Add(*memory, 3);
  auto m = Table(FDir.path(), "M");
  m->SetDatabaseName("Memory");
  memory->Close();
  m->EmptyTable();
  memory->Open();
  EXPECT_EQ(memory->RecordCount(), 0);
}

TEST(SessionLockWaitTime, ValuesOutsideTheEnginesRangeAreRefused) {
  TRIZODASession s;
  s.SetSessionName("WaitTime");
  for (unsigned value : {32768u, 40000u, 65535u}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ErrorOf([&] { s.SetLockWaitTime(static_cast<std::uint16_t>(value)); }),
              "Lock wait time " + std::to_string(value) +
                  " is not valid: it must be 0 to 32767 milliseconds.");
    EXPECT_EQ(s.LockWaitTime(), 100);
  }
  s.SetLockWaitTime(32767);
  EXPECT_EQ(s.LockWaitTime(), 32767);
  kvltest::TempDir tmp;
  s.SetPrivateDir(tmp.path());
  s.SetActive(true);
  EXPECT_EQ(s.EngineSession()->Settings().LockWaitTime, 32767);
  s.SetLockWaitTime(0);
  EXPECT_EQ(s.EngineSession()->Settings().LockWaitTime, 0);
  EXPECT_NE(ErrorOf([&] { s.SetLockWaitTime(50000); }), "(no error)");
  EXPECT_EQ(s.EngineSession()->Settings().LockWaitTime, 0);
}

}  // namespace
