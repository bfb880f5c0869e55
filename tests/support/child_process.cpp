/*
 * Signal carries single bytes through one pipe, read after a poll with a timeout. ChildProcess
 * forks a child that runs a function and exits with its return value, while the parent reaps it
 * through Wait, which keeps the status so that later calls return the same code. A child that was
 * never reaped is killed and reaped when the object is destroyed.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace kvltest {

Signal::Signal() {
  if (pipe(FFds) != 0) throw std::runtime_error("pipe failed");
}

Signal::~Signal() {
  close(FFds[0]);
  close(FFds[1]);
}

void Signal::Send(char c) {
  if (write(FFds[1], &c, 1) != 1) std::perror("Signal::Send");
}

char Signal::Wait(int timeout_ms) {
  pollfd p{FFds[0], POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  char c = 0;
  return read(FFds[0], &c, 1) == 1 ? c : 0;
}

ChildProcess::ChildProcess(std::function<int()> body) {
  // Flushing every stdio stream before fork keeps buffered output from being written twice, once
  // by each process.
  std::fflush(nullptr);
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child process: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "child process: unknown exception\n");
    }
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors, so the child does not run the parent's
    // test cleanup.
    _exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (!FReaped) {
    kill(FPid, SIGKILL);
    Wait();
  }
}

int ChildProcess::Wait() {
  if (!FReaped) {
    // waitpid is retried until it succeeds, so an interrupted wait does not leave the child
    // unreaped.
    while (waitpid(FPid, &FStatus, 0) < 0) {
    }
    FReaped = true;
  }
  if (WIFEXITED(FStatus)) return WEXITSTATUS(FStatus);
  // A child killed by SIGKILL, as in the destructor, thus reports 137.
  if (WIFSIGNALED(FStatus)) return 128 + WTERMSIG(FStatus);
  return -1;
}

void ChildProcess::Kill(int signal) { kill(FPid, signal); }

}  // namespace kvltest
