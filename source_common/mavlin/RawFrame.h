// One Ethernet frame in flight between the device and a pcap-ng file, and the list type that
// links frames through their embedded entry.
#pragma once

#include <cstdint>

#include "inc/tellura_defs.h"
#include "libqxtb/GenUtils/QXDList.h"
#include "libqxtb/QXBufferReference.h"
#include "mavlin/TSPacket.h"

// A frame owns nothing: its buffer is a fixed slice of its pool's memory, and it changes owner
// only by moving from one list to another through mListEntry. Capture frames carry the
// device's 16-byte header in front of the Ethernet frame; replay frames carry the frame alone.
// One cache line each: the receiving and the writing thread take turns on a frame's record, and
// a record across two lines would cost both of them two transfers instead of one.
class alignas(64) RawFrame {
public:
    RawFrame() = default;
    RawFrame(const RawFrame&) = delete;
    RawFrame& operator=(const RawFrame&) = delete;

    // Gives the frame its buffer (the capacity) and marks it empty and of unknown type.
    void InitRawFrame(quarnix::QXBufferReference buffer);

    // The used part of the buffer: its first mFrameSize bytes (at most the whole buffer).
    quarnix::QXBufferReference FrameData();
    quarnix::QXConstBufferReference FrameData() const;

    void SetSendTime(RawFrameTimePoint sendTime) { mSendTime = sendTime; }
    RawFrameTimePoint SendTime() const { return mSendTime; }

    // Link of whichever list holds the frame: the pool's free list or an owner's queue.
    quarnix::QXDListEntry mListEntry;
    // The whole buffer; producers write up to its size, then set mFrameSize and mFrameType.
    quarnix::QXBufferReference mFrameBuffer;
    // Bytes of mFrameBuffer in use; never more than its size.
    uint32_t mFrameSize = 0;
    // What the device reported the frame to be.
    ZMTRawFrameType mFrameType = ZMTRawFrameType_Unknown;
    // When a replayed frame is due to be sent.
    RawFrameTimePoint mSendTime{};
};

// Frames linked through RawFrame::mListEntry; the list owns none of them.
class RawFrameList : public quarnix::QXDList<RawFrame> {
public:
    RawFrameList()
        : QXDList<RawFrame>(&RawFrame::mListEntry)
    { }
};
