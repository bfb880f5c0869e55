#include "app/U_Bookchk.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <exception>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/DBNavigator.h"
#include "app/Fonts.h"
#include "app/LibXGrid.h"
#include "app/MylibISAM2.h"
#include "app/QtText.h"
#include "app/ScanRule.h"
#include "app/U_DM.h"
#include "base/database_error.h"
#include "base/engine_error.h"
#include "dataset/data_source.h"
#include "dataset/std_fields.h"
#include "engine/components/rizoda_table.h"
#include "engine/table/lock_wait.h"
#include "platform/cp932.h"

namespace kvlchk {

QPointer<TBookchk> Bookchk;

namespace {

constexpr int kWidth = 662;
constexpr int kHeight = 480;
constexpr int kPanelHeight = 65;
constexpr int kGridWidth = 209;

struct TBookchkTexts {
  std::string Caption = "Bookchk";
  std::string DeleteAll = platform::Sjis("全削除");
  std::string Close = platform::Sjis("閉じる(&C)");
  std::string ReadBarcode = platform::Sjis("バーコードの読み込み");
  std::string CsvOutput = platform::Sjis("CSV出力");
  std::string Notice = platform::Sjis(
      "このソフトは改訂6版用のものですが、\n"
      "間違ってこのソフトで読み込んだ場合は\n"
      "CSV出力して、改訂7版の点検ソフトに読み込んでください。");
  std::string Excel = platform::Sjis("エクセル");
  std::string BookLabel = platform::Sjis("図書登録番号");
  std::string AskDeleteAll =
      platform::Sjis("すべてのデータを一括削除します。実行してもいいですか。");
  std::string NotOpen = platform::Sjis("点検テーブルを開けません");
  std::string AskClose1 = platform::Sjis("保存されていない読み取りが ");
  std::string AskClose2 = platform::Sjis(
      " 件あります。\n\n"
      "「はい」: もう一度保存してから閉じる\n"
      "「いいえ」: 保存せずに閉じる（読み取りは失われます）\n"
      "「キャンセル」: 閉じずに戻る");
};

const TBookchkTexts& Texts() {
  static const TBookchkTexts texts;
  return texts;
}

// Puts the focus in the input box when it goes out of scope, however the
// handler ends.
class TFocusBack {
 public:
  explicit TFocusBack(QWidget* box) : FBox(box) {}
  ~TFocusBack() { FBox->setFocus(); }
  TFocusBack(const TFocusBack&) = delete;
  TFocusBack& operator=(const TFocusBack&) = delete;

 private:
  QWidget* FBox;
};

bool IsEnter(int key) {
  return IsEnterKey(key);
}

// A lock wait shorter than this is not shown: another program's commit
// holds the table for a few milliseconds.
constexpr qint64 kWaitShownAfterMs = 150;
// While waiting, the window repaints (and the seconds move on) this often.
constexpr qint64 kWaitPumpMs = 100;

QColor ToneColor(TStatusTone tone) {
  switch (tone) {
    case TStatusTone::kPlain:
      return QColor(0, 0, 0);
    case TStatusTone::kStored:
      return QColor(0, 100, 0);
    case TStatusTone::kNotice:
      return QColor(170, 85, 0);
    case TStatusTone::kAlert:
      return QColor(210, 0, 0);
  }
  return QColor(0, 0, 0);
}

TButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const std::string& caption,
                    bool tab_stop) {
  auto* button = new TButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->SetCaption(caption);
  // A button without a tab stop never takes the focus from the input box,
  // so the scanner's next Enter cannot press it.
  if (!tab_stop) button->setFocusPolicy(Qt::NoFocus);
  return button;
}

TLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const std::string& caption) {
  auto* label = new TLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->AutoSize = false;  // the declared size is the caption's extent
  label->SetCaption(caption);
  return label;
}

}  // namespace

