/*
 * Checks how AvtpSink turns delivered TS packets into Ethernet frames and how it copes with device
 * trouble, with FakeTellura standing in for the device. The usual path is to open a device, create
 * and start a sink, deliver numbered packets and compare what the fake recorded with the bytes
 * from ExpectedFrame. Submitted frames are those the device accepted, sent frames those that left
 * its queue, and many checks rest on that difference. FakeTellura and LogCapture hold global
 * state, so both are reset before each test and again before each table case.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/AvtpSink.h"
#include "mavlin/TSPacket.h"
#include "support/LogCapture.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/fake_tellura/FakeTellura.h"

using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

using SourcePacket = std::array<uint8_t, 192>;

// No byte repeats within or between the two addresses, so a swapped or shifted address field
// changes the expected frame.
constexpr std::array<uint8_t, 6> cDeviceMac = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr QNET_EthernetMacAddress cDestination = {{0x91, 0xE0, 0xF0, 0x00, 0x12, 0x34}};

// The frame as the wire format lays it out, written byte by byte from the field table rather
// than through the header helpers the sink uses.
Bytes ExpectedFrame(uint16_t vlanTCI, uint16_t uniqueId, uint8_t sequence, uint8_t dbc,
                    const std::vector<SourcePacket>& sourcePackets)
{
    Bytes f;
    f.insert(f.end(), cDestination.mac, cDestination.mac + 6);
    f.insert(f.end(), cDeviceMac.begin(), cDeviceMac.end());
    // A TCI of 0 means no tag at all. Any other value adds four bytes, even when its VLAN ID is 0,
    // as with 0x2000.
    if (vlanTCI != 0) {
        f.insert(f.end(), {0x81, 0x00, static_cast<uint8_t>(vlanTCI >> 8), static_cast<uint8_t>(vlanTCI)});
    }
    f.insert(f.end(), {0x22, 0xF0});
    // The length counts the 8-byte CIP header and the source packets but not the AVTP header:
    // seven packets give 8 + 1344 = 1352, which goes out as 0x05 0x48.
    const uint16_t sdl = static_cast<uint16_t>(8 + 192 * sourcePackets.size());
    // AVTP: subtype 0; sv 1, version 0; sequence; tu 0; stream ID; timestamp 0; gateway info 0;
    // stream data length; tag 01 + channel 31; tcode A + sy 0.
    f.insert(f.end(), {0x00, 0x80, sequence, 0x00});
    // The stream ID is the device's own MAC address followed by the unique ID, high byte first, so
    // the MAC appears twice in the frame.
    f.insert(f.end(), cDeviceMac.begin(), cDeviceMac.end());
    f.insert(f.end(), {static_cast<uint8_t>(uniqueId >> 8), static_cast<uint8_t>(uniqueId)});
    f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    f.insert(f.end(), {static_cast<uint8_t>(sdl >> 8), static_cast<uint8_t>(sdl), 0x5F, 0xA0});
    // CIP: SID 63; DBS 6; FN 3, QPC 0, SPH 1; DBC; FMT 0x20; FDF 0.
    f.insert(f.end(), {0x3F, 0x06, 0xC4, dbc, 0xA0, 0x00, 0x00, 0x00});
    for (const auto& sp : sourcePackets) {
        f.insert(f.end(), sp.begin(), sp.end());
    }
    return f;
}

// Opens device 0 of the stand-in for raw transmission.
void OpenTx(TelluraDevice& device)
{
    // The enumerator lives only in this function, so the device has to stay usable after it is
    // gone. The ASSERT macros need a void function and leave only this one when they fail, not the
    // calling test.
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    ASSERT_EQ(device.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
}

// Holds one device and one sink for the simple tests. The table tests use the static helpers with
// local objects instead, because each case needs a fresh pair.
class AvtpSinkTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDevice(); }
    void TearDown() override { FakeTellura::Reset(); }

    // Takes a base device so that a test can preset faults such as a failing MAC read. Only the
    // MAC address is overwritten, since ExpectedFrame relies on it. Clearing the log lets each
    // case expect exact message counts.
    static void ResetDevice(const FakeDevice& base = FakeDevice())
    {
        FakeTellura::Reset();
        FakeDevice dev = base;
        dev.mMacAddress = cDeviceMac;
        FakeTellura::AddDevice(dev);
        testsupport::LogCapture::Global().Clear();
    }

    // Leaving maxSourcePackets at 0 gives the full seven source packets per frame, and a vlanTCI
    // of 0 gives untagged frames.
    void CreateAndStart(uint16_t uniqueId = 0x1234, uint16_t vlanTCI = 0, uint32_t maxSourcePackets = 0)
    {
        OpenTx(mDevice);
        ASSERT_EQ(mSink.CreateAvtpSink(mDevice, cDestination, uniqueId, vlanTCI, maxSourcePackets), QXSTATUS_SUCCESS);
        ASSERT_EQ(mSink.StartSink(), QXSTATUS_SUCCESS);
    }

    // Delivers a packet whose content and deliver time derive from n; returns the source packet
    // it should become.
    static SourcePacket DeliverTo(AvtpSink& sink, uint32_t n, QXSTATUS expected = QXSTATUS_SUCCESS)
    {
        TSPacket packet;
        const tstest::Packet data = tstest::PayloadPacket(n);
        std::memcpy(packet.PacketData(), data.data(), data.size());
        // The base time already exceeds 32 bits, so each header also exercises the truncation. For
        // n = 1 the time is 7000001000 ns, whose low half is 0xA13B89E8, stored high byte first.
        const int64_t ns = 7'000'000'000LL + 1000LL * n;
        packet.SetDeliverTime(TSPacketTimePoint(TSPacketDuration(ns)));
        EXPECT_EQ(sink.DeliverTSPacket(packet), expected) << "packet " << n;
        SourcePacket sp;
        const uint32_t low = static_cast<uint32_t>(ns);
        sp[0] = static_cast<uint8_t>(low >> 24);
        sp[1] = static_cast<uint8_t>(low >> 16);
        sp[2] = static_cast<uint8_t>(low >> 8);
        sp[3] = static_cast<uint8_t>(low);
        std::memcpy(sp.data() + 4, data.data(), data.size());
        return sp;
    }

    std::vector<SourcePacket> DeliverMany(uint32_t first, uint32_t count)
    {
        std::vector<SourcePacket> sps;
        for (uint32_t i = 0; i < count; ++i) {
            // Success is expected for each packet, so tests that drop frames through this helper
            // also prove that a drop is not reported to the deliverer as an error.
            sps.push_back(DeliverTo(mSink, first + i));
        }
        return sps;
    }

    AvtpSink::Statistics Stats() const
    {
        AvtpSink::Statistics s;
        mSink.QuerryStatistics(s);
        return s;
    }

    // Members are destroyed in reverse order, so the sink goes before the device it was created
    // with. Keep this order; the local pairs in the table tests follow it too.
    TelluraDevice mDevice;
    AvtpSink mSink;
};

// Delivers 14 packets, which make exactly two frames without any flush. Each packet holds 8 data
// blocks of 24 bytes, so the second frame starts at DBC 7 * 8 = 56.
TEST_F(AvtpSinkTest, SevenPacketsMakeOneByteExactFrameWithAndWithoutVlanTag)
{
    struct Case {
        const char* name;
        uint16_t tci;
        size_t frameSize;
    };
    // An untagged frame has 14 Ethernet, 24 AVTP, 8 CIP and 7 * 192 payload bytes, 1390 in all;
    // the tag adds 4. The last case shows that the whole TCI, not just its VLAN ID, decides on the
    // tag.
    const Case cases[] = {
        {"untagged", 0, 1390}, {"tagged 0x2005", 0x2005, 1394}, {"priority 1, VLAN ID 0", 0x2000, 1394}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice();
        TelluraDevice device;
        OpenTx(device);
        AvtpSink sink;
        ASSERT_EQ(sink.CreateAvtpSink(device, cDestination, 0xBEEF, c.tci, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        std::vector<SourcePacket> first, second;
        for (uint32_t i = 0; i < 14; ++i) {
            (i < 7 ? first : second).push_back(DeliverTo(sink, i));
        }
        const auto frames = FakeTellura::SubmittedFrames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].size(), c.frameSize);
        EXPECT_EQ(frames[0], ExpectedFrame(c.tci, 0xBEEF, 0, 0, first));
        EXPECT_EQ(frames[1], ExpectedFrame(c.tci, 0xBEEF, 1, 56, second));
        // Full frames get no send call of their own.
        EXPECT_EQ(FakeTellura::Calls().mSend, 0u);
        AvtpSink::Statistics s;
        sink.QuerryStatistics(s);
        // The counter rises when the device accepts a frame, so it reads 2 although no send call
        // was made.
        EXPECT_EQ(s.infAvtpPacketsSent, 2u);
        EXPECT_EQ(s.PacketsDiscarded(), 0u);
    }
}

// An empty flush must not touch the device, while a flush with packets waiting must close the
// short frame, submit it and send it.
TEST_F(AvtpSinkTest, FlushSendsAPartlyFilledFrameAndNothingWhenEmpty)
{
    CreateAndStart();
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::Calls().mCheckSubmit, 0u);
    EXPECT_EQ(FakeTellura::Calls().mSend, 0u);

    const auto sps = DeliverMany(0, 3);
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 0u);
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    const auto frames = FakeTellura::SentFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The AVTP header is followed by 584 bytes of stream data: 8 for the CIP header and 3 * 192
    // for the packets.
    EXPECT_EQ(frames[0].size(), 14u + 24u + 584u);
    EXPECT_EQ(frames[0], ExpectedFrame(0, 0x1234, 0, 0, sps));
    EXPECT_EQ(FakeTellura::Calls().mSend, 1u);

    // The next frame continues the counters behind the three packets.
    const auto next = DeliverMany(3, 7);
    // Three packets moved the DBC on by 3 * 8 = 24, not by the 56 of a full frame, while the
    // sequence number rises by one whatever the frame's size.
    ASSERT_EQ(FakeTellura::SubmittedFrames().size(), 2u);
    EXPECT_EQ(FakeTellura::SubmittedFrames()[1], ExpectedFrame(0, 0x1234, 1, 24, next));
}

TEST_F(AvtpSinkTest, FlushSendsFullFramesOfABatchThatEndsOnAFrameBoundary)
{
    // A batch of exactly two frames: both must leave at its flush, not with the next batch.
    CreateAndStart();
    const auto first = DeliverMany(0, 7);
    const auto second = DeliverMany(7, 7);
    // Both frames are full and submitted, yet they only wait in the device's queue until something
    // asks for a send.
    EXPECT_EQ(FakeTellura::SentFrames().size(), 0u);
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    const auto sent = FakeTellura::SentFrames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], ExpectedFrame(0, 0x1234, 0, 0, first));
    EXPECT_EQ(sent[1], ExpectedFrame(0, 0x1234, 1, 56, second));
    EXPECT_EQ(FakeTellura::Calls().mSend, 1u);
    EXPECT_EQ(Stats().infAvtpPacketsSent, 2u);

    // Nothing submitted since: the next flush asks nothing of the device.
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::Calls().mSend, 1u);

    // Frames already sent because the submit queue was full are not sent again.
    FakeTellura::SetSubmitQueueCapacity(1);
    DeliverMany(14, 14);
    EXPECT_EQ(FakeTellura::Calls().mSend, 2u); // the fourth frame found the queue full
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::Calls().mSend, 3u);
    EXPECT_EQ(FakeTellura::SentFrames().size(), 4u);
}

// Both counters are single bytes but wrap at different frames: the sequence number at frame 256,
// the DBC already at frame 5, where 5 * 56 = 280 becomes 24.
TEST_F(AvtpSinkTest, SequenceNumberAndDataBlockCounterWrapAround)
{
    CreateAndStart();
    DeliverMany(0, 300 * 7);
    const auto frames = FakeTellura::SubmittedFrames();
    ASSERT_EQ(frames.size(), 300u);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        // Byte 2 of the AVTP header is the sequence number, and byte 3 of the CIP header, which
        // starts 24 bytes further on, is the DBC.
        EXPECT_EQ(frames[k][14 + 2], static_cast<uint8_t>(k));
        EXPECT_EQ(frames[k][14 + 24 + 3], static_cast<uint8_t>(k * 56));
    }
    // After 37 frames: DBC 37 * 56 mod 256 = 24, sequence number 37.
    EXPECT_EQ(frames[37][14 + 2], 37);
    EXPECT_EQ(frames[37][14 + 24 + 3], 24);
}

TEST_F(AvtpSinkTest, SourcePacketHeaderCarriesTheLow32BitsOfTheDeliverTime)
{
    CreateAndStart();
    TSPacket packet;
    // 2^32 + 5 ns leaves 5 once the upper half is cut off. A header that clamped the time or took
    // the upper half would not read 0, 0, 0, 5.
    packet.SetDeliverTime(TSPacketTimePoint(TSPacketDuration(4294967296LL + 5)));
    ASSERT_EQ(mSink.DeliverTSPacket(packet), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    const auto frames = FakeTellura::SentFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The first source packet starts at 14 + 24 + 8 = 46 in an untagged frame, and its first four
    // bytes are the header.
    EXPECT_EQ(Bytes(frames[0].begin() + 46, frames[0].begin() + 50), (Bytes{0, 0, 0, 5}));
}

// After a NO_RESOURCES answer the sink drops the frame and asks for resources before each later
// frame, until a wait succeeds. Deliveries go on returning success meanwhile.
TEST_F(AvtpSinkTest, NoResourcesDropsFramesUntilTheDeviceRecovers)
{
    CreateAndStart();
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
    FakeTellura::ScriptWaitForTxResources({QXSTATUS_TIMEOUT, QXSTATUS_TIMEOUT});

    DeliverMany(0, 7); // dropped by the check
    DeliverMany(7, 7); // still no resources
    DeliverMany(14, 7); // still no resources
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 0u);
    EXPECT_EQ(Stats().errNoResourcesToSent, 3u);
    const auto sps = DeliverMany(21, 7); // resources are back
    const auto frames = FakeTellura::SubmittedFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The dropped frames used up their sequence numbers and data blocks.
    EXPECT_EQ(frames[0], ExpectedFrame(0, 0x1234, 3, 168, sps));
    EXPECT_EQ(Stats().infAvtpPacketsSent, 1u);
    EXPECT_EQ(Stats().PacketsDiscarded(), 3u);

    // The first frame was refused by the check without a wait. The second and third waits were
    // scripted to time out only for frames two and three; frame four's wait succeeds, which makes
    // three.
    const auto waits = FakeTellura::WaitForTxResourcesCalls();
    ASSERT_EQ(waits.size(), 3u);
    for (const auto& w : waits) {
        EXPECT_EQ(w.first, 1u);
        EXPECT_EQ(w.second, 0);
    }
    // Once recovered, the sink stops asking.
    DeliverMany(28, 7);
    EXPECT_EQ(FakeTellura::WaitForTxResourcesCalls().size(), 3u);
}

// The flush drops the two-packet frame for lack of resources but still makes its send call. With
// nothing queued the device answers NO_DATA, which must not reach the caller as an error.
TEST_F(AvtpSinkTest, FlushOfADroppedFrameTreatsNoDataAsSuccess)
{
    CreateAndStart();
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
    FakeTellura::ScriptSend({QXSTATUS_NO_DATA});
    DeliverMany(0, 2);
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(Stats().errNoResourcesToSent, 1u);
    EXPECT_EQ(FakeTellura::Calls().mSend, 1u);
}

// NO_SPACE means the queue needs emptying, so the frame is kept and retried instead of dropped.
// Two such answers lead to two sends and three checks, and the frame still goes out with sequence
// number 0.
TEST_F(AvtpSinkTest, NoSpaceSendsTheQueueAndChecksAgain)
{
    CreateAndStart();
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_SPACE, QXSTATUS_NO_SPACE});
    const auto sps = DeliverMany(0, 7);
    EXPECT_EQ(FakeTellura::Calls().mSend, 2u);
    EXPECT_EQ(FakeTellura::Calls().mCheckSubmit, 3u);
    const auto frames = FakeTellura::SubmittedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedFrame(0, 0x1234, 0, 0, sps));
    EXPECT_EQ(Stats().infAvtpPacketsSent, 1u);
}

TEST_F(AvtpSinkTest, FullSubmitQueueIsSentBeforeTheNextFrame)
{
    CreateAndStart();
    FakeTellura::SetSubmitQueueCapacity(2);
    // Frames one and two fill the queue, frame three forces them out, and frame five does the same
    // to three and four. Four are sent and the fifth stays queued, though all five count in the
    // statistics.
    DeliverMany(0, 5 * 7);
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 5u);
    EXPECT_EQ(FakeTellura::SentFrames().size(), 4u);
    EXPECT_EQ(Stats().infAvtpPacketsSent, 5u);
}

// With capacity 0 a send never makes room, so the retries must end at some point. The seventh
// packet, which completes the frame, is the one that gets the error.
TEST_F(AvtpSinkTest, NoSpaceForeverEndsAsADeviceError)
{
    CreateAndStart();
    FakeTellura::SetSubmitQueueCapacity(0);
    DeliverMany(0, 6);
    DeliverTo(mSink, 6, QXSTATUS_NO_SPACE);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("CheckSubmitRawFrame failed"), 1u);
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 0u);
}

// Injects one failure into each device call that delivery or a flush depends on, then checks the
// status, the log and that the sink can carry on with whole frames.
TEST_F(AvtpSinkTest, DeviceErrorsAreReturnedAndNeverOverflowTheFrame)
{
    const QXSTATUS failure = QXSTATUS_DEVICE_REMOVED;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the status to
        // inject comes in as the argument.
        void (*script)(QXSTATUS);
        uint32_t droppedFirst; // frames dropped for lack of resources before the failing one
        bool atFlush;
        const char* message;
    };
    const Case cases[] = {
        {"check", [](QXSTATUS st) { FakeTellura::ScriptCheckSubmit({st}); }, 0, false, "CheckSubmitRawFrame failed"},
        {"submit", [](QXSTATUS st) { FakeTellura::ScriptSubmit({st}); }, 0, false, "SubmitRawFrame failed"},
        {"send on a full queue",
         [](QXSTATUS st) {
             FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_SPACE});
             FakeTellura::ScriptSend({st});
         },
         0, false, "SendRawFrames failed"},
        {"wait for resources",
         [](QXSTATUS st) {
             FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
             FakeTellura::ScriptWaitForTxResources({st});
         },
         1, false, "WaitForTxResources failed"},
        {"send at flush", [](QXSTATUS st) { FakeTellura::ScriptSend({st}); }, 0, true, "SendRawFrames failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice();
        TelluraDevice device;
        OpenTx(device);
        AvtpSink sink;
        ASSERT_EQ(sink.CreateAvtpSink(device, cDestination, 1, 0, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        c.script(failure);

        // Only the resources case needs this. Its first frame is dropped with success by the
        // check, which makes the next frame call the wait that fails.
        for (uint32_t i = 0; i < 7 * c.droppedFirst; ++i) {
            DeliverTo(sink, i);
        }
        QXSTATUS st = QXSTATUS_SUCCESS;
        if (c.atFlush) {
            DeliverTo(sink, 0);
            st = sink.SendDeliveredPackets();
        } else {
            for (uint32_t i = 0; i < 6; ++i) {
                DeliverTo(sink, i);
            }
            // The seventh packet completes the frame, so its delivery reports the failure.
            // DeliverTo checks the status itself, and st is set just to share the check below.
            DeliverTo(sink, 6, failure);
            st = failure;
        }
        EXPECT_EQ(st, failure);
        EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message), 1u);
        // This message belongs to the delivery path: a failing send at flush logs its own message
        // but not this one.
        EXPECT_EQ(testsupport::LogCapture::Global().Count("SubmitEthernetFrame failed"), c.atFlush ? 0u : 1u);

        // A caller that goes on delivering neither overflows the buffer nor gets stuck, and the
        // next frames are whole.
        std::vector<SourcePacket> last;
        for (uint32_t i = 0; i < 70; ++i) {
            const SourcePacket sp = DeliverTo(sink, 100 + i);
            if (i >= 63) {
                last.push_back(sp);
            }
        }
        const auto frames = FakeTellura::SubmittedFrames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().size(), 1390u);
        const Bytes expected = ExpectedFrame(0, 1, 0, 0, last);
        // Only the bytes from 46 on are compared, because the sequence number and DBC in front
        // depend on how many frames each case had already used up. Packets 63 to 69 fill the last
        // frame only if no leftover shifts the boundaries.
        EXPECT_EQ(Bytes(frames.back().begin() + 46, frames.back().end()), Bytes(expected.begin() + 46, expected.end()));
    }
}

TEST_F(AvtpSinkTest, CreationChecksTheDeviceAndTheSourcePacketCount)
{
    struct Case {
        const char* name;
        QXSTATUS macStatus;
        uint32_t macSize;
        uint32_t maxSourcePackets;
        QXSTATUS expected;
        const char* message;
    };
    const Case cases[] = {
        {"MAC read fails", QXSTATUS_NOT_SUPPORTED, 6, 0, QXSTATUS_NOT_SUPPORTED, "GetDevicePropertyBinary failed"},
        {"MAC of 4 bytes", QXSTATUS_SUCCESS, 4, 0, QXSTATUS_LENGTH_MISMATCH,
         "MAC address length mismatch, got 4, exp 6"},
        {"8 source packets", QXSTATUS_SUCCESS, 6, 8, QXSTATUS_INVALID_PARAMETER,
         "maxSourcePacketCount 8 exceeds max. 7"},
        {"7 source packets", QXSTATUS_SUCCESS, 6, 7, QXSTATUS_SUCCESS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.mMacAddressStatus = c.macStatus;
        dev.mMacAddressSize = c.macSize;
        // The faults must be in place before the device is opened and the sink created, as it is
        // CreateAvtpSink that reports them.
        ResetDevice(dev);
        TelluraDevice device;
        OpenTx(device);
        AvtpSink sink;
        EXPECT_EQ(sink.CreateAvtpSink(device, cDestination, 1, 0, c.maxSourcePackets), c.expected);
        if (c.message != nullptr) {
            EXPECT_EQ(testsupport::LogCapture::Global().Count(c.message), 1u);
        }
    }
}

// A limit of 3 completes a frame at the third packet with no flush, giving 14 + 24 + 8 + 576 = 622
// bytes.
TEST_F(AvtpSinkTest, SmallerFramesWhenFewerSourcePacketsAreAsked)
{
    CreateAndStart(0x0001, 0, 3);
    const auto sps = DeliverMany(0, 3);
    const auto frames = FakeTellura::SubmittedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedFrame(0, 0x0001, 0, 0, sps));
    EXPECT_EQ(frames[0].size(), 14u + 24u + 8u + 3u * 192u);
}

// A created sink refuses packets until StartSink, but a flush at that stage is a harmless success
// that does not reach the device.
TEST_F(AvtpSinkTest, DeliveryBeforeStartIsRefused)
{
    OpenTx(mDevice);
    ASSERT_EQ(mSink.CreateAvtpSink(mDevice, cDestination, 1, 0, 0), QXSTATUS_SUCCESS);
    TSPacket packet;
    EXPECT_EQ(mSink.DeliverTSPacket(packet), QXSTATUS_NOT_INITIALIZED);
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::Calls().mCheckSubmit, 0u);
}

TEST_F(AvtpSinkTest, StopSinkSendsNothingAndARestartBeginsANewStream)
{
    CreateAndStart();
    DeliverMany(0, 7 + 3);
    // Ten packets leave one submitted frame and three packets in an unfinished one. The stop gives
    // up those three, and the frame after the restart holds none of them.
    mSink.StopSink();
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 1u);
    EXPECT_EQ(FakeTellura::Calls().mSend, 0u);
    ASSERT_EQ(mSink.StartSink(), QXSTATUS_SUCCESS);
    // The counters are not reset by a start; the frame, sequence number and DBC are.
    EXPECT_EQ(Stats().infAvtpPacketsSent, 1u);
    const auto sps = DeliverMany(100, 7);
    ASSERT_EQ(FakeTellura::SubmittedFrames().size(), 2u);
    EXPECT_EQ(FakeTellura::SubmittedFrames()[1], ExpectedFrame(0, 0x1234, 0, 0, sps));
}

// The counts are true: a frame counts as sent only while the device has not dropped it, and
// every frame completed is either sent or discarded once the sink has stopped.
TEST_F(AvtpSinkTest, FramesTheDeviceDroppedCountAsDiscardedNotSent)
{
    struct Case {
        const char* name;
        void (*fault)(); // what happens to the device after four full frames were submitted
        bool flushSurvives; // the flush of the batch still answers success
        uint64_t sent; // after StopSink
        uint64_t discarded;
        size_t onTheWire;
    };
    // In each row sent and discarded add up to the four submitted frames: 0 + 4, 3 + 1 and 4 + 0.
    // Frames lost in the queue are therefore taken back out of the sent count.
    const Case cases[] = {
        {"link down at the flush: queue dropped", [] { FakeTellura::ScriptSend({QXSTATUS_NOT_AVAILABLE}); }, true, 0, 4,
         0},
        {"one frame refused as too long",
         [] {
             FakeTellura::DropQueuedFrames(1);
             FakeTellura::ScriptSend({QXSTATUS_INVALID_LENGTH});
         },
         true, 3, 1, 3},
        {"healthy", [] {}, true, 4, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice();
        TelluraDevice device;
        OpenTx(device);
        AvtpSink sink;
        ASSERT_EQ(sink.CreateAvtpSink(device, cDestination, 1, 0, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        for (uint32_t i = 0; i < 4 * 7; ++i) {
            DeliverTo(sink, i);
        }
        c.fault();
        EXPECT_EQ(sink.SendDeliveredPackets() == QXSTATUS_SUCCESS, c.flushSurvives);
        sink.StopSink();
        AvtpSink::Statistics s;
        sink.QuerryStatistics(s);
        EXPECT_EQ(s.infAvtpPacketsSent, c.sent);
        EXPECT_EQ(s.PacketsDiscarded(), c.discarded);
        EXPECT_EQ(FakeTellura::SentFrames().size(), c.onTheWire);
        // Compares the sink's own count with the device's, so a sink that merely counted
        // submissions would fail in the two faulty cases.
        EXPECT_EQ(s.infAvtpPacketsSent, FakeTellura::TxCounters().FramesSent) << "sent count is not what left";
        EXPECT_EQ(testsupport::LogCapture::Global().Count("failed"), 0u);
    }
}

TEST_F(AvtpSinkTest, LinkDownDiscardsAndCountsAndTheStreamResumes)
{
    CreateAndStart();
    DeliverMany(0, 7); // queued in the device
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NOT_AVAILABLE, QXSTATUS_NOT_AVAILABLE});
    DeliverMany(7, 14); // the link is down: both frames dropped, and the queued one with them
    // The queued frame had counted as sent and is now moved to discarded: one from the queue plus
    // two refused makes 3. The device's own drop counter shows 1, since it never accepted the
    // other two.
    EXPECT_EQ(Stats().infAvtpPacketsSent, 0u);
    EXPECT_EQ(Stats().PacketsDiscarded(), 3u);
    EXPECT_EQ(FakeTellura::TxCounters().FramesDropped, 1u);
    // A link down is no lack of resources to wait for: the next frame simply asks again.
    EXPECT_EQ(FakeTellura::Calls().mWaitForTxResources, 0u);
    const auto sps = DeliverMany(21, 7); // back up
    EXPECT_EQ(mSink.SendDeliveredPackets(), QXSTATUS_SUCCESS);
    const auto sent = FakeTellura::SentFrames();
    ASSERT_EQ(sent.size(), 1u);
    // Sequence number and DBC went on through the dropped frames.
    EXPECT_EQ(sent[0], ExpectedFrame(0, 0x1234, 3, 168, sps));
    EXPECT_EQ(Stats().infAvtpPacketsSent, 1u);
    EXPECT_EQ(Stats().PacketsDiscarded(), 3u);

    // The link also may go down between the wait for resources and the check.
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
    FakeTellura::ScriptWaitForTxResources({QXSTATUS_NOT_AVAILABLE});
    DeliverMany(28, 14);
    // The first of the two frames is refused for lack of resources, the second meets the link
    // going down during its wait, so 3 becomes 5.
    EXPECT_EQ(Stats().PacketsDiscarded(), 5u);
    DeliverMany(42, 7);
    // The three accepted frames are the one later lost from the queue, the one after the first
    // outage and this last one.
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 3u);
    EXPECT_EQ(testsupport::LogCapture::Global().Count("failed"), 0u);
}

TEST_F(AvtpSinkTest, StopSinkFlushesWithABoundedWaitAndCountsWhatIsLeft)
{
    struct Case {
        const char* name;
        QXSTATUS flushAnswer;
        uint64_t sent;
        uint64_t discarded;
    };
    // The flush answer decides the fate of both queued frames: they remain sent on success and
    // become discarded on a timeout or a lost link.
    const Case cases[] = {
        {"the link takes them", QXSTATUS_SUCCESS, 2, 0},
        {"out of time", QXSTATUS_TIMEOUT, 0, 2},
        {"link down", QXSTATUS_NOT_AVAILABLE, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice();
        TelluraDevice device;
        OpenTx(device);
        AvtpSink sink;
        ASSERT_EQ(sink.CreateAvtpSink(device, cDestination, 1, 0, 0), QXSTATUS_SUCCESS);
        ASSERT_EQ(sink.StartSink(), QXSTATUS_SUCCESS);
        // 17 packets make two full frames and leave three packets over.
        for (uint32_t i = 0; i < 2 * 7 + 3; ++i) {
            DeliverTo(sink, i);
        }
        FakeTellura::ScriptFlush({c.flushAnswer});
        sink.StopSink();
        EXPECT_EQ(FakeTellura::Calls().mFlush, 1u);
        AvtpSink::Statistics s;
        sink.QuerryStatistics(s);
        EXPECT_EQ(s.infAvtpPacketsSent, c.sent);
        EXPECT_EQ(s.PacketsDiscarded(), c.discarded);
        EXPECT_EQ(FakeTellura::SentFrames().size(), c.sent);
        // The partly filled frame was never completed: neither sent nor counted.
        EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 2u);
        // A second stop has nothing more to do.
        sink.StopSink();
        EXPECT_EQ(FakeTellura::Calls().mFlush, 1u);
    }
}

} // namespace
