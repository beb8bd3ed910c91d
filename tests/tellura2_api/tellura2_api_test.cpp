// The device library over the veth pair of a private network namespace: one end transmits,
// the other receives. Needs root (namespaces, raw sockets); skipped otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "support/DeviceIndex.h"
#include "inc/tellura_api.h"
#include "support/netns/NetnsTestbed.h"
#include "support/SkipUnless.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Length of the header in front of a frame received with ZMTRawHeaderType_2. The tests read
// seconds from its bytes 0 to 7, nanoseconds from 8 to 11 and the sequence number from 12 to 15,
// all little endian.
constexpr uint32_t cHeaderSize = sizeof(ZMTRawAppHeaderType_2);

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
    // not fit an int. Bytes 01 02 00 00 give 513.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const uint8_t* p)
{
    // The low word comes first. Without the cast, shifting a 32-bit value by 32 would be
    // undefined.
    return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

int64_t RealtimeNs()
{
    // Wall clock time since the epoch, so that it can be compared with the receive timestamps,
    // which count from there too.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A frame of `size` bytes from `source` to a locally administered destination; with a VLAN tag
// when tci is not 0. The payload carries `marker` so that frames can be told apart.
Bytes MakeFrame(const std::string& source, uint32_t size, uint16_t tci, uint32_t marker)
{
    // size must be at least 14, or 18 with a tag, because the EtherType is written without a
    // check; source must hold 6 bytes.
    Bytes frame(size, 0);
    const uint8_t destination[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source.data(), 6);
    size_t offset = 12;
    // The tag (0x8100, then tci big endian) moves the EtherType from byte 12 to byte 16. A tci of
    // 0x2005 means priority 1, VLAN 5.
    if (tci != 0) {
        frame[12] = 0x81;
        frame[13] = 0x00;
        frame[14] = static_cast<uint8_t>(tci >> 8);
        frame[15] = static_cast<uint8_t>(tci);
        offset = 16;
    }
    frame[offset] = 0x88; // local experimental EtherType
    frame[offset + 1] = 0xB5;
    // The pattern depends on position and marker, modulo 256, so shifted or swapped data shows up.
    // With marker 1, byte 18 is 18 * 7 + 1 = 127.
    for (size_t i = offset + 2; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7 + marker);
    }
    // The marker, in host byte order, overwrites the first four payload bytes if they exist: from
    // 18 bytes on, or 22 with a tag. Shorter frames keep the pattern alone.
    if (frame.size() >= offset + 6) {
        std::memcpy(frame.data() + offset + 2, &marker, 4);
    }
    return frame;
}

// Gives each test its own namespace with a veth pair. A test calls OpenPair, then enables mRx when
// it wants to receive; SendAll and Receive work on the two open devices from the test's thread.
class Tellura2ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before Create, so that a run without root counts as skipped and not as failed.
        MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root to create a network namespace");
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
    }

    // Opens veth0 for transmission and veth1 for reception (inside the namespace).
    void OpenPair(uint32_t rxBufferCount = 0, ZMTRawHeaderType headerType = ZMTRawHeaderType_2, uint32_t txQueue = 0)
    {
        // Enumeration and opening must happen inside the namespace to find the veth ends; the
        // handles are used from outside afterwards. A failing ASSERT in the lambda leaves just the
        // lambda.
        ASSERT_TRUE(mBed.Run([&] {
            TelluraEnumerator enumerator;
            unsigned int count = 0;
            ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
            // The index is valid for this enumerator; IndexOf gives -1 for a name that is not
            // listed.
            const int tx = IndexOf(enumerator, count, "veth0");
            const int rx = IndexOf(enumerator, count, "veth1");
            ASSERT_GE(tx, 0);
            ASSERT_GE(rx, 0);
            ASSERT_EQ(mTx.OpenRawTxDevice(enumerator, tx, txQueue, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
            ASSERT_EQ(mRx.OpenRawRxDevice(enumerator, rx, rxBufferCount, headerType, 0), QXSTATUS_SUCCESS);
        }));
        mTxMac = mBed.MacAddress("veth0");
        ASSERT_EQ(mTxMac.size(), 6u);
    }

    // Queues the frames and hands them over in as few sends as the transmit queue allows. The list
    // must not be empty, because the closing SendRawFrames reports QXSTATUS_NO_DATA when nothing
    // is queued.
    void SendAll(const std::vector<Bytes>& frames)
    {
        for (const Bytes& frame : frames) {
            QXSTATUS st = mTx.CheckSubmitRawFrame(static_cast<unsigned int>(frame.size()));
            // A full queue is sent to make room, then the same frame is checked once more; a
            // second refusal fails the test.
            if (st == QXSTATUS_NO_SPACE) {
                ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
                st = mTx.CheckSubmitRawFrame(static_cast<unsigned int>(frame.size()));
            }
            ASSERT_EQ(st, QXSTATUS_SUCCESS);
            ASSERT_EQ(mTx.SubmitRawFrame(frame.data(), static_cast<unsigned int>(frame.size()), nullptr),
                      QXSTATUS_SUCCESS);
        }
        ASSERT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    }

    // Fetches frames into a buffer of bufferSize bytes until `count` arrived or a second passed
    // without one.
    std::vector<Bytes> Receive(size_t count, uint32_t bufferSize = 1538 + 64)
    {
        // A result shorter than count means a second of silence. Tests that want to prove nothing
        // more arrives ask for one frame too many and accept that second.
        std::vector<Bytes> frames;
        Bytes buffer(bufferSize);
        while (frames.size() < count) {
            if (mRx.WaitForRawFrame(1000) != QXSTATUS_SUCCESS) {
                break;
            }
            unsigned int length = 0;
            ZMTRawFrameType type = ZMTRawFrameType_Unknown;
            // Takes what is already there without waiting again. The count is tested first, so
            // that a surplus frame stays in the device for a later call. Any status but success,
            // such as QXSTATUS_BUFFER_TOO_SMALL, goes back to the outer wait.
            while (frames.size() < count &&
                   mRx.GetReceivedRawFrame(&type, buffer.data(), bufferSize, &length) == QXSTATUS_SUCCESS) {
                EXPECT_EQ(type, ZMTRawFrameType_Data);
                // The buffer is reused for the next frame, so just the length bytes of this one
                // are copied out.
                frames.emplace_back(buffer.begin(), buffer.begin() + length);
            }
        }
        return frames;
    }

    testbed::NetnsTestbed mBed;
    TelluraDevice mTx;
    TelluraDevice mRx;
    std::string mTxMac;
};

TEST(Tellura2ApiVersion, ReportsInterfaceVersion220)
{
    // A request passes when the major version is the same and the minor version is not above 20,
    // so 2.5 is accepted while 2.21 and 3.0 are not. The combined number holds the major version
    // in the upper 16 bits: 2 * 65536 + 20 = 131092.
    EXPECT_NE(ZMT_CheckApiVersion(2, 20), 0);
    EXPECT_NE(ZMT_CheckApiVersion(2, 5), 0);
    EXPECT_EQ(ZMT_CheckApiVersion(2, 21), 0);
    EXPECT_EQ(ZMT_CheckApiVersion(3, 0), 0);
    EXPECT_EQ(ZMT_GetApiVersion(), (2u << 16) | 20u);
}

TEST_F(Tellura2ApiTest, EnumeratesUpEthernetInterfacesWithTheirProperties)
{
    // Read through the kernel's own interface query, independent of the library whose answer is
    // compared with it below.
    const std::string macA = mBed.MacAddress("veth0");
    ASSERT_TRUE(mBed.Run([&] {
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        // Loopback is not a device; both veth ends are.
        ASSERT_EQ(count, 2u);
        const int index = IndexOf(enumerator, count, "veth0");
        ASSERT_GE(index, 0);

        TelluraDevice device;
        ASSERT_EQ(device.OpenControlDevice(enumerator, index), QXSTATUS_SUCCESS);
        char text[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        EXPECT_EQ(device.GetDevicePropertyString(ZMT_PROPERTY_PRODUCT_STRING, text, sizeof(text)), QXSTATUS_SUCCESS);
        EXPECT_STREQ(text, "veth");
        uint8_t mac[6] = {};
        unsigned int returned = 0;
        EXPECT_EQ(device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, mac, sizeof(mac), returned),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(returned, 6u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), macA);
        // An unknown property id is told apart from a known one whose buffer is too short. "veth0"
        // needs 6 bytes with its null but gets 3, and the MAC address needs 6 but gets 4.
        EXPECT_EQ(device.GetDevicePropertyString(0x4242, text, sizeof(text)), QXSTATUS_NOT_SUPPORTED);
        EXPECT_EQ(device.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, text, 3), QXSTATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, mac, 4, returned),
                  QXSTATUS_BUFFER_TOO_SMALL);
        // Indexes run from 0 to count - 1, so count is the first invalid one.
        EXPECT_EQ(device.OpenControlDevice(enumerator, count), QXSTATUS_INVALID_INDEX);
    }));
    // A down interface is not a device; the snapshot already taken does not change.
    ASSERT_EQ(mBed.Exec("ip link set veth1 down"), 0);
    // A new enumerator is needed to see the change. veth0 loses its carrier along with its peer,
    // but it is still set up and therefore stays listed.
    ASSERT_TRUE(mBed.Run([&] {
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(IndexOf(enumerator, count, "veth1"), -1);
    }));
}

