/*
 * Shows the stocktake results in a modal dialog. stocktake::Reconcile compares the library data in
 * the chosen folder with the scans in WorkDir. The resulting TReport is turned into one table per
 * category (TResultTables), and the grid shows the table of the selected tab. The library folder
 * is remembered in per-user QSettings and falls back to WorkDir. FReport and FTables are always
 * reset together, after the grid and data source have been detached. Reload and BtnMarkClick show
 * an exception's text in red on the status line before rethrowing it.
 */
#include "app/U_Result.h"

#include <QApplication>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabBar>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/LibXGrid.h"
#include "app/MylibISAM2.h"
#include "app/QtText.h"
#include "app/U_DM.h"
#include "dataset/data_source.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/inventory_mark.h"
#include "stocktake/result_tables.h"
#include "stocktake/stocktake_error.h"

namespace kvlchk {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 560;
constexpr int kMargin = 8;
// The grid starts below the folder line (y 10) and the tab bar (y 40, height 30).
constexpr int kGridTop = 72;
// The grid fills the space between kGridTop and this strip. At the default height of 560 it is 560
// - 76 - 72 = 412 pixels tall.
constexpr int kBottomHeight = 76;  // buttons and status line under the grid

const QColor kRed(192, 0, 0);

// Captions are CP932 byte strings. The numbered and paired parts are joined with counts or WorkDir
// at run time.
struct TResultTexts {
  std::string Caption = platform::Sjis("点検結果");
  std::string Library = platform::Sjis("蔵書データのフォルダ：");
  std::string ChooseDir = platform::Sjis("変更…");
  std::string Reload = platform::Sjis("再読込");
  std::string CsvOutput = platform::Sjis("CSV出力");
  std::string Excel = platform::Sjis("エクセル");
  std::string Mark = platform::Sjis("点検フラグ設定");
  std::string Close = platform::Sjis("閉じる(&C)");
  std::string Scans = platform::Sjis("読み込み ");
  std::string Count = platform::Sjis(" 件（点検テーブル：");
  std::string CloseParen = platform::Sjis("）");
  std::string NoLoans = platform::Sjis("　貸出記録(kashibo)なし");
  std::string NoPlaces = platform::Sjis("　保管場所(HKN)なし");
  std::string AskMark1 = platform::Sjis("蔵書の点検フラグを設定します。\n読み込んだ本 ");
  std::string AskMark2 = platform::Sjis(
      " 冊（確認済・貸出中に読込・廃棄済に読込）を点検済に、\n"
      "それ以外の本をすべて未点検にします。実行してもいいですか。");
  std::string Marked1 = platform::Sjis("点検フラグを設定しました。\n点検済にした本 ");
  std::string Marked2 = platform::Sjis(" 冊、未点検にした本 ");
  std::string Marked3 = platform::Sjis(" 冊（変更のない本 ");
  std::string Marked4 = platform::Sjis(" 冊）");
  std::string Marking = platform::Sjis("点検フラグを設定しています…");
  std::string Loading = platform::Sjis("一覧を作っています…");
  // Key within the per-user "kvlchk" settings under which the library folder is stored.
  std::string SettingsKey = "stocktake/libraryDir";
};

const TResultTexts& Texts() {
  static const TResultTexts texts;
  return texts;
}

TButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const std::string& caption) {
  auto* button = new TButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->SetCaption(caption);
  return button;
}

// QSettings is a QObject and cannot be copied. Returning it by value relies on guaranteed copy
// elision.
QSettings UserSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kvlchk"),
                   QStringLiteral("kvlchk"));
}

// Shows the wait cursor while it lives.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

// A missing or empty setting falls back to WorkDir. The value is stored as Unicode and converted
// to CP932 on the way out.
std::string RememberedLibraryDir() {
  const QString dir = UserSettings().value(QString::fromStdString(Texts().SettingsKey)).toString();
  return dir.isEmpty() ? WorkDir : ToCp932(dir);
}

void RememberLibraryDir(const std::string& directory) {
  QSettings settings = UserSettings();
  settings.setValue(QString::fromStdString(Texts().SettingsKey), QStr(directory));
  // sync writes the value at once instead of waiting for the settings object to go away.
  settings.sync();
}

