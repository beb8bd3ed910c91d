/*
 * Reads the system tick count and stretches sleeps to whole clock ticks.
 */
#include "libqxwin32/QXWin32TimeUtils.h"

#include <windows.h>

namespace quarnix {

uint32_t QXWin32GetTickCount()
{
    // Truncation makes the value wrap after about 49.7 days; unsigned subtraction still gives
    // correct shorter intervals.
    return static_cast<uint32_t>(::GetTickCount64());
}

uint32_t QXWin32TimerResolution100ns()
{
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) {
        return 10000u;
    }
    return static_cast<uint32_t>(increment);
}

uint32_t QXWin32RoundUpToTimerResolution(uint32_t milliseconds, uint32_t resolution100ns)
{
    if (milliseconds == 0 || resolution100ns == 0) {
        return milliseconds;
    }
    // Computed in 64 bits because the product can exceed 32. With a tick of 156250, 20 ms is
    // 200000 units, hence 2 ticks or 312500 units, which rounds up to 32 ms.
    const uint64_t requested = static_cast<uint64_t>(milliseconds) * 10000u;
    const uint64_t ticks = (requested + resolution100ns - 1) / resolution100ns;
    const uint64_t roundedMs = (ticks * resolution100ns + 9999u) / 10000u;
    return roundedMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(roundedMs);
}

QXSTATUS QXWin32Sleep(unsigned int milliseconds)
{
    ::Sleep(QXWin32RoundUpToTimerResolution(milliseconds, QXWin32TimerResolution100ns()));
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
