// The stocktake report as a CSV file, for scripts and for the library's
// other programs: CP932, no byte-order mark, every line ending with CR LF.
//
//   区分,図書番号,書名,著作者,請求記号,保管場所,読込回数
//   不明,12345,吾輩は猫である,夏目漱石,913.6,図書室,0
//   重複,12346,坊っちゃん,夏目漱石,913.6,図書室,2
//
// One row per number and category, for every category but 確認済, in the
// report's order of categories and each list's shelf order. The number is
// written as a plain integer (leading zeros gone, as the scanner's digits
// are stored). A text is written in double quotes, a double quote inside
// written twice, only when it holds a comma, a double quote, a line break or
// a blank at either end; every other value as it is.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "stocktake/reconcile.h"

namespace stocktake {

// The header line without its line end, CP932.
const std::string& CsvHeader();

// `text` as a CSV value (quoted only where needed, see above).
std::string CsvValue(std::string_view text);

// Writes the report to `out`. The caller checks the stream.
void WriteReportCsv(const TReport& report, std::ostream& out);

}  // namespace stocktake
