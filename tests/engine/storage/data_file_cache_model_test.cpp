// The record cache against a plain map at the sizes tables have: tens of
// thousands of records, caches from a handful of records to the whole table,
// records held pinned, changes kept dirty, transactions that grow the cache,
// and a second program (a forked process with files of its own) that changes
// and appends records between the steps, so that cached images must be
// dropped. Every record read must be what the map says, and the capacity
// rules must hold after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"
#include "engine/storage/table_files.h"
#include "tests/engine/storage/data_file_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::CheckTableFields;
using kvltest::ChildProcess;

constexpr std::int32_t kRecords = 20000;

// Checks for changes by the other program as a cursor does before it reads
// from disk: a changed header drops the cached records and the read restarts.
class TChangeHook : public TReadHook {
 public:
  explicit TChangeHook(TDataFile& file) : FFile(file) {}
  bool BeginRead() override {
    ++Reads;
    if (!FFile.HeaderChangedOnDisk()) return false;
    FFile.DropCachedRecords();
    ++Restarts;
    return true;
  }
  int ConsecutiveRecordsAhead(std::int32_t, TReadDirection, int limit) override {
    return std::min(Ahead, limit);
  }
  int Ahead = 0;
  int Reads = 0;
  int Restarts = 0;

 private:
  TDataFile& FFile;
};

struct TCacheSize {
  const char* Name;
  std::int32_t Records;  // DataBufferRecords; DataBufferBytes is left large
};

class DataFileCacheModelTest : public ::testing::TestWithParam<TCacheSize> {
 protected:
  DataFileCacheModelTest() {
    state.TableName = "ChkTBL";
    state.Settings = &settings;
    settings.DataBufferBytes = 1 << 30;
    settings.DataBufferRecords = GetParam().Records;
  }

  std::string Path() const { return TableFileName(dir.dir(), "ChkTBL", TTableFileKind::kData); }

  static std::int32_t BookOf(TDataFile& file, const TRecord& record) {
    std::int32_t book = 0;
    GetFieldValue(file.FieldDesc(2), record.Image(), &book);
    return book;
  }

  static void SetBook(TDataFile& file, TRecord& record, std::int32_t book) {
    SetFieldValue(file.FieldDesc(2), record.Image(), &book);
    record.MarkDirty();
  }

  // Reads `n` through the hook, restarting when the other program's change
  // was noticed (at most once: the cache holds the new state then).
  static void Get(TDataFile& file, TChangeHook& hook, std::int32_t n, TRecordPin& pin,
                  bool ahead = false, bool by_index = false,
                  TReadDirection dir = TReadDirection::kForward) {
    if (file.GetRecord(&hook, n, pin, ahead, by_index, dir)) return;
    ASSERT_TRUE(file.GetRecord(&hook, n, pin, ahead, by_index, dir)) << n;
  }

  // The other program: opens the table with files of its own, changes the
  // given records, appends `appends` (Book_ID = -slot) and writes it all.
  int OtherProgram(const std::vector<std::pair<std::int32_t, std::int32_t>>& changes, int appends) {
    TFileList own;
    TSessionSettings s;
    TTableState st;
    st.TableName = "ChkTBL";
    st.Settings = &s;
    TDataFile other(Path(), &st, &own);
    other.Open();
    for (const auto& [n, book] : changes) {
      TRecordPin pin;
      if (!other.GetRecord(nullptr, n, pin)) return 2;
      SetBook(other, *pin, book);
    }
    for (int i = 0; i < appends; ++i) {
      const std::int32_t n = other.NextRecordNo();
      if (kvltest::InsertCheckRecord(other, -n) != n) return 3;
    }
    other.WriteBuffers(true, false, false);
    other.Close();
    return 0;
  }

  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state;
};

