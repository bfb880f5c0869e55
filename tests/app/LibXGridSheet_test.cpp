// The grid's spreadsheet steps without a dataset: cell ranges, CSV values and
// lines, the sheet-name loop, and FormatSheet, CloseSpreadsheet and ShowSheet
// against the recording fake (the expected call sequences) and against the
// real backend (the .xlsx file it writes).
#include "app/LibXGridSheet.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/cp932.h"
#include "platform/spreadsheet_fake.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_reader.h"

namespace kvlchk {
namespace {

using platform::Sjis;
using platform::TExcelApplication;
using platform::TFakeExcelServer;
using TCalls = std::vector<std::string>;

// The progress window, as a list of what it was asked to do.
class TRecordingProgress final : public TSheetProgress {
 public:
  // Shows and closes are logged in call order, with the label, maximum and step joined into one
  // entry.
  void Show(const std::string& label, int maximum, int step) override {
    Log.push_back("Show " + label + " " + std::to_string(maximum) + " " + std::to_string(step));
  }
  // Steps are only counted, so the log stays short and the count can be checked separately.
  void Step() override { ++Steps; }
  void Close() override { Log.push_back("Close"); }
  TCalls Log;
  int Steps = 0;
};

TEST(CellRange, ColumnLettersAndRanges) {
  const std::pair<int, const char*> letters[] = {
      {1, "A"},   {2, "B"},    {26, "Z"},    {27, "AA"}, {52, "AZ"},
      {53, "BA"}, {702, "ZZ"}, {703, "AAA"},  // beyond two letters the letters go on, as the sheet
                                              // names its columns
      {0, ""}};
  // The letters count from A as 1: 27 is AA (26+1), 702 is ZZ (26·26+26) and 703 is AAA; 0 gives
  // an empty string.
  for (const auto& [column, text] : letters) EXPECT_EQ(ColumnLetters(column), text) << column;

  struct Case {
    int row, column, row_extent, column_extent;
    const char* range;
  };
  // The extents are added to the start: (2,3,24,0) gives C2:C26, since 2+24 is 26, and
  // (1,1,99999,2) gives A1:C100000.
  const Case cases[] = {{1, 1, 0, 0, "A1:A1"},       {1, 1, 2, 1, "A1:B3"},
                        {2, 3, 24, 0, "C2:C26"},     {1, 26, 0, 1, "Z1:AA1"},
                        {10, 53, 0, 0, "BA10:BA10"}, {1, 1, 99999, 2, "A1:C100000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CellRange(c.row, c.column, c.row_extent, c.column_extent), c.range) << c.range;
  }
}

TEST(FreeSheetName, AppendsEachNumberInTurn) {
  struct Case {
    std::set<std::string> taken;
    const char* name;
  };
  const Case cases[] = {
      {{}, "Books"},
      {{"Other"}, "Books"},
      {{"Books"}, "Books(2)"},
      {{"Books", "Books(2)"}, "Books(2)(3)"},
      {{"Books", "Books(2)", "Books(2)(3)"}, "Books(2)(3)(4)"},
      {{"Books(2)"}, "Books"},
  };
  for (const Case& c : cases) {
    // The callback answers whether a name is free. Each suffix goes after the last name tried, not
    // the base: Books, Books(2), Books(2)(3). A taken Books(2) alone does not matter while Books
    // is free.
    EXPECT_EQ(FreeSheetName("Books", [&](const std::string& s) { return !c.taken.count(s); }),
              c.name);
  }
}

TEST(WorkbookNameFree, ComparesWithEveryOpenWorkbookExactly) {
  TFakeExcelServer server;
  server.SetRunning({"Sales.xls", "TMP$$$.CSV"});
  TExcelApplication app(server.GetActiveOleObject());
  // The setup's own calls are dropped, so only the lookups are compared.
  server.ClearCalls();
  EXPECT_FALSE(WorkbookNameFree(app, "TMP$$$.CSV"));
  // The comparison is case-sensitive: "sales.xls" does not match "Sales.xls".
  EXPECT_TRUE(WorkbookNameFree(app, "sales.xls"));
  EXPECT_TRUE(WorkbookNameFree(app, "Books"));
  // Each lookup reads the count and then every workbook's name.
  EXPECT_EQ(server.Calls(), (TCalls{"Workbooks.Count", "Workbooks(1).Name", "Workbooks(2).Name",
                                    "Workbooks.Count", "Workbooks(1).Name", "Workbooks(2).Name",
                                    "Workbooks.Count", "Workbooks(1).Name", "Workbooks(2).Name"}));
}

TEST(CsvValues, TrimmedQuotedAndQuotesDoubled) {
  const std::string so = Sjis("ソ");  // trail byte 0x5C
  const std::string marker = "!#$%&()=~|";
  // Spaces, tabs, CR/LF and control characters are trimmed from both ends, so "\x01\x1f" becomes
  // an empty quoted value; quotes are doubled, and commas and inner CRLF are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"12345", "\"12345\""},
      {"", "\"\""},
      {"  \t padded \r\n", "\"padded\""},
      {"\x01\x1f", "\"\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"\"", "\"\"\"\"\"\""},
      {"a,b", "\"a,b\""},
      {"line1\r\nline2", "\"line1\r\nline2\""},
      {Sjis("図書登録番号"), "\"" + Sjis("図書登録番号") + "\""},
      {so + "\"" + so, "\"" + so + "\"\"" + so + "\""},
      // The marker text in a value stays as it is.
      {"x" + marker + "y\"", "\"x" + marker + "y\"\"\""},
      {marker, "\"" + marker + "\""},
      // A quote after a broken double-byte character is still doubled.
      {"ab\x81\"", "\"ab\x81\"\"\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteCsvValue(text), quoted) << text;
  // Only the outer spaces go, and the double-byte character stays whole.
  EXPECT_EQ(TrimCsvText(" " + so + " "), so);
}

TEST(CsvValues, LinesKeepTheirColumnsInPlace) {
  struct Case {
    std::vector<TCsvColumn> columns;
    std::string line;
  };
  // A left-out first column leaves its comma, a left-out later column leaves nothing, and a
  // missing value gives an empty field without quotes; " b " is trimmed.
  const Case cases[] = {
      {{{true, "a"}}, "\"a\""},
      {{{true, "a"}, {true, " b "}}, "\"a\",\"b\""},
      {{{false, "a"}, {true, "b"}}, ",\"b\""},  // column 0 left out: the line starts with a comma
      {{{true, "a"}, {false, "b"}, {true, "c"}}, "\"a\",\"c\""},
      {{{true, "a"}, {true, std::nullopt}, {true, "c"}}, "\"a\",,\"c\""},
      {{{false, "a"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvLine(c.columns), c.line) << c.line;
}

// The calls every run makes before the formatting proper.
TCalls OpenCalls() {
  // The CSV is opened writable, from the same path that DefaultSettings sets.
  return {"Workbooks.Close", "Workbooks.Open(\"/x/TMP$$$.CSV\", ReadOnly:=False)"};
}

TCalls Join(TCalls a, const TCalls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TSheetSettings DefaultSettings() {
  // Apart from the path and the font name, every field keeps its default; the first case shows
  // these as border weight 2, black borders, size 9, black text, titles on and column fit.
  TSheetSettings s;
  s.CsvPath = "/x/TMP$$$.CSV";
  s.SheetFont.Name = "Gothic";
  return s;
}

TEST(FormatSheet, MakesTheExpectedCalls) {
  struct Case {
    const char* what;
    TSheetSettings settings;
    int last_column;
    int last_line;
    std::map<std::string, std::string> titles;
    TCalls calls;
  };
  TSheetSettings all = DefaultSettings();
  // kXlThick appears as Borders.Weight := 4.
  all.BorderWeight = platform::kXlThick;
  all.BorderColor = 0x000000FF;
  all.RangeColor = 0x00CCFFFF;
  all.TitleColor = 0x00FF0000;
  all.SheetName = "TMP$$$.CSV";  // the name of the open workbook: taken
  all.AutoFitColumns = false;
  // The fields in order are name, size, colour, bold, italic and strikethrough, as the calls of
  // this case show.
  all.SheetFont = {"Mincho", 12, 0x00808080, true, true, true};
  TSheetSettings bare = DefaultSettings();
  // A weight of 0 leaves out both border calls.
  bare.BorderWeight = 0;
  bare.WriteTitles = false;
  bare.TitleColor = 0x00FF0000;  // no title row, no title colour
  bare.SheetName = Sjis("蔵書");

  // The last column is counted from 0: last_column 1 with last_line 2 gives the bordered range
  // A1:B3, and 0 with 3 gives A1:A4.
  const Case cases[] = {
      {"defaults, the check form's one column of three records",
       DefaultSettings(),
       0,
       3,
       {},
       Join(
           OpenCalls(),
           {"ActiveSheet.Range(\"A1:A1\").Text", "ActiveSheet.Range(\"A1:A4\").Borders.Weight := 2",
            "ActiveSheet.Range(\"A1:A4\").Borders.Color := 0x00000000",
            "ActiveSheet.Cells.Font.Size := 9", "ActiveSheet.Cells.Font.Name := \"Gothic\"",
            "ActiveSheet.Cells.Font.Color := 0x00000000", "ActiveSheet.Cells.EntireColumn.AutoFit",
            "ActiveSheet.Cells(1, 1).Select"})},
      {"everything set, a code column, the sheet name taken",
       all,
       1,
       2,
       {{"Range(\"A1:A1\")", "No."}, {"Range(\"B1:B1\")", "Count"}},
       Join(OpenCalls(), {"ActiveSheet.Range(\"A1:A1\").Text",
                          "ActiveSheet.Range(\"A2:A4\").NumberFormatLocal := \"@\"",
                          "ActiveSheet.Range(\"B1:B1\").Text",
                          "ActiveSheet.Range(\"A1:B3\").Borders.Weight := 4",
                          "ActiveSheet.Range(\"A1:B3\").Interior.Color := 0x00CCFFFF",
                          "ActiveSheet.Range(\"A1:B1\").Interior.Color := 0x00FF0000",
                          "ActiveSheet.Range(\"A1:B3\").Borders.Color := 0x000000FF",
                          "ActiveSheet.Cells.Font.Size := 12",
                          "ActiveSheet.Cells.Font.Name := \"Mincho\"",
                          "ActiveSheet.Cells.Font.Color := 0x00808080",
                          "ActiveSheet.Cells.Font.Bold := True",
                          "ActiveSheet.Cells.Font.Italic := True",
                          "ActiveSheet.Cells.Font.Strikethrough := True",
                          "Workbooks.Count",
                          "Workbooks(1).Name",  // "TMP$$$.CSV": taken
                          "Workbooks.Count",
                          "Workbooks(1).Name",  // "TMP$$$.CSV(2)": free
                          "ActiveSheet.Name := \"TMP$$$.CSV(2)\"",
                          "ActiveSheet.PageSetup.CenterHeader := \"&A\"",
                          "ActiveSheet.Cells(1, 1).Select"})},
      {"no borders, no titles, a free sheet name",
       bare,
       0,
       0,
       {{"Range(\"A1:A1\")", Sjis("コード.")}},
       Join(OpenCalls(),
            {"ActiveSheet.Range(\"A1:A1\").Text",
             "ActiveSheet.Range(\"A2:A2\").NumberFormatLocal := \"@\"",
             "ActiveSheet.Cells.Font.Size := 9", "ActiveSheet.Cells.Font.Name := \"Gothic\"",
             "ActiveSheet.Cells.Font.Color := 0x00000000", "Workbooks.Count", "Workbooks(1).Name",
             "ActiveSheet.Name := \"" + Sjis("蔵書") + "\"",
             "ActiveSheet.PageSetup.CenterHeader := \"&A\"",
             "ActiveSheet.Cells.EntireColumn.AutoFit", "ActiveSheet.Cells(1, 1).Select"})},
  };
  for (const Case& c : cases) {
    TFakeExcelServer server;
    // Only the ranges set here return a title when read.
    for (const auto& [range, text] : c.titles) server.SetRangeText(range, text);
    TExcelApplication app(server.CreateOleObject());
    app.Workbooks().Add();
    // The setup's calls are dropped, so only FormatSheet's calls are compared.
    server.ClearCalls();
    TRecordingProgress progress;
    EXPECT_TRUE(FormatSheet(app, c.settings, c.last_column, c.last_line, progress)) << c.what;
    EXPECT_EQ(server.Calls(), c.calls) << c.what;
    // Every case shows the same label with a maximum of 100 and a step of 10, steps 11 times, and
    // closes.
    EXPECT_EQ(progress.Log, (TCalls{"Show " + LoadingLabel() + " 100 10", "Close"})) << c.what;
    EXPECT_EQ(progress.Steps, 11) << c.what;
  }
}

TEST(FormatSheet, ClosesTheWorkbooksOfARunningApplication) {
  TFakeExcelServer server;
  server.SetRunning({"Sales.xls", "Book1"});
  TExcelApplication app(server.GetActiveOleObject());
  TRecordingProgress progress;
  EXPECT_TRUE(FormatSheet(app, DefaultSettings(), 0, 1, progress));
  // The two workbooks open before are closed, and only the CSV workbook is left.
  EXPECT_EQ(server.WorkbookNames(), (TCalls{"TMP$$$.CSV"}));
}

TEST(FormatSheet, AFailureEndsTheFormattingSilently) {
  struct Case {
    const char* fail_on;
    std::string last_call;  // the last call made
    bool completed;
  };
  // The first five failures end the formatting with false at the failing call; a failed title read
  // or a failed sheet naming is passed over, and the run ends at the selection of A1.
  const Case cases[] = {
      {"Workbooks.Open", "Workbooks.Open(\"/x/TMP$$$.CSV\", ReadOnly:=False)", false},
      {"ActiveSheet.Range(\"A1:B3\").Borders.Weight",
       "ActiveSheet.Range(\"A1:B3\").Borders.Weight := 2", false},
      {"ActiveSheet.Cells.Font.Name", "ActiveSheet.Cells.Font.Name := \"Gothic\"", false},
      {"Workbooks(1).Name", "Workbooks(1).Name", false},
      {"ActiveSheet.PageSetup.CenterHeader", "ActiveSheet.PageSetup.CenterHeader := \"&A\"", false},
      // Failures that are passed over: a column's title, the sheet's name.
      {"ActiveSheet.Range(\"A1:A1\").Text", "ActiveSheet.Cells(1, 1).Select", true},
      {"ActiveSheet.Name :=", "ActiveSheet.Cells(1, 1).Select", true},
  };
  for (const Case& c : cases) {
    TFakeExcelServer server;
    // B1 holds "No.", so the second column is marked as text; the completed cases check that this
    // still happens after A1 fails.
    server.SetRangeText("Range(\"B1:B1\")", "No.");
    server.FailOn(c.fail_on);
    TExcelApplication app(server.CreateOleObject());
    TRecordingProgress progress;
    TSheetSettings settings = DefaultSettings();
    // A sheet name is set, so the naming steps run.
    settings.SheetName = "Books";
    EXPECT_EQ(FormatSheet(app, settings, 1, 2, progress), c.completed) << c.fail_on;
    EXPECT_EQ(server.Calls().back(), c.last_call) << c.fail_on;
    // The progress window is closed even when formatting fails.
    EXPECT_EQ(progress.Log.back(), "Close") << c.fail_on;
    if (c.completed) {
      // The next column was still looked at and marked.
      const TCalls& calls = server.Calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(),
                          "ActiveSheet.Range(\"B2:B4\").NumberFormatLocal := \"@\""),
                calls.end())
          << c.fail_on;
    }
  }
}

TEST(CloseSpreadsheet, QuitsWhatItCreatedAndClosesTheWorkbookOtherwise) {
  struct Case {
    bool created_here;
    const char* fail_on;
    TCalls calls;
  };
  // DisplayAlerts := False comes first; an application created here is quit, otherwise only the
  // active workbook is closed; a failing call is passed over and the next one still runs.
  const Case cases[] = {
      {true, nullptr, {"DisplayAlerts := False", "Quit"}},
      {false, nullptr, {"DisplayAlerts := False", "ActiveWorkbook.Close"}},
      {true, "DisplayAlerts", {"DisplayAlerts := False", "Quit"}},
      {false, "ActiveWorkbook.Close", {"DisplayAlerts := False", "ActiveWorkbook.Close"}},
  };
  for (const Case& c : cases) {
    TFakeExcelServer server;
    server.SetRunning({"Book1"});
    if (c.fail_on != nullptr) server.FailOn(c.fail_on);
    TExcelApplication app(server.GetActiveOleObject());
    server.ClearCalls();
    EXPECT_NO_THROW(CloseSpreadsheet(app, c.created_here));
    EXPECT_EQ(server.Calls(), c.calls);
  }
}

TEST(ShowSheet, OrientationVisibilityAndTheRunningWindow) {
  struct Case {
    bool landscape;
    bool created_here;
    TCalls calls;
  };
  // Landscape gives Orientation 2 and portrait 1; WindowState := 1 is set only for an application
  // not created here.
  const Case cases[] = {
      {true, true, {"ActiveSheet.PageSetup.Orientation := 2", "Visible := True"}},
      {false,
       false,
       {"ActiveSheet.PageSetup.Orientation := 1", "Visible := True", "WindowState := 1"}},
  };
  for (const Case& c : cases) {
    TFakeExcelServer server;
    server.SetRunning({"TMP$$$.CSV"});
    TExcelApplication app(server.GetActiveOleObject());
    server.ClearCalls();
    ShowSheet(app, c.landscape, c.created_here);
    EXPECT_EQ(server.Calls(), c.calls);
  }
  TFakeExcelServer server;
  server.FailOn("Visible");
  TExcelApplication app(server.CreateOleObject());
  app.Workbooks().Add();
  // Unlike CloseSpreadsheet, ShowSheet lets a failed call out as EOleError.
  EXPECT_THROW(ShowSheet(app, false, true), platform::EOleError);
}

// The whole road with the real backend: lines built as the grid builds them,
// loaded, formatted and shown; the .xlsx file holds what the user should see.
TEST(FormatSheet, TheRealBackendWritesTheFormattedSheet) {
  kvltest::TempDir tmp;
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  // The lines are built with CsvLine, as the grid builds them, so " 書名 " is trimmed to its text.
  const std::string lines[] = {
      CsvLine({{true, "No."}, {true, Sjis(" 書名 ")}, {true, Sjis("備考")}}),
      CsvLine({{true, "00123"}, {true, Sjis("吾輩は猫である")}, {true, "say \"hi\", ok"}}),
      CsvLine({{true, "00045"}, {true, Sjis("ソフト")}, {true, "line1\r\nline2"}}),
  };
  std::string csv;
  for (const std::string& line : lines) csv += line + "\r\n";
  kvltest::WriteFileBytes(tmp.File("TMP$$$.CSV"), csv);

  std::vector<std::string> opened;
  auto server = platform::NewXlsxExcelServer([&] {
    return platform::TSpreadsheetProgram{"test", [&](const std::string& path) {
                                           opened.push_back(path);
                                           return true;
                                         }};
  });
  TExcelApplication app(server->CreateOleObject());
  app.Workbooks().Add();
  TSheetSettings settings;
  // The backend reads the path in CP932, as the grid stores it.
  settings.CsvPath = platform::Utf8ToCp932(tmp.File("TMP$$$.CSV"));
  settings.SheetName = Sjis("蔵書");
  settings.SheetFont = {Sjis("ＭＳ Ｐゴシック"), 11, 0, false, false, false};
  settings.TitleColor = 0x00C0C0C0;
  TRecordingProgress progress;
  // last_column 2 covers the three columns, counted from 0.
  ASSERT_TRUE(FormatSheet(app, settings, 2, 2, progress));
  ShowSheet(app, /*landscape=*/true, /*created_here=*/true);

  ASSERT_EQ(opened.size(), 1u);
  // The recorded path is CP932 and is converted before the file is opened.
  kvltest::TXlsxFile x(platform::Cp932ToUtf8(opened[0]));
  EXPECT_EQ(x.SheetName(), "蔵書");
  EXPECT_EQ(x.CellText("B1"), "書名");
  EXPECT_EQ(x.CellText("A2"), "00123");
  // The "No." title makes A2 text, so "00123" keeps its zeros.
  EXPECT_EQ(x.CellNumberFormat("A2"), "@");
  EXPECT_EQ(x.CellText("B2"), "吾輩は猫である");
  EXPECT_EQ(x.CellText("C2"), "say \"hi\", ok");
  // The CRLF inside the value becomes a single LF in the cell.
  EXPECT_EQ(x.CellText("C3"), "line1\nline2");
  EXPECT_NE(x.CellFill("A1").find("FFC0C0C0"), std::string::npos);
  // The title colour fills row 1 only; the data cells have no solid fill.
  EXPECT_EQ(x.CellFill("A2").find("solid"), std::string::npos);
  EXPECT_NE(x.CellBorder("C3").find("style=\"thin\""), std::string::npos);
  EXPECT_NE(x.CellFont("C3").find("ＭＳ Ｐゴシック"), std::string::npos);
  // After column fit, the second column is wider than the first.
  EXPECT_GT(x.ColumnWidth(2).value_or(0), x.ColumnWidth(1).value_or(0));
  EXPECT_NE(x.SheetXml().find("orientation=\"landscape\""), std::string::npos);
  // The "&A" header lands in the center section and is stored escaped in the sheet XML.
  EXPECT_NE(x.SheetXml().find("&amp;C&amp;A"), std::string::npos);
}

}  // namespace
}  // namespace kvlchk
