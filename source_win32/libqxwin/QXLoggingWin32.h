// Start of the logging facility on Windows.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

struct QXLogMsgMetaData;

// The metadata filler of Windows: microseconds of the performance counter, the process id and
// the thread id.
void QXWin32FillLogMsgMetaData(QXLogMsgMetaData& meta);

// Installs QXWin32FillLogMsgMetaData as the metadata filler, sets the log module name
// (logModuleName, or the executable's file name when null) and starts logging with the
// default configuration. iniFilePathAndName is not used.
// Returns the status of the module-name lookup when it fails (logging is then not started),
// else that of QXStartLogging.
[[nodiscard]] QXSTATUS QXWin32InitLoggingFacility(const char* iniFilePathAndName, const char* logModuleName);

} // namespace quarnix
