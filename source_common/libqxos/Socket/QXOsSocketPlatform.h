// The platform's socket calls under the OS-neutral names the socket classes use: Windows
// Sockets in the Windows build, BSD sockets elsewhere. Also brings in the platform's socket
// types (sockaddr, socklen_t, addrinfo, timeval).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

#ifdef _WIN32
#include "libqxwin32/QXWin32Socket.h"
#else
#include "libqxposix/QXPosixSocket.h"
#endif

namespace quarnix {

#ifdef _WIN32
// The two branches of this conditional declare the same names with the same signatures. A call
// added to one must be added to the other, or shared code using it stops compiling on that
// platform.
typedef QXWin32SocketHandle QXOsSocketHandle;
constexpr QXOsSocketHandle QXOsInvalidSocketHandle = QXWin32InvalidSocketHandle;
constexpr const char* QXOsCloseSocketCall = QXWin32CloseSocketCall;
// Take the error right after the failing call, since a later system call may replace it.
inline int QXOsLastSocketError()
{
    return QXWin32LastSocketError();
}
// Error numbers differ between the platforms, so shared code asks here instead of comparing err
// with a constant of its own.
inline bool QXOsIsWouldBlock(int err)
{
    return QXWin32IsWouldBlock(err);
}
[[nodiscard]] inline QXSTATUS QXOsStatusFromSocketError(int err)
{
    return QXWin32StatusFromSocketError(err);
}
inline int QXOsCloseSocketHandle(QXOsSocketHandle s)
{
    return QXWin32CloseSocket(s);
}
// failedCall and err are references handed straight to the platform function; this wrapper neither
// sets nor clears them itself.
[[nodiscard]] inline QXSTATUS QXOsSetSocketNonBlocking(QXOsSocketHandle s, bool enable, const char*& failedCall,
                                                       int& err)
{
    return QXWin32SetSocketNonBlocking(s, enable, failedCall, err);
}
inline bool QXOsSocketSelectable(QXOsSocketHandle s, int& err)
{
    return QXWin32SocketSelectable(s, err);
}
// One 64-bit signed result type for both platforms, whose own send calls return int on Windows and
// ssize_t on POSIX.
inline int64_t QXOsSend(QXOsSocketHandle s, const void* data, size_t length, int flags)
{
    return QXWin32Send(s, data, length, flags);
}
#else
typedef QXPosixSocketHandle QXOsSocketHandle;
constexpr QXOsSocketHandle QXOsInvalidSocketHandle = QXPosixInvalidSocketHandle;
constexpr const char* QXOsCloseSocketCall = QXPosixCloseSocketCall;
inline int QXOsLastSocketError()
{
    return QXPosixLastSocketError();
}
inline bool QXOsIsWouldBlock(int err)
{
    return QXPosixIsWouldBlock(err);
}
[[nodiscard]] inline QXSTATUS QXOsStatusFromSocketError(int err)
{
    return QXPosixStatusFromSocketError(err);
}
inline int QXOsCloseSocketHandle(QXOsSocketHandle s)
{
    return QXPosixCloseSocket(s);
}
[[nodiscard]] inline QXSTATUS QXOsSetSocketNonBlocking(QXOsSocketHandle s, bool enable, const char*& failedCall,
                                                       int& err)
{
    return QXPosixSetSocketNonBlocking(s, enable, failedCall, err);
}
inline bool QXOsSocketSelectable(QXOsSocketHandle s, int& err)
{
    return QXPosixSocketSelectable(s, err);
}
inline int64_t QXOsSend(QXOsSocketHandle s, const void* data, size_t length, int flags)
{
    return QXPosixSend(s, data, length, flags);
}
#endif

} // namespace quarnix