TEST_F(Tellura2ApiTest, FramesArriveByteExactWithVlanTagTimestampAndSequenceNumber)
{
    OpenPair();
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    // The sizes follow from the MTU of 1500: 14 bytes of Ethernet header give 1514, and 4 more for
    // the tag give 1518. The tags differ in priority and VLAN, so a mixed-up tag is noticed.
    const std::vector<Bytes> sent = {
        MakeFrame(mTxMac, 60, 0, 1),
        MakeFrame(mTxMac, 1518, 0x2005, 2), // tagged frame of the largest size
        MakeFrame(mTxMac, 1514, 0, 3), // untagged frame of the largest size
        MakeFrame(mTxMac, 64, 0xE00A, 4),
    };
    // Taken before the first send and again after the last fetch, the two times must enclose every
    // receive timestamp.
    const int64_t before = RealtimeNs();
    SendAll(sent);
    const std::vector<Bytes> received = Receive(sent.size());
    const int64_t after = RealtimeNs();
    ASSERT_EQ(received.size(), sent.size());
    int64_t previousNs = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& r = received[i];
        ASSERT_EQ(r.size(), cHeaderSize + sent[i].size());
        // The tag must be back in its place in the frame, since the comparison covers all the
        // bytes that were sent.
        EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].end(), r.begin() + cHeaderSize));
        const int64_t seconds = static_cast<int64_t>(Le64(r.data()));
        const uint32_t nanoseconds = Le32(r.data() + 8);
        EXPECT_LT(nanoseconds, 1000000000u);
        const int64_t stampNs = seconds * 1000000000 + nanoseconds;
        EXPECT_GE(stampNs, before);
        EXPECT_LE(stampNs, after);
        // Equal timestamps are allowed, going backwards is not.
        EXPECT_GE(stampNs, previousNs);
        previousNs = stampNs;
        // Numbering starts at 0 with the first frame after the device was enabled.
        EXPECT_EQ(Le32(r.data() + 12), static_cast<uint32_t>(i));
    }
    unsigned int length = 0;
    uint8_t buffer[64];
    // An empty ring is reported as such although this small buffer could not hold a header and a
    // frame of 60 bytes.
    EXPECT_EQ(mRx.GetReceivedRawFrame(nullptr, buffer, sizeof(buffer), &length), QXSTATUS_NO_DATA);
}

