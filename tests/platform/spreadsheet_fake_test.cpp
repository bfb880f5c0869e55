// The recording spreadsheet fake: what it writes down for each call, how it
// plays the application's state, and the failures a test can arm.
#include "platform/spreadsheet_fake.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using TCalls = std::vector<std::string>;

TEST(FakeExcel, RecordsEveryCallAsItReads) {
  TFakeExcelServer server;
  // The server logs each call made through the wrapper types as a line in the application's own
  // call syntax, so a whole session can be compared with one list.
  TExcelApplication app(server.CreateOleObject());
  app.Workbooks().Add();
  app.Workbooks().Open("/tmp/dir/TMP$$$.CSV", false);
  TExcelWorksheet sheet = app.ActiveSheet();
  sheet.Range("A1:A1").Text();
  sheet.Range("A2:A5").SetNumberFormatLocal("@");
  // kXlThin is logged as its value 2, and colours are logged as eight hex digits (0xFF becomes
  // 0x000000FF).
  sheet.Range("A1:B3").Borders().SetWeight(kXlThin);
  sheet.Range("A1:B3").Borders().SetColor(0xFF);
  sheet.Range("A1:B1").Interior().SetColor(0x00FFCC99);
  TExcelFont font = sheet.Cells().Font();
  font.SetSize(10.5);
  // The quote inside the font name appears doubled in the log, the way string literals in that
  // syntax escape quotes.
  font.SetName("Say \"x\"");
  font.SetColor(0);
  font.SetBold(true);
  font.SetItalic(false);
  font.SetStrikethrough(true);
  sheet.SetName("Books");
  sheet.Name();
  sheet.PageSetup().SetCenterHeader("&A");
  sheet.PageSetup().SetOrientation(kXlLandscape);
  sheet.Cells().EntireColumn().AutoFit();
  sheet.Cells(1, 1).Select();
  app.Workbooks().Count();
  // Item(2) is logged as Workbooks(2), not Workbooks.Item(2).
  app.Workbooks().Item(2).Name();
  app.SetVisible(true);
  app.SetWindowState(1);
  app.SetDisplayAlerts(false);
  app.ActiveWorkbook().Close();
  app.Quit();
  // The log starts with CreateOleObject, so creating the object is part of the recorded order too.
  EXPECT_EQ(server.Calls(), (TCalls{"CreateOleObject",
                                    "Workbooks.Add",
                                    "Workbooks.Open(\"/tmp/dir/TMP$$$.CSV\", ReadOnly:=False)",
                                    "ActiveSheet.Range(\"A1:A1\").Text",
                                    "ActiveSheet.Range(\"A2:A5\").NumberFormatLocal := \"@\"",
                                    "ActiveSheet.Range(\"A1:B3\").Borders.Weight := 2",
                                    "ActiveSheet.Range(\"A1:B3\").Borders.Color := 0x000000FF",
                                    "ActiveSheet.Range(\"A1:B1\").Interior.Color := 0x00FFCC99",
                                    "ActiveSheet.Cells.Font.Size := 10.5",
                                    "ActiveSheet.Cells.Font.Name := \"Say \"\"x\"\"\"",
                                    "ActiveSheet.Cells.Font.Color := 0x00000000",
                                    "ActiveSheet.Cells.Font.Bold := True",
                                    "ActiveSheet.Cells.Font.Italic := False",
                                    "ActiveSheet.Cells.Font.Strikethrough := True",
                                    "ActiveSheet.Name := \"Books\"",
                                    "ActiveSheet.Name",
                                    "ActiveSheet.PageSetup.CenterHeader := \"&A\"",
                                    "ActiveSheet.PageSetup.Orientation := 2",
                                    "ActiveSheet.Cells.EntireColumn.AutoFit",
                                    "ActiveSheet.Cells(1, 1).Select",
                                    "Workbooks.Count",
                                    "Workbooks(2).Name",
                                    "Visible := True",
                                    "WindowState := 1",
                                    "DisplayAlerts := False",
                                    "ActiveWorkbook.Close",
                                    "Quit"}));
  // Besides the log, the server keeps state that calls change: Quit sets HasQuit and the Visible
  // setter sets Visible.
  EXPECT_TRUE(server.HasQuit());
  EXPECT_TRUE(server.Visible());
}

