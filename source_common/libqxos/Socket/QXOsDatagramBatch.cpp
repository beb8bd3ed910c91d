/*
 * Hands the socket's raw handle and the caller's arrays unchanged to the platform batch, which
 * also holds the segmentation state from one send to the next.
 */
#include "libqxos/Socket/QXOsDatagramBatch.h"

namespace quarnix {

uint32_t QXOsDatagramBatch::Send(const QXOsSocket& socket, const uint8_t* data, const uint16_t* lengths, uint32_t count,
                                 QXSTATUS* results)
{
    return mBatch.Send(socket.SocketHandle(), data, lengths, count, results);
}

void QXOsDatagramBatch::AllowSegmentation(bool allow)
{
    mBatch.AllowSegmentation(allow);
}

bool QXOsDatagramBatch::SegmentationInUse() const
{
    return mBatch.SegmentationInUse();
}

} // namespace quarnix
