// Logging: named loggers with a level each, targets that write messages somewhere, and the
// call-site macros.
//
//   QXLOG_FN(quarnix::logger::Global, QXERROR, "OpenForWrite failed, st={}", qxfmt::AsStatus(st));
//   QXLOG(quarnix::logger::Cons, QXINFO, "{} packets sent", count);
//
// QXLOG_FN heads the message with the calling function's signature ("<signature>: text");
// QXLOG writes the text alone. Both test the level (and whether the logger has a target at
// all) before any argument is evaluated; a passing call allocates nothing.
#pragma once

#include <cstddef>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXFormatter.h"
#include "libqxtb/QXLogConfiguration.h"
#include "libqxtb/QXLogMessage.h"
#include "libqxtb/QXLoggingLevel.h"

namespace quarnix {

class QXLogTarget;

// A named logger. Loggers are meant to be global objects: construction registers the logger
// in the process-wide registry; registry, names and levels change only during start-up,
// before other threads exist.
class QXLogger {
public:
    static constexpr size_t MaxTargetsPerLogger = 3;

    // name may be null (the logger is then named ""); the string must outlive the logger.
    QXLogger(const char* name, QXLogLevel level) { ConstructImpl(name, level); }
    ~QXLogger();
    QXLogger(const QXLogger&) = delete;
    QXLogger& operator=(const QXLogger&) = delete;

    const char* Name() const { return mName; }
    QXLogLevel Level() const { return mLogLevel; }
    void SetLevel(QXLogLevel level) { mLogLevel = level; }
    // True when a message of level passes this logger.
    bool LetPass(QXLogLevel level) const { return level <= mLogLevel; }
    // True when at least one target is attached.
    bool HasTargets() const { return mTargets[0] != nullptr; }
    // True when a message of level would be written somewhere: the call sites' test.
    bool Shows(QXLogLevel level) const { return level <= mLogLevel && mTargets[0] != nullptr; }

    // Fills the metadata and hands the message to every attached target in attach order.
    void OutputMessage(QXLogLevel level, QXLogMessage& msg) const;

    // Attached target in slot i (null when none).
    QXLogTarget* Target(size_t i) const { return i < MaxTargetsPerLogger ? mTargets[i] : nullptr; }

    QXLogger* Next() const { return mNext; }
    static QXLogger* First() { return smFirst; }

private:
    friend QXSTATUS QXAttachLogTargetToLogger(QXLogTarget& target, QXLogger& logger);
    friend class QXLogTarget;

    void ConstructImpl(const char* name, QXLogLevel level);

    QXLogLevel mLogLevel;
    const char* mName;
    QXLogTarget* mTargets[MaxTargetsPerLogger + 1]; // null-terminated
    QXLogger* mNext;
    static QXLogger* smFirst;
};

// Base of all targets. Construction registers the target in the process-wide registry.
class QXLogTarget {
public:
    // name may be null; the string must outlive the target.
    explicit QXLogTarget(const char* name);
    // Dissolves the whole target registry and detaches this target from every logger.
    virtual ~QXLogTarget();
    QXLogTarget(const QXLogTarget&) = delete;
    QXLogTarget& operator=(const QXLogTarget&) = delete;

    virtual QXSTATUS StartTarget(QXLogConfiguration* config);
    virtual void StopTarget();
    virtual void OutputMessage(QXLogMessage& msg, const QXLogger& logger, const QXLogMsgMetaData& meta);

    const char* Name() const { return mName; }
    const QXLogMsgPrefixLayout& PrefixLayout() const { return mPrefixLayout; }
    // Bit set of QXLogMsgPrefixLayout::Options.
    void SetPrefixOptions(uint32_t options) { mPrefixLayout.mOptions = options; }

