/*
 * Shows the records of a data source through TLibXGridModel and copies them to a CSV file and to a
 * spreadsheet. The constructor wires the model's callbacks and the view's signals so that column
 * widths and the current row flow both ways. Resizing a header stores the width in the model; a
 * model reset reapplies the widths and puts the current cell back on the dataset's record.
 * CopyCsvFile fills CsvLines with an optional title line and one line per record while a progress
 * window is open. It saves the file once with no lines as a test and again at the end. CopyExcel
 * runs that copy inside a spreadsheet obtained through ExcelServer, then formats and shows the
 * sheet.
 */
#include "app/LibXGrid.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <memory>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/LibXGridProgress.h"
#include "app/Mylib.h"
#include "app/QtText.h"
#include "app/TextFile.h"
#include "dataset/data_source.h"
#include "dataset/dataset.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"
#include "platform/directories.h"

namespace kvlchk {
namespace {

using dataset::TDataSet;
using dataset::TField;
using platform::Sjis;

// Width of the indicator column that marks the current row.
constexpr int kIndicatorWidth = 12;

// The message texts of the copies, each converted through Sjis.
struct TGridTexts {
  std::string NoData = Sjis("出力するデータがありません。");
  std::string CannotCreate = Sjis("ＣＳＶファイルが作成できません。");
  std::string CsvError = Sjis("ＣＳＶ出力中にエラーが発生しました。");
  std::string NotFound = Sjis("Ｍｉｃｒｏｓｏｆｔ Ｅｘｃｅｌ が見つかりません。") + "\n\n" +
                         Sjis("インストール後、再起動して下さい。");
  std::string ExcelError = Sjis("Ｅｘｃｅｌ出力中にエラーが発生しました。");
  std::string Preparing = Sjis("準備中");
};

// Function-local static: the texts are built at the first call, not at program start-up.
const TGridTexts& Texts() {
  static const TGridTexts texts;
  return texts;
}

// Progress label text; counter 30 of maximum 120 gives "30 / 120".
std::string CounterText(int counter, int maximum) {
  return std::to_string(counter) + " / " + std::to_string(maximum);
}

// Disables the dataset's controls for its lifetime.
class TControlsDisabled {
 public:
  // Controls stay off while the records are stepped through, so linked controls do not follow each
  // Next. The destructor turns them back on even when the copy throws.
  explicit TControlsDisabled(TDataSet& ds) : FDataSet(ds) { FDataSet.DisableControls(); }
  ~TControlsDisabled() {
    try {
      FDataSet.EnableControls();
    } catch (...) {
      // The copy's own failure is the one reported.
    }
  }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet& FDataSet;
};

// A font set in pixels has a pointSizeF of -1, so its pixel size is converted instead; 16 px gives
// 16 * 72 / 96 = 12 points.
double FontPoints(const QFont& font) {
  if (font.pointSizeF() > 0) return font.pointSizeF();
  // A font given in pixels, at the 96 dots per inch the forms are laid out in.
  return font.pixelSize() * 72.0 / 96.0;
}

}  // namespace

// ProgramDir and CacheDir are used as prefixes of "CSV" and of the file name, so they end in a
// separator. The cache directory is created only when it is the one chosen. No directory gives an
// empty path, which CsvFileName passes on unchanged.
std::string DefaultCsvPath(const TProgramFiles& files) {
  const bool beside = files.BesideProgram();
  std::string path = beside ? files.ProgramDir : files.CacheDir;
  if (path.empty()) return std::string();
  if (!beside) MakeDirPath(path);
  if (platform::DirExists(path + "CSV")) path += "CSV/";
  return path + "TMP$$$.CSV";
}

std::string DefaultCsvPath() {
  return DefaultCsvPath(TProgramFiles());
}

// Blue goes in the high byte and red in the low byte: pure red (255,0,0) gives 0x0000FF and pure
// blue gives 0xFF0000. toRgb converts HSV or CMYK colours first, and alpha is dropped.
platform::TColor BgrColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return static_cast<platform::TColor>(rgb.blue()) << 16 |
         static_cast<platform::TColor>(rgb.green()) << 8 | static_cast<platform::TColor>(rgb.red());
}

