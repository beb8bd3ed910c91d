// An ordered queue of transport stream packets that it does not own.
#pragma once

#include "libqxtb/GenUtils/QXDList.h"
#include "mavlin/TSPacket.h"

#include <cstdint>

// Packets are linked through their own list link, so queueing never allocates. The queue takes
// no lock: one thread at a time uses it. Its destructor releases nothing; the owner calls
// ClearPacketQueue first.
class TSPacketQueue {
public:
    TSPacketQueue() = default;
    TSPacketQueue(const TSPacketQueue&) = delete;
    TSPacketQueue& operator=(const TSPacketQueue&) = delete;

    // Appends the packet at the tail. A packet that is still in a list (this queue, another
    // one, or its pool's free list) is refused and logged, and false returned.
    bool PutPacket(TSPacket* packet);
    // Removes and returns the head, now owned by the caller; null when the queue is empty.
    TSPacket* GetPacket();

    // The first or last packet, left in the queue; null when the queue is empty.
    TSPacket* Head() const { return mPacketList.Head(); }
    TSPacket* Tail() const { return mPacketList.Tail(); }
    uint32_t PacketCount() const { return mPacketCount; }

    // Removes every packet from the head on and returns each to its pool.
    void ClearPacketQueue();

private:
    quarnix::QXDList<TSPacket> mPacketList{&TSPacket::mListEntry};
    uint32_t mPacketCount = 0; // packets in mPacketList
};
