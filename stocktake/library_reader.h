// Reading the library's tables for the stocktake report: one pass over each
// of BOOK, kashibo, HKN and ChkTBL through shared, read-only table
// components in a session of the report's own, so other programs keep the
// tables open and go on changing them; each read holds the engine's read
// lock only as long as the engine's own reading does.
//
// What is kept is what the report needs: per book its number, title,
// author, call number, storage place code and flags; the numbers with an
// open loan; the storage place names; every scanned number with the times
// it was scanned. Texts stay CP932.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rizoda {
class TRIZODASession;
}

namespace stocktake {

struct TBook {
  std::int32_t Id = 0;
  std::string Title;       // syomei2
  std::string Author;      // cyosya1
  std::string CallNumber;  // seikyu
  bool HasPlace = false;   // HKN_ID not null
  std::int32_t PlaceCode = 0;
  bool OnLoanFlag = false;  // kashidashiF
  bool Discarded = false;   // haikiF
};

struct TLibrarySnapshot {
  // BOOK's records with a number, in the order the table gives them.
  std::vector<TBook> Books;
  // Numbers kashibo holds a loan for with no return date.
  std::unordered_set<std::int32_t> OpenLoans;
  // HKN: storage place code -> name (trailing blanks removed).
  std::unordered_map<std::int32_t, std::string> Places;
  // ChkTBL: scanned number -> times scanned.
  std::unordered_map<std::int32_t, int> Scans;
  bool HasLoanTable = false;
  bool HasPlaceTable = false;
};

// A session of the report's own (a fresh name each time), inactive until a
// table is opened in it; its destruction closes every table opened in it.
class TStocktakeSession {
 public:
  TStocktakeSession();
  ~TStocktakeSession();
  TStocktakeSession(const TStocktakeSession&) = delete;
  TStocktakeSession& operator=(const TStocktakeSession&) = delete;
  const std::string& Name() const;

 private:
  std::unique_ptr<rizoda::TRIZODASession> FSession;
};

// Reads BOOK, kashibo and HKN from `library_dir` and ChkTBL from
// `check_dir` (both CP932). Table files are found whatever the case of
// their names; kashibo and HKN may be missing (no loans, no place names).
// BOOK records without a number and ChkTBL records without one are passed
// over (no scan can name them). Raises EStocktake naming the table that is
// missing (BOOK, ChkTBL), locked, damaged or without a needed field.
TLibrarySnapshot ReadLibrary(const std::string& library_dir, const std::string& check_dir);

}  // namespace stocktake