TEST_F(Tellura2ApiTest, OnlyIncomingFramesAfterEnableAreDelivered)
{
    OpenPair(0, ZMTRawHeaderType_None);
    SendAll({MakeFrame(mTxMac, 60, 0, 10)}); // before enable: not delivered
    // Gives the early frame time to cross the pair, so that it really arrives before reception is
    // enabled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    const Bytes after = MakeFrame(mTxMac, 60, 0, 11);
    SendAll({after});
    // Two are asked for and one is expected: the second wait has to time out, which shows the
    // early frame is not delivered late.
    const std::vector<Bytes> received = Receive(2);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], after); // no header with header type none
}

TEST_F(Tellura2ApiTest, FramesLeftInTheRingAtDisableAreNotDeliveredAfterTheNextEnable)
{
    // Frames not fetched before a disable are told apart by the ring, whether the kernel has
    // handed their block over before the next enable or hands it over with new frames in it.
    OpenPair();
    // With 0 ms the next enable follows at once, when the kernel may still hold the block; 50 ms
    // leaves it time to hand the block over.
    for (const int pauseMs : {0, 50}) {
        SCOPED_TRACE(pauseMs);
        ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
        SendAll({MakeFrame(mTxMac, 60, 0, 1), MakeFrame(mTxMac, 60, 0, 2), MakeFrame(mTxMac, 60, 0, 3)});
        // Lets the three frames reach the ring before the disable, as they are the ones that must
        // not show up later.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(mRx.DisableRawRx(), QXSTATUS_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
        const std::vector<Bytes> after = {MakeFrame(mTxMac, 60, 0, 4), MakeFrame(mTxMac, 70, 0, 5)};
        SendAll(after);
        // Asks for one more than was sent after the second enable, so a stale frame would make the
        // count wrong.
        const std::vector<Bytes> received = Receive(3);
        ASSERT_EQ(received.size(), 2u);
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(Bytes(received[i].begin() + cHeaderSize, received[i].end()), after[i]);
        }
        // Compares the two numbers with each other alone; the value that numbering has after a
        // second enable is left open.
        EXPECT_EQ(Le32(received[1].data() + 12), Le32(received[0].data() + 12) + 1);
        // Brings the device back to the disabled state in which the next round begins.
        ASSERT_EQ(mRx.DisableRawRx(), QXSTATUS_SUCCESS);
    }
}

