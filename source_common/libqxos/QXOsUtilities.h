// Console and time helpers of the OS layer, and the timeout type shared by every wait.
//
// The QXOs names are the ones the rest of the code calls; they forward to the platform
// functions so that callers never include a platform header themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Limit of a wait in milliseconds; a negative value means "wait without limit".
typedef int32_t QXTimeoutInterval;

// The value to pass for a wait without limit (any negative value has the same meaning).
constexpr QXTimeoutInterval QXTimeoutInfinite = -1;

// Non-zero when a key press (a byte on standard input) can be read without blocking.
// Standard input at end of file or closed is not a key press.
int QXOsKbHit();

// The next character of standard input; blocks until one is available. EOF at end of input.
int QXOsGetCh();

// Milliseconds of the monotonic clock, truncated to 32 bits: wraps after about 49.7 days,
// so take differences in unsigned 32-bit arithmetic. 0 if the clock cannot be read.
uint32_t QXOsGetTickCount();

// The running program's file path; false (path unchanged) when the system cannot tell.
bool QXOsGetExecutablePath(std::string& path);

// The size of the large pages QXOsAdviseLargePages asks for; a block aligned to it and a
// multiple of it can be backed by them in full.
constexpr size_t QXOsLargePageSize = size_t{2} * 1024 * 1024;
// Asks the system to back the whole pages of [address, address + byteCount) with large pages
// when it next maps them (before the first touch): a big pool that is read all over then
// costs far fewer address translations. Only advice: where the system has no such pages, or
// refuses, nothing changes.
void QXOsAdviseLargePages(void* address, size_t byteCount);
// Sleeps the given number of milliseconds. Returns early with an errno status when the
// sleep fails or a signal interrupts it.
[[nodiscard]] QXSTATUS QXOsSleep(unsigned int milliseconds);

} // namespace quarnix