TResultForm::TResultForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ResultForm"));
  setWindowTitle(QStr(Texts().Caption));
  setFont(DesignFont(TFontFace::MSPGothic, 12));
  resize(kWidth, kHeight);
  SaveDialog1.DefaultExt = "CSV";
  SaveDialog1.FileName = platform::Sjis("点検結果.CSV");
  SaveDialog1.Filter = "*.CSV";
  // CreateControls must run before SetLibraryDir, which writes to LabelDir. No data is loaded
  // here; ShowModal does that.
  CreateControls();
  SetLibraryDir(RememberedLibraryDir());
}

TResultForm::~TResultForm() {
  // The grid lets go of the tables before they close.
  if (LibXGrid1 != nullptr) LibXGrid1->SetDataSource(nullptr);
  if (DataSource1 != nullptr) DataSource1->SetDataSet(nullptr);
  // The tables are released here, after the detach above, instead of being left to member
  // destruction.
  FTables.reset();
}

void TResultForm::CreateControls() {
  const TResultTexts& t = Texts();
  LabelDir = new TLabel(this);
  LabelDir->setObjectName(QStringLiteral("LabelDir"));
  LabelDir->AutoSize = false;
  LabelDir->setGeometry(kMargin, 10, 560, 20);

  BtnDir = MakeButton(this, "BtnDir", {580, 6, 100, 28}, t.ChooseDir);
  BtnReload = MakeButton(this, "BtnReload", {688, 6, 104, 28}, t.Reload);

  Tabs = new QTabBar(this);
  Tabs->setObjectName(QStringLiteral("Tabs"));
  Tabs->setGeometry(kMargin, 40, kWidth - 2 * kMargin, 30);
  Tabs->setExpanding(false);
  // Tab i stands for kCategories[i]. The index cast below relies on Missing's enum value being its
  // position in kCategories.
  for (stocktake::TCategory c : stocktake::kCategories)
    Tabs->addTab(QStr(stocktake::CategoryName(c)));
  // The missing books are what the report is for: their list comes first.
  Tabs->setCurrentIndex(static_cast<int>(stocktake::TCategory::Missing));

  // FComponents is its owner, since a data source is not a widget.
  DataSource1 = new dataset::TDataSource(&FComponents);
  LibXGrid1 = new TLibXGrid(this);
  LibXGrid1->setObjectName(QStringLiteral("LibXGrid1"));
  LibXGrid1->setFont(DesignFont(TFontFace::MSPGothic, 15));
  LibXGrid1->SetTitleFont(DesignFont(TFontFace::MSPGothic, 13));
  LibXGrid1->SetDataSource(DataSource1);
  // Six columns are given by field name and pixel width. BOOK_ID and kaisu are right-aligned.
  LibXGrid1->SetColumns({{"BOOK_ID", std::nullopt, 80, dataset::taRightJustify},
                         {"syomei2", std::nullopt, 250},
                         {"cyosya1", std::nullopt, 140},
                         {"seikyu", std::nullopt, 90},
                         {"HKN", std::nullopt, 110},
                         {"kaisu", std::nullopt, 70, dataset::taRightJustify}});
  LibXGrid1->SheetName = ToCp932(QStringLiteral("点検結果"));

  // The bottom controls get an empty geometry here; resizeEvent positions them.
  BtnCsv = MakeButton(this, "BtnCsv", {}, t.CsvOutput);
  BtnExcel = MakeButton(this, "BtnExcel", {}, t.Excel);
  BtnMark = MakeButton(this, "BtnMark", {}, t.Mark);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setVisible(false);
  BitBtn1 = MakeButton(this, "BitBtn1", {}, t.Close);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  StatusLabel = new TLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->AutoSize = false;

  connect(BtnDir, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnDirClick(); }); });
  connect(BtnReload, &QPushButton::clicked, this, [this] { RunHandler([this] { Reload(); }); });
  // Connected after the tabs and the current index are set, so building the tab bar triggers no
  // table load.
  connect(Tabs, &QTabBar::currentChanged, this,
          [this](int index) { RunHandler([this, index] { TabsCurrentChanged(index); }); });
  connect(BtnCsv, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnCsvClick(); }); });
  connect(BtnExcel, &QPushButton::clicked, this,
          [this] { RunHandler([this] { BtnExcelClick(); }); });
  connect(BtnMark, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnMarkClick(); }); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { close(); });
  // Runs one layout pass at the initial size. With a null event the base class call is skipped.
  resizeEvent(nullptr);
  // With no report yet, every tab shows "-" and the export and mark buttons are disabled.
  ShowCounts();
}

