// Cell areas of a worksheet and the A1 notation that names them.
//
// A worksheet has kSheetRows rows and kSheetColumns columns, both counted
// from 1. Column names run A..Z, AA..ZZ, AAA..XFD. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/spreadsheet.h"

namespace platform {

inline constexpr int kSheetRows = 1048576;
inline constexpr int kSheetColumns = 16384;

// A rectangle of cells, 1-based and inclusive at both ends.
struct TCellArea {
  int FirstRow = 1;
  int FirstColumn = 1;
  int LastRow = kSheetRows;
  int LastColumn = kSheetColumns;

  bool Contains(int row, int column) const {
    return row >= FirstRow && row <= LastRow && column >= FirstColumn && column <= LastColumn;
  }
  std::int64_t CellCount() const {
    return std::int64_t{LastRow - FirstRow + 1} * (LastColumn - FirstColumn + 1);
  }
  bool operator==(const TCellArea&) const = default;
};

// The whole sheet.
inline constexpr TCellArea kWholeSheet{};

// The name of column `column` (1 to kSheetColumns): 1 "A", 26 "Z", 27 "AA",
// 16384 "XFD".
std::string ColumnName(int column);

// Parses an address in A1 notation, letters in either case, each part
// optionally with "$" marks: a cell "B2", an area "A1:C3" (corners in any
// order), whole columns "A:C" or whole rows "2:5". Nothing for anything else,
// including places outside the sheet and lists of areas.
std::optional<TCellArea> ParseA1Area(std::string_view address);

// The area `range` addresses. Throws EOleError for an address that does not
// parse or a cell outside the sheet.
TCellArea ResolveRange(const TRangeRef& range);

}  // namespace platform
