/*
 * Reads the monotonic clock as a 32-bit millisecond count and sleeps for millisecond counts,
 * logging any failure.
 */
#include "libqxposix/QXPosixTimeUtils.h"

#include <cerrno>

#include "libqxtb/QXLogging.h"

namespace quarnix {

// The count wraps after 2^32 ms, about 49.7 days, so measure intervals by unsigned subtraction of
// two ticks, not by comparing them.
uint32_t QXPosixGetTickCount()
{
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "clock_gettime failed, err={}", err);
        return 0;
    }
    // Unsigned arithmetic: the tick count wraps instead of overflowing.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

timespec QXPosixMillisecondsToTimespec(unsigned int milliseconds)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    // 1500 ms gives 1 s and 500000000 ns; the remainder keeps tv_nsec below the 1000000000 at
    // which nanosleep fails with EINVAL.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    return ts;
}

QXSTATUS QXPosixSleep(unsigned int milliseconds)
{
    timespec request = QXPosixMillisecondsToTimespec(milliseconds);
    if (::nanosleep(&request, nullptr) != 0) {
        // Saved first, since logging may change errno.
        int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "nanosleep failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
