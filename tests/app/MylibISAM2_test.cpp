// TableToCsv over the in-memory dataset: the file's bytes for the check
// table and for every kind of field, the overwrite question, read-back by
// Python's csv module, and the failures (file, writes, reading the table).
#include "app/MylibISAM2.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/TextFile.h"
#include "base/database_error.h"
#include "dataset/format_settings.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"
#include "platform/fault_file_system.h"
#include "tests/app/csv_read_back.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/mem_dataset.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using dataset::TDataSet;
using kvltest::ReadFileBytes;
using kvltest::TMemDataSet;
using platform::Sjis;

// A check-table-shaped dataset: SNo (auto-increment) and Book_ID (integer).
void MakeCheckTable(TMemDataSet& ds, const std::vector<std::pair<int, int>>& records) {
  // The table is left closed. TableToCsv then has to open it, read it from the first record and
  // close it again.
  ds.FieldDefs().Add("SNo", dataset::ftAutoInc);
  ds.FieldDefs().Add("Book_ID", dataset::ftInteger);
  ds.Open();
  // Values are given in field order: SNo, then Book_ID.
  for (const auto& [sno, book] : records) ds.AppendRecord({std::int64_t{sno}, std::int64_t{book}});
  ds.Close();
}

// Dialogs records every dialog shown and takes its answers from Answers in order.
class TableToCsvTest : public ::testing::Test, public kvltest::TDialogsFixture {
 protected:
  // TableToCsv takes CP932 file names, so the temporary path is converted. Bytes reads the file
  // back unchanged for byte-exact checks.
  std::string Path() const { return platform::Utf8ToCp932(tmp.File("ChkTbl.CSV")); }
  std::string Bytes() const { return ReadFileBytes(tmp.File("ChkTbl.CSV")); }
  kvltest::TempDir tmp;
  TMemDataSet ds;
};

TEST_F(TableToCsvTest, WritesTheCheckTableHeaderAndRecordLines) {
  MakeCheckTable(ds, {{1, 12345}, {2, 412345678}, {3, 1}});
  TableToCsv(ds, Path());
  // Header names are quoted, integers are bare, and every line ends with CRLF, the last line
  // included.
  EXPECT_EQ(Bytes(), "\"SNo\",\"Book_ID\"\r\n1,12345\r\n2,412345678\r\n3,1\r\n");
  // The table is closed again after export.
  EXPECT_FALSE(ds.Active());
  EXPECT_TRUE(Dialogs.Shown.empty());  // no file before: no question
}

TEST_F(TableToCsvTest, AnEmptyTableGivesTheHeaderOnly) {
  MakeCheckTable(ds, {});
  TableToCsv(ds, Path());
  // An empty table still gives the header line.
  EXPECT_EQ(Bytes(), "\"SNo\",\"Book_ID\"\r\n");
}

// An open table is not rewound. After Next the export starts at record 2, so record 1 is left out.
TEST_F(TableToCsvTest, AnOpenTableIsWrittenFromItsCurrentRecordAndClosed) {
  MakeCheckTable(ds, {{1, 10001}, {2, 10002}, {3, 10003}});
  ds.Open();
  ds.FieldByName("Book_ID")->SetDisplayLabel(Sjis("図書登録番号"));
  ds.Next();
  TableToCsv(ds, Path());
  // The header uses the field's display label, not its name.
  EXPECT_EQ(Bytes(), "\"SNo\",\"" + Sjis("図書登録番号") + "\"\r\n2,10002\r\n3,10003\r\n");
  EXPECT_FALSE(ds.Active());
}

