#include "libqxos/QXOsStopSignals.h"

#include "libqxposix/QXPosixStopSignals.h"

namespace quarnix {

QXSTATUS QXOsInstallStopSignals(const QXOsStopWatchPolicy& policy)
{
    const QXPosixStopWatchPolicy posixPolicy = {policy.mUnobservedStopGraceMs,  policy.mUnobservedStopMessage,
                                                policy.mUnobservedStopExitCode, policy.mHurryExitDelayMs,
                                                policy.mHurryExitMessage,       policy.mHurryExitCode};
    return QXPosixInstallStopSignals(posixPolicy);
}

bool QXOsStopRequested()
{
    return QXPosixStopRequested();
}

bool QXOsHurryRequested()
{
    return QXPosixHurryRequested();
}

void QXOsSleepUnlessStopped(unsigned int milliseconds)
{
    QXPosixSleepUnlessStopped(milliseconds);
}

void QXOsUseSingleKeyInput()
{
    QXPosixUseSingleKeyInput();
}

void QXOsRestoreConsole()
{
    QXPosixRestoreConsole();
}

void QXOsResetStopRequest()
{
    QXPosixResetStopRequest();
}

} // namespace quarnix
