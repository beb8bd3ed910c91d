#include "libqxposix/QXPosixThread.h"

#include "libqxtb/QXLogging.h"

namespace quarnix {

QXSTATUS QXPosixThread::CreateThread(void* (*entry)(void*), void* arg, const pthread_attr_t* attr) {
  if (mIsCreated) {
    QXLOG_FN(logger::Global, QXERROR, "already created");
    return QXSTATUS_ALREADY_DONE;
  }
  const int ret = pthread_create(&mThread, attr, entry, arg);
  if (ret != 0) {
    QXLOG_FN(logger::Global, QXERROR, "pthread_create failed, ret={}", ret);
    return QXStatusFromErrno(ret);
  }
  mIsCreated = true;
  return QXSTATUS_SUCCESS;
}

QXSTATUS QXPosixThread::JoinAndDestroy(QXTimeoutInterval waitTimeout, void** result) {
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
