// The real automation backend: an application object that keeps its
// workbooks in memory (spreadsheet_sheet.h) and, when made visible, writes
// them as .xlsx files (spreadsheet_xlsx.h) and opens them in the installed
// spreadsheet program (spreadsheet_program.h).
//
// States of the application object:
//
//   hidden --Visible := true--> visible (every open workbook written and
//     ^                           |      opened once; later Visible := true
//     +----Visible := false-------+      shows the workbooks not shown yet)
//   hidden / visible --Quit--> quit (every call fails with kOleDisconnected)
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/spreadsheet.h"
#include "platform/spreadsheet_csv.h"
#include "platform/spreadsheet_program.h"
#include "platform/spreadsheet_sheet.h"
#include "platform/spreadsheet_xlsx.h"

namespace platform {
namespace {

// The largest font size the application accepts, in points.
constexpr double kMaxFontSize = 409.0;
// The longest page header, in characters, with its "&C" code.
constexpr std::size_t kMaxHeaderLength = 255;
// Window state of a new application (normal).
constexpr std::int32_t kXlNormal = -4143;

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

void CheckColor(TColor color, const char* property) {
  if (color > 0xFFFFFF) {
    throw EOleError(std::string(property) + ": colour " + std::to_string(color) +
                    " is not of the form 0x00BBGGRR");
  }
}

std::vector<std::vector<std::string>> ReadCsvFile(const std::string& path) {
  // A directory would open as a stream that reads nothing.
  if (!FileExists(path)) throw EOleError("Workbooks.Open: no file \"" + path + "\"");
  std::ifstream in(Cp932ToUtf8(path), std::ios::binary);
  if (!in) throw EOleError("Workbooks.Open: cannot open \"" + path + "\"");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EOleError("Workbooks.Open: cannot read \"" + path + "\"");
  std::vector<std::vector<std::string>> rows = ParseCsv(text);
  // A sheet cut short would lose data without a word: refuse the file instead.
  if (rows.size() > static_cast<std::size_t>(kSheetRows)) {
    throw EOleError("Workbooks.Open: \"" + path + "\" has more lines than a sheet has rows");
  }
  for (const std::vector<std::string>& row : rows) {
    if (row.size() > static_cast<std::size_t>(kSheetColumns)) {
      throw EOleError("Workbooks.Open: \"" + path + "\" has more fields than a sheet has columns");
    }
  }
  return rows;
}

class TXlsxExcel final : public TExcelDispatch {
 public:
  // `made_dirs` lists the output directories made by the applications of
  // one server (CP932), shared by them.
  TXlsxExcel(TSpreadsheetProgram program, std::shared_ptr<std::vector<std::string>> made_dirs)
      : FProgram(std::move(program)), FMadeDirs(std::move(made_dirs)) {}

  bool GetVisible() override { return Alive().FVisible; }
  void SetVisible(bool visible) override {
    Alive();
    if (visible) ShowWorkbooks();
    FVisible = visible;
  }
  void SetWindowState(std::int32_t state) override { Alive().FWindowState = state; }
  void SetDisplayAlerts(bool display_alerts) override { Alive().FDisplayAlerts = display_alerts; }
  void Quit() override {
    Alive();
    FBooks.clear();
    FQuit = true;
  }

  void WorkbooksAdd() override {
    Alive();
    TWorkbookModel book;
    book.Name = "Book" + std::to_string(FNextBook++);
    FBooks.push_back(std::move(book));
  }
  void WorkbooksOpen(const std::string& path,
                     bool /*read_only: nothing is saved anyway*/) override {
    Alive();
    TWorkbookModel book;
    book.Name = FileNamePart(path);
    for (const TWorkbookModel& open : FBooks) {
      if (SameName(open.Name, book.Name)) {
        throw EOleError("Workbooks.Open: a workbook named \"" + book.Name + "\" is already open");
      }
    }
    book.Sheet.Name = SheetNameFromFileName(book.Name);
    book.Sheet.SetValues(ReadCsvFile(path));
    FBooks.push_back(std::move(book));
  }
  void WorkbooksClose() override { Alive().FBooks.clear(); }
  std::int32_t WorkbooksCount() override {
    return static_cast<std::int32_t>(Alive().FBooks.size());
  }
  std::string WorkbookName(std::int32_t index) override { return Book(index).Name; }
  void WorkbookClose(std::int32_t index) override {
    Book(index);
    FBooks.erase(index == 0 ? FBooks.end() - 1 : FBooks.begin() + (index - 1));
  }