TLibXGrid::TLibXGrid(QWidget* parent) : QTableView(parent), FModel(new TLibXGridModel(this)) {
  SheetFont.Font = QFont();
  SheetFont.Color = QApplication::palette().color(QPalette::WindowText);
  CsvPath = DefaultCsvPath();

  // The model asks the grid for default widths, which depend on the grid's fonts, and tells the
  // grid whenever the dataset's record moves.
  FModel->DefaultColumnWidth = [this](const TField& field) { return DefaultWidth(field); };
  FModel->OnCurrentRowChanged = [this](int row) { FollowCurrentRow(row); };
  setModel(FModel);
  // After a reset the view's columns are new, so widths and hidden states are reapplied and the
  // current cell goes back to the dataset's record.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
    ApplyColumns();
    FollowCurrentRow(FModel->CurrentRow());
  });
  // A resize made by the user is stored in the model so it survives the next reset. Resizes made
  // by ApplyColumns itself are skipped through FApplying.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int section, int, int size) {
            if (!FApplying) FModel->SetColumnWidth(section, size);
          });

  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  horizontalHeader()->setHighlightSections(false);
  // A minimum of 0 lets sections take any narrow width the model asks for, instead of being raised
  // to the style's minimum.
  horizontalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The vertical header is the fixed-width indicator column, where the model writes the mark of
  // the current row.
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  verticalHeader()->setHighlightSections(false);
  UpdateRowHeight();
}

TLibXGrid::~TLibXGrid() {
  // The model's callbacks point here; the model (a child) goes after us.
  FModel->OnCurrentRowChanged = nullptr;
  FModel->DefaultColumnWidth = nullptr;
}

// ---- Data and columns -------------------------------------------------------------

dataset::TDataSource* TLibXGrid::DataSource() const {
  return FModel->DataSource();
}

void TLibXGrid::SetDataSource(dataset::TDataSource* source) {
  FModel->SetDataSource(source);
}

TDataSet* TLibXGrid::DataSet() const {
  return DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
}

void TLibXGrid::SetColumns(std::vector<TGridColumn> columns) {
  FModel->SetColumns(std::move(columns));
}

int TLibXGrid::ColumnCount() const {
  return static_cast<int>(FModel->Columns().size());
}

const TGridColumn& TLibXGrid::Column(int index) const {
  // at() throws std::out_of_range for an index outside the columns.
  return FModel->Columns().at(static_cast<std::size_t>(index));
}

void TLibXGrid::SetColumnWidth(int index, int width) {
  // The model turns a negative width into 0, and reapplying the columns then hides that column.
  FModel->SetColumnWidth(index, width);
  ApplyColumns();
}

void TLibXGrid::SetTitleFont(const QFont& font) {
  horizontalHeader()->setFont(font);
}

void TLibXGrid::ApplyColumns() {
  // FApplying keeps the sectionResized handler from writing these same widths back into the model
  // while they are being set.
  FApplying = true;
  for (int i = 0; i < ColumnCount(); ++i) {
    const int width = Column(i).Width;
    setColumnHidden(i, width <= 0);
    if (width > 0) setColumnWidth(i, width);
  }
  FApplying = false;
}

int TLibXGrid::DefaultWidth(const TField& field) const {
  // As wide as the field's display width in digits, or its title.
  const QFontMetrics cells(font());
  const QFontMetrics titles(horizontalHeader()->font());
  // Example: DisplayWidth 10 with a '0' 8 px wide gives 80. If the title is 95 px wide it wins, so
  // the width is 95 + 4 = 99.
  return std::max(field.DisplayWidth() * cells.horizontalAdvance(QLatin1Char('0')),
                  titles.horizontalAdvance(QStr(field.DisplayLabel()))) +
         4;
}

void TLibXGrid::UpdateRowHeight() {
  // A minimum of 1 lets the default row height go below the style's minimum. A font 16 px high
  // gives rows of 19 px.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 3);
}

void TLibXGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // Rows follow each change of the widget's font.
  if (event->type() == QEvent::FontChange) UpdateRowHeight();
}

// ---- The current row ----------------------------------------------------------------

void TLibXGrid::FollowCurrentRow(int row) {
  // Guards against re-entry: setting the current index calls currentChanged, which would otherwise
  // move the dataset to the row it is already on.
  if (FFollowing) return;
  FFollowing = true;
  // -1 means no current record (the dataset is closed or empty), so the view drops its current
  // cell.
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
  } else {
    // Keeps the current column; if it is hidden, steps right to the next shown one, but stops at
    // the last column even when that one is hidden too.
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    while (column < ColumnCount() - 1 && isColumnHidden(column)) ++column;
    const QModelIndex target = FModel->index(row, column);
    // The index is invalid when the model has no columns or the row is out of range; then nothing
    // is selected.
    if (target.isValid()) {
      selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
      scrollTo(target);
    }
  }
  FFollowing = false;
}

void TLibXGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Only moves made by the user reach the dataset. Moves made by FollowCurrentRow, invalid indexes
  // and the row that is already current are ignored.
  if (FFollowing || !current.isValid() || current.row() == FModel->CurrentRow()) return;
  try {
    FModel->MoveToRow(current.row());
  } catch (...) {
    // The record stays where it was (a pending record that cannot be
    // posted); the view goes back to it.
    FollowCurrentRow(FModel->CurrentRow());
    ShowException(std::current_exception());
  }
}

void TLibXGrid::keyboardSearch(const QString&) {}

