// The grid's copies: CopyCsvFile's file, results, messages, progress window
// and cancel; CopyExcel's call sequence against the recording fake and its
// failures; UsingSet; DefaultCsvPath.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/LibXGrid.h"
#include "app/LibXGridProgress.h"
#include "base/database_error.h"
#include "platform/directories.h"
#include "platform/fault_file_system.h"
#include "platform/spreadsheet_fake.h"
#include "tests/app/csv_read_back.h"
#include "tests/app/grid_fixture.h"
#include "tests/support/scoped_env.h"

namespace kvlchk {
namespace {

using platform::Sjis;
using TCalls = std::vector<std::string>;

// The progress window on the screen now, if any.
TProgressWindow* ShownProgressWindow() {
  // Each top-level widget is checked; the cast assumes that only the progress window carries this
  // object name.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "LibXGridProgress" && w->isVisible()) {
      return static_cast<TProgressWindow*>(w);
    }
  }
  // Null when no progress window is visible; the tests use this to check that each copy took its
  // window down, whichever way it ended.
  return nullptr;
}

class CopyCsvTest : public ::testing::Test, public kvltest::GridFixture {
 protected:
  // Requires exactly one dialog: an error with only an OK button. A failed size check returns from
  // this helper only, and the calling test goes on.
  void ExpectOneError(const std::string& message) {
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].msg, message);
    EXPECT_EQ(Dialogs.Shown[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
  }
};

TEST_F(CopyCsvTest, WritesTheTitleAndAQuotedLinePerRecord) {
  // Three records are numbered from 12345.
  Fill(3, 12345);
  // The cursor is moved to the third record, yet all three records are written, so the copy does
  // not start from the cursor.
  ds.MoveBy(2);
  // The result counts written lines: one title line plus three records gives 4.
  EXPECT_EQ(grid.CopyCsvFile(), 4);
  const std::string title = "\"" + Sjis("図書登録番号") + "\"";
  // Every value is in double quotes and every line ends in CRLF, the last one included.
  EXPECT_EQ(CsvBytes(), title + "\r\n\"12345\"\r\n\"12346\"\r\n\"12347\"\r\n");
  EXPECT_EQ(grid.CsvLineCount, 4);
  EXPECT_EQ(grid.CsvLines,
            (std::vector<std::string>{title, "\"12345\"", "\"12346\"", "\"12347\""}));
  EXPECT_EQ(ds.RecNo(), 1);  // back on the first record
  EXPECT_TRUE(Dialogs.Shown.empty());
  EXPECT_EQ(ShownProgressWindow(), nullptr);

  // Without titles the count drops to 3, and the file holds only the record lines, so it is
  // rewritten rather than appended to.
  grid.WriteTitles = false;
  EXPECT_EQ(grid.CopyCsvFile(), 3);
  EXPECT_EQ(CsvBytes(), "\"12345\"\r\n\"12346\"\r\n\"12347\"\r\n");
}

TEST_F(CopyCsvTest, AClosedDatasetHasNoDataToCopy) {
  // The fixture's dataset is never filled here, so it is closed: the copy answers 0 and creates no
  // file.
  EXPECT_EQ(grid.CopyCsvFile(), 0);
  ExpectOneError(Sjis("出力するデータがありません。"));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("TMP$$$.CSV")));
  EXPECT_EQ(ShownProgressWindow(), nullptr);
  // An edit in progress is no browsing either; without messages nothing shows.
  Fill(2);
  // The dataset is put in its edit state.
  ds.Edit();
  grid.ShowMessages = false;
  // Cleared so that the check below sees only this copy's dialogs.
  Dialogs.Shown.clear();
  EXPECT_EQ(grid.CopyCsvFile(), 0);
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(CopyCsvTest, AnEmptyDatasetGivesTheTitleLineOnly) {
  // Unlike a closed dataset, an open empty one still counts as data: the title is written and the
  // copy answers 1.
  Fill(0);
  EXPECT_EQ(grid.CopyCsvFile(), 1);
  EXPECT_EQ(CsvBytes(), "\"" + Sjis("図書登録番号") + "\"\r\n");
}

