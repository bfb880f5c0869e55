/*
 * Keeps a worksheet's cell values and formats in memory and computes what its cells and ranges
 * show, AutoFit widths and sheet names. Each value is stored as text together with a number parsed
 * once by ParseSheetNumber. DisplayText shows that number in general form unless the cell's format
 * marks it as text. Formats are an ordered list of layers. A cell's format merges every layer
 * covering it, in order, so later layers win field by field. Sheet names are checked and derived
 * on UTF-16 units converted from CP932.
 */
#include "platform/spreadsheet_sheet.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/cp932.h"

namespace platform {
namespace {

// The size the standard font has; AutoFit scales widths by size / this.
constexpr double kStandardFontSize = 11.0;
// Room AutoFit leaves around the widest text, in characters.
constexpr double kAutoFitPadding = 1.0;
// Bold glyphs run wider.
constexpr double kBoldWidthFactor = 1.1;
constexpr std::size_t kMaxSheetNameLength = 31;
constexpr int kMaxSignificantDigits = 15;

// Only a set optional is copied, so a field left unset in a later layer keeps the earlier value.
template <class T>
void Take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

bool IsForbiddenInSheetName(char16_t c) {
  return c == u':' || c == u'\\' || c == u'/' || c == u'?' || c == u'*' || c == u'[' || c == u']' ||
         c == u'\uFFFD';
}

// Folds ASCII letters only, so HISTORY and History match.
bool IsHistory(std::u16string_view name) {
  constexpr std::u16string_view kHistory = u"history";
  if (name.size() != kHistory.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kHistory[i]) return false;
  }
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// For example, merging {Bold = true} onto {FontName = "Arial"} keeps Arial and adds bold.
void TCellFormat::MergeFrom(const TCellFormat& over) {
  Take(NumberFormat, over.NumberFormat);
  Take(FontName, over.FontName);
  Take(FontSize, over.FontSize);
  Take(FontColor, over.FontColor);
  Take(Bold, over.Bold);
  Take(Italic, over.Italic);
  Take(Strikethrough, over.Strikethrough);
  Take(BorderWeight, over.BorderWeight);
  Take(BorderColor, over.BorderColor);
  Take(InteriorColor, over.InteriorColor);
}

// Replaces all values and parses each cell's number once here. Rows may differ in length.
void TWorksheetModel::SetValues(const std::vector<std::vector<std::string>>& rows) {
  FValues.clear();
  FValues.reserve(rows.size());
  for (const std::vector<std::string>& row : rows) {
    std::vector<TCellValue>& cells = FValues.emplace_back();
    cells.reserve(row.size());
    for (const std::string& text : row) cells.push_back({text, ParseSheetNumber(text)});
  }
}

void TWorksheetModel::Format(const TCellArea& area, const TCellFormat& change) {
  // Successive calls on one range (a font's name, size, colour) share a layer.
  if (!FLayers.empty() && FLayers.back().Area == area) {
    // Only the last layer is merged into. Returning to an earlier area starts a new layer, which
    // keeps the order that decides which setting wins.
    FLayers.back().Format.MergeFrom(change);
  } else {
    FLayers.push_back({area, change});
  }
}

// A cell that no layer covers gets an empty format.
TCellFormat TWorksheetModel::FormatAt(int row, int column) const {
  TCellFormat format;
  for (const TFormatLayer& layer : FLayers) {
    if (layer.Area.Contains(row, column)) format.MergeFrom(layer.Format);
  }
  return format;
}

const TCellValue* TWorksheetModel::ValueAt(int row, int column) const {
  // Rows and columns count from 1. Cells out of range and cells with empty text both give nullptr.
  if (row < 1 || static_cast<std::size_t>(row) > FValues.size()) return nullptr;
  const std::vector<TCellValue>& cells = FValues[row - 1];
  if (column < 1 || static_cast<std::size_t>(column) > cells.size()) return nullptr;
  const TCellValue& value = cells[column - 1];
  return value.Text.empty() ? nullptr : &value;
}

std::string TWorksheetModel::DisplayText(int row, int column) const {
  const TCellValue* value = ValueAt(row, column);
  if (value == nullptr) return std::string();
  // A number shows in general form unless the cell is formatted as text, so "1.50" shows as 1.5,
  // or as 1.50 under a text format.
  if (value->Number && !FormatAt(row, column).IsText()) return GeneralText(*value->Number);
  return value->Text;
}

// Gives the text every cell of the area shows, or empty when any two cells differ.
std::string TWorksheetModel::Text(const TCellArea& area) const {
  std::optional<std::string> common;
  std::int64_t visited = 0;
  const int last_row = std::min<int>(area.LastRow, static_cast<int>(FValues.size()));
  for (int row = area.FirstRow; row <= last_row; ++row) {
    const int width = static_cast<int>(FValues[row - 1].size());
    for (int column = area.FirstColumn; column <= std::min(area.LastColumn, width); ++column) {
      std::string text = DisplayText(row, column);
      if (common && *common != text) return std::string();
      common = std::move(text);
      ++visited;
    }
  }
  // Cells beyond the values show nothing.
  if (visited < area.CellCount() && common && !common->empty()) return std::string();
  return common.value_or(std::string());
}

// A column's width is its widest display text, in characters, with a CP932 double-byte character
// counting two. It is scaled by font size over 11, then by 1.1 when bold. One character of padding
// is added, capped at kMaxColumnWidth. For example, "abcd" in bold 22-point gives 4 × 2 × 1.1 + 1
// = 9.8.
void TWorksheetModel::AutoFit(const TCellArea& area) {
  std::size_t widest_row = 0;
  for (const std::vector<TCellValue>& cells : FValues)
    widest_row = std::max(widest_row, cells.size());
  const int last_row = std::min<int>(area.LastRow, static_cast<int>(FValues.size()));
  // Columns stop at the longest row of all the values, not just the rows inside the area.
  const int last_column = std::min<int>(area.LastColumn, static_cast<int>(widest_row));
  for (int column = area.FirstColumn; column <= last_column; ++column) {
    double width = 0;
    for (int row = area.FirstRow; row <= last_row; ++row) {
      const std::string text = DisplayText(row, column);
      if (text.empty()) continue;
      const TCellFormat format = FormatAt(row, column);
      double w = TextWidth(text) * format.FontSize.value_or(kStandardFontSize) / kStandardFontSize;
      if (format.Bold.value_or(false)) w *= kBoldWidthFactor;
      width = std::max(width, w);
    }
    if (width > 0) {
      FColumnWidths[column] = std::min(kMaxColumnWidth, width + kAutoFitPadding);
    } else {
      // A column with nothing to show loses any width fitted before.
      FColumnWidths.erase(column);
    }
  }
  // Columns past the last value are empty.
  const int first_empty = std::max(area.FirstColumn, last_column + 1);
  // For example, an area of columns 1 to 26 over values three columns wide clears widths 4 to 26
  // left from earlier fits.
  FColumnWidths.erase(FColumnWidths.lower_bound(first_empty),
                      FColumnWidths.upper_bound(area.LastColumn));
}

// Visits cells in row order, each cell with a value and each blank cell inside a layer small
// enough to enumerate. Such blanks get a null value; every cell gets its merged format.
void TWorksheetModel::ForEachCell(
    const std::function<void(int, int, const TCellValue*, const TCellFormat&)>& visit) const {
  std::vector<const TFormatLayer*> blank_layers;
  int last_row = static_cast<int>(FValues.size());
  for (const TFormatLayer& layer : FLayers) {
    const TCellArea& a = layer.Area;
    // Layers reaching the sheet's last row or column, or larger than kMaxFormattedBlankCells, add
    // no blank cells. Their formats still reach cells with values through FormatAt.
    if (a.LastRow == kSheetRows || a.LastColumn == kSheetColumns ||
        a.CellCount() > kMaxFormattedBlankCells) {
      continue;
    }
    blank_layers.push_back(&layer);
    last_row = std::max(last_row, layer.Area.LastRow);
  }
  for (int row = 1; row <= last_row; ++row) {
    int last_column =
        row <= static_cast<int>(FValues.size()) ? static_cast<int>(FValues[row - 1].size()) : 0;
    for (const TFormatLayer* layer : blank_layers) {
      if (row >= layer->Area.FirstRow && row <= layer->Area.LastRow) {
        last_column = std::max(last_column, layer->Area.LastColumn);
      }
    }
    for (int column = 1; column <= last_column; ++column) {
      const TCellValue* value = ValueAt(row, column);
      const bool formatted_blank =
          value == nullptr &&
          std::any_of(blank_layers.begin(), blank_layers.end(),
                      [&](const TFormatLayer* layer) { return layer->Area.Contains(row, column); });
      if (value != nullptr || formatted_blank) visit(row, column, value, FormatAt(row, column));
    }
  }
}

// Accepts a sign, digits with at most one point and an exponent with at least one digit. Any other
// trailing text rejects the whole string. More than 15 significant digits are rejected, so
// "1234567890123456" stays text.
std::optional<double> ParseSheetNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int digits = 0;
  int significant = 0;
  int pending_zeros = 0;  // zeros that count only when a non-zero digit follows
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++digits;
    // Leading zeros never count. Other zeros count only once a later non-zero digit follows:
    // "0.00120" has 2 significant digits and "1005" has 4.
    if (c == '0') {
      if (significant > 0) ++pending_zeros;
    } else {
      significant += pending_zeros + 1;
      pending_zeros = 0;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_from = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exponent_from) return std::nullopt;
  }
  if (i != text.size() || significant > kMaxSignificantDigits) return std::nullopt;

