// The barcode check form on Qt's offscreen platform, typed into as a scanner
// types: its controls, the check table it creates, scans accepted and
// refused, delete all, the grid's Enter, the CSV export, engine errors, and
// another program working on the same table at the same time.
#include "app/U_Bookchk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/Controls.h"
#include "app/DBNavigator.h"
#include "app/Fonts.h"
#include "app/LibXGrid.h"
#include "app/QtText.h"
#include "app/ScanStatus.h"
#include "app/U_DM.h"
#include "dataset/data_source.h"
#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_session.h"
#include "engine/storage/file_list.h"
#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/spreadsheet_fake.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// (SNo, Book_ID) of every record, in SNo order.
using TRecords = std::vector<std::pair<int, int>>;

// A working directory of its own with the data module in place, as the
// program has them when Execute is pressed.
// Another program on ChkTBL in `dir` (CP932), for a forked child: an engine
// session on a file registry of its own, as a separate program has.
class TOtherProgram {
 public:
  TOtherProgram(const std::string& dir, bool exclusive) : FSession(&FRegistry) {
    FSession.SetPrivateDir(dir);
    FCursor = std::make_unique<rizoda::TDataCursor>(FSession.OpenDirectory("DB", dir));
    FCursor->SetTableName("ChkTBL");
    FCursor->SetExclusive(exclusive);
    FCursor->OpenCursor();
  }
  rizoda::TDataCursor& Cursor() { return *FCursor; }
  rizoda::TDataDirectory& Directory() { return FCursor->Directory(); }
  // Appends a record with Book_ID `book`.
  void Insert(std::int32_t book) {
    std::vector<std::uint8_t> r(FCursor->RecordSize(), 0);
    FCursor->InitRecord(r.data());
    FCursor->SetFieldValue(2, r.data(), &book);
    FCursor->InsertRecord(r.data());
  }
  // Book_ID of every record, in SNo order.
  std::vector<std::int32_t> Books() {
    std::vector<std::int32_t> books;
    std::vector<std::uint8_t> r(FCursor->RecordSize(), 0);
    FCursor->MoveToBegin();
    while (FCursor->GetNextRecord(r.data()) == 0) {
      std::int32_t book = 0;
      FCursor->GetFieldValue(2, r.data(), &book);
      books.push_back(book);
    }
    return books;
  }

 private:
  rizoda::TFileList FRegistry;
  rizoda::TDataSession FSession;
  std::unique_ptr<rizoda::TDataCursor> FCursor;
};

class BookchkTest : public ::testing::Test, public kvltest::TDialogsFixture {
 protected:
  BookchkTest() : FEnv("TMPDIR", FTmp.path()), FCwd((MakeWorkDir(), FTmp.File("work"))) {
    WorkDir = platform::Utf8ToCp932(FTmp.File("work"));
    FDm = std::make_unique<TDM>();
  }
  ~BookchkTest() override {
    FForm.reset();
    FDm.reset();
  }

  void MakeWorkDir() { ASSERT_TRUE(platform::CreateDir(platform::Utf8ToCp932(FTmp.File("work")))); }
  std::string Work(const std::string& name) const { return FTmp.File("work/" + name); }

  // Shows a fresh form and waits until its activation has run.
  TBookchk& Show() {
    FForm = std::make_unique<TBookchk>();
    FForm->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
    return *FForm;
  }

  // Types `text` into Edit1 key by key, then Enter, as a scanner does.
  void Scan(const QString& text) {
    QTest::keyClicks(FForm->Edit1, text);
    QTest::keyClick(FForm->Edit1, Qt::Key_Return);
  }

  // The records of ChkTBL, read through a component of its own.
  TRecords Records() {
    rizoda::TRIZODATable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(WorkDir);
    t.SetTableName("ChkTBL");
    t.Open();
    TRecords records;
    for (t.First(); !t.Eof(); t.Next()) {
      records.emplace_back(t.FieldByName("SNo")->AsInteger(),
                           t.FieldByName("Book_ID")->AsInteger());
    }
    return records;
  }

  int GridRows() const { return FForm->LibXGrid1->model()->rowCount(); }
  QString GridCell(int row) const {
    return FForm->LibXGrid1->model()->data(FForm->LibXGrid1->model()->index(row, 0)).toString();
  }

  std::vector<std::string> ShownExceptions() const {
    std::vector<std::string> messages;
    for (const auto& s : Dialogs.Shown) {
      if (s.call == "ShowException") messages.push_back(s.msg);
    }
    return messages;
  }

  kvltest::TempDir FTmp;
  kvltest::ScopedEnv FEnv;
  kvltest::ScopedCurrentDir FCwd;
  std::unique_ptr<TDM> FDm;
  std::unique_ptr<TBookchk> FForm;
};

