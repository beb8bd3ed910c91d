// Many datagrams on one connected datagram socket: Windows Sockets has no call that sends a
// batch of separate datagrams, so each leaves by its own send, with the same per-datagram
// results as the POSIX batch.
#pragma once

#include <cstdint>

#include "libqxrt/qxstatus_codes.h"
#include "libqxwin32/QXWin32Socket.h"

namespace quarnix {

// One object per socket, owned by its sending thread. Nothing is allocated and nothing logged.
class QXWin32DatagramBatch {
public:
    static constexpr uint32_t cMaxDatagrams = 64;

    // Sends count datagrams, packed back to back in data, lengths[i] bytes each, in order.
    // results[i]: QXSTATUS_SUCCESS when the socket took it, QXSTATUS_TIMEOUT when it had no
    // room (then the rest of the batch is dropped the same way, untried), else the Windows
    // error status. Returns the number of datagrams the socket took.
    uint32_t Send(QXWin32SocketHandle socket, const uint8_t* data, const uint16_t* lengths, uint32_t count,
                  QXSTATUS* results);

    // There is no segmentation offload here; the switch exists for the common interface.
    void AllowSegmentation(bool) { }
    bool SegmentationInUse() const { return false; }
};

} // namespace quarnix
