// Monotonic millisecond ticks and millisecond sleeps on POSIX.
#pragma once

#include <cstdint>
#include <ctime>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Milliseconds of the monotonic clock (seconds * 1000 + nanoseconds / 1000000), truncated to
// 32 bits. Logs the error and returns 0 if the clock cannot be read.
uint32_t QXPosixGetTickCount();

// The sleep request for a number of milliseconds: whole seconds plus the rest in nanoseconds.
timespec QXPosixMillisecondsToTimespec(unsigned int milliseconds);

// Sleeps with one nanosleep call. On failure, also when a signal interrupts the sleep, logs
// the error and returns its errno status without sleeping the rest of the time.
[[nodiscard]] QXSTATUS QXPosixSleep(unsigned int milliseconds);

} // namespace quarnix