TBookchk::TBookchk(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Bookchk"));
  setWindowTitle(QStr(Texts().Caption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont(TFontFace::MSPGothic, 15));
  resize(kWidth, kHeight);
  CreateComponents();
  CreateControls();
}

// One of the form's own operations (a scan, a button, the activation):
// engine calls inside it may wait for locks with the window repainting, and
// when the outermost one ends the waiting state goes, text kept meanwhile
// goes back to the input box, kept scans are stored and the counts shown.
class TBookchk::TOperation {
 public:
  explicit TOperation(TBookchk& form) : FForm(form) {
    if (FForm.FBusy++ == 0) FForm.FWaitClock.invalidate();
  }
  ~TOperation() {
    if (--FForm.FBusy > 0) return;
    try {
      FForm.EndWait();
      FForm.FlushPartial();
      if (!FForm.FRouter.KeptScans().empty() && !FForm.FKeptHeld) FForm.ScheduleKeptScans();
      FForm.UpdateCounts();
    } catch (...) {
      // Only the display; the operation's own outcome is what is reported.
    }
  }
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;

 private:
  TBookchk& FForm;
};

TBookchk::~TBookchk() {
  if (FFilterInstalled) {
    qApp->removeEventFilter(this);
    rizoda::SetLockWaitHook(std::move(FPreviousLockWaitHook));
  }
  // The controls are destroyed after the components (Qt children go last):
  // unbind them first.
  try {
    FormClose();
  } catch (...) {
    // Closing only releases; the table's files stay as the last post left them.
  }
  LibXGrid1->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
}

void TBookchk::CreateComponents() {
  const auto make_table = [this](const char* name) {
    auto* table = new rizoda::TRIZODATable(&FComponents);
    table->SetName(name);
    table->SetSessionName("BBB");
    table->SetTableName("ChkTBL");
    table->AutoDisplayLabels = false;
    table->CopyOnAppend = false;
    return table;
  };
  Table1 = make_table("Table1");
  Table1Book_ID = new dataset::TIntegerField(&FComponents);
  Table1Book_ID->SetName("Table1Book_ID");
  Table1Book_ID->SetFieldName("Book_ID");
  Table1Book_ID->SetDisplayLabel(Texts().BookLabel);
  Table1Book_ID->SetDataSet(Table1);
  DataSource1 = new dataset::TDataSource(&FComponents);
  DataSource1->SetName("DataSource1");
  DataSource1->SetDataSet(Table1);
  Table2 = make_table("Table2");
  // The tally follows the form's own deletes; other changes are noticed by
  // the record count.
  Table1->BeforeDelete = [this](dataset::TDataSet&) {
    FDeleting.reset();
    if (!Table1Book_ID->IsNull()) FDeleting = Table1Book_ID->AsInteger();
  };
  Table1->AfterDelete = [this](dataset::TDataSet&) {
    if (FDeleting) FTally.Remove(*FDeleting);
    FDeleting.reset();
    UpdateCounts();
  };

  SaveDialog1 = {.DefaultExt = "CSV", .FileName = "ChkTbl.CSV", .Filter = "*.CSV"};
  OpenDialog1 = {.DefaultExt = "csv", .FileName = "ChkTbl.CSV", .Filter = "*.CSV"};
}

void TBookchk::CreateControls() {
  const TBookchkTexts& t = Texts();
  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, width(), kPanelHeight);

  DBNavigator1 = new TDBNavigator(Panel1);
  DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
  DBNavigator1->setGeometry(24, 16, 225, 33);
  DBNavigator1->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbDelete});
  DBNavigator1->ConfirmDelete = true;
  DBNavigator1->SetDataSource(DataSource1);

  Button1 = MakeButton(Panel1, "Button1", {280, 16, 75, 33}, t.DeleteAll, false);
  BitBtn1 = MakeButton(Panel1, "BitBtn1", {416, 16, 105, 33}, t.Close, false);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  LibXGrid1 = new TLibXGrid(this);
  LibXGrid1->setObjectName(QStringLiteral("LibXGrid1"));
  LibXGrid1->setGeometry(0, kPanelHeight, kGridWidth, 376);
  LibXGrid1->setFocusPolicy(Qt::ClickFocus);  // no tab stop
  LibXGrid1->setFont(DesignFont(TFontFace::MSPGothic, 19));
  LibXGrid1->SetTitleFont(DesignFont(TFontFace::MSPGothic, 15));
  LibXGrid1->SetDataSource(DataSource1);
  LibXGrid1->SetColumns({{"Book_ID", std::nullopt, 152, dataset::taCenter}});

  Label1 = MakeLabel(this, "Label1", {288, 104, 178, 19}, t.ReadBarcode);
  Label1->setFont(DesignFont(TFontFace::MSPGothic, 19));

  Edit1 = new TEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(288, 128, 185, 24);
  Edit1->setFont(DesignFont(TFontFace::MSPGothic, 16));
  Edit1->SetAsciiOnly(true);

  Button3 = MakeButton(this, "Button3", {240, 272, 97, 41}, t.CsvOutput, true);
  Label2 = MakeLabel(this, "Label2", {240, 320, 370, 45}, t.Notice);
  // The declared extent is that of the three lines in the original font;
  // the stand-in font has a taller line, and the notice must be read whole.
  const QSize notice = Label2->sizeHint().expandedTo(Label2->size());
  Label2->resize(notice);
  Button2 = MakeButton(this, "Button2", {552, 400, 75, 25}, t.Excel, false);

  // The status line, in the free space between the input box and the
  // buttons below it.
  StatusLabel = MakeLabel(this, "StatusLabel", {240, 158, 410, 46}, "");
  StatusLabel->setWordWrap(true);
  StatusLabel->setFont(DesignFont(TFontFace::MSPGothic, 16));
  CountLabel = MakeLabel(this, "CountLabel", {240, 206, 410, 19}, "");
  WorkDirLabel = MakeLabel(this, "WorkDirLabel", {240, 228, 410, 38}, WorkDirText(WorkDir));
  WorkDirLabel->setWordWrap(true);
  WorkDirLabel->setFont(DesignFont(TFontFace::MSPGothic, 13));

  // Edit1 has tab order 0 and the initial focus.
  setTabOrder(Edit1, Button3);
  Edit1->setFocus();

  Edit1->OnKeyDown = [this](TEdit&, int& key, Qt::KeyboardModifiers) { Edit1KeyDown(key); };
  LibXGrid1->OnKeyDown = [this](TLibXGrid&, int& key, Qt::KeyboardModifiers) {
    LibXGrid1KeyDown(key);
  };
  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { close(); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { RunHandler([this] { Button3Click(); }); });
}

