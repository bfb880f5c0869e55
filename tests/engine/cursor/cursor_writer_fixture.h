// Fixtures of the tests where somebody else changes the table between two
// steps of a cursor: a table of IDs (SNo auto-increment, ID integer, primary
// index on ID), and a writer that inserts, deletes and re-keys records by ID,
// either through a second cursor of this program or through a cursor of
// another program (a forked child with a session and file registry of its
// own, driven command by command through pipes, so that each change is done
// and committed before the walking cursor takes its next step).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {

inline constexpr int kIdField = 2;

inline TTableCreateDefinition IdTable() {
  TTableCreateDefinition d;
  d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "ID", kTypeInteger)};
  d.PrimaryIndex = Index({.Fields = {2}});
  return d;
}

// Changes by ID; each returns when the change is committed.
class TWriter {
 public:
  virtual ~TWriter() = default;
  // The record number (slot) the new record got.
  virtual std::int32_t Insert(std::int32_t id) = 0;
  virtual void Delete(std::int32_t id) = 0;
  virtual void Rekey(std::int32_t id, std::int32_t new_id) = 0;
};

// The changes made through one cursor on the primary index (on ID).
class TCursorChanges {
 public:
  explicit TCursorChanges(TDataCursor& cursor) : FCursor(cursor) {}

  std::int32_t Insert(std::int32_t id) {
    std::vector<std::uint8_t> r(FCursor.RecordSize(), 0);
    FCursor.InitRecord(r.data());
    FCursor.SetFieldValue(kIdField, r.data(), &id);
    FCursor.InsertRecord(r.data());
    return FCursor.CurrentRecordNo();
  }

  void Delete(std::int32_t id) {
    Find(id);
    FCursor.DeleteRecord(nullptr);
  }

  void Rekey(std::int32_t id, std::int32_t new_id) {
    Find(id);
    std::vector<std::uint8_t> r(FCursor.RecordSize(), 0);
    // The edit starts on the record as read (8708 when it differs).
    if (FCursor.GetCurrentRecord(r.data()) != 0 || FCursor.GetCurrentRecord(r.data(), true) != 0) {
      throw std::runtime_error("no record");
    }
    FCursor.SetFieldValue(kIdField, r.data(), &new_id);
    FCursor.ModifyRecord(r.data());
  }

 private:
  void Find(std::int32_t id) {
    std::vector<std::uint8_t> r(FCursor.RecordSize(), 0);
    FCursor.SetFieldValue(kIdField, r.data(), &id);
    if (!FCursor.FindKey(false, r.data(), nullptr, 0, false, 0)) {
      throw std::runtime_error("ID " + std::to_string(id) + " not found");
    }
  }

  TDataCursor& FCursor;
};

// A second cursor of this program.
class TSameProgramWriter : public TWriter {
 public:
  explicit TSameProgramWriter(std::unique_ptr<TDataCursor> cursor)
      : FCursor(std::move(cursor)), FChanges(*FCursor) {}
  std::int32_t Insert(std::int32_t id) override { return FChanges.Insert(id); }
  void Delete(std::int32_t id) override { FChanges.Delete(id); }
  void Rekey(std::int32_t id, std::int32_t new_id) override { FChanges.Rekey(id, new_id); }

 private:
  std::unique_ptr<TDataCursor> FCursor;
  TCursorChanges FChanges;
};

// Another program: a forked child serving one command at a time. A command
// is three 32-bit words (operation, ID, new ID); the answer one word (the
// slot of an insert, 0, or -1 when the change failed).
class TOtherProgramWriter : public TWriter {
 public:
  TOtherProgramWriter(const std::string& dir, const std::string& table) {
    if (pipe(FToChild.data()) != 0 || pipe(FToParent.data()) != 0) {
      throw std::runtime_error("pipe failed");
    }
    FChild =
        std::make_unique<kvltest::ChildProcess>([this, dir, table] { return Serve(dir, table); });
    close(FToChild[0]);
    close(FToParent[1]);
    FToChild[0] = FToParent[1] = -1;
  }

  ~TOtherProgramWriter() override {
    try {
      Send(kQuit, 0, 0);
    } catch (...) {
    }
    if (FChild) FChild->Wait();
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  std::int32_t Insert(std::int32_t id) override { return Call(kInsert, id, 0); }
  void Delete(std::int32_t id) override { Call(kDelete, id, 0); }
  void Rekey(std::int32_t id, std::int32_t new_id) override { Call(kRekey, id, new_id); }

 private:
  enum : std::int32_t { kQuit, kInsert, kDelete, kRekey };

  int Serve(const std::string& dir, const std::string& table) {
    close(FToChild[1]);
    close(FToParent[0]);
    TFileList registry;
    TDataSession session(&registry);
    session.Settings().TableLockRetryMs = 1;
    TDataDirectory& directory = session.OpenDirectory("DB", dir);
    TDataCursor cursor(directory);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    TCursorChanges changes(cursor);
    for (;;) {
      std::array<std::int32_t, 3> command{};
      if (!ReadAll(FToChild[0], command.data(), sizeof command)) return 2;
      if (command[0] == kQuit) break;
      std::int32_t answer = 0;
      try {
        if (command[0] == kInsert) answer = changes.Insert(command[1]);
        if (command[0] == kDelete) changes.Delete(command[1]);
        if (command[0] == kRekey) changes.Rekey(command[1], command[2]);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "other program: %s\n", e.what());
        answer = -1;
      }
      if (!WriteAll(FToParent[1], &answer, sizeof answer)) return 3;
    }
    cursor.CloseCursor(true);
    return 0;
  }

  void Send(std::int32_t op, std::int32_t id, std::int32_t new_id) {
    const std::array<std::int32_t, 3> command{op, id, new_id};
    if (!WriteAll(FToChild[1], command.data(), sizeof command)) {
      throw std::runtime_error("other program gone");
    }
  }

  std::int32_t Call(std::int32_t op, std::int32_t id, std::int32_t new_id) {
    Send(op, id, new_id);
    std::int32_t answer = 0;
    if (!ReadAll(FToParent[0], &answer, sizeof answer)) {
      throw std::runtime_error("no answer from the other program");
    }
    if (answer < 0) throw std::runtime_error("the other program's change failed");
    return answer;
  }

  static bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, 60000) <= 0) return false;
      const ssize_t n = read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::array<int, 2> FToChild{-1, -1};
  std::array<int, 2> FToParent{-1, -1};
  std::unique_ptr<kvltest::ChildProcess> FChild;
};

}  // namespace rizoda::cursortest
