/*
 * Wraps another file system so that tests can count, record and fail its calls. Every call on the
 * wrapper, on a file it opened or on a directory it opened goes through the shared TState: Arrive
 * first counts the call and decides whether a fault or the armed crash stops it, then the real
 * call runs (or is skipped or shortened), and Record appends the outcome. Files and directories
 * hold the TState by shared_ptr, so they keep working after the wrapper is gone. Each access to
 * the state takes its mutex; Arrive and Record lock separately.
 */
#include "platform/fault_file_system.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// Marks the torn write of a crash: half of the bytes asked reach the file.
constexpr std::size_t kTornWrite = TFault::kNotShort - 1;
// The torn write of a killed process: the pages before the one holding the
// write's middle byte reach the file (the system copies a write page by
// page, whole pages of the file; within a page it is whole or not begun).
constexpr std::size_t kTornAtPage = TFault::kNotShort - 2;
// Page size for the kTornAtPage tear; offsets are rounded down to a multiple of it.
constexpr std::uint64_t kTearPage = 4096;

// Shared by the wrapper and every file and directory it hands out. Counts and Calls record what
// happened, and Faults and the Crash fields decide what happens next.
struct TFaultInjectingFileSystem::TState {
  struct TArmedFault {
    TFault Fault;
    // Matching calls this fault has seen since it was added. ResetCalls does not clear it.
    int Seen = 0;
    // Set once a non-sticky fault has fired; a spent fault sees no more calls.
    bool Spent = false;
  };

  mutable std::mutex Lock;
  std::vector<TArmedFault> Faults;
  std::vector<TFsCall> Calls;
  // Indexed by the TFsOp value; the array length comes from kFsOpCount, so a new operation must
  // also raise that count.
  std::array<int, kFsOpCount> Counts{};
  // The crash (CrashAtWrite): the write that meets it, counted among the
  // writes to matching paths, and whether it has come.
  int CrashWrite = 0;
  int CrashSeen = 0;
  std::string CrashPath;
  bool Crashed = false;
  bool CrashAtPage = false;

  // Whether a call of `op` on `path` is one the crash stops; the write that
  // meets it comes back torn (half of it written).
  bool Stopped(TFsOp op, const std::string& path, bool* torn) {
    // CrashWrite of 0 means no crash is armed; ClearFaults sets it back to 0.
    if (CrashWrite == 0) return false;
    // Only writes to matching paths advance CrashSeen, and only until the crash comes. With nth 3,
    // the third matching write is torn and sets Crashed.
    if (!Crashed && op == TFsOp::kWrite &&
        (CrashPath.empty() || path.find(CrashPath) != std::string::npos) &&
        ++CrashSeen >= CrashWrite) {
      Crashed = true;
      *torn = true;
      return true;
    }
    // After the crash every write, truncate, sync, delete and rename fails on any path, whatever
    // it contains. Reads, stats, size queries, locks and closes still pass. A creating Open is
    // stopped in Open, not here.
    return Crashed && (op == TFsOp::kWrite || op == TFsOp::kTruncate || op == TFsOp::kSync ||
                       op == TFsOp::kDelete || op == TFsOp::kRename);
  }

  // Counts a call and returns the fault it triggers, if any. Every armed fault
  // of the operation sees the call, so several faults count independently.
  std::optional<TFault> Arrive(TFsOp op, const std::string& path) {
    std::lock_guard guard(Lock);
    ++Counts[static_cast<int>(op)];
    std::optional<TFault> fired;
    bool torn = false;
    // The crash check comes before the fault list, so while the crash is in force the faults see
    // none of the calls it stops.
    if (Stopped(op, path, &torn)) {
      TFault crash{.Op = op, .Error = EIO};
      // The torn markers are reserved ShortBytes values that Transfer reads as "write a torn part"
      // instead of a byte count.
      if (torn) crash.ShortBytes = CrashAtPage ? kTornAtPage : kTornWrite;
      return crash;
    }
    for (TArmedFault& armed : Faults) {
      const TFault& f = armed.Fault;
      if (armed.Spent || f.Op != op) continue;
      if (!f.PathContains.empty() && path.find(f.PathContains) == std::string::npos) continue;
      ++armed.Seen;
      // When an earlier fault has already fired for this call, a later one that has reached its
      // Nth is neither fired nor spent. Its Seen keeps rising, so it fires on the next matching
      // call that no earlier fault takes.
      if (armed.Seen < f.Nth || fired) continue;
      fired = f;
      if (!f.Sticky) armed.Spent = true;
    }
    return fired;
  }