int TBookchk::ShowModal() {
  return exec();
}

void TBookchk::Release() {
  deleteLater();
}

void TBookchk::OpenTable() {
  if (!Table1->Active() && Table1->DatabaseName() != WorkDir) Table1->SetDatabaseName(WorkDir);
  if (!Table1->Exists()) {
    Table1->FieldDefs().Clear();
    Table1->FieldDefs().Add("SNo", dataset::ftAutoInc, 0, false);
    Table1->FieldDefs().Add("Book_ID", dataset::ftInteger, 0, false);
    Table1->IndexDefs().Clear();
    Table1->IndexDefs().Add("", "SNo", {dataset::ixPrimary});
    Table1->CreateTable();
  }
  const bool opened = !Table1->Active();
  Table1->Open();
  if (!FOpenFailure.empty()) {
    FOpenFailure.clear();
    ShowStatus({});
  }
  if (opened || !FTally.Known()) RecountBooks();
}

void TBookchk::FormActivate() {
  if (FBusy > 0) return;  // back from a box of an operation still running
  TOperation operation(*this);
  WorkDirLabel->SetCaption(WorkDirText(WorkDir));
  try {
    OpenTable();
  } catch (const std::exception& e) {
    // Say where and why in words staff can act on; the engine's own message
    // stays below for whoever has to look further.
    const auto* engine = dynamic_cast<const rizoda::ERIZODAEngineError*>(&e);
    const int code = engine != nullptr ? engine->EngineCode : 0;
    const auto* db = dynamic_cast<const dataset::Exception*>(&e);
    const std::string message = db != nullptr ? db->Message() : std::string(e.what());
    FOpenFailure = EngineReason(code);
    ShowStatus({Texts().NotOpen + platform::Sjis("（") + FOpenFailure + platform::Sjis("）"),
                TStatusTone::kAlert});
    Edit1->setFocus();
    throw dataset::EDatabaseError(OpenFailedMessage(WorkDir, code, message));
  }
  Edit1->setFocus();
}

