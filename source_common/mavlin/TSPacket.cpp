/*
 * Constructs a packet whose deliver time stays zero until a source sets it.
 */
#include "mavlin/TSPacket.h"

TSPacket::TSPacket() noexcept
    : mData{}
    , mDeliverTime(TSPacketDuration(0))
{ }
