// The in-memory workbook of the real spreadsheet backend: one worksheet with
// the values read from a CSV file and every format set on its ranges, ready to
// be written as an .xlsx file (spreadsheet_xlsx.h).
//
// Formats are kept as the calls set them: a list of layers, each an area and
// the properties set on it, later layers over earlier ones. A cell's format is
// the fold of the layers that contain it. Cells are written when they hold a
// value or lie in a bounded layer: one that stops short of the sheet's last
// row and last column and has at most kMaxFormattedBlankCells cells (an empty
// field inside the copied range still gets its borders). Other layers, such
// as the whole sheet's font, apply to the cells that are written anyway.
//
// Values keep the text read from the file. A text that reads as a number (see
// ParseSheetNumber) is a number, unless the cell's number format is "@"
// (text): then the original text is kept, leading zeros and all, whenever the
// format was set. Not thread-safe; owned by its application object.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spreadsheet.h"
#include "platform/spreadsheet_address.h"

namespace platform {

// Bounded layers up to this many cells make their empty cells be written.
inline constexpr std::int64_t kMaxFormattedBlankCells = std::int64_t{1} << 22;
// The number format "@": the cell's text is kept as text.
inline constexpr std::string_view kTextFormat = "@";
// The widest column the application allows, in characters.
inline constexpr double kMaxColumnWidth = 255.0;

// One cell's value.
struct TCellValue {
  std::string Text;              // as read, CP932
  std::optional<double> Number;  // when Text reads as a number
};

// The properties set on a range; unset ones leave the layers below visible.
struct TCellFormat {
  std::optional<std::string> NumberFormat;  // local notation, CP932
  std::optional<std::string> FontName;      // CP932
  std::optional<double> FontSize;           // points
  std::optional<TColor> FontColor;
  std::optional<bool> Bold;
  std::optional<bool> Italic;
  std::optional<bool> Strikethrough;
  std::optional<std::int32_t> BorderWeight;  // kXlHairline .. kXlThick
  std::optional<TColor> BorderColor;
  std::optional<TColor> InteriorColor;

  // Takes every property `over` sets.
  void MergeFrom(const TCellFormat& over);
  bool IsText() const { return NumberFormat && *NumberFormat == kTextFormat; }
  auto operator<=>(const TCellFormat&) const = default;
};

class TWorksheetModel {
 public:
  // Sheet properties.
  std::string Name = "Sheet1";  // CP932
  std::int32_t Orientation = kXlPortrait;
  std::string CenterHeader;  // CP932, with the application's header codes
  TCellArea Selection{1, 1, 1, 1};

  // Replaces every value by `rows` (row 1 first; CP932 texts).
  void SetValues(const std::vector<std::vector<std::string>>& rows);
  // The rows of values; row r is Values()[r - 1], column c its [c - 1].
  const std::vector<std::vector<TCellValue>>& Values() const { return FValues; }

  // Sets the properties of `change` on `area`.
  void Format(const TCellArea& area, const TCellFormat& change);
  // The format of one cell.
  TCellFormat FormatAt(int row, int column) const;

  // The text a cell shows: its own text, or for a number that is not
  // formatted as text the number in the general format.
  std::string DisplayText(int row, int column) const;
  // The text every cell of `area` shows, or empty when they differ.
  std::string Text(const TCellArea& area) const;

  // Fits the widths of the columns of `area` to the texts they show with
  // their fonts; a column without text goes back to the standard width.
  void AutoFit(const TCellArea& area);
  // Column widths in characters, by column; absent columns have the
  // standard width.
  const std::map<int, double>& ColumnWidths() const { return FColumnWidths; }

  // Calls `visit` for every cell to be written (see above), row by row and
  // left to right, with its value (null for an empty cell) and its format.
  void ForEachCell(const std::function<void(int row, int column, const TCellValue* value,
                                            const TCellFormat& format)>& visit) const;

 private:
  struct TFormatLayer {
    TCellArea Area;
    TCellFormat Format;
  };
  const TCellValue* ValueAt(int row, int column) const;

  std::vector<std::vector<TCellValue>> FValues;
  std::vector<TFormatLayer> FLayers;
  std::map<int, double> FColumnWidths;
};

// An open workbook.
struct TWorkbookModel {
  std::string Name;  // CP932: "Book1", or the file name it was opened from
  TWorksheetModel Sheet;
  bool Shown = false;  // written and handed to the spreadsheet program
};

// The number a CSV text stands for: an optional sign, digits with an optional
// decimal point (at least one digit), an optional exponent; at most 15
// significant digits, so that the number keeps every digit of the text.
// Nothing for any other text (spaces, thousands separators, dates included).
std::optional<double> ParseSheetNumber(std::string_view text);

// A number in the general format: up to 15 significant digits, no trailing
// zeros, "E+nn" for large and small magnitudes.
std::string GeneralText(double number);

// The width of a CP932 text in characters of the standard font: one for a
// single-byte character, two for a double-byte one; the widest line counts.
double TextWidth(std::string_view text);

// True when `name` (CP932) may name a worksheet: 1 to 31 characters, none of
// : \ / ? * [ ], not beginning or ending with an apostrophe, not "History".
bool IsValidSheetName(std::string_view name);

// The sheet name the application gives a sheet opened from the file
// `file_name` (CP932, no directory): the name without its extension, with
// characters a sheet name cannot hold replaced by "_", cut to 31 characters.
std::string SheetNameFromFileName(std::string_view file_name);

}  // namespace platform
