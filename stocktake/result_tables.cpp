/*
 * Builds, on demand, one in-memory table per report category and fills it from that category's
 * list. The constructor takes a number from a process-wide counter, so tables of different objects
 * in the shared Memory database get different names. Table creates, opens and fills a category's
 * table on first request and returns the stored one after that; the destructor closes and deletes
 * each table that was made.
 */
#include "stocktake/result_tables.h"

#include <atomic>

#include "dataset/field.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"

namespace stocktake {
namespace {

struct TColumn {
  const char* Name;
  dataset::TFieldType Kind;
  int Size;
  // Converted to CP932 when the field's display label is set.
  const char* Label;  // UTF-8
};

constexpr TColumn kColumns[] = {
    {"BOOK_ID", dataset::ftInteger, 0, "図書番号"}, {"syomei2", dataset::ftString, 60, "書名"},
    {"cyosya1", dataset::ftString, 30, "著作者"},   {"seikyu", dataset::ftString, 14, "請求記号"},
    {"HKN", dataset::ftString, 24, "保管場所"},     {"kaisu", dataset::ftInteger, 0, "読込回数"},
};

// With 2000, a 4500-row list reports progress twice, at 2000 and 4000; lists under 2000 rows never
// call it.
constexpr int kProgressEvery = 2000;

}  // namespace

TResultTables::TResultTables(const TReport& report) : FReport(report) {
  // The counter is shared by every TResultTables, so each object gets its own serial.
  static std::atomic<int> serial{0};
  FSerial = ++serial;
}

TResultTables::~TResultTables() {
  for (auto& table : FTables) {
    if (!table) continue;
    // Errors are swallowed because a destructor must not throw.
    try {
      table->Close();
      table->DeleteTable();
    } catch (...) {
    }
  }
}

rizoda::TRIZODATable& TResultTables::Table(TCategory category,
                                           const std::function<void(int, int)>& progress) {
  auto& table = FTables[static_cast<std::size_t>(category)];
  if (table) return *table;
  auto made = std::make_unique<rizoda::TRIZODATable>();
  made->SetSessionName(FSession.Name());
  made->SetDatabaseName("Memory");
  // For example, the third object's table for 不明 (Missing, value 1) is named "result3_1".
  made->SetTableName("result" + std::to_string(FSerial) + "_" +
                     std::to_string(static_cast<int>(category)));
  for (const TColumn& c : kColumns) made->FieldDefs().Add(c.Name, c.Kind, c.Size, false);
  made->CreateTable();
  made->SetExclusive(true);
  made->Open();
  // Looked up once, in kColumns order, so fields[i] matches kColumns[i] in the fill loop.
  dataset::TField* fields[std::size(kColumns)];
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    fields[i] = made->FieldByName(kColumns[i].Name);
    fields[i]->SetDisplayLabel(platform::Utf8ToCp932(kColumns[i].Label));
  }
  const auto& rows = FReport.List(category);
  const int total = static_cast<int>(rows.size());
  int written = 0;
  for (const TResultRow& row : rows) {
    made->Append();
    fields[0]->SetAsInteger(row.BookId);
    // Empty texts are not assigned, so those fields stay unset.
    if (!row.Title.empty()) fields[1]->SetAsString(row.Title);
    if (!row.Author.empty()) fields[2]->SetAsString(row.Author);
    if (!row.CallNumber.empty()) fields[3]->SetAsString(row.CallNumber);
    if (!row.Place.empty()) fields[4]->SetAsString(row.Place);
    fields[5]->SetAsInteger(row.Scans);
    made->Post();
    if (progress && ++written % kProgressEvery == 0) progress(written, total);
  }
  // Returns to the first row so a grid shows the list from its top.
  made->First();
  // The slot is set only after the table is filled, so later calls return it without refilling.
  table = std::move(made);
  return *table;
}

}  // namespace stocktake
