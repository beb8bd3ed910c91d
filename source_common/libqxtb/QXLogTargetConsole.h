// Console target: one line per message ("%s%s\n": prefix, text), on standard error for
// levels up to the stderr limit (QXWARN by default) and on standard output above it.
#pragma once

#include "libqxtb/QXLogging.h"

namespace quarnix {

class QXLogTargetConsole : public QXLogTarget {
public:
    explicit QXLogTargetConsole(const char* name)
        : QXLogTarget(name)
        , mStdErrLimit(QXWARN)
    { }
    ~QXLogTargetConsole() override;

    // Messages with a level up to limit go to standard error, the others to standard output.
    void SetStdErrLimit(QXLogLevel limit) { mStdErrLimit = limit; }
    QXLogLevel StdErrLimit() const { return mStdErrLimit; }

    // Writes prefix, text and a line break in one call, then flushes that stream.
    void OutputMessage(QXLogMessage& msg, const QXLogger& logger, const QXLogMsgMetaData& meta) override;

private:
    QXLogLevel mStdErrLimit;
};

} // namespace quarnix
