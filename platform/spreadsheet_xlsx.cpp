/*
 * Turns a TWorkbookModel into an .xlsx file through libxlsxwriter. WriteXlsx opens the writer in
 * constant-memory mode with its temporary files in the target's directory and adds the one
 * worksheet. It writes the orientation, header, column widths and selection first, then streams
 * the cells that ForEachCell yields in row order. TFormatCache creates one writer format per
 * distinct TCellFormat on first use and hands the same pointer to every later cell with an equal
 * format; the workbook owns those formats. Every writer error passes through Check and becomes an
 * EOleError that names what failed.
 */
#include "platform/spreadsheet_xlsx.h"

#include <xlsxwriter.h>

#include <map>
#include <memory>

#include "platform/cp932.h"

namespace platform {
namespace {

// The file format's own number format 49 is "@" (text).
constexpr std::uint8_t kBuiltInTextFormat = 49;

// libxlsxwriter takes 0xRRGGBB and reads 0 as "no colour"; black has a value
// of its own.
lxw_color_t LxwColor(TColor bgr) {
  // Swaps the low and high bytes, so 0x00BBGGRR becomes 0xRRGGBB; for example 0x0000FF (red stored
  // as BGR) becomes 0xFF0000.
  const lxw_color_t rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

// Any weight other than hairline, medium or thick gives a thin line, kXlThin included.
std::uint8_t LxwBorderStyle(std::int32_t weight) {
  switch (weight) {
    case kXlHairline:
      return LXW_BORDER_HAIR;
    case kXlMedium:
      return LXW_BORDER_MEDIUM;
    case kXlThick:
      return LXW_BORDER_THICK;
    default:
      return LXW_BORDER_THIN;
  }
}

// The general number format under its local (Japanese) name.
bool IsGeneralFormat(const std::string& format) {
  // Built once in CP932 so that it compares in the same encoding as the model's number formats.
  static const std::string kLocalGeneral = Sjis("G/標準");
  return format == kLocalGeneral || format == "General";
}

std::string CellName(int row, int column) {
  return ColumnName(column) + std::to_string(row);
}

// The message joins `what` with the library's own text for the error code.
void Check(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) throw EOleError(what + ": " + lxw_strerror(error));
}

// Lets the unique_ptr free the workbook when a throw leaves WriteXlsx before workbook_close takes
// the workbook over.
struct TWorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

// Builds the workbook's formats, one per distinct cell format.
class TFormatCache {
 public:
  explicit TFormatCache(lxw_workbook* workbook) : FWorkbook(workbook) {}

  // A format with nothing set gets no writer format, so the cell is written with a null format.
  // Any other format is a key in the ordered map, which uses the defaulted comparison, so equal
  // formats share one writer format.
  lxw_format* Get(const TCellFormat& format) {
    if (format == TCellFormat{}) return nullptr;
    auto it = FFormats.find(format);
    if (it == FFormats.end()) it = FFormats.emplace(format, Make(format)).first;
    return it->second;
  }

 private:
  // Only properties that are set are applied, and a false Bold, Italic or Strikethrough applies
  // nothing. Text uses built-in format 49 instead of a format string. A general format sets
  // nothing and is left to the writer's default.
  lxw_format* Make(const TCellFormat& f) {
    lxw_format* x = workbook_add_format(FWorkbook);
    if (x == nullptr) throw EOleError("out of memory for a cell format");
    if (f.IsText()) {
      format_set_num_format_index(x, kBuiltInTextFormat);
    } else if (f.NumberFormat && !IsGeneralFormat(*f.NumberFormat)) {
      format_set_num_format(x, Cp932ToUtf8(*f.NumberFormat).c_str());
    }
    if (f.FontName) format_set_font_name(x, Cp932ToUtf8(*f.FontName).c_str());
    if (f.FontSize) format_set_font_size(x, *f.FontSize);
    if (f.FontColor) format_set_font_color(x, LxwColor(*f.FontColor));
    if (f.Bold.value_or(false)) format_set_bold(x);
    if (f.Italic.value_or(false)) format_set_italic(x);
    if (f.Strikethrough.value_or(false)) format_set_font_strikeout(x);
    if (f.BorderWeight || f.BorderColor) {
      // A colour alone draws the borders in the standard weight.
      format_set_border(x, LxwBorderStyle(f.BorderWeight.value_or(kXlThin)));
      if (f.BorderColor) format_set_border_color(x, LxwColor(*f.BorderColor));
    }
    // The interior is written as a solid fill in that colour.
    if (f.InteriorColor) {
      format_set_pattern(x, LXW_PATTERN_SOLID);
      format_set_bg_color(x, LxwColor(*f.InteriorColor));
    }
    return x;
  }

