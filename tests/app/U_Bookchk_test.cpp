// The barcode check form on Qt's offscreen platform, typed into as a scanner
// types: its controls, the check table it creates, scans accepted and
// refused, delete all, the grid's Enter, the CSV export, engine errors, and
// another program working on the same table at the same time.
#include "app/U_Bookchk.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QInputMethodEvent>
#include <QTest>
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
#include "app/U_DM.h"
#include "dataset/data_source.h"
#include "dataset/std_fields.h"
#include "engine/components/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_session.h"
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

}  // namespace
}  // namespace kvlchk
