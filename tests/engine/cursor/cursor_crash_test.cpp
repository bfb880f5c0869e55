// A program that dies in the middle of a change never leaves a table that
// cannot be opened. The file layer stops at the k-th write of a change (that
// write torn, everything after it lost; k = 1, 2, ... to the end of the
// change) for insert, modify and delete by a shared cursor, a transaction's
// commit, an exclusive cursor's changes written at its close, emptying and
// creating, on a table with three indexes and a memo field, with and without
// forced flushes; and a forked writer is killed with SIGKILL at random
// moments. After each crash the next open puts the table back: it checks
// whole and holds every change committed before the crash, and the
// interrupted one whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "engine/cursor/table_check.h"
#include "platform/fault_file_system.h"
#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

// What a table holds as far as these tests tell: each record's A and the
// length of its memo, in A order.
using TState = std::vector<std::pair<std::int32_t, std::uint32_t>>;

std::string StateText(const TState& s) {
  std::string out;
  for (const auto& [a, m] : s) out += std::to_string(a) + ":" + std::to_string(m) + " ";
  return out;
}

TTableCreateDefinition CrashDefinition() {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
              Field(3, "T", kTypeString, 0, 30), Field(4, "M", kTypeBlob, kSubtypeMemo)};
  d.PrimaryIndex = Index({.Fields = {1}});
  d.SecondaryIndexes = {Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
                        Index({.Name = "ByT", .Fields = {3}, .Unique = false})};
  d.BlobBlockSize = 64;
  return d;
}

std::uint32_t MemoSize(std::int32_t a) {
  return static_cast<std::uint32_t>(40 + (a * 37) % 300);
}

void AddRecord(TDataCursor& c, std::int32_t a) {
  std::vector<std::uint8_t> r(c.RecordSize());
  c.InitRecord(r.data());
  c.SetFieldValue(2, r.data(), &a);
  const std::string text = "t" + std::to_string(a * 7919 % 1000);
  c.SetFieldValue(3, r.data(), text.c_str());
  if (c.OpenBlob(r.data(), 4) != 0) RaiseTableError(RIZODA_READERR, "blob");
  const std::string memo(MemoSize(a), static_cast<char>('a' + a % 26));
  if (c.WriteBlob(r.data(), 4, 0, static_cast<std::uint32_t>(memo.size()),
                  reinterpret_cast<const std::uint8_t*>(memo.data())) != 0) {
    RaiseTableError(RIZODA_WRITEERR, "blob");
  }
  c.InsertRecord(r.data());
  c.CloseBlob(r.data(), 4);
}

// The record with A = a, read into `r`; false when there is none.
bool FindA(TDataCursor& c, std::int32_t a, std::vector<std::uint8_t>& r) {
  c.SetIndexByName("ByA");
  r.assign(c.RecordSize(), 0);
  std::vector<std::uint8_t> key(c.RecordSize(), 0);
  c.SetFieldValue(2, key.data(), &a);
  return c.FindKey(false, key.data(), r.data(), 0, false, 1);
}

void ModifyA(TDataCursor& c, std::int32_t a, std::int32_t to, std::uint32_t memo_size) {
  std::vector<std::uint8_t> r;
  if (!FindA(c, a, r)) RaiseTableError(RIZODA_RECNOTFOUND, "modify");
  if (c.GetCurrentRecord(r.data(), true) != 0) RaiseTableError(RIZODA_RECNOTFOUND, "modify");
  c.SetFieldValue(2, r.data(), &to);
  if (const int code = c.OpenBlob(r.data(), 4); code != 0)
    RaiseTableError(static_cast<std::uint16_t>(code), "modify");
  if (c.TruncateBlob(r.data(), 4, memo_size) != 0) RaiseTableError(RIZODA_WRITEERR, "modify");
  c.ModifyRecord(r.data());
  c.CloseBlob(r.data(), 4);
}

void DeleteA(TDataCursor& c, std::int32_t a) {
  std::vector<std::uint8_t> r;
  if (!FindA(c, a, r)) RaiseTableError(RIZODA_RECNOTFOUND, "delete");
  c.DeleteRecord(r.data());
}

