#include "libqxposix/QXPosixThread.h"

#include "libqxtb/QXLogging.h"

#include <csignal>

namespace quarnix {

QXSTATUS QXPosixThread::CreateThread(void* (*entry)(void*), void* arg, const pthread_attr_t* attr)
{
    if (mIsCreated) {
        QXLOG_FN(logger::Global, QXERROR, "already created");
        return QXSTATUS_ALREADY_DONE;
    }
    // Stop signals (Ctrl-C, SIGTERM, SIGHUP) belong to the main thread, which turns them into an orderly
    // stop; a worker that caught one would only see its blocking calls fail with EINTR.
    sigset_t stopSignals;
    sigset_t previousMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const int ret = pthread_create(&mThread, attr, entry, arg);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (ret != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_create failed, ret={}", ret);
        return QXStatusFromErrno(ret);
    }
    mIsCreated = true;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixThread::JoinAndDestroy(QXTimeoutInterval waitTimeout, void** result)
{
    if (waitTimeout >= 0) {
        QXLOG_FN(logger::Global, QXWARN, "waitTimeout={} is not supported on Posix", waitTimeout);
    }
    if (!mIsCreated) {
        return QXSTATUS_SUCCESS;
    }
    const int ret = pthread_join(mThread, result);
    if (ret != 0) {
        QXLOG_FN(logger::Global, QXERROR, "pthread_join failed, ret={}", ret);
        return QXStatusFromErrno(ret);
    }
    mIsCreated = false;
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
