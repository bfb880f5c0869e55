// Scoped changes of process state for tests: an environment variable, the
// current directory; both restored when the object goes away. Waiting for a
// condition that another process brings about.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kvltest {

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Changes the current directory (a UTF-8 path) for its lifetime.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string FOld;
};

// Polls `condition` every 10 ms until it holds or `timeout_ms` has passed;
// returns its last value. For events of other processes, not for timing.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 20000);

}  // namespace kvltest