TEST_F(TableToCsvTest, OnlyYesOverwritesAnExistingFile) {
  MakeCheckTable(ds, {{1, 12345}});
  // The explicit length of 14 keeps the NUL and the byte after it. Without it the string would end
  // at the NUL.
  const std::string old_bytes = std::string("old\r\ncontent\0\xff", 14);
  struct Case {
    TModalResult answer;
    bool overwritten;
  };
  const Case cases[] = {
      {TModalResult::mrNo, false}, {TModalResult::mrCancel, false}, {TModalResult::mrYes, true}};
  for (const Case& c : cases) {
    // The old file is written again before each case, because a Yes answer replaces it.
    kvltest::WriteFileBytes(tmp.File("ChkTbl.CSV"), old_bytes);
    Dialogs.Shown.clear();
    Dialogs.Answers = {c.answer};
    TableToCsv(ds, Path());
    // Each existing file gives exactly one question, whatever the answer.
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].msg, Sjis("同名のファイルがあります。上書をしてもよいですか？"));
    EXPECT_EQ(Dialogs.Shown[0].type, TMsgDlgType::mtWarning);
    EXPECT_EQ(Dialogs.Shown[0].buttons,
              (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}));
    EXPECT_EQ(Dialogs.Shown[0].default_button, TMsgDlgBtn::mbNo);  // Enter never overwrites
    EXPECT_EQ(Bytes(), c.overwritten ? "\"SNo\",\"Book_ID\"\r\n1,12345\r\n" : old_bytes);
    // The table is closed even when the file is left as it was.
    EXPECT_FALSE(ds.Active());
  }
}

// A dataset with a field of each kind the export tells apart.
class KindsTest : public TableToCsvTest {
 protected:
  void SetUp() override {
    // The ten fields cover numeric kinds, which are written bare, and the other kinds, which are
    // quoted.
    const std::pair<const char*, dataset::TFieldType> defs[] = {
        {"I", dataset::ftInteger}, {"SI", dataset::ftSmallint}, {"W", dataset::ftWord},
        {"F", dataset::ftFloat},   {"C", dataset::ftCurrency},  {"B", dataset::ftBoolean},
        {"D", dataset::ftDate},    {"T", dataset::ftTime},      {"L", dataset::ftLargeint},
        {"S", dataset::ftString}};
    for (const auto& [name, type] : defs)
      ds.FieldDefs().Add(name, type, type == dataset::ftString ? 40 : 0);
    ds.Open();
  }
  // The format settings are reset after each test, so no later test inherits them.
  void TearDown() override { dataset::ResetFormatSettings(); }
  // Each record is appended, filled by set and posted. Any field set leaves alone stays null.
  void AddRecord(const std::function<void()>& set) {
    ds.Append();
    set();
    ds.Post();
  }
  dataset::TField& F(const char* name) { return *ds.FieldByName(name); }
};

TEST_F(KindsTest, BareAndQuotedByKindAndNullsEmpty) {
  AddRecord([&] {
    F("I").SetAsInteger(-42);
    F("SI").SetAsInteger(7);
    F("W").SetAsInteger(65535);
    F("F").SetAsFloat(1234.5678);
    F("C").SetAsFloat(12.5);
    F("B").SetAsBoolean(true);
    F("D").SetAsDateTime(dataset::EncodeDate(2024, 3, 5));
    F("T").SetAsDateTime(dataset::EncodeTime(13, 5, 9, 0));
    F("L").SetAsLargeInt(9000000000);
    F("S").SetAsString("say \"hi\", ok");
  });
  AddRecord([&] {
    F("F").SetAsFloat(1e20);
    F("C").SetAsFloat(-0.25);
    F("B").SetAsBoolean(false);
  });
  AddRecord([] {});  // every value null
  // After the posts the current record is the last one. First makes the export start at the top.
  ds.First();
  TableToCsv(ds, Path());
  // Integer, smallint, word, float and currency values are bare, and a null gives an empty field.
  // Boolean, date, time, largeint and string values are quoted, and a null gives "". The float
  // 1e20 is written as 1E20, and quotes inside text are doubled.
  EXPECT_EQ(Bytes(),
            "\"I\",\"SI\",\"W\",\"F\",\"C\",\"B\",\"D\",\"T\",\"L\",\"S\"\r\n"
            "-42,7,65535,1234.5678,12.5,\"True\",\"2024/03/05\",\"13:05:09\",\"9000000000\","
            "\"say \"\"hi\"\", ok\"\r\n"
            ",,,1E20,-0.25,\"False\",\"\",\"\",\"\",\"\"\r\n"
            ",,,,,\"\",\"\",\"\",\"\",\"\"\r\n");
}

