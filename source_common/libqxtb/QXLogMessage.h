// One log message, assembled on the stack of the log call without allocation, and the data
// that travel with it to the targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxtb/QXLoggingLevel.h"

namespace quarnix {

class QXLogger;

// Opaque header pointer: carries a NUL-terminated string (a function signature, a label).
struct QXLogMsgHeaderTag;
typedef const QXLogMsgHeaderTag* QXLogMsgHeader;

// s as a message header.
inline QXLogMsgHeader QXLogMsgHeaderFromText(const char* s)
{
    return reinterpret_cast<QXLogMsgHeader>(s);
}
inline QXLogMsgHeader QXLogMsgHeaderFromText(QXLogMsgHeader h)
{
    return h;
}
inline const char* QXLogMsgHeaderText(QXLogMsgHeader h)
{
    return reinterpret_cast<const char*>(h);
}

// Which parts a target puts in front of each message.
struct QXLogMsgPrefixLayout {
    enum Options : uint32_t {
        WALLCLOCK_DATE = 0x1, // defined, adds nothing
        WALLCLOCK_TIME = 0x2, // defined, adds nothing
        TIMESTAMP = 0x8, // "<seconds>.<microseconds> " of the monotonic clock
        PROCESSID = 0x10, // "[pid] "
        THREADID = 0x20, // "(tid) "
        MODULE = 0x100, // "<module>: "
        LOGGER = 0x200, // "<logger>: " (only with a non-empty text)
        LEVEL = 0x400, // "<LEVEL>: " (only with a non-empty text)
    };
    uint32_t mOptions = 0;
};

// Filled when a message is handed to the targets.
struct QXLogMsgMetaData {
    int64_t mTimestamp = 0; // microseconds of the monotonic clock, 0 when the clock failed
    int64_t mProcessID = 0;
    int64_t mThreadID = 0; // kernel thread id
    QXLogLevel mMsgLevel = QXOFF;

    uint32_t TimestampSeconds() const { return static_cast<uint32_t>(mTimestamp / 1000000); }
    uint32_t TimestampMicroseconds() const { return static_cast<uint32_t>(mTimestamp % 1000000); }
};

// What a log call passes down.
struct QXLogFunctionParams {
    const QXLogger& logger;
    QXLogLevel level;
    QXLogMsgHeader hd1; // calling function's signature, or null
    QXLogMsgHeader hd2; // a second label (a pool's debug id), or null
    const char* hdText; // extra text after the headers, or null
};

// One message (600 bytes): an 80-character prefix area followed by a 512-character text
// area, each keeping its last character for the NUL (prefix at most 79, text at most 511).
class QXLogMessage {
public:
    static constexpr size_t PrefixSize = 80;
    static constexpr size_t TextSize = 512;
    static constexpr char NewlineChar = '\n';

    // Empty prefix and text.
    QXLogMessage() { Clear(); }
    QXLogMessage(const QXLogMessage&) = delete;
    QXLogMessage& operator=(const QXLogMessage&) = delete;

    // Empties prefix and text, then writes the headers and hdText of params.
    void Reset(const QXLogFunctionParams& params);
    void Clear();

    // Appends s to the text while the text area has room.
    void AppendText(const char* s);

    // Builds the prefix of layout. A prefix longer than 79 characters is cut and reported on
    // the debug output.
    void CreatePrefix(const QXLogMsgPrefixLayout& layout, const QXLogger& logger, const QXLogMsgMetaData& meta);

    const char* Prefix() const { return mStrBuf; }
    const char* Text() const { return mStrBuf + PrefixSize; }
    size_t TextLength() const { return static_cast<size_t>(mTextWritePtr - (mStrBuf + PrefixSize)); }
    bool IsTextEmpty() const { return mTextWritePtr == mStrBuf + PrefixSize; }

    // Text area write position and the place reserved for its NUL.
    char* TextWritePtr() const { return mTextWritePtr; }
    char* TextLastPtr() { return mStrBuf + PrefixSize + TextSize - 1; }
    void SetTextWritePtr(char* p) { mTextWritePtr = p; }

private:
    char mStrBuf[PrefixSize + TextSize];
    char* mTextWritePtr;
};

static_assert(sizeof(QXLogMessage) == 600, "a log message is a fixed 600-byte stack object");

} // namespace quarnix
