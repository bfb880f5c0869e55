/*
 * Implements the test double for the spreadsheet automation server. TFakeExcelServer holds all the
 * state: recorded calls, armed failures, open workbooks, range texts and flags. Each
 * TFakeExcelDispatch it hands out refers back to that server. Every dispatch method first formats
 * its call as text and records it through Call, where an armed failure or a quit application
 * throws. Only after that does the method read or change the server's state, so a call that throws
 * leaves the books untouched. Workbook, sheet and range calls also go through Book, which rejects
 * a call on a workbook that is not open.
 */
#include "platform/spreadsheet_fake.h"

#include <charconv>
#include <cstdio>

#include "platform/spreadsheet_sheet.h"

namespace platform {
namespace {

// Wraps the text in double quotes and doubles each inner quote, so a"b becomes "a""b".
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Bool(bool on) {
  return on ? "True" : "False";
}

// Eight upper-case hex digits after 0x, zero-padded; for example, 255 gives 0x000000FF.
std::string Color(TColor color) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(color));
  return buffer;
}

// to_chars with no format argument gives the shortest text that reads back as the same double, so
// 10.5 gives "10.5" and 11.0 gives "11".
std::string Number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Sheet(const TRangeRef& range) {
  return "ActiveSheet." + range.Text();
}

// Keeps what follows the last '/', or the whole path when it has none.
std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The application object handed out by TFakeExcelServer: records each call
// with the server, then plays its part on the server's state.
class TFakeExcelDispatch final : public TExcelDispatch {
 public:
  explicit TFakeExcelDispatch(TFakeExcelServer& server) : S(server) {}

  bool GetVisible() override {
    Call("Visible");
    return S.FVisible;
  }
  void SetVisible(bool visible) override {
    Call("Visible := " + Bool(visible));
    S.FVisible = visible;
  }
  void SetWindowState(std::int32_t state) override {
    Call("WindowState := " + std::to_string(state));
  }
  void SetDisplayAlerts(bool on) override { Call("DisplayAlerts := " + Bool(on)); }
  void Quit() override {
    Call("Quit");
    S.FBooks.clear();
    S.FQuit = true;
  }

  void WorkbooksAdd() override {
    Call("Workbooks.Add");
    // Names come from a counter that keeps rising after books close, so a second Add after a Close
    // gives Book2. The new book goes last, which makes it the active one.
    S.FBooks.push_back({"Book" + std::to_string(S.FNextBook++), "Sheet1"});
  }
  void WorkbooksOpen(const std::string& path, bool read_only) override {
    Call("Workbooks.Open(" + Quote(path) + ", ReadOnly:=" + Bool(read_only) + ")");
    const std::string name = FileNamePart(path);
    S.FBooks.push_back({name, SheetNameFromFileName(name)});
  }
  void WorkbooksClose() override {
    Call("Workbooks.Close");
    S.FBooks.clear();
  }
  std::int32_t WorkbooksCount() override {
    Call("Workbooks.Count");
    return static_cast<std::int32_t>(S.FBooks.size());
  }
  std::string WorkbookName(std::int32_t index) override {
    // Book records the call and checks the index before the name is read, so an unknown index
    // throws instead of reading out of range.
    return Book(index, WorkbookText(index) + ".Name").Name;
  }
  void WorkbookClose(std::int32_t index) override {
    Book(index, WorkbookText(index) + ".Close");
    // Index 0 means the active book, which is the last entry; other indices count from 1. Book has
    // already thrown for a missing book, so erase always gets a valid iterator.
    S.FBooks.erase(index == 0 ? S.FBooks.end() - 1 : S.FBooks.begin() + (index - 1));
  }

  std::string GetSheetName() override { return Book(0, "ActiveSheet.Name").SheetName; }
  void SetSheetName(const std::string& name) override {
    // Book returns a reference into FBooks, so the assignment renames the active book's sheet in
    // place.
    Book(0, "ActiveSheet.Name := " + Quote(name)).SheetName = name;
  }
  void SetPageOrientation(std::int32_t orientation) override {
    Book(0, "ActiveSheet.PageSetup.Orientation := " + std::to_string(orientation));
  }
  void SetPageCenterHeader(const std::string& text) override {
    Book(0, "ActiveSheet.PageSetup.CenterHeader := " + Quote(text));
  }