void TBookchk::FormClose() {
  Table1->Close();
}

void TBookchk::Edit1KeyDown(int& key) {
  if (!IsEnter(key)) return;
  // Enter ends the scan; it is neither text nor a press of a button.
  key = 0;
  TOperation operation(*this);
  FKeptHeld = false;
  // Scans kept earlier were typed before this one.
  StoreKeptScans();
  const std::string typed = ToCp932(Edit1->text());
  if (!FRouter.KeptScans().empty() && ReadScan(typed).Verdict == TScanVerdict::kAccepted) {
    // They could not be stored (the table is not open): this one joins them.
    FRouter.KeptScans().push_back(typed);
    FKeptHeld = true;
    ShowStatus(
        NotStoredText(ScanDigits(typed), FOpenFailure.empty() ? Texts().NotOpen : FOpenFailure));
    Edit1->clear();
    return;
  }
  bool taken = false;
  bool done = false;
  try {
    done = EnterScan(typed, taken);
  } catch (...) {
    Edit1->selectAll();
    // The text stays for Enter again; once the record is stored some other
    // way it goes (PostPending).
    if (taken) FPendingText = Edit1->text();
    throw;
  }
  if (!done) {
    // Kept until the table can be opened; the box is free for the next one.
    FRouter.KeptScans().push_back(typed);
    FKeptHeld = true;
  }
  Edit1->clear();
}

// Stores or drops one scan as typed. False when it must be kept: the table
// is not open and cannot be opened now. Raises when storing fails; `taken`
// then tells whether the scan lives on as the pending record.
bool TBookchk::EnterScan(const std::string& typed, bool& taken) {
  const TScan scan = ReadScan(typed);
  switch (scan.Verdict) {
    case TScanVerdict::kEmpty:
      PostPending();
      return true;
    case TScanVerdict::kRejected:
      // A misread must not pass unnoticed: the user walks the shelves and
      // does not watch the screen.
      Dialogs().Beep();
      ShowStatus(RejectedText(typed, scan));
      return true;
    case TScanVerdict::kAccepted:
      break;
  }
  if (!Table1->Active()) {
    try {
      OpenTable();
    } catch (const std::exception&) {
      if (FOpenFailure.empty()) FOpenFailure = Texts().NotOpen;
      Dialogs().Beep();
      ShowStatus(NotStoredText(scan.Digits, FOpenFailure));
      return false;
    }
  }
  StoreScan(scan.Digits, taken);
  return true;
}

void TBookchk::StoreScan(const std::string& digits, bool& taken) {
  const std::int32_t number = std::stoi(digits);
  if (Table1->State() == dataset::dsInsert) {
    // Enter again on the number whose post failed retries that post;
    // appending would store the book twice.
    if (!Table1Book_ID->IsNull() && Table1Book_ID->AsInteger() == number) {
      taken = true;
      PostPending();
      return;
    }
    // The earlier scan first.
    PostPending();
  }
  Table1->Append();
  taken = true;  // from here on the scan lives in the record being inserted
  Table1Book_ID->SetText(digits);
  Table1->Post();
  Stored(number);
}

void TBookchk::PostPending() {
  if (!Table1->Active() || Table1->State() != dataset::dsInsert) return;
  const std::optional<std::int32_t> book =
      Table1Book_ID->IsNull() ? std::nullopt : std::optional(Table1Book_ID->AsInteger());
  Table1->Post();
  if (!FPendingText.isEmpty() && Edit1->text() == FPendingText) Edit1->clear();
  FPendingText.clear();
  if (book) Stored(*book);
}

