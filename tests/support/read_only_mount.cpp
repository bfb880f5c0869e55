#include "tests/support/read_only_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include "tests/support/child_process.h"

namespace kvltest {

namespace {

// Moves the calling thread to a mount namespace of its own, with private
// propagation so that the mounts made there stay there even where "/" is a
// shared mount.
bool OwnMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool MountReadOnly(const std::string& dir) {
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
    return true;
  }
  ::umount2(dir.c_str(), MNT_DETACH);
  return false;
}

}  // namespace

int RunWithReadOnlyDir(const std::string& dir, const std::function<int()>& body) {
  ChildProcess child([&]() -> int {
    if (!OwnMountNamespace() || !MountReadOnly(dir)) return kReadOnlyMountUnavailable;
    return body();
  });
  return child.Wait();
}

TScopedReadOnlyDir::TScopedReadOnlyDir(const std::string& dir) : FDir(dir) {
  static const bool own_namespace = OwnMountNamespace();
  FMounted = own_namespace && MountReadOnly(FDir);
}

TScopedReadOnlyDir::~TScopedReadOnlyDir() {
  if (FMounted) ::umount2(FDir.c_str(), MNT_DETACH);
}

}  // namespace kvltest
