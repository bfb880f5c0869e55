/*
 * Walks BOOK once and sets each record's tenkenF to whether the report scanned its BOOK_ID. Only
 * records whose flag is null or differs from that value are edited, and each edit is posted on its
 * own. SetTrue and SetFalse count the writes; Books counts every record visited. Failures other
 * than EStocktake cancel the pending edit and are raised as table errors, with the book number
 * added when the failure came while writing that book.
 */
#include "stocktake/inventory_mark.h"

#include <algorithm>

#include "dataset/field.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/library_schema.h"
#include "stocktake/stocktake_error.h"

namespace stocktake {
namespace {

constexpr std::int64_t kProgressEvery = 500;

}  // namespace

TMarkResult MarkInventory(const std::string& library_dir, const TReport& report,
                          const TMarkProgress& progress) {
  const char* name = TableName(TLibraryTable::Book);
  TStocktakeSession session;
  rizoda::TRIZODATable table;
  table.SetSessionName(session.Name());
  table.SetDatabaseName(library_dir);
  table.SetTableName(name);
  TMarkResult result;
  std::int32_t current = 0;  // the book being written, for the message
  try {
    table.Open();
    dataset::TField* id = table.FindField("BOOK_ID");
    dataset::TField* mark = table.FindField("tenkenF");
    if (!id) RaiseMissingField(name, library_dir, "BOOK_ID");
    if (!mark) RaiseMissingField(name, library_dir, "tenkenF");
    const std::int64_t total = table.RecordCount();
    if (progress) progress(0, total);
    for (table.First(); !table.Eof(); table.Next()) {
      // A record without a number cannot have been scanned, so its wanted value is false.
      const bool wanted = !id->IsNull() && report.WasScanned(id->AsInteger());
      if (mark->IsNull() || mark->AsBoolean() != wanted) {
        current = id->IsNull() ? 0 : id->AsInteger();
        table.Edit();
        mark->SetAsBoolean(wanted);
        table.Post();
        ++(wanted ? result.SetTrue : result.SetFalse);
        current = 0;
      }
      if (++result.Books % kProgressEvery == 0 && progress) progress(result.Books, total);
    }
    // The final total is the larger of the count at the start and the records visited, so done
    // never exceeds total when books were added during the walk.
    if (progress) progress(result.Books, std::max(total, result.Books));
  } catch (const EStocktake&) {
    throw;
  } catch (const std::exception& e) {
    try {
      // Drops any edit left open by a failed Post; a failure of Cancel itself is swallowed so that
      // the original error is the one raised.
      table.Cancel();
    } catch (...) {
    }
    // Failures outside a write, such as opening or moving between records, are raised as plain
    // table errors.
    if (current == 0) RaiseTableError(name, library_dir, e);
    static const std::string kBook = platform::Sjis("図書番号 ");
    static const std::string kNotMarked = platform::Sjis(" の点検フラグを書き込めません");
    // RaiseTableError is thrown and caught here only to reuse its kind and message, which then get
    // the book number in front.
    try {
      RaiseTableError(name, library_dir, e);
    } catch (const EStocktake& table_error) {
      throw EStocktake(table_error.Kind,
                       kBook + std::to_string(current) + kNotMarked + ": " + table_error.what());
    }
  }
  return result;
}

}  // namespace stocktake
