/*
 * Guards that save process state when built and restore it when destroyed (an environment
 * variable's value or its absence, and the current directory), plus a polling wait bounded by a
 * deadline.
 */
#include "tests/support/scoped_env.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kvltest {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : FName(std::move(name)) {
  // Copied before the change, since setenv or unsetenv may invalidate the pointer getenv returned;
  // an empty FOld makes the destructor unset the variable.
  if (const char* old = std::getenv(FName.c_str())) FOld = old;
  if (value) {
    ::setenv(FName.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (FOld) {
    ::setenv(FName.c_str(), FOld->c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  char* old = ::getcwd(nullptr, 0);
  if (old == nullptr) throw std::runtime_error("getcwd failed");
  FOld = old;
  std::free(old);
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  (void)!::chdir(FOld.c_str());
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    // Past the deadline the condition is tried once more, so a success during the last sleep still
    // returns true.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kvltest
