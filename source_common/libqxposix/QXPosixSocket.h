// BSD sockets under the OS layer's socket class: the descriptor type and the calls that differ
// between platforms (close, the non-blocking flag, the last error, select's descriptor limit).
#pragma once

#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

typedef int QXPosixSocketHandle;
constexpr QXPosixSocketHandle QXPosixInvalidSocketHandle = -1;

// The name of the call that closes a socket, for its failure message.
constexpr const char* QXPosixCloseSocketCall = "close";

int QXPosixLastSocketError(); // errno
bool QXPosixIsWouldBlock(int err); // EAGAIN or EWOULDBLOCK
// 0, QXSTATUS_WOULD_BLOCK for EAGAIN, else the errno status.
[[nodiscard]] QXSTATUS QXPosixStatusFromSocketError(int err);
int QXPosixCloseSocket(QXPosixSocketHandle s);
// Sets or clears O_NONBLOCK. On failure failedCall names the call ("fcntl(get)" or
// "fcntl(set)"), err holds its errno, and the errno status is returned. Nothing is logged.
[[nodiscard]] QXSTATUS QXPosixSetSocketNonBlocking(QXPosixSocketHandle s, bool enable, const char*& failedCall,
                                                   int& err);
// False (with the errno select would give) for a descriptor select cannot wait for: negative,
// or beyond the fixed set size, where FD_SET would write past the set.
bool QXPosixSocketSelectable(QXPosixSocketHandle s, int& err);
// send(); the byte count, or -1 with the error in QXPosixLastSocketError().
int64_t QXPosixSend(QXPosixSocketHandle s, const void* data, size_t length, int flags);

} // namespace quarnix