  void Record(TFsCall call) {
    std::lock_guard guard(Lock);
    Calls.push_back(std::move(call));
  }
};

namespace {

using TState = TFaultInjectingFileSystem::TState;

// Wraps one opened file. Each operation asks Arrive first; a fault replaces or shortens the call
// to the underlying file, and the outcome is recorded.
class TFaultFile final : public TOsFile {
 public:
  TFaultFile(std::shared_ptr<TState> state, std::unique_ptr<TOsFile> base)
      : FState(std::move(state)), FBase(std::move(base)) {}

  const std::string& Path() const override { return FBase->Path(); }
  bool ReadOnly() const override { return FBase->ReadOnly(); }

  TIoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    TIoResult r = Transfer(TFsOp::kRead, offset, count,
                           [&](std::size_t n) { return FBase->ReadAt(offset, buffer, n); });
    return r;
  }

  TIoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
    return Transfer(TFsOp::kWrite, offset, count,
                    [&](std::size_t n) { return FBase->WriteAt(offset, buffer, n); });
  }

  int Truncate(std::uint64_t size) override {
    return Simple(TFsOp::kTruncate, size, 0, [&] { return FBase->Truncate(size); });
  }
  int Sync() override {
    return Simple(TFsOp::kSync, 0, 0, [&] { return FBase->Sync(); });
  }
  int Size(std::uint64_t* size) override {
    return Simple(TFsOp::kSize, 0, 0, [&] { return FBase->Size(size); });
  }
  int Lock(std::uint64_t offset, std::uint64_t length) override {
    return Simple(TFsOp::kLock, offset, length, [&] { return FBase->Lock(offset, length); });
  }
  int Unlock(std::uint64_t offset, std::uint64_t length) override {
    return Simple(TFsOp::kUnlock, offset, length, [&] { return FBase->Unlock(offset, length); });
  }

  // Unlike the other operations, Close always reaches the underlying file, so a failed Close still
  // releases it and its locks; the fault only replaces the error reported.
  int Close() override {
    std::optional<TFault> fault = FState->Arrive(TFsOp::kClose, Path());
    int error = FBase->Close();
    if (fault) error = fault->Error;
    FState->Record({TFsOp::kClose, Path(), 0, 0, 0, error});
    return error;
  }

 private:
  template <typename Call>
  TIoResult Transfer(TFsOp op, std::uint64_t offset, std::size_t count, Call call) {
    std::optional<TFault> fault = FState->Arrive(op, Path());
    TIoResult r;
    if (!fault) {
      r = call(count);
    } else if (fault->ShortBytes == kTornWrite) {
      // Half of the request, rounded down, reaches the file: 9 bytes asked write 4, and EIO is
      // reported even when the base call succeeded.
      r = call(count / 2);
      r.Error = fault->Error;
    } else if (fault->ShortBytes == kTornAtPage) {
      // The page holding the middle byte: offset 5000, count 10000 gives middle 10000 and page
      // 8192, so 3192 bytes are written. With offset 100 and count 1000 the page is 0, nothing is
      // written, and only EIO comes back.
      const std::uint64_t page = (offset + count / 2) / kTearPage * kTearPage;
      if (page > offset) r = call(static_cast<std::size_t>(page - offset));
      r.Error = fault->Error;
    } else if (fault->ShortBytes != TFault::kNotShort) {
      // A short transfer keeps the base call's own error when it had one. Otherwise the fault's
      // error applies, which is 0 for the ShortWriteNth and ShortReadNth faults.
      r = call(std::min(fault->ShortBytes, count));
      if (r.Error == 0) r.Error = fault->Error;
    } else {
      r.Error = fault->Error;
    }
    // Records the bytes asked and the bytes actually moved, so a test can tell a short transfer
    // from a full one.
    FState->Record({op, Path(), offset, count, r.Bytes, r.Error});
    return r;
  }

  template <typename Call>
  int Simple(TFsOp op, std::uint64_t offset, std::uint64_t length, Call call) {
    std::optional<TFault> fault = FState->Arrive(op, Path());
    // A fault stops the underlying call entirely: a failed Truncate changes nothing and a failed
    // Lock takes no lock.
    int error = fault ? fault->Error : call();
    FState->Record({op, Path(), offset, length, 0, error});
    return error;
  }

  std::shared_ptr<TState> FState;
  std::unique_ptr<TOsFile> FBase;
};

}  // namespace

