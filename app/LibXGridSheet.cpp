/*
 * Builds cell-range and CSV texts for the grid's spreadsheet copy and drives the automation
 * objects that load and format the sheet. FormatSheet is the main path: a TProgressGuard shows the
 * loading window and closes it on every exit, each formatting step is followed by one progress
 * Step, and any std::exception ends the run with false. MarkTextColumns and NameSheet catch
 * EOleError themselves, so one failing column or sheet name does not stop the rest.
 */
#include "app/LibXGridSheet.h"

#include "platform/cp932.h"

namespace kvlchk {
namespace {

using platform::EOleError;
using platform::TExcelApplication;

// Steps of FormatSheet's progress bar: 0 to 100 by 10.
constexpr int kProgressMaximum = 100;
constexpr int kProgressStep = 10;

// A byte counts as a trail byte in 0x40..0xFC except 0x7F; QuoteCsvValue uses this to decide
// whether a lead byte takes the next byte along.
bool IsTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// True when the last character of `text` is `c` (a single-byte character).
bool EndsWithChar(const std::string& text, char c) {
  // The ByteKindAt check keeps a final byte that is the second half of a two-byte character from
  // matching `c`.
  return !text.empty() && text.back() == c &&
         platform::ByteKindAt(text, text.size() - 1) == platform::ByteKind::kSingle;
}

// Closes the progress window however FormatSheet ends.
class TProgressGuard {
 public:
  explicit TProgressGuard(TSheetProgress& progress) : FProgress(progress) {
    FProgress.Show(LoadingLabel(), kProgressMaximum, kProgressStep);
  }
  ~TProgressGuard() { FProgress.Close(); }
  TProgressGuard(const TProgressGuard&) = delete;
  TProgressGuard& operator=(const TProgressGuard&) = delete;

 private:
  TSheetProgress& FProgress;
};

// Columns whose title ends with "." hold codes, not numbers: their data rows
// get the text format. Each column on its own; a failure skips the column.
void MarkTextColumns(platform::TExcelWorksheet sheet, int last_column, int last_line) {
  for (int column = 1; column <= last_column + 1; ++column) {
    try {
      const std::string title = sheet.Range(CellRange(1, column, 0, 0)).Text();
      if (EndsWithChar(title, '.')) {
        // Rows 2 through 2 + last_line of the column get the text format "@"; the title row keeps
        // its format.
        sheet.Range(CellRange(2, column, last_line, 0)).SetNumberFormatLocal("@");
      }
    } catch (const EOleError&) {
    }
  }
}

void ApplyFont(platform::TExcelFont font, const TSheetFont& f) {
  font.SetSize(f.Size);
  font.SetName(f.Name);
  font.SetColor(f.Color);
  // Bold, italic and strikeout are only switched on, never off, so a false setting leaves the
  // sheet's default.
  if (f.Bold) font.SetBold(true);
  if (f.Italic) font.SetItalic(true);
  if (f.StrikeOut) font.SetStrikethrough(true);
}

void NameSheet(TExcelApplication& app, const std::string& sheet_name) {
  const std::string name = FreeSheetName(
      sheet_name, [&](const std::string& candidate) { return WorkbookNameFree(app, candidate); });
  try {
    app.ActiveSheet().SetName(name);
  } catch (const EOleError&) {
  }
  app.ActiveSheet().PageSetup().SetCenterHeader("&A");
}

}  // namespace

std::string ColumnLetters(int column) {
  std::string letters;
  while (column > 0) {
    // Bijective base 26: subtracting 1 before each step maps 26 to Z and 27 to AA; for 28, 27 % 26
    // gives B, then 27 / 26 = 1 gives A, so "AB".
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  return letters;
}

std::string CellRange(int row, int column, int row_extent, int column_extent) {
  // The end cell is offset by the extents, so extents 0 and 0 give a single-cell range such as
  // "B1:B1".
  return ColumnLetters(column) + std::to_string(row) + ":" + ColumnLetters(column + column_extent) +
         std::to_string(row + row_extent);
}

std::string TrimCsvText(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  return std::string(text.substr(first, last - first));
}

std::string QuoteCsvValue(std::string_view text) {
  const std::string value = TrimCsvText(text);
  std::string quoted = "\"";
  quoted.reserve(value.size() + 2);
  // For a"b the result is "a""b"; a lead byte followed by a trail byte is copied as a pair, so a
  // two-byte character is never split.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (platform::IsLeadByte(c) && i + 1 < value.size() &&
        IsTrailByte(static_cast<unsigned char>(value[i + 1]))) {
      quoted.append(value, i, 2);
      ++i;
    } else if (c == '"') {
      quoted += "\"\"";
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  return quoted;
}

std::string CsvLine(const std::vector<TCsvColumn>& columns) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].TakesPart) continue;
    if (i > 0) line += ',';
    if (columns[i].Text) line += QuoteCsvValue(*columns[i].Text);
  }
  return line;
}

