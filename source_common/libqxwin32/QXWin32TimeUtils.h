// Millisecond ticks and sleeps on Windows. A Windows sleep lasts whole ticks of the system
// clock; the sleep asks for that whole number of ticks itself, so that a loop paced by it sees
// the same period on every pass instead of one that alternates between two tick counts.
#pragma once

#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Milliseconds since the system started (GetTickCount64), truncated to 32 bits.
uint32_t QXWin32GetTickCount();

// The system clock's tick in units of 100 ns (GetSystemTimeAdjustment; 156250 on most
// machines, 15.625 ms). Falls back to 1 ms when it cannot be read.
uint32_t QXWin32TimerResolution100ns();

// milliseconds raised to the next multiple of the tick (resolution100ns, in 100 ns units),
// itself rounded up to whole milliseconds. 0 stays 0; a resolution of 0 changes nothing.
uint32_t QXWin32RoundUpToTimerResolution(uint32_t milliseconds, uint32_t resolution100ns);

// Sleeps the given milliseconds rounded up to the timer resolution. Always succeeds.
[[nodiscard]] QXSTATUS QXWin32Sleep(unsigned int milliseconds);

} // namespace quarnix
