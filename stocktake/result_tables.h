// The lists of a stocktake report as in-memory tables, so that the results
// window shows, exports and copies them through the same grid, CSV export
// and spreadsheet copy as the check form's table (any dataset user can).
//
// One table per category, made when it is first asked for, with the columns
//   BOOK_ID   integer   "図書番号"
//   syomei2   string 60 "書名"
//   cyosya1   string 30 "著作者"
//   seikyu    string 14 "請求記号"
//   HKN       string 24 "保管場所"
//   kaisu     integer   "読込回数"
// in the list's shelf order. The tables live in the "Memory" database of a
// session of their own and go with this object. One thread.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "stocktake/library_reader.h"
#include "stocktake/reconcile.h"

namespace rizoda {
class TRIZODATable;
}

namespace stocktake {

class TResultTables {
 public:
  // `report` must outlive this object.
  explicit TResultTables(const TReport& report);
  ~TResultTables();
  TResultTables(const TResultTables&) = delete;
  TResultTables& operator=(const TResultTables&) = delete;

  // The open table of `category`, filled on first use; `progress` (rows
  // written, rows in all) is called while a long list is filled.
  rizoda::TRIZODATable& Table(TCategory category,
                              const std::function<void(int, int)>& progress = {});

 private:
  const TReport& FReport;
  TStocktakeSession FSession;
  int FSerial;
  std::array<std::unique_ptr<rizoda::TRIZODATable>, kCategoryCount> FTables;
};

}  // namespace stocktake
