// A cursor walks while somebody else changes the table between two of its
// steps: the current record deleted or re-keyed, records inserted before the
// first or after the last. The next step must show every record that exists
// and none twice, in index order and in physical order, whether the change
// comes from a second cursor of this program or from another program.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/cursor/cursor_writer_fixture.h"

namespace rizoda::cursortest {
namespace {

enum class TStepKind { kNext, kPrior };

struct TResyncCase {
  const char* Name;
  bool Physical;
  // IDs deleted before the cursor takes its place (frees their slots).
  std::vector<std::int32_t> FreedFirst;
  // Where the cursor stands: an ID, or 0 for MoveToBegin, -1 for MoveToEnd.
  std::int32_t At;
  std::function<void(TWriter&)> Change;
  // The steps taken after the change and the IDs they must show (0: the
  // end status of the step).
  std::vector<std::pair<TStepKind, std::int32_t>> Steps;
};

const std::vector<TResyncCase>& Cases() {
  using enum TStepKind;
  static const std::vector<TResyncCase> cases = {
      {"current deleted, next",
       false,
       {},
       30,
       [](TWriter& w) { w.Delete(30); },
       {{kNext, 40}, {kNext, 50}}},
      {"current deleted, prior",
       false,
       {},
       30,
       [](TWriter& w) { w.Delete(30); },
       {{kPrior, 20}, {kNext, 40}}},
      {"last deleted, prior and next",
       false,
       {},
       70,
       [](TWriter& w) { w.Delete(70); },
       {{kPrior, 60}, {kNext, 0}}},
      {"current re-keyed beyond, next",
       false,
       {},
       10,
       [](TWriter& w) { w.Rekey(10, 65); },
       {{kNext, 20}, {kNext, 30}}},
      {"current re-keyed, prior",
       false,
       {},
       40,
       [](TWriter& w) { w.Rekey(40, 5); },
       {{kPrior, 30}, {kPrior, 20}, {kPrior, 10}, {kPrior, 5}, {kPrior, 0}}},
      {"insert before the first at BOF",
       false,
       {},
       0,
       [](TWriter& w) { w.Insert(5); },
       {{kNext, 5}, {kNext, 10}}},
      {"several inserts before the first at BOF",
       false,
       {},
       0,
       [](TWriter& w) {
         for (std::int32_t id : {7, 1, 3}) w.Insert(id);
       },
       {{kNext, 1}, {kNext, 3}, {kNext, 7}, {kNext, 10}}},
      {"append after the last at EOF",
       false,
       {},
       -1,
       [](TWriter& w) { w.Insert(99); },
       {{kPrior, 99}, {kPrior, 70}}},
      {"first deleted at BOF", false, {}, 0, [](TWriter& w) { w.Delete(10); }, {{kNext, 20}}},
      {"physical: current deleted, next",
       true,
       {},
       30,
       [](TWriter& w) { w.Delete(30); },
       {{kNext, 40}, {kNext, 50}}},
      {"physical: current deleted, prior",
       true,
       {},
       30,
       [](TWriter& w) { w.Delete(30); },
       {{kPrior, 20}}},
      {"physical: last deleted, prior",
       true,
       {},
       70,
       [](TWriter& w) { w.Delete(70); },
       {{kPrior, 60}, {kNext, 0}}},
      {"physical: re-keyed current stays",
       true,
       {},
       10,
       [](TWriter& w) { w.Rekey(10, 65); },
       {{kNext, 20}}},
      {"physical: insert into the first slot at BOF",
       true,
       {10},
       0,
       [](TWriter& w) { w.Insert(5); },
       {{kNext, 5}, {kNext, 20}}},
      {"physical: append at EOF",
       true,
       {},
       -1,
       [](TWriter& w) { w.Insert(99); },
       {{kPrior, 99}, {kPrior, 70}}},
  };
  return cases;
}

class CursorResync : public CursorFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool OtherProgram() const { return GetParam(); }

