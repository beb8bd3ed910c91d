/*
 * Joins header bytes 6-10 into one tick count.
 */
#include "mavlin/TSPackelLayout.h"

#include "libqxspec/qx_byteorder.h"

PCRTimePoint TSPacketLayout::PCR() const
{
    // Widened to 64 bits first, so the shift keeps bit 32.
    const uint64_t base = (uint64_t{quarnix::big_endian::Load32(mData + 6)} << 1) | (mData[10] >> 7);
    return PCRTimePoint(PCRDuration(static_cast<int64_t>(base)));
}
