/*
 * Checks how a table's file name is built from a directory, a table name and a file kind. The name
 * is trimmed, and a final ".dat" in any case is dropped. Other suffixes such as ".old" or ".DATA"
 * stay. The kind's extension is then appended.
 */
#include "engine/storage/table_files.h"

#include <gtest/gtest.h>

namespace rizoda {
namespace {

TEST(TableFilesTest, NamesFromDirectoryAndTableName) {
  struct Case {
    const char* directory;
    const char* table;
    TTableFileKind kind;
    const char* file;
  };
  // A ".dat" in the directory or in an earlier path segment is kept. Only the last component's
  // extension is matched.
  const Case cases[] = {
      {"/d/", "ChkTBL", TTableFileKind::kData, "/d/ChkTBL.DAT"},
      {"/d/", "Orders.dat", TTableFileKind::kData, "/d/Orders.DAT"},
      {"/d/", "Orders.dat", TTableFileKind::kIndex, "/d/Orders.IDX"},
      {"/d/", "Orders.Dat", TTableFileKind::kBlob, "/d/Orders.BLB"},
      {"/d/", "Orders.old", TTableFileKind::kData, "/d/Orders.old.DAT"},
      {"/d/", "a.b", TTableFileKind::kIndex, "/d/a.b.IDX"},
      {"/d/", "  T  ", TTableFileKind::kDataBackup, "/d/T.DBK"},
      {"/d/", "T.DAT", TTableFileKind::kIndexBackup, "/d/T.IBK"},
      {"/d/", "T", TTableFileKind::kBlobBackup, "/d/T.BBK"},
      {"/d/", "T", TTableFileKind::kTemporary, "/d/T.TMP"},
      {"/d", "T", TTableFileKind::kData, "/d/T.DAT"},  // separator added
      {"", "MEM", TTableFileKind::kData, "MEM.DAT"},   // in-memory: no directory
      {"/x.dat/", "T", TTableFileKind::kIndex, "/x.dat/T.IDX"},
      {"/d/", "sub.dat/T", TTableFileKind::kIndex, "/d/sub.dat/T.IDX"},
      {"/d/", "T.DATA", TTableFileKind::kIndex, "/d/T.DATA.IDX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableFileName(c.directory, c.table, c.kind), c.file) << c.table;
  }
  EXPECT_EQ(TableFileStem(" Orders.dAt "), "Orders");
}

}  // namespace
}  // namespace rizoda