TEST_F(CopyCsvTest, AFileThatCannotBeCreatedIsReported) {
  Fill(2);
  // The directory "missing" is never created, so creating the file fails.
  grid.CsvPath = platform::Utf8ToCp932(tmp.File("missing/TMP$$$.CSV"));
  EXPECT_EQ(grid.CopyCsvFile(), 0);
  ExpectOneError(Sjis("ＣＳＶファイルが作成できません。"));
  EXPECT_EQ(ShownProgressWindow(), nullptr);
  // The grid is enabled again after the failed creation.
  EXPECT_TRUE(grid.isEnabled());
}

TEST_F(CopyCsvTest, QuotesAreDoubledAndAHiddenFirstColumnLeavesItsComma) {
  kvltest::TMemDataSet books;
  books.FieldDefs().Add("SNo", dataset::ftAutoInc);
  books.FieldDefs().Add("Title", dataset::ftString, 40);
  books.FieldDefs().Add("Note", dataset::ftString, 40);
  books.Open();
  // The values hold a quote and a comma, surrounding spaces, a double-byte character before a
  // quote, and a CRLF.
  const std::string titles[] = {"say \"hi\", ok", "  padded  ", Sjis("ソ\"表"), "a\r\nb"};
  int sno = 0;
  // SNo is given 1 to 4 explicitly, and each Note is empty.
  for (const std::string& t : titles) books.AppendRecord({std::int64_t{++sno}, t, std::string()});
  books.First();
  dataset::TDataSource s;
  s.SetDataSet(&books);
  grid.SetDataSource(&s);
  TGridColumn hidden, title, note;
  hidden.FieldName = "SNo";
  // A zero width hides this column: it gives no value, but its place stays, so every line below
  // starts with a comma.
  hidden.Width = 0;
  title.FieldName = "Title";
  // The title is trimmed and its quotes doubled: " Book \"title\" " becomes "Book ""title""".
  title.Title = " Book \"title\" ";
  note.FieldName = "Missing";  // no such field: the column has no values
  // The third column has no Title, so its heading is the field name "Missing", and its cells are
  // empty fields with no quotes.
  grid.SetColumns({hidden, title, note});
  // The title line plus four records gives 5.
  EXPECT_EQ(grid.CopyCsvFile(), 5);
  // "  padded  " comes out as "padded", so values are trimmed, while the CRLF inside the last
  // value stays within its quotes.
  EXPECT_EQ(CsvBytes(),
            ",\"Book \"\"title\"\"\",\"Missing\"\r\n"
            ",\"say \"\"hi\"\", ok\",\r\n"
            ",\"padded\",\r\n"
            ",\"" +
                Sjis("ソ\"\"表") +
                "\",\r\n"
                ",\"a\r\nb\",\r\n");
  // The file is read back by a separate CSV reader run through python3; an empty result means
  // python3 could not be run.
  const auto rows = kvltest::ReadCsvWithPython(tmp.File("TMP$$$.CSV"));
  if (!rows) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(rows->size(), 5u);
  // The reader sees the hidden column as an empty first field and undoes the doubled quotes.
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"", "Book \"title\"", "Missing"}));
  EXPECT_EQ((*rows)[1], (std::vector<std::string>{"", "say \"hi\", ok", ""}));
  // The expected value is not passed through Sjis, so the read-back returns decoded text.
  EXPECT_EQ((*rows)[3][1], "ソ\"表");
  EXPECT_EQ((*rows)[4][1], "a\r\nb");
}

