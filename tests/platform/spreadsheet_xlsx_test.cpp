// The real spreadsheet backend: an application object that loads the grid's
// CSV file, takes the formatting calls and, made visible, writes an .xlsx
// file and hands it to the spreadsheet program (here a stand-in that notes
// the file). The file is read back through its zip container.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/spreadsheet.h"
#include "platform/spreadsheet_address.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_reader.h"

namespace platform {
namespace {

using kvltest::TempDir;
using kvltest::TXlsxFile;

// A server whose spreadsheet program notes the files it is asked to open.
struct TTestServer {
  std::vector<std::string> Opened;  // CP932 paths
  bool ProgramStarts = true;
  // The server calls this factory to find a spreadsheet program; the program it returns records
  // each CP932 path it is asked to open, or reports failure while ProgramStarts is false, so tests
  // can make the start fail and then succeed.
  std::unique_ptr<TExcelServer> Server = NewXlsxExcelServer([this] {
    return TSpreadsheetProgram{"test program", [this](const std::string& path) {
                                 if (!ProgramStarts) return false;
                                 Opened.push_back(path);
                                 return true;
                               }};
  });
  TExcelApplication Create() { return TExcelApplication(Server->CreateOleObject()); }
};

// The grid's intermediate file: every value quoted, quotes doubled, CR LF.
// Column 1 holds codes (its title ends with "."), column 3 numbers.
std::string GridCsv() {
  // Row 4 holds the edge cases: a code without leading zeros, an empty title and the number "1.50"
  // with a trailing zero. The last field of rows 2 and 3 carries a doubled quote, a comma and an
  // embedded CR LF inside quotes.
  return Sjis(
      "\"No.\",\"書名\",\"冊数\",\"備考\"\r\n"
      "\"00123\",\"吾輩は猫である\",\"5\",\"say \"\"hi\"\", ok\"\r\n"
      "\"00045\",\"ソフト\",\"12\",\"line1\r\nline2\"\r\n"
      "\"7\",\"\",\"1.50\",\"\"\r\n");
}

// Writes `bytes` as the file `name` (UTF-8) in `dir`; returns its CP932 path.
std::string WriteCsv(const TempDir& dir, const std::string& name, const std::string& bytes) {
  // The file is written under its UTF-8 name, but the application's calls take CP932 paths, so the
  // converted path is what callers pass to Open.
  kvltest::WriteFileBytes(dir.File(name), bytes);
  return Utf8ToCp932(dir.File(name));
}

// Every copy leaves its workbook in a new directory for the spreadsheet
// program; the next copy through the same server removes the earlier ones.
TEST(XlsxExcel, EachCopyRemovesTheDirectoriesOfTheEarlierOnes) {
  TempDir tmp;
  // Pointing TMPDIR at the test directory puts each workbook directory inside it, so the test can
  // check where the directories go and the TempDir removes any that are left.
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string csv = WriteCsv(tmp, "list.csv", GridCsv());
  TTestServer test;
  std::vector<std::string> dirs;
  for (int copy = 0; copy < 3; ++copy) {
    TExcelApplication app = test.Create();
    app.Workbooks().Add();
    app.Workbooks().Close();
    app.Workbooks().Open(csv, false);
    app.SetVisible(true);
    ASSERT_EQ(test.Opened.size(), static_cast<std::size_t>(copy + 1));
    const std::string path = Cp932ToUtf8(test.Opened.back());
    // Keeps the directory that holds the workbook, the part of the path before its last slash, to
    // check later that the next copy removed it.
    dirs.push_back(path.substr(0, path.rfind('/')));
    EXPECT_TRUE(FileExists(test.Opened.back())) << copy;
    for (int earlier = 0; earlier < copy; ++earlier) {
      EXPECT_FALSE(DirExists(Utf8ToCp932(dirs[static_cast<std::size_t>(earlier)])))
          << copy << " " << earlier;
    }
  }
  // Two copies must not share a directory; otherwise the removal check would pass only because the
  // directory was reused.
  EXPECT_NE(dirs[0], dirs[1]);
}

TEST(XlsxExcel, NoRunningApplicationAndNoneWithoutAProgram) {
  std::unique_ptr<TExcelServer> server =
      NewXlsxExcelServer([] { return std::optional<TSpreadsheetProgram>(); });
  EXPECT_EQ(server->GetActiveOleObject(), nullptr);
  try {
    server->CreateOleObject();
    FAIL() << "created without a spreadsheet program";
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode(), kOleClassNotRegistered);
  }
}

TEST(XlsxExcel, WritesTheFormattedSheetWhenMadeVisible) {
  TempDir tmp;
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string csv = WriteCsv(tmp, "蔵書 一覧.csv", GridCsv());
  TTestServer test;
  TExcelApplication app = test.Create();

  // The grid's calls, in its order.
  app.Workbooks().Add();
  app.Workbooks().Close();
  app.Workbooks().Open(csv, false);
  TExcelWorksheet sheet = app.ActiveSheet();
  // The sheet takes its name from the file name without ".csv", and the workbook keeps the full
  // file name.
  EXPECT_EQ(sheet.Name(), Sjis("蔵書 一覧"));
  EXPECT_EQ(app.Workbooks().Item(1).Name(), Sjis("蔵書 一覧.csv"));
  EXPECT_EQ(sheet.Range("A1:A1").Text(), "No.");
  // "1.50" is read as the number 1.5, so the shown text drops the trailing zero, while "No." stays
  // text.
  EXPECT_EQ(sheet.Range("C4:C4").Text(), "1.5");
  // The range reaches row 5, one row past the data, so every code row, including "7", is formatted
  // as text.
  sheet.Range("A2:A5").SetNumberFormatLocal("@");
  sheet.Range("A1:D4").Borders().SetWeight(kXlThin);
  sheet.Range("A1:D1").Interior().SetColor(0x00FFCC99);
  sheet.Range("A1:D4").Borders().SetColor(0x000000FF);
  TExcelFont font = sheet.Cells().Font();
  font.SetSize(9);
  font.SetName(Sjis("ＭＳ Ｐゴシック"));
  font.SetColor(0x00800000);
  font.SetBold(true);
  sheet.SetName(Sjis("蔵書"));
  sheet.PageSetup().SetCenterHeader("&A");
  sheet.Cells().EntireColumn().AutoFit();
  sheet.Cells(2, 2).Select();
  sheet.PageSetup().SetOrientation(kXlLandscape);
  // Formatting calls only change the in-memory sheet; nothing is written or opened until the
  // application is made visible.
  EXPECT_TRUE(test.Opened.empty());
  app.SetVisible(true);
  EXPECT_TRUE(app.Visible());

  ASSERT_EQ(test.Opened.size(), 1u);
  const std::string path = Cp932ToUtf8(test.Opened[0]);
  // The workbook goes into a fresh directory under TMPDIR whose name starts with "kvlchk-xlsx-".
  EXPECT_EQ(path.rfind(tmp.path() + "/kvlchk-xlsx-", 0), 0u) << path;
  // The file is named after the workbook's CSV name, not after the sheet, which was renamed to
  // "蔵書".
  EXPECT_EQ(path.substr(path.rfind('/')), "/蔵書 一覧.xlsx");

  TXlsxFile x(path);
  EXPECT_EQ(x.SheetName(), "蔵書");
  // Codes keep their zeros as text; numbers elsewhere stay numbers.
  EXPECT_EQ(x.CellText("A2"), "00123");
  EXPECT_FALSE(x.IsNumber("A2"));
  EXPECT_EQ(x.CellNumberFormat("A2"), "@");
  // A4 came in as a number, but the "@" format set on A2:A5 turns it into the text "7".
  EXPECT_EQ(x.CellText("A4"), "7");
  EXPECT_FALSE(x.IsNumber("A4"));
  // A1 lies outside A2:A5 and keeps the default format.
  EXPECT_EQ(x.CellNumberFormat("A1"), "General");
  EXPECT_TRUE(x.IsNumber("C2"));
  EXPECT_EQ(x.CellText("C2"), "5");
  EXPECT_TRUE(x.IsNumber("C4"));
  EXPECT_EQ(std::stod(x.CellText("C4")), 1.5);
  EXPECT_EQ(x.CellText("B1"), "書名");
  EXPECT_EQ(x.CellText("B2"), "吾輩は猫である");
  EXPECT_EQ(x.CellText("B3"), "ソフト");
  EXPECT_EQ(x.CellText("D2"), "say \"hi\", ok");
  EXPECT_EQ(x.CellText("D3"), "line1\nline2");
  // Empty fields inside the range are there for their borders.
  ASSERT_FALSE(x.Cell("B4").empty());
  EXPECT_EQ(x.CellText("B4"), "");
  // The border colour 0x000000FF is BGR with red in its low byte, so it becomes RGB FF0000 with
  // alpha FF.
  EXPECT_NE(x.CellBorder("B4").find("<left style=\"thin\"><color rgb=\"FFFF0000\"/>"),
            std::string::npos)
      << x.CellBorder("B4");

  // Font of every cell, colours turned from BGR into RGB.
  const std::string title_font = x.CellFont("A1");
  EXPECT_NE(title_font.find("<b/>"), std::string::npos) << title_font;
  EXPECT_NE(title_font.find("<sz val=\"9\"/>"), std::string::npos) << title_font;
  // The font colour 0x00800000 has 0x80 in its blue byte, which becomes 000080 in RGB.
  EXPECT_NE(title_font.find("<color rgb=\"FF000080\"/>"), std::string::npos) << title_font;
  EXPECT_NE(title_font.find("<name val=\"ＭＳ Ｐゴシック\"/>"), std::string::npos) << title_font;
  // The font was set on Cells(), so the last data cell, D3, gets the same font as the title.
  EXPECT_EQ(x.CellFont("D3"), title_font);
  // The title row alone has the interior colour.
  EXPECT_NE(x.CellFill("C1").find("<patternFill patternType=\"solid\"><fgColor rgb=\"FF99CCFF\"/>"),
            std::string::npos)
      << x.CellFill("C1");
  EXPECT_EQ(x.CellFill("C2").find("solid"), std::string::npos) << x.CellFill("C2");

  // AutoFit: the widest shown text of each column, at 9 points in bold.
  ASSERT_TRUE(x.ColumnWidth(1) && x.ColumnWidth(2) && x.ColumnWidth(3) && x.ColumnWidth(4));
  // 吾輩は猫である has seven full-width characters, counted as 14 widths. The count is scaled from 11 to
  // 9 points, by 1.1 for bold, plus one for the margin, giving about 13.6; the result may differ
  // by up to 1.
  EXPECT_NEAR(*x.ColumnWidth(2), 14 * 9.0 / 11 * 1.1 + 1, 1.0);  // 吾輩は猫である
  EXPECT_NEAR(*x.ColumnWidth(1), 5 * 9.0 / 11 * 1.1 + 1, 1.0);   // 00123
  // AutoFit sets widths only for columns that hold data; column 5 has none.
  EXPECT_FALSE(x.ColumnWidth(5));

  const std::string xml = x.SheetXml();
  EXPECT_NE(xml.find("orientation=\"landscape\""), std::string::npos);
  // The center header "&A" is written with the "&C" section prefix.
  EXPECT_EQ(kvltest::XmlText(kvltest::XmlElements(xml, "oddHeader").at(0)), "&C&A");
  // Cells takes (row, column), so Cells(2, 2) selects B2.
  EXPECT_EQ(kvltest::XmlAttribute(kvltest::XmlElements(xml, "selection").at(0), "sqref"), "B2");

  // Shown workbooks are not shown again.
  app.SetVisible(true);
  // A second SetVisible neither writes the file again nor hands it to the program again.
  EXPECT_EQ(test.Opened.size(), 1u);
}

TEST(XlsxExcel, AnEmptyAddedWorkbookIsWrittenUnderItsName) {
  TempDir tmp;
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  TTestServer test;
  TExcelApplication app = test.Create();
  app.Workbooks().Add();
  app.Workbooks().Add();
  EXPECT_EQ(app.Workbooks().Count(), 2);
  EXPECT_EQ(app.Workbooks().Item(1).Name(), "Book1");
  // Added workbooks are numbered Book1, Book2 in order, and the last one added is active.
  EXPECT_EQ(app.ActiveWorkbook().Name(), "Book2");
  app.ActiveWorkbook().Close();
  // Closing the active workbook makes the remaining one active again.
  EXPECT_EQ(app.ActiveWorkbook().Name(), "Book1");
  EXPECT_EQ(app.ActiveSheet().Name(), "Sheet1");
  app.SetVisible(true);
  ASSERT_EQ(test.Opened.size(), 1u);
  TXlsxFile x(Cp932ToUtf8(test.Opened[0]));
  EXPECT_EQ(x.SheetName(), "Sheet1");
  // An empty workbook is still written, with its default sheet and no cell elements.
  EXPECT_TRUE(kvltest::XmlElements(x.SheetXml(), "c").empty());
}

TEST(XlsxExcel, AProgramThatDoesNotStartIsAFailure) {
  TempDir tmp;
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  TTestServer test;
  test.ProgramStarts = false;
  TExcelApplication app = test.Create();
  app.Workbooks().Add();
  // The failed start leaves the application invisible. The same workbook is written and opened
  // once the program starts on the next call.
  EXPECT_THROW(app.SetVisible(true), EOleError);
  EXPECT_FALSE(app.Visible());
  test.ProgramStarts = true;
  app.SetVisible(true);
  EXPECT_EQ(test.Opened.size(), 1u);
}

TEST(XlsxExcel, RefusesWhatTheApplicationRefuses) {
  TempDir tmp;
  const std::string csv = WriteCsv(tmp, "a.csv", "\"1\",\"2\"\r\n");
  TTestServer test;
  TExcelApplication app = test.Create();

  // Nothing open: there is no active sheet or workbook.
  EXPECT_THROW(app.ActiveSheet().Name(), EOleError);
  EXPECT_THROW(app.ActiveSheet().Range("A1").Text(), EOleError);
  EXPECT_THROW(app.ActiveSheet().Cells().Font().SetSize(10), EOleError);
  EXPECT_THROW(app.ActiveWorkbook().Close(), EOleError);
  EXPECT_THROW(app.Workbooks().Item(1).Name(), EOleError);
  // A missing file and a directory are both refused, and neither leaves a workbook behind, as the
  // count of 0 shows.
  EXPECT_THROW(app.Workbooks().Open(Utf8ToCp932(tmp.File("missing.csv")), false), EOleError);
  EXPECT_THROW(app.Workbooks().Open(Utf8ToCp932(tmp.path()), false), EOleError);
  EXPECT_EQ(app.Workbooks().Count(), 0);

  app.Workbooks().Open(csv, false);
  // Opening the same file again would make a second workbook with the same name, so it is refused.
  EXPECT_THROW(app.Workbooks().Open(csv, false), EOleError);  // same name twice
  EXPECT_THROW(app.Workbooks().Item(2).Name(), EOleError);
  TExcelWorksheet sheet = app.ActiveSheet();
  // Each entry pairs a label with a call the application refuses: an out-of-range weight, colour,
  // size or orientation; an empty font name or format; an over-long header or sheet name; a sheet
  // name containing ":"; a bad address or cell; and AutoFit on a plain range.
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"weight 3", [&] { sheet.Range("A1:B1").Borders().SetWeight(3); }},
      {"weight 0", [&] { sheet.Range("A1:B1").Borders().SetWeight(0); }},
      {"NoColor", [&] { sheet.Range("A1:B1").Interior().SetColor(0x1FFFFFFF); }},
      {"border colour", [&] { sheet.Range("A1:B1").Borders().SetColor(0x01000000); }},
      {"font colour", [&] { sheet.Cells().Font().SetColor(0x80000008); }},
      {"size 0", [&] { sheet.Cells().Font().SetSize(0); }},
      {"size 410", [&] { sheet.Cells().Font().SetSize(410); }},
      {"empty font", [&] { sheet.Cells().Font().SetName(""); }},
      {"orientation", [&] { sheet.PageSetup().SetOrientation(3); }},
      {"header", [&] { sheet.PageSetup().SetCenterHeader(std::string(254, 'h')); }},
      {"sheet name", [&] { sheet.SetName("a:b"); }},
      {"long name", [&] { sheet.SetName(std::string(32, 'n')); }},
      {"format", [&] { sheet.Range("A1").SetNumberFormatLocal(""); }},
      {"address", [&] { sheet.Range("Z0").Text(); }},
      {"cell", [&] { sheet.Cells(0, 1).Select(); }},
      {"AutoFit", [&] { sheet.Range("A1:B2").AutoFit(); }},
  };
  for (const auto& [what, call] : refused) EXPECT_THROW(call(), EOleError) << what;
  // None of the refused calls changed the sheet, which keeps the name of a.csv without its
  // extension.
  EXPECT_EQ(sheet.Name(), "a");
}

