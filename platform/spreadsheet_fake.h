// A spreadsheet application for tests: it writes down every automation call
// in order, as text, and plays the application's part just far enough for the
// caller's logic to run (open workbooks and their names, the sheet's name,
// texts the test gives cells).
//
// Calls are recorded as they read in the automation interface:
//   CreateOleObject                      GetActiveOleObject
//   Workbooks.Add                        Workbooks.Open("x.csv", ReadOnly:=False)
//   Workbooks.Close                      Workbooks.Count
//   Workbooks(2).Name                    ActiveWorkbook.Close
//   Visible := True                      WindowState := 1
//   DisplayAlerts := False               Quit
//   ActiveSheet.Name                     ActiveSheet.Name := "Books"
//   ActiveSheet.PageSetup.Orientation := 2
//   ActiveSheet.PageSetup.CenterHeader := "&A"
//   ActiveSheet.Range("A1:A1").Text      ActiveSheet.Range("A2:A5").NumberFormatLocal := "@"
//   ActiveSheet.Range("A1:B3").Borders.Weight := 2
//   ActiveSheet.Range("A1:B3").Borders.Color := 0x000000FF
//   ActiveSheet.Range("A1:B1").Interior.Color := 0x00FFFF00
//   ActiveSheet.Cells.Font.Name := "Arial"   (Size, Color, Bold, Italic, Strikethrough)
//   ActiveSheet.Cells.EntireColumn.AutoFit   ActiveSheet.Cells(1, 1).Select
// Strings are quoted with inner quotes doubled, booleans True/False, colours
// 0x00BBGGRR in hexadecimal, sizes in the shortest decimal form. Texts are
// CP932, as everything passed in.
//
// The server owns all state; the application objects it hands out point to it
// and must not outlive it. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/spreadsheet.h"

namespace platform {

class TFakeExcelServer final : public TExcelServer {
 public:
  TFakeExcelServer();
  ~TFakeExcelServer() override;
  TFakeExcelServer(const TFakeExcelServer&) = delete;
  TFakeExcelServer& operator=(const TFakeExcelServer&) = delete;

  // --- Set-up by the test.
  // Pretends an application is running with these workbooks open (the last
  // is active); GetActiveOleObject then returns it.
  void SetRunning(const std::vector<std::string>& workbook_names);
  // Pretends no spreadsheet program is installed: CreateOleObject fails
  // with kOleClassNotRegistered.
  void SetNotInstalled();
  // Makes the `occurrence`-th call (counting from 1) whose recorded text
  // starts with `call_prefix` fail with EOleError. The failed call is
  // recorded too. Several failures may be armed at once.
  void FailOn(const std::string& call_prefix, int occurrence = 1);
  // The text `ActiveSheet.<range_text>.Text` returns, `range_text` as
  // recorded, e.g. `Range("A1:A1")`. Other ranges show "".
  void SetRangeText(const std::string& range_text, const std::string& text);

  // Further: CreateOleObject starts an application that then counts as
  // running until it quits, as a real one would.

  // --- What happened.
  const std::vector<std::string>& Calls() const { return FCalls; }
  void ClearCalls() { FCalls.clear(); }
  std::vector<std::string> WorkbookNames() const;
  // The active workbook's sheet name ("" when no workbook is open).
  std::string SheetName() const;
  bool Visible() const { return FVisible; }
  bool HasQuit() const { return FQuit; }

  std::unique_ptr<TExcelDispatch> GetActiveOleObject() override;
  std::unique_ptr<TExcelDispatch> CreateOleObject() override;

 private:
  friend class TFakeExcelDispatch;
  struct TBook {
    std::string Name;
    std::string SheetName;
  };
  struct TFailure {
    std::string Prefix;
    int Remaining;  // matching calls still to let through, plus one
  };

  // Records `call`; throws EOleError when an armed failure matches it.
  void Record(const std::string& call);

  std::vector<std::string> FCalls;
  std::vector<TFailure> FFailures;
  std::map<std::string, std::string> FRangeTexts;
  std::vector<TBook> FBooks;
  bool FRunning = false;
  bool FInstalled = true;
  bool FVisible = false;
  bool FQuit = false;
  int FNextBook = 1;
};

}  // namespace platform
