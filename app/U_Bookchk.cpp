#include "app/U_Bookchk.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <exception>
#include <string>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/DBNavigator.h"
#include "app/Fonts.h"
#include "app/LibXGrid.h"
#include "app/MylibISAM2.h"
#include "app/QtText.h"
#include "app/ScanRule.h"
#include "app/U_DM.h"
#include "dataset/data_source.h"
#include "dataset/std_fields.h"
#include "engine/components/rizoda_table.h"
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
};

const TBookchkTexts& Texts() {
  static const TBookchkTexts texts;
  return texts;
}

// Runs a handler for a user's action; what it raises goes to the error box.
template <typename F>
void RunHandler(F&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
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
  return key == Qt::Key_Return || key == Qt::Key_Enter;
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

TBookchk::~TBookchk() {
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

void TBookchk::FormActivate() {
  if (!Table1->Active() && Table1->DatabaseName() != WorkDir) Table1->SetDatabaseName(WorkDir);
  if (!Table1->Exists()) {
    Table1->FieldDefs().Clear();
    Table1->FieldDefs().Add("SNo", dataset::ftAutoInc, 0, false);
    Table1->FieldDefs().Add("Book_ID", dataset::ftInteger, 0, false);
    Table1->IndexDefs().Clear();
    Table1->IndexDefs().Add("", "SNo", {dataset::ixPrimary});
    Table1->CreateTable();
  }
  Table1->Open();
  Edit1->setFocus();
}

void TBookchk::FormClose() {
  Table1->Close();
}

void TBookchk::Edit1KeyDown(int& key) {
  if (!IsEnter(key)) return;
  // Enter ends the scan; it is neither text nor a press of a button.
  key = 0;
  const TScan scan = ReadScan(ToCp932(Edit1->text()));
  switch (scan.Verdict) {
    case TScanVerdict::kEmpty:
      return;
    case TScanVerdict::kRejected:
      // A misread must not pass unnoticed: the user walks the shelves and
      // does not watch the screen.
      Dialogs().Beep();
      break;
    case TScanVerdict::kAccepted:
      try {
        StoreScan(scan.Digits);
      } catch (...) {
        Edit1->selectAll();
        throw;
      }
      break;
  }
  Edit1->clear();
}

void TBookchk::StoreScan(const std::string& digits) {
  dataset::TField* book = Table1->FieldByName("Book_ID");
  // Enter again on the number whose post failed retries that post; appending
  // would store the book twice.
  if (Table1->State() == dataset::dsInsert && !book->IsNull() &&
      book->AsInteger() == std::stoi(digits)) {
    Table1->Post();
    return;
  }
  Table1->Append();
  book->SetText(digits);
  Table1->Post();
}

void TBookchk::LibXGrid1KeyDown(int& key) {
  if (!IsEnter(key)) return;
  key = 0;
  Edit1->setFocus();
}

void TBookchk::Button1Click() {
  TFocusBack focus_back(Edit1);
  if (Dialogs().MessageDlg(Texts().AskDeleteAll, TMsgDlgType::mtWarning,
                           {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}) != TModalResult::mrOk) {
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
  Table1->Open();
}

void TBookchk::Button2Click() {
  LibXGrid1->CopyExcel();
}

void TBookchk::Button3Click() {
  TFocusBack focus_back(Edit1);
  TFileDialog dialog = SaveDialog1;
  if (!Dialogs().ExecuteSaveDialog(dialog)) return;
  SaveDialog1.FileName = dialog.FileName;
  TableToCsv(*Table2, dialog.FileName);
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
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

}  // namespace kvlchk
