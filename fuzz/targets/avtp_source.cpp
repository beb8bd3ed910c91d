// The AVTP source's frame processing over a sequence of fuzzed frames, with a sink that
// checks what it gets.
//
// In marking mode the harness rewrites the data blocks of every frame that looks like an
// AVTP stream frame so that, by the frame's own data block counter, the byte behind the
// source packet header of a first data block is 0x47 and the bytes where a misplaced packet
// would start (offset 0 of every block, offset 4 of the other blocks) are not. A packet
// assembled from whole source packets then starts with 0x47; one assembled out of step does
// not.
#include <cstring>
#include <vector>

#include "libqxspec/qx_byteorder.h"
#include "mavlin/AvtpSource.h"
#include "mavlin/SinkBase.h"
#include "mavlin/TSPacket.h"
#include "targets/FuzzSupport.h"
#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {

namespace {

class CheckingSink : public SinkBase {
public:
    QXSTATUS StartSink() override { return QXSTATUS_SUCCESS; }
    void StopSink() override { }

    QXSTATUS DeliverTSPacket(const TSPacket& packet) override
    {
        ++mDelivered;
        // All 188 bytes are read, so a packet that is not whole memory shows up.
        uint32_t sum = 0;
        for (size_t i = 0; i < TSPacket::cPacketSize; ++i) {
            sum += packet.PacketData()[i];
        }
        mChecksum += sum;
        if (packet.PacketData()[0] != 0x47) {
            ++mWithoutSync;
        }
        // Every other call fails: a failing sink must not change what the source does.
        return (mDelivered % 2 == 0) ? QXSTATUS_SUCCESS : QXSTATUS_FAILED;
    }
    QXSTATUS SendDeliveredPackets() override
    {
        ++mSends;
        return (mSends % 3 == 0) ? QXSTATUS_FAILED : QXSTATUS_SUCCESS;
    }

    uint64_t mDelivered = 0;
    uint64_t mSends = 0;
    uint64_t mWithoutSync = 0;
    uint64_t mChecksum = 0;
};

// The offset of the CIP header when frame is an (optionally tagged) AVTP frame, else 0.
size_t CipOffset(const std::vector<uint8_t>& frame)
{
    if (frame.size() < 14) {
        return 0;
    }
    size_t h = 14;
    uint16_t etherType = quarnix::big_endian::Load16(frame.data() + 12);
    if (etherType == 0x8100) {
        if (frame.size() < 18) {
            return 0;
        }
        h = 18;
        etherType = quarnix::big_endian::Load16(frame.data() + 16);
    }
    if (etherType != 0x22F0 || frame.size() < h + 24 + 8) {
        return 0;
    }
    return h + 24;
}

void MarkSourcePackets(std::vector<uint8_t>& frame, bool fixLength)
{
    const size_t cip = CipOffset(frame);
    if (cip == 0) {
        return;
    }
    if (fixLength) {
        quarnix::big_endian::Store16(frame.data() + cip - 4, static_cast<uint16_t>(frame.size() - cip));
    }
    const uint8_t dbc = frame[cip + 3];
    size_t i = 0;
    for (size_t block = cip + 8; block + 24 <= frame.size(); block += 24, ++i) {
        const bool first = ((dbc + i) & 7) == 0;
        frame[block] = 0x00;
        frame[block + 4] = first ? 0x47 : 0x00;
    }
}

} // namespace

bool Run_avtp_source(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return true;
    }
    const uint8_t options = data[0];
    const bool filterByUniqueId = (options & 1) != 0;
    const bool filterBySource = (options & 2) != 0;
    const bool mark = (options & 4) != 0;
    const bool fixLength = (options & 8) != 0;
    const uint16_t uniqueId = data[1];

    TelluraEnumerator enumerator;
    TelluraDevice device;
    FUZZ_CHECK(OpenFakeDevice(enumerator, device, 'r'));

    QNET_EthernetMacAddress source = QNET_BroadcastMacAddress;
    if (filterBySource) {
        const uint8_t sender[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
        std::memcpy(source.mac, sender, sizeof(sender));
    }
    CheckingSink sink;
    AvtpSource avtpSource;
    FUZZ_CHECK(avtpSource.CreateAvtpSource(device, sink, source, uniqueId, filterByUniqueId) == QXSTATUS_SUCCESS);

    uint64_t frames = 0;
    uint64_t payloadBytes = 0; // bytes behind the smallest possible headers, summed over frames
    size_t pos = 2;
    while (pos + 2 <= size) {
        size_t length = quarnix::big_endian::Load16(data + pos);
        pos += 2;
        if (length > size - pos) {
            length = size - pos;
        }
        // A buffer of exactly the frame's size, so that a read past the frame is seen.
        std::vector<uint8_t> frame(data + pos, data + pos + length);
        pos += length;
        if (mark) {
            MarkSourcePackets(frame, fixLength);
        }
        ++frames;
        if (length > 14 + 24 + 8) {
            payloadBytes += length - (14 + 24 + 8);
        }
        avtpSource.ProcessEthernetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    }

    AvtpSource::Statistics stats;
    avtpSource.QuerryStatistics(stats);
    FUZZ_CHECK(stats.infTsPacketsDelivered == sink.mDelivered);
    FUZZ_CHECK(stats.infAvtpPacketsReceived <= frames);
    // One send per frame that got through all header checks, and only those count as received.
    FUZZ_CHECK(sink.mSends <= stats.infAvtpPacketsReceived);
    // Each packet takes eight data blocks of its own.
    FUZZ_CHECK(sink.mDelivered * 8 * 24 <= payloadBytes);
    if (mark) {
        FUZZ_CHECK(sink.mWithoutSync == 0);
    }
    return true;
}

} // namespace mavlin_fuzz