TEST(FakeExcel, PlaysTheWorkbooksAndTheSheetName) {
  TFakeExcelServer server;
  // Before SetRunning no instance exists, so GetActiveOleObject gives null.
  EXPECT_EQ(server.GetActiveOleObject(), nullptr);
  server.SetRunning({"Sales.xls", "Book1"});
  TExcelApplication app(server.GetActiveOleObject());
  EXPECT_EQ(app.Workbooks().Count(), 2);
  EXPECT_EQ(app.Workbooks().Item(1).Name(), "Sales.xls");
  // The active workbook is the last of the running names.
  EXPECT_EQ(app.ActiveWorkbook().Name(), "Book1");
  app.Workbooks().Add();
  // Add appends one more workbook entry, here named Book1 again.
  EXPECT_EQ(server.WorkbookNames(), (TCalls{"Sales.xls", "Book1", "Book1"}));
  app.Workbooks().Close();
  EXPECT_TRUE(server.WorkbookNames().empty());
  // Closing the collection leaves no workbook, so even reading the active sheet's name throws
  // EOleError.
  EXPECT_THROW(app.ActiveSheet().Name(), EOleError);  // no workbook, no sheet
  app.Workbooks().Open("/x/TMP$$$.CSV", false);
  // Opening a file names the sheet after the file without its extension, while the workbook keeps
  // the full file name.
  EXPECT_EQ(app.ActiveSheet().Name(), "TMP$$$");
  app.ActiveSheet().SetName("Books");
  EXPECT_EQ(server.SheetName(), "Books");
  EXPECT_EQ(app.Workbooks().Item(1).Name(), "TMP$$$.CSV");
  EXPECT_THROW(app.Workbooks().Item(2).Name(), EOleError);
  EXPECT_EQ(app.ActiveSheet().Range("A1:A1").Text(), "");
  // SetRangeText is keyed by the range expression as it appears in the log.
  server.SetRangeText("Range(\"A1:A1\")", "No.");
  EXPECT_EQ(app.ActiveSheet().Range("A1:A1").Text(), "No.");
  app.Quit();
  // After Quit every further call throws, and no active instance remains.
  EXPECT_THROW(app.Workbooks().Count(), EOleError);
  EXPECT_EQ(server.GetActiveOleObject(), nullptr);
}

TEST(FakeExcel, FailsTheArmedCallsOnly) {
  TFakeExcelServer server;
  // The armed text matches both Borders calls below. The count 2 makes only the second match fail.
  server.FailOn("ActiveSheet.Range(\"A1:B3\").Borders", 2);
  // With no count, the first matching call fails.
  server.FailOn("Visible := True");
  TExcelApplication app(server.CreateOleObject());
  app.Workbooks().Add();
  TExcelRange range = app.ActiveSheet().Range("A1:B3");
  range.Borders().SetWeight(2);                          // first match passes
  EXPECT_THROW(range.Borders().SetColor(0), EOleError);  // second fails
  // An armed failure fires once; the same call then succeeds.
  range.Borders().SetColor(0);                           // spent
  EXPECT_THROW(app.SetVisible(true), EOleError);
  // A failed setter leaves the server's state unchanged.
  EXPECT_FALSE(server.Visible());
  app.SetVisible(true);
  EXPECT_TRUE(server.Visible());
  // Seven calls are logged: CreateOleObject, Workbooks.Add, Weight, the failed Color, Color, the
  // failed Visible and Visible. Range alone adds nothing.
  EXPECT_EQ(server.Calls().size(), 7u);  // failed calls are recorded too

  // SetNotInstalled makes creation throw with kOleClassNotRegistered, and the attempt is still
  // logged.
  server.SetNotInstalled();
  try {
    server.CreateOleObject();
    FAIL() << "created although not installed";
  } catch (const EOleError& e) {
    EXPECT_EQ(e.ErrorCode(), kOleClassNotRegistered);
  }
  EXPECT_EQ(server.Calls().back(), "CreateOleObject");
}

}  // namespace
}  // namespace platform
