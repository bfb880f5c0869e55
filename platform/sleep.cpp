/*
 * Implements the wait, the tick clock and the thread identifier with the standard library and
 * Linux system calls.
 */
#include "platform/sleep.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

void Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds become milliseconds in 64 bits. The cast below keeps only the low 32 bits, so the
  // count wraps to 0 after 2^32 ms.
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::int64_t CurrentThreadId() {
  return static_cast<std::int64_t>(syscall(SYS_gettid));
}

}  // namespace platform