TEST(XlsxExcel, RefusesAFileWiderThanASheet) {
  TempDir tmp;
  std::string line;
  // The loop runs kSheetColumns + 1 times, so the line has one field more than a sheet has
  // columns.
  for (int i = 0; i <= kSheetColumns; ++i) line += "\"x\",";
  // Turns the last trailing comma into the line end.
  line.back() = '\n';
  const std::string csv = WriteCsv(tmp, "wide.csv", line);
  TTestServer test;
  TExcelApplication app = test.Create();
  EXPECT_THROW(app.Workbooks().Open(csv, false), EOleError);
  EXPECT_EQ(app.Workbooks().Count(), 0);
}

TEST(XlsxExcel, NothingWorksAfterQuit) {
  TTestServer test;
  TExcelApplication app = test.Create();
  app.Workbooks().Add();
  app.SetDisplayAlerts(false);
  app.Quit();
  const std::function<void()> calls[] = {[&] { app.Workbooks().Count(); },
                                         [&] { app.SetVisible(true); },
                                         [&] { app.ActiveSheet().Name(); }, [&] { app.Quit(); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "a call succeeded after Quit";
    } catch (const EOleError& e) {
      // Once the application has quit, every call fails with kOleDisconnected, including a second
      // Quit.
      EXPECT_EQ(e.ErrorCode(), kOleDisconnected);
    }
  }
}

