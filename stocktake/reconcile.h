// The stocktake report: every scanned number and every book of BOOK sorted
// into the categories below, each list in shelf order (storage place, then
// call number), for staff to walk the shelves again with.
//
// A book is on loan when its kashidashiF is true or kashibo holds a loan of
// its number with no return date (henkyakubi); discarded when its haikiF is
// true.
//   確認済        in BOOK, scanned, neither on loan nor discarded
//   不明          in BOOK, not scanned, neither on loan nor discarded
//   貸出中        in BOOK, not scanned, on loan and not discarded
//   貸出中に読込  scanned, on loan (the loan record may be stale), not discarded
//   廃棄済に読込  scanned and discarded
//   未登録        scanned, no BOOK record with that number
//   重複          scanned more than once (on top of its category above)
// Discarded books that were not scanned are in no list.
//
// A report is a value: it holds no table open and may be kept, shown and
// marked later (MarkInventory marks what it says was scanned).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stocktake/library_reader.h"

namespace stocktake {

enum class TCategory : std::uint8_t {
  Confirmed,
  Missing,
  OnLoan,
  ScannedOnLoan,
  ScannedDiscarded,
  Unregistered,
  Duplicate,
};
inline constexpr std::size_t kCategoryCount = 7;
// Every category, in the order of the report.
inline constexpr std::array<TCategory, kCategoryCount> kCategories = {
    TCategory::Confirmed,     TCategory::Missing,          TCategory::OnLoan,
    TCategory::ScannedOnLoan, TCategory::ScannedDiscarded, TCategory::Unregistered,
    TCategory::Duplicate};

// The category's name ("確認済", ...), CP932.
const std::string& CategoryName(TCategory category);

// One line of a list. Texts are CP932; a number that is not in BOOK has
// empty texts.
struct TResultRow {
  std::int32_t BookId = 0;
  std::string Title;
  std::string Author;
  std::string CallNumber;
  // The storage place's name from HKN; the code as a number when HKN is
  // missing or does not know the code; empty when the book has no code.
  std::string Place;
  int Scans = 0;  // times scanned
  // Shelf order: books with a storage place code first, by code.
  bool HasPlace = false;
  std::int32_t PlaceCode = 0;
};

struct TReport {
  std::array<std::vector<TResultRow>, kCategoryCount> Lists;
  // Every number scanned (sorted): the books MarkInventory marks.
  std::vector<std::int32_t> Scanned;
  std::size_t ScanCount = 0;  // ChkTBL's records with a number
  bool HasLoanTable = false;
  bool HasPlaceTable = false;

  const std::vector<TResultRow>& List(TCategory c) const {
    return Lists[static_cast<std::size_t>(c)];
  }
  std::size_t Count(TCategory c) const { return List(c).size(); }
  bool WasScanned(std::int32_t id) const;
};

// Sorts the snapshot into the report's lists, each in shelf order: storage
// place code (books without one last), call number (byte order), number.
TReport Classify(TLibrarySnapshot snapshot);

// ReadLibrary, then Classify. Raises EStocktake.
TReport Reconcile(const std::string& library_dir, const std::string& check_dir);

}  // namespace stocktake