TEST_F(CopyCsvTest, CancelAfterThe25thRecordSavesWhatWasBuilt) {
  Fill(100);
  int scrolls = 0;
  // The layout checks run once, on the first scroll only.
  bool checked_window = false;
  // The copy's First is scroll 1; the move past record 25 is scroll 26.
  ds.AfterScroll = [&](dataset::TDataSet&) {
    TProgressWindow* w = ShownProgressWindow();
    // The window is already up at the first scroll, so it is shown before the copy moves to the
    // first record.
    ASSERT_NE(w, nullptr);
    if (!checked_window) {
      checked_window = true;
      EXPECT_EQ(w->size(), QSize(200, 110));
      EXPECT_EQ(ToCp932(w->windowTitle()), Sjis("データ出力中"));
      EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
      EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
      EXPECT_EQ(w->ProgressBar->geometry(), QRect(11, 10, 170, 16));
      EXPECT_EQ(w->Label->geometry(), QRect(46, 30, 100, 15));
      EXPECT_EQ(ToCp932(w->CancelButton->text()), Sjis("キャンセル"));
      EXPECT_EQ(w->CancelButton->geometry(), QRect(46, 48, 100, 25));
      EXPECT_FALSE(grid.isEnabled());  // the grid's form is disabled meanwhile
      // Before any record is written the label reads the preparing text, not a count.
      EXPECT_EQ(w->LabelText(), Sjis("準備中"));
    }
    // Scroll 21 is the move onto record 21, made after 20 records were written, so both the label
    // and the position read 20 of 100.
    if (++scrolls == 21) {
      EXPECT_EQ(w->LabelText(), "20 / 100");
      EXPECT_EQ(w->Position(), 20);
      EXPECT_EQ(w->ProgressBar->maximum(), 100);
      // LabelText and Position are the window's own values; the widget text and value are checked
      // only after this pump.
      w->Pump(true);  // what is painted
      EXPECT_EQ(ToCp932(w->Label->text()), "20 / 100");
      EXPECT_EQ(w->ProgressBar->value(), 20);
    }
    // The click comes on the move onto record 26, after 25 records were written, so record 26 is
    // never written.
    if (scrolls == 26) QTest::mouseClick(w->CancelButton, Qt::LeftButton);
  };
  // A cancelled copy answers the negated count of lines written: the title plus 25 records gives
  // -26.
  EXPECT_EQ(grid.CopyCsvFile(), -26);
  ds.AfterScroll = nullptr;
  EXPECT_TRUE(grid.CancelRequested);
  EXPECT_EQ(grid.CsvLineCount, -26);
  const std::string bytes = CsvBytes();
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 26);
  // Fill numbers from 10001 by default, so 10025 is the 25th record and the last one saved.
  EXPECT_NE(bytes.find("\"10025\"\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("\"10026\""), std::string::npos);
  // Even after a cancel, the cursor is back on the first record.
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ShownProgressWindow(), nullptr);
  EXPECT_TRUE(grid.isEnabled());
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(CopyCsvTest, AFailureWhileCopyingIsReportedAndTheGridFollowsAgain) {
  Fill(10);
  ds.AfterScroll = [](dataset::TDataSet& d) {
    // The move onto the fourth record fails, after three records were written.
    if (d.RecNo() == 4) throw dataset::EDatabaseError("simulated read failure");
  };
  EXPECT_EQ(grid.CopyCsvFile(), 4);  // the title and three records
  ds.AfterScroll = nullptr;
  ExpectOneError(Sjis("ＣＳＶ出力中にエラーが発生しました。"));
  // After the exception the dataset's controls are enabled again.
  EXPECT_FALSE(ds.ControlsDisabled());
  EXPECT_EQ(ShownProgressWindow(), nullptr);
  ds.Last();
  // Last moves to the tenth record and the grid's zero-based row follows to 9, so the grid is
  // linked to the dataset again.
  EXPECT_EQ(grid.currentIndex().row(), 9);
}

TEST_F(CopyCsvTest, UsingSetFormatsNumbersAndDatesOnly) {
  kvltest::TMemDataSet d;
  d.FieldDefs().Add("N", dataset::ftInteger);
  d.FieldDefs().Add("D", dataset::ftDate);
  d.FieldDefs().Add("S", dataset::ftString, 10);
  d.Open();
  d.Append();
  d.FieldByName("N")->SetAsInteger(1234567);
  d.FieldByName("D")->SetAsDateTime(dataset::EncodeDate(2024, 3, 5));
  d.FieldByName("S")->SetAsString("x");
  d.Post();
  dataset::TDataSource s;
  s.SetDataSet(&d);
  // With an empty column list the grid shows every field, as the heading N, D, S below shows.
  grid.SetColumns({});
  grid.SetDataSource(&s);
  // Before any format is set, the integer shows without separators.
  EXPECT_EQ(Cell(0, 0), "1234567");
  grid.UsingSet(d.FieldByName("N"), "#,##0");
  grid.UsingSet(d.FieldByName("D"), "yyyy-mm-dd");
  // A number format on a string field changes nothing, and a null field is passed over without
  // effect.
  grid.UsingSet(d.FieldByName("S"), "#,##0");
  grid.UsingSet(nullptr, "#,##0");
  EXPECT_EQ(Cell(0, 0), "1,234,567");
  EXPECT_EQ(Cell(0, 1), "2024-03-05");
  EXPECT_EQ(Cell(0, 2), "x");
  EXPECT_EQ(grid.CopyCsvFile(), 2);
  // The CSV takes the values as displayed: "1,234,567" keeps its commas inside the quotes.
  EXPECT_EQ(CsvBytes(), "\"N\",\"D\",\"S\"\r\n\"1,234,567\",\"2024-03-05\",\"x\"\r\n");
}

