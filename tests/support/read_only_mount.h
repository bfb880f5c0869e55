// A directory made read-only the way an installed program's directory is, for
// root too: a read-only bind mount of the directory over itself, in a mount
// namespace of a forked child's own, so that nothing outside the child sees
// it and nothing is left mounted when the child ends. (chmod does not stop
// root, whom CI runs as.)
#pragma once

#include <functional>
#include <string>

namespace kvltest {

// What RunWithReadOnlyDir returns when the system does not let the test make
// the mount (no privilege for a mount namespace); the caller skips.
inline constexpr int kReadOnlyMountUnavailable = 77;

// Forks; the child mounts `dir` (a UTF-8 path) read-only over itself, runs
// `body` and exits with its result (1 when it throws). Returns that result.
int RunWithReadOnlyDir(const std::string& dir, const std::function<int()>& body);

// The same mount for the calling thread itself, for tests that need the
// program's windows (which a forked child cannot show): the thread moves to a
// mount namespace of its own (once; other threads of the process keep seeing
// the directory writable), mounts `dir` read-only over itself and unmounts it
// when the object goes away. Programs the thread starts see the mount too.
class TScopedReadOnlyDir {
 public:
  explicit TScopedReadOnlyDir(const std::string& dir);
  ~TScopedReadOnlyDir();
  TScopedReadOnlyDir(const TScopedReadOnlyDir&) = delete;
  TScopedReadOnlyDir& operator=(const TScopedReadOnlyDir&) = delete;

  // False when the system did not let the test make the mount (skip).
  bool Mounted() const { return FMounted; }

 private:
  std::string FDir;
  bool FMounted = false;
};

}  // namespace kvltest
