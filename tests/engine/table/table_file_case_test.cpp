// Table files found whatever the case of their names: tables copied from
// Windows keep the case they had there ("book.dat" opened as "Book"), while
// creation names the files as it is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/engine_error.h"
#include "engine/table/data_table.h"
#include "platform/directories.h"
#include "tests/engine/table/table_test_util.h"

namespace rizoda::tabletest {
namespace {

class TableFileCase : public TableFixture {
 protected:
  void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(File(from).c_str(), File(to).c_str()), 0) << from << " -> " << to;
  }
  void Copy(const std::string& from, const std::string& to) {
    kvltest::WriteFileBytes(File(to), kvltest::ReadFileBytes(File(from)));
  }
  static std::string MessageOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const ERIZODAEngineError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(TableFileCase, FilesAreFoundIgnoringTheCaseOfNameAndExtension) {
  Make("Book", CheckTable(true));
  Move("Book.DAT", "book.dat");
  Move("Book.IDX", "BOOK.idx");
  Move("Book.BLB", "bOOk.Blb");
  for (const char* name : {"Book", "BOOK", "book.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(directory->TableExists(name, false));
    TDataTable& t = Open(name);
    EXPECT_EQ(t.DataFile().FileName(), File("book.dat"));
    EXPECT_EQ(t.IndexFile().FileName(), File("BOOK.idx"));
    ASSERT_NE(t.BlobFile(), nullptr);
    EXPECT_EQ(t.BlobFile()->FileName(), File("bOOk.Blb"));
    EXPECT_FALSE(t.IndexFileRecreated());
    directory->ReleaseTable(t, false);
  }
  EXPECT_FALSE(directory->TableExists("Books", false));
  EXPECT_EQ(CodeOf([&] { Open("Books"); }), RIZODA_OSENOENT);
}

TEST_F(TableFileCase, TheExactNameWinsAndTwoOthersAreAnErrorNamingBoth) {
  Make("Book");
  Copy("Book.DAT", "BOOK.DAT");
  Copy("Book.IDX", "BOOK.IDX");
  // Exact names first.
  for (const char* name : {"Book", "BOOK"}) {
    TDataTable& t = Open(name);
    EXPECT_EQ(t.DataFile().FileName(), File(std::string(name) + ".DAT"));
    directory->ReleaseTable(t, false);
  }
  // "book" matches both and neither exactly.
  const std::string message = MessageOf([&] { Open("book"); });
  EXPECT_EQ(message,
            "RIZODA Engine Error # 11013 Access denied to table 'BOOK.DAT' and 'Book.DAT'");
  EXPECT_EQ(directory->FindTable("book", false), nullptr);
}

TEST_F(TableFileCase, CreationUsesTheNameAsGiven) {
  Make("Book");
  Move("Book.DAT", "book.dat");
  Move("Book.IDX", "book.idx");
  // The table exists under another case: creating it again is refused...
  EXPECT_EQ(CodeOf([&] { directory->CreateTable("BOOK", false, CheckTable(), false); }),
            RIZODA_TABLEEXISTS);
  // ... and overwriting makes the files under the name given.
  TDataTable& t = directory->CreateTable("BOOK", false, CheckTable(), true);
  directory->ReleaseTable(t, true);
  EXPECT_TRUE(platform::FileExists(File("BOOK.DAT")));
  EXPECT_TRUE(platform::FileExists(File("book.dat")));
}

}  // namespace
}  // namespace rizoda::tabletest