// With LibreOffice installed, the program itself reads the written file back
// (converted to its flat XML format): the sheet name, the codes kept as text
// with their zeros, the numbers as numbers and the Japanese texts survive.
TEST(XlsxExcel, LibreOfficeReadsTheWrittenFile) {
  const char* soffice = nullptr;
  for (const char* candidate : {"/usr/bin/soffice", "/usr/bin/libreoffice"}) {
    // The loop does not stop at the first match, so when both paths are executable the later
    // candidate is used.
    if (::access(candidate, X_OK) == 0) soffice = candidate;
  }
  if (soffice == nullptr) GTEST_SKIP() << "LibreOffice is not installed";

  TempDir tmp;
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string csv = WriteCsv(tmp, "books.csv", GridCsv());
  TTestServer test;
  TExcelApplication app = test.Create();
  app.Workbooks().Open(csv, false);
  app.ActiveSheet().Range("A2:A5").SetNumberFormatLocal("@");
  app.ActiveSheet().Range("A1:D4").Borders().SetWeight(kXlThin);
  app.ActiveSheet().Cells().EntireColumn().AutoFit();
  app.ActiveSheet().SetName(Sjis("蔵書"));
  app.SetVisible(true);
  ASSERT_EQ(test.Opened.size(), 1u);

  const std::string out = tmp.File("out");
  // A user profile inside the test directory keeps the headless conversion away from any existing
  // profile. The path is quoted because workbook names may contain spaces.
  const std::string command = std::string(soffice) + " --headless -env:UserInstallation=file://" +
                              tmp.path() + "/profile --convert-to fods --outdir " + out + " '" +
                              Cp932ToUtf8(test.Opened[0]) + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The converted file takes the workbook's base name with the .fods extension.
  const std::string back = kvltest::ReadFileBytes(out + "/books.fods");
  // The opening tag of the cell whose paragraph is `text`.
  auto cell_of = [&](const std::string& text) {
    // The search matches a whole paragraph, so "7" does not match inside "00123" or other longer
    // text.
    const std::size_t at = back.find("<text:p>" + text + "</text:p>");
    if (at == std::string::npos) return std::string("<none>");
    // Searches back from the paragraph to the tag that opens its cell and returns that tag up to
    // its closing ">", where the value type is stated.
    const std::size_t open = back.rfind("<table:table-cell", at);
    return back.substr(open, back.find('>', open) - open);
  };
  EXPECT_NE(back.find("<table:table table:name=\"蔵書\""), std::string::npos);
  EXPECT_NE(cell_of("00123").find("office:value-type=\"string\""), std::string::npos);
  EXPECT_NE(cell_of("7").find("office:value-type=\"string\""), std::string::npos);
  EXPECT_NE(cell_of("5").find("office:value-type=\"float\" office:value=\"5\""), std::string::npos);
  EXPECT_NE(cell_of("1.5").find("office:value-type=\"float\" office:value=\"1.5\""),
            std::string::npos);
  EXPECT_NE(cell_of("吾輩は猫である").find("office:value-type=\"string\""), std::string::npos);
  EXPECT_NE(cell_of("line1").find("office:value-type=\"string\""), std::string::npos);
  // The line break inside D3 becomes a second paragraph in the same cell.
  EXPECT_NE(back.find("<text:p>line2</text:p>"), std::string::npos);
}

}  // namespace
}  // namespace platform
