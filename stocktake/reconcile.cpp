/*
 * Turns a snapshot of the library tables and the scan counts into the categorised report. Classify
 * handles the scans first, filling 重複 and 未登録 while the BOOK records still hold their texts. It
 * then moves each BOOK record into one category list, or none for an unscanned discarded book, and
 * sorts every list with ShelfOrder. RowOf builds each line and looks up the place name in the
 * snapshot's map; Reconcile chains ReadLibrary and Classify.
 */
#include "stocktake/reconcile.h"

#include <algorithm>
#include <tuple>

#include "platform/cp932.h"

namespace stocktake {
namespace {

// Takes the book by rvalue so its texts are moved; a caller that still needs the record passes a
// copy. When a book has place code 7 and HKN lacks that code, Place becomes "7".
TResultRow RowOf(TBook&& book, const TLibrarySnapshot& snapshot, int scans) {
  TResultRow row;
  row.BookId = book.Id;
  row.Title = std::move(book.Title);
  row.Author = std::move(book.Author);
  row.CallNumber = std::move(book.CallNumber);
  row.Scans = scans;
  row.HasPlace = book.HasPlace;
  row.PlaceCode = book.PlaceCode;
  if (book.HasPlace) {
    const auto name = snapshot.Places.find(book.PlaceCode);
    row.Place = name != snapshot.Places.end() ? name->second : std::to_string(book.PlaceCode);
  }
  return row;
}

// The book number breaks ties between equal place codes and call numbers; call numbers compare
// byte by byte.
bool ShelfOrder(const TResultRow& a, const TResultRow& b) {
  // Books with a place first: !HasPlace sorts false before true.
  return std::forward_as_tuple(!a.HasPlace, a.PlaceCode, a.CallNumber, a.BookId) <
         std::forward_as_tuple(!b.HasPlace, b.PlaceCode, b.CallNumber, b.BookId);
}

}  // namespace

const std::string& CategoryName(TCategory category) {
  // Built once on first call; the array is indexed by the enumerator's value, so its entries must
  // follow TCategory's order.
  static const std::array<std::string, kCategoryCount> kNames = {
      platform::Sjis("確認済"),       platform::Sjis("不明"),         platform::Sjis("貸出中"),
      platform::Sjis("貸出中に読込"), platform::Sjis("廃棄済に読込"), platform::Sjis("未登録"),
      platform::Sjis("重複")};
  return kNames[static_cast<std::size_t>(category)];
}

bool TReport::WasScanned(std::int32_t id) const {
  // binary_search needs Scanned sorted; Classify sorts it before returning the report.
  return std::binary_search(Scanned.begin(), Scanned.end(), id);
}

TReport Classify(TLibrarySnapshot snapshot) {
  TReport report;
  report.HasLoanTable = snapshot.HasLoanTable;
  report.HasPlaceTable = snapshot.HasPlaceTable;
  auto list = [&report](TCategory c) -> std::vector<TResultRow>& {
    return report.Lists[static_cast<std::size_t>(c)];
  };

  // The scans first: 重複 rows copy the texts of the first BOOK record of
  // their number before the books' texts move into the lists below.
  std::unordered_map<std::int32_t, const TBook*> first_of;
  first_of.reserve(snapshot.Books.size());
  // emplace keeps the first record when BOOK holds a number twice, so 重複 rows take that first
  // record's texts.
  for (const TBook& book : snapshot.Books) first_of.emplace(book.Id, &book);
  report.Scanned.reserve(snapshot.Scans.size());
  for (const auto& [id, scans] : snapshot.Scans) {
    report.Scanned.push_back(id);
    report.ScanCount += static_cast<std::size_t>(scans);
    const auto book = first_of.find(id);
    // A number without a BOOK record gets a row with empty texts; when scanned more than once it
    // is copied into 重複 before being moved into 未登録.
    if (book == first_of.end()) {
      TResultRow row;
      row.BookId = id;
      row.Scans = scans;
      if (scans > 1) list(TCategory::Duplicate).push_back(row);
      list(TCategory::Unregistered).push_back(std::move(row));
    } else if (scans > 1) {
      // Copied, because the BOOK loop below moves this record's texts into its category list.
      list(TCategory::Duplicate).push_back(RowOf(TBook(*book->second), snapshot, scans));
    }
  }
  // Sorted here so WasScanned can binary-search it.
  std::sort(report.Scanned.begin(), report.Scanned.end());

  // Every record of BOOK on its own.
  for (TBook& book : snapshot.Books) {
    const auto found = snapshot.Scans.find(book.Id);
    const int scans = found != snapshot.Scans.end() ? found->second : 0;
    // Either source marks the book on loan: a set kashidashiF or an open loan in the snapshot.
    const bool on_loan = book.OnLoanFlag || snapshot.OpenLoans.contains(book.Id);
    TCategory category;
    // Discarded wins over on loan: a scanned book that is both goes to 廃棄済に読込.
    if (scans > 0) {
      category = book.Discarded ? TCategory::ScannedDiscarded
                 : on_loan      ? TCategory::ScannedOnLoan
                                : TCategory::Confirmed;
    } else if (book.Discarded) {
      // An unscanned discarded book is left out of every list.
      continue;
    } else {
      category = on_loan ? TCategory::OnLoan : TCategory::Missing;
    }
    list(category).push_back(RowOf(std::move(book), snapshot, scans));
  }
  // Sorted last, after both loops have added their rows.
  for (auto& rows : report.Lists) std::sort(rows.begin(), rows.end(), ShelfOrder);
  return report;
}

TReport Reconcile(const std::string& library_dir, const std::string& check_dir) {
  return Classify(ReadLibrary(library_dir, check_dir));
}

}  // namespace stocktake