TState StateOf(TDataCursor& c) {
  TState out;
  c.SetIndexByName("ByA");
  std::vector<std::uint8_t> r(c.RecordSize(), 0);
  c.MoveToBegin();
  while (c.GetNextRecord(r.data()) == 0) {
    std::int32_t a = 0;
    c.GetFieldValue(2, r.data(), &a);
    std::uint32_t size = 0;
    if (c.OpenBlob(r.data(), 4) == 0) {
      EXPECT_EQ(c.GetBlobSize(r.data(), 4, size), 0);
      c.FreeBlobs();
    }
    out.emplace_back(a, size);
  }
  return out;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CursorCrash : public WriteFixture, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr const char* kName = "Crash";
  static constexpr const char* kExts[] = {".DAT", ".IDX", ".BLB", ".JNL"};

  void SetUp() override {
    session.Settings().ForceBufferFlush = GetParam();
    session.Settings().TableLockAttempts = 5;
  }

  // The table's files as they are now (a missing file: absent).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const char* ext : kExts) {
      const std::string path = tmp.File(std::string(kName) + ext);
      if (access(path.c_str(), F_OK) == 0) files[ext] = ReadBytes(path);
    }
    return files;
  }

  void Restore(const std::map<std::string, std::string>& files) const {
    for (const char* ext : kExts) {
      const std::string path = tmp.File(std::string(kName) + ext);
      auto it = files.find(ext);
      if (it == files.end()) {
        std::remove(path.c_str());
      } else {
        WriteBytes(path, it->second);
      }
    }
  }

  // The table opened fresh (the recovery happens here), checked whole, and
  // its state; nullopt when it does not exist.
  std::optional<TState> Reopen() {
    std::unique_ptr<TDataCursor> c;
    const std::uint16_t code = CodeOf([&] { c = Open(kName); });
    if (code == RIZODA_OSENOENT) return std::nullopt;
    EXPECT_EQ(code, 0) << "the table does not open";
    if (!c) return TState{};
    ExpectConsistent(*c);
    return StateOf(*c);
  }

  // Runs `change` on the table as `files` hold it, with the k-th write to
  // the table's files (journal included) the crash, for k = 1, 2, ... until
  // the change completes without meeting it. `change` opens what it needs
  // and leaves it to be dropped by the crash: the objects it returns die
  // with the crash still in force. Each time the table must reopen whole
  // and hold `before` or `after`, and with k = 1 `before`. Returns the
  // crashes.
  // `witnessed`: the change, complete, leaves its journal with a witness
  // instead of emptying it (state 2; emptied, state 0, when forced).
  int CrashEveryWrite(const std::string& what, const std::map<std::string, std::string>& files,
                      const std::function<std::vector<std::unique_ptr<TDataCursor>>()>& change,
                      bool witnessed = false) {
    Restore(files);
    const std::optional<TState> before = Reopen();
    {
      const auto open = change();  // run to completion: what "after" is
      if (witnessed) {
        const std::string journal = ReadBytes(tmp.File(std::string(kName) + ".JNL"));
        EXPECT_EQ(journal.size() >= 16 ? journal[12] : -1, GetParam() ? 0 : 2) << what;
      }
    }
    const std::optional<TState> after = Reopen();
    EXPECT_NE(before, after) << what << ": the change changed nothing";
    int crashes = 0;
    for (int k = 1; k <= 2000; ++k) {
      SCOPED_TRACE(what + ", write " + std::to_string(k));
      Restore(files);
      fs.ClearFaults();
      // A killed process tears a write at a page boundary of the file; a
      // power loss (what a forced flush protects against) anywhere.
      fs.CrashAtWrite(k, std::string(kName) + ".", !GetParam());
      {
        std::vector<std::unique_ptr<TDataCursor>> open;
        try {
          open = change();
        } catch (const ERIZODAEngineError&) {
        }
        open.clear();  // the dead program's objects go; nothing more reaches the files
      }
      const bool crashed = fs.Crashed();
      fs.ClearFaults();
      const std::optional<TState> now = Reopen();
      if (!crashed) {
        EXPECT_EQ(now, after);
        return crashes;
      }
      ++crashes;
      const bool whole = now == after;
      const bool none = now == before;
      EXPECT_TRUE(whole || none) << (now ? StateText(*now) : std::string("no table"));
      if (k == 1) {
        EXPECT_TRUE(none);
      }
      if (::testing::Test::HasFailure()) return crashes;
    }
    ADD_FAILURE() << what << ": the change never completed";
    return crashes;
  }

  platform::TFaultInjectingFileSystem fs;
};

TEST_P(CursorCrash, EveryChangeSurvivesACrashAtEveryWrite) {
  platform::TScopedFileSystem use(fs);
  Create(kName, CrashDefinition());
  {
    auto c = Open(kName);
    for (std::int32_t a = 1; a <= 60; ++a) ASSERT_NO_FATAL_FAILURE(AddRecord(*c, a));
  }
  const auto files = Snapshot();
  std::map<std::string, int> figures;
  using TOpen = std::vector<std::unique_ptr<TDataCursor>>;
  auto shared = [&](const std::function<void(TDataCursor&)>& f) {
    return [this, f] {
      TOpen open;
      open.push_back(Open(kName));
      f(*open.back());
      return open;
    };
  };
  figures["insert"] =
      CrashEveryWrite("insert", files, shared([](TDataCursor& c) { AddRecord(c, 500); }), true);
  figures["modify"] =
      CrashEveryWrite("modify", files, shared([](TDataCursor& c) { ModifyA(c, 7, 700, 3); }), true);
  figures["delete"] =
      CrashEveryWrite("delete", files, shared([](TDataCursor& c) { DeleteA(c, 9); }), true);
  figures["transaction"] = CrashEveryWrite(
      "transaction", files,
      [&] {
        TOpen open;
        open.push_back(Open(kName));
        directory->StartTransaction();
        AddRecord(*open.back(), 501);
        AddRecord(*open.back(), 502);
        ModifyA(*open.back(), 11, 711, 500);
        DeleteA(*open.back(), 12);
        directory->Commit();
        return open;
      },
      true);
  figures["exclusive"] = CrashEveryWrite("exclusive", files, [&] {
    // Written when the cursor closes: the whole session of changes at once.
    auto c = Open(kName, true);
    for (std::int32_t a = 600; a < 640; ++a) AddRecord(*c, a);
    ModifyA(*c, 3, 703, 250);
    DeleteA(*c, 4);
    c.reset();
    return TOpen{};
  });
  figures["empty"] = CrashEveryWrite("empty", files, [&] {
    TOpen open;
    open.push_back(Open(kName, true));
    open.back()->EmptyTable();
    return open;
  });
  // Created, then closed: the headers reach the disk at the close.
  std::map<std::string, std::string> none;
  figures["create"] = CrashEveryWrite("create", none, [&] {
    Create(kName, CrashDefinition());
    return TOpen{};
  });
  std::string text;
  int all = 0;
  for (const auto& [name, count] : figures) {
    text += " " + name + " " + std::to_string(count);
    all += count;
    EXPECT_GT(count, 2) << name;
  }
  std::printf("[ figures  ] crashes (forced flush %s): %d (%s )\n", GetParam() ? "on" : "off", all,
              text.c_str());
}

