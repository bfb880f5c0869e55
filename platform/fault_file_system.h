// A file system for tests: it passes every call to another file system (the
// real one by default), counts and records the calls, and makes chosen calls
// fail, so that every layer above can test its error paths.
//
//   platform::TFaultInjectingFileSystem fs;
//   platform::TScopedFileSystem use(fs);           // process-wide while in scope
//   fs.FailNth(platform::TFsOp::kWrite, 2, ENOSPC, ".IDX");  // 2nd write to an .IDX file
//   ... run the operation, expect its engine error ...
//   EXPECT_EQ(fs.Count(platform::TFsOp::kRead), 3);
//
// Only files opened while the wrapper is installed go through it. Faults count
// the matching calls from the moment they are added. The wrapper is
// thread-safe; files it opened stay usable after it is destroyed (they keep its
// shared state alive).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// The calls that can be counted and made to fail.
enum class TFsOp : std::uint8_t {
  kOpen,  // TFileSystem::Open, with and without Create
  kStat,
  kDelete,
  kRename,
  kRead,
  kWrite,
  kTruncate,
  kSync,
  kSize,
  kLock,
  kUnlock,
  kClose,
};
inline constexpr int kFsOpCount = 12;

// One call as it was made.
struct TFsCall {
  TFsOp Op = TFsOp::kOpen;
  std::string Path;          // the file's path (for Rename: the source)
  std::uint64_t Offset = 0;  // reads, writes, locks; new size for Truncate
  std::uint64_t Length = 0;  // bytes asked (reads, writes), range length (locks)
  std::size_t Done = 0;      // bytes moved (reads, writes)
  int Error = 0;             // what the call returned
};

// A fault: the Nth call of `Op` (1-based, counted among the calls that match
// `PathContains` since the fault was added) fails with `Error`. With `Sticky`
// every matching call from the Nth on fails. For reads and writes `ShortBytes`
// (when set) moves only that many bytes before the call returns `Error`, which
// may then be 0 for a short transfer without an error. A failed Close still
// closes the file.
struct TFault {
  static constexpr std::size_t kNotShort = static_cast<std::size_t>(-1);

  TFsOp Op = TFsOp::kWrite;
  int Nth = 1;
  int Error = EIO;
  std::size_t ShortBytes = kNotShort;
  bool Sticky = false;
  std::string PathContains;
};

class TFaultInjectingFileSystem final : public TFileSystem {
 public:
  // `base` must outlive this object and every file opened through it.
  explicit TFaultInjectingFileSystem(TFileSystem& base = DefaultFileSystem());
  ~TFaultInjectingFileSystem() override;
  TFaultInjectingFileSystem(const TFaultInjectingFileSystem&) = delete;
  TFaultInjectingFileSystem& operator=(const TFaultInjectingFileSystem&) = delete;

  void AddFault(TFault fault);
  // The nth call of `op` on a path containing `path_contains` fails with `error`.
  void FailNth(TFsOp op, int nth, int error, std::string path_contains = {});
  // Every call of `op` from the nth on fails with `error`.
  void FailFrom(TFsOp op, int nth, int error, std::string path_contains = {});
  // The nth write writes only `bytes` bytes and reports no error.
  void ShortWriteNth(int nth, std::size_t bytes, std::string path_contains = {});
  // The nth read reads only `bytes` bytes and reports no error.
  void ShortReadNth(int nth, std::size_t bytes, std::string path_contains = {});
  // A crash: the nth write to a path containing `path_contains` comes back
  // torn (half of it written, EIO), and from then on every write,
  // truncation, flush, creation, deletion and renaming fails with EIO, so
  // that nothing after the crash reaches the files. Reads and locks go on
  // (what the next program sees). ClearFaults ends it. `at_page`: torn as a
  // killed process tears it: the whole 4096-byte pages of the file before
  // the write's middle reach it, nothing of the page holding the middle.
  void CrashAtWrite(int nth, std::string path_contains = {}, bool at_page = false);
  // Whether the armed crash has come.
  bool Crashed() const;
  // Removes every fault and the crash.
  void ClearFaults();

  // Calls of `op` since construction or the last ResetCalls.
  int Count(TFsOp op) const;
  // The calls made since construction or the last ResetCalls, in order; only
  // those of `op` in the second form.
  std::vector<TFsCall> Calls() const;
  std::vector<TFsCall> Calls(TFsOp op) const;
  void ResetCalls();

  int Open(const std::string& path, const TOpenOptions& options,
           std::unique_ptr<TOsFile>* file) override;
  int Stat(const std::string& path, TFileInfo* info) override;
  // Opening a directory is no call of its own (it changes nothing and reads
  // nothing); a lookup in it is a Stat of the joined path.
  int OpenDirectory(const std::string& path, std::unique_ptr<TOsDirectory>* directory) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;

  struct TState;

 private:
  TFileSystem& FBase;
  std::shared_ptr<TState> FState;
};

}  // namespace platform
