/*
 * Presents a dataset, reached through a data source, as a Qt table model for TLibXGrid. A private
 * TLink receives the data source's notifications and turns them into rebuild, recount, current-row
 * and repaint calls. Columns are either explicit or one per visible field. They are bound by name
 * to fields held in FFields in the same order. Row texts are read on demand by record number and
 * cached per row in FTexts. A dataset that cannot count its records is counted in batches through
 * canFetchMore and fetchMore, and a record being inserted appears as an extra last row.
 */
#include "app/LibXGridModel.h"

#include <algorithm>

#include "app/QtText.h"
#include "dataset/data_source.h"
#include "dataset/dataset.h"
#include "dataset/field.h"

namespace kvlchk {
namespace {

using dataset::TDataSet;
using dataset::TField;

// Rows whose texts are kept; more are read again when painted.
constexpr std::size_t kMaxCachedRows = 4096;
// Rows counted at a time for a dataset that cannot count its records.
constexpr int kFetchBatch = 256;

// Every alignment is vertically centred; left is also the fallback for any other value.
Qt::Alignment QtAlignment(dataset::TAlignment alignment) {
  switch (alignment) {
    case dataset::taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case dataset::taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case dataset::taLeftJustify:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

// The model's ear on the data source: every notification becomes a call.
class TLibXGridModel::TLink final : public dataset::TDataLink {
 public:
  explicit TLink(TLibXGridModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.LinkActiveChanged(); }
  void DataSetChanged() override { FModel.LinkDataSetChanged(); }
  // The scroll distance is ignored; only the resulting record number matters.
  void DataSetScrolled(int) override { FModel.LinkScrolled(); }
  void RecordChanged(TField*) override { FModel.LinkRecordChanged(); }
  void EditingChanged() override { FModel.LinkStateChanged(); }
  // A change in the field layout binds the columns again from scratch.
  void LayoutChanged() override { FModel.Rebuild(); }

 private:
  TLibXGridModel& FModel;
};

TLibXGridModel::TLibXGridModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(*this)) {}

// The link leaves its source without notifications (a model being destroyed
// must not reset itself).
TLibXGridModel::~TLibXGridModel() = default;

dataset::TDataSource* TLibXGridModel::DataSource() const {
  return FLink->DataSource();
}

void TLibXGridModel::SetDataSource(dataset::TDataSource* source) {
  // Setting the same source again does nothing and causes no reset.
  if (source == FLink->DataSource()) return;
  FLink->SetDataSource(source);
  // Attaching to a closed dataset changes no activity: rebuild all the same
  // (default columns go, explicit titles stay).
  Rebuild();
}

TDataSet* TLibXGridModel::ActiveDataSet() const {
  // A closed dataset counts as none, and every reader below treats null as no rows and no fields.
  return FLink->Active() ? FLink->DataSet() : nullptr;
}

// ---- Columns ------------------------------------------------------------------

void TLibXGridModel::SetColumns(std::vector<TGridColumn> columns) {
  // An empty list switches back to default columns, which BindFields builds from the visible
  // fields.
  FExplicitColumns = !columns.empty();
  FColumns = std::move(columns);
  Rebuild();
}

void TLibXGridModel::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= static_cast<int>(FColumns.size())) return;
  // A negative width is stored as 0, which hides the column; an index out of range is ignored.
  FColumns[static_cast<std::size_t>(column)].Width = std::max(0, width);
}

TField* TLibXGridModel::ColumnField(int column) const {
  // Null for an out-of-range column or for a column whose name matched no field.
  if (column < 0 || column >= static_cast<int>(FFields.size())) return nullptr;
  return FFields[static_cast<std::size_t>(column)];
}

std::string TLibXGridModel::ColumnTitle(int column) const {
  // The explicit title comes first, then the field's label, then the field name. at() throws for a
  // bad column.
  const TGridColumn& c = FColumns.at(static_cast<std::size_t>(column));
  if (c.Title) return *c.Title;
  if (const TField* field = ColumnField(column)) return field->DisplayLabel();
  return c.FieldName;
}

dataset::TAlignment TLibXGridModel::ColumnAlignment(int column) const {
  const TGridColumn& c = FColumns.at(static_cast<std::size_t>(column));
  // The same order as the title: the explicit alignment, then the field's, then left.
  if (c.Alignment) return *c.Alignment;
  if (const TField* field = ColumnField(column)) return field->Alignment;
  return dataset::taLeftJustify;
}

void TLibXGridModel::BindFields() {
  FFields.clear();
  TDataSet* ds = ActiveDataSet();
  // Default columns are rebuilt on every bind, so widths set on them earlier are replaced by
  // DefaultColumnWidth. With a closed dataset they end up empty.
  if (!FExplicitColumns) {
    FColumns.clear();
    if (ds != nullptr) {
      for (TField* field : ds->Fields()) {
        if (!field->Visible) continue;
        TGridColumn column;
        column.FieldName = field->FieldName();
        if (DefaultColumnWidth) column.Width = DefaultColumnWidth(*field);
        FColumns.push_back(std::move(column));
      }
    }
  }
  for (const TGridColumn& column : FColumns)
    FFields.push_back(ds != nullptr ? ds->FindField(column.FieldName) : nullptr);
}

// ---- Rows ---------------------------------------------------------------------

int TLibXGridModel::CountRows() {
  TDataSet* ds = ActiveDataSet();
  // While inserting, the new record becomes an extra row after the counted ones.
  FInserting = ds != nullptr && ds->State() == dataset::dsInsert;
  FCountKnown = true;
  FAtEnd = true;
  if (ds == nullptr) return 0;
  int records = 0;
  try {
    records = ds->RecordCount();
    if (records < 0) {
      // Count by reading rows ahead, at least as far as the current record.
      FCountKnown = false;
      // Example: with RecNo 600, wanted is max(256, 856) = 856. Reading stops sooner at the last
      // record, and stopping short of wanted sets FAtEnd.
      const int wanted = std::max(kFetchBatch, ds->RecNo() + kFetchBatch);
      records = 0;
      while (records < wanted && ds->ReadRecordAt(records + 1, [] {})) ++records;
      FAtEnd = records < wanted;
    }
  } catch (const std::exception&) {
    // Notifications cannot report: the dataset's own operations do. Show
    // the rows counted so far.
    records = std::max(records, 0);
    FAtEnd = true;
  }
  // 10 records while inserting give 11 rows, the last one being the insert.
  return records + (FInserting ? 1 : 0);
}

void TLibXGridModel::Rebuild() {
  // Order matters: fields are bound before counting and caches are dropped. The current row is
  // computed only after the reset, so OnCurrentRowChanged sees the new rows.
  beginResetModel();
  BindFields();
  FTexts.clear();
  FRowCount = CountRows();
  EndReset();
  UpdateCurrentRow();
}

void TLibXGridModel::UpdateCurrentRow() {
  int row = -1;
  if (TDataSet* ds = ActiveDataSet()) {
    if (FInserting) {
      // The insert record is always the last row, whatever RecNo says.
      row = FRowCount - 1;
    } else if (!ds->IsEmpty()) {
      const int recno = ds->RecNo();
      // A RecNo beyond the rows counted so far leaves no current row.
      if (recno >= 1 && recno <= FRowCount) row = recno - 1;
    }
  }
  // An unchanged row emits nothing, so a scroll notice that does not move the row repaints
  // nothing.
  if (row == FCurrentRow) return;
  const int old = FCurrentRow;
  FCurrentRow = row;
  // Both the old and the new row headers repaint, which moves the indicator.
  if (old >= 0 && old < FRowCount) emit headerDataChanged(Qt::Vertical, old, old);
  if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TLibXGridModel::MoveToRow(int row) {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || row < 0 || row >= FRowCount || row == FCurrentRow) return;
  // The insert row is not in the dataset yet, so there is no record number to move to.
  if (FInserting && row == FRowCount - 1) return;
  // Record numbers start at 1: row 0 is RecNo 1. A failure here propagates to the caller.
  ds->SetRecNo(row + 1);
  // A dataset that does not announce the move still shows where it is.
  UpdateCurrentRow();
}

void TLibXGridModel::RefreshTexts() {
  FTexts.clear();
  if (FRowCount > 0 && !FColumns.empty())
    emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
}

void TLibXGridModel::InvalidateRow(int row) {
  if (row < 0 || row >= FRowCount) return;
  // Only this row is read again at its next paint.
  FTexts.erase(row);
  if (!FColumns.empty()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TLibXGridModel::SetFrozen(bool frozen) {
  // While frozen, RowTexts answers from the cache alone and fetchMore stops. Thawing repaints
  // everything, so the rows that showed empty are read.
  if (frozen == FFrozen) return;
  FFrozen = frozen;
  if (!frozen && FRowCount > 0 && !FColumns.empty()) {
    emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
  }
}

const QStringList& TLibXGridModel::RowTexts(int row) const {
  // A cache hit answers first, even while frozen.
  if (auto it = FTexts.find(row); it != FTexts.end()) return it->second;
  if (FFrozen) {
    static const QStringList kNone;
    // A frozen model never touches the dataset: uncached rows paint empty and are not cached.
    return kNone;
  }
  std::vector<std::string> texts;
  if (TDataSet* ds = ActiveDataSet()) {
    try {
      if (FInserting && row == FRowCount - 1) {
        // The record being inserted lives in the dataset's active buffer.
        for (TField* field : FFields) texts.push_back(field ? field->DisplayText() : std::string());
      } else {
        // The row is read by record number, row + 1, with one text per bound field.
        ds->GetDisplayTextsAt(row + 1, FFields, texts);
      }
    } catch (const std::exception&) {
      // Painting cannot report; the row shows empty until the data changes.
      texts.clear();
    }
  }
  // Counts the rows built here, which are cache misses only.
  ++FRowsRead;
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) list << QStr(text);
  // At 4096 rows the whole cache is dropped at once, rather than one row evicted, leaving just the
  // row being read.
  if (FTexts.size() >= kMaxCachedRows) FTexts.clear();
  return FTexts[row] = std::move(list);
}

// ---- Reactions to the dataset ---------------------------------------------------

void TLibXGridModel::LinkActiveChanged() {
  Rebuild();
}

void TLibXGridModel::LinkDataSetChanged() {
  // Any dataset change drops the cache. A changed count resets the model; an unchanged count only
  // repaints.
  FTexts.clear();
  const int rows = CountRows();
  if (rows != FRowCount) {
    beginResetModel();
    FRowCount = rows;
    EndReset();
  } else if (rows > 0 && !FColumns.empty()) {
    emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
  }
  UpdateCurrentRow();
}

void TLibXGridModel::LinkScrolled() {
  UpdateCurrentRow();
}

void TLibXGridModel::LinkRecordChanged() {
  // A field of the current record changed, so only that row's texts are stale.
  InvalidateRow(FCurrentRow);
}

void TLibXGridModel::LinkStateChanged() {
  // Entering or leaving edit or insert changes the indicator mark of the current row.
  if (FCurrentRow >= 0) emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}

// ---- QAbstractTableModel ----------------------------------------------------------

int TLibXGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRowCount;
}

int TLibXGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TLibXGridModel::data(const QModelIndex& index, int role) const {
  // Invalid indexes answer with an empty value.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  switch (role) {
    case Qt::DisplayRole: {
      const QStringList& texts = RowTexts(index.row());
      // A row read as empty (frozen, failed or closed) has fewer texts than columns, and its
      // missing cells show empty.
      return index.column() < texts.size() ? texts[index.column()] : QString();
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(QtAlignment(ColumnAlignment(index.column())));
    default:
      return {};
  }
}

QVariant TLibXGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return QStr(ColumnTitle(section));
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(
          QtAlignment(FColumns[static_cast<std::size_t>(section)].TitleAlignment));
    }
    return {};
  }
  if (role != Qt::DisplayRole || section != FCurrentRow) return {};
  const TDataSet* ds = ActiveDataSet();
  if (ds == nullptr) return {};
  switch (ds->State()) {
    case dataset::dsEdit:
      return QStringLiteral("I");
    case dataset::dsInsert:
      return QStringLiteral("*");
    default:
      return QString(QChar(0x25B6));  // ▶
  }
}

