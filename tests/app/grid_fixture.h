// The check form's grid over a check-table-shaped in-memory dataset: fields
// SNo (auto-increment) and Book_ID (integer, a persistent field labelled
// "図書登録番号"), one grid column for Book_ID, centred, 152 wide, the title
// taken from the field. Message boxes go to a scripted dialog service; the
// intermediate CSV file to a temporary directory.
#pragma once

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "app/LibXGrid.h"
#include "app/QtText.h"
#include "dataset/data_source.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/mem_dataset.h"
#include "tests/support/temp_dir.h"

namespace kvltest {

// Collects the failures a QAbstractItemModelTester reports as warnings.
class TModelTesterLog {
 public:
  TModelTesterLog() {
    Current() = this;
    FPrevious = qInstallMessageHandler(&Handle);
  }
  ~TModelTesterLog() {
    qInstallMessageHandler(FPrevious);
    Current() = nullptr;
  }
  std::vector<std::string> Failures;

 private:
  static TModelTesterLog*& Current() {
    static TModelTesterLog* current = nullptr;
    return current;
  }
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (Current() && text.contains(QStringLiteral("FAIL"))) {
      Current()->Failures.push_back(text.toStdString());
    }
  }
  QtMessageHandler FPrevious;
};

class GridFixture : public TDialogsFixture {
 public:
  GridFixture() {
    ds.FieldDefs().Add("SNo", dataset::ftAutoInc);
    ds.FieldDefs().Add("Book_ID", dataset::ftInteger);
    book = new dataset::TIntegerField(&owner);
    book->SetFieldName("Book_ID");
    book->SetDisplayLabel(platform::Sjis("図書登録番号"));
    book->SetDataSet(&ds);
    source.SetDataSet(&ds);
    grid.SetDataSource(&source);
    kvlchk::TGridColumn column;
    column.FieldName = "Book_ID";
    column.Width = 152;
    column.Alignment = dataset::taCenter;
    grid.SetColumns({column});
    grid.CsvPath = platform::Utf8ToCp932(tmp.File("TMP$$$.CSV"));
  }

  // Opens the dataset with books `first` .. `first + count - 1`.
  void Fill(int count, int first = 10001) {
    if (!ds.Active()) ds.Open();
    ds.DisableControls();
    for (int i = 0; i < count; ++i) ds.AppendRecord({std::int64_t{first + i}});
    ds.EnableControls();
    ds.First();
  }

  std::string CsvBytes() const { return ReadFileBytes(tmp.File("TMP$$$.CSV")); }
  QString Cell(int row, int column = 0) const {
    return grid.model()->data(grid.model()->index(row, column)).toString();
  }

  TempDir tmp;
  dataset::TComponent owner;  // owns the persistent field
  TMemDataSet ds;
  dataset::TIntegerField* book;
  dataset::TDataSource source;
  kvlchk::TLibXGrid grid;
};

}  // namespace kvltest
