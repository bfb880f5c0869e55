// Spreadsheet automation: the small object model through which the grid
// drives a spreadsheet application ("Excel.Application").
//
// Three layers:
//   - TExcelDispatch, the automation interface proper: one flat virtual call
//     per property or method the grid uses, addressed the way the grid
//     addresses it (the active sheet, a range of it). A backend implements it:
//     the real one builds the workbook in memory and writes it as an .xlsx
//     file for the installed spreadsheet program when the application becomes
//     visible (NewXlsxExcelServer below); the recording fake
//     (spreadsheet_fake.h) writes down every call.
//   - TExcelApplication and its views (TExcelWorkbooks, TExcelWorksheet,
//     TExcelRange, ...), which read like the automation calls they stand for:
//       app.ActiveSheet().Range("A1:B3").Borders().SetWeight(2);
//     The application object owns its dispatch; the views are cheap values
//     that point into it and must not outlive it.
//   - TExcelServer, which gets the running application or starts a new one
//     (GetActiveOleObject, CreateOleObject).
//
// Every failure of an automation call is an EOleError; nothing else is thrown
// for a failed call. Texts in and out are CP932. Colours are in the form
// 0x00BBGGRR and are passed on unchanged. Rows and columns are 1-based, as
// the automation interface counts them. An application object belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// A colour 0x00BBGGRR.
using TColor = std::uint32_t;

// Error codes an EOleError carries (the automation interface's result codes).
inline constexpr std::int32_t kOleDispatchException = static_cast<std::int32_t>(0x80020009);
inline constexpr std::int32_t kOleClassNotRegistered = static_cast<std::int32_t>(0x80040154);
inline constexpr std::int32_t kOleDisconnected = static_cast<std::int32_t>(0x80010108);

// A failed automation call: the application is missing, refused a value, or
// failed to carry a call out. `what()` is CP932 text for the developer; the
// grid shows its own messages.
class EOleError : public std::runtime_error {
 public:
  explicit EOleError(const std::string& message, std::int32_t error_code = kOleDispatchException)
      : std::runtime_error(message), FErrorCode(error_code) {}
  std::int32_t ErrorCode() const { return FErrorCode; }

 private:
  std::int32_t FErrorCode;
};

// Which cells of the active sheet a call addresses.
struct TRangeRef {
  enum class TKind {
    kAddress,   // Range("A1:B3"): an address in A1 notation
    kCell,      // Cells(row, column)
    kAllCells,  // Cells: the whole sheet
  };
  TKind Kind = TKind::kAllCells;
  std::string Address;        // kAddress: as the caller wrote it
  int Row = 0;                // kCell
  int Column = 0;             // kCell
  bool EntireColumn = false;  // widened to whole columns (.EntireColumn)

  // The reference as the automation call reads: `Range("A1:B3")`,
  // `Cells(1, 1)`, `Cells`, followed by `.EntireColumn` when widened.
  std::string Text() const;
};

// The automation interface of a spreadsheet application. Each call either
// succeeds or throws EOleError; "ActiveSheet" and "ActiveWorkbook" calls
// throw when no workbook is open, and every call throws once the application
// has quit.
class TExcelDispatch {
 public:
  virtual ~TExcelDispatch() = default;

  // Application.
  virtual bool GetVisible() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetWindowState(std::int32_t state) = 0;
  virtual void SetDisplayAlerts(bool display_alerts) = 0;
  virtual void Quit() = 0;

  // Workbooks. `index` is 1-based; 0 means the active workbook.
  virtual void WorkbooksAdd() = 0;
  virtual void WorkbooksOpen(const std::string& path, bool read_only) = 0;
  virtual void WorkbooksClose() = 0;
  virtual std::int32_t WorkbooksCount() = 0;
  virtual std::string WorkbookName(std::int32_t index) = 0;
  virtual void WorkbookClose(std::int32_t index) = 0;

  // The active sheet.
  virtual std::string GetSheetName() = 0;
  virtual void SetSheetName(const std::string& name) = 0;
  virtual void SetPageOrientation(std::int32_t orientation) = 0;
  virtual void SetPageCenterHeader(const std::string& text) = 0;

