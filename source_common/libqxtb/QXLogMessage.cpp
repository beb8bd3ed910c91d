/*
 * Assembles a log message in one fixed buffer, with the prefix area in front of the text area.
 * Reset starts the text with the headers, and AppendText continues at the shared write pointer.
 * CreatePrefix belongs after the text, since it leaves out logger and level while the text is
 * empty. It rewrites only the prefix area, so it can run again with another layout.
 */
#include "libqxtb/QXLogMessage.h"

#include "libqxrt/qxrt_debug.h"
#include "libqxtb/QXFormatter.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

void QXLogMessage::Clear()
{
    mStrBuf[0] = '\0';
    mStrBuf[PrefixSize] = '\0';
    // The last byte of the text area is set here once; AppendText stores nothing but a NUL there.
    mStrBuf[PrefixSize + TextSize - 1] = '\0';
    mTextWritePtr = mStrBuf + PrefixSize;
}

void QXLogMessage::AppendText(const char* s)
{
    if (s == nullptr) {
        return;
    }
    char* const last = TextLastPtr();
    // Text that does not fit is dropped silently; the NUL below lands at the reserved last place
    // at the furthest.
    while (*s != '\0' && mTextWritePtr < last) {
        *mTextWritePtr++ = *s++;
    }
    *mTextWritePtr = '\0';
}

void QXLogMessage::Reset(const QXLogFunctionParams& params)
{
    Clear();
    if (params.hd1 != nullptr) {
        AppendText(QXLogMsgHeaderText(params.hd1));
        AppendText(":");
    }
    if (params.hd2 != nullptr) {
        AppendText(QXLogMsgHeaderText(params.hd2));
        AppendText(":");
    }
    // One space closes the headers: "f" and "g" give "f:g: ", while hdText alone gets no space
    // before it.
    if (params.hd1 != nullptr || params.hd2 != nullptr) {
        AppendText(" ");
    }
    if (params.hdText != nullptr) {
        AppendText(params.hdText);
    }
}

namespace {

const char* LevelName(QXLogLevel level)
{
    switch (level) {
    case QXFATAL:
        return "FATAL";
    case QXERROR:
        return "ERROR";
    case QXWARN:
        return "WARN";
    default:
        return "INFO";
    }
}

} // namespace

void QXLogMessage::CreatePrefix(const QXLogMsgPrefixLayout& layout, const QXLogger& logger,
                                const QXLogMsgMetaData& meta)
{
    const uint32_t opt = layout.mOptions;
    QXFormatterT<char> f(mStrBuf, PrefixSize);
    f.FormatArgs("", nullptr, 0); // an empty prefix when no part is chosen
    if (opt & QXLogMsgPrefixLayout::TIMESTAMP) {
        // The six-digit zero fill keeps the fraction correct: 5000042 microseconds become
        // "5.000042 ".
        f.Format("{}.{:06} ", meta.TimestampSeconds(), meta.TimestampMicroseconds());
    }
    if (opt & QXLogMsgPrefixLayout::PROCESSID) {
        f.Format("[{}] ", meta.mProcessID);
    }
    if (opt & QXLogMsgPrefixLayout::THREADID) {
        f.Format("({}) ", meta.mThreadID);
    }
    if (opt & QXLogMsgPrefixLayout::MODULE) {
        f.Format("{}: ", qxfmt::AsStr(gModuleName));
    }
    if (!IsTextEmpty()) {
        if (opt & QXLogMsgPrefixLayout::LOGGER) {
            f.Format("{}: ", qxfmt::AsStr(logger.Name() != nullptr ? logger.Name() : ""));
        }
        if (opt & QXLogMsgPrefixLayout::LEVEL) {
            f.Format("{}: ", qxfmt::AsStr(LevelName(meta.mMsgLevel)));
        }
    }
    // Length also counts characters that did not fit, so 79 is a full but complete prefix and 80
    // means one was cut.
    if (f.Length() > PrefixSize - 1) {
        QXOutputDebugString("%s: ERROR: %s: prefix length %u exceeds %u\n", gModuleName, __PRETTY_FUNCTION__,
                            static_cast<unsigned>(f.Length()), static_cast<unsigned>(PrefixSize - 1));
    }
}

} // namespace quarnix
