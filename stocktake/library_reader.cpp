/*
 * Loads the library tables into a TLibrarySnapshot for the stocktake report. ReadLibrary creates
 * one TStocktakeSession and reads BOOK, the loan table and the place table from the library
 * directory, then the scan table from the check directory. Each read goes through a TReadTable
 * that is set read-only, opened, walked once and closed when it goes out of scope. Engine
 * exceptions become EStocktake through RaiseTableError, and missing fields through
 * RaiseMissingField. Only the loan and place tables are checked for existence; when either is
 * absent, its Has flag stays false and the read is skipped.
 */
#include "stocktake/library_reader.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "dataset/field.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "stocktake/library_schema.h"
#include "stocktake/stocktake_error.h"

namespace stocktake {
namespace {

using rizoda::TRIZODATable;

// Removes trailing spaces and NUL bytes, so "ABC  " becomes "ABC" and an all-blank text becomes
// empty.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// One table opened shared and read-only for a single pass.
class TReadTable {
 public:
  TReadTable(const TStocktakeSession& session, const std::string& directory, TLibraryTable which)
      : FName(TableName(which)), FDirectory(directory) {
    FTable.SetSessionName(session.Name());
    FTable.SetDatabaseName(directory);
    FTable.SetTableName(FName);
    FTable.SetReadOnly(true);
  }
  // Close errors are swallowed because this destructor also runs while an EStocktake from a read
  // is unwinding.
  ~TReadTable() {
    try {
      FTable.Close();
    } catch (...) {
    }
  }

  // False when the table has no files (only asked of optional tables).
  bool Exists() {
    try {
      return FTable.Exists();
    } catch (const std::exception& e) {
      RaiseTableError(FName, FDirectory, e);
    }
  }

  // Opens the table and finds its fields `names`.
  template <std::size_t N>
  std::array<dataset::TField*, N> Open(const std::array<const char*, N>& names) {
    // Fields are looked up only after a successful Open; the first one missing raises an error
    // that names it.
    std::array<dataset::TField*, N> fields{};
    try {
      FTable.Open();
    } catch (const std::exception& e) {
      RaiseTableError(FName, FDirectory, e);
    }
    for (std::size_t i = 0; i < N; ++i) {
      fields[i] = FTable.FindField(names[i]);
      if (!fields[i]) RaiseMissingField(FName, FDirectory, names[i]);
    }
    return fields;
  }

  // The record count when the table was opened (others may add records).
  int RecordCount() {
    try {
      return FTable.RecordCount();
    } catch (const std::exception& e) {
      RaiseTableError(FName, FDirectory, e);
    }
  }

  // Calls `visit` for every record, in the table's order.
  template <typename F>
  void ForEach(F&& visit) {
    // The block read size is 1000 during the walk and goes back to 0 afterwards. A throw skips the
    // reset, but the destructor then closes the table.
    try {
      FTable.SetBlockReadSize(1000);
      for (FTable.First(); !FTable.Eof(); FTable.Next()) visit();
      FTable.SetBlockReadSize(0);
    } catch (const std::exception& e) {
      RaiseTableError(FName, FDirectory, e);
    }
  }

 private:
  const char* FName;
  std::string FDirectory;
  TRIZODATable FTable;
};

void ReadBooks(const TStocktakeSession& session, const std::string& dir, TLibrarySnapshot& out) {
  TReadTable table(session, dir, TLibraryTable::Book);
  const auto [id, title, author, call, place, loan, discarded] = table.Open(
      std::array{"BOOK_ID", "syomei2", "cyosya1", "seikyu", "HKN_ID", "kashidashiF", "haikiF"});
  // Init-captures copy the field pointers because structured bindings cannot be captured by a
  // lambda before C++20.
  table.ForEach([&, id = id, title = title, author = author, call = call, place = place,
                 loan = loan, discarded = discarded] {
    // Records without a number are skipped, since no scan can name them.
    if (id->IsNull()) return;
    TBook book;
    book.Id = id->AsInteger();
    book.Title = TrimRight(title->AsString());
    book.Author = TrimRight(author->AsString());
    book.CallNumber = TrimRight(call->AsString());
    // HasPlace keeps a null place apart from a place code of 0.
    book.HasPlace = !place->IsNull();
    if (book.HasPlace) book.PlaceCode = place->AsInteger();
    // A null flag reads as false.
    book.OnLoanFlag = !loan->IsNull() && loan->AsBoolean();
    book.Discarded = !discarded->IsNull() && discarded->AsBoolean();
    out.Books.push_back(std::move(book));
  });
}

void ReadLoans(const TStocktakeSession& session, const std::string& dir, TLibrarySnapshot& out) {
  TReadTable table(session, dir, TLibraryTable::Loan);
  if (!table.Exists()) return;
  out.HasLoanTable = true;
  const auto [id, returned] = table.Open(std::array{"BOOK_ID", "henkyakubi"});
  table.ForEach([&, id = id, returned = returned] {
    // Only loans with a number and no return date count as open. A number with several open loans
    // is stored once.
    if (!id->IsNull() && returned->IsNull()) out.OpenLoans.insert(id->AsInteger());
  });
}

void ReadPlaces(const TStocktakeSession& session, const std::string& dir, TLibrarySnapshot& out) {
  TReadTable table(session, dir, TLibraryTable::Place);
  if (!table.Exists()) return;
  out.HasPlaceTable = true;
  const auto [code, name] = table.Open(std::array{"HKN_ID", "HKN"});
  table.ForEach([&, code = code, name = name] {
    // The first record of a code names it, as a lookup by code would find.
    if (!code->IsNull()) out.Places.emplace(code->AsInteger(), TrimRight(name->AsString()));
  });
}

void ReadScans(const TStocktakeSession& session, const std::string& dir, TLibrarySnapshot& out) {
  TReadTable table(session, dir, TLibraryTable::Check);
  const auto [id] = table.Open(std::array{"Book_ID"});
  // The record count at opening, clamped at zero, is an upper bound on the distinct numbers. Each
  // record adds one, so a number scanned three times ends with 3.
  out.Scans.reserve(static_cast<std::size_t>(std::max(0, table.RecordCount())));
  table.ForEach([&, id = id] {
    if (!id->IsNull()) ++out.Scans[id->AsInteger()];
  });
}

}  // namespace

// A process-wide atomic counter gives each session a fresh name (stocktake_1, stocktake_2 and so
// on), so sessions created concurrently never share a name.
TStocktakeSession::TStocktakeSession() : FSession(std::make_unique<rizoda::TRIZODASession>()) {
  static std::atomic<int> sessions{0};
  FSession->SetSessionName("stocktake_" + std::to_string(++sessions));
}

// Deactivating the session closes its tables. Errors are swallowed so that destruction never
// throws.
TStocktakeSession::~TStocktakeSession() {
  try {
    FSession->SetActive(false);
  } catch (...) {
  }
}

const std::string& TStocktakeSession::Name() const {
  return FSession->SessionName();
}

// The tables are read one after another in this one session. Each TReadTable is destroyed at the
// end of its Read function, well before the session.
TLibrarySnapshot ReadLibrary(const std::string& library_dir, const std::string& check_dir) {
  TStocktakeSession session;
  TLibrarySnapshot snapshot;
  ReadBooks(session, library_dir, snapshot);
  ReadLoans(session, library_dir, snapshot);
  ReadPlaces(session, library_dir, snapshot);
  ReadScans(session, check_dir, snapshot);
  return snapshot;
}

}  // namespace stocktake