TEST_F(BookchkTest, ControlsAreLaidOutAsDeclared) {
  TBookchk& f = Show();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Bookchk"));
  EXPECT_EQ(f.size(), QSize(662, 480));
  EXPECT_EQ(f.font().family(), FontFamily(TFontFace::MSPGothic));
  EXPECT_EQ(f.font().pixelSize(), 15);
  struct Control {
    QWidget* widget;
    QWidget* parent;
    QRect geometry;
    int pixels;
    std::string text;
    Qt::FocusPolicy focus;
  };
  const Control controls[] = {
      {f.Panel1, &f, {0, 0, 662, 65}, 15, "", Qt::NoFocus},
      {f.DBNavigator1, f.Panel1, {24, 16, 225, 33}, 15, "", Qt::NoFocus},
      {f.Button1, f.Panel1, {280, 16, 75, 33}, 15, Sjis("全削除"), Qt::NoFocus},
      {f.BitBtn1, f.Panel1, {416, 16, 105, 33}, 15, Sjis("閉じる(&C)"), Qt::NoFocus},
      {f.LibXGrid1, &f, {0, 65, 209, 480 - 65}, 19, "", Qt::ClickFocus},
      {f.Label1, &f, {288, 104, 178, 19}, 19, Sjis("バーコードの読み込み"), Qt::NoFocus},
      {f.Edit1, &f, {288, 128, 185, 24}, 16, "", Qt::StrongFocus},
      {f.Button3, &f, {240, 272, 97, 41}, 15, Sjis("CSV出力"), Qt::StrongFocus},
      {f.Label2,
       &f,
       {240, 320, f.Label2->width(), f.Label2->height()},
       15,
       Sjis("このソフトは改訂6版用のものですが、\n間違ってこのソフトで読み込んだ場合は\n"
            "CSV出力して、改訂7版の点検ソフトに読み込んでください。"),
       Qt::NoFocus},
      {f.Button2, &f, {552, 400, 75, 25}, 15, Sjis("エクセル"), Qt::NoFocus},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->parentWidget(), c.parent);
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->font().pixelSize(), c.pixels);
    EXPECT_EQ(QFontInfo(c.widget->font()).family(), SubstituteFamily(TFontFace::MSPGothic));
    EXPECT_EQ(c.widget->focusPolicy(), c.focus);
    QString text;
    if (auto* label = dynamic_cast<QLabel*>(c.widget)) text = label->text();
    if (auto* button = dynamic_cast<QPushButton*>(c.widget)) {
      text = button->text();
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
    if (!c.text.empty()) {
      EXPECT_EQ(ToCp932(text), c.text);
    }
  }
  // The notice is at least its declared 370 x 45 and shows its three lines
  // whole in the font that stands in.
  EXPECT_GE(f.Label2->width(), 370);
  EXPECT_GE(f.Label2->height(), 45);
  EXPECT_GE(f.Label2->height(), 3 * QFontMetrics(f.Label2->font()).lineSpacing());
  EXPECT_GE(f.Label2->width(), f.Label2->sizeHint().width());
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  QTest::keyClick(f.Edit1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f.Button3);

  // The navigator: First, Prior, Next, Last and Delete, with confirmation.
  for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbDelete}) {
    EXPECT_TRUE(f.DBNavigator1->VisibleButtons().Contains(b));
  }
  for (TNavigateBtn b : {nbInsert, nbEdit, nbPost, nbCancel, nbRefresh}) {
    EXPECT_FALSE(f.DBNavigator1->VisibleButtons().Contains(b));
  }
  EXPECT_TRUE(f.DBNavigator1->ConfirmDelete);
  EXPECT_EQ(f.DBNavigator1->DataSource(), f.DataSource1);

  // One centred column of Book_ID, 152 wide, titled with its display label.
  ASSERT_EQ(f.LibXGrid1->ColumnCount(), 1);
  EXPECT_EQ(f.LibXGrid1->Column(0).FieldName, "Book_ID");
  EXPECT_EQ(f.LibXGrid1->Column(0).Width, 152);
  EXPECT_EQ(f.LibXGrid1->model()->headerData(0, Qt::Horizontal).toString(),
            QStr(Sjis("図書登録番号")));
  EXPECT_EQ(f.LibXGrid1->DataSource(), f.DataSource1);

  // The components.
  EXPECT_EQ(f.DataSource1->DataSet(), f.Table1);
  for (rizoda::TRIZODATable* t : {f.Table1, f.Table2}) {
    EXPECT_EQ(t->SessionName(), "BBB");
    EXPECT_EQ(t->TableName(), "ChkTBL");
    EXPECT_FALSE(t->AutoDisplayLabels);
    EXPECT_FALSE(t->CopyOnAppend);
  }
  EXPECT_EQ(f.Table1->DatabaseName(), WorkDir);
  EXPECT_EQ(f.Table2->DatabaseName(), "");
  ASSERT_EQ(f.Table1->FieldCount(), 1);
  EXPECT_EQ(f.Table1->Fields()[0], f.Table1Book_ID);
  EXPECT_EQ(f.Table1Book_ID->DisplayLabel(), Sjis("図書登録番号"));
  EXPECT_EQ(f.SaveDialog1.DefaultExt, "CSV");
  EXPECT_EQ(f.SaveDialog1.FileName, "ChkTbl.CSV");
  EXPECT_EQ(f.SaveDialog1.Filter, "*.CSV");
  EXPECT_EQ(f.OpenDialog1.DefaultExt, "csv");
  EXPECT_TRUE(ShownExceptions().empty());
}

