// Windows Sockets under the OS layer's socket class: the descriptor type, the calls that differ
// from BSD sockets (closesocket, ioctlsocket, WSAGetLastError) and the library's start-up and
// clean-up around the program's command.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXLogger;

typedef SOCKET QXWin32SocketHandle;
constexpr QXWin32SocketHandle QXWin32InvalidSocketHandle = INVALID_SOCKET;

// The version the program asks for and needs: 2.2.
constexpr uint16_t QXWin32SocketsVersion = 0x0202;

// The start-up and clean-up calls, replaceable for tests. The start-up returns 0 or the error
// number and stores the version the library grants; the clean-up returns 0 or SOCKET_ERROR.
struct QXWin32SocketsLibrary {
    int (*mStartup)(uint16_t requested, uint16_t& granted);
    int (*mCleanup)();
    int (*mLastError)();
};

// WSAStartup, WSACleanup and WSAGetLastError themselves.
const QXWin32SocketsLibrary& QXWin32SystemSocketsLibrary();

// Starts Windows Sockets version 2.2. A failing start-up is logged on logger as
// "WSAStartup failed, st={}." and its error returned as a Windows status; another granted
// version is logged as "WSAStartup version mismatch, req. {:04X}, avail. {:04X}", the library is
// cleaned up again and QXSTATUS_VERSION_MISMATCH returned.
[[nodiscard]] QXSTATUS QXWin32StartSockets(const QXLogger& logger, const QXWin32SocketsLibrary& library);

// Cleans Windows Sockets up; a failure is logged as "WSACleanup failed, st={}." and returned.
[[nodiscard]] QXSTATUS QXWin32StopSockets(const QXLogger& logger, const QXWin32SocketsLibrary& library);

// The calls of the socket class.
int QXWin32LastSocketError();
bool QXWin32IsWouldBlock(int err);
// 0, QXSTATUS_WOULD_BLOCK for WSAEWOULDBLOCK, else the error in the Windows range.
[[nodiscard]] QXSTATUS QXWin32StatusFromSocketError(int err);
int QXWin32CloseSocket(QXWin32SocketHandle s);
// The name of the call that closes a socket, for its failure message.
constexpr const char* QXWin32CloseSocketCall = "closesocket";
// ioctlsocket(FIONBIO). On failure failedCall is "ioctlsocket" and err its Winsock error, for
// the caller's message ("ioctlsocket failed, err={}"). Nothing is logged here.
[[nodiscard]] QXSTATUS QXWin32SetSocketNonBlocking(QXWin32SocketHandle s, bool enable, const char*& failedCall,
                                                   int& err);
// Any open socket can be waited for with select on Windows (the set holds handles, not bits).
bool QXWin32SocketSelectable(QXWin32SocketHandle s, int& err);
// send(); the byte count, or a negative value with the error in QXWin32LastSocketError().
int64_t QXWin32Send(QXWin32SocketHandle s, const void* data, size_t length, int flags);

} // namespace quarnix
