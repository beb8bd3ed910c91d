/*
 * Changes the packet count only when the list really gained or lost a packet.
 */
#include "mavlin/TSPacketQueue.h"

bool TSPacketQueue::PutPacket(TSPacket* packet)
{
    if (!mPacketList.InsertTail(packet)) {
        return false;
    }
    mPacketCount++;
    return true;
}

TSPacket* TSPacketQueue::GetPacket()
{
    TSPacket* packet = mPacketList.RemoveHead();
    if (packet != nullptr) {
        mPacketCount--;
    }
    return packet;
}

void TSPacketQueue::ClearPacketQueue()
{
    // GetPacket unlinks each packet before its release, as one link serves both queue and pool.
    while (TSPacket* packet = GetPacket()) {
        packet->ReleaseToPool();
    }
}