TEST_F(BookchkTest, ANewWorkDirGetsTheCheckTableWithExactlyItsFieldsAndIndex) {
  ASSERT_FALSE(platform::FileExists(WorkDir + "/ChkTBL.DAT"));
  TBookchk& f = Show();
  EXPECT_TRUE(ShownExceptions().empty());
  EXPECT_TRUE(f.Table1->Active());
  EXPECT_EQ(GridRows(), 0);
  EXPECT_TRUE(platform::FileExists(WorkDir + "/ChkTBL.DAT"));
  EXPECT_TRUE(platform::FileExists(WorkDir + "/ChkTBL.IDX"));
  EXPECT_FALSE(platform::FileExists(WorkDir + "/ChkTBL.BLB"));

  rizoda::TRIZODATable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(WorkDir);
  t.SetTableName("ChkTBL");
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 2);
  EXPECT_EQ(t.FieldDefs()[0].Name, "SNo");
  EXPECT_EQ(t.FieldDefs()[0].DataType, dataset::ftAutoInc);
  EXPECT_FALSE(t.FieldDefs()[0].Required);
  EXPECT_EQ(t.FieldDefs()[1].Name, "Book_ID");
  EXPECT_EQ(t.FieldDefs()[1].DataType, dataset::ftInteger);
  EXPECT_FALSE(t.FieldDefs()[1].Required);
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_EQ(t.IndexDefs()[0].Name, "");
  EXPECT_EQ(t.IndexDefs()[0].Fields, "SNo");
  // A primary index reads back as unique as well.
  EXPECT_EQ(t.IndexDefs()[0].Options,
            dataset::TIndexOptions({dataset::ixPrimary, dataset::ixUnique}));
}

TEST_F(BookchkTest, ScansAreStoredOrDroppedByTheirDigits) {
  TBookchk& f = Show();
  struct Case {
    QString typed;
    std::optional<int> stored;
    bool beep;
  };
  const Case cases[] = {
      {QStringLiteral("ISBN 4-1234-5678"), 412345678, false},
      {QStringLiteral("1234"), std::nullopt, true},
      {QStringLiteral("1234567890"), std::nullopt, true},
      {QStringLiteral("00001"), 1, false},
      {QStringLiteral("ABCD"), std::nullopt, true},
      {QString(), std::nullopt, false},  // Enter alone
      {QStringLiteral("000012345"), 12345, false},
  };
  TRecords expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const int beeps = Dialogs.Beeps;
    Scan(c.typed);
    if (c.stored) expected.emplace_back(static_cast<int>(expected.size()) + 1, *c.stored);
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(f.Edit1->text(), QString());
    EXPECT_EQ(Dialogs.Beeps - beeps, c.beep ? 1 : 0);
    EXPECT_EQ(f.Table1->State(), dataset::dsBrowse);
    // The grid shows the scan at once, on the new record.
    EXPECT_EQ(GridRows(), static_cast<int>(expected.size()));
    if (c.stored) {
      EXPECT_EQ(GridCell(GridRows() - 1), QString::number(*c.stored));
    }
  }
  EXPECT_TRUE(Dialogs.Shown.empty());  // no box for any of them
}

TEST_F(BookchkTest, TheSameNumberTwiceGivesTwoRecordsWithConsecutiveSNo) {
  Show();
  Scan(QStringLiteral("123456"));
  Scan(QStringLiteral("123456"));
  EXPECT_EQ(Records(), (TRecords{{1, 123456}, {2, 123456}}));
}

TEST_F(BookchkTest, DigitsWithoutEnterStoreNothing) {
  TBookchk& f = Show();
  QTest::keyClicks(f.Edit1, QStringLiteral("412345678"));
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("412345678"));
  f.close();
  EXPECT_FALSE(f.Table1->Active());
  EXPECT_TRUE(Records().empty());
}

TEST_F(BookchkTest, InputMethodCompositionNeverReachesTheBoxAsFullWidthText) {
  TBookchk& f = Show();
  EXPECT_FALSE(f.Edit1->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_FALSE(f.Edit1->inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_TRUE(f.Edit1->inputMethodHints() & Qt::ImhLatinOnly);

  // An input method that composes anyway: the composition is not shown,
  // and what it commits arrives as ASCII.
  QInputMethodEvent compose(QString::fromUtf8("４１"), {});
  QApplication::sendEvent(f.Edit1, &compose);
  EXPECT_EQ(f.Edit1->text(), QString());
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("４１２３４５６７８"));
  QApplication::sendEvent(f.Edit1, &commit);
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("412345678"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  EXPECT_EQ(Records(), (TRecords{{1, 412345678}}));
  EXPECT_EQ(FoldFullWidthAscii(QString::fromUtf8("ＩＳＢＮ　４－１")), QStringLiteral("ISBN 4-1"));
}

TEST_F(BookchkTest, DeleteAllAsksAndEmptiesOnlyOnOk) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  Scan(QStringLiteral("22222"));

  Dialogs.Answers = {TModalResult::mrNo};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].msg, Sjis("すべてのデータを一括削除します。実行してもいいですか。"));
  EXPECT_EQ(Dialogs.Shown[0].type, TMsgDlgType::mtWarning);
  EXPECT_EQ(Dialogs.Shown[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}));
  // Enter alone (the end of a scan) cannot empty the table.
  EXPECT_EQ(Dialogs.Shown[0].default_button, TMsgDlgBtn::mbNo);
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}}));
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);

  Dialogs.Answers = {TModalResult::mrOk};
  f.LibXGrid1->setFocus();
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(f.Table1->Active());
  EXPECT_EQ(GridRows(), 0);
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  // Emptying resets the sequence numbers.
  Scan(QStringLiteral("33333"));
  EXPECT_EQ(Records(), (TRecords{{1, 33333}}));
  EXPECT_EQ(ShownExceptions().size(), 0u);
}