  std::string GetSheetName() override { return Sheet().Name; }
  void SetSheetName(const std::string& name) override {
    if (!IsValidSheetName(name)) throw EOleError("Name: \"" + name + "\" cannot name a sheet");
    Sheet().Name = name;
  }
  void SetPageOrientation(std::int32_t orientation) override {
    if (orientation != kXlPortrait && orientation != kXlLandscape) {
      throw EOleError("PageSetup.Orientation: " + std::to_string(orientation) +
                      " is no orientation");
    }
    Sheet().Orientation = orientation;
  }
  void SetPageCenterHeader(const std::string& text) override {
    if (Cp932ToUtf16(text).size() + 2 > kMaxHeaderLength) {
      throw EOleError("PageSetup.CenterHeader: the text is too long");
    }
    Sheet().CenterHeader = text;
  }

  std::string RangeText(const TRangeRef& range) override {
    TWorksheetModel& sheet = Sheet();
    return sheet.Text(ResolveRange(range));
  }
  void SetRangeNumberFormatLocal(const TRangeRef& range, const std::string& format) override {
    if (format.empty()) throw EOleError("NumberFormatLocal: empty format");
    Apply(range, {.NumberFormat = format});
  }
  void SetRangeBordersWeight(const TRangeRef& range, std::int32_t weight) override {
    if (weight != kXlHairline && weight != kXlThin && weight != kXlMedium && weight != kXlThick) {
      throw EOleError("Borders.Weight: " + std::to_string(weight) + " is no border weight");
    }
    Apply(range, {.BorderWeight = weight});
  }
  void SetRangeBordersColor(const TRangeRef& range, TColor color) override {
    CheckColor(color, "Borders.Color");
    Apply(range, {.BorderColor = color});
  }
  void SetRangeInteriorColor(const TRangeRef& range, TColor color) override {
    CheckColor(color, "Interior.Color");
    Apply(range, {.InteriorColor = color});
  }
  void SetRangeFontName(const TRangeRef& range, const std::string& name) override {
    if (name.empty()) throw EOleError("Font.Name: empty name");
    Apply(range, {.FontName = name});
  }
  void SetRangeFontSize(const TRangeRef& range, double points) override {
    if (!(points >= 1.0 && points <= kMaxFontSize)) {
      throw EOleError("Font.Size: " + std::to_string(points) + " is out of range");
    }
    Apply(range, {.FontSize = points});
  }
  void SetRangeFontColor(const TRangeRef& range, TColor color) override {
    CheckColor(color, "Font.Color");
    Apply(range, {.FontColor = color});
  }
  void SetRangeFontBold(const TRangeRef& range, bool on) override { Apply(range, {.Bold = on}); }
  void SetRangeFontItalic(const TRangeRef& range, bool on) override {
    Apply(range, {.Italic = on});
  }
  void SetRangeFontStrikethrough(const TRangeRef& range, bool on) override {
    Apply(range, {.Strikethrough = on});
  }
  void RangeAutoFit(const TRangeRef& range) override {
    TWorksheetModel& sheet = Sheet();
    const TCellArea area = ResolveRange(range);
    if (area.FirstRow != 1 || area.LastRow != kSheetRows) {
      throw EOleError(range.Text() + ".AutoFit: the range is not made of entire columns");
    }
    sheet.AutoFit(area);
  }
  void RangeSelect(const TRangeRef& range) override {
    TWorksheetModel& sheet = Sheet();
    sheet.Selection = ResolveRange(range);
  }

