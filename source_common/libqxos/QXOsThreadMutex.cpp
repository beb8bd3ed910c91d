/*
 * Creates the mutex during construction; a constructor has no status to return, so a failure is
 * only logged.
 */
#include "libqxos/QXOsThreadMutex.h"

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXOsThreadMutexAutoCreate::QXOsThreadMutexAutoCreate()
{
    const QXSTATUS st = CreateMutexObj();
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXFATAL, "CreateMutexObj() failed, err={}", qxfmt::AsStatus(st));
    }
}

} // namespace quarnix