TEST_F(BookchkTest, EnterInTheGridReturnsTheFocusToTheInputBox) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  Scan(QStringLiteral("22222"));
  f.LibXGrid1->setFocus();
  QTest::keyClick(f.LibXGrid1, Qt::Key_Up);
  EXPECT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 11111);
  EXPECT_EQ(QApplication::focusWidget(), f.LibXGrid1);
  QTest::keyClick(f.LibXGrid1, Qt::Key_Enter);
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  f.LibXGrid1->setFocus();
  QTest::keyClick(f.LibXGrid1, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  Scan(QStringLiteral("33333"));
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(BookchkTest, NavigatorDeleteAsksAndDeletesTheCurrentRecord) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  Scan(QStringLiteral("22222"));
  Dialogs.Answers = {TModalResult::mrCancel, TModalResult::mrOk};
  QTest::mouseClick(f.DBNavigator1->Button(nbFirst), Qt::LeftButton);
  QTest::mouseClick(f.DBNavigator1->Button(nbDelete), Qt::LeftButton);
  EXPECT_EQ(Records().size(), 2u);
  QTest::mouseClick(f.DBNavigator1->Button(nbDelete), Qt::LeftButton);
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.Shown[1].msg, Sjis("レコードを削除してもよいですか？"));
  EXPECT_EQ(Records(), (TRecords{{2, 22222}}));
  EXPECT_EQ(GridRows(), 1);
}

TEST_F(BookchkTest, CsvOutputWritesTheTableWhereTheUserChose) {
  TBookchk& f = Show();
  Scan(QStringLiteral("012345"));
  Scan(QStringLiteral("412345678"));
  // Cancel writes nothing.
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  ASSERT_EQ(Dialogs.SaveDialogs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveDialogs[0].FileName, "ChkTbl.CSV");
  EXPECT_EQ(Dialogs.SaveDialogs[0].DefaultExt, "CSV");
  EXPECT_EQ(Dialogs.SaveDialogs[0].Filter, "*.CSV");

  const std::string out = FTmp.File("出力.CSV");
  Dialogs.SaveAnswers = {platform::Utf8ToCp932(out)};
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  EXPECT_EQ(kvltest::ReadFileBytes(out), "\"SNo\",\"Book_ID\"\r\n1,12345\r\n2,412345678\r\n");
  EXPECT_FALSE(f.Table2->Active());
  EXPECT_EQ(f.SaveDialog1.FileName, platform::Utf8ToCp932(out));
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  EXPECT_TRUE(ShownExceptions().empty());
  // Scanning goes on over the export.
  Scan(QStringLiteral("99999"));
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(BookchkTest, ExcelCopiesTheScannedNumbersIntoTheSpreadsheet) {
  TBookchk& f = Show();
  Scan(QStringLiteral("012345"));
  Scan(QStringLiteral("412345678"));
  platform::TFakeExcelServer server;
  f.LibXGrid1->SetExcelServer(&server);
  f.LibXGrid1->CsvPath = platform::Utf8ToCp932(FTmp.File("TMP$$$.CSV"));
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  EXPECT_TRUE(server.Visible());
  EXPECT_EQ(kvltest::ReadFileBytes(FTmp.File("TMP$$$.CSV")),
            "\"" + Sjis("図書登録番号") + "\"\r\n\"12345\"\r\n\"412345678\"\r\n");
  EXPECT_TRUE(Dialogs.Shown.empty());
  EXPECT_EQ(f.Button2->focusPolicy(), Qt::NoFocus);
  Scan(QStringLiteral("99999"));
  EXPECT_EQ(Records().size(), 3u);
  f.LibXGrid1->SetExcelServer(nullptr);
}

// Another program holds the table's write lock (it is in a transaction) until
// told to end it.
class TLockingProgram {
 public:
  explicit TLockingProgram(const std::string& dir)
      : FChild([this, dir] {
          TOtherProgram other(dir, false);
          other.Directory().StartTransaction();
          FLocked.Send();
          FDone.Wait();
          other.Directory().Rollback();
          return 0;
        }) {}
  bool WaitLocked() { return FLocked.Wait() == '!'; }
  int End() {
    FDone.Send();
    return FChild.Wait();
  }

 private:
  kvltest::Signal FLocked, FDone;
  kvltest::ChildProcess FChild;
};

TEST_F(BookchkTest, ALockedTableShowsTheEngineMessageAndKeepsTheScan) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  FDm->RIZODASession1->EngineSession()->Settings().TableLockAttempts = 3;
  TLockingProgram other(WorkDir);
  ASSERT_TRUE(other.WaitLocked());

  Scan(QStringLiteral("22222"));
  const std::vector<std::string> errors = ShownExceptions();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("RIZODA Engine Error # 10249"), std::string::npos) << errors[0];
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("22222"));
  EXPECT_EQ(f.Edit1->selectedText(), QStringLiteral("22222"));
  EXPECT_EQ(f.Table1->State(), dataset::dsInsert);
  EXPECT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 22222);

  ASSERT_EQ(other.End(), 0);
  // Enter again on the kept number stores it once.
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  EXPECT_EQ(ShownExceptions().size(), 1u);
  EXPECT_EQ(f.Edit1->text(), QString());
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}}));
}

