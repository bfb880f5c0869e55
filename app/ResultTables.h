// The lists of a stocktake report as in-memory tables, so that the results
// window shows, exports and copies them through the same grid, CSV export
// and spreadsheet copy as the check form's table.
//
// One table per category, made when it is first asked for, with the columns
//   BOOK_ID   integer   "図書番号"
//   syomei2   string 60 "書名"
//   cyosya1   string 30 "著作者"
//   seikyu    string 14 "請求記号"
//   HKN       string 24 "保管場所"
//   kaisu     integer   "読込回数"
// in the list's shelf order. The tables live in the "Memory" database of a
// session of their own and go with this object. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "stocktake/library_reader.h"
#include "stocktake/reconcile.h"

namespace rizoda {
class TRIZODATable;
}

namespace kvlchk {

class TResultTables {
 public:
  // `report` must outlive this object.
  explicit TResultTables(const stocktake::TReport& report);
  ~TResultTables();
  TResultTables(const TResultTables&) = delete;
  TResultTables& operator=(const TResultTables&) = delete;

  // The open table of `category`, filled on first use; `progress` (rows
  // written, rows in all) is called while a long list is filled.
  rizoda::TRIZODATable& Table(stocktake::TCategory category,
                              const std::function<void(int, int)>& progress = {});

 private:
  const stocktake::TReport& FReport;
  stocktake::TStocktakeSession FSession;
  int FSerial;
  std::array<std::unique_ptr<rizoda::TRIZODATable>, stocktake::kCategoryCount> FTables;
};

}  // namespace kvlchk
