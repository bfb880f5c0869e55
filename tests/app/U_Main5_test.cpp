/*
 * Runs the main window TMain5 on screen and checks its declared layout, fonts, colours and tab
 * order. It also checks what the first activation sets once: the global date format, AppId and the
 * update-date label. Pressing Execute must open a fresh modal TBookchk and release it when it
 * closes. The version-up flow is driven against a local HTTP server: the fixture answers each
 * message box from Dialogs.Answers and records every call in Dialogs.Shown, and the window
 * downloads dload.exe into a chosen program directory and starts it. A last group checks that the
 * spreadsheet CSV and the updater go to the user's cache and data directories when the program
 * directory cannot be written.
 */
#include "app/U_Main5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFontInfo>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/LibXGrid.h"
#include "app/ProgramFiles.h"
#include "app/QtText.h"
#include "app/U_Bookchk.h"
#include "app/U_DM.h"
#include "dataset/data_source.h"
#include "dataset/format_settings.h"
#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/spreadsheet_fake.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/http_server.h"
#include "tests/support/mem_dataset.h"
#include "tests/support/read_only_mount.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// These are the exact palette colours the controls are compared against.
const QColor kNavy(0, 0, 128);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);

// Widget text is converted to CP932 so that it compares byte for byte with the Sjis literals in
// the expectations.
std::string Cp932Of(const QString& s) {
  return ToCp932(s);
}

// A shown and activated main window; the fixture's dialog service answers
// every message box.
class Main5Test : public ::testing::Test, public kvltest::TDialogsFixture {
 protected:
  void ShowActive(TMain5& w) {
    w.show();
    // Activation matters because the window's first-activation work runs only then; see
    // FirstActivateMark below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }
};

TEST_F(Main5Test, WindowIsLaidOutAsDeclared) {
  TMain5 w;
  ShowActive(w);
  EXPECT_EQ(Cp932Of(w.windowTitle()), Sjis("図書点検"));
  EXPECT_EQ(w.size(), QSize(722, 386));
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w.font().family(), FontFamily(TFontFace::MSPGothic));
  EXPECT_EQ(w.font().pixelSize(), 12);

  struct Control {
    QWidget* widget;
    QRect geometry;
    TFontFace face;
    int pixels;
    bool bold;
    QColor color;  // text colour; invalid: the window's
    std::string text;
  };
  // Each row gives a control's geometry relative to its parent, its font face and pixel size, its
  // boldness, its text colour and its caption.
  const Control controls[] = {
      {w.Panel1,
       {0, 0, 722, 113},
       TFontFace::MSPMincho,
       37,
       true,
       kYellow,
       Sjis("ミラノア図書蔵書点検")},
      {w.L1, {72, 11, 70, 19}, TFontFace::MSPMincho, 19, true, kYellow, Sjis("　　　　　")},
      {w.L2, {32, 88, 144, 16}, TFontFace::MSGothic, 16, true, kWhite, std::string(16, ' ')},
      {w.Label1, {528, 54, 67, 19}, TFontFace::MSPGothic, 19, false, kWhite, Sjis("改訂6版")},
      {w.Button2, {56, 152, 145, 65}, TFontFace::MSPGothic, 19, false, {}, Sjis("実　　　行")},
      {w.BitBtn1, {512, 152, 137, 65}, TFontFace::MSPGothic, 19, false, {}, Sjis("閉じる(&C)")},
      {w.BtnUP, {512, 243, 137, 30}, TFontFace::MSPGothic, 12, false, {}, Sjis("バージョンアップ")},
      {w.BtnResult, {56, 243, 145, 30}, TFontFace::MSPGothic, 12, false, {}, Sjis("点検結果")},
  };
  for (const Control& c : controls) {
    // Adds the widget's object name to any failure inside the loop.
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->font().family(), FontFamily(c.face));
    // QFontInfo reports the family actually resolved after substitution, so this checks that the
    // installed substitute font is used, not only the requested name.
    EXPECT_EQ(QFontInfo(c.widget->font()).family(), SubstituteFamily(c.face));
    EXPECT_EQ(c.widget->font().pixelSize(), c.pixels);
    EXPECT_EQ(c.widget->font().bold(), c.bold);
    if (c.color.isValid()) {
      EXPECT_EQ(c.widget->palette().color(QPalette::WindowText), c.color);
    }
    QString text;
    // The caption is read according to the widget's type: panels through Caption, labels and
    // buttons through text.
    if (auto* panel = dynamic_cast<TPanel*>(c.widget)) text = panel->Caption();
    if (auto* label = dynamic_cast<QLabel*>(c.widget)) text = label->text();
    if (auto* button = dynamic_cast<QPushButton*>(c.widget)) {
      text = button->text();
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_EQ(Cp932Of(text), c.text);
  }
  EXPECT_EQ(w.Panel1->palette().color(QPalette::Window), kNavy);
  // All four labels sit on Panel1, so their rectangles above are relative to the panel.
  for (TLabel* label : {w.L1, w.L2, w.L3, w.Label1}) EXPECT_EQ(label->parentWidget(), w.Panel1);
  // L3 is right-aligned, which the growth check after first activation relies on.
  EXPECT_EQ(w.L3->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(w.LibMail1.HomePageAddress, "http://");
  EXPECT_EQ(w.LibMail1.MailAddress, "");
}

TEST_F(Main5Test, TabOrderRunsExecuteResultsCloseVersionUp) {
  TMain5 w;
  ShowActive(w);
  // Button2 has focus after showing; four Tabs visit the other three buttons and wrap back to it.
  EXPECT_EQ(QApplication::focusWidget(), w.Button2);
  for (QWidget* next : {static_cast<QWidget*>(w.BtnResult), static_cast<QWidget*>(w.BitBtn1),
                        static_cast<QWidget*>(w.BtnUP), static_cast<QWidget*>(w.Button2)}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

TEST_F(Main5Test, TheBannerIsDrawnInTheJapaneseFonts) {
  for (TFontFace face :
       {TFontFace::MSPGothic, TFontFace::MSGothic, TFontFace::MSPMincho, TFontFace::MSMincho}) {
    const QFont font = DesignFont(face, 16);
    EXPECT_EQ(QFontInfo(font).family(), SubstituteFamily(face));
    // The glyph must exist in the resolved font, not just be drawable through a fallback.
    EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x8535)));  // 蔵
  }
}