TEST(DefaultCsvPath, TheProgramsDirectoryAndItsCsvDirectory) {
  const std::string dir = platform::ExeDir();
  // The directory ends with its separator, since names are appended to it directly.
  ASSERT_FALSE(dir.empty());
  const std::filesystem::path csv_dir = platform::Cp932ToUtf8(dir + "CSV");
  // Any leftover CSV directory is removed first, so the first check sees the plain default.
  std::filesystem::remove_all(csv_dir);
  EXPECT_EQ(DefaultCsvPath(), dir + "TMP$$$.CSV");
  std::filesystem::create_directory(csv_dir);
  // Once the CSV subdirectory exists it is preferred, and this is decided on each call.
  EXPECT_EQ(DefaultCsvPath(), dir + "CSV/TMP$$$.CSV");
  std::filesystem::remove_all(csv_dir);
  TLibXGrid g;
  // A new grid takes the default path when it is constructed.
  EXPECT_EQ(g.CsvPath, dir + "TMP$$$.CSV");
  // An empty path means the default one.
  kvltest::TMemDataSet d;
  d.FieldDefs().Add("N", dataset::ftInteger);
  d.Open();
  d.AppendRecord({std::int64_t{7}});
  dataset::TDataSource s;
  s.SetDataSet(&d);
  g.SetDataSource(&s);
  // With an empty path the copy writes to the default file: the title plus one record gives 2.
  g.CsvPath.clear();
  EXPECT_EQ(g.CopyCsvFile(), 2);
  const std::string written = platform::Cp932ToUtf8(dir + "TMP$$$.CSV");
  EXPECT_EQ(kvltest::ReadFileBytes(written), "\"N\"\r\n\"7\"\r\n");
  std::filesystem::remove(written);
}

TEST(BgrColor, ChannelsSwapIntoTheSpreadsheetsForm) {
  // The spreadsheet wants BGR order: red 255 lands in the low byte and the top byte stays zero;
  // 0x12,0x34,0x56 gives 0x00563412.
  EXPECT_EQ(BgrColor(QColor(255, 0, 0)), 0x000000FFu);
  EXPECT_EQ(BgrColor(QColor(0x12, 0x34, 0x56)), 0x00563412u);
  EXPECT_EQ(BgrColor(QColor(Qt::white)), 0x00FFFFFFu);
}

// ---- CopyExcel against the recording fake ---------------------------------------------

