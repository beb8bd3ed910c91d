// The program's loggers and log targets.
//
// Everything the user sees is logged through quarnix::logger::Cons, which the entry point
// connects to the console target. The library logger quarnix::logger::Global, which the
// streaming, capture and replay classes use, is connected to the diagnostics target: its
// warnings and errors (and with -v everything) reach standard error, so that a worker that
// fails says why.
#pragma once

#include <cstdint>
#include <mutex>

#include "libqxtb/GenUtils/QXStdMutex.h"
#include "libqxtb/QXLogTargetConsole.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {
namespace logger {

// "Cons", level QXINFO: the program's user-facing messages.
extern QXLogger Cons;

} // namespace logger
} // namespace quarnix

// Writes the messages of the library logger to standard error, each line led by its level
// ("ERROR: "). Only messages up to its own limit pass (QXWARN unless -v). A fault that repeats
// per frame must not bury the console: at most cMaxLinesPerSecond lines are written per second,
// and the number of lines left out is written with the next line that passes, and at the end.
class DiagnosticsLogTarget : public quarnix::QXLogTarget {
public:
    static constexpr uint32_t cMaxLinesPerSecond = 10;

    explicit DiagnosticsLogTarget(const char* name);
    ~DiagnosticsLogTarget() override;

    void SetLimit(quarnix::QXLogLevel limit) { mLimit = limit; }
    quarnix::QXLogLevel Limit() const { return mLimit; }

    void OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger& logger,
                       const quarnix::QXLogMsgMetaData& meta) override;

    // Writes how many lines were left out, if any, and forgets them.
    void ReportSuppressed();

private:
    quarnix::QXLogLevel mLimit = QXWARN;
    quarnix::QXStdMutex mMutex;
    // Guarded by mMutex: the rate limit's current one-second window.
    uint64_t mWindowStartUs QX_GUARDED_BY(mMutex) = 0;
    uint32_t mLinesInWindow QX_GUARDED_BY(mMutex) = 0;
    uint64_t mSuppressed QX_GUARDED_BY(mMutex) = 0;
};

// The program's log targets.
struct LogTargetObjects {
    LogTargetObjects();
    LogTargetObjects(const LogTargetObjects&) = delete;
    LogTargetObjects& operator=(const LogTargetObjects&) = delete;

    // "Console": warnings and errors to standard error, the rest to standard output, no prefix.
    quarnix::QXLogTargetConsole Console;
    // "Diagnostics": the library logger's messages on standard error.
    DiagnosticsLogTarget Diagnostics;
};

extern LogTargetObjects gLogTargets;

// Connects the targets to the loggers and sets the levels: the console to Cons, the diagnostics
// to Global; with verbose every level of both loggers is shown.
void ConnectLogTargets(bool verbose);