  // Ranges of the active sheet.
  virtual std::string RangeText(const TRangeRef& range) = 0;
  virtual void SetRangeNumberFormatLocal(const TRangeRef& range, const std::string& format) = 0;
  virtual void SetRangeBordersWeight(const TRangeRef& range, std::int32_t weight) = 0;
  virtual void SetRangeBordersColor(const TRangeRef& range, TColor color) = 0;
  virtual void SetRangeInteriorColor(const TRangeRef& range, TColor color) = 0;
  virtual void SetRangeFontName(const TRangeRef& range, const std::string& name) = 0;
  virtual void SetRangeFontSize(const TRangeRef& range, double points) = 0;
  virtual void SetRangeFontColor(const TRangeRef& range, TColor color) = 0;
  virtual void SetRangeFontBold(const TRangeRef& range, bool on) = 0;
  virtual void SetRangeFontItalic(const TRangeRef& range, bool on) = 0;
  virtual void SetRangeFontStrikethrough(const TRangeRef& range, bool on) = 0;
  virtual void RangeAutoFit(const TRangeRef& range) = 0;
  virtual void RangeSelect(const TRangeRef& range) = 0;
};

// Values of the properties the grid sets.
inline constexpr std::int32_t kXlPortrait = 1;
inline constexpr std::int32_t kXlLandscape = 2;
inline constexpr std::int32_t kXlHairline = 1;
inline constexpr std::int32_t kXlThin = 2;
inline constexpr std::int32_t kXlMedium = -4138;
inline constexpr std::int32_t kXlThick = 4;

// Views of the object model. Each holds the dispatch of its application and
// what it addresses; none owns anything.

class TExcelBorders {
 public:
  TExcelBorders(TExcelDispatch& d, TRangeRef r) : FDispatch(&d), FRange(std::move(r)) {}
  // Weight: kXlHairline, kXlThin, kXlMedium or kXlThick.
  void SetWeight(std::int32_t weight) { FDispatch->SetRangeBordersWeight(FRange, weight); }
  void SetColor(TColor color) { FDispatch->SetRangeBordersColor(FRange, color); }

 private:
  TExcelDispatch* FDispatch;
  TRangeRef FRange;
};

class TExcelInterior {
 public:
  TExcelInterior(TExcelDispatch& d, TRangeRef r) : FDispatch(&d), FRange(std::move(r)) {}
  void SetColor(TColor color) { FDispatch->SetRangeInteriorColor(FRange, color); }

 private:
  TExcelDispatch* FDispatch;
  TRangeRef FRange;
};

class TExcelFont {
 public:
  TExcelFont(TExcelDispatch& d, TRangeRef r) : FDispatch(&d), FRange(std::move(r)) {}
  void SetName(const std::string& name) { FDispatch->SetRangeFontName(FRange, name); }
  // Size in points, 1 to 409.
  void SetSize(double points) { FDispatch->SetRangeFontSize(FRange, points); }
  void SetColor(TColor color) { FDispatch->SetRangeFontColor(FRange, color); }
  void SetBold(bool on) { FDispatch->SetRangeFontBold(FRange, on); }
  void SetItalic(bool on) { FDispatch->SetRangeFontItalic(FRange, on); }
  void SetStrikethrough(bool on) { FDispatch->SetRangeFontStrikethrough(FRange, on); }

 private:
  TExcelDispatch* FDispatch;
  TRangeRef FRange;
};

class TExcelRange {
 public:
  TExcelRange(TExcelDispatch& d, TRangeRef r) : FDispatch(&d), FRange(std::move(r)) {}
  // The text the range shows: that of its cells when they all show the same,
  // otherwise empty.
  std::string Text() { return FDispatch->RangeText(FRange); }
  // Number format in the application's local notation; "@" is text.
  void SetNumberFormatLocal(const std::string& format) {
    FDispatch->SetRangeNumberFormatLocal(FRange, format);
  }
  TExcelBorders Borders() { return {*FDispatch, FRange}; }
  TExcelInterior Interior() { return {*FDispatch, FRange}; }
  TExcelFont Font() { return {*FDispatch, FRange}; }
  // The whole columns of this range.
  TExcelRange EntireColumn() const;
  // Fits the widths of the range's columns to their contents; the range must
  // be made of entire columns.
  void AutoFit() { FDispatch->RangeAutoFit(FRange); }
  void Select() { FDispatch->RangeSelect(FRange); }
  const TRangeRef& Ref() const { return FRange; }

 private:
  TExcelDispatch* FDispatch;
  TRangeRef FRange;
};

class TExcelPageSetup {
 public:
  explicit TExcelPageSetup(TExcelDispatch& d) : FDispatch(&d) {}
  // kXlPortrait or kXlLandscape.
  void SetOrientation(std::int32_t orientation) { FDispatch->SetPageOrientation(orientation); }
  // Header text with the application's codes ("&A" is the sheet name).
  void SetCenterHeader(const std::string& text) { FDispatch->SetPageCenterHeader(text); }

 private:
  TExcelDispatch* FDispatch;
};