void TBookchk::Stored(std::int32_t book) {
  FTally.Add(book);
  SyncTally();
  ShowStatus(StoredText(book, FTally.Known() ? FTally.Count(book) : 1));
  UpdateCounts();
}

// Stores the kept scans in order, from the front. Stops (and holds them
// until the next Enter) when one cannot be stored; raises the failure.
void TBookchk::StoreKeptScans() {
  auto& kept = FRouter.KeptScans();
  if (kept.empty()) return;
  TOperation operation(*this);
  while (!kept.empty()) {
    bool taken = false;
    bool done = false;
    try {
      done = EnterScan(kept.front(), taken);
    } catch (...) {
      if (taken) kept.pop_front();
      FKeptHeld = true;
      throw;
    }
    if (!done) {
      FKeptHeld = true;
      return;
    }
    kept.pop_front();
  }
}

void TBookchk::ScheduleKeptScans() {
  if (FKeptScheduled) return;
  FKeptScheduled = true;
  QTimer::singleShot(0, this, [this] {
    FKeptScheduled = false;
    if (FBusy > 0 || FKeptHeld || !isVisible()) return;  // the operation's end schedules again
    // A box still up: its closing schedules again.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != this) return;
    RunHandler([this] { StoreKeptScans(); });
  });
}

// Text of a scan begun while kept goes back into the input box, where the
// rest of it is typed.
void TBookchk::FlushPartial() {
  if (FRouter.Partial().empty()) return;
  Edit1->insert(QString::fromLatin1(FRouter.TakePartial()));
}

void TBookchk::LibXGrid1KeyDown(int& key) {
  if (!IsEnter(key)) return;
  key = 0;
  Edit1->setFocus();
}

void TBookchk::Button1Click() {
  TOperation operation(*this);
  TFocusBack focus_back(Edit1);
  if (Dialogs().MessageDlg(Texts().AskDeleteAll, TMsgDlgType::mtWarning,
                           {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK},
                           TMsgDlgBtn::mbNo) != TModalResult::mrOk) {
    return;
  }
  Table1->Close();
  try {
    Table1->EmptyTable();
  } catch (...) {
    // Nothing was removed: show the records again and keep scanning possible.
    // The emptying's error is the one to report.
    try {
      Table1->Open();
    } catch (...) {
    }
    throw;
  }
  FTally.Reset({});
  Table1->Open();
}

void TBookchk::Button2Click() {
  TOperation operation(*this);
  // The copy walks every record; the user's place in the list stays.
  const dataset::TBookmark place = Table1->Active() && Table1->State() == dataset::dsBrowse
                                       ? Table1->GetBookmark()
                                       : dataset::TBookmark();
  LibXGrid1->CopyExcel();
  if (!place.empty() && Table1->Active() && Table1->BookmarkValid(place)) {
    Table1->GotoBookmark(place);
  }
}

void TBookchk::Button3Click() {
  TOperation operation(*this);
  TFocusBack focus_back(Edit1);
  TFileDialog dialog = SaveDialog1;
  if (!Dialogs().ExecuteSaveDialog(dialog)) return;
  SaveDialog1.FileName = dialog.FileName;
  TableToCsv(*Table2, dialog.FileName);
}

// ---- Waiting for another program's lock ------------------------------------------

void TBookchk::LockWaitTick() {
  // Only inside the form's own operations: elsewhere (the grid painting)
  // the stack is not one that may process events.
  if (FBusy == 0 || FInWaitTick) return;
  if (!FWaitClock.isValid()) {
    FWaitClock.start();
    FLastWaitPump = -1;
  }
  const qint64 waited = FWaitClock.elapsed();
  if (waited < kWaitShownAfterMs) return;
  if (FLastWaitPump >= 0 && waited - FLastWaitPump < kWaitPumpMs) return;
  FLastWaitPump = waited;
  FInWaitTick = true;
  if (!FWaitShown) {
    FWaitShown = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    LibXGrid1->SetFrozen(true);
  }
  ShowStatus(WaitingText(static_cast<int>(waited / 1000)));
  // Repaint and keep the window alive; keys typed meanwhile stay queued or
  // are kept by the router, clicks are dropped (eventFilter).
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  FInWaitTick = false;
}