TFaultInjectingFileSystem::TFaultInjectingFileSystem(TFileSystem& base)
    : FBase(base), FState(std::make_shared<TState>()) {}

TFaultInjectingFileSystem::~TFaultInjectingFileSystem() = default;

void TFaultInjectingFileSystem::AddFault(TFault fault) {
  std::lock_guard guard(FState->Lock);
  FState->Faults.push_back({std::move(fault)});
}

void TFaultInjectingFileSystem::FailNth(TFsOp op, int nth, int error, std::string path_contains) {
  AddFault({.Op = op, .Nth = nth, .Error = error, .PathContains = std::move(path_contains)});
}

void TFaultInjectingFileSystem::FailFrom(TFsOp op, int nth, int error, std::string path_contains) {
  AddFault({.Op = op,
            .Nth = nth,
            .Error = error,
            .Sticky = true,
            .PathContains = std::move(path_contains)});
}

void TFaultInjectingFileSystem::ShortWriteNth(int nth, std::size_t bytes,
                                              std::string path_contains) {
  AddFault({.Op = TFsOp::kWrite,
            .Nth = nth,
            .Error = 0,
            .ShortBytes = bytes,
            .PathContains = std::move(path_contains)});
}

void TFaultInjectingFileSystem::ShortReadNth(int nth, std::size_t bytes,
                                             std::string path_contains) {
  AddFault({.Op = TFsOp::kRead,
            .Nth = nth,
            .Error = 0,
            .ShortBytes = bytes,
            .PathContains = std::move(path_contains)});
}

// Arming a crash resets the count and any crash that has already come, so a second call starts
// over. Faults added with AddFault are left in place.
void TFaultInjectingFileSystem::CrashAtWrite(int nth, std::string path_contains, bool at_page) {
  std::lock_guard guard(FState->Lock);
  FState->CrashAtPage = at_page;
  FState->CrashWrite = nth;
  FState->CrashSeen = 0;
  FState->CrashPath = std::move(path_contains);
  FState->Crashed = false;
}

bool TFaultInjectingFileSystem::Crashed() const {
  std::lock_guard guard(FState->Lock);
  return FState->Crashed;
}

void TFaultInjectingFileSystem::ClearFaults() {
  std::lock_guard guard(FState->Lock);
  FState->Faults.clear();
  FState->CrashWrite = 0;
  FState->CrashSeen = 0;
  FState->CrashPath.clear();
  FState->Crashed = false;
}

int TFaultInjectingFileSystem::Count(TFsOp op) const {
  std::lock_guard guard(FState->Lock);
  return FState->Counts[static_cast<int>(op)];
}

std::vector<TFsCall> TFaultInjectingFileSystem::Calls() const {
  std::lock_guard guard(FState->Lock);
  return FState->Calls;
}

