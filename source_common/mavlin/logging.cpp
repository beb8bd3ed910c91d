/*
 * Owns the user-facing logger, the rate-limited standard-error target and the wiring between them.
 * A message for that target must pass its level limit and then a one-second window counted under
 * mMutex; the text is printed after the mutex is released. ConnectLogTargets runs with false
 * before the command line is parsed, and again with true when verbose output was requested.
 */
#include "mavlin/logging.h"

#include <cstdio>

namespace quarnix {
namespace logger {

QXLogger Cons("Cons", QXINFO);

} // namespace logger
} // namespace quarnix

namespace {

constexpr uint64_t cWindowUs = 1000000;

} // namespace

DiagnosticsLogTarget::DiagnosticsLogTarget(const char* name)
    : QXLogTarget(name)
{
    SetPrefixOptions(quarnix::QXLogMsgPrefixLayout::LEVEL);
}

DiagnosticsLogTarget::~DiagnosticsLogTarget()
{
    // Lines still counted as suppressed have no later message to announce them, so the count is
    // written here.
    ReportSuppressed();
}

void DiagnosticsLogTarget::OutputMessage(quarnix::QXLogMessage& msg, const quarnix::QXLogger& logger,
                                         const quarnix::QXLogMsgMetaData& meta)
{
    if (meta.mMsgLevel > mLimit) {
        return;
    }
    uint64_t leftOut = 0;
    {
        quarnix::QXStdLock lock(mMutex);
        const uint64_t now = static_cast<uint64_t>(meta.mTimestamp);
        // A window opens with the first message at least one second after the previous start, not
        // on fixed second boundaries: with a start of 5000000, a message at 5999999 still belongs
        // to it and one at 6000000 opens the next. A timestamp that lies before the start also
        // opens a new window.
        if (now - mWindowStartUs >= cWindowUs || now < mWindowStartUs) {
            mWindowStartUs = now;
            mLinesInWindow = 0;
            leftOut = mSuppressed;
            mSuppressed = 0;
        }
        // At a maximum of 10, the tenth line finds 9 and passes; the eleventh finds 10 and is only
        // counted.
        if (mLinesInWindow >= cMaxLinesPerSecond) {
            ++mSuppressed;
            return;
        }
        ++mLinesInWindow;
    }
    if (leftOut != 0) {
        fprintf(stderr, "(%llu more messages left out)\n", static_cast<unsigned long long>(leftOut));
    }
    msg.CreatePrefix(mPrefixLayout, logger, meta);
    // One call per line: the stream's lock keeps lines of concurrent threads whole.
    fprintf(stderr, "%s%s\n", msg.Prefix(), msg.Text());
    fflush(stderr);
}

void DiagnosticsLogTarget::ReportSuppressed()
{
    uint64_t leftOut = 0;
    {
        quarnix::QXStdLock lock(mMutex);
        leftOut = mSuppressed;
        mSuppressed = 0;
    }
    if (leftOut != 0) {
        fprintf(stderr, "(%llu more messages left out)\n", static_cast<unsigned long long>(leftOut));
        fflush(stderr);
    }
}

LogTargetObjects::LogTargetObjects()
    : Console("Console")
    , Diagnostics("Diagnostics")
{
    Console.SetStdErrLimit(QXWARN);
}

LogTargetObjects gLogTargets;

void ConnectLogTargets(bool verbose)
{
    (void)quarnix::QXAttachLogTargetToLogger(gLogTargets.Console, quarnix::logger::Cons);
    (void)quarnix::QXAttachLogTargetToLogger(gLogTargets.Diagnostics, quarnix::logger::Global);
    if (verbose) {
        quarnix::QXSetLevelForAllLoggers(QXMAXLEVEL);
        gLogTargets.Diagnostics.SetLimit(QXMAXLEVEL);
        return;
    }
    // This covers Global too, so its stricter level has to be set afterwards.
    quarnix::QXSetLevelForAllLoggers(QXINFO);
    // The library's progress notes (some per frame) are not shown without -v; they need not
    // even be assembled.
    quarnix::logger::Global.SetLevel(QXWARN);
    gLogTargets.Diagnostics.SetLimit(QXWARN);
}
