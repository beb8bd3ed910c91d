#include "libqxposix/QXPosixDatagramBatch.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103 // linux/udp.h; older C library headers lack it
#endif

namespace quarnix {

namespace {

// The kernel refuses more segments than this in one call (its limit has grown since, never shrunk).
constexpr uint32_t cMaxSegments = 64;
// One call carries at most one IP datagram's worth of UDP payload (IPv4's limit, the smaller).
constexpr uint32_t cMaxSegmentedBytes = 65507;

QXSTATUS StatusOfSendErrno(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS ? QXSTATUS_TIMEOUT : QXStatusFromErrno(err);
}

// Answers of a segmented send that mean "not on this route" (no checksum offload on the way
// out, a segment larger than the path takes, a kernel without the option); nothing was sent.
bool SegmentationRefused(int err)
{
    return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP || err == EMSGSIZE;
}

} // namespace

uint32_t QXPosixDatagramBatch::SegmentRunLength(const uint16_t* lengths, uint32_t first, uint32_t count) const
{
    const uint16_t size = lengths[first];
    if (size == 0) {
        return 1; // a segment size of 0 would mean no segmentation at all
    }
    uint32_t bytes = size;
    uint32_t end = first + 1;
    while (end < count && end - first < cMaxSegments && lengths[end] == size && bytes + size <= cMaxSegmentedBytes) {
        bytes += size;
        ++end;
    }
    if (end < count && end - first < cMaxSegments && lengths[end] != 0 && lengths[end] < size &&
        bytes + lengths[end] <= cMaxSegmentedBytes) {
        ++end;
    }
    return end - first;
}

bool QXPosixDatagramBatch::SendSegmented(int socket, const uint8_t* data, uint32_t bytes, uint16_t segmentSize,
                                         QXSTATUS& result)
{
    iovec iov{};
    iov.iov_base = const_cast<uint8_t*>(data);
    iov.iov_len = bytes;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_UDP;
    cmsg->cmsg_type = UDP_SEGMENT;
    cmsg->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(cmsg), &segmentSize, sizeof(segmentSize));

    if (sendmsg(socket, &msg, 0) >= 0) {
        mSegmentation = Segmentation::Works;
        result = QXSTATUS_SUCCESS;
        return true;
    }
    const int err = errno;
    if (SegmentationRefused(err)) {
        // The route may change later (a default route to another interface): once refused, the
        // socket sends datagram by datagram for good, which every route takes.
        mSegmentation = Segmentation::Off;
        return false;
    }
    result = StatusOfSendErrno(err);
    return true;
}

uint32_t QXPosixDatagramBatch::SendEach(int socket, const uint8_t* data, const uint16_t* lengths, uint32_t count,
                                        QXSTATUS* results)
{
    iovec iovs[cMaxDatagrams];
    mmsghdr messages[cMaxDatagrams];
    std::memset(messages, 0, sizeof(messages[0]) * count);
    const uint8_t* at = data;
    for (uint32_t i = 0; i < count; ++i) {
        iovs[i].iov_base = const_cast<uint8_t*>(at);
        iovs[i].iov_len = lengths[i];
        messages[i].msg_hdr.msg_iov = &iovs[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        at += lengths[i];
    }
    uint32_t sent = 0;
    uint32_t next = 0;
    while (next < count) {
        const int n = sendmmsg(socket, messages + next, count - next, 0);
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                results[next++] = QXSTATUS_SUCCESS;
            }
            sent += static_cast<uint32_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) {
            continue;
        }
        const QXSTATUS st = StatusOfSendErrno(err);
        if (st == QXSTATUS_TIMEOUT) {
            // A full socket stays full for the microseconds the rest would take to try.
            while (next < count) {
                results[next++] = st;
            }
            break;
        }
        // The error belongs to this datagram alone (e.g. a refusal the peer reported earlier).
        results[next++] = st;
    }
    return sent;
}

uint32_t QXPosixDatagramBatch::Send(int socket, const uint8_t* data, const uint16_t* lengths, uint32_t count,
                                    QXSTATUS* results)
{
    if (count > cMaxDatagrams) {
        count = cMaxDatagrams;
    }
    uint32_t sent = 0;
    uint32_t first = 0;
    const uint8_t* at = data;
    while (first < count) {
        uint32_t run = 1;
        uint32_t bytes = lengths[first];
        if (mSegmentation != Segmentation::Off) {
            run = SegmentRunLength(lengths, first, count);
            bytes = 0;
            for (uint32_t i = first; i < first + run; ++i) {
                bytes += lengths[i];
            }
        }
        QXSTATUS result = QXSTATUS_SUCCESS;
        if (run > 1 && SendSegmented(socket, at, bytes, lengths[first], result)) {
            for (uint32_t i = first; i < first + run; ++i) {
                results[i] = result;
            }
            sent += result == QXSTATUS_SUCCESS ? run : 0;
            first += run;
            at += bytes;
            continue;
        }
        // Datagram by datagram from here on: no run worth a segmented call, or none possible.
        if (mSegmentation == Segmentation::Off) {
            return sent + SendEach(socket, at, lengths + first, count - first, results + first);
        }
        sent += SendEach(socket, at, lengths + first, run, results + first);
        first += run;
        at += bytes;
    }
    return sent;
}

} // namespace quarnix