void TBookchk::EndWait() {
  FWaitClock.invalidate();
  if (!FWaitShown) return;
  FWaitShown = false;
  LibXGrid1->SetFrozen(false);
  QApplication::restoreOverrideCursor();
  if (StatusLabel->property("kvlWaiting").toBool()) ShowStatus({});
}

// ---- Status line and tally ---------------------------------------------------------

void TBookchk::RecountBooks() {
  std::vector<std::int32_t> books;
  try {
    rizoda::TRIZODATable table;
    table.SetSessionName("BBB");
    table.SetDatabaseName(Table1->DatabaseName());
    table.SetTableName("ChkTBL");
    table.Open();
    books.reserve(static_cast<std::size_t>(std::max(0, table.RecordCount())));
    dataset::TField* book = table.FieldByName("Book_ID");
    for (table.First(); !table.Eof(); table.Next()) {
      if (!book->IsNull()) books.push_back(book->AsInteger());
    }
    table.Close();
  } catch (const std::exception&) {
    // Without the tally a scan is still stored; only "scanned before" is
    // not said.
    FTally.Forget();
    return;
  }
  FTally.Reset(std::move(books));
}

void TBookchk::SyncTally() {
  if (!Table1->Active()) return;
  // Another program added or removed records: count afresh.
  if (!FTally.Known() || Table1->RecordCount() != FTally.Total()) RecountBooks();
}

void TBookchk::ShowStatus(const TStatusText& status) {
  StatusLabel->setText(QStr(status.Text));
  StatusLabel->SetFontColor(ToneColor(status.Tone));
  QFont font = StatusLabel->font();
  font.setBold(status.Tone == TStatusTone::kAlert || status.Tone == TStatusTone::kNotice);
  StatusLabel->setFont(font);
  StatusLabel->setProperty("kvlTone", static_cast<int>(status.Tone));
  StatusLabel->setProperty("kvlWaiting", FWaitShown);
}

void TBookchk::UpdateCounts() {
  std::string text;
  if (Table1->Active()) text = RecordCountText(Table1->RecordCount());
  std::size_t waiting = FRouter.KeptScans().size();
  if (Table1->Active() && Table1->State() == dataset::dsInsert) ++waiting;
  if (waiting > 0) text += (text.empty() ? "" : "    ") + KeptText(waiting);
  CountLabel->setText(QStr(text));
  CountLabel->SetFontColor(waiting > 0 ? ToneColor(TStatusTone::kAlert)
                                       : ToneColor(TStatusTone::kPlain));
}

// ---- Keys bound for the form or its boxes -----------------------------------------

bool TBookchk::TargetOf(const QWidget* widget, TKeyTarget& target) const {
  const QWidget* window = widget->window();
  const bool own = window == this || IsOwnWindow(window);
  if (!own) return false;
  if (FInWaitTick) {
    target = TKeyTarget::kBusy;
  } else if (widget == Edit1) {
    target = TKeyTarget::kInputBox;
  } else if (window == this) {
    target = TKeyTarget::kFormControl;
  } else if (qobject_cast<const QMessageBox*>(window) != nullptr) {
    target = TKeyTarget::kMessageBox;
  } else {
    return false;  // the save dialog and the like: typing there is the user's
  }
  return true;
}

