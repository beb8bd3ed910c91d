/*
 * Forwards each stop-signal call to the Windows or POSIX function with the same ending, picked at
 * compile time by one token-pasting macro, and keeps no state of its own.
 */
#include "libqxos/QXOsStopSignals.h"

#ifdef _WIN32
#include "libqxwin32/QXWin32StopSignals.h"
#define QX_OS_STOP(name) QXWin32##name
#else
#include "libqxposix/QXPosixStopSignals.h"
// QX_OS_STOP(StopRequested) becomes QXPosixStopRequested here.
#define QX_OS_STOP(name) QXPosix##name
#endif

namespace quarnix {

QXSTATUS QXOsInstallStopSignals(const QXOsStopWatchPolicy& policy)
{
    // The values are matched by position, so their order must follow the fields of the platform
    // struct on both platforms.
    const QX_OS_STOP(StopWatchPolicy)
        platformPolicy = {policy.mUnobservedStopGraceMs, policy.mUnobservedStopMessage, policy.mUnobservedStopExitCode,
                          policy.mHurryExitDelayMs,      policy.mHurryExitMessage,      policy.mHurryExitCode};
    return QX_OS_STOP(InstallStopSignals)(platformPolicy);
}

bool QXOsStopRequested()
{
    return QX_OS_STOP(StopRequested)();
}

bool QXOsHurryRequested()
{
    return QX_OS_STOP(HurryRequested)();
}

void QXOsSleepUnlessStopped(unsigned int milliseconds)
{
    QX_OS_STOP(SleepUnlessStopped)(milliseconds);
}

void QXOsUseSingleKeyInput()
{
    QX_OS_STOP(UseSingleKeyInput)();
}

void QXOsRestoreConsole()
{
    QX_OS_STOP(RestoreConsole)();
}

void QXOsResetStopRequest()
{
    QX_OS_STOP(ResetStopRequest)();
}

} // namespace quarnix