TEST_F(BookchkTest, APendingScanIsPostedBeforeTheNextNumber) {
  TBookchk& f = Show();
  FDm->RIZODASession1->EngineSession()->Settings().TableLockAttempts = 3;
  TLockingProgram other(WorkDir);
  ASSERT_TRUE(other.WaitLocked());
  Scan(QStringLiteral("11111"));
  ASSERT_EQ(ShownExceptions().size(), 1u);
  ASSERT_EQ(other.End(), 0);
  // A different book scanned over the selected text replaces it.
  Scan(QStringLiteral("22222"));
  EXPECT_EQ(f.Edit1->text(), QString());
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}}));
}

TEST_F(BookchkTest, AnotherProgramReadsAndWritesTheTableWhileTheFormScans) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  const std::string dir = WorkDir;
  kvltest::ChildProcess other([dir] {
    TOtherProgram program(dir, false);
    if (program.Books() != std::vector<std::int32_t>{11111}) return 2;
    program.Insert(77777);
    return 0;
  });
  ASSERT_EQ(other.Wait(), 0);
  Scan(QStringLiteral("22222"));
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 77777}, {3, 22222}}));
  ASSERT_EQ(GridRows(), 3);
  EXPECT_EQ(GridCell(1), QStringLiteral("77777"));
  EXPECT_TRUE(ShownExceptions().empty());
  (void)f;
}

// Another program has the table open exclusively.
class TExclusiveProgram {
 public:
  explicit TExclusiveProgram(const std::string& dir)
      : FChild([this, dir] {
          TOtherProgram other(dir, true);
          FOpened.Send();
          FDone.Wait();
          return 0;
        }) {}
  bool WaitOpened() { return FOpened.Wait() == '!'; }
  int End() {
    FDone.Send();
    return FChild.Wait();
  }

 private:
  kvltest::Signal FOpened, FDone;
  kvltest::ChildProcess FChild;
};

TEST_F(BookchkTest, ATableThatCannotBeOpenedShowsTheErrorAndTheNextActivationRetries) {
  Show();
  Scan(QStringLiteral("11111"));
  FForm.reset();
  Dialogs.Shown.clear();
  {
    TExclusiveProgram other(WorkDir);
    ASSERT_TRUE(other.WaitOpened());
    TBookchk& f = Show();
    ASSERT_EQ(ShownExceptions().size(), 1u);
    EXPECT_NE(ShownExceptions()[0].find("RIZODA Engine Error #"), std::string::npos);
    EXPECT_FALSE(f.Table1->Active());
    EXPECT_EQ(GridRows(), 0);
    ASSERT_EQ(other.End(), 0);
  }
  // Activated again (the user comes back from another window).
  QWidget elsewhere;
  elsewhere.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  FForm->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  EXPECT_TRUE(FForm->Table1->Active());
  EXPECT_EQ(GridRows(), 1);
  EXPECT_EQ(ShownExceptions().size(), 1u);
}

TEST_F(BookchkTest, ActivationFromTheFormsOwnBoxDoesNotRetry) {
  TBookchk& f = Show();
  f.Table1->Close();
  // A window of the form's own (an error box, the save dialog) takes the
  // activation and gives it back.
  auto* box = new QWidget(&f, Qt::Dialog);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(box));
  delete box;
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_FALSE(f.Table1->Active());
}

TEST_F(BookchkTest, DeleteAllRefusedByAnotherProgramKeepsEverythingAndScanning) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  const std::string dir = WorkDir;
  kvltest::Signal opened, done;
  kvltest::ChildProcess other([&, dir] {
    TOtherProgram program(dir, false);
    opened.Send();
    done.Wait();
    return 0;
  });
  ASSERT_EQ(opened.Wait(), '!');
  Dialogs.Answers = {TModalResult::mrOk};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  ASSERT_EQ(ShownExceptions().size(), 1u);
  EXPECT_NE(ShownExceptions()[0].find("RIZODA Engine Error #"), std::string::npos);
  EXPECT_TRUE(f.Table1->Active());
  EXPECT_EQ(GridRows(), 1);
  Scan(QStringLiteral("22222"));
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}}));
  done.Send();
  EXPECT_EQ(other.Wait(), 0);
}

// ---- A scanner that types into whatever has the keyboard ---------------------------

