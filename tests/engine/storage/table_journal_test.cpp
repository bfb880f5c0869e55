// The journal on disk: its bytes as the layout says, emptied by a header
// rewrite that keeps the file's length, and put back after a crash with only
// the records of the change that was under way, never the stale ones of an
// earlier change that still follow them.
#include "engine/storage/table_journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#include "base/engine_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/storage/write_journal.h"
#include "platform/directories.h"
#include "platform/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

std::string LE32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

std::string LE64(std::uint64_t v) {
  return LE32(static_cast<std::uint32_t>(v)) + LE32(static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc(const std::string& bytes, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A version-2 header: magic, version, state, generation, 0, CRC of 0..27.
std::string Header(std::uint32_t state, std::uint64_t generation) {
  std::string h = std::string("RZJOURNL") + LE32(2) + LE32(state) + LE64(generation) + LE32(0);
  return h + LE32(Crc(h));
}

// A record of `kind` and `generation`: kind, file, 0, value, count, CRC of
// the generation, bytes 0..15 and the bytes; the bytes.
std::string Record(std::uint8_t kind, std::uint8_t file, std::uint64_t value,
                   const std::string& bytes, std::uint64_t generation) {
  std::string head = std::string{static_cast<char>(kind), static_cast<char>(file), '\0', '\0'} +
                     LE64(value) + LE32(static_cast<std::uint32_t>(bytes.size()));
  const std::uint32_t crc = Crc(bytes, Crc(head, Crc(LE64(generation))));
  return head + LE32(crc) + bytes;
}

// A kind-2 record (bytes before the change) of `generation`.
std::string BytesRecord(std::uint8_t file, std::uint64_t offset, const std::string& bytes,
                        std::uint64_t generation) {
  return Record(2, file, offset, bytes, generation);
}

class TableJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvltest::WriteFileBytes(data_name, "0123456789abcdef");
    data.Open();
    journal.Setup(TTableJournal::NameFor(data_name), &list, "J", dir.path());
    journal.Register(&data, TTableJournal::kDataFile);
  }
  void TearDown() override {
    journal.Close();
    data.Close();
  }
  // The change under way dies with its program: the journal stays as it is.
  void Crash() { journal.Close(); }
  // A commit in one batch, as a shared table's flush makes it: "AB" at 0,
  // then "XY" at 4.
  void CommitInOneBatch() {
    TWriteJournal writes;
    writes.SetDisk(&journal);
    data.SetJournal(&writes);
    writes.BeginBatch();
    data.WriteAt(0, "AB", 2);
    data.WriteAt(4, "XY", 2);
    writes.Commit();
    data.SetJournal(nullptr);
  }
  TTableJournal::TOutcome Recover() {
    TFileHandler* const files[3] = {&data, nullptr, nullptr};
    return TTableJournal::Recover(journal_name, &list, files, false);
  }

  kvltest::TempDir dir;
  TFileList list;
  const std::string data_name = dir.File("J.DAT");
  const std::string journal_name = dir.File("J.JNL");
  TFileHandler data{data_name, &list};
  TTableJournal journal;
};

TEST_F(TableJournalTest, BytesAreAsTheLayoutSaysAndTheCommitRewritesTheHeaderOnly) {
  EXPECT_EQ(TTableJournal::NameFor(data_name), journal_name);
  journal.Bytes(data, 5, reinterpret_cast<const std::uint8_t*>("567"), 3);
  const std::string change = Header(1, 1) + BytesRecord(0, 5, "567", 1);
  EXPECT_EQ(kvltest::ReadFileBytes(journal_name), change);
  EXPECT_TRUE(TTableJournal::Pending(journal_name));
  EXPECT_TRUE(journal.PendingOnDisk());

  journal.Commit();
  // The file keeps its length; only the header says state 0.
  EXPECT_EQ(kvltest::ReadFileBytes(journal_name), Header(0, 1) + change.substr(32));
  EXPECT_FALSE(TTableJournal::Pending(journal_name));
  EXPECT_FALSE(journal.PendingOnDisk());

  // The next change passes the generation.
  journal.Length(data, 16);
  EXPECT_EQ(kvltest::ReadFileBytes(journal_name).substr(0, 32), Header(1, 2));
  journal.Commit();
}

// Every lock asks whether a journal is there, in the table's directory held
// open: a journal left after the first question is found, and a file system
// put in place later (a test's) is asked from then on.
TEST_F(TableJournalTest, AJournalLeftAfterTheFirstQuestionIsFound) {
  TTableJournal reader;
  reader.Setup(journal_name, &list, "J", dir.path());
  EXPECT_FALSE(reader.PendingOnDisk());
  journal.Bytes(data, 5, reinterpret_cast<const std::uint8_t*>("567"), 3);
  Crash();
  EXPECT_TRUE(reader.PendingOnDisk());
  reader.Close();
  TTableJournal other;
  other.Setup(dir.File("K.JNL"), &list, "K", dir.path());
  EXPECT_FALSE(other.PendingOnDisk());
  platform::TFaultInjectingFileSystem fs;
  {
    platform::TScopedFileSystem use(fs);
    fs.FailNth(platform::TFsOp::kStat, 1, EIO, "K.JNL");
    kvltest::WriteFileBytes(dir.File("K.JNL"), std::string(40, 'x'));
    // The fault says nothing is there.
    EXPECT_FALSE(other.PendingOnDisk());
    EXPECT_EQ(fs.Calls(platform::TFsOp::kStat).size(), 1u);
    other.Close();
  }
}

// A shared commit made in one batch, not forced: the header says state 2 and
// a witness follows it in the same write, the last write's first changed
// bytes (as many as the write has there, within the file's old length and
// one page, at most 16) before and after; the commit writes nothing more. Forced, the commit
// empties the journal as before.
TEST_F(TableJournalTest, ACommitInOneBatchLeavesAWitnessInsteadOfAHeaderRewrite) {
  CommitInOneBatch();
  EXPECT_EQ(kvltest::ReadFileBytes(data_name), "AB23XY6789abcdef");
  const std::string witnessed = Header(2, 1) + Record(4, 0, 4, "45XY", 1) +
                                Record(1, 0, 16, "", 1) + BytesRecord(0, 0, "01", 1) +
                                BytesRecord(0, 4, "45", 1);
  EXPECT_EQ(kvltest::ReadFileBytes(journal_name), witnessed);
  const std::string names[] = {data_name};
  EXPECT_FALSE(TTableJournal::Pending(journal_name, names));
  // Without the table's files nothing tells: taken for pending.
  EXPECT_TRUE(TTableJournal::Pending(journal_name));
  EXPECT_FALSE(journal.PendingOnDisk());

  journal.SetDurable(true);
  kvltest::WriteFileBytes(data_name, "0123456789abcdef");
  CommitInOneBatch();
  EXPECT_EQ(kvltest::ReadFileBytes(journal_name),
            Header(0, 2) + Record(1, 0, 16, "", 2) + BytesRecord(0, 0, "01", 2) +
                BytesRecord(0, 4, "45", 2) + witnessed.substr(96));
}

// Whether a witnessed journal is pending, decided by what the witness's
// place holds now, and what the files hold after the next opener: the new
// bytes (complete), the old ones (the writes stopped before the last),
// other bytes (a program that does not know the journal changed them after
// the commit: putting back would destroy its change), a file cut before the
// place, and an earlier build's journal (state 1) over the same files.
TEST_F(TableJournalTest, AWitnessDecidesWhetherTheChangeIsPutBack) {
  const std::string names[] = {data_name};
  const struct {
    const char* what;
    const char* data;  // after the commit (nullptr: as it left it)
    bool state1;       // the journal rewritten as an earlier build leaves it
    bool pending;
    const char* after;
  } cases[] = {
      {"new bytes", nullptr, false, false, "AB23XY6789abcdef"},
      {"old bytes", "AB23456789abcdef", false, true, "0123456789abcdef"},
      {"other bytes", "AB23Q56789abcdef", false, false, "AB23Q56789abcdef"},
      {"other bytes, the first as before", "AB234Z6789abcdef", false, false, "AB234Z6789abcdef"},
      {"file cut before the place", "AB2", false, false, "AB2"},
      {"earlier build, state 1", nullptr, true, true, "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::WriteFileBytes(data_name, "0123456789abcdef");
    CommitInOneBatch();
    if (c.data != nullptr) kvltest::WriteFileBytes(data_name, c.data);
    if (c.state1) {
      std::string j = kvltest::ReadFileBytes(journal_name);
      const std::uint64_t generation = static_cast<std::uint8_t>(j[16]);
      kvltest::WriteFileBytes(journal_name, Header(1, generation) +
                                                BytesRecord(0, 0, "01", generation) +
                                                BytesRecord(0, 4, "45", generation));
    }
    // This object wrote the change and knows it complete without a read,
    // unless the header is not its own any more.
    EXPECT_EQ(journal.PendingOnDisk(), c.state1);
    TTableJournal other;  // another program's table object
    other.Setup(journal_name, &list, "J", dir.path());
    other.Register(&data, TTableJournal::kDataFile);
    EXPECT_EQ(other.PendingOnDisk(), c.pending);
    EXPECT_EQ(TTableJournal::Pending(journal_name, names), c.pending);
    EXPECT_EQ(Recover(),
              c.pending ? TTableJournal::TOutcome::kRestored : TTableJournal::TOutcome::kNothing);
    EXPECT_EQ(kvltest::ReadFileBytes(data_name), c.after);
    // Emptied by its header either way, the generation kept.
    const std::string j = kvltest::ReadFileBytes(journal_name);
    ASSERT_GE(j.size(), 32u);
    EXPECT_EQ(j.substr(0, 32), Header(0, static_cast<std::uint8_t>(j[16])));
    EXPECT_FALSE(TTableJournal::Pending(journal_name, names));
    EXPECT_FALSE(other.PendingOnDisk());
    other.Close();
    journal.Forget();
  }
}

// A witnessed change whose last write (one that changes nothing) fails, and
// whose putting back in memory fails half-way: the witness's place keeps its
// new bytes while an older range has its old ones back. The journal stays
// for the next opener and no longer says "complete when the witness holds":
// it is put back whole.
TEST_F(TableJournalTest, AWitnessedChangeLeftHalfPutBackIsPutBackByTheNextOpener) {
  data.Close();
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  data.Open();
  fs.FailNth(platform::TFsOp::kWrite, 3, EIO, ".DAT");  // the write of "ab" over "ab"
  fs.FailNth(platform::TFsOp::kWrite, 4, EIO, ".DAT");  // the witness's bytes put back (the
  // unchanged "ab" needs none)
  TWriteJournal writes;
  writes.SetDisk(&journal);
  data.SetJournal(&writes);
  writes.BeginBatch();
  data.WriteAt(0, "AB", 2);
  data.WriteAt(4, "XY", 2);
  data.WriteAt(10, "ab", 2);
  EXPECT_THROW(writes.Commit(), ERIZODAEngineError);
  data.SetJournal(nullptr);
  EXPECT_FALSE(writes.RollBack());
  fs.ClearFaults();
  EXPECT_EQ(kvltest::ReadFileBytes(data_name), "0123XY6789abcdef");
  Crash();
  const std::string names[] = {data_name};
  EXPECT_TRUE(TTableJournal::Pending(journal_name, names));
  EXPECT_EQ(Recover(), TTableJournal::TOutcome::kRestored);
  EXPECT_EQ(kvltest::ReadFileBytes(data_name), "0123456789abcdef");
}

// The journal left behind is longer than the change under way: the record
// that follows the valid ones is whole, of the same shape and CRC-correct for
// its own (older) generation. Put back, it would overwrite bytes 10..11 with
// what they held two changes ago.
TEST_F(TableJournalTest, StaleRecordsAfterTheValidOnesAreIgnored) {
  journal.Bytes(data, 0, reinterpret_cast<const std::uint8_t*>("01"), 2);
  journal.Bytes(data, 10, reinterpret_cast<const std::uint8_t*>("ab"), 2);
  journal.Commit();
  journal.Bytes(data, 0, reinterpret_cast<const std::uint8_t*>("01"), 2);
  Crash();
  const std::string left = kvltest::ReadFileBytes(journal_name);
  ASSERT_EQ(left, Header(1, 2) + BytesRecord(0, 0, "01", 2) + BytesRecord(0, 10, "ab", 1));

  kvltest::WriteFileBytes(data_name, "XY23456789ZZcdef");  // the crashed change's writes
  EXPECT_TRUE(TTableJournal::Pending(journal_name));
  EXPECT_EQ(Recover(), TTableJournal::TOutcome::kRestored);
  EXPECT_EQ(kvltest::ReadFileBytes(data_name), "0123456789ZZcdef");
  EXPECT_FALSE(TTableJournal::Pending(journal_name));
}

// A table of journals as a crash or an older program leaves them: which are
// put back and what the data file holds afterwards.
TEST_F(TableJournalTest, WhatIsPutBack) {
  data.Close();
  journal.Close();
  const std::string v1_header = [] {
    std::string h = std::string("RZJOURNL") + LE32(1);
    return h + LE32(Crc(h));
  }();
  const struct {
    const char* what;
    std::string bytes;
    bool pending;
    const char* after;
  } cases[] = {
      {"no bytes", "", false, "XY23456789ZZcdef"},
      {"header cut short", Header(1, 7).substr(0, 20), false, "XY23456789ZZcdef"},
      {"state 0 before whole records", Header(0, 7) + BytesRecord(0, 0, "01", 7), false,
       "XY23456789ZZcdef"},
      {"header CRC wrong", Header(1, 7).substr(0, 31) + "?" + BytesRecord(0, 0, "01", 7), false,
       "XY23456789ZZcdef"},
      {"one record", Header(1, 7) + BytesRecord(0, 0, "01", 7), true, "0123456789ZZcdef"},
      {"second record cut short",
       Header(1, 7) + BytesRecord(0, 0, "01", 7) + BytesRecord(0, 10, "ab", 7).substr(0, 21), true,
       "0123456789ZZcdef"},
      {"record of the next generation", Header(1, 7) + BytesRecord(0, 0, "01", 8), true,
       "XY23456789ZZcdef"},
      {"version 1",
       v1_header + BytesRecord(0, 10, "ab", 0).substr(0, 16) +
           LE32(Crc("ab", Crc(BytesRecord(0, 10, "ab", 0).substr(0, 16)))) + "ab",
       true, "XY23456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::WriteFileBytes(data_name, "XY23456789ZZcdef");
    kvltest::WriteFileBytes(journal_name, c.bytes);
    EXPECT_EQ(TTableJournal::Pending(journal_name), c.pending);
    data.Open();
    Recover();
    data.Close();
    EXPECT_EQ(kvltest::ReadFileBytes(data_name), c.after);
    EXPECT_FALSE(TTableJournal::Pending(journal_name));
  }
  data.Open();
}

// A shared table's flush gathers its writes and journals only the bytes they
// change. Over many random flushes (overwrites that change a few bytes or
// many, overlapping writes, appends, a cut, reads in between that must see
// the gathered writes, a journal longer than its change from the flushes
// before), the file after the flush is what the writes made, and putting back
// the journal (after a crash, from disk) or rolling back (in memory) gives
// the file as it was, byte for byte.
TEST(WriteJournalBatch, PuttingBackGivesTheOldFileOverManyRandomFlushes) {
  std::mt19937 rng(20261213);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  kvltest::TempDir dir;
  const std::string name = dir.File("R.DAT");
  const std::string journal_name = dir.File("R.JNL");
  std::string original(pick(2000, 9000), '\0');
  for (char& c : original) c = static_cast<char>(pick(0, 3));
  kvltest::WriteFileBytes(name, original);
  TFileList list;
  TFileHandler file(name, &list);
  file.Open();
  const std::string names[] = {name};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool crash = round % 3 != 0;
    TTableJournal disk;
    disk.Setup(journal_name, &list, "R", dir.path());
    disk.Register(&file, TTableJournal::kDataFile);
    disk.SetDurable(round % 7 == 0);
    TWriteJournal journal;
    journal.SetDisk(&disk);
    file.SetJournal(&journal);
    std::string model = original;
    if (pick(0, 1) == 1) {  // regions read under the lock: known without a read
      std::string known(pick(1, 600), '\0');
      const std::size_t at = pick(0, model.size() - known.size());
      file.ReadAt(at, known.data(), known.size());
    }
    journal.BeginBatch();
    bool wrote = false;
    for (int w = static_cast<int>(pick(1, 12)); w > 0; --w) {
      const std::size_t kind = pick(0, 9);
      wrote = wrote || kind != 1;
      if (kind == 0) {  // a cut
        const std::size_t at = pick(model.size() / 2, model.size());
        file.Truncate(at);
        model.resize(at);
      } else if (kind == 1) {  // a read of what was gathered so far
        const std::size_t at = pick(0, model.size() - 1);
        std::string got(pick(1, model.size() - at), '\0');
        file.ReadAt(at, got.data(), got.size());
        EXPECT_EQ(got, model.substr(at, got.size()));
      } else {
        const std::size_t at = pick(0, model.size() + 50);
        const std::size_t count = pick(1, 4096);
        if (model.size() < at + count) model.resize(at + count, '\0');
        std::string bytes = model.substr(at, count);
        const std::size_t changes = kind < 5 ? pick(1, 4) : pick(1, count);
        for (std::size_t i = 0; i < changes; ++i)
          bytes[pick(0, count - 1)] = static_cast<char>(pick(0, 255));
        file.WriteAt(at, bytes.data(), bytes.size());
        model.replace(at, count, bytes);
      }
    }
    journal.EndBatch();
    EXPECT_EQ(kvltest::ReadFileBytes(name), model);
    file.SetJournal(nullptr);
    if (crash) {
      disk.Close();  // the program dies here: the journal stays
      // Nothing written: no journal (the last round's commit left its witness).
      EXPECT_EQ(TTableJournal::Pending(journal_name, names), wrote);
      TFileHandler* const files[3] = {&file, nullptr, nullptr};
      EXPECT_EQ(TTableJournal::Recover(journal_name, &list, files, false),
                wrote ? TTableJournal::TOutcome::kRestored : TTableJournal::TOutcome::kNothing);
    } else {
      EXPECT_TRUE(journal.RollBack());
    }
    EXPECT_EQ(kvltest::ReadFileBytes(name), original);
    EXPECT_FALSE(TTableJournal::Pending(journal_name, names));
    if (!crash) {  // a committed flush leaves stale records for the next
      file.SetJournal(&journal);
      journal.BeginBatch();
      const std::size_t at = pick(0, original.size() - 10);
      original.replace(at, 10, std::string(10, static_cast<char>(pick(0, 255))));
      file.WriteAt(at, original.data() + at, 10);
      journal.Commit();
      file.SetJournal(nullptr);
      EXPECT_EQ(kvltest::ReadFileBytes(name), original);
    }
    disk.Close();
  }
  file.Close();
}

// A commit in one batch of random writes (overwrites of a few bytes or many,
// overlapping ones, writes past the end, cuts, sometimes a read that makes
// the writes so far), killed at its k-th write for every k: a write cut at a
// page boundary of the file, nothing after it. The next opener finds the file
// as it was or as the commit made it, never between; and most of the commits
// go with a witness.
TEST(WriteJournalBatch, AWitnessedCommitKilledAtAnyWriteIsWholeOrNotAtAll) {
  std::mt19937 rng(20261214);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  kvltest::TempDir dir;
  const std::string name = dir.File("R.DAT");
  const std::string journal_name = dir.File("R.JNL");
  const std::string names[] = {name};
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  int witnessed = 0, crashes = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    std::string original(pick(2000, 14000), '\0');
    for (char& c : original) c = static_cast<char>(pick(0, 3));
    struct TWrite {
      int Kind;  // 0 a cut, 1 a read, 2 a write
      std::size_t At;
      std::string Bytes;
    };
    std::vector<TWrite> writes;
    std::string model = original;
    for (int w = static_cast<int>(pick(1, 8)); w > 0; --w) {
      const std::size_t kind = pick(0, 11);
      if (kind == 0) {
        const std::size_t at = pick(model.size() / 2, model.size());
        writes.push_back({0, at, {}});
        model.resize(at);
      } else if (kind == 1) {
        writes.push_back({1, pick(0, model.size() - 1), {}});
      } else {
        const std::size_t at = kind < 4 ? pick(0, model.size() + 50) : pick(0, model.size() - 1);
        const std::size_t count = pick(1, kind < 6 ? 9000 : 64);
        if (model.size() < at + count) model.resize(at + count, '\0');
        std::string bytes = model.substr(at, count);
        for (std::size_t i = pick(1, 6); i > 0; --i)
          bytes[pick(0, count - 1)] = static_cast<char>(pick(0, 3));
        model.replace(at, count, bytes);
        writes.push_back({2, at, bytes});
      }
    }
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      kvltest::WriteFileBytes(name, original);
      std::remove(journal_name.c_str());
      fs.CrashAtWrite(k, "R.", true);
      {
        TFileList list;
        TFileHandler file(name, &list);
        file.Open();
        TTableJournal disk;
        disk.Setup(journal_name, &list, "R", dir.path());
        disk.Register(&file, TTableJournal::kDataFile);
        TWriteJournal journal;
        journal.SetDisk(&disk);
        file.SetJournal(&journal);
        try {
          journal.BeginBatch();
          for (const TWrite& w : writes) {
            if (w.Kind == 0) {
              file.Truncate(w.At);
            } else if (w.Kind == 1) {
              char byte;
              file.ReadAt(w.At, &byte, 1, true);
            } else {
              file.WriteAt(w.At, w.Bytes.data(), w.Bytes.size());
            }
          }
          journal.Commit();
        } catch (const ERIZODAEngineError&) {
        }
        file.SetJournal(nullptr);
        // The program dies here: nothing more reaches the files.
        try {
          file.Close();
        } catch (const ERIZODAEngineError&) {
        }
      }
      const bool crashed = fs.Crashed();
      fs.ClearFaults();
      if (!crashed && platform::FileExists(journal_name)) {
        const std::string left = kvltest::ReadFileBytes(journal_name);
        if (left.size() > 12 && left[12] == 2) ++witnessed;
      }
      const bool pending = TTableJournal::Pending(journal_name, names);
      {
        TFileList list;
        TFileHandler file(name, &list);
        file.Open();
        TFileHandler* const files[3] = {&file, nullptr, nullptr};
        EXPECT_EQ(TTableJournal::Recover(journal_name, &list, files, false) ==
                      TTableJournal::TOutcome::kRestored,
                  pending);
        file.Close();
      }
      const std::string now = kvltest::ReadFileBytes(name);
      if (!crashed) {
        EXPECT_EQ(now, model);
        break;
      }
      ++crashes;
      EXPECT_TRUE(now == original || now == model);
      if (k == 1) {
        EXPECT_EQ(now, original);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(witnessed, 40);
  std::printf("[ figures  ] %d crashes, %d of 120 commits witnessed\n", crashes, witnessed);
}

// The rollback in memory keeps only the runs a gathered write changes. Over
// random changes of three files (writes before the batch, journalled one by
// one; ranges told as known in adjacent pieces, as a writer tells the pages
// it wrote; overwrites of a few bytes or many, a range written again,
// extensions, cuts; changes large enough to be made in parts; reads that make
// the writes so far), rolling back leaves every file as it was, byte for
// byte, and so does putting back the journal after a crash.
TEST(WriteJournalBatch, RollingBackChangedRunsGivesEveryFileBackOverRandomChanges) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  kvltest::TempDir dir;
  const std::string journal_name = dir.File("M.JNL");
  const std::string names[] = {dir.File("M.DAT"), dir.File("M.IDX"), dir.File("M.BLB")};
  std::string original[3];
  TFileList list;
  std::vector<std::unique_ptr<TFileHandler>> files;
  for (std::size_t f = 0; f < 3; ++f) {
    original[f].assign(pick(1000, f == 2 ? 400000 : 20000), '\0');
    for (char& c : original[f]) c = static_cast<char>(pick(0, 3));
    kvltest::WriteFileBytes(names[f], original[f]);
    files.push_back(std::make_unique<TFileHandler>(names[f], &list));
    files.back()->Open();
  }
  int parts = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool crash = round % 4 == 1;
    TTableJournal disk;
    disk.Setup(journal_name, &list, "M", dir.path());
    for (std::size_t f = 0; f < 3; ++f) disk.Register(files[f].get(), static_cast<std::uint8_t>(f));
    TWriteJournal journal;
    journal.SetDisk(&disk);
    std::string model[3] = {original[0], original[1], original[2]};
    for (auto& file : files) file->SetJournal(&journal);
    // A random write of file `f` whose bytes are mostly what it holds.
    const auto write = [&](std::size_t f, bool big) {
      std::string& m = model[f];
      const std::size_t at = pick(0, m.size() + 30);
      const std::size_t count = big ? pick(500000, 1100000) : pick(1, 9000);
      if (m.size() < at + count) m.resize(at + count, '\0');
      std::string bytes = m.substr(at, count);
      for (std::size_t i = pick(1, pick(0, 1) == 0 ? 5 : count); i > 0; --i)
        bytes[pick(0, count - 1)] = static_cast<char>(pick(0, 255));
      files[f]->WriteAt(at, bytes.data(), bytes.size());
      m.replace(at, count, bytes);
    };
    for (std::size_t w = pick(0, 2); w > 0; --w) write(pick(0, 2), false);
    for (std::size_t k = pick(0, 3); k > 0; --k) {
      // Adjacent pieces of one file told as known, the way a page run's
      // images are.
      const std::size_t f = pick(0, 2);
      std::size_t at = pick(0, model[f].size() - 1);
      for (std::size_t p = pick(1, 4); p > 0 && at < model[f].size(); --p) {
        const std::size_t n = std::min(pick(1, 3000), model[f].size() - at);
        journal.Observe(*files[f], at, model[f].data() + at, n);
        at += n;
      }
    }
    journal.BeginBatch();
    std::size_t repeat_f = 3, repeat_at = 0;
    std::string repeat;
    bool large = false;
    for (int w = static_cast<int>(pick(1, 14)); w > 0; --w) {
      const std::size_t kind = pick(0, 19);
      const std::size_t f = pick(0, 2);
      std::string& m = model[f];
      if (kind == 0) {
        const std::size_t at = pick(m.size() / 2, m.size());
        files[f]->Truncate(at);
        m.resize(at);
      } else if (kind == 1 && !m.empty()) {
        const std::size_t at = pick(0, m.size() - 1);
        std::string got(pick(1, std::min<std::size_t>(m.size() - at, 5000)), '\0');
        files[f]->ReadAt(at, got.data(), got.size());
        EXPECT_EQ(got, m.substr(at, got.size()));
      } else if (kind == 2 && repeat_f < 3 && repeat_at + repeat.size() <= model[repeat_f].size()) {
        // The same range again, other bytes changed.
        for (std::size_t i = pick(1, 4); i > 0; --i)
          repeat[pick(0, repeat.size() - 1)] = static_cast<char>(pick(0, 255));
        files[repeat_f]->WriteAt(repeat_at, repeat.data(), repeat.size());
        model[repeat_f].replace(repeat_at, repeat.size(), repeat);
      } else if (kind == 3 && f == 2) {
        write(f, true);  // past the limit of one part
        large = true;
      } else {
        write(f, false);
        if (!m.empty()) {
          repeat_f = f;
          repeat_at = pick(0, m.size() - 1);
          repeat = m.substr(repeat_at, pick(1, std::min<std::size_t>(m.size() - repeat_at, 4096)));
        }
      }
    }
    journal.EndBatch();
    for (std::size_t f = 0; f < 3; ++f) EXPECT_EQ(kvltest::ReadFileBytes(names[f]), model[f]);
    if (large) ++parts;
    for (auto& file : files) file->SetJournal(nullptr);
    if (crash) {
      disk.Close();
      TFileHandler* const handlers[3] = {files[0].get(), files[1].get(), files[2].get()};
      TTableJournal::Recover(journal_name, &list, handlers, false);
    } else {
      EXPECT_TRUE(journal.RollBack());
    }
    for (std::size_t f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(kvltest::ReadFileBytes(names[f]), original[f]);
    }
    disk.Close();
    if (::testing::Test::HasFailure()) break;
  }
  for (auto& file : files) file->Close();
  EXPECT_GT(parts, 5);
}

}  // namespace
}  // namespace rizoda
