/*
 * Gives commands one set of stop functions over the process-wide signal and console services of
 * quarnix, adding the time limits, messages and exit codes for stops that hang, and one poll that
 * treats a signal and a key press alike.
 */
#include "mavlin/StopRequest.h"

#include <cstdlib>

#include "libqxos/QXOsStopSignals.h"
#include "libqxos/QXOsUtilities.h"

namespace {

const quarnix::QXOsStopWatchPolicy cStopWatchPolicy = {
    cUnobservedStopGraceMs,
    "Stop requested while the command was not able to stop in order; exit now.\n",
    static_cast<int>(QXSTATUS_ABORTED),
    cHurryExitDelayMs,
    "Stop did not complete in time after the second interrupt; exit now.\n",
    EXIT_FAILURE,
};

} // namespace

QXSTATUS InstallStopSignalHandlers()
{
    return quarnix::QXOsInstallStopSignals(cStopWatchPolicy);
}

bool StopRequested()
{
    return quarnix::QXOsStopRequested();
}

bool HurryRequested()
{
    return quarnix::QXOsHurryRequested();
}

bool StopOrKeyPressed()
{
    quarnix::QXOsUseSingleKeyInput();
    // The signal is checked first, so when both are pending the key stays unread in the input.
    if (StopRequested()) {
        return true;
    }
    if (quarnix::QXOsKbHit() != 0) {
        (void)quarnix::QXOsGetCh();
        return true;
    }
    return false;
}

void SleepUnlessStopped(unsigned int milliseconds)
{
    quarnix::QXOsSleepUnlessStopped(milliseconds);
}

void RestoreConsole()
{
    quarnix::QXOsRestoreConsole();
}

void ResetStopRequest()
{
    quarnix::QXOsResetStopRequest();
}