 private:
  TXlsxExcel& Alive() {
    if (FQuit) throw EOleError("the application has quit", kOleDisconnected);
    return *this;
  }
  TWorkbookModel& Book(std::int32_t index) {
    Alive();
    if (index == 0) {
      if (FBooks.empty()) throw EOleError("no workbook is open");
      return FBooks.back();
    }
    if (index < 1 || index > static_cast<std::int32_t>(FBooks.size())) {
      throw EOleError("Workbooks(" + std::to_string(index) + "): no such workbook");
    }
    return FBooks[index - 1];
  }
  TWorksheetModel& Sheet() { return Book(0).Sheet; }
  void Apply(const TRangeRef& range, const TCellFormat& change) {
    TWorksheetModel& sheet = Sheet();
    sheet.Format(ResolveRange(range), change);
  }

  void ShowWorkbooks() {
    for (TWorkbookModel& book : FBooks) {
      if (book.Shown) continue;
      const std::string path = OutputPath(book);
      WriteXlsx(book, path);
      if (!FProgram.Open(path)) {
        throw EOleError("Visible: " + FProgram.Name + " could not be started for \"" + path + "\"");
      }
      book.Shown = true;
    }
  }

  // A new file for `book` in this application's own temporary directory:
  // the workbook's name with the extension .xlsx.
  std::string OutputPath(const TWorkbookModel& book) {
    if (FOutputDir.empty()) {
      std::string pattern = Cp932ToUtf8(TempDir()) + "kvlchk-xlsx-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw EOleError("Visible: cannot make a directory under " + TempDir());
      }
      FOutputDir = Utf8ToCp932(pattern) + "/";
      // Each copy leaves its workbook to the spreadsheet program; the
      // directories of the copies before it are not needed any more, and
      // would otherwise pile up in the temporary directory.
      if (FMadeDirs) {
        for (const std::string& earlier : *FMadeDirs) {
          std::error_code ignored;
          std::filesystem::remove_all(Cp932ToUtf8(earlier), ignored);
        }
        FMadeDirs->assign(1, FOutputDir);
      }
    }
    std::string base = book.Name;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string path = FOutputDir + base + ".xlsx";
    for (int n = 2; FileExists(path); ++n) {
      path = FOutputDir + base + "(" + std::to_string(n) + ").xlsx";
    }
    return path;
  }

  TSpreadsheetProgram FProgram;
  std::shared_ptr<std::vector<std::string>> FMadeDirs;
  std::vector<TWorkbookModel> FBooks;  // in opening order; the last is active
  std::string FOutputDir;              // CP932, with a trailing "/"
  bool FVisible = false;
  bool FDisplayAlerts = true;
  bool FQuit = false;
  std::int32_t FWindowState = kXlNormal;
  int FNextBook = 1;
};

class TXlsxExcelServer final : public TExcelServer {
 public:
  explicit TXlsxExcelServer(TSpreadsheetProgramFinder finder) : FFinder(std::move(finder)) {}

  // No spreadsheet program here offers a running instance to attach to.
  std::unique_ptr<TExcelDispatch> GetActiveOleObject() override { return nullptr; }

  std::unique_ptr<TExcelDispatch> CreateOleObject() override {
    std::optional<TSpreadsheetProgram> program = FFinder ? FFinder() : FindSpreadsheetProgram();
    if (!program) {
      throw EOleError("no spreadsheet program is installed", kOleClassNotRegistered);
    }
    return std::make_unique<TXlsxExcel>(std::move(*program), FMadeDirs);
  }

 private:
  TSpreadsheetProgramFinder FFinder;
  std::shared_ptr<std::vector<std::string>> FMadeDirs =
      std::make_shared<std::vector<std::string>>();
};

}  // namespace

std::unique_ptr<TExcelServer> NewXlsxExcelServer(TSpreadsheetProgramFinder finder) {
  return std::make_unique<TXlsxExcelServer>(std::move(finder));
}

}  // namespace platform
