#include "libqxtb/QXLogTargetConsole.h"

#include <cstdio>

namespace quarnix {

QXLogTargetConsole::~QXLogTargetConsole() = default;

void QXLogTargetConsole::OutputMessage(QXLogMessage& msg, const QXLogger& logger, const QXLogMsgMetaData& meta)
{
    msg.CreatePrefix(mPrefixLayout, logger, meta);
    FILE* stream = meta.mMsgLevel > mStdErrLimit ? stdout : stderr;
    // One call per line: the stream's lock keeps lines of concurrent threads whole.
    fprintf(stream, "%s%s\n", msg.Prefix(), msg.Text());
    fflush(stream);
}

} // namespace quarnix
