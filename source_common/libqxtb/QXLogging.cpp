// Loggers, targets, their registries and the assembly of one message.
#include "libqxtb/QXLogging.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "libqxrt/qxrt_debug.h"

namespace quarnix {

char gModuleName[32];
bool gLoggingStarted = false;

QXLogger* QXLogger::smFirst = nullptr;
QXLogTarget* QXLogTarget::smFirst = nullptr;

namespace logger {
QXLogger Global("Global", QXINFO);
}

namespace {

// Without a platform filler a message still gets a usable timestamp; the ids need the
// platform and stay 0.
void FillPortableLogMsgMetaData(QXLogMsgMetaData& meta)
{
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    meta.mTimestamp = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    meta.mProcessID = 0;
    meta.mThreadID = 0;
}

std::atomic<QXLogMsgMetaDataFiller> gLogMsgMetaDataFiller{&FillPortableLogMsgMetaData};

} // namespace

void QXSetLogMsgMetaDataFiller(QXLogMsgMetaDataFiller filler)
{
    gLogMsgMetaDataFiller.store(filler != nullptr ? filler : &FillPortableLogMsgMetaData, std::memory_order_release);
}

void QXInitLogMsgMetaData(QXLogMsgMetaData& meta)
{
    gLogMsgMetaDataFiller.load(std::memory_order_acquire)(meta);
}

void QXLogger::ConstructImpl(const char* name, QXLogLevel level)
{
    // Set up once: a logger already in the registry was constructed before. (The registry is
    // searched instead of testing the name for null, so that loggers with automatic storage,
    // whose fields are not zeroed beforehand, work as well.)
    for (QXLogger* l = smFirst; l != nullptr; l = l->mNext) {
        if (l == this) {
            return;
        }
    }
    mName = name != nullptr ? name : "";
    mLogLevel = level;
    for (QXLogTarget*& t : mTargets) {
        t = nullptr;
    }
    mNext = smFirst;
    smFirst = this;
}

QXLogger::~QXLogger()
{
    // Leave no dangling entry behind for QXSetLevelForAllLoggers (loggers that end before the
    // process does, as in tests).
    for (QXLogger** pp = &smFirst; *pp != nullptr; pp = &(*pp)->mNext) {
        if (*pp == this) {
            *pp = mNext;
            break;
        }
    }
    mNext = nullptr;
}

void QXLogger::OutputMessage(QXLogLevel level, QXLogMessage& msg) const
{
    QXLogMsgMetaData meta;
    QXInitLogMsgMetaData(meta);
    meta.mMsgLevel = level;
    for (size_t i = 0; i < MaxTargetsPerLogger && mTargets[i] != nullptr; ++i) {
        mTargets[i]->OutputMessage(msg, *this, meta);
    }
}

QXLogTarget::QXLogTarget(const char* name)
    : mName(name)
    , mPrefixLayout{}
    , mNext(smFirst)
{
    smFirst = this;
}

QXLogTarget::~QXLogTarget()
{
    QXLogTarget* t = smFirst;
    while (t != nullptr) {
        QXLogTarget* next = t->mNext;
        t->mNext = nullptr;
        t = next;
    }
    smFirst = nullptr;
    // A logger must not keep a pointer to a target that is gone.
    for (QXLogger* l = QXLogger::smFirst; l != nullptr; l = l->mNext) {
        size_t w = 0;
        for (size_t r = 0; r < QXLogger::MaxTargetsPerLogger; ++r) {
            if (l->mTargets[r] != nullptr && l->mTargets[r] != this) {
                l->mTargets[w++] = l->mTargets[r];
            }
        }
        while (w <= QXLogger::MaxTargetsPerLogger) {
            l->mTargets[w++] = nullptr;
        }
    }
}

QXSTATUS QXLogTarget::StartTarget(QXLogConfiguration*)
{
    return QXSTATUS_SUCCESS;
}

void QXLogTarget::StopTarget()
{ }

void QXLogTarget::OutputMessage(QXLogMessage&, const QXLogger&, const QXLogMsgMetaData&)
{ }

QXSTATUS QXAttachLogTargetToLogger(QXLogTarget& target, QXLogger& logger)
{
    for (size_t i = 0; i < QXLogger::MaxTargetsPerLogger; ++i) {
        if (logger.mTargets[i] == &target) {
            return QXSTATUS_SUCCESS;
        }
        if (logger.mTargets[i] == nullptr) {
            logger.mTargets[i] = &target;
            return QXSTATUS_SUCCESS;
        }
    }
    return QXSTATUS_NO_RESOURCES;
}

void QXSetLevelForAllLoggers(QXLogLevel level)
{
    for (QXLogger* l = QXLogger::First(); l != nullptr; l = l->Next()) {
        l->SetLevel(level);
    }
}

void QXSetLogModuleName(const char* name)
{
    if (name == nullptr) {
        name = "";
    }
    const size_t n = strnlen(name, sizeof(gModuleName) - 1);
    memcpy(gModuleName, name, n);
    gModuleName[n] = '\0';
}

const char* QXGetLogModuleName()
{
    return gModuleName;
}

QXSTATUS QXStartLogging(QXLogConfiguration* config)
{
    if (gLoggingStarted) {
        return QXSTATUS_SUCCESS;
    }
    if (QXLogTarget::First() == nullptr) {
        QXOutputDebugString("%s: WARNING: %s: No log targets registered\n", gModuleName, __PRETTY_FUNCTION__);
    }
    if (QXLogger::First() == nullptr) {
        QXOutputDebugString("%s: WARNING: %s: No loggers registered\n", gModuleName, __PRETTY_FUNCTION__);
    }
    QXSTATUS result = QXSTATUS_SUCCESS;
    for (QXLogTarget* t = QXLogTarget::First(); t != nullptr; t = t->Next()) {
        const QXSTATUS st = t->StartTarget(config);
        if (st != QXSTATUS_SUCCESS) {
            QXOutputDebugString("%s: ERROR: %s: StartTarget '%s' failed, st=0x%08x\n", gModuleName, __PRETTY_FUNCTION__,
                                t->Name() != nullptr ? t->Name() : "", st);
            if (result == QXSTATUS_SUCCESS) {
                result = st;
            }
        }
    }
    if (config != nullptr) {
        for (QXLogger* l = QXLogger::First(); l != nullptr; l = l->Next()) {
            QXLogLevel level = l->Level();
            if (config->ReadLogLevel(l->Name(), level) == QXSTATUS_SUCCESS) {
                l->SetLevel(level);
            }
        }
    }
    gLoggingStarted = true;
    return result;
}

void QXOutputLogMessageArgs(const QXLogFunctionParams& params, const char* fmt, const fmtimpl::ArgumentHolder* args,
                            size_t count)
{
    QXLogMessage msg;
    msg.Reset(params);
    {
        // The formatter cuts the text at the area's last character, which keeps the NUL.
        QXFormatterT<char> f(msg.TextWritePtr(), msg.TextLastPtr());
        f.FormatArgs(fmt, args, count);
        msg.SetTextWritePtr(f.WritePtr());
    }
    if (params.logger.LetPass(params.level)) {
        params.logger.OutputMessage(params.level, msg);
    }
}

void QXOutputLogMessageImpl(const QXLogFunctionParams& params, const char* fmt)
{
    QXOutputLogMessageArgs(params, fmt, nullptr, 0);
}

} // namespace quarnix
