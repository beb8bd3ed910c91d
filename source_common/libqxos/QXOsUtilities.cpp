#include "libqxos/QXOsUtilities.h"

#include "libqxposix/QXPosixTimeUtils.h"
#include "libqxposix/QXPosixUtils.h"

namespace quarnix {

int QXOsKbHit()
{
    return QXPosixKbHit();
}

int QXOsGetCh()
{
    return QXPosixGetCh();
}

uint32_t QXOsGetTickCount()
{
    return QXPosixGetTickCount();
}

QXSTATUS QXOsSleep(unsigned int milliseconds)
{
    return QXPosixSleep(milliseconds);
}

} // namespace quarnix
