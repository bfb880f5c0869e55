// TResultForm: the stocktake results window, opened from the main window's
// "点検結果" button. It sets the numbers scanned into ChkTBL (in WorkDir)
// against the library's own tables (BOOK, kashibo, HKN in the library's
// data directory) and shows:
//   - the library directory, with a button to choose another one (the
//     choice is remembered in the desktop's per-user settings; WorkDir until
//     one is chosen) and one to read the tables again;
//   - one tab per category with its count ("不明 12"), and under it the list
//     of the tab chosen, 不明 when the window opens (number, title, author,
//     call number, storage place, times scanned) in shelf order: the grid
//     of the check form over an in-memory table (stocktake/result_tables.h);
//   - "CSV出力" (the table export of the check form: a file-save dialog,
//     then TableToCsv of the list shown) and "エクセル" (the grid's
//     spreadsheet copy);
//   - "点検フラグ設定": after a question whose default answer is No, BOOK's
//     tenkenF true for every book scanned (確認済, 貸出中に読込,
//     廃棄済に読込) and false for every other one, with a progress bar
//     (stocktake/inventory_mark.h).
// The rules live in the stocktake library; the form turns clicks into its
// calls and shows the outcomes through the dialog service. Failures (a table
// missing, locked or damaged) go to the error box and the status line.
// The form owns its controls and the report's tables. GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/Dialogs.h"
#include "dataset/component.h"
#include "stocktake/reconcile.h"

class QProgressBar;
class QTabBar;

namespace dataset {
class TDataSource;
}

namespace stocktake {
class TResultTables;
}

namespace kvlchk {

class TButton;
class TLabel;
class TLibXGrid;

// The library directory remembered in the per-user settings (CP932), or
// WorkDir when none was chosen.
std::string RememberedLibraryDir();
void RememberLibraryDir(const std::string& directory);

class TResultForm : public QDialog {
 public:
  explicit TResultForm(QWidget* owner = nullptr);
  ~TResultForm() override;

  // Reads the report (errors to the error box), then shows the form
  // modally and returns when it closes.
  int ShowModal();

  // ---- Event handlers (raise the stocktake's and the engine's errors) -------
  // Reads the tables again and shows the counts and the list of the tab
  // chosen. On failure the lists are empty, the status line says why, and
  // the error is raised.
  void Reload();
  // Chooses the library directory, remembers it and reads again.
  void BtnDirClick();
  // Shows the list of tab `index` (the order of stocktake::kCategories).
  void TabsCurrentChanged(int index);
  // Asks for a file name and writes the list shown there.
  void BtnCsvClick();
  // Copies the list shown into the spreadsheet.
  void BtnExcelClick();
  // Asks (default No), then marks BOOK's tenkenF after the report.
  void BtnMarkClick();

  // ---- State ------------------------------------------------------------------
  const std::string& LibraryDir() const { return FLibraryDir; }
  // Sets the directory (CP932) without remembering it or reading.
  void SetLibraryDir(const std::string& directory);
  // The report shown; null before the first successful read.
  const stocktake::TReport* Report() const { return FReport.get(); }
  stocktake::TCategory CurrentCategory() const;

  // ---- Controls (owned by the form) --------------------------------------------
  TLabel* LabelDir = nullptr;
  TButton* BtnDir = nullptr;
  TButton* BtnReload = nullptr;
  QTabBar* Tabs = nullptr;
  TLibXGrid* LibXGrid1 = nullptr;
  TButton* BtnCsv = nullptr;
  TButton* BtnExcel = nullptr;
  TButton* BtnMark = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  TButton* BitBtn1 = nullptr;
  TLabel* StatusLabel = nullptr;
  dataset::TDataSource* DataSource1 = nullptr;
  TFileDialog SaveDialog1;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void ShowCounts();
  void ShowProgress(std::int64_t done, std::int64_t total);
  void ShowStatus(const std::string& cp932, bool failure);

  dataset::TComponent FComponents;  // owner of the data source
  std::string FLibraryDir;
  std::unique_ptr<stocktake::TReport> FReport;
  std::unique_ptr<stocktake::TResultTables> FTables;
  bool FCentred = false;
};

}  // namespace kvlchk