bool WorkbookNameFree(TExcelApplication& app, const std::string& name) {
  platform::TExcelWorkbooks books = app.Workbooks();
  const std::int32_t count = books.Count();
  for (std::int32_t i = 1; i <= count; ++i) {
    if (books.Item(i).Name() == name) return false;
  }
  return true;
}

std::string FreeSheetName(const std::string& sheet_name,
                          const std::function<bool(const std::string&)>& is_free) {
  std::string candidate = sheet_name;
  // There is no upper bound: the loop ends only when is_free accepts a candidate or throws, and
  // each suffix is appended to the previous candidate.
  for (int n = 2;; ++n) {
    if (is_free(candidate)) return candidate;
    candidate += "(" + std::to_string(n) + ")";
  }
}

void CloseSpreadsheet(TExcelApplication& app, bool created_here) {
  // Each call has its own try, so a failure to turn off alerts still lets the workbook close or
  // the application quit.
  try {
    app.SetDisplayAlerts(false);
  } catch (const EOleError&) {
  }
  try {
    if (created_here) {
      app.Quit();
    } else {
      app.ActiveWorkbook().Close();
    }
  } catch (const EOleError&) {
  }
}

const std::string& LoadingLabel() {
  static const std::string kLabel = platform::Sjis("Excel 読み込み中");
  return kLabel;
}

bool FormatSheet(TExcelApplication& app, const TSheetSettings& s, int last_column, int last_line,
                 TSheetProgress& progress) {
  TProgressGuard guard(progress);
  try {
    progress.Step();
    // Every open workbook is closed before the CSV is opened, so ActiveSheet below refers to the
    // loaded file's sheet.
    app.Workbooks().Close();
    app.Workbooks().Open(s.CsvPath, /*read_only=*/false);
    progress.Step();

    MarkTextColumns(app.ActiveSheet(), last_column, last_line);
    const std::string whole = CellRange(1, 1, last_line, last_column);
    progress.Step();
    // A border weight of 0 skips both this weight and the border colour set further down.
    if (s.BorderWeight != 0) app.ActiveSheet().Range(whole).Borders().SetWeight(s.BorderWeight);
    progress.Step();
    if (s.RangeColor != NoColor) app.ActiveSheet().Range(whole).Interior().SetColor(s.RangeColor);
    progress.Step();
    if (s.WriteTitles && s.TitleColor != NoColor) {
      app.ActiveSheet().Range(CellRange(1, 1, 0, last_column)).Interior().SetColor(s.TitleColor);
    }
    progress.Step();
    if (s.BorderWeight != 0) app.ActiveSheet().Range(whole).Borders().SetColor(s.BorderColor);
    progress.Step();
    ApplyFont(app.ActiveSheet().Cells().Font(), s.SheetFont);
    progress.Step();
    if (!s.SheetName.empty()) NameSheet(app, s.SheetName);
    progress.Step();
    if (s.AutoFitColumns) app.ActiveSheet().Cells().EntireColumn().AutoFit();
    progress.Step();
    app.ActiveSheet().Cells(1, 1).Select();
    progress.Step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ShowSheet(TExcelApplication& app, bool landscape, bool created_here) {
  app.ActiveSheet().PageSetup().SetOrientation(landscape ? platform::kXlLandscape
                                                         : platform::kXlPortrait);
  app.SetVisible(true);
  if (!created_here) app.SetWindowState(1);
}

}  // namespace kvlchk
