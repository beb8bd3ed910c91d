// The one clock of the device library: monotonic, in microseconds, for deadlines and pauses.
#pragma once

#include <time.h>

#include <cstdint>

namespace zmt {

inline int64_t MonotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline int64_t MonotonicMs()
{
    return MonotonicUs() / 1000;
}

} // namespace zmt
