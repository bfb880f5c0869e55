/*
 * Keeps one process-wide hook behind a mutex. Setting swaps the stored pointer under the lock;
 * each pause copies it under the lock and calls it outside, so a concurrent swap cannot destroy a
 * hook that is running.
 */
#include "engine/table/lock_wait.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/sleep.h"

namespace rizoda {
namespace {

std::mutex gHookMutex;
std::shared_ptr<const TLockWaitHook> gHook;

}  // namespace

TLockWaitHook SetLockWaitHook(TLockWaitHook hook) {
  auto next = hook ? std::make_shared<const TLockWaitHook>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> guard(gHookMutex);
  std::shared_ptr<const TLockWaitHook> previous = std::exchange(gHook, std::move(next));
  return previous ? *previous : TLockWaitHook();
}

void LockWaitPause(int milliseconds) {
  std::shared_ptr<const TLockWaitHook> hook;
  {
    std::lock_guard<std::mutex> guard(gHookMutex);
    hook = gHook;
  }
  // Anything the hook throws is swallowed, so the sleep still happens.
  if (hook) {
    try {
      (*hook)();
    } catch (...) {
      // The lock protocol goes on whatever the program's display did.
    }
  }
  platform::Sleep(milliseconds);
}

}  // namespace rizoda