TEST_F(KindsTest, PythonsCsvModuleReadsEveryValueBack) {
  // These texts cover commas, quotes, CR LF and LF line breaks, double-byte text and an empty
  // string, each of which must survive a standard CSV reader.
  const std::string texts[] = {
      "plain",
      "a,b",
      "say \"hi\"",
      "\"",
      "\"\"",
      "line1\r\nline2",
      "line1\nline2",
      "trailing \" ,",
      Sjis("吾輩は猫である"),
      Sjis("ソ\"表"),
      "",
  };
  for (const std::string& text : texts)
    AddRecord([&] {
      F("I").SetAsInteger(1);
      F("S").SetAsString(text);
    });
  ds.First();
  // A label holding quotes and a comma checks that the header is quoted like data.
  ds.FieldByName("S")->SetDisplayLabel("the \"S\", label");
  TableToCsv(ds, Path());
  // An empty result means python3 could not be run, and the test is skipped.
  const auto rows = kvltest::ReadCsvWithPython(tmp.File("ChkTbl.CSV"));
  if (!rows) GTEST_SKIP() << "python3 is not available";
  // The file holds one header row plus one row per text.
  ASSERT_EQ(rows->size(), std::size(texts) + 1);
  EXPECT_EQ((*rows)[0].back(), "the \"S\", label");
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_EQ((*rows)[i + 1].size(), 10u) << i;
    EXPECT_EQ((*rows)[i + 1][0], "1");
    // The file is CP932 and the rows come back in UTF-8, so the expected text is converted before
    // comparing.
    EXPECT_EQ((*rows)[i + 1].back(), platform::Cp932ToUtf8(texts[i])) << i;
  }
}

TEST_F(TableToCsvTest, AFileThatCannotBeCreatedRaisesAnIOError) {
  MakeCheckTable(ds, {{1, 12345}});
  try {
    // The directory does not exist, so the file cannot be created. The error carries ENOENT, and
    // its number also appears in the message.
    TableToCsv(ds, platform::Utf8ToCp932(tmp.File("missing/ChkTbl.CSV")));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), Sjis("I/O エラー (2)"));
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
  // The table is closed even when the file never opened.
  EXPECT_FALSE(ds.Active());
}

TEST_F(TableToCsvTest, AFailedWriteKeepsTheLinesWrittenAndClosesTheTable) {
  std::vector<std::pair<int, int>> records;
  // 10000 lines make the file span several writes, so a failing second write leaves part of the
  // file behind.
  for (int i = 1; i <= 10000; ++i) records.push_back({i, 100000 + i});
  MakeCheckTable(ds, records);
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  // Only the second write to ChkTbl.CSV fails, with ENOSPC, which appears as 28 in the message.
  fs.FailNth(platform::TFsOp::kWrite, 2, ENOSPC, "ChkTbl.CSV");
  try {
    TableToCsv(ds, Path());
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), Sjis("I/O エラー (28)"));
  }
  EXPECT_FALSE(ds.Active());
  const std::string bytes = Bytes();
  // More than 1000 bytes shows the first write landed. The longest record line, "10000,110000"
  // plus CRLF, is 14 bytes, so the bound shows the file is incomplete.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_LT(bytes.size(), 10000u * 14);
  // What reached the file is whole lines from the start.
  EXPECT_EQ(bytes.substr(0, 30), "\"SNo\",\"Book_ID\"\r\n1,100001\r\n2,1");
  // Ending in CRLF shows that no line was cut off partway.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

TEST_F(TableToCsvTest, AReadFailureKeepsThePartialFileAndClosesTheTable) {
  MakeCheckTable(ds, {{1, 10001}, {2, 10002}, {3, 10003}, {4, 10004}});
  int scrolls = 0;
  // The open is the first scroll; the failure comes with the move to record 3.
  ds.AfterScroll = [&](TDataSet&) {
    // The third scroll throws before record 3 is written, so only the header and records 1 and 2
    // remain.
    if (++scrolls == 3) throw dataset::EDatabaseError("simulated read failure");
  };
  try {
    TableToCsv(ds, Path());
    FAIL() << "no error";
  } catch (const dataset::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "simulated read failure");
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(Bytes(), "\"SNo\",\"Book_ID\"\r\n1,10001\r\n2,10002\r\n");
}

// Every value is wrapped in quotes, even an empty one. Inner quotes are doubled, and spaces and
// double-byte characters are left as they are.
TEST(QuoteCsvText, DoublesQuotesOnlyAndKeepsDoubleByteCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"a", "\"a\""},
      {"a\"b", "\"a\"\"b\""},
      {" a , b ", "\" a , b \""},  // nothing trimmed
      {Sjis("ソ表"), "\"" + Sjis("ソ表") + "\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteCsvText(text), quoted) << text;
}

}  // namespace
}  // namespace kvlchk