std::vector<TFsCall> TFaultInjectingFileSystem::Calls(TFsOp op) const {
  std::lock_guard guard(FState->Lock);
  std::vector<TFsCall> out;
  for (const TFsCall& c : FState->Calls) {
    if (c.Op == op) out.push_back(c);
  }
  return out;
}

// Clears only the recorded calls and counters; fault progress and the crash state are kept.
void TFaultInjectingFileSystem::ResetCalls() {
  std::lock_guard guard(FState->Lock);
  FState->Calls.clear();
  FState->Counts.fill(0);
}

int TFaultInjectingFileSystem::Open(const std::string& path, const TOpenOptions& options,
                                    std::unique_ptr<TOsFile>* file) {
  // The output is cleared first, so a failing Open never leaves an old file behind.
  file->reset();
  std::optional<TFault> fault = FState->Arrive(TFsOp::kOpen, path);
  // After the crash a creating Open fails as well, because Stopped does not cover kOpen. An Open
  // without Create still works, as a later program reading the files would.
  if (!fault && options.Create && Crashed()) fault = TFault{.Op = TFsOp::kOpen, .Error = EIO};
  int error = 0;
  if (fault) {
    error = fault->Error;
  } else {
    std::unique_ptr<TOsFile> base;
    error = FBase.Open(path, options, &base);
    if (error == 0) *file = std::make_unique<TFaultFile>(FState, std::move(base));
  }
  FState->Record({TFsOp::kOpen, path, 0, 0, 0, error});
  return error;
}

int TFaultInjectingFileSystem::Stat(const std::string& path, TFileInfo* info) {
  std::optional<TFault> fault = FState->Arrive(TFsOp::kStat, path);
  int error = fault ? fault->Error : FBase.Stat(path, info);
  FState->Record({TFsOp::kStat, path, 0, 0, 0, error});
  return error;
}

namespace {

// Wraps an opened directory so that each lookup counts and can fail as a Stat of the joined path,
// which FailNth on kStat with a path filter can match.
class TFaultDirectory final : public TOsDirectory {
 public:
  TFaultDirectory(std::shared_ptr<TState> state, std::unique_ptr<TOsDirectory> base,
                  std::string path)
      : FState(std::move(state)), FBase(std::move(base)), FPath(std::move(path)) {}

  int Stat(const std::string& name, TFileInfo* info) override {
    const std::string path = FPath + "/" + name;
    std::optional<TFault> fault = FState->Arrive(TFsOp::kStat, path);
    int error = fault ? fault->Error : FBase->Stat(name, info);
    FState->Record({TFsOp::kStat, path, 0, 0, 0, error});
    return error;
  }

 private:
  std::shared_ptr<TState> FState;
  std::unique_ptr<TOsDirectory> FBase;
  std::string FPath;
};

}  // namespace

// Opening the directory itself is neither counted nor recorded and cannot be made to fail.
int TFaultInjectingFileSystem::OpenDirectory(const std::string& path,
                                             std::unique_ptr<TOsDirectory>* directory) {
  directory->reset();
  std::unique_ptr<TOsDirectory> base;
  const int error = FBase.OpenDirectory(path, &base);
  if (error == 0) *directory = std::make_unique<TFaultDirectory>(FState, std::move(base), path);
  return error;
}

int TFaultInjectingFileSystem::Delete(const std::string& path) {
  std::optional<TFault> fault = FState->Arrive(TFsOp::kDelete, path);
  int error = fault ? fault->Error : FBase.Delete(path);
  FState->Record({TFsOp::kDelete, path, 0, 0, 0, error});
  return error;
}

int TFaultInjectingFileSystem::Rename(const std::string& from, const std::string& to) {
  // Faults and the crash match on the source path; the destination is neither matched nor
  // recorded.
  std::optional<TFault> fault = FState->Arrive(TFsOp::kRename, from);
  int error = fault ? fault->Error : FBase.Rename(from, to);
  FState->Record({TFsOp::kRename, from, 0, 0, 0, error});
  return error;
}

}  // namespace platform
