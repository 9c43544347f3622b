// The clock the network code reads: the system's monotonic clock in
// milliseconds, behind a function pointer so that tests can drive time by
// hand (a handshake timeout is then a number, not a five-second wait).
#pragma once

#include <time.h>

#include <cstdint>

// Milliseconds on some clock that only moves forwards.
using ktr_clock_fn = int64_t (*)(void* context);

// CLOCK_MONOTONIC: seconds * 1000 + nanoseconds / 1000000.
inline int64_t ktr_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline int64_t ktr_monotonic_clock(void* /*context*/) { return ktr_monotonic_ms(); }
