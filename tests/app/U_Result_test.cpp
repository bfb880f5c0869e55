// The stocktake results window on a library built as the library system
// builds it: counts on the tabs, the list of the tab chosen in shelf order,
// the library directory chosen and remembered, the CSV export and the
// spreadsheet copy of the list shown, the marking behind a question whose
// default is No, and a missing table named in the error box.
#include "app/U_Result.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "app/Controls.h"
#include "app/LibXGrid.h"
#include "app/QtText.h"
#include "app/U_DM.h"
#include "app/U_Main5.h"
#include "dataset/dataset.h"
#include "dataset/field.h"
#include "platform/cp932.h"
#include "platform/spreadsheet_fake.h"
#include "tests/app/fake_dialogs.h"
#include "tests/stocktake/library_fixture.h"

namespace {

using kvlchk::TModalResult;
using kvlchk::TResultForm;
using platform::Sjis;

// Each test gets its own settings directory and a library of two places and four books, with book
// 13 on loan. Book 10 is read twice and 77, which is no book, once. TDialogsFixture's scripted
// dialogs record every box.
class ResultFormTest : public ::testing::Test, public kvltest::TDialogsFixture {
 protected:
  ResultFormTest() {
    // The per-user settings go to the test's own directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(FSettings.path()));
    // WorkDir is global. It is saved here and pointed at the check directory, which the form
    // starts from until a directory is remembered.
    FSavedWorkDir = kvlchk::WorkDir;
    kvlchk::WorkDir = library.CheckDir();
    library.AddPlace(1, "図書室");
    library.AddPlace(2, "書庫");
    library.AddBook({.Id = 10, .Title = "見つかった本", .CallNumber = "913", .Place = 1});
    library.AddBook(
        {.Id = 11, .Title = "書庫の本", .Author = "著者", .CallNumber = "100", .Place = 2});
    library.AddBook({.Id = 12, .Title = "図書室の本", .CallNumber = "913", .Place = 1});
    library.AddBook({.Id = 13, .Title = "貸した本", .Place = 1, .OnLoanFlag = true});
    // Three reads in all. The two reads of book 10 give the 重複 tab and kaisu 2, and the read of 77
    // gives 未登録 1.
    library.Scan(10, 2);
    library.Scan(77);
    library.CloseAll();
  }
  // Restored so that later tests see WorkDir as it was before this fixture.
  ~ResultFormTest() override { kvlchk::WorkDir = FSavedWorkDir; }

  // The grid's dataset: the numbers of the list shown, in order.
  static std::vector<std::int32_t> Shown(TResultForm& f) {
    std::vector<std::int32_t> ids;
    dataset::TDataSet* ds = f.LibXGrid1->DataSet();
    if (ds == nullptr) return ids;
    for (ds->First(); !ds->Eof(); ds->Next())
      ids.push_back(ds->FieldByName("BOOK_ID")->AsInteger());
    ds->First();
    return ids;
  }
  static std::vector<std::string> TabTexts(TResultForm& f) {
    std::vector<std::string> texts;
    for (int i = 0; i < f.Tabs->count(); ++i) texts.push_back(f.Tabs->tabText(i).toStdString());
    return texts;
  }

