// Waiting, the tick clock and the calling thread's identifier: what the
// engine's lock retries and temporary names need from the system.
//
// Stand-ins for the Windows calls: Sleep -> std::this_thread::sleep_for,
// GetTickCount -> CLOCK_MONOTONIC in milliseconds (wrapping at 32 bits),
// GetCurrentThreadId -> gettid. All functions are thread-safe.
#pragma once

#include <cstdint>

namespace platform {

// Suspends the calling thread for at least `milliseconds` (nothing for 0 or
// less).
void Sleep(int milliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t TickCount();

// The kernel's identifier of the calling thread (positive).
std::int64_t CurrentThreadId();

}  // namespace platform
