/*
 * Supplies the time and the ids for log messages and brings logging up in a fixed order: filler,
 * module name, start. A failed name lookup ends the sequence before the start, but the filler
 * stays installed.
 */
#include "libqxlinux/QXLoggingLinux.h"

#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "libqxlinux/QXLinuxModuleFileName.h"
#include "libqxrt/qxrt_debug.h"
#include "libqxtb/QXLogConfiguration.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

void QXLinuxFillLogMsgMetaData(QXLogMsgMetaData& meta)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
        // Seconds and nanoseconds are joined into microseconds: 12 s and 345678900 ns give
        // 12345678.
        meta.mTimestamp = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    } else {
        meta.mTimestamp = 0;
    }
    meta.mProcessID = static_cast<int64_t>(getpid());
    meta.mThreadID = static_cast<int64_t>(syscall(SYS_gettid));
}

QXSTATUS QXLinuxInitLoggingFacility(const char* /*iniFilePathAndName*/, const char* logModuleName)
{
    // First, so that messages carry the process and thread ids even when the module name
    // cannot be read below.
    QXSetLogMsgMetaDataFiller(&QXLinuxFillLogMsgMetaData);
    // A name given by the caller avoids the /proc lookup, and with it the only early return.
    if (logModuleName != nullptr) {
        QXSetLogModuleName(logModuleName);
    } else {
        QXLinuxModuleFileName module;
        const QXSTATUS st = module.InitWithProcessId(getpid());
        if (st != QXSTATUS_SUCCESS) {
            QXOutputDebugString("ERROR: %s: Cannot get module file name, st=0x%08x.\n", __PRETTY_FUNCTION__, st);
            return st;
        }
        QXSetLogModuleName(module.BaseName().c_str());
    }
    QXLogConfiguration config;
    return QXStartLogging(&config);
}

} // namespace quarnix
