// Marking the stocktake in BOOK: tenkenF true for every book of the report's
// 確認済, 貸出中に読込 and 廃棄済に読込 (every book whose number was scanned),
// false for every other book.
//
// BOOK is opened shared in a session of its own and walked once; a book
// whose tenkenF already has the wanted value is not written, so a second
// run after a failure writes only what the first one left. Each change is
// one edit and post: the engine's table write lock and the record's lock
// are held only for that one record, so the other programs of the library
// keep working on BOOK meanwhile (and see every change through the engine's
// change detection).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stocktake/reconcile.h"

namespace stocktake {

struct TMarkResult {
  std::int64_t Books = 0;     // BOOK records visited
  std::int64_t SetTrue = 0;   // tenkenF written true
  std::int64_t SetFalse = 0;  // tenkenF written false
};

// Progress: records visited so far and BOOK's record count when the walk
// began (the count may be passed when other programs add books).
using TMarkProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Marks BOOK in `library_dir` (CP932) after `report`. `progress`, when set,
// is called at the start, every few hundred records and at the end.
// Raises EStocktake naming BOOK (and the book, for a record another program
// holds locked beyond the session's lock retries); the books marked before
// the failure stay marked.
TMarkResult MarkInventory(const std::string& library_dir, const TReport& report,
                          const TMarkProgress& progress = {});

}  // namespace stocktake