TEST_F(Tellura2ApiTest, FramesLongerThanTheBufferAreReportedWithTheirLengthAtTheirPlace)
{
    OpenPair();
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    SendAll({MakeFrame(mTxMac, 60, 0, 1), MakeFrame(mTxMac, 1000, 0, 2), MakeFrame(mTxMac, 1001, 0, 3),
             MakeFrame(mTxMac, 80, 0, 4)});
    // Each frame in turn: a frame too long for the buffer is named by its status and length
    // where it came, and taken off the device; it is no sequence gap (the caller was told).
    struct Expected {
        QXSTATUS status;
        uint32_t length;
        uint32_t sequence;
    };
    // The sequence is compared in the successful rows alone. The last frame has number 1 and not
    // 3, because the two frames too long for the buffer use up no number. Their lengths differ by
    // one byte, so reporting the wrong one is noticed.
    const Expected expected[] = {{QXSTATUS_SUCCESS, cHeaderSize + 60, 0},
                                 {QXSTATUS_BUFFER_TOO_SMALL, cHeaderSize + 1000, 0},
                                 {QXSTATUS_BUFFER_TOO_SMALL, cHeaderSize + 1001, 0},
                                 {QXSTATUS_SUCCESS, cHeaderSize + 80, 1}};
    // Room for frames of up to 100 bytes behind the header: 60 and 80 fit, 1000 and 1001 do not.
    Bytes buffer(cHeaderSize + 100);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Succeeds for the too long frames as well, since they too wait in the ring until they are
        // fetched.
        ASSERT_EQ(mRx.WaitForRawFrame(1000), QXSTATUS_SUCCESS);
        unsigned int length = 0;
        EXPECT_EQ(mRx.GetReceivedRawFrame(nullptr, buffer.data(), static_cast<unsigned int>(buffer.size()), &length),
                  expected[i].status);
        EXPECT_EQ(length, expected[i].length);
        if (expected[i].status == QXSTATUS_SUCCESS) {
            EXPECT_EQ(Le32(buffer.data() + 12), expected[i].sequence);
        }
    }
    unsigned int length = 0;
    // A frame reported as too long must not be offered again.
    EXPECT_EQ(mRx.GetReceivedRawFrame(nullptr, buffer.data(), static_cast<unsigned int>(buffer.size()), &length),
              QXSTATUS_NO_DATA);
}

