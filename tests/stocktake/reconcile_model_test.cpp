// The report beside a plain model of the categories, at the size of a real
// school library: thousands of books with random flags, loans (open and
// returned), storage places and scans (repeated, unknown), read through the
// engine's tables. Every book and every scanned number must land exactly
// where the definitions put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "stocktake/reconcile.h"
#include "tests/stocktake/library_fixture.h"

namespace {

using stocktake::TCategory;

TEST(ReconcileModel, RandomLibrary) {
  std::mt19937 random(20261213);
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  constexpr int kBooks = 3000;
  kvltest::TLibrary library;
  for (int p = 1; p <= 5; ++p) library.AddPlace(p, "place" + std::to_string(p));

  std::map<TCategory, std::multiset<std::int32_t>> expected;
  std::map<std::int32_t, int> scans;
  for (int i = 0; i < kBooks; ++i) {
    const std::int32_t id = 10000 + i;
    const bool flag = chance(5), discarded = chance(5);
    bool open_loan = false;
    kvltest::TTestBook book{.Id = id,
                            .CallNumber = std::to_string(random() % 1000),
                            .OnLoanFlag = flag,
                            .Discarded = discarded};
    if (!chance(10)) book.Place = static_cast<std::int32_t>(random() % 6);  // 0: not in HKN
    library.AddBook(book);
    if (chance(8)) {
      library.AddLoan(id, /*returned=*/true);
    }
    if (chance(6)) {
      library.AddLoan(id, /*returned=*/false);
      open_loan = true;
    }
    const int times = chance(80) ? (chance(5) ? 2 + static_cast<int>(random() % 3) : 1) : 0;
    scans[id] = times;
    const bool on_loan = flag || open_loan;
    if (times > 0 && discarded) expected[TCategory::ScannedDiscarded].insert(id);
    if (times > 0 && !discarded && on_loan) expected[TCategory::ScannedOnLoan].insert(id);
    if (times > 0 && !discarded && !on_loan) expected[TCategory::Confirmed].insert(id);
    if (times == 0 && !discarded && on_loan) expected[TCategory::OnLoan].insert(id);
    if (times == 0 && !discarded && !on_loan) expected[TCategory::Missing].insert(id);
  }
  for (int i = 0; i < 200; ++i) {
    const std::int32_t id = 500000 + static_cast<std::int32_t>(random() % 150);
    ++scans[id];
  }
  // Scans in a random order, as the shelves give them.
  std::vector<std::int32_t> order;
  for (const auto& [id, times] : scans)
    for (int t = 0; t < times; ++t) order.push_back(id);
  std::shuffle(order.begin(), order.end(), random);
  for (std::int32_t id : order) library.Scan(id);
  for (const auto& [id, times] : scans) {
    if (id >= 500000) expected[TCategory::Unregistered].insert(id);
    if (times > 1) expected[TCategory::Duplicate].insert(id);
  }
  library.CloseAll();

  const auto report = stocktake::Reconcile(library.LibraryDir(), library.CheckDir());
  for (TCategory c : stocktake::kCategories) {
    std::multiset<std::int32_t> got;
    for (const auto& row : report.List(c)) {
      got.insert(row.BookId);
      const auto s = scans.find(row.BookId);
      EXPECT_EQ(row.Scans, s == scans.end() ? 0 : s->second) << row.BookId;
    }
    EXPECT_EQ(got, expected[c]) << platform::Cp932ToUtf8(stocktake::CategoryName(c));
    // Shelf order throughout.
    const auto& rows = report.List(c);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const auto& a = rows[i - 1];
      const auto& b = rows[i];
      const auto key = [](const stocktake::TResultRow& r) {
        return std::tuple(!r.HasPlace, r.PlaceCode, r.CallNumber, r.BookId);
      };
      ASSERT_LE(key(a), key(b)) << i;
    }
  }
  EXPECT_EQ(report.ScanCount, order.size());
}

}  // namespace
