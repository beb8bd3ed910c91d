/*
 * Answers each query with QXSTATUS_NOT_AVAILABLE and leaves the output arguments untouched, so
 * values the caller set beforehand survive; derived classes can override this.
 */
#include "libqxtb/QXLogConfiguration.h"

namespace quarnix {

QXSTATUS QXLogConfiguration::ReadLogLevel(const char*, QXLogLevel&)
{
    return QXSTATUS_NOT_AVAILABLE;
}

QXSTATUS QXLogConfiguration::ReadLogTargetParameter(const char*, const char*, int&)
{
    return QXSTATUS_NOT_AVAILABLE;
}

QXSTATUS QXLogConfiguration::ReadLogTargetParameter(const char*, const char*, QXStringBufferCHAR&)
{
    return QXSTATUS_NOT_AVAILABLE;
}

void* QXLogConfiguration::GetLogTargetContextInfo()
{
    return nullptr;
}

} // namespace quarnix
