// The parts of the data grid's spreadsheet and CSV copy that need no dataset:
// cell-range texts, the quoting of CSV values and lines, and the steps that
// load the intermediate CSV file into the spreadsheet application and format
// the sheet, all against the automation object model (platform/spreadsheet.h).
// The grid (unit LibXGrid) supplies its settings and its progress window.
//
// Texts are CP932. Nothing here knows Qt; GUI thread only, like the grid.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spreadsheet.h"

namespace kvlchk {

// The colour value that means "no colour set" (536870911).
inline constexpr platform::TColor NoColor = 0x1FFFFFFF;

// --- Cell ranges.

// The letters of a spreadsheet column: 1 "A" .. 26 "Z", 27 "AA", 53 "BA",
// 702 "ZZ", 703 "AAA". Empty for a column below 1.
std::string ColumnLetters(int column);

// The range text "%s%d:%s%d": the letters of `column`, `row`, the letters of
// `column` + `column_extent`, `row` + `row_extent`. CellRange(1, 1, 2, 1) is
// "A1:B3".
std::string CellRange(int row, int column, int row_extent, int column_extent);

// --- CSV values and lines of the intermediate file.

// `text` without leading and trailing spaces and control characters (bytes up
// to 0x20). A trail byte of a CP932 character is never below 0x40, so no
// character is cut.
std::string TrimCsvText(std::string_view text);

// A value of the file: `text` trimmed, every double quote doubled, enclosed in
// double quotes. Quotes are found character by character: a lead byte takes
// the next byte with it only when that is a trail byte (0x40 and above), so a
// quote after a broken character is still doubled and never ends the value
// early.
std::string QuoteCsvValue(std::string_view text);

// One column of a line.
struct TCsvColumn {
  bool TakesPart = true;            // the grid column is wider than 0
  std::optional<std::string> Text;  // nothing when reading the text failed
};

// A line of the file (without its line end): for every column that takes
// part, a comma unless it is column 0, then its quoted value (QuoteCsvValue);
// a column whose text could not be read keeps its comma but has no value, so
// the later columns stay in place.
std::string CsvLine(const std::vector<TCsvColumn>& columns);

// --- The spreadsheet.

// True unless one of the open workbooks 1..Count is named `name` (exact
// comparison). Throws EOleError when the application fails.
bool WorkbookNameFree(platform::TExcelApplication& app, const std::string& name);

// The first free sheet name in the order "name", "name(2)", "name(2)(3)",
// "name(2)(3)(4)", ... as `is_free` judges it. Lets `is_free`'s exceptions
// through.
std::string FreeSheetName(const std::string& sheet_name,
                          const std::function<bool(const std::string&)>& is_free);

// Closes what the copy opened: DisplayAlerts := false, then Quit when the
// application was created by the copy, otherwise ActiveWorkbook.Close.
// Best effort: a failing call does not stop the next, and nothing is thrown.
void CloseSpreadsheet(platform::TExcelApplication& app, bool created_here);

// The font applied to every cell of the sheet.
struct TSheetFont {
  std::string Name;            // CP932
  double Size = 9;             // points
  platform::TColor Color = 0;  // 0x00BBGGRR (a system colour must be resolved first)
  bool Bold = false;
  bool Italic = false;
  bool StrikeOut = false;
};

// The grid's settings FormatSheet uses (the grid's properties of the same
// names; CsvPath is the intermediate file to load).
struct TSheetSettings {
  std::string CsvPath;
  bool WriteTitles = true;
  bool AutoFitColumns = true;
  std::string SheetName;  // empty keeps the name the spreadsheet gives
  TSheetFont SheetFont;
  std::int32_t BorderWeight = 2;  // 0 = no borders
  platform::TColor BorderColor = 0;
  platform::TColor RangeColor = NoColor;
  platform::TColor TitleColor = NoColor;
};

// The loading progress window as FormatSheet drives it; the grid attaches
// its window here.
class TSheetProgress {
 public:
  virtual ~TSheetProgress() = default;
  // Shows the window with `label` and a bar from 0 to `maximum` that moves by
  // `step` at each Step().
  virtual void Show(const std::string& label, int maximum, int step) = 0;
  virtual void Step() = 0;
  // Closes the window; called once after Show, whatever happened.
  virtual void Close() = 0;
};

// The label of the loading window ("Excel 読み込み中").
const std::string& LoadingLabel();

// Loads `settings.CsvPath` into the application and formats the sheet, with
// the progress shown on `progress`: closes every open workbook and opens the
// file, gives text format to the data rows of columns whose title ends with
// ".", then borders, colours, font, sheet name with the centre header "&A",
// column widths and the selection of A1. `last_column` is the grid's number
// of columns - 1, `last_line` the number of CSV lines - 1. A failure anywhere
// ends the formatting without a word (the sheet name alone may fail and the
// formatting goes on); the progress window is closed in every case. Returns
// true when every step ran.
bool FormatSheet(platform::TExcelApplication& app, const TSheetSettings& settings, int last_column,
                 int last_line, TSheetProgress& progress);

// Shows the formatted sheet: page orientation landscape or portrait, the
// application visible, and WindowState := 1 when it was already running.
// Throws EOleError.
void ShowSheet(platform::TExcelApplication& app, bool landscape, bool created_here);

}  // namespace kvlchk