// Fetching in blocks gives what frame-by-frame fetching gives: the same frames in order, the
// same sequence numbers, and a frame too long for its slot named in its slot and taken off.
TEST_F(Tellura2ApiTest, FramesFetchedInBlocksMatchFrameByFrameFetching)
{
    OpenPair();
    ZMTRawFrameSlot none[1] = {};
    // Starts at a value no call here can return, so that the 0 expected after the refused call
    // below must have been written.
    uint32_t filled = 99;
    // A slot without a buffer is refused even though reception is not enabled yet, so the
    // parameter check comes first.
    EXPECT_EQ(mRx.GetReceivedRawFrames(none, 1, filled), QXSTATUS_INVALID_PARAMETER);
    Bytes buffers[3] = {Bytes(cHeaderSize + 100), Bytes(cHeaderSize + 100), Bytes(cHeaderSize + 100)};
    ZMTRawFrameSlot slots[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        slots[i].Buffer = buffers[i].data();
        slots[i].BufferSize = static_cast<uint32_t>(buffers[i].size());
    }
    EXPECT_EQ(mRx.GetReceivedRawFrames(slots, 3, filled), QXSTATUS_NOT_ENABLED);
    EXPECT_EQ(filled, 0u);
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    const std::vector<Bytes> sent = {MakeFrame(mTxMac, 60, 0, 1), MakeFrame(mTxMac, 1000, 0, 2),
                                     MakeFrame(mTxMac, 80, 0, 3), MakeFrame(mTxMac, 1001, 0, 4),
                                     MakeFrame(mTxMac, 90, 0x2005, 5)};
    SendAll(sent);
    // A call returns the frames present at that moment; without the pause the first block could
    // hold fewer than three.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // every frame in the ring
    ASSERT_EQ(mRx.WaitForRawFrame(1000), QXSTATUS_SUCCESS);

    struct Expected {
        // Index into sent. Where the status is not success, the sequence is a placeholder and is
        // not compared.
        size_t frame;
        QXSTATUS status;
        uint32_t sequence;
    };
    // Two calls: a full block of three, then the last two and word that the ring is empty.
    const std::vector<Expected> calls[] = {
        {{0, QXSTATUS_SUCCESS, 0}, {1, QXSTATUS_BUFFER_TOO_SMALL, 0}, {2, QXSTATUS_SUCCESS, 1}},
        {{3, QXSTATUS_BUFFER_TOO_SMALL, 0}, {4, QXSTATUS_SUCCESS, 2}},
    };
    for (size_t call = 0; call < std::size(calls); ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        // Both calls use the same slots. The second fills two of them, and the third keeps its old
        // content, so the loop must stop at filled.
        ASSERT_EQ(mRx.GetReceivedRawFrames(slots, 3, filled), QXSTATUS_SUCCESS);
        ASSERT_EQ(filled, calls[call].size());
        for (size_t i = 0; i < filled; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            const Expected& e = calls[call][i];
            const Bytes& frame = sent[e.frame];
            EXPECT_EQ(slots[i].Status, e.status);
            // The length covers header and frame even when the frame did not fit, which tells the
            // caller what buffer it would have needed.
            EXPECT_EQ(slots[i].FrameLength, cHeaderSize + frame.size());
            if (e.status == QXSTATUS_SUCCESS) {
                EXPECT_EQ(slots[i].FrameType, ZMTRawFrameType_Data);
                EXPECT_EQ(Le32(buffers[i].data() + 12), e.sequence);
                EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffers[i].begin() + cHeaderSize));
            }
        }
    }
    // An empty ring gives its own status and a count of 0, not success with no slots filled.
    EXPECT_EQ(mRx.GetReceivedRawFrames(slots, 3, filled), QXSTATUS_NO_DATA);
    EXPECT_EQ(filled, 0u);
}

