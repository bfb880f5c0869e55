// Four programs at once on one table: each inserts, updates and deletes its
// own records and increments one shared counter record, through a shared
// cursor with pessimistic record locks, and logs every change it
// committed. Afterwards the table verifies, holds exactly the logged
// records (none lost, none doubled), and the counter equals the logged
// increments: no update was lost to another program. In the second test
// one program is killed (SIGKILL) while it holds the table's write lock
// and a record lock: the others go on, and nothing it held outlives it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

constexpr int kPrograms = 4;
constexpr int kOperations = 1000;                // committed operations per program
constexpr int kOwner = 2, kKey = 3, kValue = 4;  // field numbers

// The changes one program's log says it committed. A line "? OP KEY VALUE"
// announces an operation, "OP KEY VALUE" follows when it committed, "x" when
// it failed (and so changed nothing). OP is I(nsert), U(pdate), D(elete) or
// C (counter + 1).
struct TReplay {
  std::map<int, int> Live;
  int Increments = 0;
  int Committed = 0;
  int Refused = 0;  // operations that failed on a lock or a change by another
  bool Malformed = false;
  // An announced operation without its outcome (the program was killed).
  bool Pending = false;
  char PendingOp = 0;
  int PendingKey = 0, PendingValue = 0;

  void Apply(char op, int key, int value) {
    if (op == 'I' || op == 'U') Live[key] = value;
    if (op == 'D') Live.erase(key);
    if (op == 'C') ++Increments;
    ++Committed;
  }

  static TReplay Read(const std::string& path) {
    TReplay r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string first;
      fields >> first;
      if (first == "?") {
        if (r.Pending) r.Malformed = true;
        fields >> r.PendingOp >> r.PendingKey >> r.PendingValue;
        r.Pending = true;
      } else if (first == "x") {
        if (!r.Pending) r.Malformed = true;
        r.Pending = false;
        ++r.Refused;
      } else {
        int key = 0, value = 0;
        fields >> key >> value;
        if (!r.Pending || first.size() != 1 || first[0] != r.PendingOp || key != r.PendingKey) {
          r.Malformed = true;
        }
        r.Apply(first[0], key, value);
        r.Pending = false;
      }
    }
    return r;
  }
};

// One program's work: `operations` committed changes, logged to `log`. With
// `hold_after` > 0 it stops after that many, takes the counter's record lock
// and the table's write lock, tells `holding`, and waits to be killed.
int Worker(const std::string& dir, int owner, int operations, const std::string& log,
           int hold_after, kvltest::Signal* holding) {
  TFileList registry;
  TDataSession session(&registry);
  TDataDirectory& directory = session.OpenDirectory("DB", dir);
  TDataCursor c(directory);
  c.SetTableName("Stress");
  c.OpenCursor();
  c.SetIndexByName("ByOwnerKey");
  std::FILE* out = std::fopen(log.c_str(), "w");
  if (out == nullptr) return 2;
  std::mt19937 rng(static_cast<unsigned>(owner) * 7919u);
  std::map<int, int> live;
  std::vector<std::uint8_t> r(c.RecordSize());
  int next_key = 1, committed = 0, attempts = 0;
  auto find = [&](int who, int key) {
    std::vector<std::uint8_t> k(c.RecordSize(), 0);
    c.SetFieldValue(kOwner, k.data(), &who);
    c.SetFieldValue(kKey, k.data(), &key);
    return c.FindKey(false, k.data(), r.data(), 0, false, 0);
  };
  auto pick = [&] {
    auto it = live.begin();
    std::advance(it, static_cast<long>(rng() % live.size()));
    return it->first;
  };
  while (committed < operations && ++attempts < operations * 20) {
    if (hold_after > 0 && committed == hold_after) {
      std::fprintf(out, "? C 0 0\n");
      std::fflush(out);
      if (!find(0, 0) || c.GetCurrentRecord(r.data(), true) != 0) return 3;
      c.Table().LockWrite();
      holding->Send();
      kvltest::Signal never;
      never.Wait(60000);
      return 4;
    }
    const unsigned dice = rng() % 100;
    char op = 'I';
    if (!live.empty() && dice >= 45) op = dice < 70 ? 'U' : dice < 85 ? 'D' : 'C';
    int key = op == 'I' ? next_key : op == 'C' ? 0 : pick();
    int value = static_cast<int>(rng() % 100000);
    std::fprintf(out, "? %c %d %d\n", op, key, value);
    std::fflush(out);
    try {
      if (op == 'I') {
        c.InitRecord(r.data());
        c.SetFieldValue(kOwner, r.data(), &owner);
        c.SetFieldValue(kKey, r.data(), &key);
        c.SetFieldValue(kValue, r.data(), &value);
        c.InsertRecord(r.data());
        ++next_key;
      } else {
        if (!find(op == 'C' ? 0 : owner, key)) return 5;  // a record of its own vanished
        if (op == 'D') {
          c.DeleteRecord(r.data());
        } else {
          if (c.GetCurrentRecord(r.data(), true) != 0) return 6;
          if (op == 'C') {
            std::int32_t count = 0;
            c.GetFieldValue(kValue, r.data(), &count);
            value = count + 1;
          }
          c.SetFieldValue(kValue, r.data(), &value);
          c.ModifyRecord(r.data());
        }
      }
    } catch (const ERIZODAEngineError& e) {
      // Waits that ran out and records changed meanwhile are the ordinary
      // outcomes of sharing; anything else is a fault.
      if (e.EngineCode != RIZODA_RECLOCKFAILED && e.EngineCode != RIZODA_KEYORRECDELETED &&
          e.EngineCode != RIZODA_LOCKTIMEOUT) {
        std::fprintf(stderr, "program %d: %s\n", owner, e.what());
        return 7;
      }
      try {
        c.CancelModify();
      } catch (const ERIZODAEngineError&) {  // nothing was being edited
      }
      std::fprintf(out, "x\n");
      std::fflush(out);
      continue;
    }
    std::fprintf(out, "%c %d %d\n", op, key, value);
    std::fflush(out);
    if (op == 'I' || op == 'U') live[key] = value;
    if (op == 'D') live.erase(key);
    ++committed;
  }
  std::fclose(out);
  c.CloseCursor(true);
  return committed == operations ? 0 : 8;
}

