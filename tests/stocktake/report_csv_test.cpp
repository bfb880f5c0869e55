// The report's CSV, byte for byte: CP932, CR LF, the header, one row per
// number and category (確認済 left out), quoting only where a text needs it.
#include "stocktake/report_csv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/cp932.h"

namespace {

using stocktake::TCategory;
using stocktake::TResultRow;

TEST(ReportCsv, GoldenBytes) {
  stocktake::TReport report;
  auto add = [&report](TCategory c, TResultRow row) {
    report.Lists[static_cast<std::size_t>(c)].push_back(std::move(row));
  };
  const auto S = [](const char* utf8) { return platform::Sjis(utf8); };
  add(TCategory::Confirmed, {.BookId = 7, .Title = S("見つかった本"), .Scans = 1});
  add(TCategory::Missing, {.BookId = 201,
                           .Title = S("吾輩は猫である"),
                           .Author = S("夏目漱石"),
                           .CallNumber = "913.6",
                           .Place = S("図書室"),
                           .Scans = 0});
  add(TCategory::Unregistered, {.BookId = 5, .Scans = 1});
  add(TCategory::Duplicate, {.BookId = 202, .Title = "A, \"B\"", .Author = " x", .Scans = 2});
  std::ostringstream out;
  stocktake::WriteReportCsv(report, out);
  const std::string expected = S("区分,図書番号,書名,著作者,請求記号,保管場所,読込回数\r\n") +
                               S("不明,201,吾輩は猫である,夏目漱石,913.6,図書室,0\r\n") +
                               S("未登録,5,,,,,1\r\n") +
                               S("重複,202,\"A, \"\"B\"\"\",\" x\",,,2\r\n");
  EXPECT_EQ(out.str(), expected);
  // The header's bytes as CP932 writes them: 区 is 0x8B 0xE6.
  EXPECT_EQ(out.str().substr(0, 2), "\x8B\xE6");
}

TEST(ReportCsv, QuotingTable) {
  const struct {
    const char* In;
    const char* Out;
  } kCases[] = {
      {"", ""},
      {"913.6", "913.6"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"trailing ", "\"trailing \""},
      // 表 (0x95 0x5C) ends in the byte of a backslash: no quoting needed.
      {"\x95\x5C", "\x95\x5C"},
  };
  for (const auto& c : kCases) EXPECT_EQ(stocktake::CsvValue(c.In), c.Out) << c.In;
}

}  // namespace