class TExcelWorksheet {
 public:
  explicit TExcelWorksheet(TExcelDispatch& d) : FDispatch(&d) {}
  // `address` in A1 notation: "B2", "A1:C3", "$A$1:$C$3", "A:C" or "2:5".
  TExcelRange Range(const std::string& address) const;
  // The whole sheet.
  TExcelRange Cells() const;
  // One cell; row and column start at 1.
  TExcelRange Cells(int row, int column) const;
  std::string Name() { return FDispatch->GetSheetName(); }
  // 1 to 31 characters, none of : \ / ? * [ ], not beginning or ending with '.
  void SetName(const std::string& name) { FDispatch->SetSheetName(name); }
  TExcelPageSetup PageSetup() { return TExcelPageSetup(*FDispatch); }

 private:
  TExcelDispatch* FDispatch;
};

class TExcelWorkbook {
 public:
  TExcelWorkbook(TExcelDispatch& d, std::int32_t index) : FDispatch(&d), FIndex(index) {}
  std::string Name() { return FDispatch->WorkbookName(FIndex); }
  // Closes the workbook without saving it.
  void Close() { FDispatch->WorkbookClose(FIndex); }

 private:
  TExcelDispatch* FDispatch;
  std::int32_t FIndex;  // 1-based; 0 = the active workbook
};

class TExcelWorkbooks {
 public:
  explicit TExcelWorkbooks(TExcelDispatch& d) : FDispatch(&d) {}
  // A new empty workbook of one sheet, which becomes the active one.
  void Add() { FDispatch->WorkbooksAdd(); }
  // Opens the CSV file `path` as a new active workbook named after the file.
  void Open(const std::string& path, bool read_only) { FDispatch->WorkbooksOpen(path, read_only); }
  // Closes every open workbook without saving.
  void Close() { FDispatch->WorkbooksClose(); }
  std::int32_t Count() { return FDispatch->WorkbooksCount(); }
  // Workbook `index`, 1 to Count().
  TExcelWorkbook Item(std::int32_t index) { return TExcelWorkbook(*FDispatch, index); }

 private:
  TExcelDispatch* FDispatch;
};

// The application object. Owns its dispatch; movable, not copyable.
class TExcelApplication {
 public:
  explicit TExcelApplication(std::unique_ptr<TExcelDispatch> dispatch);
  ~TExcelApplication();
  TExcelApplication(TExcelApplication&&) noexcept;
  TExcelApplication& operator=(TExcelApplication&&) noexcept;

  TExcelWorkbooks Workbooks() { return TExcelWorkbooks(*FDispatch); }
  TExcelWorksheet ActiveSheet() { return TExcelWorksheet(*FDispatch); }
  TExcelWorkbook ActiveWorkbook() { return TExcelWorkbook(*FDispatch, 0); }
  bool Visible() { return FDispatch->GetVisible(); }
  void SetVisible(bool visible) { FDispatch->SetVisible(visible); }
  void SetWindowState(std::int32_t state) { FDispatch->SetWindowState(state); }
  void SetDisplayAlerts(bool display_alerts) { FDispatch->SetDisplayAlerts(display_alerts); }
  void Quit() { FDispatch->Quit(); }

 private:
  std::unique_ptr<TExcelDispatch> FDispatch;
};

// Reaches the spreadsheet application.
class TExcelServer {
 public:
  virtual ~TExcelServer() = default;
  // The application that is already running, or nothing.
  virtual std::unique_ptr<TExcelDispatch> GetActiveOleObject() = 0;
  // Starts a new application; throws EOleError (kOleClassNotRegistered) when
  // no spreadsheet program is installed.
  virtual std::unique_ptr<TExcelDispatch> CreateOleObject() = 0;
};

// How the real backend shows a written workbook: the installed spreadsheet
// program, and how to open a file (a CP932 path) in it. `Open` returns false
// when the program could not be started.
struct TSpreadsheetProgram {
  std::string Name;
  std::function<bool(const std::string& path)> Open;
};
using TSpreadsheetProgramFinder = std::function<std::optional<TSpreadsheetProgram>()>;

// The real server. There is never a running application to attach to;
// CreateOleObject asks `finder` (FindSpreadsheetProgram from
// spreadsheet_program.h when empty) for the installed program and fails when
// there is none. Its applications keep the workbooks in memory and, when made
// visible, write every open workbook not shown yet as an .xlsx file in a new
// directory under TempDir() and open it in that program.
std::unique_ptr<TExcelServer> NewXlsxExcelServer(TSpreadsheetProgramFinder finder = {});

}  // namespace platform