class CopyExcelTest : public CopyCsvTest {
 protected:
  // The grid is wired to the recording fake. Font size 11 and red appear in Formatting as
  // Font.Size := 11 and Font.Color := 0x000000FF.
  CopyExcelTest() {
    grid.SetExcelServer(&server);
    grid.SheetFont.Font = QFont("Gothic");
    grid.SheetFont.Font.setPointSize(11);
    grid.SheetFont.Color = QColor(255, 0, 0);
  }
  std::string Open() const { return "Workbooks.Open(\"" + grid.CsvPath + "\", ReadOnly:=False)"; }
  // These are the calls made after the CSV is written: the workbooks are closed, the CSV is
  // reopened, the first title is read, the given range gets borders, then font, column fit and
  // selection of A1. With three records the range is A1:A4.
  TCalls Formatting(const std::string& range) const {
    return {"Workbooks.Close",
            Open(),
            "ActiveSheet.Range(\"A1:A1\").Text",
            "ActiveSheet.Range(\"" + range + "\").Borders.Weight := 2",
            "ActiveSheet.Range(\"" + range + "\").Borders.Color := 0x00000000",
            "ActiveSheet.Cells.Font.Size := 11",
            "ActiveSheet.Cells.Font.Name := \"Gothic\"",
            "ActiveSheet.Cells.Font.Color := 0x000000FF",
            "ActiveSheet.Cells.EntireColumn.AutoFit",
            "ActiveSheet.Cells(1, 1).Select"};
  }
  // `a` is taken by value, so the caller's list is left unchanged.
  static TCalls Join(TCalls a, const TCalls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  platform::TFakeExcelServer server;
};

TEST_F(CopyExcelTest, StartsTheApplicationCopiesFormatsAndShows) {
  Fill(3);
  EXPECT_TRUE(grid.CopyExcel());
  // With nothing running, GetActiveOleObject is followed by CreateOleObject; portrait is
  // Orientation 1.
  EXPECT_EQ(server.Calls(), Join(Join({"GetActiveOleObject", "CreateOleObject", "Workbooks.Add"},
                                      Formatting("A1:A4")),
                                 {"ActiveSheet.PageSetup.Orientation := 1", "Visible := True"}));
  EXPECT_EQ(grid.CsvLineCount, 4);
  EXPECT_TRUE(server.Visible());
  EXPECT_TRUE(Dialogs.Shown.empty());
  EXPECT_EQ(ShownProgressWindow(), nullptr);
  EXPECT_TRUE(grid.isEnabled());
}

TEST_F(CopyExcelTest, ARunningApplicationLosesItsWorkbooksAndComesToTheFront) {
  Fill(0);  // an empty dataset: a sheet of the title row alone
  // A running application has two workbooks open, so no CreateOleObject call is made.
  server.SetRunning({"Sales.xls", "Book1"});
  grid.Landscape = true;
  EXPECT_TRUE(grid.CopyExcel());
  // The range A1:A1 covers the title row only; landscape gives Orientation 2, and only a running
  // application gets WindowState := 1.
  EXPECT_EQ(server.Calls(), Join(Join({"GetActiveOleObject", "Workbooks.Add"}, Formatting("A1:A1")),
                                 {"ActiveSheet.PageSetup.Orientation := 2", "Visible := True",
                                  "WindowState := 1"}));
  // Of the workbooks open before, only the CSV workbook remains.
  EXPECT_EQ(server.WorkbookNames(), (TCalls{"TMP$$$.CSV"}));
}

TEST_F(CopyExcelTest, NoSpreadsheetProgramIsReported) {
  Fill(3);
  server.SetNotInstalled();
  EXPECT_FALSE(grid.CopyExcel());
  ExpectOneError(Sjis("Ｍｉｃｒｏｓｏｆｔ Ｅｘｃｅｌ が見つかりません。") + "\n\n" +
                 Sjis("インストール後、再起動して下さい。"));
  // Starting the application fails before Workbooks.Add, and no CSV file is written, so the
  // application is sought before the copy runs.
  EXPECT_EQ(server.Calls(), (TCalls{"GetActiveOleObject", "CreateOleObject"}));
  EXPECT_FALSE(std::filesystem::exists(tmp.File("TMP$$$.CSV")));
}

TEST_F(CopyExcelTest, NothingCopiedClosesTheSpreadsheet) {
  struct Case {
    const char* what;
    bool running;
    TCalls closing;
  };
  const Case cases[] = {
      {"started here: quit", false, {"DisplayAlerts := False", "Quit"}},
      {"already running: its workbook closed",
       true,
       {"DisplayAlerts := False", "ActiveWorkbook.Close"}},
  };
  // Each case gets a fresh fake, so each call list starts empty.
  for (const Case& c : cases) {
    platform::TFakeExcelServer fake;
    if (c.running) fake.SetRunning({"Sales.xls"});
    grid.SetExcelServer(&fake);
    Dialogs.Shown.clear();
    EXPECT_FALSE(grid.CopyExcel()) << c.what;  // the dataset is closed
    ExpectOneError(Sjis("出力するデータがありません。"));
    TCalls expected = {"GetActiveOleObject"};
    if (!c.running) expected.push_back("CreateOleObject");
    expected.push_back("Workbooks.Add");
    // Workbooks.Add happens before the copy finds no data; then a started application is quit,
    // while a running one loses only its active workbook.
    EXPECT_EQ(fake.Calls(), Join(expected, c.closing)) << c.what;
    EXPECT_EQ(grid.CsvLineCount, 0);
  }
}

TEST_F(CopyExcelTest, AnAutomationFailureIsReportedAndClosesTheSpreadsheet) {
  Fill(3);
  // Each pass fails a different step; none of them sets up a running application, so every failure
  // ends in Quit.
  for (const char* fail_on : {"Workbooks.Add", "Visible", "ActiveSheet.PageSetup.Orientation"}) {
    platform::TFakeExcelServer fake;
    fake.FailOn(fail_on);
    grid.SetExcelServer(&fake);
    Dialogs.Shown.clear();
    EXPECT_FALSE(grid.CopyExcel()) << fail_on;
    ExpectOneError(Sjis("Ｅｘｃｅｌ出力中にエラーが発生しました。"));
    const TCalls& calls = fake.Calls();
    // Guards the indexing below.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "DisplayAlerts := False") << fail_on;
    EXPECT_EQ(calls.back(), "Quit") << fail_on;
    EXPECT_EQ(ShownProgressWindow(), nullptr);
  }
}

TEST_F(CopyExcelTest, AFileThatFailsWhileSavedIsNotShown) {
  Fill(3);
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  // The first write to TMP$$$.CSV fails with ENOSPC, while the scoped file system is installed.
  fs.FailNth(platform::TFsOp::kWrite, 1, ENOSPC, "TMP$$$.CSV");
  EXPECT_FALSE(grid.CopyExcel());
  EXPECT_EQ(grid.CsvLineCount, 4);  // the count reached, as the copy answers
  ExpectOneError(Sjis("ＣＳＶ出力中にエラーが発生しました。"));
  // The failure stops the calls before the workbooks are closed or the CSV is opened, and the
  // sheet is never shown.
  EXPECT_EQ(server.Calls(), (TCalls{"GetActiveOleObject", "CreateOleObject", "Workbooks.Add",
                                    "DisplayAlerts := False", "Quit"}));
  EXPECT_FALSE(server.Visible());
}

TEST_F(CopyExcelTest, FormattingFailuresAreSilentAndTheSheetIsShown) {
  Fill(3);
  // A failed font name setting is passed over; the sheet is still shown and no message appears.
  server.FailOn("ActiveSheet.Cells.Font.Name");
  EXPECT_TRUE(grid.CopyExcel());
  EXPECT_TRUE(Dialogs.Shown.empty());
  EXPECT_EQ(server.Calls().back(), "Visible := True");
}

TEST_F(CopyExcelTest, ACancelledCopyClosesTheSpreadsheetWithoutAMessage) {
  Fill(30);
  int scrolls = 0;
  ds.AfterScroll = [&](dataset::TDataSet&) {
    // Setting the flag directly, without the button: scroll 3 is the move onto record 3, made
    // after two records were written, so title plus two gives -3.
    if (++scrolls == 3) grid.CancelRequested = true;
  };
  EXPECT_FALSE(grid.CopyExcel());
  ds.AfterScroll = nullptr;
  EXPECT_EQ(grid.CsvLineCount, -3);
  EXPECT_TRUE(Dialogs.Shown.empty());
  EXPECT_EQ(server.Calls().back(), "Quit");
  // Only the size is compared: the title line plus the lines for 10001 and 10002.
  EXPECT_EQ(kvltest::ReadFileBytes(tmp.File("TMP$$$.CSV")).size(),
            std::string("\"" + Sjis("図書登録番号") + "\"\r\n\"10001\"\r\n\"10002\"\r\n").size());
}

// ---- The progress window over a modal form ------------------------------------------

TEST(ProgressWindow, TakesInputOverAModalFormAndGivesTheFocusBack) {
  QDialog form;
  // A modal form with a focused line edit stands in for the form that opens the progress window.
  form.setWindowModality(Qt::ApplicationModal);
  auto* edit = new QLineEdit(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  bool cancelled = false;
  {
    // Constructing the window makes it the active modal widget and disables the form; the callback
    // runs on a cancel.
    TProgressWindow w(&form, [&] { cancelled = true; });
    EXPECT_EQ(QApplication::activeModalWidget(), &w);
    EXPECT_FALSE(form.isEnabled());
    w.close();  // the window manager's close is the cancel button
    EXPECT_TRUE(cancelled);
    // The close does not hide the window; only the cancel callback runs.
    EXPECT_TRUE(w.isVisible());
  }
  // When the window is destroyed at the end of the scope, the form is enabled and modal again, and
  // the focus is back on the edit.
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(QApplication::activeModalWidget(), &form);
  EXPECT_EQ(QApplication::focusWidget(), edit);
}

// ---- The real backend, read back by LibreOffice -----------------------------------------

// The path of the first program of `names` on $PATH, or empty.
std::string FindOnPath(std::initializer_list<const char*> names) {
  // With PATH unset the result is empty.
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  // Directories are tried in PATH order, and each name within a directory, so directory order wins
  // over name order; an empty entry makes a path relative to the working directory.
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : names) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      // The first candidate that is executable for this process is returned.
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return {};
}

TEST_F(CopyCsvTest, TheRealWorkbookOpensInLibreOfficeWithValuesFormatsAndSheetName) {
  const std::string soffice = FindOnPath({"soffice", "libreoffice", "localc"});
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice is not installed";
  // TMPDIR points into the test's directory, so anything created through it lands there.
  kvltest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  kvltest::TMemDataSet d;
  d.FieldDefs().Add("Code", dataset::ftString, 10);
  d.FieldDefs().Add("Name", dataset::ftString, 40);
  d.Open();
  // The codes keep leading zeros, which only a text column preserves.
  d.AppendRecord({std::string("007"), Sjis("吾輩は猫である")});
  d.AppendRecord({std::string("00123"), std::string("say \"hi\", ok")});
  d.First();
  dataset::TDataSource s;
  s.SetDataSet(&d);
  grid.SetDataSource(&s);
  TGridColumn code, number, name;
  // Two columns show the same field: one titled with a trailing dot, one without.
  code.FieldName = number.FieldName = "Code";
  code.Title = "No.";  // a title ending with "." makes a text column
  number.Title = "Num";
  name.FieldName = "Name";
  name.Title = Sjis("書名");
  grid.SetColumns({code, number, name});
  grid.SheetName = Sjis("蔵書");
  std::vector<std::string> opened;
  // The factory's open callback only records the path and reports success, so no program is
  // launched.
  auto server = platform::NewXlsxExcelServer([&] {
    return platform::TSpreadsheetProgram{"test", [&](const std::string& path) {
                                           opened.push_back(path);
                                           return true;
                                         }};
  });
  grid.SetExcelServer(server.get());
  ASSERT_TRUE(grid.CopyExcel());
  ASSERT_EQ(opened.size(), 1u);

  // Every sheet to a CSV file of its own, named after the workbook and the
  // sheet; UTF-8; cells as shown.
  const std::string out = tmp.File("out");
  // The throwaway profile under the temp dir keeps the conversion apart from any user profile.
  const std::string command =
      "'" + soffice + "' --headless --norestore -env:UserInstallation=file://" + tmp.path() +
      "/profile --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,"
      "false,false,-1' --outdir '" +
      out + "' '" + platform::Cp932ToUtf8(opened[0]) + "' >/dev/null 2>&1";
  // A nonzero exit status fails the test, and the command is printed with the failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string stem = std::filesystem::path(platform::Cp932ToUtf8(opened[0])).stem().string();
  // The output file is named from the workbook's stem, a dash and the sheet name.
  const std::string csv = out + "/" + stem + "-蔵書.csv";
  ASSERT_TRUE(std::filesystem::exists(csv)) << csv;
  std::string text = kvltest::ReadFileBytes(csv);
  // CRs are removed, so line endings do not affect the comparison.
  std::erase(text, '\r');
  // The text column keeps "007" and "00123", while the plain column shows the numbers 7 and 123.
  EXPECT_EQ(text,
            "No.,Num,書名\n"
            "007,7,吾輩は猫である\n"
            "00123,123,\"say \"\"hi\"\", ok\"\n");
}

}  // namespace
}  // namespace kvlchk
