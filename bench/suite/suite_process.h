// Running one side of a workload in a process of its own, so that its peak
// memory is its own and nothing it leaves behind (caches, heap, open files)
// colours the next one.
//
// A workload body runs in a forked child. It prepares untimed, times its
// work with a `TStopwatch`, and returns a `TSideResult`; the child measures
// its own resident-set high-water mark from the moment it was forked (the
// kernel's peak is reset at the start) and sends everything back through a
// pipe. Grandchildren (the two inserting programs, the export tools) are
// measured by the body itself with `WaitChild` and reported in
// `ExtraPeakKb`.
//
// Not thread-safe; the suite runs one workload at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvlbench {

// What one side (engine or SQLite) of one workload measured.
struct TSideResult {
  // Seconds of the timed part.
  double Seconds = 0;
  // The peak resident set added while the body ran, in KiB (the child's own
  // high-water mark above what it had when forked, or the largest of the
  // processes it started).
  std::int64_t PeakKb = 0;
  // Set by the body for processes it started: their largest peak in KiB.
  std::int64_t ExtraPeakKb = 0;
  // A value both sides must agree on (a record count, a sum of keys); 0 is
  // not compared.
  std::int64_t Check = 0;
  // Empty when the work ran; otherwise why it could not (shown as "not
  // available" for work the engine does not offer yet, or as a failure).
  std::string Unavailable;
  std::string Failure;
};

// Accumulates time only between Start and Stop (several spans allowed).
class TStopwatch {
 public:
  void Start() { FStart = std::chrono::steady_clock::now(); }
  void Stop() {
    FTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }
  double Seconds() const { return FTotal; }

 private:
  std::chrono::steady_clock::time_point FStart;
  double FTotal = 0;
};

// Runs `body` in a forked child and returns what it reported. A body that
// throws reports the exception's text as a failure; a child that dies
// reports its signal.
TSideResult RunInChild(const std::function<TSideResult()>& body);

// Forks a child that runs `body` and _exits with its result (1 on an
// exception, the text written to stderr).
pid_t StartChild(const std::function<int()>& body);

// Forks and executes `argv` with standard output sent to `out_path`.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& out_path);

// Waits for `pid`; returns its exit status (128 + signal when killed) and
// adds its peak resident set in KiB to `peak_kb` by maximum.
int WaitChild(pid_t pid, std::int64_t& peak_kb);

// Resets this process's resident-set high-water mark to its current size
// (false where the kernel cannot) and reads the high-water mark and current
// size, in KiB.
bool ResetPeakRss();
std::int64_t PeakRssKb();
std::int64_t CurrentRssKb();

}  // namespace kvlbench