    QXLogTarget* Next() const { return mNext; }
    static QXLogTarget* First() { return smFirst; }

protected:
    const char* mName;
    QXLogMsgPrefixLayout mPrefixLayout;

private:
    QXLogTarget* mNext;
    static QXLogTarget* smFirst;
};

// Puts target into logger's first free slot. Success also when it is attached already;
// QXSTATUS_NO_RESOURCES when the logger has three targets.
QXSTATUS QXAttachLogTargetToLogger(QXLogTarget& target, QXLogger& logger);

// Sets the level of every registered logger.
void QXSetLevelForAllLoggers(QXLogLevel level);

// Module name shown in prefixes and diagnostics: at most 31 characters are kept.
void QXSetLogModuleName(const char* name);
const char* QXGetLogModuleName();

// Starts every registered target and reads logger levels from config (may be null). Does
// nothing the second time. Returns the first target failure, or success.
QXSTATUS QXStartLogging(QXLogConfiguration* config);

// The platform part of a message's metadata: its clock, process and thread ids.
using QXLogMsgMetaDataFiller = void (*)(QXLogMsgMetaData& meta);

// Installs the platform's filler (the platform's logging start-up does this); null puts the
// built-in one back, which knows only the standard library's steady clock and leaves both ids
// 0. Meant for start-up, before other threads log; a change is seen by every thread anyway.
void QXSetLogMsgMetaDataFiller(QXLogMsgMetaDataFiller filler);

// Fills the clock and the ids of meta through the installed filler.
void QXInitLogMsgMetaData(QXLogMsgMetaData& meta);

// Assembles one message from params and fmt with its arguments and hands it to the
// logger's targets when the level passes.
void QXOutputLogMessageArgs(const QXLogFunctionParams& params, const char* fmt, const fmtimpl::ArgumentHolder* args,
                            size_t count);
// The same without arguments (the format string is still interpreted: "{{" gives "{").
void QXOutputLogMessageImpl(const QXLogFunctionParams& params, const char* fmt);

extern char gModuleName[32];
extern bool gLoggingStarted;

namespace logger {
extern QXLogger Global; // the runtime's logger, "Global" at QXINFO
}

namespace logimpl {

template <typename... Args>
inline void Output(const QXLogFunctionParams& params, const char* fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        QXOutputLogMessageImpl(params, fmt);
    } else {
        const fmtimpl::ArgumentHolder holders[] = {fmtimpl::MakeArgumentHolder(args)...};
        QXOutputLogMessageArgs(params, fmt, holders, sizeof...(Args));
    }
}

} // namespace logimpl

// Template front ends. They test the level themselves, but their arguments are evaluated by
// the caller; the macros below avoid even that.
template <typename... Args>
inline void QXOutputLogMessage(const QXLogger& logger, QXLogLevel level, const char* fmt, const Args&... args)
{
    if (logger.Shows(level)) {
        logimpl::Output(QXLogFunctionParams{logger, level, nullptr, nullptr, nullptr}, fmt, args...);
    }
}

template <typename... Args>
inline void QXOutputLogMessage(const QXLogger& logger, QXLogLevel level, QXLogMsgHeader header, const char* fmt,
                               const Args&... args)
{
    if (logger.Shows(level)) {
        logimpl::Output(QXLogFunctionParams{logger, level, header, nullptr, nullptr}, fmt, args...);
    }
}

template <typename... Args>
inline void QXOutputLogMessage(const QXLogger& logger, QXLogLevel level, QXLogMsgHeader header1, QXLogMsgHeader header2,
                               const char* fmt, const Args&... args)
{
    if (logger.Shows(level)) {
        logimpl::Output(QXLogFunctionParams{logger, level, header1, header2, nullptr}, fmt, args...);
    }
}

} // namespace quarnix

// Call sites. The arguments (after the format string) are evaluated only when the message is
// shown: when level <= the logger's level and the logger has at least one target.
#define QXLOG_FN(logger, level, ...)                                                                                   \
    do {                                                                                                               \
        const ::quarnix::QXLogger& qxLogLogger_ = (logger);                                                            \
        const ::QXLogLevel qxLogLevel_ = (level);                                                                      \
        if (qxLogLogger_.Shows(qxLogLevel_)) {                                                                         \
            ::quarnix::logimpl::Output(                                                                                \
                ::quarnix::QXLogFunctionParams{qxLogLogger_, qxLogLevel_,                                              \
                                               ::quarnix::QXLogMsgHeaderFromText(__PRETTY_FUNCTION__), nullptr,        \
                                               nullptr},                                                               \
                __VA_ARGS__);                                                                                          \
        }                                                                                                              \
    } while (0)

// As QXLOG_FN with a second header label (const char* or QXLogMsgHeader, for example a pool's
// debug id): "<signature>:<label>: text".
#define QXLOG_FN2(logger, level, label, ...)                                                                           \
    do {                                                                                                               \
        const ::quarnix::QXLogger& qxLogLogger_ = (logger);                                                            \
        const ::QXLogLevel qxLogLevel_ = (level);                                                                      \
        if (qxLogLogger_.Shows(qxLogLevel_)) {                                                                         \
            ::quarnix::logimpl::Output(                                                                                \
                ::quarnix::QXLogFunctionParams{qxLogLogger_, qxLogLevel_,                                              \
                                               ::quarnix::QXLogMsgHeaderFromText(__PRETTY_FUNCTION__),                 \
                                               ::quarnix::QXLogMsgHeaderFromText(label), nullptr},                     \
                __VA_ARGS__);                                                                                          \
        }                                                                                                              \
    } while (0)

#define QXLOG(logger, level, ...)                                                                                      \
    do {                                                                                                               \
        const ::quarnix::QXLogger& qxLogLogger_ = (logger);                                                            \
        const ::QXLogLevel qxLogLevel_ = (level);                                                                      \
        if (qxLogLogger_.Shows(qxLogLevel_)) {                                                                         \
            ::quarnix::logimpl::Output(                                                                                \
                ::quarnix::QXLogFunctionParams{qxLogLogger_, qxLogLevel_, nullptr, nullptr, nullptr}, __VA_ARGS__);    \
        }                                                                                                              \
    } while (0)
