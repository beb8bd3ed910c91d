// The stand-in library behaves like the device library towards the wrappers and plays what the
// tests script.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "support/fake_tellura/FakeTellura.h"

using fake_tellura::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

// Every test in this group drives the real wrappers against the library's global state: it adds
// devices, scripts or queues answers, calls through TelluraDevice, then compares the returned
// statuses with what FakeTellura recorded. Because that state outlives a test, it is reset before
// and after each one. Wrappers local to a test body are destroyed before TearDown runs, so their
// handles are closed before the final reset.
class FakeTelluraTest : public ::testing::Test {
protected:
    void SetUp() override { FakeTellura::Reset(); }
    void TearDown() override { FakeTellura::Reset(); }

    // Opens device 0 for raw transmission or reception through the wrappers.
    static void Open(TelluraDevice& device, bool rx, ZMTRawHeaderType headerType = ZMTRawHeaderType_None)
    {
        // The enumerator lives only until this helper returns, so callers go on using the device
        // after the enumeration is gone.
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        // A failing ASSERT here leaves only this helper, not the calling test, which would carry
        // on with an unopened device.
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        ASSERT_GT(count, 0u);
        // The header type reaches receive opens only; a transmit open gets type none whatever is
        // passed, so a test of launch headers has to open the device itself.
        ASSERT_EQ(rx ? device.OpenRawRxDevice(enumerator, 0, 0, headerType, 0)
                     : device.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0),
                  QXSTATUS_SUCCESS);
    }
};