// Digits typed while the grid or a button has the focus are a scan: they
// reach Edit1 with their Enter and are stored as if typed there; the Enter
// never presses the button, and the grid does not search.
TEST_F(BookchkTest, AScanTypedIntoTheGridOrOntoAButtonIsStored) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  Scan(QStringLiteral("22222"));
  f.LibXGrid1->setFocus();
  QTest::keyClick(f.LibXGrid1, Qt::Key_Up);  // the user browses
  ASSERT_EQ(QApplication::focusWidget(), f.LibXGrid1);
  const int row = f.LibXGrid1->currentIndex().row();
  // The scanner types at whatever has the keyboard, key by key.
  for (QChar c : QStringLiteral("33333\n")) {
    QWidget* target = QApplication::focusWidget();
    if (c == QLatin1Char('\n')) {
      QTest::keyClick(target, Qt::Key_Return);
    } else {
      QTest::keyClick(target, c.toLatin1());
    }
  }
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}, {3, 33333}}));
  EXPECT_EQ(QApplication::focusWidget(), f.Edit1);
  EXPECT_EQ(f.Edit1->text(), QString());
  (void)row;

  // A button reached with Tab: its Enter after digits does not press it.
  f.Button3->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), f.Button3);
  for (QChar c : QStringLiteral("44444\n")) {
    QWidget* target = QApplication::focusWidget();
    if (c == QLatin1Char('\n')) {
      QTest::keyClick(target, Qt::Key_Return);
    } else {
      QTest::keyClick(target, c.toLatin1());
    }
  }
  EXPECT_TRUE(Dialogs.SaveDialogs.empty());  // CSV出力 was not pressed
  EXPECT_EQ(Records().back(), std::make_pair(4, 44444));
  // Enter alone on the button is still a press.
  f.Button3->setFocus();
  QTest::keyClick(f.Button3, Qt::Key_Return);
  EXPECT_EQ(Dialogs.SaveDialogs.size(), 1u);
}

TEST_F(BookchkTest, TypingInTheGridDoesNotSearchIt) {
  TBookchk& f = Show();
  for (const char* n : {"22222", "11111", "33333"}) Scan(QString::fromLatin1(n));
  QTest::mouseClick(f.DBNavigator1->Button(nbFirst), Qt::LeftButton);
  f.LibXGrid1->setFocus();
  f.LibXGrid1->keyboardSearch(QStringLiteral("3"));
  EXPECT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 22222);
}

// A dialog service that shows the real boxes over the form and, from inside
// their modal loop, types at whatever has the keyboard before it answers
// with a button.
class TTypingDialogs : public kvltest::TScriptedDialogs {
 public:
  QWidget* Parent = nullptr;
  QString Typed;  // typed into the box; '\n' is Enter
  bool StillShownAfterTyping = false;

  TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                          TMsgDlgBtn default_button) override {
    const TModalResult answer = TScriptedDialogs::MessageDlg(msg, type, buttons, default_button);
    std::unique_ptr<QMessageBox> box(
        CreateMessageDialog(msg, type, buttons, default_button, Parent));
    QTimer::singleShot(0, box.get(), [this, &box, answer] {
      // The box has the keyboard, as a window manager gives it.
      box->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(box.get()));
      for (QChar c : Typed) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : box.get();
        if (c == QLatin1Char('\n')) {
          QTest::keyClick(target, Qt::Key_Return);
        } else {
          QTest::keyClick(target, c.toLatin1());
        }
      }
      StillShownAfterTyping = box->isVisible();
      if (!box->isVisible()) return;
      for (QAbstractButton* b : box->buttons()) {
        if (static_cast<TModalResult>(b->property("kvlResult").toInt()) == answer) b->click();
      }
      if (box->isVisible()) box->reject();
    });
    box->exec();
    // The answer the box really gave: the typing may have given one first.
    QAbstractButton* pressed = box->clickedButton();
    return pressed != nullptr ? static_cast<TModalResult>(pressed->property("kvlResult").toInt())
                              : TModalResult::mrCancel;
  }
  void ShowException(const std::string& msg) override {
    MessageDlg(msg, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
    Shown.back().call = "ShowException";
  }
};

// Scans typed while a message box is shown are neither taken by it nor
// answer it: they are kept and stored in order once it is gone. The delete
// question answered OK deliberately still empties the table of what it held.
TEST_F(BookchkTest, ScansTypedIntoAQuestionAreStoredInOrderAfterIt) {
  TTypingDialogs typing;
  TDialogOverride over(typing);
  TBookchk& f = Show();
  typing.Parent = &f;
  Scan(QStringLiteral("11111"));
  typing.Typed = QStringLiteral("22222\n33333\n444");
  typing.Answers = {TModalResult::mrNo};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_TRUE(typing.StillShownAfterTyping);  // Enter did not answer it
  QApplication::processEvents();
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}, {3, 33333}}));
  // The scan begun in the box goes on in the input box.
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("444"));
  QTest::keyClicks(f.Edit1, QStringLiteral("44"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  EXPECT_EQ(Records().back(), std::make_pair(4, 44444));

  // Enter alone on the question is its safe answer: the OK the test would
  // click next is never reached.
  typing.Typed = QStringLiteral("\n");
  typing.Answers = {TModalResult::mrOk};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_FALSE(typing.StillShownAfterTyping);
  QApplication::processEvents();
  EXPECT_EQ(Records().size(), 4u);

  // OK answered by hand: the table is emptied, the scan typed meanwhile is
  // not lost.
  typing.Typed = QStringLiteral("55555\n");
  typing.Answers = {TModalResult::mrOk};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(Records(), (TRecords{{1, 55555}}));
  EXPECT_EQ(typing.Shown.size(), 3u);  // the three questions, nothing else
}

// Another program holds the table's write lock until the child is told.
TEST_F(BookchkTest, ScansTypedIntoAnErrorBoxAreStoredAfterIt) {
  TTypingDialogs typing;
  TDialogOverride over(typing);
  TBookchk& f = Show();
  typing.Parent = &f;
  FDm->RIZODASession1->EngineSession()->Settings().TableLockAttempts = 3;
  Scan(QStringLiteral("11111"));
  auto other = std::make_unique<TLockingProgram>(WorkDir);
  ASSERT_TRUE(other->WaitLocked());
  // The error box of the failed post takes the next scans; the lock is
  // gone before it is dismissed.
  typing.Typed = QStringLiteral("33333\n44444\n");
  QTimer::singleShot(0, [&] { ASSERT_EQ(other->End(), 0); });
  typing.Answers = {TModalResult::mrOk};
  Scan(QStringLiteral("22222"));
  ASSERT_EQ(typing.Shown.size(), 1u);
  EXPECT_EQ(typing.Shown[0].call, "ShowException");
  EXPECT_TRUE(typing.StillShownAfterTyping);
  QApplication::processEvents();
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}, {3, 33333}, {4, 44444}}));
  EXPECT_EQ(f.Table1->State(), dataset::dsBrowse);
}

