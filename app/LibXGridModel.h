// The data grid's model: a Qt table model over a data source, showing the
// records of its dataset in columns bound to fields.
//
// The model keeps no copy of the data. It asks the dataset for the rows the
// view paints, by position (GetDisplayTextsAt, which reads a record without
// moving the current one), and keeps the texts of recently painted rows until
// the data changes. The row count comes from the dataset's RecordCount, read
// once per change, so a million records cost what the visible rows cost. A
// dataset that cannot count cheaply (RecordCount -1) is counted as the view
// scrolls, a batch of rows at a time (canFetchMore / fetchMore).
//
// Rows and the current record:
//   row r (0-based)        the record at position r + 1 in the dataset's order
//   current row            RecNo() - 1; MoveToRow moves the dataset there
//   insert state           one more row, the last, shows the record being
//                          inserted (a grid reading by position has no place
//                          for it before it is posted; the check form only
//                          appends, where the record goes anyway)
// The vertical header marks the current row: "▶" browsing, "I" editing,
// "*" inserting.
//
// Notifications: a change of the row count resets the model (nothing else
// tells where rows came or went); other data changes are dataChanged over
// every row, which costs only the visible rows to repaint. Moves of the
// current record change no data: they only report the new current row.
//
// Columns are explicit (SetColumns) or, when none are set, one per visible
// field of the dataset, rebuilt whenever it opens. A column's title is the
// field's display label unless the column sets one; its alignment is the
// field's unless the column sets one.
//
// Ownership: the model refers to the data source and its dataset, never owns
// them; either may go first (the data link detaches). GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dataset/db_types.h"

namespace dataset {
class TDataSet;
class TDataSource;
class TField;
}  // namespace dataset

namespace kvlchk {

// One column of the grid.
struct TGridColumn {
  std::string FieldName;
  std::optional<std::string> Title;  // CP932; not set: the field's display label
  int Width = 64;                    // pixels; 0 hides the column (and leaves it out of copies)
  std::optional<dataset::TAlignment> Alignment;  // not set: the field's
  dataset::TAlignment TitleAlignment = dataset::taLeftJustify;
};

class TLibXGridModel : public QAbstractTableModel {
 public:
  explicit TLibXGridModel(QObject* parent = nullptr);
  ~TLibXGridModel() override;

  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  // The dataset while the link is active (open and enabled), else null.
  dataset::TDataSet* ActiveDataSet() const;

  // ---- Columns ------------------------------------------------------------
  // Sets explicit columns (an empty list goes back to default columns).
  void SetColumns(std::vector<TGridColumn> columns);
  const std::vector<TGridColumn>& Columns() const { return FColumns; }
  bool DefaultColumns() const { return !FExplicitColumns; }
  // Records a new width (the user resized the column); no reset.
  void SetColumnWidth(int column, int width);
  // The field column `column` shows while the dataset is open, else null.
  dataset::TField* ColumnField(int column) const;
  // The title shown: the column's, else the field's display label, else the
  // field name (CP932).
  std::string ColumnTitle(int column) const;
  dataset::TAlignment ColumnAlignment(int column) const;
  // Width of a default column for `field` (the view measures texts).
  std::function<int(const dataset::TField& field)> DefaultColumnWidth;

  // ---- Rows ---------------------------------------------------------------
  // The current row, -1 when there is none.
  int CurrentRow() const { return FCurrentRow; }
  // Moves the dataset's current record to `row` (SetRecNo, which posts a
  // pending edit first and may raise).
  void MoveToRow(int row);
  // Called whenever the current row changes (-1: none).
  std::function<void(int row)> OnCurrentRowChanged;
  // Forgets the texts read so far and repaints every row (a display format
  // changed).
  void RefreshTexts();
  // Rows read from the dataset since construction (tests see the cache work).
  int RowsRead() const { return FRowsRead; }
  // While frozen the model never reads from the dataset: rows answer the
  // texts read before or nothing, and no more rows are counted. For a view
  // repainted while the dataset is inside an engine call (a lock wait),
  // which must not be entered again. Thawing repaints every row.
  void SetFrozen(bool frozen);
  bool Frozen() const { return FFrozen; }

  // ---- QAbstractTableModel ------------------------------------------------
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  class TLink;
  friend class TLink;

  // Reactions to the dataset (through the link).
  void LinkActiveChanged();
  void LinkDataSetChanged();
  void LinkScrolled();
  void LinkRecordChanged();
  void LinkStateChanged();

  void Rebuild();  // fields, columns and rows anew (reset)
  void EndReset();
  void BindFields();
  int CountRows();  // rows now (the insert row included)
  void UpdateCurrentRow();
  const QStringList& RowTexts(int row) const;
  void InvalidateRow(int row);

  std::unique_ptr<TLink> FLink;
  std::vector<TGridColumn> FColumns;
  bool FExplicitColumns = false;
  std::vector<dataset::TField*> FFields;  // per column, while active
  int FRowCount = 0;
  bool FCountKnown = true;  // false: rows are being counted by fetchMore
  bool FAtEnd = true;       // counting reached the last record
  bool FInserting = false;  // the last row is the record being inserted
  bool FAnnouncingReset = false;
  int FCurrentRow = -1;
  mutable std::unordered_map<int, QStringList> FTexts;
  mutable int FRowsRead = 0;
  bool FFrozen = false;
};

}  // namespace kvlchk