// Reads four bytes, lowest first, so 03 00 00 00 gives 3. The top byte is widened to unsigned
// before the shift, because a value of 0x80 or more would otherwise reach the sign bit of an int.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST_F(FakeTelluraTest, EnumeratesDevicesAndAnswersOpensAndProperties)
{
    FakeDevice busy;
    busy.mFriendlyName = "lab";
    busy.mOpenControlStatus = QXSTATUS_IN_USE;
    FakeTellura::AddDevice(busy);
    FakeDevice second;
    second.mFriendlyName = "lab";
    second.mMacAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    FakeTellura::AddDevice(second);

    // Reset leaves the version at 2.20, so asking for exactly that is accepted and a higher minor
    // version is refused.
    EXPECT_NE(ZMT_CheckApiVersion(2, 20), 0);
    EXPECT_EQ(ZMT_CheckApiVersion(2, 21), 0);
    // The major version sits in the upper 16 bits and the minor in the lower: 2 and 20 (0x14) give
    // 0x00020014.
    EXPECT_EQ(ZMT_GetApiVersion(), 0x00020014u);
    {
        // The inner scope makes both wrappers run their destructors before the open handles are
        // counted below.
        TelluraEnumerator enumerator;
        unsigned int count = 0;
        ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        EXPECT_EQ(count, 2u);
        TelluraDevice device;
        // The same wrapper object is tried three times: a refused open must leave it able to open
        // another device.
        EXPECT_EQ(device.OpenControlDevice(enumerator, 0), QXSTATUS_IN_USE);
        EXPECT_EQ(device.OpenControlDevice(enumerator, 5), QXSTATUS_INVALID_INDEX);
        ASSERT_EQ(device.OpenControlDevice(enumerator, 1), QXSTATUS_SUCCESS);
        char name[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        EXPECT_EQ(device.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, name, sizeof(name)), QXSTATUS_SUCCESS);
        EXPECT_STREQ(name, "lab");
        uint8_t mac[6] = {};
        unsigned int returned = 0;
        EXPECT_EQ(device.GetDevicePropertyBinary(ZMT_PROPERTY_MAC_ADDRESS, mac, sizeof(mac), returned),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(returned, 6u);
        // Both devices are called "lab", so the name cannot tell them apart; the last MAC byte
        // can, being 0x55 here and 0x01 by default.
        EXPECT_EQ(mac[5], 0x55);
        EXPECT_EQ(device.GetDevicePropertyString(0x1234, name, sizeof(name)), QXSTATUS_NOT_SUPPORTED);
    }
    // The wrappers closed both handles on destruction.
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

TEST_F(FakeTelluraTest, RecordsSubmittedAndSentFramesAndPlaysScriptedAnswers)
{
    FakeTellura::AddDevice();
    FakeTellura::SetSubmitQueueCapacity(2);
    TelluraDevice device;
    Open(device, false);
    ASSERT_EQ(FakeTellura::Opens().back().mKind, 't');

    const Bytes a(60, 0xAA);
    const Bytes b(64, 0xBB);
    // Nothing is queued yet. This call still counts in mSend, but it adds no entry to the batch
    // sizes checked at the end.
    EXPECT_EQ(device.SendRawFrames(), QXSTATUS_NO_DATA);
    EXPECT_EQ(device.CheckSubmitRawFrame(13), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(device.SubmitRawFrame(a.data(), 60, nullptr), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.SubmitRawFrame(b.data(), 64, nullptr), QXSTATUS_SUCCESS);
    // The two frames fill the capacity of 2, so a valid length is refused until the send below
    // empties the queue.
    EXPECT_EQ(device.CheckSubmitRawFrame(60), QXSTATUS_NO_SPACE);
    EXPECT_EQ(device.SendRawFrames(), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.CheckSubmitRawFrame(60), QXSTATUS_SUCCESS);

    // The same length has just been accepted, so the refusal can only come from the script.
    FakeTellura::ScriptCheckSubmit({QXSTATUS_NO_RESOURCES});
    FakeTellura::ScriptWaitForTxResources({QXSTATUS_TIMEOUT});
    EXPECT_EQ(device.CheckSubmitRawFrame(60), QXSTATUS_NO_RESOURCES);
    EXPECT_EQ(device.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, 0), QXSTATUS_TIMEOUT);
    EXPECT_EQ(device.WaitForTxResources(ZMT_WAIT_TX_RESOURCES, 0), QXSTATUS_SUCCESS);

    ASSERT_EQ(FakeTellura::SentFrames().size(), 2u);
    EXPECT_EQ(FakeTellura::SentFrames()[1], b);
    EXPECT_EQ(FakeTellura::SubmittedFrames().size(), 2u);
    EXPECT_EQ(FakeTellura::SendBatchSizes(), std::vector<size_t>{2});
    EXPECT_EQ(FakeTellura::WaitForTxResourcesCalls().size(), 2u);
    // One call that found no data and one that sent the batch of two.
    EXPECT_EQ(FakeTellura::Calls().mSend, 2u);
}

TEST_F(FakeTelluraTest, DeliversQueuedFramesWithHeaderAndSequenceGaps)
{
    FakeTellura::AddDevice();
    TelluraDevice device;
    Open(device, true, ZMTRawHeaderType_2);
    const Bytes frame(64, 0x5A);
    FakeTellura::QueueDataFrame(frame, 7, 123);
    FakeTellura::SkipSequenceNumbers(3);
    FakeTellura::QueueTriggerFrame(0x0102030405060708ull, 1, 2);
    FakeTellura::QueueIdleFrame();
    FakeTellura::QueueRxStatus(QXSTATUS_HARDWARE_ERROR);

    // Room for the 16-byte header and a frame of 1522 bytes.
    uint8_t buffer[1538];
    unsigned int length = 0;
    ZMTRawFrameType type = ZMTRawFrameType_Unknown;
    // Frames are already waiting, but reception is off. The refused call takes nothing from the
    // queue: the first frame is still delivered first below.
    EXPECT_EQ(device.GetReceivedRawFrame(&type, buffer, sizeof(buffer), &length), QXSTATUS_NOT_ENABLED);
    ASSERT_EQ(device.EnableRawRx(), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.WaitForRawFrame(0), QXSTATUS_SUCCESS);

    struct Expected {
        ZMTRawFrameType mType;
        uint32_t mLength;
        uint32_t mSequenceNumber;
    };
    // The skip of 3 was made after the first frame had been queued but before it was fetched:
    // sequence numbers are handed out at fetch time, so the gap comes before the first frame.
    const Expected expected[] = {
        {ZMTRawFrameType_Data, 16 + 64, 3},
        {ZMTRawFrameType_ExternalTrigger, 16 + 10, 4},
        {ZMTRawFrameType_Idle, 16, 5},
    };
    // Numbering starts at 0 and the skip adds 3, giving 3, 4 and 5. The trigger payload is 10
    // bytes: 8 for the event number and one each for source and type.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.mSequenceNumber);
        ASSERT_EQ(device.GetReceivedRawFrame(&type, buffer, sizeof(buffer), &length), QXSTATUS_SUCCESS);
        EXPECT_EQ(type, e.mType);
        EXPECT_EQ(length, e.mLength);
        // The sequence number occupies the last four bytes of the 16-byte header.
        EXPECT_EQ(Le32(buffer + 12), e.mSequenceNumber);
    }
    // The queued status keeps its place behind the three frames and is used up by one call, so the
    // next finds the queue empty.
    EXPECT_EQ(device.GetReceivedRawFrame(&type, buffer, sizeof(buffer), &length), QXSTATUS_HARDWARE_ERROR);
    EXPECT_EQ(device.GetReceivedRawFrame(&type, buffer, sizeof(buffer), &length), QXSTATUS_NO_DATA);
    EXPECT_EQ(device.WaitForRawFrame(10), QXSTATUS_TIMEOUT);
}

TEST_F(FakeTelluraTest, DisableWakesAWaiter)
{
    FakeTellura::AddDevice();
    TelluraDevice device;
    Open(device, true);
    ASSERT_EQ(device.EnableRawRx(), QXSTATUS_SUCCESS);
    // Starts with a value other than the expected one, so the final check proves that the thread
    // stored its result. Reading it is free of a race only after the join.
    QXSTATUS waited = QXSTATUS_SUCCESS;
    std::thread waiter([&] { waited = device.WaitForRawFrame(-1); });
    // Disabling before the thread has made its call would not exercise the wake-up, so this spins
    // until the call has been counted.
    while (FakeTellura::Calls().mWaitForRawFrame == 0) {
        std::this_thread::yield();
    }
    ASSERT_EQ(device.DisableRawRx(), QXSTATUS_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, QXSTATUS_NOT_ENABLED);
}

// A transmit handle of header type 2 takes each frame behind its launch header: lengths count
// the header, the frame is recorded without it and its launch time beside it.
TEST_F(FakeTelluraTest, LaunchHeadersAreTakenOffAndTheirTimesRecorded)
{
    FakeTellura::AddDevice();
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    TelluraDevice device;
    ASSERT_EQ(device.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_2, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.TxHeaderType(), ZMTRawHeaderType_2);
    constexpr unsigned int cHeader = sizeof(ZMTRawAppHeaderType_2);
    // The four lengths lie on both sides of the limits 14 and 1522, which shows that the header is
    // not charged against either.
    EXPECT_EQ(device.CheckSubmitRawFrame(cHeader + 13), QXSTATUS_INVALID_LENGTH);
    EXPECT_EQ(device.CheckSubmitRawFrame(cHeader + 14), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.CheckSubmitRawFrame(cHeader + 1522), QXSTATUS_SUCCESS);
    EXPECT_EQ(device.CheckSubmitRawFrame(cHeader + 1523), QXSTATUS_INVALID_LENGTH);

    const Bytes frame(60, 0xA5);
    struct Case {
        int64_t seconds;
        uint32_t nanoseconds;
        QXSTATUS expected;
        int64_t recorded;
    };
    // 12 s and 345 ns become 12 * 1,000,000,000 + 345. Seconds of -1 mean "at once", while -5 is
    // refused, as are nanoseconds that make up a full second. The recorded value of a refused case
    // is not used.
    const Case cases[] = {
        {12, 345, QXSTATUS_SUCCESS, 12'000'000'345},
        {-1, 0, QXSTATUS_SUCCESS, -1},
        {3, 1'000'000'000, QXSTATUS_INVALID_PARAMETER, 0},
        {-5, 0, QXSTATUS_INVALID_PARAMETER, 0},
    };
    std::vector<int64_t> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ZMTRawAppHeaderType_2 header{};
        header.Timestamp.Seconds = c.seconds;
        header.Timestamp.Nanoseconds = c.nanoseconds;
        // Builds header and frame as one contiguous block, cHeader + 60 bytes long, since the
        // submit call takes a single pointer and length.
        Bytes launched(cHeader);
        std::memcpy(launched.data(), &header, cHeader);
        launched.insert(launched.end(), frame.begin(), frame.end());
        EXPECT_EQ(device.SubmitRawFrame(launched.data(), static_cast<unsigned int>(launched.size()), nullptr),
                  c.expected);
        if (c.expected == QXSTATUS_SUCCESS) {
            expected.push_back(c.recorded);
        }
    }
    // Two of the four submissions were accepted; the refused ones must leave no trace in the
    // frames or the launch times.
    EXPECT_EQ(FakeTellura::SubmittedFrames(), std::vector<Bytes>(2, frame));
    EXPECT_EQ(FakeTellura::SubmittedLaunchTimes(), expected);
    EXPECT_EQ(FakeTellura::SubmitTimes().size(), 2u);
    // Submitting alone puts nothing on the wire, so the sent records stay empty until the send
    // below.
    EXPECT_TRUE(FakeTellura::SentLaunchTimes().empty());
    ASSERT_EQ(device.SendRawFrames(), QXSTATUS_SUCCESS);
    EXPECT_EQ(FakeTellura::SentFrames(), std::vector<Bytes>(2, frame));
    EXPECT_EQ(FakeTellura::SentLaunchTimes(), expected);
    device.CloseDevice();
    EXPECT_EQ(device.TxHeaderType(), ZMTRawHeaderType_None);
}

} // namespace
