/*
 * Wraps one descriptor's system calls and turns their failures into logged status codes.
 * SendData() is the longest path: it tries a send, waits in WaitUntilIoPossible() through select
 * when the buffer is full, then sends once more. The mIsNonBlocking flag, set by
 * EnableNonBlockingMode(), decides whether that wait happens at all. After a failed call the error
 * code is fetched before anything is logged, since logging could overwrite it.
 */
#include "libqxos/Socket/QXOsSocket.h"

#include "libqxtb/QXLogging.h"

namespace quarnix {

namespace {

int QXOsGetLastSocketError()
{
    return QXOsLastSocketError();
}

QXSTATUS QXSTATUSFromSocketError(int err)
{
    return QXOsStatusFromSocketError(err);
}

} // namespace

bool QXOsSocketWaitLimit(QXTimeoutInterval waitTimeout, timeval& limit)
{
    if (waitTimeout < 0) {
        return false;
    }
    // 1500 ms becomes 1 s and 500 * 1000 = 500000 us; the remainder keeps tv_usec below one
    // million. 0 ms gives a zero limit, which makes select poll and return at once.
    limit.tv_sec = static_cast<decltype(limit.tv_sec)>(waitTimeout / 1000);
    limit.tv_usec = static_cast<decltype(limit.tv_usec)>((waitTimeout % 1000) * 1000);
    return true;
}

QXOsSocket::~QXOsSocket()
{
    CloseSocket();
}

QXSTATUS QXOsSocket::CreateSocket(int domain, int type, int protocol)
{
    // The old socket goes first, so when creation fails the object holds no socket rather than the
    // previous one.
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
    if (QXOsCloseSocketHandle(mSocket) != 0) {
        int err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "{} failed, err={}", qxfmt::AsStr(QXOsCloseSocketCall), err);
    }
    // Even a failed close releases the descriptor on Linux; never close it twice.
    mSocket = QXOsInvalidSocketHandle;
    mIsNonBlocking = false;
}

QXSTATUS QXOsSocket::EnableNonBlockingMode(bool enable)
{
    const char* failedCall = "";
    int err = 0;
    // The platform helper reports which call failed and its error code through the last two
    // arguments, so the log line can name that call.
    const QXSTATUS st = QXOsSetSocketNonBlocking(mSocket, enable, failedCall, err);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "{} failed, err={}", qxfmt::AsStr(failedCall), err);
        return st;
    }
    // Updated only after success, so a failed switch leaves the recorded mode as it was.
    mIsNonBlocking = enable;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::SetSocketOption(int level, int optName, const void* optval, socklen_t optlen)
{
    // Winsock takes the value as char text; BSD sockets take any pointer.
    if (::setsockopt(mSocket, level, optName, static_cast<const char*>(optval), optlen) != 0) {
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
    int err = 0;
    if (!QXOsSocketSelectable(mSocket, err)) {
        QXLOG_FN(logger::Global, QXERROR, "select failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }

    timeval limit{};
    // A null limit makes select wait without end; the negative timeout ends up here.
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

    // The first argument is the highest descriptor plus one; Windows ignores it.
    int ret = ::select(static_cast<int>(mSocket) + 1, &readSet, &writeSet, nullptr, limitPtr);
    // A signal that interrupts select also ends the wait here with an error status; the wait is
    // not resumed for the remaining time.
    if (ret < 0) {
        err = QXOsGetLastSocketError();
        QXLOG_FN(logger::Global, QXERROR, "select failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    if (ret == 0) {
        return QXSTATUS_TIMEOUT;
    }
    // When both flags were given, success does not say which of the two conditions was met.
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocket::SendData(const void* data, size_t dataLength, size_t& bytesTransferred,
                              QXTimeoutInterval waitTimeout, int flags)
{
    // Cleared up front, so every failing return reports zero bytes.
    bytesTransferred = 0;
    int64_t sent = QXOsSend(mSocket, data, dataLength, flags);
    // A partial send is a success too: if 1000 of 4000 bytes are taken, bytesTransferred is 1000
    // and the caller must send the rest.
    if (sent >= 0) {
        bytesTransferred = static_cast<size_t>(sent);
        return QXSTATUS_SUCCESS;
    }

    int err = QXOsGetLastSocketError();
    if (!QXOsIsWouldBlock(err)) {
        QXLOG_FN(logger::Global, QXINFO, "send(1) failed, err={}", err);
        return QXSTATUSFromSocketError(err);
    }
    // The recorded mode decides, not the descriptor itself: a socket made non-blocking through its
    // raw handle also returns here without waiting.
    if (!mIsNonBlocking) {
        return QXSTATUS_WOULD_BLOCK;
    }

    QXSTATUS st = WaitUntilIoPossible(QXOS_SOCKET_WAIT_WRITE, waitTimeout);
    // Passed on before the error branch, because a buffer that stays full is an expected outcome
    // and would otherwise be logged as an error.
    if (st == QXSTATUS_TIMEOUT) {
        return st;
    }
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "WaitUntilIoPossible failed, err={}", qxfmt::AsStatus(st));
        return st;
    }

    // Room seen by select may not suffice for this send; a second would-block is then logged and
    // returned like any other error, with no further wait.
    sent = QXOsSend(mSocket, data, dataLength, flags);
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
    // getnameinfo returns its own error codes, so the result itself is logged instead of the last
    // socket error, and each failure maps to the same status.
    if (ret != 0) {
        QXLOG_FN(logger::Global, QXERROR, "getnameinfo failed, ret={}", ret);
        return QXSTATUS_INVALID_ADDRESS;
    }
    // Assigned only after success, which is why the name is first built in a local buffer.
    hostName = host;
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