void TResultForm::resizeEvent(QResizeEvent* event) {
  if (event != nullptr) QDialog::resizeEvent(event);
  // The controls do not exist until CreateControls has run. A resize before that only reaches the
  // base class.
  if (LibXGrid1 == nullptr) return;
  const int w = width(), h = height();
  const int bottom = h - kBottomHeight;
  Tabs->setGeometry(kMargin, 40, w - 2 * kMargin, 30);
  LibXGrid1->setGeometry(kMargin, kGridTop, w - 2 * kMargin, bottom - kGridTop);
  BtnCsv->setGeometry(kMargin, bottom + 8, 97, 33);
  BtnExcel->setGeometry(kMargin + 105, bottom + 8, 97, 33);
  BtnMark->setGeometry(kMargin + 240, bottom + 8, 140, 33);
  // The bar fills the space between the mark button and the close button. At width 800 it is 800 -
  // 16 - 390 - 120 = 274 pixels wide.
  ProgressBar1->setGeometry(kMargin + 390, bottom + 14, w - 2 * kMargin - 390 - 120, 21);
  BitBtn1->setGeometry(w - kMargin - 110, bottom + 8, 110, 33);
  StatusLabel->setGeometry(kMargin, bottom + 48, w - 2 * kMargin, 20);
}

void TResultForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!FCentred) {
    FCentred = true;
    if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
  }
}

int TResultForm::ShowModal() {
  // Loading happens before exec, so the dialog opens with the report already built, or with the
  // failure on the status line.
  RunHandler([this] { Reload(); });
  return exec();
}

void TResultForm::SetLibraryDir(const std::string& directory) {
  FLibraryDir = directory;
  LabelDir->SetCaption(Texts().Library + directory);
}

stocktake::TCategory TResultForm::CurrentCategory() const {
  const int index = Tabs->currentIndex();
  // An index outside the tab range, such as -1 on an empty bar, falls back to the first category.
  return stocktake::kCategories[static_cast<std::size_t>(
      index >= 0 && index < static_cast<int>(stocktake::kCategoryCount) ? index : 0)];
}

void TResultForm::ShowStatus(const std::string& cp932, bool failure) {
  // Failures are drawn in red. Other messages use the palette's normal text colour.
  StatusLabel->SetFontColor(failure ? kRed : palette().color(QPalette::WindowText));
  StatusLabel->SetCaption(cp932);
}

void TResultForm::ShowCounts() {
  for (std::size_t i = 0; i < stocktake::kCategoryCount; ++i) {
    const stocktake::TCategory c = stocktake::kCategories[i];
    std::string text = stocktake::CategoryName(c) + " ";
    // Each tab reads "name count", or "name -" before a report exists.
    text += FReport ? std::to_string(FReport->Count(c)) : std::string("-");
    Tabs->setTabText(static_cast<int>(i), QStr(text));
  }
  const bool loaded = FReport != nullptr;
  for (TButton* b : {BtnCsv, BtnExcel, BtnMark}) b->setEnabled(loaded);
}

void TResultForm::Reload() {
  const TResultTexts& t = Texts();
  // Detaches in the order grid, data source, tables, report, so nothing points at a freed table.
  // The grid is then reattached to the empty data source.
  LibXGrid1->SetDataSource(nullptr);
  DataSource1->SetDataSet(nullptr);
  FTables.reset();
  FReport.reset();
  ShowCounts();
  LibXGrid1->SetDataSource(DataSource1);
  try {
    TWaitCursor wait;
    // The wait cursor is destroyed when the try block ends, so it is already restored when the
    // catch block runs.
    FReport = std::make_unique<stocktake::TReport>(stocktake::Reconcile(FLibraryDir, WorkDir));
  } catch (const std::exception& e) {
    ShowStatus(e.what(), true);
    // After a rethrow FReport stays null, so the export and mark buttons stay disabled.
    throw;
  }
  FTables = std::make_unique<stocktake::TResultTables>(*FReport);
  // The status reads as the scan count followed by WorkDir in brackets. A note is appended for
  // each of the loan and place tables that is missing.
  std::string status =
      t.Scans + std::to_string(FReport->ScanCount) + t.Count + WorkDir + t.CloseParen;
  if (!FReport->HasLoanTable) status += t.NoLoans;
  if (!FReport->HasPlaceTable) status += t.NoPlaces;
  ShowStatus(status, false);
  ShowCounts();
  // Shows the table of the tab that is already selected, which at first is the missing books.
  TabsCurrentChanged(Tabs->currentIndex());
}

