/*
 * Parses A1 addresses into cell areas, names columns, and resolves a TRangeRef to the area it
 * addresses. ParseCorner reads one side of an address. ParseA1Area pairs the two sides and
 * decides, from the parts each has, whether they form a cell area, whole columns or whole rows.
 * ResolveRange builds on that and widens to entire columns last.
 */
#include "platform/spreadsheet_address.h"

#include <utility>

namespace platform {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char UpperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

// One side of an address: column letters, row digits, or both, each optionally
// preceded by "$". Zero stands for a part that is absent.
struct TCorner {
  int Row = 0;
  int Column = 0;
};

std::optional<TCorner> ParseCorner(std::string_view s) {
  TCorner corner;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  const std::size_t letters_from = i;
  while (i < s.size() && UpperLetter(s[i]) >= 'A' && UpperLetter(s[i]) <= 'Z') {
    // Letters count in base 26 with digits 1 to 26: "AB" is 1*26 + 2 = 28. The check after each
    // letter stops long runs of letters from overflowing.
    corner.Column = corner.Column * 26 + (UpperLetter(s[i]) - 'A' + 1);
    if (corner.Column > kSheetColumns) return std::nullopt;
    ++i;
  }
  const bool has_letters = i > letters_from;
  bool row_mark = false;
  if (i < s.size() && s[i] == '$') {
    // With no letters, the leading '$' has already served as the row's mark.
    if (!has_letters) return std::nullopt;  // "$$1"
    row_mark = true;
    ++i;
  }
  const std::size_t digits_from = i;
  while (i < s.size() && IsDigit(s[i])) {
    corner.Row = corner.Row * 10 + (s[i] - '0');
    if (corner.Row > kSheetRows) return std::nullopt;
    ++i;
  }
  const bool has_digits = i > digits_from;
  // Trailing characters fail, and so does a side with neither letters nor digits, such as a lone
  // "$".
  if (i != s.size() || (!has_letters && !has_digits)) return std::nullopt;
  if (has_digits && corner.Row == 0) return std::nullopt;  // row "0"
  if (row_mark && !has_digits) return std::nullopt;        // "A$"
  return corner;
}

}  // namespace

std::string ColumnName(int column) {
  std::string name;
  while (column > 0) {
    // Subtracting 1 first makes the digits 1-based. For 28, 27 % 26 = 1 gives "B", and 27 / 26 = 1
    // then gives "A", making "AB". For 26 the result is "Z" with no carry.
    const int digit = (column - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  return name;
}

std::optional<TCellArea> ParseA1Area(std::string_view address) {
  const std::size_t colon = address.find(':');
  const std::string_view first = address.substr(0, colon);
  // Without a colon both sides are the same text, so "B2" becomes the one-cell area B2:B2.
  const std::string_view second =
      colon == std::string_view::npos ? first : address.substr(colon + 1);
  if (first.empty() || second.empty()) return std::nullopt;
  const std::optional<TCorner> a = ParseCorner(first);
  const std::optional<TCorner> b = ParseCorner(second);
  if (!a || !b) return std::nullopt;
  const bool a_cell = a->Row != 0 && a->Column != 0;
  const bool b_cell = b->Row != 0 && b->Column != 0;
  TCellArea area;
  if (a_cell && b_cell) {
    area = {a->Row, a->Column, b->Row, b->Column};
  } else if (colon != std::string_view::npos && a->Row == 0 && b->Row == 0) {
    area = {1, a->Column, kSheetRows, b->Column};  // "A:C"
  } else if (colon != std::string_view::npos && a->Column == 0 && b->Column == 0) {
    area = {a->Row, 1, b->Row, kSheetColumns};  // "2:5"
  } else {
    return std::nullopt;
  }
  // Corners may come in any order: "C3:A1" gives rows 1 to 3 and columns 1 to 3.
  if (area.FirstRow > area.LastRow) std::swap(area.FirstRow, area.LastRow);
  if (area.FirstColumn > area.LastColumn) std::swap(area.FirstColumn, area.LastColumn);
  return area;
}

TCellArea ResolveRange(const TRangeRef& range) {
  TCellArea area = kWholeSheet;
  switch (range.Kind) {
    case TRangeRef::TKind::kAddress: {
      const std::optional<TCellArea> parsed = ParseA1Area(range.Address);
      if (!parsed) throw EOleError("Range: \"" + range.Address + "\" is not a cell address");
      area = *parsed;
      break;
    }
    case TRangeRef::TKind::kCell:
      if (range.Row < 1 || range.Row > kSheetRows || range.Column < 1 ||
          range.Column > kSheetColumns) {
        throw EOleError("Cells: row " + std::to_string(range.Row) + ", column " +
                        std::to_string(range.Column) + " is outside the sheet");
      }
      area = {range.Row, range.Column, range.Row, range.Column};
      break;
    case TRangeRef::TKind::kAllCells:
      break;
  }
  // Widening applies to every kind, so Cells(5, 2) with EntireColumn becomes rows 1 to kSheetRows
  // of column 2 only.
  if (range.EntireColumn) {
    area.FirstRow = 1;
    area.LastRow = kSheetRows;
  }
  return area;
}

}  // namespace platform
