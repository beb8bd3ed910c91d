/*
 * Thin wrappers over the POSIX socket and descriptor calls that report errors as errno values or
 * QXSTATUS codes and log nothing. After a failed close or send, the caller must read
 * QXPosixLastSocketError before another call can change errno, and can turn it into a status with
 * QXPosixStatusFromSocketError. The descriptor stays the caller's until it is closed here.
 */
#include "libqxposix/QXPosixSocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quarnix {

int QXPosixLastSocketError()
{
    return errno;
}

bool QXPosixIsWouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

QXSTATUS QXPosixStatusFromSocketError(int err)
{
    if (err == 0) {
        return QXSTATUS_SUCCESS;
    }
    if (QXPosixIsWouldBlock(err)) {
        return QXSTATUS_WOULD_BLOCK;
    }
    return QXStatusFromErrno(err);
}

int QXPosixCloseSocket(QXPosixSocketHandle s)
{
    return ::close(s);
}

QXSTATUS QXPosixSetSocketNonBlocking(QXPosixSocketHandle s, bool enable, const char*& failedCall, int& err)
{
    int flags = ::fcntl(s, F_GETFL);
    if (flags == -1) {
        err = errno;
        failedCall = "fcntl(get)";
        return QXStatusFromErrno(err);
    }
    // F_SETFL replaces the whole flag set, so starting from the flags just read keeps others such
    // as O_APPEND.
    flags = enable ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) == -1) {
        err = errno;
        failedCall = "fcntl(set)";
        return QXStatusFromErrno(err);
    }
    return QXSTATUS_SUCCESS;
}

bool QXPosixSocketSelectable(QXPosixSocketHandle s, int& err)
{
    // With an FD_SETSIZE of 1024, descriptor 1023 passes and 1024 gives EINVAL.
    if (s < 0 || s >= FD_SETSIZE) {
        err = (s < 0) ? EBADF : EINVAL;
        return false;
    }
    return true;
}

int64_t QXPosixSend(QXPosixSocketHandle s, const void* data, size_t length, int flags)
{
    return ::send(s, data, length, flags);
}

} // namespace quarnix