// While the engine waits for a lock another program holds, the form says
// so, shows the wait cursor and repaints; keys typed meanwhile are kept and
// stored after, clicks do nothing.
TEST_F(BookchkTest, ALongLockWaitIsShownAndScansTypedMeanwhileAreKept) {
  TBookchk& f = Show();
  Scan(QStringLiteral("11111"));
  auto& settings = FDm->RIZODASession1->EngineSession()->Settings();
  settings.TableLockAttempts = 1000;  // 10 s at most; the test lets go after about 1 s
  settings.TableLockRetryMs = 10;
  auto other = std::make_unique<TLockingProgram>(WorkDir);
  ASSERT_TRUE(other->WaitLocked());
  QString status;
  bool wait_cursor = false, frozen = false;
  QTimer::singleShot(600, [&] {
    status = f.StatusLabel->text();
    wait_cursor = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    frozen = f.LibXGrid1->Model().Frozen();
    // What the window system delivers meanwhile.
    for (QChar c : QStringLiteral("33333")) {
      QCoreApplication::postEvent(QApplication::focusWidget(),
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_0 + (c.toLatin1() - '0'),
                                                Qt::NoModifier, QString(c)));
    }
    QCoreApplication::postEvent(QApplication::focusWidget(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    Dialogs.Answers = {TModalResult::mrOk};
    QTest::mouseClick(f.Button1, Qt::LeftButton);  // dropped: would ask
    QTimer::singleShot(300, [&] { ASSERT_EQ(other->End(), 0); });
  });
  Scan(QStringLiteral("22222"));
  EXPECT_NE(ToCp932(status).find(Sjis("待っています")), std::string::npos) << status.toStdString();
  EXPECT_TRUE(wait_cursor);
  EXPECT_TRUE(frozen);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(f.LibXGrid1->Model().Frozen());
  QApplication::processEvents();
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}, {3, 33333}}));
  EXPECT_TRUE(Dialogs.Shown.empty());  // neither an error nor the delete question
}

// A record left pending by a failed post is not dropped without a word when
// the form closes: stay, store it and close, or drop it and close.
TEST_F(BookchkTest, ClosingWithAPendingScanAsksFirst) {
  TBookchk& f = Show();
  FDm->RIZODASession1->EngineSession()->Settings().TableLockAttempts = 3;
  auto other = std::make_unique<TLockingProgram>(WorkDir);
  ASSERT_TRUE(other->WaitLocked());
  Scan(QStringLiteral("11111"));
  ASSERT_EQ(ShownExceptions().size(), 1u);
  Dialogs.Shown.clear();

  Dialogs.Answers = {TModalResult::mrCancel};
  f.close();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].msg.find(Sjis("保存されていない読み取りが 1 件あります。")),
            std::string::npos);
  EXPECT_EQ(Dialogs.Shown[0].buttons,
            (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}));
  EXPECT_EQ(Dialogs.Shown[0].default_button, TMsgDlgBtn::mbCancel);
  EXPECT_TRUE(f.isVisible());

  // Store again while the lock is still held: the error, and the form stays.
  Dialogs.Answers = {TModalResult::mrYes};
  f.close();
  EXPECT_EQ(ShownExceptions().size(), 1u);
  EXPECT_TRUE(f.isVisible());

  ASSERT_EQ(other->End(), 0);
  Dialogs.Answers = {TModalResult::mrYes};
  f.close();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(Records(), (TRecords{{1, 11111}}));
}

TEST_F(BookchkTest, ClosingAndDroppingThePendingScan) {
  TBookchk& f = Show();
  FDm->RIZODASession1->EngineSession()->Settings().TableLockAttempts = 3;
  auto other = std::make_unique<TLockingProgram>(WorkDir);
  ASSERT_TRUE(other->WaitLocked());
  Scan(QStringLiteral("11111"));
  ASSERT_EQ(other->End(), 0);
  Dialogs.Answers = {TModalResult::mrNo};
  f.close();
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(Records().empty());
}

