// Makes the process see a wall clock 2 s ahead of the kernel's, as after the kernel's clock
// stepped back by 2 s while the process had already read it: time stamps the kernel puts on
// frames are then earlier than any wall-clock reading of the process. The monotonic clock is
// left alone.
#include <dlfcn.h>
#include <stddef.h>
#include <time.h>

namespace {
const time_t cAheadSeconds = 2;
}

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* ts) noexcept
{
    static int (*real)(clockid_t, struct timespec*) = nullptr;
    if (real == nullptr) {
        real = reinterpret_cast<int (*)(clockid_t, struct timespec*)>(dlsym(RTLD_NEXT, "clock_gettime"));
    }
    const int rc = real(clock, ts);
    if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        ts->tv_sec += cAheadSeconds;
    }
    return rc;
}

} // extern "C"