void TResultForm::TabsCurrentChanged(int index) {
  // Does nothing before a report is loaded or when no tab is selected. The tab bar has exactly one
  // tab per entry of kCategories.
  if (!FTables || index < 0) return;
  const stocktake::TCategory category = stocktake::kCategories[static_cast<std::size_t>(index)];
  TWaitCursor wait;
  bool shown = false;
  // The progress bar appears only if Table reports progress, so a table that reports none never
  // shows it.
  auto& table = FTables->Table(category, [this, &shown](int done, int total) {
    if (!shown) {
      shown = true;
      ProgressBar1->setVisible(true);
    }
    ShowProgress(done, total);
  });
  ProgressBar1->setVisible(false);
  DataSource1->SetDataSet(&table);
}

void TResultForm::BtnDirClick() {
  std::string directory = FLibraryDir;
  // Starts the chooser at the current folder. Cancelling changes nothing.
  if (!Dialogs().SelectDirectory(directory)) return;
  SetLibraryDir(directory);
  RememberLibraryDir(directory);
  Reload();
}

void TResultForm::BtnCsvClick() {
  if (!FTables) return;
  // The dialog works on a copy. Only the chosen file name is kept, so the next export offers the
  // last name used.
  TFileDialog dialog = SaveDialog1;
  if (!Dialogs().ExecuteSaveDialog(dialog)) return;
  SaveDialog1.FileName = dialog.FileName;
  rizoda::TRIZODATable& table = FTables->Table(CurrentCategory());
  table.First();  // the export writes from the current record on
  TableToCsv(table, dialog.FileName);
  // The export closes the table; the grid shows it again.
  table.Open();
  DataSource1->SetDataSet(nullptr);
  // Detaching and reattaching makes the grid pick up the reopened table.
  DataSource1->SetDataSet(&table);
}

void TResultForm::BtnExcelClick() {
  if (!FTables) return;
  LibXGrid1->CopyExcel();
}

void TResultForm::BtnMarkClick() {
  if (!FReport) return;
  const TResultTexts& t = Texts();
  // The prompt's count is the sum of the three scanned categories. No is the default answer.
  const std::size_t scanned = FReport->Count(stocktake::TCategory::Confirmed) +
                              FReport->Count(stocktake::TCategory::ScannedOnLoan) +
                              FReport->Count(stocktake::TCategory::ScannedDiscarded);
  if (Dialogs().MessageDlg(t.AskMark1 + std::to_string(scanned) + t.AskMark2,
                           TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                           TMsgDlgBtn::mbNo) != TModalResult::mrYes) {
    return;
  }
  ShowStatus(t.Marking, false);
  ProgressBar1->setVisible(true);
  stocktake::TMarkResult result;
  try {
    TWaitCursor wait;
    // Writes the inspection flags into the library data in FLibraryDir and reports progress
    // through ShowProgress.
    result = stocktake::MarkInventory(
        FLibraryDir, *FReport,
        [this](std::int64_t done, std::int64_t total) { ShowProgress(done, total); });
  } catch (const std::exception& e) {
    ProgressBar1->setVisible(false);
    ShowStatus(e.what(), true);
    throw;
  }
  ProgressBar1->setVisible(false);
  const std::string message =
      t.Marked1 + std::to_string(result.SetTrue) + t.Marked2 + std::to_string(result.SetFalse) +
      t.Marked3 + std::to_string(result.Books - result.SetTrue - result.SetFalse) + t.Marked4;
  // The status line gets the text after the first newline. If there were no newline, find would
  // return npos, npos + 1 would wrap to 0, and the whole message would be shown.
  ShowStatus(message.substr(message.find('\n') + 1), false);
  Dialogs().ShowMessage(message);
}

void TResultForm::ShowProgress(std::int64_t done, std::int64_t total) {
  // Progress is shown in tenths of a percent. For example, done 50 of total 200 gives 50 * 1000 /
  // 200 = 250. done is capped at total, and a total of 0 shows 0.
  ProgressBar1->setRange(0, 1000);
  ProgressBar1->setValue(
      total > 0 ? static_cast<int>(std::min<std::int64_t>(done, total) * 1000 / total) : 0);
  // Paint the bar; the user's clicks wait until the work is done.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kvlchk