// A working directory ChkTBL cannot be made in: the box says which directory
// and why in Japanese; later scans are kept (not lost, no English message)
// and stored once the table can be opened.
TEST_F(BookchkTest, AWorkDirThatCannotHoldTheTableIsNamedAndScansAreKept) {
  const std::string good = WorkDir;
  WorkDir = platform::Utf8ToCp932(FTmp.File("work/missing"));
  TBookchk& f = Show();
  const std::vector<std::string> errors = ShownExceptions();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(Sjis("作業フォルダ: ") + WorkDir), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(Sjis("理由: フォルダまたはファイルが見つかりません")),
            std::string::npos);
  EXPECT_EQ(ToCp932(f.WorkDirLabel->text()), WorkDirText(WorkDir));
  EXPECT_EQ(f.StatusLabel->property("kvlTone").toInt(), static_cast<int>(TStatusTone::kAlert));

  const int beeps = Dialogs.Beeps;
  Scan(QStringLiteral("11111"));
  Scan(QStringLiteral("22222"));
  EXPECT_EQ(ShownExceptions().size(), 1u);  // no box per scan
  EXPECT_EQ(Dialogs.Beeps - beeps, 2);
  EXPECT_NE(ToCp932(f.StatusLabel->text()).find(Sjis("保存できませんでした: 22222")),
            std::string::npos);
  EXPECT_NE(ToCp932(f.CountLabel->text()).find(Sjis("保存待ち 2 件")), std::string::npos);
  EXPECT_EQ(f.Router().KeptScans().size(), 2u);

  // The directory appears: the next Enter stores what was kept, in order.
  ASSERT_TRUE(platform::CreateDir(WorkDir));
  Scan(QStringLiteral("33333"));
  EXPECT_EQ(Records(), (TRecords{{1, 11111}, {2, 22222}, {3, 33333}}));
  EXPECT_TRUE(f.Router().KeptScans().empty());
  WorkDir = good;
}

// The status line: the number stored and how often it was scanned, the
// text dropped and why, the records in ChkTBL, including other programs'.
TEST_F(BookchkTest, TheStatusLineFollowsEveryEnter) {
  TBookchk& f = Show();
  EXPECT_EQ(ToCp932(f.WorkDirLabel->text()), WorkDirText(WorkDir));
  EXPECT_EQ(ToCp932(f.CountLabel->text()), RecordCountText(0));
  struct Case {
    QString typed;
    std::string status;
    TStatusTone tone;
    int records;
  };
  const Case cases[] = {
      {QStringLiteral("12345"), StoredText(12345, 1).Text, TStatusTone::kStored, 1},
      {QStringLiteral("012345"), StoredText(12345, 2).Text, TStatusTone::kNotice, 2},
      {QStringLiteral("1234"), RejectedText("1234", ReadScan("1234")).Text, TStatusTone::kAlert, 2},
      {QStringLiteral("12345"), StoredText(12345, 3).Text, TStatusTone::kNotice, 3},
      {QStringLiteral("ABCD"), RejectedText("ABCD", ReadScan("ABCD")).Text, TStatusTone::kAlert, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Scan(c.typed);
    EXPECT_EQ(ToCp932(f.StatusLabel->text()), c.status);
    EXPECT_EQ(f.StatusLabel->property("kvlTone").toInt(), static_cast<int>(c.tone));
    EXPECT_EQ(ToCp932(f.CountLabel->text()), RecordCountText(c.records));
  }
  // Another program adds the same number: the count follows it.
  const std::string dir = WorkDir;
  kvltest::ChildProcess other([dir] {
    TOtherProgram program(dir, false);
    program.Insert(12345);
    return 0;
  });
  ASSERT_EQ(other.Wait(), 0);
  Scan(QStringLiteral("12345"));
  EXPECT_EQ(ToCp932(f.StatusLabel->text()), StoredText(12345, 5).Text);
  EXPECT_EQ(ToCp932(f.CountLabel->text()), RecordCountText(5));
  // The navigator's delete and delete all keep it in step.
  Dialogs.Answers = {TModalResult::mrOk};
  QTest::mouseClick(f.DBNavigator1->Button(nbDelete), Qt::LeftButton);
  EXPECT_EQ(f.Tally().Count(12345), 4);
  EXPECT_EQ(ToCp932(f.CountLabel->text()), RecordCountText(4));
  Dialogs.Answers = {TModalResult::mrOk};
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  Scan(QStringLiteral("12345"));
  EXPECT_EQ(ToCp932(f.StatusLabel->text()), StoredText(12345, 1).Text);
}

// The spreadsheet copy walks every record; the grid stays on the user's.
TEST_F(BookchkTest, TheCopiesKeepTheCurrentRecord) {
  TBookchk& f = Show();
  for (const char* n : {"11111", "22222", "33333"}) Scan(QString::fromLatin1(n));
  QTest::mouseClick(f.DBNavigator1->Button(nbPrior), Qt::LeftButton);
  ASSERT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 22222);
  platform::TFakeExcelServer server;
  f.LibXGrid1->SetExcelServer(&server);
  f.LibXGrid1->CsvPath = platform::Utf8ToCp932(FTmp.File("TMP$$$.CSV"));
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  EXPECT_TRUE(server.Visible());
  EXPECT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 22222);
  EXPECT_EQ(f.LibXGrid1->currentIndex().row(), 1);
  Dialogs.SaveAnswers = {platform::Utf8ToCp932(FTmp.File("out.CSV"))};
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  EXPECT_EQ(f.Table1->FieldByName("Book_ID")->AsInteger(), 22222);
  f.LibXGrid1->SetExcelServer(nullptr);
}

}  // namespace
}  // namespace kvlchk
