// One socket descriptor (BSD sockets, or Windows Sockets in the Windows build), owned. Every failed system call is logged once on the library
// logger and turned into a status code; nothing is retried except the single second send
// after a successful wait in SendData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libqxos/QXOsUtilities.h"
#include "libqxos/Socket/QXOsSocketPlatform.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Flags of WaitUntilIoPossible.
enum QXOsSocketWaitFlags : uint32_t {
    QXOS_SOCKET_WAIT_READ = 0x2, // until the socket is readable
    QXOS_SOCKET_WAIT_WRITE = 0x4, // until the socket is writable
};

// Not thread-safe: one thread at a time uses an object.
class QXOsSocket {
public:
    QXOsSocket() = default;
    ~QXOsSocket();
    QXOsSocket(const QXOsSocket&) = delete;
    QXOsSocket& operator=(const QXOsSocket&) = delete;

    // Closes an open socket first, then creates a new one in blocking mode.
    [[nodiscard]] QXSTATUS CreateSocket(int domain, int type, int protocol);

    bool IsValid() const { return mSocket != QXOsInvalidSocketHandle; }

    // Closes the socket if one is open; afterwards no socket is held, even if close failed.
    void CloseSocket();

    // Sets or clears O_NONBLOCK on the descriptor (FIONBIO on Windows).
    [[nodiscard]] QXSTATUS EnableNonBlockingMode(bool enable);
    bool IsNonBlocking() const { return mIsNonBlocking; }
    bool IsBlocking() const { return !mIsNonBlocking; }

    [[nodiscard]] QXSTATUS SetSocketOption(int level, int optName, const void* optval, socklen_t optlen);

    // SO_SNDBUF; the kernel may round the size (Linux doubles it).
    [[nodiscard]] QXSTATUS SetSendBufferSize(int bufferSize);

    [[nodiscard]] QXSTATUS Connect(const sockaddr* address, socklen_t addressLength);

    // Waits until the socket is readable and/or writable (QXOsSocketWaitFlags). Returns
    // QXSTATUS_TIMEOUT when the limit passes first; a negative waitTimeout waits without limit.
    [[nodiscard]] QXSTATUS WaitUntilIoPossible(uint32_t waitFlags, QXTimeoutInterval waitTimeout);

    // Sends once; bytesTransferred receives the count sent, which may be less than
    // dataLength. A non-blocking socket whose buffer is full waits up to waitTimeout for
    // room and sends once more; with waitTimeout 0 a full buffer gives QXSTATUS_TIMEOUT at
    // once, without a log line. A blocking socket answering EAGAIN (MSG_DONTWAIT) gives
    // QXSTATUS_WOULD_BLOCK.
    [[nodiscard]] QXSTATUS SendData(const void* data, size_t dataLength, size_t& bytesTransferred,
                                    QXTimeoutInterval waitTimeout, int flags = 0);

    // The descriptor, QXOsInvalidSocketHandle when none is open. Still owned by this object.
    QXOsSocketHandle SocketHandle() const { return mSocket; }

private:
    QXOsSocketHandle mSocket = QXOsInvalidSocketHandle;
    bool mIsNonBlocking = false;
};

// Host part of a socket address as text (getnameinfo with the given NI_ flags, no service).
// On failure returns QXSTATUS_INVALID_ADDRESS and leaves hostName unchanged.
[[nodiscard]] QXSTATUS QXOsGetSocketHostName(const sockaddr* address, socklen_t addressLength, std::string& hostName,
                                             int flags);

// The select limit of a wait: whole seconds plus the rest in microseconds. Returns false
// for a negative waitTimeout (no limit), leaving limit untouched.
bool QXOsSocketWaitLimit(QXTimeoutInterval waitTimeout, timeval& limit);

} // namespace quarnix
