// Model-based test of a cursor walking while somebody else changes the
// table between its steps: cursor A moves (next, prior, to either end, and
// now and then reads its current record) and between two of its steps a
// second cursor of this program, or another program, inserts, deletes and
// re-keys records, often A's own record or records beyond either end. Every
// step of A is compared with a plain model: the sorted keys that exist and
// the key A last stood on (which may be gone). A step forward shows the
// first key after it, backward the last key before it; a crack stays a crack;
// so no existing record is ever skipped or shown twice, and the position
// number is the key's place among the keys that exist. In physical order the
// keys are the record numbers.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "tests/engine/cursor/cursor_writer_fixture.h"

namespace rizoda::cursortest {
namespace {

struct TModelParam {
  bool OtherProgram;
  bool Physical;
  int Steps;
};

class CursorResyncModel : public CursorFixture, public ::testing::WithParamInterface<TModelParam> {
 protected:
  enum class TState { kNowhere, kBOF, kOn, kEOF };

  void SetUp() override {
    Create("Walk", IdTable());
    session.Settings().StrictChangeDetection = GetParam().OtherProgram;
    a = Open("Walk");
    {
      TCursorChanges fill(*a);
      for (int i = 0; i < 200; ++i) {
        const std::int32_t id = NewId();
        Added(id, fill.Insert(id));
      }
    }
    if (GetParam().Physical) a->SetIndexByNumber(kNoIndexSlot);
    if (GetParam().OtherProgram) {
      writer = std::make_unique<TOtherProgramWriter>(tmp.path(), "Walk");
    } else {
      writer = std::make_unique<TSameProgramWriter>(Open("Walk"));
    }
  }

  void TearDown() override {
    writer.reset();
    if (a) a->CloseCursor(true);
  }

  // --- The model ---------------------------------------------------------------------

  std::int32_t KeyOf(std::int32_t id) const { return GetParam().Physical ? slots.at(id) : id; }

  std::int32_t IdOfKey(std::int32_t key) const { return GetParam().Physical ? ids.at(key) : key; }

  void Added(std::int32_t id, std::int32_t slot) {
    slots[id] = slot;
    ids[slot] = id;
    keys.insert(KeyOf(id));
  }

  void Removed(std::int32_t id) {
    keys.erase(KeyOf(id));
    ids.erase(slots.at(id));
    slots.erase(id);
  }

  std::int32_t NewId() {
    std::int32_t id;
    do {
      const unsigned kind = rng() % 10;
      if (kind == 0 && !slots.empty()) {
        id = slots.begin()->first - 1 - static_cast<std::int32_t>(rng() % 3);  // before the first
      } else if (kind == 1 && !slots.empty()) {
        id = slots.rbegin()->first + 1 + static_cast<std::int32_t>(rng() % 3);  // after the last
      } else {
        id = 1 + static_cast<std::int32_t>(rng() % 100000);
      }
    } while (slots.count(id) != 0 || id == 0);
    return id;
  }

  // Where A stands when its next operation notices the changes.
  void Notice() {
    if (keys.empty()) {
      state = TState::kNowhere;
    } else if (state == TState::kNowhere) {
      state = TState::kBOF;
    }
  }

  // --- Changes by the other cursor or program --------------------------------------

  std::int32_t SomeId() {
    auto it = slots.begin();
    std::advance(it, static_cast<long>(rng() % slots.size()));
    return it->first;
  }

  // A's record when it stands on one that exists, else any.
  std::int32_t TargetId() {
    if (state == TState::kOn && keys.count(key) != 0 && rng() % 5 < 2) return IdOfKey(key);
    return SomeId();
  }

  void Change() {
    const unsigned op = rng() % 10;
    if (op < 4 || slots.size() < 20) {
      const std::int32_t id = NewId();
      Added(id, writer->Insert(id));
    } else if (op < 7) {
      const std::int32_t id = TargetId();
      writer->Delete(id);
      Removed(id);
    } else {
      const std::int32_t id = TargetId();
      const std::int32_t new_id = NewId();
      writer->Rekey(id, new_id);
      const std::int32_t slot = slots.at(id);
      Removed(id);
      Added(new_id, slot);
    }
  }

  // --- A's steps -------------------------------------------------------------------------

  void Next() {
    std::vector<std::uint8_t> r(a->RecordSize());
    const int status = a->GetNextRecord(r.data());
    Notice();
    if (state == TState::kBOF) {
      state = TState::kOn;
      key = *keys.begin();
    } else if (state == TState::kOn) {
      auto it = keys.upper_bound(key);
      if (it == keys.end()) {
        state = TState::kEOF;
      } else {
        key = *it;
      }
    }
    ExpectStep(status, r, RIZODA_EOF);
  }