void TLibXGrid::SetFrozen(bool frozen) {
  if (frozen == FModel->Frozen()) return;
  FModel->SetFrozen(frozen);
  setUpdatesEnabled(!frozen);
  if (!frozen) viewport()->update();
}

void TLibXGrid::keyPressEvent(QKeyEvent* event) {
  // When HandleKeyDown returns true, for example after the handler sets key to 0, the table view
  // never receives the key.
  if (OnKeyDown &&
      HandleKeyDown([&](int& key, Qt::KeyboardModifiers m) { OnKeyDown(*this, key, m); }, event))
    return;
  QTableView::keyPressEvent(event);
}

// ---- The copies -------------------------------------------------------------------

void TLibXGrid::Fail(const std::string& message) const {
  // With ShowMessages off, a failure shows only in the copy's result.
  if (!ShowMessages) return;
  QApplication::beep();
  Dialogs().MessageDlg(message, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
}

std::string TLibXGrid::TitleLine() const {
  std::vector<TCsvColumn> columns;
  for (int i = 0; i < ColumnCount(); ++i)
    columns.push_back({Column(i).Width > 0, FModel->ColumnTitle(i)});
  return CsvLine(columns);
}

std::string TLibXGrid::RecordLine() const {
  std::vector<TCsvColumn> columns;
  for (int i = 0; i < ColumnCount(); ++i) {
    // A shown column with no bound field, or whose DisplayText throws, keeps Text as nullopt: its
    // comma stays but it has no value.
    TCsvColumn column{Column(i).Width > 0, std::nullopt};
    if (column.TakesPart) {
      if (const TField* field = FModel->ColumnField(i)) {
        try {
          column.Text = field->DisplayText();
        } catch (const std::exception&) {
          // The column is left out of this line.
        }
      }
    }
    columns.push_back(std::move(column));
  }
  return CsvLine(columns);
}

std::string TLibXGrid::CsvFileName() const {
  // An empty CsvPath falls back to the default, which can itself be empty when there is no user
  // directory.
  return CsvPath.empty() ? DefaultCsvPath() : CsvPath;
}

void TLibXGrid::SaveCsvLines() const {
  TTextFileWriter file(CsvFileName());
  // Writes every line held in CsvLines. Called right after CsvLines is cleared, it writes a file
  // with no lines, and that serves as the test that the path can be created.
  for (const std::string& line : CsvLines) file.WriteLine(line);
  file.Close();
}

// The lines of the records, from the first to the last or to a cancel;
// returns the lines added, negated after a cancel. The dataset's controls
// are off meanwhile and the dataset ends on its first record.
int TLibXGrid::AddRecordLines(TDataSet& ds, TProgressWindow& progress) {
  TControlsDisabled disabled(ds);
  ds.First();
  // RecordCount can be negative for a dataset that cannot count its records; nothing is reserved
  // then.
  const int maximum = ds.RecordCount();
  progress.SetRange(maximum, 1);
  if (maximum > 0) CsvLines.reserve(CsvLines.size() + static_cast<std::size_t>(maximum));
  int added = 0;
  int counter = 0;
  bool cancelled = false;
  while (!ds.Eof()) {
    ++counter;
    progress.Step();
    // The label is refreshed only every tenth record. Pump runs on every record so the window
    // stays live and its cancel button can set CancelRequested.
    if (counter % 10 == 0) progress.SetLabel(CounterText(counter, maximum));
    progress.Pump();
    // The cancel is checked after counter has moved on, so counter includes the record that was
    // not copied. Cancelling at the 5th record leaves counter 5 and added 4.
    if (CancelRequested) {
      cancelled = true;
      break;
    }
    CsvLines.push_back(RecordLine());
    ++added;
    ds.Next();
  }
  // The final label shows the exact count even when it is not a multiple of 10.
  progress.SetLabel(CounterText(counter, maximum));
  ds.First();
  return cancelled ? -added : added;
}

// States of a copy (the progress window lives from 1 to the end):
//   1 preparing -> 2 not browsing: message, 0
//               -> 3 file test failed: message, 0
//               -> 4..6 lines, one per record (cancel: negative count)
//               -> 7 back to the first record, controls enabled, file saved
//   any failure in 4..7: message, the count reached (nothing saved)
int TLibXGrid::CopyCsvFile() {
  // The cancel callback only sets a flag, and AddRecordLines polls that flag between records.
  auto progress = std::make_unique<TProgressWindow>(window(), [this] { CancelRequested = true; });
  progress->SetLabel(Texts().Preparing);
  progress->Pump(true);
  // Clears the flags and lines of the previous copy.
  CancelRequested = false;
  FCsvFailed = false;
  CsvLines.clear();
  TDataSet* ds = DataSet();
  // Only a browsing dataset is copied; a closed, editing or inserting dataset gives the no-data
  // message.
  if (ds == nullptr || ds->State() != dataset::dsBrowse) {
    // The progress window is destroyed before the message box, so it is gone when the box appears.
    progress.reset();
    Fail(Texts().NoData);
    return CsvLineCount = 0;
  }
  try {
    // The empty file written here proves that the path can be created before any record is read.
    SaveCsvLines();
  } catch (const std::exception&) {
    progress.reset();
    Fail(Texts().CannotCreate);
    return CsvLineCount = 0;
  }
  int result = 0;
  bool counted = false;
  try {
    if (WriteTitles) {
      CsvLines.push_back(TitleLine());
      result = 1;
    }
    const int added = AddRecordLines(*ds, *progress);
    // A cancel answers the negative count of the lines built.
    result = added < 0 ? -(result - added) : result + added;
    counted = true;
    // The lines built are saved after a cancel too.
    SaveCsvLines();
    progress.reset();
  } catch (const std::exception&) {
    // The count reached: the title and the lines built before the failure.
    if (!counted) result = static_cast<int>(CsvLines.size());
    progress.reset();
    FCsvFailed = true;
    Fail(Texts().CsvError);
  }
  return CsvLineCount = result;
}

// A snapshot for FormatSheet: the font family is converted to CP932, the size to points and the
// colour to 0x00BBGGRR.
TSheetSettings TLibXGrid::SheetSettings() const {
  TSheetSettings s;
  s.CsvPath = CsvFileName();
  s.WriteTitles = WriteTitles;
  s.AutoFitColumns = AutoFitColumns;
  s.SheetName = SheetName;
  s.SheetFont.Name = ToCp932(SheetFont.Font.family());
  s.SheetFont.Size = FontPoints(SheetFont.Font);
  s.SheetFont.Color = BgrColor(SheetFont.Color);
  s.SheetFont.Bold = SheetFont.Font.bold();
  s.SheetFont.Italic = SheetFont.Font.italic();
  s.SheetFont.StrikeOut = SheetFont.Font.strikeOut();
  s.BorderWeight = BorderWeight;
  s.BorderColor = BorderColor;
  s.RangeColor = RangeColor;
  s.TitleColor = TitleColor;
  return s;
}

platform::TExcelServer& TLibXGrid::ExcelServer() {
  // An injected server wins. Otherwise one real server is created at first use and shared by every
  // grid for the rest of the process.
  if (FExcelServer != nullptr) return *FExcelServer;
  static const std::unique_ptr<platform::TExcelServer> real = platform::NewXlsxExcelServer();
  return *real;
}

bool TLibXGrid::CopyExcel() {
  std::unique_ptr<platform::TExcelDispatch> dispatch;
  bool created = false;
  try {
    try {
      // EOleError means none is running. A null result also leads to starting one. Any other
      // exception reaches the outer handler and gives the not-found message.
      dispatch = ExcelServer().GetActiveOleObject();
    } catch (const platform::EOleError&) {
      // None running: start one.
    }
    if (!dispatch) {
      // Records whether this copy started the application; the flag is passed on to
      // CloseSpreadsheet and ShowSheet.
      created = true;
      dispatch = ExcelServer().CreateOleObject();
    }
  } catch (const std::exception&) {
    Fail(Texts().NotFound);
    return false;
  }
  platform::TExcelApplication app(std::move(dispatch));
  try {
    app.Workbooks().Add();
    // CopyCsvFile has already reported its own failures, so here the copy only stops.
    CsvLineCount = CopyCsvFile();
    // A copy that failed on the way (reported already) leaves a file that
    // is not the list: it is not shown as if it were.
    if (CsvLineCount <= 0 || FCsvFailed) {
      CloseSpreadsheet(app, created);
      return false;
    }
    TLoadingProgress progress(window());
    // Passes the column count and the line count, each minus one; 1 column and 11 lines give 0 and
    // 10.
    FormatSheet(app, SheetSettings(), ColumnCount() - 1, CsvLineCount - 1, progress);
    ShowSheet(app, Landscape, created);
    return true;
  } catch (const std::exception&) {
    Fail(Texts().ExcelError);
    CloseSpreadsheet(app, created);
    return false;
  }
}

void TLibXGrid::UsingSet(TField* field, const std::string& format) {
  // Only numeric and date-time fields take a format. Any other field, or null (dynamic_cast of
  // null yields null), returns before the cached texts are dropped. Otherwise every row is read
  // again with the new format.
  if (auto* numeric = dynamic_cast<dataset::TNumericField*>(field)) {
    numeric->DisplayFormat = format;
  } else if (auto* date_time = dynamic_cast<dataset::TDateTimeField*>(field)) {
    date_time->DisplayFormat = format;
  } else {
    return;
  }
  FModel->RefreshTexts();
}

}  // namespace kvlchk