  void Run(const TResyncCase& c, int number) {
    SCOPED_TRACE(c.Name);
    const std::string name = "Ids" + std::to_string(number);
    Create(name, IdTable());
    session.Settings().StrictChangeDetection = OtherProgram();
    std::unique_ptr<TDataCursor> a = Open(name);
    {
      TCursorChanges fill(*a);
      for (std::int32_t id = 10; id <= 70; id += 10) fill.Insert(id);
      for (std::int32_t id : c.FreedFirst) fill.Delete(id);
    }
    if (c.Physical) a->SetIndexByNumber(kNoIndexSlot);
    if (c.At == 0) {
      a->MoveToBegin();
    } else if (c.At < 0) {
      a->MoveToEnd();
    } else {
      a->MoveToBegin();
      std::vector<std::uint8_t> r(a->RecordSize());
      while (a->GetNextRecord(r.data()) == 0 && IntField(*a, r.data(), kIdField) != c.At) {
      }
      ASSERT_EQ(IntField(*a, a->CurrentRecord(), kIdField), c.At);
    }
    std::unique_ptr<TWriter> writer;
    if (OtherProgram()) {
      writer = std::make_unique<TOtherProgramWriter>(tmp.path(), name);
    } else {
      writer = std::make_unique<TSameProgramWriter>(Open(name));
    }
    c.Change(*writer);
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const auto [kind, want] = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      std::vector<std::uint8_t> r(a->RecordSize());
      const int status =
          kind == TStepKind::kNext ? a->GetNextRecord(r.data()) : a->GetPriorRecord(r.data());
      if (want == 0) {
        EXPECT_EQ(status, kind == TStepKind::kNext ? RIZODA_EOF : RIZODA_BOF);
        continue;
      }
      ASSERT_EQ(status, 0);
      EXPECT_EQ(IntField(*a, r.data(), kIdField), want);
    }
    writer.reset();
    a->CloseCursor(true);
  }
};

TEST_P(CursorResync, NoRecordIsSkippedOrRepeatedAfterAChangeBetweenTwoSteps) {
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Run(Cases()[i], static_cast<int>(i)));
  }
}

// A write aimed at the record the cursor stood on must not land on the
// record it was moved to when that one was deleted by someone else.
class CursorGoneRecord : public CursorFixture {};

TEST_F(CursorGoneRecord, AWriteToARecordThatIsGoneIsRefusedAndTouchesNoOther) {
  Create("Gone", IdTable());
  std::unique_ptr<TDataCursor> a = Open("Gone");
  TCursorChanges changes(*a);
  for (std::int32_t id = 10; id <= 70; id += 10) changes.Insert(id);
  TSameProgramWriter other(Open("Gone"));
  const std::vector<std::int32_t> left{10, 20, 40, 50, 60, 70};
  const auto ids = [&] {
    std::vector<std::int32_t> out;
    std::vector<std::uint8_t> r(a->RecordSize());
    a->MoveToBegin();
    while (a->GetNextRecord(r.data()) == 0) out.push_back(IntField(*a, r.data(), kIdField));
    return out;
  };
  struct TWrite {
    const char* Name;
    std::function<void(std::vector<std::uint8_t>&)> Run;
  } writes[] = {
      {"delete", [&](std::vector<std::uint8_t>&) { a->DeleteRecord(nullptr); }},
      {"modify",
       [&](std::vector<std::uint8_t>& r) {
         std::int32_t id = 35;
         a->SetFieldValue(kIdField, r.data(), &id);
         a->ModifyRecord(r.data());
       }},
  };
  for (const TWrite& w : writes) {
    SCOPED_TRACE(w.Name);
    if (w.Name == std::string("modify")) other.Insert(30);
    std::vector<std::uint8_t> r(a->RecordSize());
    a->MoveToBegin();
    while (a->GetNextRecord(r.data()) == 0 && IntField(*a, r.data(), kIdField) != 30) {
    }
    other.Delete(30);
    EXPECT_EQ(CodeOf([&] { w.Run(r); }), RIZODA_KEYORRECDELETED);
    EXPECT_EQ(ids(), left);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, CursorResync, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& writer) {
                           return writer.param ? "OtherProgram" : "SecondCursor";
                         });

}  // namespace
}  // namespace rizoda::cursortest
