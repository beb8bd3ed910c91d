// Start of the logging facility on Linux.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

struct QXLogMsgMetaData;

// The metadata filler of Linux: microseconds of CLOCK_MONOTONIC (0 when the clock cannot be
// read), the process id and the kernel thread id.
void QXLinuxFillLogMsgMetaData(QXLogMsgMetaData& meta);

// Installs QXLinuxFillLogMsgMetaData as the metadata filler, sets the log module name
// (logModuleName, or the executable's file name when null) and starts logging with the
// default configuration. iniFilePathAndName is not used on Linux.
// Returns the status of the module-name lookup when it fails (logging is then not started),
// else that of QXStartLogging.
QXSTATUS QXLinuxInitLoggingFacility(const char* iniFilePathAndName, const char* logModuleName);

} // namespace quarnix
