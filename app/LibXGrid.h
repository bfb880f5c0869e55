// TLibXGrid: the data-aware grid of the check form. A read-only table view of
// the records of a data source in columns bound to fields (model:
// LibXGridModel.h), extended with three published methods:
//   CopyCsvFile  writes the columns that are wider than 0 and every record of
//                the dataset to an intermediate CSV file (CsvPath) while a
//                progress window with a cancel button is shown;
//   CopyExcel    runs that copy, loads the file into the spreadsheet
//                application through its automation interface, formats the
//                sheet and shows it;
//   UsingSet     sets the display format of a numeric or date-time field.
//
// Intermediate CSV file (CP932, no byte-order mark, every line ending with
// CR LF): with WriteTitles a title line, then one line per record. Each value
// (column titles, fields' display texts, numbers included) is trimmed of
// blanks and control characters and enclosed in double quotes, a double quote
// inside written twice. A comma goes before every column that takes part
// except column 0, whether or not column 0 takes part, so a hidden first
// column makes every line start with a comma. A column whose text cannot be
// read keeps its comma and has no value. For the check form's one column:
//   "図書登録番号"
//   "12345"
//
// The current row follows the dataset's current record and moving the
// current cell moves the record (SetRecNo). Dataset errors raised by such a
// move, or by a key handler, are shown in the application's error box; the
// copies never raise: they report failures with a beep and an error box when
// ShowMessages is on and answer through their results.
//
// The spreadsheet is reached through an injectable server (the recording
// fake in tests); by default the real one (NewXlsxExcelServer), which writes
// an .xlsx file and opens it in the installed spreadsheet program.
//
// Owned by its Qt parent (the form); it refers to its data source without
// owning it. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/LibXGridModel.h"
#include "app/LibXGridSheet.h"
#include "app/ProgramFiles.h"
#include "platform/spreadsheet.h"

namespace dataset {
class TDataSet;
class TDataSource;
class TField;
}  // namespace dataset

namespace kvlchk {

class TProgressWindow;

// A font with its colour, as the sheet font is declared.
struct TGridFont {
  QFont Font;
  QColor Color;
};

// The default intermediate file: the directory of the program's executable
// file (an installed program: the user's cache directory, made when missing;
// ProgramFiles.h), then "CSV/" when a directory of that name exists there,
// then "TMP$$$.CSV" (CP932). Empty when an installed program finds no user
// directory.
std::string DefaultCsvPath(const TProgramFiles& files);
std::string DefaultCsvPath();

// The colour form the spreadsheet takes, 0x00BBGGRR, of `color` (a plain
// colour: system colours are resolved by Qt already).
platform::TColor BgrColor(const QColor& color);

class TLibXGrid : public QTableView {
 public:
  explicit TLibXGrid(QWidget* parent = nullptr);
  ~TLibXGrid() override;

  // ---- Data and columns ---------------------------------------------------
  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  // The data source's dataset (open or not), or null.
  dataset::TDataSet* DataSet() const;
  // Explicit columns; an empty list shows one column per visible field.
  void SetColumns(std::vector<TGridColumn> columns);
  int ColumnCount() const;
  const TGridColumn& Column(int index) const;
  // Widths in pixels; 0 hides the column.
  void SetColumnWidth(int index, int width);
  // The font of the column titles (the cells use the widget's font).
  void SetTitleFont(const QFont& font);
  TLibXGridModel& Model() const { return *FModel; }

  // Freezes the grid while its dataset is inside an engine call that waits:
  // the grid keeps its picture and never reads (see TLibXGridModel::
  // SetFrozen); thawing repaints it.
  void SetFrozen(bool frozen);

  // Off: typing in the grid never searches it. A search moves the current
  // record and reads row after row per key, and the keys typed there are a
  // barcode scan the check form takes to its input box.
  void keyboardSearch(const QString& search) override;

  // Called for every key pressed in the grid before the grid handles it;
  // setting `key` to 0 swallows it. `key` is a Qt::Key.
  std::function<void(TLibXGrid& sender, int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;

  // ---- Copy settings and state (values after construction) ----------------
  bool ShowMessages = true;       // beep and show an error box on failures
  bool WriteTitles = true;        // the first CSV line holds the column titles
  bool AutoFitColumns = true;     // fit the sheet's columns after loading
  std::string SheetName;          // empty: the name the spreadsheet gives
  TGridFont SheetFont;            // the platform's default font and text colour
  std::int32_t BorderWeight = 2;  // 0: no borders
  platform::TColor BorderColor = 0;
  platform::TColor RangeColor = NoColor;
  platform::TColor TitleColor = NoColor;
  bool Landscape = false;
  std::string CsvPath;                // DefaultCsvPath() at construction; empty: the default
  std::vector<std::string> CsvLines;  // the lines of the last copy (without line ends)
  std::int32_t CsvLineCount = 0;      // result of the last CopyCsvFile
  bool CancelRequested = false;       // set by the copy window's cancel button

  // ---- The copies ----------------------------------------------------------
  // Writes the intermediate CSV file (see above) and returns the number of
  // lines written, title line included; 0 when nothing was written (the
  // dataset is not browsing: "出力するデータがありません。"; CsvPath cannot be
  // created: "ＣＳＶファイルが作成できません。"); the negative count when the
  // user cancelled (the lines built so far are saved). Any other failure
  // shows "ＣＳＶ出力中にエラーが発生しました。" and returns the count reached.
  // The dataset ends on its first record.
  int CopyCsvFile();
  // Copies into the spreadsheet: gets or starts the application
  // ("Ｍｉｃｒｏｓｏｆｔ Ｅｘｃｅｌ が見つかりません。..." when there is none),
  // adds a workbook, runs CopyCsvFile (nothing more when it gives 0 or less,
  // or failed on the way: the spreadsheet is closed), loads and formats the
  // sheet (FormatSheet), sets the page orientation, makes the application
  // visible. True when the sheet was produced and shown; a failure shows
  // "Ｅｘｃｅｌ出力中にエラーが発生しました。", closes the spreadsheet and returns
  // false.
  bool CopyExcel();
  // Sets the display format of a numeric or date-time field; other fields
  // (and null) are left alone.
  void UsingSet(dataset::TField* field, const std::string& format);

  // The spreadsheet server the copies use; null goes back to the real one.
  // The server must outlive its use here.
  void SetExcelServer(platform::TExcelServer* server) { FExcelServer = server; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyColumns();
  void FollowCurrentRow(int row);
  void UpdateRowHeight();
  int DefaultWidth(const dataset::TField& field) const;
  void Fail(const std::string& message) const;
  TSheetSettings SheetSettings() const;
  std::string TitleLine() const;
  std::string RecordLine() const;
  std::string CsvFileName() const;  // CsvPath, or the default when it is empty
  void SaveCsvLines() const;
  int AddRecordLines(dataset::TDataSet& ds, TProgressWindow& progress);
  platform::TExcelServer& ExcelServer();

  TLibXGridModel* FModel;
  bool FFollowing = false;  // moving the view to the dataset's row
  bool FApplying = false;   // setting the view's column widths
  bool FCsvFailed = false;  // the last CopyCsvFile failed after its file test
  platform::TExcelServer* FExcelServer = nullptr;
};

}  // namespace kvlchk