  void Prior() {
    std::vector<std::uint8_t> r(a->RecordSize());
    const int status = a->GetPriorRecord(r.data());
    Notice();
    if (state == TState::kEOF) {
      state = TState::kOn;
      key = *keys.rbegin();
    } else if (state == TState::kOn) {
      auto it = keys.lower_bound(key);
      if (it == keys.begin()) {
        state = TState::kBOF;
      } else {
        key = *std::prev(it);
      }
    }
    ExpectStep(status, r, RIZODA_BOF);
  }

  // The record A stands on; a record that is gone leaves A on the key after
  // it (on the last key when there is none after it).
  void Current() {
    std::vector<std::uint8_t> r(a->RecordSize());
    const int status = a->GetCurrentRecord(r.data());
    Notice();
    if (state == TState::kOn && keys.count(key) == 0) {
      auto it = keys.lower_bound(key);
      key = it == keys.end() ? *keys.rbegin() : *it;
    }
    const int end = state == TState::kNowhere ? RIZODA_NOCURRREC
                    : state == TState::kBOF   ? RIZODA_BOF
                                              : RIZODA_EOF;
    ExpectStep(status, r, end);
  }

  void ToEnd(bool begin) {
    begin ? a->MoveToBegin() : a->MoveToEnd();
    Notice();
    if (state != TState::kNowhere) state = begin ? TState::kBOF : TState::kEOF;
    ExpectPlace();
  }

  void ExpectStep(int status, const std::vector<std::uint8_t>& r, int end_status) {
    if (state != TState::kOn) {
      ASSERT_EQ(status, end_status);
    } else {
      ASSERT_EQ(status, 0);
      ASSERT_EQ(IntField(*a, r.data(), kIdField), IdOfKey(key));
      if (GetParam().Physical) {
        ASSERT_EQ(RecordLink(r.data()), key);
      }
    }
    ExpectPlace();
  }

  void ExpectPlace() {
    ASSERT_EQ(a->GetRecordCount(), static_cast<std::int32_t>(keys.size()));
    ASSERT_EQ(a->AtBOF(), state == TState::kBOF || state == TState::kNowhere);
    ASSERT_EQ(a->AtEOF(), state == TState::kEOF || state == TState::kNowhere);
    if (state == TState::kOn) {
      const auto rank = std::distance(keys.begin(), keys.find(key)) + 1;
      ASSERT_EQ(a->GetSequenceNumber(), rank);
    }
  }

  std::unique_ptr<TDataCursor> a;
  std::unique_ptr<TWriter> writer;
  std::mt19937 rng{20261213};
  std::map<std::int32_t, std::int32_t> slots;  // ID -> record number
  std::map<std::int32_t, std::int32_t> ids;    // record number -> ID
  std::set<std::int32_t> keys;                 // ID, or record number in physical order
  TState state = TState::kNowhere;
  std::int32_t key = 0;
};

TEST_P(CursorResyncModel, EveryStepShowsTheRecordTheModelExpects) {
  a->MoveToBegin();
  state = TState::kBOF;
  for (int step = 0; step < GetParam().Steps; ++step) {
    const unsigned changes = rng() % 4 == 0 ? 1 + rng() % 3 : 0;
    for (unsigned i = 0; i < changes; ++i) ASSERT_NO_FATAL_FAILURE(Change());
    const unsigned op = rng() % 100;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " key " +
                 std::to_string(key));
    if (op < 45) {
      ASSERT_NO_FATAL_FAILURE(Next());
    } else if (op < 85) {
      ASSERT_NO_FATAL_FAILURE(Prior());
    } else if (op < 90) {
      ASSERT_NO_FATAL_FAILURE(Current());
    } else if (op < 95) {
      ASSERT_NO_FATAL_FAILURE(ToEnd(true));
    } else {
      ASSERT_NO_FATAL_FAILURE(ToEnd(false));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, CursorResyncModel,
    ::testing::Values(TModelParam{false, false, 4000}, TModelParam{false, true, 4000},
                      TModelParam{true, false, 3000}, TModelParam{true, true, 3000}),
    [](const ::testing::TestParamInfo<TModelParam>& walk) {
      return std::string(walk.param.OtherProgram ? "OtherProgram" : "SecondCursor") +
             (walk.param.Physical ? "Physical" : "Index");
    });

}  // namespace
}  // namespace rizoda::cursortest