TEST_F(Tellura2ApiTest, KernelDropsShowAsSequenceGap)
{
    // A tiny buffer that overflows while nobody reads.
    OpenPair(4, ZMTRawHeaderType_2, 512);
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    // 400 frames of 1400 bytes are 560000 bytes of data, meant to be far more than the small
    // receive buffer holds. The transmit queue of 512 takes them all, so SendAll passes the burst
    // on in one go.
    std::vector<Bytes> burst;
    for (uint32_t i = 0; i < 400; ++i) {
        burst.push_back(MakeFrame(mTxMac, 1400, 0, i));
    }
    SendAll(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asking for the whole burst keeps reading until a second passes without a frame, which leaves
    // the ring empty.
    std::vector<Bytes> received = Receive(burst.size());
    ASSERT_GT(received.size(), 0u);
    ASSERT_LT(received.size(), burst.size()) << "the buffer did not overflow";
    // One more frame after the ring was found empty carries the gap.
    SendAll({MakeFrame(mTxMac, 60, 0, 999)});
    const std::vector<Bytes> last = Receive(1);
    ASSERT_EQ(last.size(), 1u);
    uint32_t lastDelivered = 0;
    // Frames come in order, so the loop ends with the number of the last one delivered from the
    // burst.
    for (const Bytes& r : received) {
        lastDelivered = Le32(r.data() + 12);
    }
    // Every frame that reached the interface is counted, the lost ones included.
    EXPECT_EQ(Le32(last[0].data() + 12), static_cast<uint32_t>(burst.size()));
    // Without a loss in between, the number would be exactly one higher. Had the burst ended at
    // 99, 400 > 100 would show the gap.
    EXPECT_GT(Le32(last[0].data() + 12), lastDelivered + 1);
}

// A raw open is exclusive per interface, direction and namespace. The fixture's two devices hold
// one direction each, and other tries the combinations around them.
TEST_F(Tellura2ApiTest, SecondRawOpenOfTheSameKindIsInUse)
{
    OpenPair();
    ASSERT_TRUE(mBed.Run([&] {
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        const int tx = IndexOf(enumerator, count, "veth0");
        const int rx = IndexOf(enumerator, count, "veth1");
        TelluraDevice other;
        EXPECT_EQ(other.OpenRawTxDevice(enumerator, tx, 0, ZMTRawHeaderType_None, 0), QXSTATUS_IN_USE);
        EXPECT_EQ(other.OpenRawRxDevice(enumerator, rx, 0, ZMTRawHeaderType_2, 0), QXSTATUS_IN_USE);
        // The other kind, and control, are free.
        EXPECT_EQ(other.OpenRawRxDevice(enumerator, tx, 0, ZMTRawHeaderType_2, 0), QXSTATUS_SUCCESS);
        EXPECT_EQ(other.OpenControlDevice(enumerator, rx), QXSTATUS_SUCCESS);
        // Released on close.
        mTx.CloseDevice();
        EXPECT_EQ(other.OpenRawTxDevice(enumerator, tx, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
    }));
    // The same interface names in another namespace are other devices.
    testbed::NetnsTestbed second;
    // The counter in the name lets both namespaces exist side by side, each with its own veth0 and
    // veth1, while mRx still holds veth1 of the first.
    ASSERT_TRUE(second.Create()) << second.Error();
    ASSERT_TRUE(second.Run([&] {
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        TelluraDevice rx;
        EXPECT_EQ(rx.OpenRawRxDevice(enumerator, IndexOf(enumerator, count, "veth1"), 0, ZMTRawHeaderType_2, 0),
                  QXSTATUS_SUCCESS);
    }));
}

TEST_F(Tellura2ApiTest, DisableWakesAWaiter)
{
    OpenPair();
    ASSERT_EQ(mRx.EnableRawRx(), QXSTATUS_SUCCESS);
    // Shows that an enabled device without traffic times out, so the other status further down
    // comes from the disable.
    EXPECT_EQ(mRx.WaitForRawFrame(20), QXSTATUS_TIMEOUT);
    // Starts with a status that is not the expected one, so the final check proves that the waiter
    // stored its result.
    std::atomic<QXSTATUS> waited{QXSTATUS_SUCCESS};
    std::thread waiter([&] { waited = mRx.WaitForRawFrame(-1); });
    // Lets the thread get into its unlimited wait. With an earlier disable it would find reception
    // off and never be woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(mRx.DisableRawRx(), QXSTATUS_SUCCESS);
    // Joining first ensures the result has been stored before it is read.
    waiter.join();
    EXPECT_EQ(waited.load(), QXSTATUS_NOT_ENABLED);
    unsigned int length = 0;
    uint8_t buffer[64];
    EXPECT_EQ(mRx.GetReceivedRawFrame(nullptr, buffer, sizeof(buffer), &length), QXSTATUS_NOT_ENABLED);
    // A wait begun while reception is off reports that state instead of running into its time
    // limit.
    EXPECT_EQ(mRx.WaitForRawFrame(1000), QXSTATUS_NOT_ENABLED);
}

TEST_F(Tellura2ApiTest, TransmitChecksLengthsAndQueue)
{
    // A queue of two frames, so that the third submission below meets a full queue.
    OpenPair(0, ZMTRawHeaderType_2, 2);
    struct Case {
        const char* mName;
        uint32_t mLength;
        QXSTATUS mExpected;
    };
    const Case cases[] = {
        {"empty", 0, QXSTATUS_INVALID_LENGTH},           {"below header", 13, QXSTATUS_INVALID_LENGTH},
        {"header only", 14, QXSTATUS_SUCCESS},           {"largest (MTU + 18)", 1518, QXSTATUS_SUCCESS},
        {"one too long", 1519, QXSTATUS_INVALID_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // This call sees a length and no frame, so it admits 1518 for the tagged case. It queues
        // nothing, as the QXSTATUS_NO_DATA after the loop confirms.
        EXPECT_EQ(mTx.CheckSubmitRawFrame(c.mLength), c.mExpected);
    }
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_NO_DATA);
    // An untagged frame may not use the 4 bytes reserved for a tag.
    const Bytes untagged = MakeFrame(mTxMac, 1518, 0, 1);
    // The refused frame takes no place in the queue: both submissions that follow still fit.
    EXPECT_EQ(mTx.SubmitRawFrame(untagged.data(), 1518, nullptr), QXSTATUS_INVALID_LENGTH);
    const Bytes frame = MakeFrame(mTxMac, 60, 0, 2);
    // Both start with the same value, so ids that were not written would fail the comparison with
    // id0 + 1.
    uint32_t id0 = 99;
    uint32_t id1 = 99;
    EXPECT_EQ(mTx.SubmitRawFrame(frame.data(), 60, &id0), QXSTATUS_SUCCESS);
    EXPECT_EQ(mTx.SubmitRawFrame(frame.data(), 60, &id1), QXSTATUS_SUCCESS);
    EXPECT_EQ(id1, id0 + 1);
    // The check and the submission must agree that the queue is full.
    EXPECT_EQ(mTx.CheckSubmitRawFrame(60), QXSTATUS_NO_SPACE);
    EXPECT_EQ(mTx.SubmitRawFrame(frame.data(), 60, nullptr), QXSTATUS_NO_SPACE);
    EXPECT_EQ(mTx.SendRawFrames(), QXSTATUS_SUCCESS);
    // Sending has freed the places, so a frame is accepted again.
    EXPECT_EQ(mTx.CheckSubmitRawFrame(60), QXSTATUS_SUCCESS);
    // A limit of 0 asks for the present state without waiting.
    EXPECT_EQ(mTx.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, 0), QXSTATUS_SUCCESS);
    // Operations of the other direction are refused.
    EXPECT_EQ(mTx.EnableRawRx(), QXSTATUS_INVALID_MODE);
    EXPECT_EQ(mRx.SendRawFrames(), QXSTATUS_INVALID_MODE);
}

} // namespace
