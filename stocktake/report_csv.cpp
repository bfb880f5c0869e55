#include "stocktake/report_csv.h"

#include "platform/cp932.h"

namespace stocktake {

const std::string& CsvHeader() {
  static const std::string kHeader =
      platform::Sjis("区分,図書番号,書名,著作者,請求記号,保管場所,読込回数");
  return kHeader;
}

std::string CsvValue(std::string_view text) {
  // Bytes 0x22, 0x2C, 0x0A and 0x0D never occur as the trail byte of a
  // CP932 character (trail bytes start at 0x40), so a byte search is safe.
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void WriteReportCsv(const TReport& report, std::ostream& out) {
  out << CsvHeader() << "\r\n";
  std::string line;
  for (TCategory category : kCategories) {
    if (category == TCategory::Confirmed) continue;
    const std::string& name = CategoryName(category);
    for (const TResultRow& row : report.List(category)) {
      line = name;
      line += ',' + std::to_string(row.BookId);
      for (const std::string* text : {&row.Title, &row.Author, &row.CallNumber, &row.Place}) {
        line += ',';
        line += CsvValue(*text);
      }
      line += ',' + std::to_string(row.Scans) + "\r\n";
      out << line;
    }
  }
}

}  // namespace stocktake
