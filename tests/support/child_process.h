// Real second programs for tests of what two programs do at once: a forked
// child runs a function and exits with its result; pipes let parent and child
// wait for each other at named points.
#pragma once

#include <sys/types.h>

#include <functional>

namespace kvltest {

// A one-way channel of single bytes between two processes.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Send(char c = '!');
  // Waits up to `timeout_ms` for a byte; returns it, or 0 on timeout or EOF.
  char Wait(int timeout_ms = 30000);

 private:
  int FFds[2];
};

class ChildProcess {
 public:
  // Forks; the child runs `body` and _exits with its result (1 when it throws).
  explicit ChildProcess(std::function<int()> body);
  // Kills (SIGKILL) and reaps a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return FPid; }
  // Waits for the child; returns its exit code, or 128 + signal number.
  int Wait();
  void Kill(int signal);

 private:
  pid_t FPid;
  bool FReaped = false;
  int FStatus = 0;
};

}  // namespace kvltest