  // from_chars takes no leading plus and ignores the locale.
  const std::size_t from = text[0] == '+' ? 1 : 0;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data() + from, text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number == 0 ? 0.0 : number;  // no negative zero
}

// Uses at most 15 significant digits and upper-cases the exponent, so 1e20 shows as 1E+20 and
// 0.1+0.2 as 0.3.
std::string GeneralText(double number) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", number == 0 ? 0.0 : number);
  std::string text = buffer;
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

// Returns the widest line's width; for example, "abc", a line break and one double-byte character
// give 3.
double TextWidth(std::string_view text) {
  double widest = 0;
  double line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
    } else if (IsLeadByte(c) && i + 1 < text.size()) {
      line += 2;
      ++i;
    } else {
      line += 1;
    }
  }
  return std::max(widest, line);
}

bool IsValidSheetName(std::string_view name) {
  const std::u16string u = Cp932ToUtf16(name);
  // The length limit counts UTF-16 units, so each CP932 double-byte character counts one of the
  // 31.
  if (u.empty() || u.size() > kMaxSheetNameLength) return false;
  if (std::any_of(u.begin(), u.end(), IsForbiddenInSheetName)) return false;
  if (u.front() == u'\'' || u.back() == u'\'') return false;
  return !IsHistory(u);
}

// Cuts the text after the last dot, unless that dot is the first character, so ".csv" keeps its
// name. Forbidden characters become '_', so "a[1].csv" gives "a_1_".
std::string SheetNameFromFileName(std::string_view file_name) {
  std::u16string u = Cp932ToUtf16(file_name);
  const std::size_t dot = u.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0) u.resize(dot);
  for (char16_t& c : u) {
    if (IsForbiddenInSheetName(c)) c = u'_';
  }
  if (u.size() > kMaxSheetNameLength) u.resize(kMaxSheetNameLength);
  // Apostrophes are replaced after truncation, so the check applies to the characters that
  // actually end the name.
  if (!u.empty() && u.front() == u'\'') u.front() = u'_';
  if (!u.empty() && u.back() == u'\'') u.back() = u'_';
  // Only a file name that converts to nothing reaches here, since a dot at the start is never cut.
  if (u.empty()) return "Sheet1";
  // The result, history_, is eight units long, within the limit.
  if (IsHistory(u)) u += u'_';
  return Utf16ToCp932(u);
}

}  // namespace platform
