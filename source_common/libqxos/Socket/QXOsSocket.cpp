#include "libqxos/Socket/QXOsSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "libqxtb/QXLogging.h"

namespace quarnix {

namespace {

int QXOsGetLastSocketError()
{
    return errno;
}

QXSTATUS QXSTATUSFromSocketError(int err)
{
    if (err == 0) {
        return QXSTATUS_SUCCESS;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
        return QXSTATUS_WOULD_BLOCK;
    }
    return QXStatusFromErrno(err);
}

int QXOsCloseSocket(QXOsSocketHandle s)
{
    return ::close(s);
}

} // namespace

bool QXOsSocketWaitLimit(QXTimeoutInterval waitTimeout, timeval& limit)
{
    if (waitTimeout < 0) {
        return false;
    }
    limit.tv_sec = static_cast<time_t>(waitTimeout / 1000);
    limit.tv_usec = static_cast<suseconds_t>((waitTimeout % 1000) * 1000);
    return true;
}

QXOsSocket::~QXOsSocket()
{
    CloseSocket();
}

QXSTATUS QXOsSocket::CreateSocket(int domain, int type, int protocol)
{
    CloseSocket();
    QXOsSocketHandle s = ::socket(domain, type, protocol);
    if (s == QXOsInvalidSocketHandle) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "socket failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    mSocket = s;
    mIsNonBlocking = false;
    return QXSTATUS_SUCCESS;
}

void QXOsSocket::CloseSocket()
{
    if (mSocket == QXOsInvalidSocketHandle) {
        return;
    }
    if (QXOsCloseSocket(mSocket) != 0) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "close failed, err={}", err);
    }
    // Even a failed close releases the descriptor on Linux; never close it twice.
    mSocket = QXOsInvalidSocketHandle;
    mIsNonBlocking = false;
}

QXSTATUS QXOsSocket::EnableNonBlockingMode(bool enable)
{
    int flags = ::fcntl(mSocket, F_GETFL);
    if (flags == -1) {
        int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "fcntl(get) failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    flags = enable ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(mSocket, F_SETFL, flags) == -1) {
        int err = errno;
        QXLOG_FN(logger::Global, QXERROR, "fcntl(set) failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    mIsNonBlocking = enable;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::SetSocketOption(int level, int optName, const void* optval, socklen_t optlen)
{
    if (::setsockopt(mSocket, level, optName, optval, optlen) != 0) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "setsockopt failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::SetSendBufferSize(int bufferSize)
{
    return SetSocketOption(SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
}

QXSTATUS QXOsSocket::Connect(const sockaddr* address, socklen_t addressLength)
{
    if (::connect(mSocket, address, addressLength) != 0) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "connect failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::WaitUntilIoPossible(uint32_t waitFlags, QXTimeoutInterval waitTimeout)
{
    // FD_SET on a descriptor beyond the fixed set size would write past the set.
    if (mSocket < 0 || mSocket >= FD_SETSIZE) {
        int err = (mSocket < 0) ? EBADF : EINVAL;
        QXLOG_FN(logger::Global, QXERROR, "select failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }

    timeval limit{};
    timeval* limitPtr = QXOsSocketWaitLimit(waitTimeout, limit) ? &limit : nullptr;

    fd_set readSet;
    fd_set writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    if ((waitFlags & QXOS_SOCKET_WAIT_READ) != 0) {
        FD_SET(mSocket, &readSet);
    }
    if ((waitFlags & QXOS_SOCKET_WAIT_WRITE) != 0) {
        FD_SET(mSocket, &writeSet);
    }

    int ret = ::select(mSocket + 1, &readSet, &writeSet, nullptr, limitPtr);
    if (ret < 0) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "select failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    if (ret == 0) {
        return QXSTATUS_TIMEOUT;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::SendData(const void* data, size_t dataLength, size_t& bytesTransferred,
                              QXTimeoutInterval waitTimeout, int flags)
{
    bytesTransferred = 0;
    ssize_t sent = ::send(mSocket, data, dataLength, flags);
    if (sent >= 0) {
        bytesTransferred = static_cast<size_t>(sent);
        return QXSTATUS_SUCCESS;
    }

    int err = QXOsGetLastSocketError();
    if (err != EAGAIN && err != EWOULDBLOCK) {
        QXLOG_FN(logger::Global, QXINFO, "send(1) failed, err={}", err);
        return QXStatusFromErrno(err);
    }
    if (!mIsNonBlocking) {
        return QXSTATUS_WOULD_BLOCK;
    }

    QXSTATUS st = WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, waitTimeout);
    if (st == QXSTATUS_TIMEOUT) {
        return st;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "WaitUntilIoPossible failed, err={}", qxfmt::AsStatus(st));
        return st;
    }

    sent = ::send(mSocket, data, dataLength, flags);
    if (sent < 0) {
        err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXINFO, "send(2) failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    bytesTransferred = static_cast<size_t>(sent);
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsGetSocketHostName(const sockaddr* address, socklen_t addressLength, std::string& hostName, int flags)
{
    char host[NI_MAXHOST] = {};
    int ret = ::getnameinfo(address, addressLength, host, sizeof(host), nullptr, 0, flags);
    if (ret != 0) {
        QXLOG_FN(logger::Global, QXERROR, "getnameinfo failed, ret={}", ret);
        return QXSTATUS_INVALID_ADDRESS;
    }
    hostName = host;
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