class StressPrograms : public WriteFixture {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "Owner", kTypeInteger),
                Field(3, "Key", kTypeInteger), Field(4, "Value", kTypeInteger)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {Index({.Name = "ByOwnerKey", .Fields = {2, 3}}),
                          Index({.Name = "ByValue", .Fields = {4}, .Unique = false})};
    Create("Stress", d);
    auto c = Open("Stress");
    Insert(*c, {{kOwner, 0}, {kKey, 0}, {kValue, 0}});  // the counter
  }

  std::string Log(int owner) const { return tmp.File("program" + std::to_string(owner) + ".log"); }

  // The table as the logs say it must be: program `killed` may have
  // committed the operation it announced last, or not.
  void ExpectExactlyTheLoggedRecords(int killed) {
    auto c = Open("Stress");
    ExpectConsistent(*c);
    std::map<int, std::map<int, int>> table;
    std::int32_t counter = -1;
    std::vector<std::uint8_t> r(c->RecordSize());
    c->MoveToBegin();
    while (c->GetNextRecord(r.data()) == 0) {
      const int owner = IntField(*c, r.data(), kOwner);
      const int key = IntField(*c, r.data(), kKey);
      if (owner == 0) {
        counter = IntField(*c, r.data(), kValue);
        continue;
      }
      EXPECT_TRUE(table[owner].emplace(key, IntField(*c, r.data(), kValue)).second)
          << "program " << owner << " key " << key << " twice";
    }
    int increments = 0, refused = 0, records = 0;
    std::string committed;
    int extra_increment = 0;
    for (int p = 1; p <= kPrograms; ++p) {
      SCOPED_TRACE("program " + std::to_string(p));
      TReplay log = TReplay::Read(Log(p));
      EXPECT_FALSE(log.Malformed);
      increments += log.Increments;
      refused += log.Refused;
      committed += " " + std::to_string(log.Committed);
      records += static_cast<int>(table[p].size());
      if (p != killed) {
        EXPECT_FALSE(log.Pending);
        EXPECT_EQ(log.Committed, kOperations);
        EXPECT_EQ(table[p], log.Live);
        continue;
      }
      if (table[p] == log.Live) continue;
      ASSERT_TRUE(log.Pending);
      if (log.PendingOp == 'C') {
        extra_increment = 1;
        continue;
      }
      log.Apply(log.PendingOp, log.PendingKey, log.PendingValue);
      EXPECT_EQ(table[p], log.Live);
    }
    EXPECT_TRUE(counter == increments || counter == increments + extra_increment)
        << counter << " vs " << increments;
    std::printf(
        "[ figures  ] committed operations per program:%s; %d counter increments, "
        "%d operations refused and retried, %d records at the end\n",
        committed.c_str(), increments, refused, records);
    RecordProperty("committed_per_program", kOperations);
  }
};

TEST_F(StressPrograms, FourProgramsLoseAndDoubleNothing) {
  std::vector<std::unique_ptr<kvltest::ChildProcess>> programs;
  const std::string dir = tmp.path();
  for (int p = 1; p <= kPrograms; ++p) {
    const std::string log = Log(p);
    programs.push_back(std::make_unique<kvltest::ChildProcess>(
        [dir, p, log] { return Worker(dir, p, kOperations, log, 0, nullptr); }));
  }
  for (auto& program : programs) EXPECT_EQ(program->Wait(), 0);
  ExpectExactlyTheLoggedRecords(0);
}

TEST_F(StressPrograms, AKilledProgramLeavesNoLockBehind) {
  constexpr int kVictim = 4;
  kvltest::Signal holding;
  std::vector<std::unique_ptr<kvltest::ChildProcess>> programs;
  const std::string dir = tmp.path();
  for (int p = 1; p <= kPrograms; ++p) {
    const std::string log = Log(p);
    const int hold_after = p == kVictim ? 40 : 0;
    programs.push_back(std::make_unique<kvltest::ChildProcess>([dir, p, log, hold_after, &holding] {
      return Worker(dir, p, kOperations, log, hold_after, &holding);
    }));
  }
  ASSERT_EQ(holding.Wait(60000), '!');
  programs[kVictim - 1]->Kill(SIGKILL);
  EXPECT_EQ(programs[kVictim - 1]->Wait(), 128 + SIGKILL);
  for (int p = 1; p < kVictim; ++p) EXPECT_EQ(programs[p - 1]->Wait(), 0) << "program " << p;
  // The victim's record lock is gone: this program takes it at once.
  {
    auto c = Open("Stress");
    c->SetIndexByName("ByOwnerKey");
    std::vector<std::uint8_t> r(c->RecordSize());
    ASSERT_TRUE(
        c->FindKey(false, Ints(*c, {{kOwner, 0}, {kKey, 0}}).data(), r.data(), 0, false, 0));
    session.Settings().LockRetryCount = 0;
    EXPECT_EQ(c->GetCurrentRecord(r.data(), true), 0);
    c->CancelModify();
  }
  // No program has the files open any more: an exclusive open succeeds.
  EXPECT_EQ(CodeOf([&] { Open("Stress", true); }), 0);
  ExpectExactlyTheLoggedRecords(kVictim);
}

}  // namespace
}  // namespace rizoda::cursortest