TEST_F(Main5Test, CreationRecordsTheCurrentDirectoryNotTheProgramDirectory) {
  kvltest::TempDir tmp;
  // A non-ASCII directory name shows that WorkDir is recorded in CP932.
  const std::string dir = tmp.File("点検ソ");
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  std::string recorded;
  {
    // ScopedCurrentDir restores the previous current directory when the block ends; that restore
    // is the later change checked below.
    kvltest::ScopedCurrentDir cd(dir);
    TMain5 w;
    recorded = WorkDir;
    // The mark starts at 10 and is set to -1 only by the first activation.
    EXPECT_EQ(FirstActivateMark, 10);
  }
  EXPECT_EQ(recorded, platform::Utf8ToCp932(dir));
  // ExeDir ends in a slash, so one is appended before comparing.
  EXPECT_NE(recorded + "/", platform::ExeDir());
  // Later changes of the current directory leave it alone.
  EXPECT_EQ(WorkDir, recorded);
}

TEST_F(Main5Test, FirstActivationActsOnceOnly) {
  TMain5 w;
  // The globals are set to other values first, so the first activation's changes can be seen.
  dataset::FormatSettings().ShortDateFormat = "m/d/yyyy";
  AppId.clear();
  EXPECT_EQ(FirstActivateMark, 10);
  ShowActive(w);
  EXPECT_EQ(FirstActivateMark, -1);
  EXPECT_EQ(dataset::FormatSettings().ShortDateFormat, "yyyy/mm/dd");
  EXPECT_EQ(AppId, "KVLchk");
  EXPECT_EQ(Cp932Of(w.L3->text()), Sjis("システム更新日2019/03/28"));
  // The label grew to its text and kept its right edge.
  EXPECT_EQ(w.L3->geometry().right() + 1, 680);
  EXPECT_GT(w.L3->width(), 80);

  // The globals and L3 are reset; a second activation must leave them exactly as set here.
  dataset::FormatSettings().ShortDateFormat = "m/d/yyyy";
  AppId = "other";
  w.L3->SetCaption("x");
  // Another window takes activation first, so that w receives a real activation event again.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // The handler is also called directly, which must not redo the first-activation work.
  w.FormActivate();
  EXPECT_EQ(dataset::FormatSettings().ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(AppId, "other");
  EXPECT_EQ(w.L3->text(), "x");
  // The format is restored to the value a first activation leaves, for the tests that follow.
  dataset::FormatSettings().ShortDateFormat = "yyyy/mm/dd";
}

TEST_F(Main5Test, ExecuteShowsAFreshModalCheckFormEachTimeAndReleasesIt) {
  TMain5 w;
  ShowActive(w);
  // The form is closed once by Escape and once by close(), and each way must release it.
  for (bool by_escape : {true, false}) {
    SCOPED_TRACE(by_escape ? "Escape" : "close box");
    QPointer<TBookchk> shown;
    bool main_blocked = false;
    // The form runs modally, so the click below returns only after it closes; a zero timer runs
    // inside the modal loop to inspect and close the form.
    QTimer::singleShot(0, [&] {
      auto* form = dynamic_cast<TBookchk*>(QApplication::activeModalWidget());
      // With no modal form open, shown stays null and the assertion after the click fails.
      if (form == nullptr) return;
      shown = form;
      main_blocked = QApplication::activeModalWidget() != &w;
      // The global Bookchk pointer must refer to the form being shown.
      EXPECT_EQ(form, Bookchk.data());
      EXPECT_EQ(form->windowTitle(), QStringLiteral("Bookchk"));
      EXPECT_EQ(form->size(), QSize(662, 480));
      EXPECT_EQ(form->font().pixelSize(), 15);
      EXPECT_EQ(form->font().family(), FontFamily(TFontFace::MSPGothic));
      if (by_escape) {
        QTest::keyClick(form, Qt::Key_Escape);
      } else {
        form->close();
      }
    });
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    ASSERT_FALSE(shown.isNull()) << "no check form was shown";
    EXPECT_TRUE(main_blocked);
    EXPECT_FALSE(shown->isVisible());
    // A form released with deleteLater is destroyed only when deferred deletes are processed; the
    // QPointers then become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull()) << "the check form was not released";
    EXPECT_TRUE(Bookchk.isNull());
  }
  EXPECT_TRUE(w.isVisible());
}

TEST_F(Main5Test, CloseButtonClosesTheWindow) {
  TMain5 w;
  ShowActive(w);
  QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
}

// --- Version-up -----------------------------------------------------------

std::vector<std::string> Listing(const std::string& dir) {
  // Names are sorted so that comparisons do not depend on directory order.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class VersionUpTest : public Main5Test {
 protected:
  // The file named by KVL_TEST_UPDATER is read once per test and is both served and compared
  // against what lands on disk.
  VersionUpTest() : FUpdater(kvltest::ReadFileBytes(KVL_TEST_UPDATER)) {}

  // Points the window's version-up at the test server and a program directory
  // of the test's own.
  void Aim(TMain5& w) {
    // Requests go to "/kvl/" under the server's base URL, where ServeUpdater places dload.exe.
    w.VersionUp().BaseUrl = Server.BaseUrl() + "kvl/";
    w.VersionUp().ProgramDir = Program.dir();
  }
  void ServeUpdater() { Server.Set("/kvl/dload.exe", {.body = FUpdater}); }
  const std::string& Updater() const { return FUpdater; }
  // The updater writes its arguments to the path in KVL_UPDATER_LOG, so the log file existing
  // means the updater ran.
  std::string Log() const { return Work.File("updater.log"); }
  bool UpdaterRan() const { return platform::FileExists(Log()); }

  kvltest::THttpServer Server;
  kvltest::TempDir Program;
  kvltest::TempDir Work;
  // Work is declared before LogEnv, so it already exists when LogEnv reads its path.
  kvltest::ScopedEnv LogEnv{"KVL_UPDATER_LOG", Work.File("updater.log")};

 private:
  std::string FUpdater;
};

TEST_F(VersionUpTest, AnsweringNoDownloadsNothing) {
  TMain5 w;
  Aim(w);
  ServeUpdater();
  ShowActive(w);
  // One answer is queued, for the confirmation question.
  Dialogs.Answers = {TModalResult::mrNo};
  // Enter on the focused button presses it, as a click does.
  w.BtnUP->setFocus();
  QTest::keyClick(w.BtnUP, Qt::Key_Return);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].call, "MessageDlg");
  EXPECT_EQ(Dialogs.Shown[0].msg, Sjis("バージョンアップを実行しますか。"));
  EXPECT_EQ(Dialogs.Shown[0].type, TMsgDlgType::mtInformation);
  EXPECT_EQ(Dialogs.Shown[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
  // No request and no file show that answering No stops everything.
  EXPECT_TRUE(Server.Requests().empty());
  EXPECT_TRUE(Listing(Program.path()).empty());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(VersionUpTest, AnsweringYesStartsTheDownloadedUpdaterAndCloses) {
  TMain5 w;
  Aim(w);
  ServeUpdater();
  // An existing dload.exe must be replaced by the served bytes, not kept.
  kvltest::WriteFileBytes(Program.File("dload.exe"), "an earlier updater");
  ShowActive(w);
  Dialogs.Answers = {TModalResult::mrYes};
  QTest::mouseClick(w.BtnUP, Qt::LeftButton);
  // Exactly one download is requested.
  EXPECT_EQ(Server.Requests(), std::vector<std::string>{"GET /kvl/dload.exe"});
  EXPECT_TRUE(kvltest::ReadFileBytes(Program.File("dload.exe")) == Updater())
      << "the stored updater differs from the one served";
  EXPECT_EQ(Listing(Program.path()), std::vector<std::string>{"dload.exe"});
  // The updater is started without waiting for it, so the test polls for its log.
  ASSERT_TRUE(kvltest::WaitUntil([&] { return UpdaterRan(); })) << "the updater did not run";
  // The log holds the URL of KVLchk.exe under the same base, followed by an empty bracketed line.
  EXPECT_EQ(kvltest::ReadFileBytes(Log()), "[" + Server.BaseUrl() + "kvl/KVLchk.exe]\n[]\n");
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(Dialogs.Shown.size(), 1u);  // the question only
}

TEST_F(VersionUpTest, FailuresShowOneMessageAndLeaveNoPartialFile) {
  struct Case {
    const char* what;
    bool serve;
    std::string program_dir;
  };
  // The three failures are: nothing served (the server refuses the path), a program directory that
  // does not exist, and a path that runs through a regular file.
  const Case cases[] = {
      {"file missing on the server", false, ""},
      {"program directory missing", true, "missing/"},
      {"program directory is a file", true, "file/"},
  };
  // This file both makes "file/" unusable as a directory and must stay the only entry, which shows
  // no partial dload.exe is left behind.
  kvltest::WriteFileBytes(Program.File("file"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMain5 w;
    Aim(w);
    w.VersionUp().ProgramDir = Program.dir() + c.program_dir;
    if (c.serve) ServeUpdater();
    ShowActive(w);
    // The record is cleared because Dialogs is shared by all the cases; each case expects the
    // question plus one ShowMessage.
    Dialogs.Shown.clear();
    Dialogs.Answers = {TModalResult::mrYes};
    QTest::mouseClick(w.BtnUP, Qt::LeftButton);
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[1].call, "ShowMessage");
    EXPECT_EQ(Dialogs.Shown[1].msg, Sjis("バージョンアップが正常に出来ませんでした。"));
    EXPECT_EQ(Listing(Program.path()), std::vector<std::string>{"file"});
    EXPECT_TRUE(w.isVisible());
  }
  // None of the failing cases may start the updater.
  EXPECT_FALSE(UpdaterRan());
}

TEST_F(VersionUpTest, AnUpdaterThatCannotStartIsReportedAndKept) {
  TMain5 w;
  Aim(w);
  // The served bytes cannot be run on this system, so starting the updater fails after the
  // download has succeeded.
  Server.Set("/kvl/dload.exe", {.body = "MZ: a program for another system"});
  ShowActive(w);
  Dialogs.Answers = {TModalResult::mrYes};
  QTest::mouseClick(w.BtnUP, Qt::LeftButton);
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.Shown[1].msg, Sjis("バージョンアップが正常に出来ませんでした。"));
  // The downloaded file is kept even though it did not start.
  EXPECT_EQ(Listing(Program.path()), std::vector<std::string>{"dload.exe"});
  EXPECT_TRUE(w.isVisible());
}

// An installed program lives in a directory it may not write to. The
// spreadsheet copy's file and the updater then go to the user's cache and data
// directories (made when missing), and the version-up still works. The
// program's directory is a real read-only mount when the system allows one
// (root writes through any mode bits); otherwise, and in addition, the
// writable check answers as it does for such a directory.
class ReadOnlyProgramDirTest : public VersionUpTest {
 protected:
  // The version-up and a spreadsheet copy of a one-record list, with `files`.
  void VersionUpAndCopy(const TProgramFiles& files) {
    // A one-record in-memory dataset with a single integer field keeps the expected CSV small.
    kvltest::TMemDataSet d;
    d.FieldDefs().Add("Book_ID", dataset::ftInteger);
    d.Open();
    d.AppendRecord({std::int64_t{12345}});
    dataset::TDataSource source;
    source.SetDataSet(&d);
    TLibXGrid grid;
    grid.SetDataSource(&source);
    // DefaultCsvPath chooses CacheDir because files reports the program directory as not writable.
    grid.CsvPath = DefaultCsvPath(files);
    platform::TFakeExcelServer excel;
    grid.SetExcelServer(&excel);
    EXPECT_TRUE(grid.CopyExcel());
    const std::string csv = Home.File("cache/kvlchk/TMP$$$.CSV");
    EXPECT_EQ(grid.CsvPath, csv);
    // Both the header and the value are quoted, and each line ends in CRLF.
    EXPECT_EQ(kvltest::ReadFileBytes(csv), "\"Book_ID\"\r\n\"12345\"\r\n");
    const std::vector<std::string> calls = excel.Calls();
    // The fake Excel server records each call; the workbook must be opened from the CSV with
    // ReadOnly set to False.
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), "Workbooks.Open(\"" + csv + "\", ReadOnly:=False)"),
        calls.end());

    TMain5 w;
    // The version-up is rebuilt from files, so the updater goes to DataDir rather than beside the
    // program.
    w.VersionUp() = TVersionUp(files);
    w.VersionUp().BaseUrl = Server.BaseUrl() + "kvl/";
    ServeUpdater();
    ShowActive(w);
    Dialogs.Answers = {TModalResult::mrYes};
    QTest::mouseClick(w.BtnUP, Qt::LeftButton);
    EXPECT_EQ(Server.Requests(), std::vector<std::string>{"GET /kvl/dload.exe"});
    EXPECT_EQ(Listing(Home.File("data/kvlchk")), std::vector<std::string>{"dload.exe"});
    EXPECT_TRUE(kvltest::ReadFileBytes(Home.File("data/kvlchk/dload.exe")) == Updater());
    ASSERT_TRUE(kvltest::WaitUntil([&] { return UpdaterRan(); })) << "the updater did not run";
    EXPECT_EQ(kvltest::ReadFileBytes(Log()), "[" + Server.BaseUrl() + "kvl/KVLchk.exe]\n[]\n");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Dialogs.Shown.size(), 1u);  // the question only
    EXPECT_TRUE(Listing(Program.path()).empty()) << "nothing is written beside the program";
  }

  // The program's directory, and the user's directories (not there yet).
  TProgramFiles Files() const {
    TProgramFiles files;
    files.ProgramDir = Program.dir();
    files.DataDir = Home.File("data/kvlchk/");
    files.CacheDir = Home.File("cache/kvlchk/");
    return files;
  }

  kvltest::TempDir Home;
};

TEST_F(ReadOnlyProgramDirTest, OnAReadOnlyMount) {
  // The read-only mount is attempted here; the test is skipped when the system refuses it.
  const kvltest::TScopedReadOnlyDir read_only(Program.path());
  if (!read_only.Mounted()) GTEST_SKIP() << "no read-only mount allowed here";
  const TProgramFiles files = Files();
  // BesideProgram being false means the user's directories will be used.
  ASSERT_FALSE(files.BesideProgram()) << "the read-only directory was taken for writable";
  VersionUpAndCopy(files);
}

TEST_F(ReadOnlyProgramDirTest, AsTheWritableCheckReportsIt) {
  TProgramFiles files = Files();
  // The writable check is replaced by one that always says no, which exercises the same path
  // without a mount.
  files.Writable = [](const std::string&) { return false; };
  VersionUpAndCopy(files);
}

}  // namespace
}  // namespace kvlchk