  lxw_workbook* FWorkbook;
  std::map<TCellFormat, lxw_format*> FFormats;
};

// The model counts rows and columns from 1 and the writer counts from 0, hence each minus one. The
// "&C" prefix puts the header in the centre section.
void WriteSheetSettings(lxw_worksheet* ws, const TWorksheetModel& sheet) {
  if (sheet.Orientation == kXlLandscape) {
    worksheet_set_landscape(ws);
  } else {
    worksheet_set_portrait(ws);
  }
  if (!sheet.CenterHeader.empty()) {
    Check(worksheet_set_header(ws, ("&C" + Cp932ToUtf8(sheet.CenterHeader)).c_str()),
          "page header");
  }
  for (const auto& [column, width] : sheet.ColumnWidths()) {
    Check(worksheet_set_column(ws, static_cast<lxw_col_t>(column - 1),
                               static_cast<lxw_col_t>(column - 1), width, nullptr),
          "width of column " + ColumnName(column));
  }
  const TCellArea& s = sheet.Selection;
  worksheet_set_selection(ws, s.FirstRow - 1, static_cast<lxw_col_t>(s.FirstColumn - 1),
                          s.LastRow - 1, static_cast<lxw_col_t>(s.LastColumn - 1));
}

// Depends on ForEachCell visiting rows in order, because the writer keeps only the current row. A
// number formatted as "@" is written as its original text, so "007" stays "007".
void WriteCells(lxw_worksheet* ws, const TWorksheetModel& sheet, TFormatCache& formats) {
  sheet.ForEachCell([&](int row, int column, const TCellValue* value, const TCellFormat& format) {
    lxw_format* x = formats.Get(format);
    const lxw_row_t r = static_cast<lxw_row_t>(row - 1);
    const lxw_col_t c = static_cast<lxw_col_t>(column - 1);
    lxw_error error = LXW_NO_ERROR;
    // This cell is written only because it lies in a bounded layer: a blank that still carries its
    // borders and fill.
    if (value == nullptr) {
      error = worksheet_write_blank(ws, r, c, x);
    } else if (value->Number && !format.IsText()) {
      error = worksheet_write_number(ws, r, c, *value->Number, x);
    } else {
      error = worksheet_write_string(ws, r, c, Cp932ToUtf8(value->Text).c_str(), x);
    }
    Check(error, "cell " + CellName(row, column));
  });
}

}  // namespace

// The temporary directory is the UTF-8 path up to and including its last '/'. For example
// "out/a.xlsx" gives "out/", and a path with no '/' gives ".".
void WriteXlsx(const TWorkbookModel& book, const std::string& path) {
  const std::string path_utf8 = Cp932ToUtf8(path);
  const std::size_t slash = path_utf8.rfind('/');
  std::string tmpdir = slash == std::string::npos ? "." : path_utf8.substr(0, slash + 1);
  // Rows go out in order, so the writer may keep only the current one in memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir.data();
  options.use_zip64 = LXW_FALSE;
  std::unique_ptr<lxw_workbook, TWorkbookFree> workbook(
      workbook_new_opt(path_utf8.c_str(), &options));
  if (!workbook) throw EOleError("cannot create the workbook " + path);

  lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), Cp932ToUtf8(book.Sheet.Name).c_str());
  if (ws == nullptr) throw EOleError("cannot name a worksheet \"" + book.Sheet.Name + "\"");
  WriteSheetSettings(ws, book.Sheet);
  TFormatCache formats(workbook.get());
  WriteCells(ws, book.Sheet, formats);

  // Closing writes the file and frees the workbook, whatever its result.
  const lxw_error error = workbook_close(workbook.release());
  // The release above hands the workbook to workbook_close, so the deleter cannot free it a second
  // time. The error is reported only after that.
  Check(error, "cannot write " + path);
}

}  // namespace platform