TEST_P(DataFileCacheModelTest, EveryReadAgreesWithAMap) {
  auto file = std::make_unique<TDataFile>(Path(), &state, &list);
  file->InitHeader({}, CheckTableFields());
  std::map<std::int32_t, std::int32_t> model;  // slot -> Book_ID (all slots active)
  for (std::int32_t i = 1; i <= kRecords; ++i) model[kvltest::InsertCheckRecord(*file, i)] = i;
  file->WriteBuffers(true, false, true);
  file->Close();  // created exclusively: opened again shared
  file->Open();
  const std::size_t nominal = std::min<std::size_t>(GetParam().Records, 1u << 30);
  ASSERT_EQ(file->CacheCapacity(), nominal);

  TChangeHook hook(*file);
  std::mt19937 rng(4242 + GetParam().Records);
  auto pick = [&] { return 1 + static_cast<std::int32_t>(rng() % model.size()); };
  auto expect = [&](const TRecord& r, std::int32_t n) {
    ASSERT_EQ(r.RecordNo(), n);
    ASSERT_EQ(r.Status(), kSlotActive) << n;
    ASSERT_EQ(RecordLink(r.Image()), n);
    ASSERT_EQ(BookOf(*file, r), model.at(n)) << n;
  };

  std::vector<std::pair<std::int32_t, TRecordPin>> held;  // pinned across steps
  std::vector<std::int32_t> changed_in_transaction;
  bool in_transaction = false;
  int other_changes = 0;
  auto commit = [&](bool trim) {
    state.InTransaction = state.TransactionLockHeld = false;
    file->WriteBuffers(false, false, trim);
  };

  for (int step = 0; step < 6000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    if (op < 30) {  // a key lookup
      const std::int32_t n = pick();
      TRecordPin pin;
      Get(*file, hook, n, pin);
      expect(*pin, n);
    } else if (op < 40) {  // a walk, physical or in index order, either way
      const bool back = rng() % 2 == 0;
      const bool by_index = rng() % 2 == 0;
      hook.Ahead = static_cast<int>(rng() % 700);
      const int length = 1 + static_cast<int>(rng() % 1500);
      std::int32_t n = pick();
      for (int i = 0; i < length && n >= 1 && n <= static_cast<std::int32_t>(model.size()); ++i) {
        TRecordPin pin;
        Get(*file, hook, n, pin, true, by_index,
            back ? TReadDirection::kBackward : TReadDirection::kForward);
        expect(*pin, n);
        n += back ? -1 : 1;
      }
    } else if (op < 60) {  // a change, kept dirty until the commit
      const std::int32_t n = pick();
      TRecordPin pin;
      Get(*file, hook, n, pin);
      model[n] = static_cast<std::int32_t>(rng() % 1000000);
      SetBook(*file, *pin, model[n]);
      if (in_transaction) changed_in_transaction.push_back(n);
      pin.Release();
      if (!in_transaction && rng() % 4 == 0) commit(rng() % 2 == 0);
    } else if (op < 65) {  // an append
      const std::int32_t n = file->NextRecordNo();
      const std::int32_t book = static_cast<std::int32_t>(rng() % 1000000);
      ASSERT_EQ(kvltest::InsertCheckRecord(*file, book), n);
      model[n] = book;
      if (in_transaction) {
        changed_in_transaction.push_back(n);
      } else {
        commit(false);  // a shared writer's append is committed at once
      }
    } else if (op < 72) {  // pins held over several steps
      if (held.size() < 6) {
        const std::int32_t n = pick();
        TRecordPin pin;
        Get(*file, hook, n, pin);
        held.emplace_back(n, std::move(pin));
      } else {
        held.erase(held.begin() + static_cast<long>(rng() % held.size()));
      }
    } else if (op < 75) {  // a transaction begins or commits
      if (!in_transaction) {
        in_transaction = true;
        state.InTransaction = state.TransactionLockHeld = true;
      } else {
        in_transaction = false;
        commit(true);
        changed_in_transaction.clear();
      }
    } else if (op < 78) {  // a commit outside transactions, trimming or not
      if (!in_transaction) commit(rng() % 2 == 0);
    } else if (op < 80 && !in_transaction) {  // the other program changes the table
      held.clear();                           // it writes only while nobody of us reads
      commit(true);
      std::vector<std::pair<std::int32_t, std::int32_t>> changes;
      const int count = 1 + static_cast<int>(rng() % 200);
      for (int i = 0; i < count; ++i)
        changes.emplace_back(pick(), -1 - static_cast<int>(rng() % 999));
      const int appends = 2 + static_cast<int>(rng() % 50);
      const std::int32_t first_new = file->NextRecordNo();
      ChildProcess other([&] {
        try {
          return OtherProgram(changes, appends);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "other program: %s\n", e.what());
          return 4;
        }
      });
      ASSERT_EQ(other.Wait(), 0);
      for (const auto& [n, book] : changes) model[n] = book;
      for (int i = 0; i < appends; ++i) model[first_new + i] = -(first_new + i);
      ++other_changes;
      if (rng() % 2 == 0) {
        // Noticed by a read that must go to the disk: a slot we never had
        // (past the one our header would append).
        const int restarts = hook.Restarts;
        TRecordPin pin;
        Get(*file, hook, first_new + 1, pin);
        ASSERT_EQ(hook.Restarts, restarts + 1);
        expect(*pin, first_new + 1);
      } else if (file->HeaderChangedOnDisk()) {  // noticed at the start of an operation
        file->DropCachedRecords();
      } else {
        FAIL() << "the other program's change left the header as it was";
      }
      ASSERT_LE(file->SlabRecordCount(), std::max<std::size_t>(nominal, 1) + 4096)
          << "slabs beyond the capacity were kept after the cache was dropped";
    }

    // Capacity rules, after every step.
    ASSERT_LE(file->CachedCount(), file->CacheCapacity());
    ASSERT_GE(file->CacheCapacity(), nominal);
    for (const auto& [n, pin] : held) {
      ASSERT_TRUE(file->IsCached(n)) << "a pinned record was evicted";
      expect(*pin, n);
    }
    if (in_transaction && rng() % 16 == 0) {
      for (std::int32_t n : changed_in_transaction) {
        ASSERT_TRUE(file->IsCached(n)) << "a record changed in the transaction was evicted";
      }
    }
    if (!in_transaction && held.empty() && file->CacheCapacity() > nominal) {
      // Grown while everything was pinned or dirty: a trim brings it back.
      file->TrimCache();
      ASSERT_EQ(file->CacheCapacity(), nominal);
      ASSERT_LE(file->CachedCount(), nominal);
    }
  }
  held.clear();
  commit(true);
  EXPECT_GE(other_changes, 10);
  EXPECT_GE(hook.Restarts, 3);
  EXPECT_EQ(file->CacheCapacity(), nominal);

  // Everything reached the file: a fresh open reads what the map holds.
  file->Close();
  file->Open();
  ASSERT_EQ(file->SlotCount(), static_cast<std::int32_t>(model.size()));
  for (const auto& [n, book] : model) {
    TRecordPin pin;
    ASSERT_TRUE(file->GetRecord(nullptr, n, pin, true));
    ASSERT_EQ(BookOf(*file, *pin), book) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, DataFileCacheModelTest,
                         ::testing::Values(TCacheSize{"Tiny", 16}, TCacheSize{"Small", 1500},
                                           TCacheSize{"WholeTable", 1 << 20}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace rizoda
