/*
 * Puts Winsock's start-up, error and socket calls behind functions that report the program's own
 * status codes. Start-up and clean-up go through a table of function pointers, so the checks
 * around them can run without the real library. Each successful start needs one matching stop,
 * because Winsock counts them.
 */
#include "libqxwin32/QXWin32Socket.h"

#include <climits>

#include "libqxtb/QXLogging.h"
#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

namespace {

int SystemStartup(uint16_t requested, uint16_t& granted)
{
    WSADATA data{};
    const int ret = ::WSAStartup(requested, &data);
    if (ret == 0) {
        granted = data.wVersion;
    }
    return ret;
}

int SystemCleanup()
{
    return ::WSACleanup();
}

int SystemLastError()
{
    return ::WSAGetLastError();
}

} // namespace

const QXWin32SocketsLibrary& QXWin32SystemSocketsLibrary()
{
    static const QXWin32SocketsLibrary library{&SystemStartup, &SystemCleanup, &SystemLastError};
    return library;
}

QXSTATUS QXWin32StartSockets(const QXLogger& logger, const QXWin32SocketsLibrary& library)
{
    uint16_t granted = 0;
    const int ret = library.mStartup(QXWin32SocketsVersion, granted);
    if (ret != 0) {
        QXLOG(logger, QXERROR, "WSAStartup failed, st={}.", ret);
        return QXStatusFromWin32Error(static_cast<uint32_t>(ret));
    }
    // WSAStartup can succeed and still grant a lower version. That start has already been counted,
    // so it is undone before the mismatch is returned.
    if (granted != QXWin32SocketsVersion) {
        QXLOG(logger, QXERROR, "WSAStartup version mismatch, req. {:04X}, avail. {:04X}", QXWin32SocketsVersion,
              granted);
        (void)library.mCleanup();
        return QXSTATUS_VERSION_MISMATCH;
    }
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXWin32StopSockets(const QXLogger& logger, const QXWin32SocketsLibrary& library)
{
    if (library.mCleanup() != 0) {
        // Read before logging, because a later call could replace the thread's last error.
        const int err = library.mLastError();
        QXLOG(logger, QXERROR, "WSACleanup failed, st={}.", err);
        return QXStatusFromWin32Error(static_cast<uint32_t>(err));
    }
    return QXSTATUS_SUCCESS;
}

int QXWin32LastSocketError()
{
    return ::WSAGetLastError();
}

bool QXWin32IsWouldBlock(int err)
{
    return err == WSAEWOULDBLOCK;
}

QXSTATUS QXWin32StatusFromSocketError(int err)
{
    if (err == 0) {
        return QXSTATUS_SUCCESS;
    }
    // Tested before the general conversion so that callers can tell "try again later" from a real
    // failure.
    if (err == WSAEWOULDBLOCK) {
        return QXSTATUS_WOULD_BLOCK;
    }
    return QXStatusFromWin32Error(static_cast<uint32_t>(err));
}

int QXWin32CloseSocket(QXWin32SocketHandle s)
{
    return ::closesocket(s);
}

QXSTATUS QXWin32SetSocketNonBlocking(QXWin32SocketHandle s, bool enable, const char*& failedCall, int& err)
{
    u_long mode = enable ? 1 : 0;
    if (::ioctlsocket(s, FIONBIO, &mode) != 0) {
        // Fetched at once and handed out through err, so the caller's message doesn't depend on
        // the last error still being intact.
        err = ::WSAGetLastError();
        failedCall = "ioctlsocket";
        return QXWin32StatusFromSocketError(err);
    }
    return QXSTATUS_SUCCESS;
}

bool QXWin32SocketSelectable(QXWin32SocketHandle s, int& err)
{
    if (s == INVALID_SOCKET) {
        // No call has failed here, so the error is supplied by hand for the caller to report.
        err = WSAENOTSOCK;
        return false;
    }
    return true;
}

int64_t QXWin32Send(QXWin32SocketHandle s, const void* data, size_t length, int flags)
{
    // send takes an int length. A 3 GiB buffer is offered as 2147483647 bytes, and the returned
    // count tells the caller where to continue.
    const int chunk = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    return ::send(s, static_cast<const char*>(data), chunk, flags);
}

} // namespace quarnix
