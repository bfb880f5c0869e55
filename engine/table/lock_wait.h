// The pause of the lock retry loops, and the hook a program hangs there.
//
// A table or record lock that another program holds makes the engine retry
// (lock_layout.h: up to 32,767 times 3 ms for a table lock, LockRetryCount
// times LockWaitTime for a record lock), which can take a minute and more.
// A program with a window must meanwhile repaint and say why it waits: it
// installs a hook that every pause calls before it sleeps.
//
// The hook is process-wide (one user-interface thread waits in one engine
// call at a time). It runs inside an engine call, so it must not call the
// engine; what it throws is dropped. SetLockWaitHook and LockWaitPause may be
// called from any thread; the hook runs on the thread that waits.
#pragma once

#include <functional>

namespace rizoda {

using TLockWaitHook = std::function<void()>;

// Installs `hook` (empty: none) and returns the one it replaces.
TLockWaitHook SetLockWaitHook(TLockWaitHook hook);

// One pause of a lock retry loop: the hook, then a sleep of `milliseconds`.
void LockWaitPause(int milliseconds);

}  // namespace rizoda
