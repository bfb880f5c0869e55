// Random navigation and editing against a plain vector, checking after every
// step the current record, its number, the ends, and that every link's window
// shows the records around the current one in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dataset/data_source.h"
#include "tests/support/mem_dataset.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

// Adds nothing to TDataLink; the test uses it as the link type for both a multi-row window and a
// link left at its starting buffer count.
class TGridLink : public TDataLink {};

TEST(WindowModel, RandomOperationsMatchAVector) {
  // Six fixed seeds make every run repeat the same 600 operations, and the scoped trace names the
  // seed and step of a failure.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    // Returns 0 to n-1, so n must be positive; the cases that call it with the record count return
    // early on an empty set.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TMemDataSet ds;
    ds.FieldDefs().Add("N", ftInteger);
    TDataSource source;
    source.SetDataSet(&ds);
    TGridLink grid, single;
    grid.SetBufferCount(5);
    grid.SetDataSource(&source);
    single.SetDataSource(&source);
    ds.Open();
    std::vector<int> model;
    int cur = -1;  // index of the current record, -1 when empty
    int next_value = 1;
    for (int step = 0; step < 600; ++step) {
      const int n = static_cast<int>(model.size());
      // Ops 0 and 1 both append, which makes appends twice as likely as any other operation, so
      // the data set tends to grow.
      const int op = pick(12);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op);
      switch (op) {
        case 0:
        case 1:
          ds.AppendRecord({std::int64_t{next_value}});
          model.push_back(next_value++);
          cur = static_cast<int>(model.size()) - 1;
          break;
        case 2:
          ds.InsertRecord({std::int64_t{next_value}});
          // Insert puts the new record before the current one and makes it current. Example: model
          // {1,2,3} with cur 1 gets the value at index 1, and cur stays 1. On an empty set cur -1
          // becomes index 0.
          model.insert(model.begin() + std::max(cur, 0), next_value++);
          cur = std::max(cur, 0);
          break;
        case 3:
          if (n == 0) break;
          ds.Delete();
          model.erase(model.begin() + cur);
          // After a delete, the record that followed becomes current, or the new last one.
          // Example: size 3 with cur 2 becomes size 2 with cur 1. Deleting the only record gives
          // -1.
          cur = model.empty() ? -1 : std::min(cur, static_cast<int>(model.size()) - 1);
          break;
        case 4:
          if (n == 0) break;
          ds.Edit();
          ds.FieldByName("N")->SetAsInteger(next_value);
          ds.Post();
          model[static_cast<std::size_t>(cur)] = next_value++;
          break;
        case 5: {
          // d runs from -7 to 7. The model clamps at the ends, so cur 2 of 5 moved by -7 lands on
          // 0.
          const int d = pick(15) - 7;
          ds.MoveBy(d);
          // On an empty set, moving leaves cur at -1.
          if (n > 0) cur = std::clamp(cur + d, 0, n - 1);
          break;
        }
        case 6:
          ds.Next();
          if (n > 0) cur = std::min(cur + 1, n - 1);
          break;
        case 7:
          ds.Prior();
          if (n > 0) cur = std::max(cur - 1, 0);
          break;
        case 8:
          if (pick(2)) {
            ds.First();
            cur = n > 0 ? 0 : -1;
          } else {
            ds.Last();
            // On an empty set n - 1 is -1, which matches the empty marker.
            cur = n - 1;
          }
          break;
        case 9:
          if (n == 0) break;
          cur = pick(n);
          // RecNo counts from 1, so model index cur is record cur + 1.
          ds.SetRecNo(cur + 1);
          break;
        case 10:
          // Resizes the grid's window to 1 to 8 rows in the middle of the run. The checks below
          // must still hold right after the resize.
          grid.SetBufferCount(1 + pick(8));
          break;
        case 11: {
          if (n == 0) break;
          std::vector<std::string> texts;
          // row is a record number counted from 1. The checks after the switch confirm that
          // reading it did not move the current record.
          const int row = 1 + pick(n);
          ASSERT_TRUE(ds.GetDisplayTextsAt(row, {ds.FieldByName("N")}, texts));
          ASSERT_EQ(texts[0], std::to_string(model[static_cast<std::size_t>(row - 1)]));
          break;
        }
      }
      ASSERT_EQ(ds.IsEmpty(), model.empty());
      // The remaining checks index the model with cur, which is -1 here.
      if (model.empty()) continue;
      ASSERT_EQ(ds.FieldByName("N")->AsInteger(), model[static_cast<std::size_t>(cur)]);
      ASSERT_EQ(ds.RecNo(), cur + 1);
      ASSERT_EQ(ds.RecordCount(), static_cast<int>(model.size()));
      // Every buffer of the window holds consecutive records around the current one.
      for (int i = 0; i < ds.RecordCountInWindow(); ++i) {
        // ActiveRecord is the current record's slot in the window, so slot i holds model index cur
        // - ActiveRecord + i. Example: cur 10 with active slot 2 puts index 8 in slot 0.
        const int index = cur - ds.ActiveRecord() + i;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, static_cast<int>(model.size()));
        ASSERT_EQ(ds.FirstIntAt(i), model[static_cast<std::size_t>(index)]);
      }
      for (TDataLink* link : {static_cast<TDataLink*>(&grid), static_cast<TDataLink*>(&single)}) {
        ASSERT_GE(link->ActiveRecord(), 0);
        ASSERT_LT(link->ActiveRecord(), link->BufferCount());
        ASSERT_LE(link->RecordCount(), link->BufferCount());
        // The current slot must lie within the rows actually filled, not just within the buffers.
        ASSERT_LT(link->ActiveRecord(), link->RecordCount());
      }
      // A full window when there are enough records.
      ASSERT_EQ(ds.RecordCountInWindow(),
                std::min(ds.BufferCount(), static_cast<int>(model.size())));
    }
  }
}

}  // namespace
}  // namespace dataset
