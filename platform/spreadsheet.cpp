/*
 * Builds the range references that worksheet views hand to the dispatch, and gives the application
 * object ownership of its dispatch. Each view gets its own TRangeRef and a pointer to the same
 * dispatch. None of these functions calls the dispatch.
 */
#include "platform/spreadsheet.h"

namespace platform {

std::string TRangeRef::Text() const {
  std::string text;
  switch (Kind) {
    case TKind::kAddress:
      text = "Range(\"" + Address + "\")";
      break;
    case TKind::kCell:
      text = "Cells(" + std::to_string(Row) + ", " + std::to_string(Column) + ")";
      break;
    case TKind::kAllCells:
      text = "Cells";
      break;
  }
  // The suffix follows every kind of reference, so a widened Cells(2, 3) reads "Cells(2,
  // 3).EntireColumn".
  if (EntireColumn) text += ".EntireColumn";
  return text;
}

TExcelRange TExcelRange::EntireColumn() const {
  TRangeRef wide = FRange;
  wide.EntireColumn = true;
  return TExcelRange(*FDispatch, std::move(wide));
}

TExcelRange TExcelWorksheet::Range(const std::string& address) const {
  TRangeRef ref;
  ref.Kind = TRangeRef::TKind::kAddress;
  ref.Address = address;
  return TExcelRange(*FDispatch, std::move(ref));
}

TExcelRange TExcelWorksheet::Cells() const {
  // A default TRangeRef has kind kAllCells, which addresses the whole sheet.
  return TExcelRange(*FDispatch, TRangeRef{});
}

TExcelRange TExcelWorksheet::Cells(int row, int column) const {
  TRangeRef ref;
  ref.Kind = TRangeRef::TKind::kCell;
  ref.Row = row;
  ref.Column = column;
  return TExcelRange(*FDispatch, std::move(ref));
}

TExcelApplication::TExcelApplication(std::unique_ptr<TExcelDispatch> dispatch)
    : FDispatch(std::move(dispatch)) {
  // A null dispatch is refused here, so a newly made application object always has a dispatch for
  // its views to point at.
  if (!FDispatch) throw EOleError("no application object");
}

TExcelApplication::~TExcelApplication() = default;
TExcelApplication::TExcelApplication(TExcelApplication&&) noexcept = default;
TExcelApplication& TExcelApplication::operator=(TExcelApplication&&) noexcept = default;

}  // namespace platform