bool TBookchk::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      // Only where the key is delivered first, not where it travels up to:
      // the focus widget, or a window without one.
      if (widget == nullptr) break;
      QWidget* focus = QApplication::focusWidget();
      if (widget != focus && !(focus == nullptr && widget->isWindow())) break;
      TKeyTarget target;
      if (!TargetOf(widget, target)) break;
      auto* key_event = static_cast<QKeyEvent*>(event);
      const QString text = key_event->text();
      TKeyPress key;
      key.Key = key_event->key();
      if (text.size() == 1 && text[0].unicode() < 0x80) key.Text = text.toLatin1().toStdString();
      key.Modified = (key_event->modifiers() &
                      (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
      const std::size_t kept_before = FRouter.KeptScans().size();
      switch (FRouter.Route(target, key)) {
        case TKeyRoute::kPass:
          break;
        case TKeyRoute::kToInputBox: {
          Edit1->setFocus();
          QKeyEvent copy(key_event->type(), key_event->key(), key_event->modifiers(), text);
          QApplication::sendEvent(Edit1, &copy);
          return true;
        }
        case TKeyRoute::kKept:
          if (FRouter.KeptScans().size() > kept_before) {
            // A new scan: the user is at work, so what is kept is tried again.
            FKeptHeld = false;
            UpdateCounts();
          }
          return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      // No click may start anything while an engine call waits.
      if (FInWaitTick) return true;
      break;
    case QEvent::Hide: {
      auto* box = qobject_cast<QMessageBox*>(watched);
      if (box != nullptr && IsOwnWindow(box)) {
        FlushPartial();
        if (!FRouter.KeptScans().empty()) ScheduleKeptScans();
      }
      break;
    }
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- Closing ------------------------------------------------------------------------

// True when the form may close: nothing is pending or kept, or the user had
// it stored, or chose to drop it.
bool TBookchk::ConfirmCloseWithPending() {
  for (;;) {
    std::size_t waiting = FRouter.KeptScans().size();
    if (Table1->Active() && Table1->State() == dataset::dsInsert) ++waiting;
    if (waiting == 0) return true;
    const std::string question = Texts().AskClose1 + std::to_string(waiting) + Texts().AskClose2;
    switch (Dialogs().MessageDlg(question, TMsgDlgType::mtWarning,
                                 {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel},
                                 TMsgDlgBtn::mbCancel)) {
      case TModalResult::mrYes: {
        bool stored = false;
        RunHandler([&] {
          TOperation operation(*this);
          FKeptHeld = false;
          PostPending();
          StoreKeptScans();
          stored = FRouter.KeptScans().empty();
        });
        if (!stored) return false;  // the error was shown; the form stays
        break;                      // asked again if a scan came meanwhile
      }
      case TModalResult::mrNo:
        if (Table1->Active() && Table1->State() == dataset::dsInsert) Table1->Cancel();
        FRouter.Clear();
        return true;
      default:
        return false;
    }
  }
}

bool TBookchk::IsOwnWindow(const QWidget* window) const {
  for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
    if (w == this) return w != window;
  }
  return false;
}

bool TBookchk::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) {
    FActivationFromOwnWindow = IsOwnWindow(QApplication::activeWindow());
  }
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::WindowActivate) {
    if (!FActivationFromOwnWindow) RunHandler([this] { FormActivate(); });
    FActivationFromOwnWindow = false;
  }
  return handled;
}

void TBookchk::done(int result) {
  // Not from inside an engine call that waits (the window system's close
  // box is not user input), and not over a scan that would be lost.
  if (FBusy > 0) return;
  bool may_close = true;
  RunHandler([&] { may_close = ConfirmCloseWithPending(); });
  if (!may_close) return;
  RunHandler([this] { FormClose(); });
  QDialog::done(result);
}

void TBookchk::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Panel1 is aligned to the top, the grid to the left below it.
  if (Panel1 != nullptr) Panel1->setGeometry(0, 0, width(), kPanelHeight);
  if (LibXGrid1 != nullptr) {
    LibXGrid1->setGeometry(0, kPanelHeight, kGridWidth, height() - kPanelHeight);
  }
}

void TBookchk::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!FFilterInstalled) {
    qApp->installEventFilter(this);
    FPreviousLockWaitHook = rizoda::SetLockWaitHook([this] { LockWaitTick(); });
    FFilterInstalled = true;
  }
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

void TBookchk::hideEvent(QHideEvent* event) {
  if (FFilterInstalled) {
    qApp->removeEventFilter(this);
    rizoda::SetLockWaitHook(std::move(FPreviousLockWaitHook));
    FFilterInstalled = false;
  }
  QDialog::hideEvent(event);
}

}  // namespace kvlchk
