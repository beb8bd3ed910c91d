// Frames cut short at every byte, with the AVTP stream data length rewritten to match the cut
// (as a sender that declares what it sends would): each header is taken off the front in turn,
// and the first one that is not all there names itself with the bytes that were left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/AvtpSource.h"
#include "mavlin_avtpsource/AvtpFrameBuilder.h"
#include "mavlin_avtpsource/SourceTestSupport.h"
#include "support/LogCapture.h"
#include "support/fake_tellura/FakeTellura.h"

using namespace avtptest;
using fake_tellura::FakeTellura;

namespace {

constexpr size_t cAvtpHeaderBytes = 24;
constexpr size_t cCipHeaderBytes = 8;
constexpr size_t cStreamDataLengthOffset = 20; // within the AVTP header

// What the source must say about a frame cut to n bytes whose Ethernet header is ethBytes long,
// and how many data blocks it then takes in (0 when it drops the frame).
struct Expectation {
    std::string message;
    QXLogLevel level = QXOFF;
    size_t blocks = 0;
};

Expectation Expect(size_t n, size_t ethBytes)
{
    const size_t avtp = ethBytes;
    const size_t cip = avtp + cAvtpHeaderBytes;
    const size_t data = cip + cCipHeaderBytes;
    if (n < 14) {
        return {"frame length " + std::to_string(n) + " too small, min. 14", QXERROR};
    }
    if (n < ethBytes) {
        return {"VLAN frame length " + std::to_string(n) + " too small, min. 18", QXERROR};
    }
    if (n < cip) {
        return {"AVTP packet length " + std::to_string(n - avtp) + " too small, min. 24", QXERROR};
    }
    if (n < data) {
        return {"CIP length " + std::to_string(n - cip) + " too small, min. 8", QXERROR};
    }
    if ((n - data) % cDataBlockSize != 0) {
        return {"unexpected byte count " + std::to_string(n - data) + " not multiple of data block size (24 bytes)",
                QXWARN};
    }
    return {"", QXOFF, (n - data) / cDataBlockSize};
}

} // namespace

TEST(AvtpSourceTruncation, FrameCutAtEveryByteIsTakenApartOnlyAsFarAsItGoes)
{
    FakeTellura::Reset();
    FakeTellura::AddDevice();
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    TelluraDevice device;
    ASSERT_EQ(device.OpenRawRxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);

    for (bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "802.1Q tagged" : "untagged");
        FrameFields fields;
        fields.tagged = tagged;
        const size_t ethBytes = tagged ? 18 : 14;
        const Bytes whole = StreamFrame(fields, 0, 16); // two source packets
        for (size_t n = 0; n <= whole.size(); ++n) {
            SCOPED_TRACE(n);
            // Exactly n bytes, so that the sanitizers see any read beyond the cut.
            Bytes frame(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            const size_t lengthAt = ethBytes + cStreamDataLengthOffset;
            if (n >= lengthAt + 2) {
                const size_t streamData = n - ethBytes - cAvtpHeaderBytes;
                frame[lengthAt] = static_cast<uint8_t>(streamData >> 8);
                frame[lengthAt + 1] = static_cast<uint8_t>(streamData);
            }
            RecordingSink sink;
            AvtpSource source;
            ASSERT_EQ(source.CreateAvtpSource(device, sink, QNET_BroadcastMacAddress, 0, false), QXSTATUS_SUCCESS);
            testsupport::LogCapture::Global().Clear();
            source.ProcessEthernetFrame(frame.data(), static_cast<uint32_t>(frame.size()));

            const Expectation e = Expect(n, ethBytes);
            const auto& log = testsupport::LogCapture::Global();
            if (e.message.empty()) {
                EXPECT_EQ(log.CountAtOrAbove(QXINFO), 0u);
                EXPECT_EQ(sink.Packets().size(), e.blocks / cBlocksPerSourcePacket);
                for (size_t i = 0; i < sink.Packets().size(); ++i) {
                    EXPECT_EQ(sink.Packets()[i], PacketOfSourcePacket(static_cast<uint32_t>(i)));
                }
                EXPECT_EQ(sink.SendCount(), 1u);
            } else {
                EXPECT_EQ(log.Count(e.message, e.level), 1u) << e.message;
                EXPECT_EQ(log.CountAtOrAbove(QXINFO), 1u);
                EXPECT_TRUE(sink.Packets().empty());
                EXPECT_EQ(sink.SendCount(), 0u);
            }
        }
    }
    FakeTellura::Reset();
}
