/*
 * Runs one side of a workload in a forked child, measures the resident memory its body adds above
 * what the child inherited, and carries its TSideResult back over a pipe as one line of numbers
 * and lengths followed by two strings. RunInChild makes the round trip: the child resets the
 * kernel's high-water mark, runs the body, writes the encoded result and calls _exit, while the
 * parent reads to end of file, reaps the child with WaitChild and decodes. A report that cannot be
 * decoded becomes a failure naming the child's exit status. StartChild and StartProgram fork
 * (StartProgram also executes a program) and leave the reaping and the peak to WaitChild.
 */
#include "bench/suite/suite_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace kvlbench {

namespace {

// One field of /proc/self/status ("VmHWM:", "VmRSS:"), in KiB.
std::int64_t StatusKb(const char* field) {
  // atoll skips the spaces after the field name and stops at " kB"; a missing field gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n);
  }
  return 0;
}

// Retries after EINTR and after partial writes; any other error stops silently, leaving a short
// report that Decode refuses.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads until end of file, which comes once every write end of the pipe is closed, or until an
// error.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The report travels as one line of numbers and string lengths, then the
// two strings.
std::string Encode(const TSideResult& r) {
  // E.g. "0.012345678 2048 0 100000 0 0\n" followed by the two strings; the lengths let Decode
  // split them without any escaping.
  char head[160];
  std::snprintf(head, sizeof head, "%.9f %lld %lld %lld %zu %zu\n", r.Seconds,
                static_cast<long long>(r.PeakKb), static_cast<long long>(r.ExtraPeakKb),
                static_cast<long long>(r.Check), r.Unavailable.size(), r.Failure.size());
  return head + r.Unavailable + r.Failure;
}

bool Decode(const std::string& bytes, TSideResult& r) {
  long long peak = 0, extra = 0, check = 0;
  std::size_t unavailable = 0, failure = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "%lf %lld %lld %lld %zu %zu\n%n", &r.Seconds, &peak, &extra,
                  &check, &unavailable, &failure, &used) != 6) {
    return false;
  }
  const std::size_t at = static_cast<std::size_t>(used);
  // The total length must match exactly, so a cut or extended report is refused.
  if (bytes.size() != at + unavailable + failure) return false;
  r.PeakKb = peak;
  r.ExtraPeakKb = extra;
  r.Check = check;
  r.Unavailable = bytes.substr(at, unavailable);
  r.Failure = bytes.substr(at + unavailable, failure);
  return true;
}

}  // namespace

bool ResetPeakRss() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  // Writing "5" to clear_refs makes Linux reset the high-water mark to the current resident size.
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

std::int64_t PeakRssKb() {
  return StatusKb("VmHWM:");
}
std::int64_t CurrentRssKb() {
  return StatusKb("VmRSS:");
}

TSideResult RunInChild(const std::function<TSideResult()>& body) {
  // Flushing before the fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {.Failure = "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {.Failure = "fork failed"};
  }
  if (pid == 0) {
    ::close(fds[0]);
    TSideResult result;
    // The child starts with the parent's pages mapped; only what the body
    // adds above them counts.
    const bool reset = ResetPeakRss();
    // Read after the reset, so the later peak minus this base is what the body added.
    const std::int64_t base = CurrentRssKb();
    try {
      result = body();
    } catch (const std::exception& e) {
      result.Failure = e.what();
    } catch (...) {
      result.Failure = "unknown exception";
    }
    // Without a reset the child's own peak counts as 0, leaving only what the body reported for
    // its own processes.
    const std::int64_t own = reset ? PeakRssKb() - base : 0;
    result.PeakKb = std::max(own, result.ExtraPeakKb);
    WriteAll(fds[1], Encode(result));
    ::close(fds[1]);
    // _exit then skips the atexit handlers and static destructors copied from the parent.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed first; otherwise ReadAll would never see end of file.
  const std::string bytes = ReadAll(fds[0]);
  ::close(fds[0]);
  std::int64_t ignored = 0;
  const int status = WaitChild(pid, ignored);
  TSideResult result;
  // A child killed by signal 9 writes nothing, WaitChild returns 137, and the failure reads "ended
  // with status 137".
  if (!Decode(bytes, result)) {
    result = {};
    result.Failure = "the workload process ended with status " + std::to_string(status);
  }
  return result;
}

// Returns the pid in the parent (-1 when fork fails); the child exits with the body's code, or 1
// after printing an exception's text.
pid_t StartChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int code = 1;
  try {
    code = body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
  }
  std::fflush(nullptr);
  ::_exit(code);
}

// Builds the argument array before the fork; the child sends stdout to out_path, truncating it,
// and exits with 127 when the file cannot be opened or the program cannot be executed.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& out_path) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
  ::close(fd);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int WaitChild(pid_t pid, std::int64_t& peak_kb) {
  int status = 0;
  struct rusage usage {};
  // Retries after EINTR; any other error returns -1 with peak_kb left as it was.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  // On Linux ru_maxrss is already in KiB.
  peak_kb = std::max<std::int64_t>(peak_kb, usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace kvlbench
