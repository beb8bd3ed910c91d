// A stopwatch over the 32-bit millisecond tick count, for "once a second" work in loops.
#pragma once

#include <cstdint>

namespace quarnix {

class QXOsIntervalWatch {
public:
    // Starts an interval at the current tick count.
    QXOsIntervalWatch();

    // Restarts the interval at the current tick count.
    void BeginInterval();

    // Milliseconds since the start of the interval. The difference is taken in unsigned
    // 32-bit arithmetic, so it stays correct across one wrap of the tick count.
    uint32_t ElapsedMilliseconds() const;

    // The same two operations against a given tick count instead of the clock.
    void BeginIntervalAt(uint32_t tickCount) { mStartTime = tickCount; }
    uint32_t ElapsedMillisecondsAt(uint32_t tickCount) const { return tickCount - mStartTime; }

    // Tick count at the start of the interval.
    uint32_t StartTime() const { return mStartTime; }

private:
    uint32_t mStartTime;
};

} // namespace quarnix