  kvltest::TempDir FSettings;
  kvltest::TLibrary library;
  std::string FSavedWorkDir;
};

TEST_F(ResultFormTest, CountsTabsAndTheListInShelfOrder) {
  TResultForm f;
  EXPECT_EQ(f.windowTitle().toStdString(), "点検結果");
  EXPECT_EQ(f.LibraryDir(), kvlchk::WorkDir);  // nothing remembered yet
  EXPECT_FALSE(f.BtnMark->isEnabled());
  f.SetLibraryDir(library.LibraryDir());
  // Nothing is read until Reload, and before it the mark button stays disabled.
  f.Reload();
  EXPECT_EQ(TabTexts(f),
            (std::vector<std::string>{"確認済 1", "不明 2", "貸出中 1", "貸出中に読込 0",
                                      "廃棄済に読込 0", "未登録 1", "重複 1"}));
  EXPECT_TRUE(f.BtnMark->isEnabled());
  // 不明 first: place 1 before place 2.
  EXPECT_EQ(f.CurrentCategory(), stocktake::TCategory::Missing);
  EXPECT_EQ(Shown(f), (std::vector<std::int32_t>{12, 11}));
  f.Tabs->setCurrentIndex(0);
  EXPECT_EQ(Shown(f), (std::vector<std::int32_t>{10}));
  f.Tabs->setCurrentIndex(1);
  dataset::TDataSet* ds = f.LibXGrid1->DataSet();
  ds->First();
  // Field values and labels are CP932, so they are converted before being compared with the UTF-8
  // literals.
  EXPECT_EQ(platform::Cp932ToUtf8(ds->FieldByName("HKN")->AsString()), "図書室");
  EXPECT_EQ(platform::Cp932ToUtf8(ds->FieldByName("syomei2")->DisplayLabel()), "書名");
  f.Tabs->setCurrentIndex(6);  // 重複
  ds = f.LibXGrid1->DataSet();
  ds->First();
  EXPECT_EQ(ds->FieldByName("kaisu")->AsInteger(), 2);
  // The status counts every read: two of book 10 and one of 77.
  EXPECT_NE(f.StatusLabel->text().toStdString().find("読み込み 3 件"), std::string::npos)
      << f.StatusLabel->text().toStdString();
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(ResultFormTest, TheChosenDirectoryIsRememberedAndRead) {
  {
    // The first form lives in this block so it is destroyed before the second is built. The second
    // then starts from the directory the first stored in the settings.
    TResultForm f;
    Dialogs.DirectoryAnswers.push_back(std::nullopt);  // cancelled: nothing changes
    f.BtnDirClick();
    EXPECT_EQ(f.LibraryDir(), kvlchk::WorkDir);
    EXPECT_EQ(f.Report(), nullptr);
    Dialogs.DirectoryAnswers.push_back(library.LibraryDir());
    f.BtnDirClick();
    // The chooser starts from the current directory, which is still WorkDir after the cancel.
    EXPECT_EQ(Dialogs.DirectoryStarts.back(), kvlchk::WorkDir);
    EXPECT_EQ(f.LibraryDir(), library.LibraryDir());
    // Choosing a directory reloads at once, so the report exists with both missing books.
    ASSERT_NE(f.Report(), nullptr);
    EXPECT_EQ(f.Report()->Count(stocktake::TCategory::Missing), 2u);
    EXPECT_NE(f.LabelDir->text().toStdString().find(library.LibraryDir()), std::string::npos);
  }
  // Read back from the settings under FSettings, where the fixture pointed QSettings.
  TResultForm again;
  EXPECT_EQ(again.LibraryDir(), library.LibraryDir());
  EXPECT_EQ(kvlchk::RememberedLibraryDir(), library.LibraryDir());
}

TEST_F(ResultFormTest, CsvAndSpreadsheetOfTheListShown) {
  TResultForm f;
  f.SetLibraryDir(library.LibraryDir());
  f.Reload();
  f.Tabs->setCurrentIndex(1);
  const std::string csv = library.Check().File("missing.csv");
  Dialogs.SaveAnswers.push_back(csv);
  f.BtnCsvClick();
  ASSERT_EQ(Dialogs.SaveDialogs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveDialogs[0].DefaultExt, "CSV");
  // The file is CP932 with CRLF line ends. It has a header of display labels, quoted strings and
  // bare numbers and read counts, and its rows follow the shelf order of the 不明 tab.
  EXPECT_EQ(platform::Cp932ToUtf8(kvltest::ReadFileBytes(csv)),
            "\"図書番号\",\"書名\",\"著作者\",\"請求記号\",\"保管場所\",\"読込回数\"\r\n"
            "12,\"図書室の本\",\"\",\"913\",\"図書室\",0\r\n"
            "11,\"書庫の本\",\"著者\",\"100\",\"書庫\",0\r\n");
  // The grid shows the list again after the export.
  EXPECT_EQ(Shown(f), (std::vector<std::int32_t>{12, 11}));

  // For the spreadsheet copy the grid records three lines, a header and two rows. Here every value
  // is quoted, numbers included, unlike in the export file.
  platform::TFakeExcelServer server;
  f.LibXGrid1->SetExcelServer(&server);
  f.LibXGrid1->CsvPath = library.Check().File("TMP.CSV");
  f.BtnExcelClick();
  EXPECT_EQ(f.LibXGrid1->CsvLineCount, 3);
  EXPECT_EQ(platform::Cp932ToUtf8(f.LibXGrid1->CsvLines.at(1)),
            "\"12\",\"図書室の本\",\"\",\"913\",\"図書室\",\"0\"");
  EXPECT_TRUE(server.Visible());
}

TEST_F(ResultFormTest, MarkingAsksWithNoAsDefaultThenMarks) {
  TResultForm f;
  f.SetLibraryDir(library.LibraryDir());
  f.Reload();
  // The first answer is No: the box is recorded but no mark changes.
  Dialogs.Answers.push_back(TModalResult::mrNo);
  f.BtnMarkClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].type, kvlchk::TMsgDlgType::mtConfirmation);
  EXPECT_EQ(Dialogs.Shown[0].default_button, kvlchk::TMsgDlgBtn::mbNo);
  // Only book 10 counts as read. 77 is no book, and the second read of 10 adds no second book.
  EXPECT_NE(platform::Cp932ToUtf8(Dialogs.Shown[0].msg).find("読み込んだ本 1 冊"),
            std::string::npos);
  EXPECT_EQ(library.Marks(), (std::map<std::int32_t, int>{{10, 0}, {11, 0}, {12, 0}, {13, 0}}));

