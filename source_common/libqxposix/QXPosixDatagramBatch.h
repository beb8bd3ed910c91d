// Many datagrams on one connected datagram socket with few system calls: UDP segmentation
// offload (one call, one trip through the stack for a run of equal datagrams) where the route
// takes it, sendmmsg otherwise.
#pragma once

#include <cstdint>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// One object per socket: it remembers whether segmentation works on that socket's route. Not
// thread-safe; the sending thread owns it. Nothing is allocated and nothing is logged.
class QXPosixDatagramBatch {
public:
    static constexpr uint32_t cMaxDatagrams = 64;

    // Sends count datagrams (at most cMaxDatagrams), packed back to back in data, lengths[i]
    // bytes each, in order, on the connected socket. results[i] receives each datagram's
    // fate: QXSTATUS_SUCCESS when the socket took it, QXSTATUS_TIMEOUT when the socket had no
    // room (a non-blocking socket; the datagram is dropped, never waited for), the errno
    // status otherwise. A run sent in one segmented call shares one result: the kernel takes
    // all of it or none. Returns the number of datagrams the socket took.
    uint32_t Send(int socket, const uint8_t* data, const uint16_t* lengths, uint32_t count, QXSTATUS* results);

    // Segmentation is tried unless switched off here (then every run goes through sendmmsg).
    void AllowSegmentation(bool allow) { mSegmentation = allow ? Segmentation::Untried : Segmentation::Off; }
    // True once a segmented send has succeeded on this object's socket.
    bool SegmentationInUse() const { return mSegmentation == Segmentation::Works; }

private:
    enum class Segmentation : uint8_t { Untried, Works, Off };

    // The run of datagrams from first that one segmented call may carry: equal lengths, then
    // at most one shorter (the kernel cuts the payload into equal parts, the last one less).
    uint32_t SegmentRunLength(const uint16_t* lengths, uint32_t first, uint32_t count) const;
    // Returns false when the socket's route cannot segment (nothing was sent then).
    bool SendSegmented(int socket, const uint8_t* data, uint32_t bytes, uint16_t segmentSize, QXSTATUS& result);
    uint32_t SendEach(int socket, const uint8_t* data, const uint16_t* lengths, uint32_t count, QXSTATUS* results);

    Segmentation mSegmentation = Segmentation::Untried;
};

} // namespace quarnix