INSTANTIATE_TEST_SUITE_P(Flush, CursorCrash, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Forced" : "Default";
                         });

// A forked writer killed with SIGKILL at a random moment, a few hundred
// times: operation i inserts A = i, or (every second one, once the table
// holds 30 records) deletes the oldest record, so that the table stays small
// and is checked whole after every kill. The writer reports each operation
// done. After each kill the table opens whole and holds the operations
// reported, and perhaps the one under way, never part of it.
class CursorKill : public WriteFixture {};

struct TKillOp {
  bool Delete;
  std::int32_t A;
};

const std::vector<TKillOp>& KillOps() {
  static const std::vector<TKillOp> ops = [] {
    std::vector<TKillOp> out(1);  // 1-based
    std::deque<std::int32_t> present;
    for (std::int32_t i = 1; i <= 50000; ++i) {
      if (present.size() >= 30 && i % 2 == 0) {
        out.push_back({true, present.front()});
        present.pop_front();
      } else {
        out.push_back({false, i});
        present.push_back(i);
      }
    }
    return out;
  }();
  return ops;
}

TState Expected(int done) {
  std::map<std::int32_t, std::uint32_t> s;
  for (int i = 1; i <= done; ++i) {
    const TKillOp& op = KillOps()[static_cast<std::size_t>(i)];
    if (op.Delete) {
      s.erase(op.A);
    } else {
      s[op.A] = MemoSize(op.A);
    }
  }
  return {s.begin(), s.end()};
}

TEST_F(CursorKill, AWriterKilledAtRandomNeverLeavesItsChangeHalfDone) {
  (void)KillOps();  // made before the first fork
  Create("ChkTBL", CrashDefinition());
  const std::string dir = tmp.path();
  std::mt19937 random(20261213);
  int done = 0;  // operations known complete
  int runs = 0, half_way = 0;
  const auto start = std::chrono::steady_clock::now();
  for (; runs < 300; ++runs) {
    kvltest::Signal started;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int from = done + 1;
    kvltest::ChildProcess child([&] {
      close(fds[0]);
      TFileList child_registry;
      TDataSession child_session(&child_registry);
      child_session.Settings().TableLockRetryMs = 1;
      TDataDirectory& d = child_session.OpenDirectory("DB", dir);
      TDataCursor c(d);
      c.SetTableName("ChkTBL");
      c.OpenCursor();
      started.Send();
      for (std::int32_t i = from; i < static_cast<std::int32_t>(KillOps().size()); ++i) {
        const TKillOp& op = KillOps()[static_cast<std::size_t>(i)];
        if (op.Delete) {
          DeleteA(c, op.A);
        } else {
          AddRecord(c, op.A);
        }
        if (write(fds[1], &i, sizeof i) != sizeof i) return 1;
      }
      return 0;
    });
    close(fds[1]);
    ASSERT_EQ(started.Wait(), '!');
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    child.Kill(SIGKILL);
    child.Wait();
    std::int32_t last = done;
    for (std::int32_t i; read(fds[0], &i, sizeof i) == sizeof i;) last = i;
    close(fds[0]);
    const TState complete = Expected(last);
    const TState with_next = Expected(last + 1);
    {
      std::unique_ptr<TDataCursor> c;
      ASSERT_EQ(CodeOf([&] { c = Open(); }), 0) << "run " << runs;
      ExpectConsistent(*c);
      const TState now = StateOf(*c);
      ASSERT_TRUE(now == complete || now == with_next)
          << "run " << runs << " after " << last << ": " << StateText(now);
      done = now == complete ? last : last + 1;
      if (now == with_next) ++half_way;
    }
    if (::testing::Test::HasFailure()) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "[ figures  ] %d writers killed, %d operations done, %d completed by the kill, %.1f s\n",
      runs, done, half_way, seconds);
}

}  // namespace
}  // namespace rizoda::cursortest
