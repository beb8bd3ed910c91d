/*
 * Sends packed datagrams one by one with a status for each; a full socket ends the batch, another
 * error costs only its own datagram.
 */
#include "libqxwin32/QXWin32DatagramBatch.h"

namespace quarnix {

uint32_t QXWin32DatagramBatch::Send(QXWin32SocketHandle socket, const uint8_t* data, const uint16_t* lengths,
                                    uint32_t count, QXSTATUS* results)
{
    uint32_t sent = 0;
    const uint8_t* at = data;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t n = QXWin32Send(socket, at, lengths[i], 0);
        // Advance before the result is checked, so the next datagram starts correctly after a
        // failure too.
        at += lengths[i];
        if (n >= 0) {
            results[i] = QXSTATUS_SUCCESS;
            ++sent;
            continue;
        }
        const int err = QXWin32LastSocketError();
        // With count 4 and a full socket at i = 1, results 1 to 3 time out and the return value is
        // 1.
        if (err == WSAEWOULDBLOCK || err == WSAENOBUFS) {
            // A full socket stays full for the microseconds the rest would take to try.
            for (uint32_t j = i; j < count; ++j) {
                results[j] = QXSTATUS_TIMEOUT;
            }
            break;
        }
        results[i] = QXWin32StatusFromSocketError(err);
    }
    return sent;
}

} // namespace quarnix
