// Sends many datagrams on one connected datagram socket with few system calls; the rest of
// the code calls this name, which forwards to the platform's implementation.
#pragma once

#include <cstdint>

#include "libqxos/Socket/QXOsSocket.h"
#include "libqxrt/qxstatus_codes.h"
#ifdef _WIN32
#include "libqxwin32/QXWin32DatagramBatch.h"
#else
#include "libqxposix/QXPosixDatagramBatch.h"
#endif

namespace quarnix {

#ifdef _WIN32
typedef QXWin32DatagramBatch QXOsPlatformDatagramBatch;
#else
typedef QXPosixDatagramBatch QXOsPlatformDatagramBatch;
#endif

// One object per socket, owned by the one thread that sends on it.
class QXOsDatagramBatch {
public:
    static constexpr uint32_t cMaxDatagrams = QXOsPlatformDatagramBatch::cMaxDatagrams;

    // Sends count datagrams (at most cMaxDatagrams), packed back to back in data, lengths[i]
    // bytes each, in order. results[i] receives each one's fate: QXSTATUS_SUCCESS, or
    // QXSTATUS_TIMEOUT when the non-blocking socket had no room (dropped, not waited for), or
    // the error status. Returns how many datagrams the socket took. Allocates nothing, logs
    // nothing.
    uint32_t Send(const QXOsSocket& socket, const uint8_t* data, const uint16_t* lengths, uint32_t count,
                  QXSTATUS* results);

    // Segmentation offload is tried unless switched off (tests of the datagram-by-datagram path).
    void AllowSegmentation(bool allow);
    // True once a segmented send has succeeded on the socket.
    bool SegmentationInUse() const;

private:
    QXOsPlatformDatagramBatch mBatch;
};

} // namespace quarnix
