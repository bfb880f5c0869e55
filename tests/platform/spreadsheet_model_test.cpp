// The pieces of the real spreadsheet backend that need no file: A1
// addresses, the CSV reader, numbers and their general text, sheet names and
// the in-memory worksheet with its format layers.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/cp932.h"
#include "platform/spreadsheet_address.h"
#include "platform/spreadsheet_csv.h"
#include "platform/spreadsheet_sheet.h"

namespace platform {
namespace {

using TRows = std::vector<std::vector<std::string>>;

// Column names count in bijective base 26 with A as 1. After Z (26) comes AA (27), ZZ is 26*26+26
// = 702, and XFD is 24*676+6*26+4 = 16384.
TEST(SpreadsheetAddress, ColumnNames) {
  const std::pair<int, const char*> cases[] = {{1, "A"},     {26, "Z"},     {27, "AA"},
                                               {52, "AZ"},   {53, "BA"},    {702, "ZZ"},
                                               {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [column, name] : cases) EXPECT_EQ(ColumnName(column), name) << column;
}

TEST(SpreadsheetAddress, ParsesA1Notation) {
  struct Case {
    const char* address;
    std::optional<TCellArea> area;
  };
  // TCellArea is top row, left column, bottom row, right column, with the corners sorted so they
  // may come in any order. $ markers are accepted and ignored. Letters alone take every row, and
  // digits alone take every column.
  const Case cases[] = {
      {"A1", TCellArea{1, 1, 1, 1}},
      {"b2", TCellArea{2, 2, 2, 2}},
      {"A1:C3", TCellArea{1, 1, 3, 3}},
      {"C3:A1", TCellArea{1, 1, 3, 3}},
      {"A3:C1", TCellArea{1, 1, 3, 3}},
      {"$A$1:$C$3", TCellArea{1, 1, 3, 3}},
      {"A$1:$C3", TCellArea{1, 1, 3, 3}},
      {"AA10:AB11", TCellArea{10, 27, 11, 28}},
      {"XFD1048576", TCellArea{kSheetRows, kSheetColumns, kSheetRows, kSheetColumns}},
      {"B:C", TCellArea{1, 2, kSheetRows, 3}},
      {"$B:$B", TCellArea{1, 2, kSheetRows, 2}},
      {"2:5", TCellArea{2, 1, 5, kSheetColumns}},
      {"$2:$2", TCellArea{2, 1, 2, kSheetColumns}},
      // Not addresses.
      {"", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"A0", std::nullopt},
      {"A1:", std::nullopt},
      {":A1", std::nullopt},
      {"A1:B", std::nullopt},
      {"A1:2", std::nullopt},
      {"1A", std::nullopt},
      {"A$", std::nullopt},
      {"$$1", std::nullopt},
      {"A1 ", std::nullopt},
      {"A1,B2", std::nullopt},
      {"A1:B2:C3", std::nullopt},
      {"XFE1", std::nullopt},
      {"A1048577", std::nullopt},
      {"A99999999999", std::nullopt},
  };
  // Row 0, a column past XFD, a row past kSheetRows, mixed halves, trailing spaces, lists and
  // three-part ranges all give nullopt.
  for (const Case& c : cases) EXPECT_EQ(ParseA1Area(c.address), c.area) << c.address;
}

TEST(SpreadsheetAddress, ResolvesRangeReferences) {
  // A cell reference carries its row and column; an address reference carries its text; a default
  // TRangeRef resolves to the whole sheet.
  TRangeRef cell{TRangeRef::TKind::kCell, "", 3, 2};
  EXPECT_EQ(ResolveRange(cell), (TCellArea{3, 2, 3, 2}));
  // EntireColumn widens the cell to every row of its column.
  cell.EntireColumn = true;
  EXPECT_EQ(ResolveRange(cell), (TCellArea{1, 2, kSheetRows, 2}));
  EXPECT_EQ(ResolveRange(TRangeRef{}), kWholeSheet);
  EXPECT_EQ(ResolveRange({TRangeRef::TKind::kAddress, "A2:B3"}), (TCellArea{2, 1, 3, 2}));

  // Unlike ParseA1Area, ResolveRange reports a bad address or an out-of-range cell by throwing
  // EOleError.
  EXPECT_THROW(ResolveRange({TRangeRef::TKind::kAddress, "A1:"}), EOleError);
  EXPECT_THROW(ResolveRange({TRangeRef::TKind::kCell, "", 0, 1}), EOleError);
  EXPECT_THROW(ResolveRange({TRangeRef::TKind::kCell, "", 1, kSheetColumns + 1}), EOleError);
}

TEST(SpreadsheetCsv, SplitsRecordsAndFields) {
  struct Case {
    std::string text;
    TRows rows;
  };
  const std::string so = Sjis("ソ");  // trail byte 0x5C
  const std::string kanji = Sjis("図書");
  // CR, LF and CRLF each end a record, and inside quotes CRLF or a lone CR becomes LF. A doubled
  // quote inside quotes gives one quote, text after a closing quote is appended, and an
  // unterminated quote runs to the end. A trailing comma adds an empty field, an empty line gives
  // one empty field, and double-byte characters are read whole, so a 0x5C trail byte stays in its
  // character.
  const Case cases[] = {
      {"", {}},
      {"\"a\"", {{"a"}}},
      {"\"a\",\"b\"\r\n\"c\",\"d\"\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a\rb\r", {{"a"}, {"b"}}},
      {"\"x\"\"y\"", {{"x\"y"}}},
      {"\"\"\"\"", {{"\""}}},
      {"\"a,b\",c", {{"a,b", "c"}}},
      {"\"line1\r\nline2\",\"z\"\r\n", {{"line1\nline2", "z"}}},
      {"\"cr\rlf\n\"", {{"cr\nlf\n"}}},
      {"\"\",\"\"\r\n", {{"", ""}}},
      {"a,\r\n", {{"a", ""}}},
      {"a,", {{"a", ""}}},
      {",", {{"", ""}}},
      {"\r\n\r\nx\r\n", {{""}, {""}, {"x"}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {"\"open", {{"open"}}},
      {"\"" + so + "\",\"" + kanji + "\"\r\n", {{so, kanji}}},
      // A broken double-byte character does not swallow the closing quote.
      {"\"ab\x81\",\"c\"", {{"ab\x81", "c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCsv(c.text), c.rows) << c.text;
}

TEST(SpreadsheetNumbers, ReadOnlyPlainNumbersThatKeepTheirDigits) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  // A text is a number only if it is a plain decimal, with optional sign, point and exponent, of
  // at most 15 significant digits, so the double shows the same digits back. Leading and trailing
  // zeros are not counted, so 1 followed by 21 zeros passes while 1234567890123456 does not.
  // Spaces, separators, percent, slashes, hex, inf, nan and 1e400, which is beyond double range,
  // are all rejected.
  const Case cases[] = {
      {"12345", 12345.0},
      {"-12", -12.0},
      {"+7", 7.0},
      {"1.5", 1.5},
      {"1.", 1.0},
      {".25", 0.25},
      {"00123", 123.0},
      {"1e3", 1000.0},
      {"2.5E-2", 0.025},
      {"-0", 0.0},
      {"123456789012345", 123456789012345.0},  // 15 digits
      {"1000000000000000000000", 1e21},        // one significant digit
      {"0.000000000000000000001", 1e-21},
      {"1.50000000000000000000", 1.5},     // trailing zeros are not digits kept
      {"1234567890123456", std::nullopt},  // 16 digits would be rounded
      {"9780000000000001", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,234", std::nullopt},
      {"12%", std::nullopt},
      {"2024/01/02", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = ParseSheetNumber(c.text);
    EXPECT_EQ(got, c.number) << c.text;
    // Negative zero must come back as +0, so it never displays as -0.
    if (got && *got == 0) {
      EXPECT_FALSE(std::signbit(*got)) << c.text;  // no "-0" shown
    }
  }
}

TEST(SpreadsheetNumbers, GeneralText) {
  // General text drops trailing zeros and keeps 15-digit integers in full. 1e20 and 1e-5 switch to
  // E form with a signed exponent of at least two digits.
  const std::pair<double, const char*> cases[] = {{12345, "12345"},
                                                  {1.5, "1.5"},
                                                  {-0.25, "-0.25"},
                                                  {0, "0"},
                                                  {1e20, "1E+20"},
                                                  {1e-5, "1E-05"},
                                                  {123456789012345, "123456789012345"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(GeneralText(number), text) << number;
}

TEST(SpreadsheetText, WidthCountsDoubleByteCharactersTwice) {
  // Each double-byte CP932 character counts two and every other character one. A multi-line text
  // is as wide as its widest line, so ab, abcd and x give 4.
  EXPECT_EQ(TextWidth(""), 0);
  EXPECT_EQ(TextWidth("abc"), 3);
  EXPECT_EQ(TextWidth(Sjis("図書登録番号")), 12);
  EXPECT_EQ(TextWidth(Sjis("ｱｲｳ")), 3);  // half-width katakana are single bytes
  EXPECT_EQ(TextWidth("ab\nabcd\nx"), 4);
  EXPECT_EQ(TextWidth(Sjis("ソ") + "a"), 3);
}

TEST(SpreadsheetSheetNames, Validity) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Sheet1", true},
      {Sjis("蔵書点検"), true},
      {Sjis("ソフト"), true},  // 0x83 0x5C is no backslash
      {std::string(31, 'x'), true},
      {Sjis("あ") + std::string(30, 'x'), true},  // 31 characters, 32 bytes
      {std::string(32, 'x'), false},
      {"", false},
      {"a:b", false},
      {"a\\b", false},
      {"a/b", false},
      {"a?b", false},
      {"a*b", false},
      {"[a]", false},
      {"'a", false},
      {"a'", false},
      {"a'b", true},
      {"History", false},
      {"history", false},
      {"Histories", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidSheetName(c.name), c.valid) << c.name;
}

TEST(SpreadsheetSheetNames, FromFileName) {
  // The part after the last dot is cut unless nothing would be left. Banned characters and end
  // apostrophes become underscores, the name is cut to 31 characters, and the reserved name gets
  // an underscore, so a[1]:b.csv gives a_1__b.
  const std::pair<std::string, std::string> cases[] = {
      {"TMP$$$.CSV", "TMP$$$"},
      {"list.v2.csv", "list.v2"},
      {"noext", "noext"},
      {".csv", ".csv"},
      {"a[1]:b.csv", "a_1__b"},
      {Sjis("ソフト一覧.csv"), Sjis("ソフト一覧")},
      {std::string(40, 'y') + ".csv", std::string(31, 'y')},
      {"'quoted'.csv", "_quoted_"},
      {"History.csv", "History_"},
  };
  for (const auto& [file, sheet] : cases) {
    EXPECT_EQ(SheetNameFromFileName(file), sheet) << file;
    // Every derived name must also pass the validity check itself.
    EXPECT_TRUE(IsValidSheetName(SheetNameFromFileName(file))) << file;
  }
}

// A sheet of a title row and three data rows, the first column holding codes.
TWorksheetModel CodesSheet() {
  TWorksheetModel sheet;
  sheet.SetValues({{"No.", "Name", "Count"},
                   {"00123", Sjis("図書"), "5"},
                   {"00045", "ab", "12"},
                   {"7", "", "1.50"}});
  return sheet;
}

TEST(SpreadsheetSheet, DisplayTextFollowsTheTextFormat) {
  TWorksheetModel sheet = CodesSheet();
  // Without a text format, 00123 is held as the number 123 and 1.50 shows as 1.5. Blank and
  // unwritten cells show empty.
  EXPECT_EQ(sheet.DisplayText(2, 1), "123");
  EXPECT_EQ(sheet.DisplayText(4, 3), "1.5");
  EXPECT_EQ(sheet.DisplayText(4, 2), "");
  EXPECT_EQ(sheet.DisplayText(9, 9), "");
  // The text format also applies to values set before it, so rows 2 to 5 of column 1 show their
  // original digits; column 3 lies outside the area.
  sheet.Format({2, 1, 5, 1}, {.NumberFormat = "@"});
  EXPECT_EQ(sheet.DisplayText(2, 1), "00123");
  EXPECT_EQ(sheet.DisplayText(4, 1), "7");
  EXPECT_EQ(sheet.DisplayText(2, 3), "5");
}

TEST(SpreadsheetSheet, RangeTextIsCommonOrEmpty) {
  TWorksheetModel sheet = CodesSheet();
  // SetValues replaces every earlier value, so C1, which held Count, is now empty.
  sheet.SetValues({{"x", "x"}, {"x", "y"}});
  EXPECT_EQ(sheet.Text({1, 1, 1, 1}), "x");
  // An area's text is the display text its cells share, or empty once two differ or any cell is
  // blank.
  EXPECT_EQ(sheet.Text({1, 1, 1, 2}), "x");
  EXPECT_EQ(sheet.Text({1, 1, 2, 2}), "");
  EXPECT_EQ(sheet.Text({1, 1, 1, 3}), "");  // C1 is empty
  EXPECT_EQ(sheet.Text({5, 5, 6, 6}), "");
  EXPECT_EQ(sheet.Text(kWholeSheet), "");
}

TEST(SpreadsheetSheet, LaterLayersWinAndShareTheirArea) {
  TWorksheetModel sheet = CodesSheet();
  sheet.Format(kWholeSheet, {.FontName = "A"});
  sheet.Format(kWholeSheet, {.FontSize = 12});
  sheet.Format({1, 1, 1, 3}, {.Bold = true, .InteriorColor = 0xFF});
  sheet.Format({1, 1, 4, 3}, {.InteriorColor = 0xFF00});
  // Later layers override only the fields they set: the title cell keeps font A and size 12 from
  // the whole-sheet layers, and bold from its own row, and takes 0xFF00 from the last layer.
  const TCellFormat title = sheet.FormatAt(1, 2);
  EXPECT_EQ(title.FontName, "A");
  EXPECT_EQ(title.FontSize, 12);
  EXPECT_EQ(title.Bold, true);
  EXPECT_EQ(title.InteriorColor, 0xFF00u);
  // Outside the formatted rows only the whole-sheet layers apply, so no interior colour is set.
  EXPECT_EQ(sheet.FormatAt(9, 9).FontName, "A");
  EXPECT_EQ(sheet.FormatAt(9, 9).InteriorColor, std::nullopt);
}

TEST(SpreadsheetSheet, AutoFitMeasuresShownTextsWithTheirFonts) {
  TWorksheetModel sheet = CodesSheet();
  sheet.AutoFit(kWholeSheet);
  // Widest texts: "No." / "123" (3), "図書" (4), "Count" (5); one character of room.
  EXPECT_EQ(sheet.ColumnWidths(), (std::map<int, double>{{1, 4}, {2, 5}, {3, 6}}));

  sheet.Format({2, 1, 4, 1}, {.NumberFormat = "@"});
  // At font size 22 measured text counts double while the one character of room does not: 5*2+1 =
  // 11 for 00123.
  sheet.Format(kWholeSheet, {.FontSize = 22});
  sheet.AutoFit({1, 1, kSheetRows, 1});
  EXPECT_EQ(sheet.ColumnWidths().at(1), 11);  // "00123" at twice the size
  EXPECT_EQ(sheet.ColumnWidths().at(2), 5);   // outside the fitted range

  // Format layers outlive SetValues, so size 22 still applies here: 1*2+1 = 3.
  sheet.SetValues({{"a"}});
  sheet.AutoFit(kWholeSheet);
  EXPECT_EQ(sheet.ColumnWidths(), (std::map<int, double>{{1, 1 * 2 + 1}}));

  sheet.SetValues({{std::string(300, 'w')}});
  sheet.AutoFit(kWholeSheet);
  // A 300-character text would need 301 or more, so the width is capped at kMaxColumnWidth.
  EXPECT_EQ(sheet.ColumnWidths().at(1), kMaxColumnWidth);
}

TEST(SpreadsheetSheet, WritesValuesAndFormattedBlanksInOrder) {
  TWorksheetModel sheet;
  sheet.SetValues({{"a", ""}, {"", "b"}});
  sheet.Format({1, 1, 3, 2}, {.BorderWeight = kXlThin});  // one row past the values
  sheet.Format(kWholeSheet, {.FontName = "F"});           // formats written cells only
  std::vector<std::string> seen;
  sheet.ForEachCell([&](int row, int column, const TCellValue* value, const TCellFormat& format) {
    seen.push_back(ColumnName(column) + std::to_string(row) + "=" +
                   (value ? value->Text : "<blank>") + (format.BorderWeight ? " border" : "") +
                   (format.FontName ? " font" : ""));
  });
  // Cells are visited row by row, left to right, and a blank cell gets a null value pointer. The
  // whole-sheet font layer reaches the blank cells because the bordered area made them written.
  EXPECT_EQ(seen, (std::vector<std::string>{"A1=a border font", "B1=<blank> border font",
                                            "A2=<blank> border font", "B2=b border font",
                                            "A3=<blank> border font", "B3=<blank> border font"}));

  // Whole columns or rows, and areas too large to fill with blanks, format
  // only the cells that are written anyway.
  for (const TCellArea& area : {TCellArea{1, 1, kSheetRows, 1}, TCellArea{1, 1, 1, kSheetColumns},
                                TCellArea{1, 1, 100000, 100}}) {
    TWorksheetModel big;
    big.SetValues({{"v"}});
    big.Format(area, {.Bold = true});
    int count = 0;
    big.ForEachCell([&](int, int, const TCellValue*, const TCellFormat& format) {
      ++count;
      EXPECT_EQ(format.Bold, true);
    });
    // Only the one written cell is visited, and it still receives the bold layer.
    EXPECT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace platform