  std::string RangeText(const TRangeRef& range) override {
    // The lookup key is the range text without the ActiveSheet prefix, which is the form
    // SetRangeText stores. A range never set reads as empty.
    Book(0, Sheet(range) + ".Text");
    const auto it = S.FRangeTexts.find(range.Text());
    return it == S.FRangeTexts.end() ? std::string() : it->second;
  }
  void SetRangeNumberFormatLocal(const TRangeRef& range, const std::string& format) override {
    Book(0, Sheet(range) + ".NumberFormatLocal := " + Quote(format));
  }
  void SetRangeBordersWeight(const TRangeRef& range, std::int32_t weight) override {
    Book(0, Sheet(range) + ".Borders.Weight := " + std::to_string(weight));
  }
  void SetRangeBordersColor(const TRangeRef& range, TColor color) override {
    Book(0, Sheet(range) + ".Borders.Color := " + Color(color));
  }
  void SetRangeInteriorColor(const TRangeRef& range, TColor color) override {
    Book(0, Sheet(range) + ".Interior.Color := " + Color(color));
  }
  void SetRangeFontName(const TRangeRef& range, const std::string& name) override {
    Book(0, Sheet(range) + ".Font.Name := " + Quote(name));
  }
  void SetRangeFontSize(const TRangeRef& range, double points) override {
    Book(0, Sheet(range) + ".Font.Size := " + Number(points));
  }
  void SetRangeFontColor(const TRangeRef& range, TColor color) override {
    Book(0, Sheet(range) + ".Font.Color := " + Color(color));
  }
  void SetRangeFontBold(const TRangeRef& range, bool on) override {
    Book(0, Sheet(range) + ".Font.Bold := " + Bool(on));
  }
  void SetRangeFontItalic(const TRangeRef& range, bool on) override {
    Book(0, Sheet(range) + ".Font.Italic := " + Bool(on));
  }
  void SetRangeFontStrikethrough(const TRangeRef& range, bool on) override {
    Book(0, Sheet(range) + ".Font.Strikethrough := " + Bool(on));
  }
  void RangeAutoFit(const TRangeRef& range) override { Book(0, Sheet(range) + ".AutoFit"); }
  void RangeSelect(const TRangeRef& range) override { Book(0, Sheet(range) + ".Select"); }

 private:
  static std::string WorkbookText(std::int32_t index) {
    return index == 0 ? "ActiveWorkbook" : "Workbooks(" + std::to_string(index) + ")";
  }

  // Records `call` and fails it when the application has quit.
  void Call(const std::string& call) {
    S.Record(call);
    // FQuit stays set until CreateOleObject or SetRunning clears it. Until then, every call on any
    // dispatch is still recorded and then fails here with kOleDisconnected.
    if (S.FQuit) throw EOleError(call + ": the application has quit", kOleDisconnected);
  }

  // Records `call` on workbook `index` (0 = the active one) and returns it;
  // fails when there is no such workbook.
  TFakeExcelServer::TBook& Book(std::int32_t index, const std::string& call) {
    Call(call);
    if (index == 0) {
      // With no workbook open, every sheet and range call fails here.
      if (S.FBooks.empty()) throw EOleError(call + ": no workbook is open");
      return S.FBooks.back();
    }
    if (index < 1 || index > static_cast<std::int32_t>(S.FBooks.size())) {
      throw EOleError(call + ": no such workbook");
    }
    return S.FBooks[index - 1];
  }

  TFakeExcelServer& S;
};

TFakeExcelServer::TFakeExcelServer() = default;
TFakeExcelServer::~TFakeExcelServer() = default;

// Replaces the books and clears the quit flag, so a test can pretend a fresh running application
// even after Quit. Recorded calls and armed failures are kept.
void TFakeExcelServer::SetRunning(const std::vector<std::string>& workbook_names) {
  FRunning = true;
  FQuit = false;
  FBooks.clear();
  for (const std::string& name : workbook_names) {
    FBooks.push_back({name, SheetNameFromFileName(name)});
  }
}

void TFakeExcelServer::SetNotInstalled() {
  FInstalled = false;
}

void TFakeExcelServer::FailOn(const std::string& call_prefix, int occurrence) {
  FFailures.push_back({call_prefix, occurrence});
}

void TFakeExcelServer::SetRangeText(const std::string& range_text, const std::string& text) {
  FRangeTexts[range_text] = text;
}

std::vector<std::string> TFakeExcelServer::WorkbookNames() const {
  std::vector<std::string> names;
  for (const TBook& book : FBooks) names.push_back(book.Name);
  return names;
}

std::string TFakeExcelServer::SheetName() const {
  return FBooks.empty() ? std::string() : FBooks.back().SheetName;
}

void TFakeExcelServer::Record(const std::string& call) {
  FCalls.push_back(call);
  for (TFailure& failure : FFailures) {
    // An entry armed with occurrence n starts at Remaining = n, and each matching call counts it
    // down. The call that reaches zero throws: n = 2 lets the first match pass and fails the
    // second. Entries at zero or below, including ones armed with a non-positive occurrence, never
    // fire again. The throw ends the loop, so entries after the one that fired are not counted
    // down for that call.
    if (failure.Remaining <= 0 || call.compare(0, failure.Prefix.size(), failure.Prefix) != 0) {
      continue;
    }
    if (--failure.Remaining == 0) throw EOleError(call + ": failed as the test asked");
  }
}

std::unique_ptr<TExcelDispatch> TFakeExcelServer::GetActiveOleObject() {
  Record("GetActiveOleObject");
  // A quit application counts as not running until CreateOleObject or SetRunning starts one again.
  if (!FRunning || FQuit) return nullptr;
  return std::make_unique<TFakeExcelDispatch>(*this);
}

std::unique_ptr<TExcelDispatch> TFakeExcelServer::CreateOleObject() {
  Record("CreateOleObject");
  if (!FInstalled) {
    throw EOleError("CreateOleObject: no spreadsheet program is installed", kOleClassNotRegistered);
  }
  // Starting resets the books and visibility only. Recorded calls, armed failures, range texts and
  // the book counter carry on.
  FRunning = true;
  FQuit = false;
  FBooks.clear();
  FVisible = false;
  return std::make_unique<TFakeExcelDispatch>(*this);
}

}  // namespace platform