  Dialogs.Answers.push_back(TModalResult::mrYes);
  f.BtnMarkClick();
  // The second question is Shown[1]. After the Yes answer, the result box follows it.
  ASSERT_EQ(Dialogs.Shown.size(), 3u);
  EXPECT_EQ(Dialogs.Shown[2].call, "ShowMessage");
  EXPECT_NE(platform::Cp932ToUtf8(Dialogs.Shown[2].msg).find("点検済にした本 1 冊"),
            std::string::npos);
  EXPECT_FALSE(f.ProgressBar1->isVisible());
  // Only the read book is marked; the missing books and the book on loan stay at 0.
  EXPECT_EQ(library.Marks(), (std::map<std::int32_t, int>{{10, 1}, {11, 0}, {12, 0}, {13, 0}}));
}

TEST_F(ResultFormTest, AMissingTableIsNamedInTheErrorBox) {
  TResultForm f;
  f.SetLibraryDir(library.CheckDir());  // no BOOK there
  QTest::mouseClick(f.BtnReload, Qt::LeftButton);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].call, "ShowException");
  EXPECT_NE(platform::Cp932ToUtf8(Dialogs.Shown[0].msg).find("「BOOK」テーブルがありません"),
            std::string::npos);
  EXPECT_NE(f.StatusLabel->text().toStdString().find("BOOK"), std::string::npos);
  // A failed load leaves no report, so the export stays disabled.
  EXPECT_EQ(f.Report(), nullptr);
  EXPECT_FALSE(f.BtnCsv->isEnabled());
}

TEST_F(ResultFormTest, TheMainWindowOpensIt) {
  kvlchk::TMain5 w;
  ASSERT_NE(w.BtnResult, nullptr);
  bool seen = false;
  // A zero timer fires only once an event loop runs, here the one BtnResultClick runs while the
  // results window is open. Closing the form lets that call return, and seen shows the window was
  // up.
  QTimer::singleShot(0, [&seen] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* form = dynamic_cast<TResultForm*>(top); form && form->isVisible()) {
        seen = true;
        form->close();
      }
    }
  });
  w.BtnResultClick();
  EXPECT_TRUE(seen);
}

}  // namespace
