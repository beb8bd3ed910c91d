#include "libqxwin/QXLoggingWin32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "libqxrt/qxrt_debug.h"
#include "libqxtb/QXLogConfiguration.h"
#include "libqxtb/QXLogging.h"
#include "libqxwin/QXWin32ModuleFileName.h"

namespace quarnix {

void QXWin32FillLogMsgMetaData(QXLogMsgMetaData& meta)
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    if (::QueryPerformanceCounter(&counter) && ::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
        const int64_t whole = counter.QuadPart / frequency.QuadPart;
        const int64_t rest = counter.QuadPart % frequency.QuadPart;
        meta.mTimestamp = whole * 1000000 + rest * 1000000 / frequency.QuadPart;
    } else {
        meta.mTimestamp = 0;
    }
    meta.mProcessID = static_cast<int64_t>(::GetCurrentProcessId());
    meta.mThreadID = static_cast<int64_t>(::GetCurrentThreadId());
}

QXSTATUS QXWin32InitLoggingFacility(const char* /*iniFilePathAndName*/, const char* logModuleName)
{
    // The console output is the same bytes as on Linux: line ends stay "\n", as scripts and
    // the tools reading it expect, instead of the C runtime's text mode turning them into "\r\n".
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
    QXSetLogMsgMetaDataFiller(&QXWin32FillLogMsgMetaData);
    if (logModuleName != nullptr) {
        QXSetLogModuleName(logModuleName);
    } else {
        QXWin32ModuleFileName module;
        const QXSTATUS st = module.InitForThisProcess();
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