Qt::ItemFlags TLibXGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Cells can be selected but never edited.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TLibXGridModel::EndReset() {
  // Views and testers answer a reset by asking for more rows at once; rows
  // inserted while the reset is still being announced would nest two
  // changes. They are counted when asked for again.
  FAnnouncingReset = true;
  endResetModel();
  FAnnouncingReset = false;
}

bool TLibXGridModel::canFetchMore(const QModelIndex& parent) const {
  // Counting goes on only while the count is unknown and the end not reached, the model is not
  // frozen, no reset is being announced and the dataset is open.
  return !parent.isValid() && !FFrozen && !FCountKnown && !FAtEnd && !FAnnouncingReset &&
         ActiveDataSet() != nullptr;
}

void TLibXGridModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  TDataSet* ds = ActiveDataSet();
  // The counted records exclude the insert row, which stays last. With 256 counted and an insert
  // row, FRowCount is 257 and reading goes on at record 257.
  const int counted = FRowCount - (FInserting ? 1 : 0);
  int found = 0;
  try {
    while (found < kFetchBatch && ds->ReadRecordAt(counted + found + 1, [] {})) ++found;
  } catch (const std::exception&) {
    // A record that cannot be read ends the counting.
    FAtEnd = true;
  }
  // A batch shorter than 256 means the end was reached.
  if (found < kFetchBatch) FAtEnd = true;
  if (found == 0) return;
  // New rows go in at counted, before the insert row, which moves down.
  beginInsertRows(QModelIndex(), counted, counted + found - 1);
  FRowCount += found;
  // The insert row (if any) moves down with the rows counted before it.
  FTexts.clear();
  endInsertRows();
  // The insert row's index has moved, so the current row is computed again.
  if (FInserting) UpdateCurrentRow();
}

}  // namespace kvlchk
