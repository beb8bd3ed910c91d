// The capture file writer over the scripted stand-in device: interface description, file names
// and file sets, frame checks, drop counts, time stamps, trigger markers, stop and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"
#include "mavlin/PcapNgFileReader.h"
#include "mavlin/PcapNgFileWriter.h"
#include "mavlin/logging.h"
#include "mavlin_capture/CaptureTools.h"
#include "mavlin_capture/PcapNgTestReader.h"
#include "support/LogCapture.h"
#include "support/fake_tellura/FakeTellura.h"
#include "support/SkipUnless.h"

using namespace std::chrono_literals;
using captest::Bytes;
using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

// Feeds hand-made device frames into PcapNgFileWriter and checks the capture files, the statistics
// and the log messages that result. DeviceFrame puts a 16-byte device header before the payload
// that EthernetFrame makes; Feed takes the result through the pool, check and write calls; a
// worker thread inside the writer stores it. The tests stop the writer before they judge a
// finished file, because the stop drains the queue, and then parse it with captest::ReadPcapNg or
// outside tools. Tests that watch a running writer poll it with a deadline. A pool buffer here
// holds 1522 + 16 = 1538 bytes: header plus the largest payload used.
constexpr unsigned int cFrameSize = 1522 + 16;

// A received frame as the device delivers it: the 16-byte header, then the payload.
Bytes DeviceFrame(uint32_t sequence, const Bytes& payload, int64_t seconds = 1000, uint32_t nanoseconds = 0)
{
    // Header layout, least significant byte first: bytes 0 to 7 hold the seconds, 8 to 11 the
    // nanoseconds, 12 to 15 the sequence number. The payload starts at byte 16.
    Bytes f(16 + payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    for (int i = 0; i < 8; ++i) {
        // The cast to unsigned keeps the shifts well defined for negative seconds: -1 becomes
        // eight bytes of 0xFF, which is how the invalid time stamp case is made.
        f[i] = uint8_t(uint64_t(seconds) >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        f[8 + i] = uint8_t(nanoseconds >> (8 * i));
        f[12 + i] = uint8_t(sequence >> (8 * i));
    }
    return f;
}

// An Ethernet frame whose bytes tell its number.
Bytes EthernetFrame(uint32_t number, size_t length = 64)
{
    Bytes f(length);
    for (size_t i = 0; i < length; ++i) {
        // Byte i is number * 7 + i modulo 256, so frame 1 starts 7, 8, 9 and frame 2 starts 14,
        // 15, 16. Neighbours differ in each byte, which exposes a swapped or repeated frame. The
        // pattern comes round again after 256 numbers (frame 256 equals frame 0), so long runs
        // also need a check of the packet count.
        f[i] = uint8_t(number * 7 + i);
    }
    return f;
}

// Write passes the frame on and wakes the worker at once. QueueQuietly leaves it queued until a
// hand-over, a full batch, a later WriteRawFrame or the stop.
enum class Handing { Write, QueueQuietly };

// One received frame through the writer, in the order the capture loop calls it.
// Returns the status of WriteRawFrame (or QueueRawFrame), or success when the frame was not to
// be written.
QXSTATUS Feed(PcapNgFileWriter& writer, ZMTRawFrameType type, const Bytes& bytes, Handing handing = Handing::Write)
{
    // A null result means the pool is empty at this moment. The call does not wait, so the frame
    // has to be accounted for as a loss instead.
    RawFrame* frame = writer.GetRawFrame();
    if (frame == nullptr) {
        // The frame is checked even though it cannot be stored: the check moves the expected
        // sequence number on, so the loss is not counted a second time as a gap. Only a frame that
        // would have been written counts as a pool underflow; an idle frame does not.
        if (writer.CheckRawFrame(type, quarnix::QXConstBufferReference(bytes.data(), bytes.size()))) {
            writer.PoolUnderflowOccurred();
        }
        return QXSTATUS_SUCCESS;
    }
    // The caller must keep header and payload within one pool buffer; the largest frame fed in
    // these tests fills its 1538 bytes exactly.
    EXPECT_LE(bytes.size(), frame->mFrameBuffer.ByteCount());
    std::copy(bytes.begin(), bytes.end(), frame->mFrameBuffer.Ptr());
    if (!writer.CheckRawFrame(type, quarnix::QXConstBufferReference(frame->mFrameBuffer.Ptr(), bytes.size()))) {
        // A frame that is not to be written must go back to the pool here, since nobody else holds
        // the pointer. Otherwise the pool shrinks by one with each ignored frame.
        writer.ReleaseRawFrame(frame);
        return QXSTATUS_SUCCESS;
    }
    // Size and type travel inside the frame, so both have to be set before the hand-over; from
    // then on the worker may be reading it.
    frame->mFrameSize = static_cast<uint32_t>(bytes.size());
    frame->mFrameType = type;
    // Ownership passes to the writer with this call, also when it returns an error. Releasing the
    // frame here after a refusal would return it to the pool twice.
    return handing == Handing::Write ? writer.WriteRawFrame(frame) : writer.QueueRawFrame(frame);
}

uint64_t FramesWritten(const PcapNgFileWriter& writer)
{
    PcapNgFileWriter::Statistics stats;
    // Works on a running writer as well as on a stopped one, which the polling tests and the
    // concurrent test rely on.
    writer.QuerryStatistics(stats);
    return stats.infFramesWritten;
}

// Polls until the worker has written the given number of frames; false after 10 s.
bool WaitUntilWritten(const PcapNgFileWriter& writer, uint64_t frames)
{
    // The steady clock keeps the time-out independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // More frames than asked for also end the wait, so a caller who needs an exact number must
    // compare it separately.
    while (FramesWritten(writer) < frames) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

testsupport::LogCapture& GlobalLog()
{
    // One instance is shared by the whole process. Counts hold for a single test because SetUp
    // clears it, and tests that loop over cases clear it again where they count per case.
    return testsupport::LogCapture::Global();
}

class PcapNgFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/mavlin_capture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        OpenDevice(FakeDevice());
        // Cleared last, so that messages from opening the device do not enter the counts of the
        // test.
        GlobalLog().Clear();
    }
    void TearDown() override
    {
        mDevice.CloseDevice();
        FakeTellura::Reset();
        // mDir stays empty when mkdtemp failed, and there is then no folder to remove.
        if (!mDir.empty()) {
            std::filesystem::remove_all(mDir);
        }
    }

    void OpenDevice(const FakeDevice& d)
    {
        mDevice.CloseDevice();
        FakeTellura::Reset();
        FakeTellura::AddDevice(d);
        TelluraEnumerator e;
        unsigned int count = 0;
        ASSERT_EQ(e.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
        ASSERT_EQ(mDevice.OpenControlDevice(e, 0), QXSTATUS_SUCCESS);
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(mDir)) {
            names.push_back(e.path().filename().string());
        }
        // A directory is listed in no particular order. Sorting puts the files of a set in the
        // order they were written, because their numbers are padded with zeros to five digits.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Holds no trailing slash; each user adds "/" before the file name.
    std::string mDir;
    TelluraDevice mDevice;
};

// A size limit of 0 asks for a single file under the plain name. Any other limit makes a set,
// whose first file carries the number 00001 even if no second one follows. A .pcapng already in
// the name is taken off before the number is added: cap.pcapng becomes cap_00001.pcapng.
TEST_F(PcapNgFileWriterTest, FileNamesOfSingleFilesAndFileSets)
{
    struct Case {
        const char* name;
        const char* base;
        // 64 bits wide, since the last case uses 5'000'000'000, more than 32 bits can hold.
        uint64_t maxFileSize;
        const char* expected;
    };
    const Case cases[] = {
        {"single file", "cap", 0, "cap.pcapng"},
        {"first of a set", "cap", 1000, "cap_00001.pcapng"},
        {"extension not doubled", "cap.pcapng", 0, "cap.pcapng"},
        {"set of a name with extension", "cap.pcapng", 5'000'000'000ull, "cap_00001.pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder, so the comparison with Files() also proves that
        // the writer made no second file.
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directory(mDir);
        PcapNgFileWriter writer;
        ASSERT_EQ(writer.StartFileWriter((mDir + "/" + c.base).c_str(), mDevice, 4, cFrameSize, c.maxFileSize),
                  QXSTATUS_SUCCESS);
        writer.StopFileWriter();
        EXPECT_EQ(Files(), std::vector<std::string>{c.expected});
        const auto content = captest::ReadPcapNg(mDir + "/" + c.expected);
        EXPECT_EQ(content.error, "");
        // Header blocks, and the statistics block that closes every file.
        EXPECT_EQ(content.blockTypes, (std::vector<uint32_t>{0x0A0D0D0A, 1, 5}));
    }
}

// An absent property and an empty one are told apart. An empty friendly name leaves option 2 out,
// while an empty product string still gives option 3 with no bytes in it. Strings that cannot be
// read give neither option. None of these cases keeps the writer from starting.
TEST_F(PcapNgFileWriterTest, InterfaceDescriptionComesFromTheDeviceProperties)
{
    struct Case {
        const char* name;
        FakeDevice device;
        const char* ifName; // null: no option 2
        const char* ifDescription; // null: no option 3
        bool mac;
        const char* message; // expected on the global logger, or null
    };
    FakeDevice plain;
    plain.mFriendlyName = "lab";
    plain.mProductString = "Lab adapter";
    plain.mMacAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    FakeDevice noMac = plain;
    noMac.mMacAddressStatus = QXSTATUS_NOT_SUPPORTED;
    FakeDevice shortMac = plain;
    // The property can be read but is 4 bytes long instead of 6. The writer must leave the address
    // out and report the mismatch, not store a short one.
    shortMac.mMacAddressSize = 4;
    FakeDevice emptyStrings = plain;
    emptyStrings.mFriendlyName = "";
    emptyStrings.mProductString = "";
    FakeDevice unreadable = plain;
    unreadable.mFriendlyNameStatus = QXSTATUS_NOT_SUPPORTED;
    unreadable.mProductStringStatus = QXSTATUS_NOT_SUPPORTED;
    const Case cases[] = {
        {"all properties", plain, "lab", "Lab adapter", true, nullptr},
        {"MAC address unreadable", noMac, "lab", "Lab adapter", false,
         "GetDevicePropertyBinary(MAC address) failed, st="},
        {"MAC address of 4 bytes", shortMac, "lab", "Lab adapter", false, "MAC address size mismatch, got 4, exp. 6"},
        {"empty strings", emptyStrings, nullptr, "", true, nullptr},
        {"strings unreadable", unreadable, nullptr, nullptr, true,
         "GetDevicePropertyString(product string) failed, st="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of the device that SetUp opened; the writer reads the properties when it
        // starts.
        OpenDevice(c.device);
        GlobalLog().Clear();
        const std::string base = mDir + "/" + c.name;
        PcapNgFileWriter writer;
        ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 2, cFrameSize, 0), QXSTATUS_SUCCESS);
        writer.StopFileWriter();
        const auto content = captest::ReadPcapNg(base + ".pcapng");
        ASSERT_EQ(content.error, "");
        ASSERT_EQ(content.interfaces.size(), 1u);
        const captest::Interface& i = content.interfaces[0];
        // Link type 1 is Ethernet, and a snap length of 0 means that packets are not cut.
        EXPECT_EQ(i.linkType, 1u);
        EXPECT_EQ(i.snapLen, 0u);
        // Option() returns an empty value both for a missing option and for an empty one, so
        // presence has to be tested through Has().
        EXPECT_EQ(i.Has(2), c.ifName != nullptr);
        if (c.ifName != nullptr) {
            // The option value is compared without a terminating zero, which pcap-ng strings do
            // not carry.
            EXPECT_EQ(i.Option(2), Bytes(c.ifName, c.ifName + strlen(c.ifName)));
        }
        EXPECT_EQ(i.Has(3), c.ifDescription != nullptr);
        if (c.ifDescription != nullptr) {
            EXPECT_EQ(i.Option(3), Bytes(c.ifDescription, c.ifDescription + strlen(c.ifDescription)));
        }
        EXPECT_EQ(i.Has(6), c.mac);
        if (c.mac) {
            EXPECT_EQ(i.Option(6), Bytes(c.device.mMacAddress.begin(), c.device.mMacAddress.end()));
        }
        EXPECT_EQ(i.Option(9), Bytes{9}); // nanoseconds, always
        if (c.message != nullptr) {
            EXPECT_EQ(GlobalLog().Count(c.message), 1u) << c.message;
        }
    }
}

// One run through the frame checks, where each step depends on the sequence number left by the one
// before. A drop count belongs to the next packet that is written: the 15-byte frame is lost, and
// the frame after it carries the 1. Changing or reordering a step therefore shifts the expected
// values of later steps and the totals below.
TEST_F(PcapNgFileWriterTest, ChecksSequenceNumbersTypesAndTimestamps)
{
    // One frame to feed and the packet expected from it. Where written is false, the packet fields
    // after it are not looked at.
    struct Step {
        const char* name;
        ZMTRawFrameType type;
        Bytes bytes;
        // The packet it becomes, if any.
        bool written;
        Bytes packet;
        // In nanoseconds: 3 s and 4 ns give 3'000'000'004.
        uint64_t timestamp;
        // Empty means that the packet block has no drop count option at all, which differs from an
        // option with the value 0.
        std::optional<uint64_t> dropCount;
    };
    // Ten bytes of event data, as the payload of an external trigger frame.
    const Bytes trigger = {7, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    // The Ethernet frame that the trigger becomes: six zero bytes, six 0xFF bytes, the length
    // field 0x000E, four fixed bytes and the ten event bytes unchanged. The length counts what
    // follows it, 4 + 10 = 14, and the whole marker is 14 + 14 = 28 bytes.
    const Bytes marker = {0,    0,    0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0E,
                          0x12, 0x34, 0xC0, 0x00, 7, 0, 0,    0,    0,    0,    0,    0,    1,    2};
    // The expected number after 0xFFFFFFFF is 0, then 1, so number 3 shows a gap of 2. The 15-byte
    // frame is too short to hold a number and leaves the expectation at 5. Idle, unknown and too
    // short trigger frames do have one and move it on, so 8 and 11 follow without a gap.
    const std::vector<Step> steps = {
        {"first frame, any number", ZMTRawFrameType_Data, DeviceFrame(0xFFFFFFFF, EthernetFrame(1), 3, 4), true,
         EthernetFrame(1), 3'000'000'004ull, std::nullopt},
        {"wrap to 0 is no gap", ZMTRawFrameType_Data, DeviceFrame(0, EthernetFrame(2)), true, EthernetFrame(2),
         1000'000'000'000ull, std::nullopt},
        {"gap of 2", ZMTRawFrameType_Data, DeviceFrame(3, EthernetFrame(3)), true, EthernetFrame(3),
         1000'000'000'000ull, 2},
        {"after the gap", ZMTRawFrameType_Data, DeviceFrame(4, EthernetFrame(4)), true, EthernetFrame(4),
         1000'000'000'000ull, std::nullopt},
        {"15-byte frame", ZMTRawFrameType_Data, Bytes(15, 0xAA), false, {}, 0, std::nullopt},
        {"after the short frame", ZMTRawFrameType_Data, DeviceFrame(5, EthernetFrame(5)), true, EthernetFrame(5),
         1000'000'000'000ull, 1},
        {"idle frame", ZMTRawFrameType_Idle, DeviceFrame(6, {}), false, {}, 0, std::nullopt},
        {"unknown frame", ZMTRawFrameType_Unknown, DeviceFrame(7, EthernetFrame(9)), false, {}, 0, std::nullopt},
        {"after ignored frames", ZMTRawFrameType_Data, DeviceFrame(8, EthernetFrame(6)), true, EthernetFrame(6),
         1000'000'000'000ull, std::nullopt},
        {"trigger event", ZMTRawFrameType_ExternalTrigger, DeviceFrame(9, trigger, 7, 8), true, marker,
         7'000'000'008ull, std::nullopt},
        {"trigger without event data",
         ZMTRawFrameType_ExternalTrigger,
         DeviceFrame(10, {1, 2, 3}),
         false,
         {},
         0,
         std::nullopt},
        {"invalid time stamp", ZMTRawFrameType_Data, DeviceFrame(11, EthernetFrame(7), -1, 5), true, EthernetFrame(7),
         0, 1},
        {"2 s 5 ns", ZMTRawFrameType_Data, DeviceFrame(12, EthernetFrame(8), 2, 5), true, EthernetFrame(8),
         2'000'000'005ull, std::nullopt},
        {"header only", ZMTRawFrameType_Data, DeviceFrame(13, {}), true, {}, 1000'000'000'000ull, std::nullopt},
        {"largest frame", ZMTRawFrameType_Data, DeviceFrame(14, EthernetFrame(10, 1522)), true, EthernetFrame(10, 1522),
         1000'000'000'000ull, std::nullopt},
    };

    const std::string base = mDir + "/seq";
    PcapNgFileWriter writer;
    // The pool of 64 exceeds the number of steps, so no frame can be lost for want of a buffer,
    // however slow the worker is.
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 64, cFrameSize, 0), QXSTATUS_SUCCESS);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Feed(writer, s.type, s.bytes), QXSTATUS_SUCCESS);
    }
    writer.StopFileWriter();

    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    // Eleven steps have written set. The frame with the invalid time stamp is among them: it is
    // stored with time 0 rather than dropped.
    EXPECT_EQ(stats.infFramesWritten, 11u);
    EXPECT_EQ(stats.infIgnoredFrames, 2u);
    EXPECT_EQ(stats.errMissingFrames, 2u);
    // The 15-byte frame and the trigger whose payload of 3 bytes holds no complete event.
    EXPECT_EQ(stats.errInvalidFrameSize, 2u);
    EXPECT_EQ(stats.errInvalidTimestamp, 1u);
    EXPECT_EQ(stats.errPoolUnderflow + stats.errWriteFileFailed + stats.errInitPacketBlock, 0u);
    // 2 missing frames and 2 of invalid size. Ignored frames and the invalid time stamp are no
    // losses and stay out of the sum.
    EXPECT_EQ(stats.TotolFramesDropped(), 4u);
    EXPECT_EQ(GlobalLog().Count("sequence number mismatch, got 3, exp. 1"), 1u);
    // The shorter text matches every mismatch message, so a count of 1 shows that neither the wrap
    // to 0 nor the frames after ignored ones were reported as gaps.
    EXPECT_EQ(GlobalLog().Count("sequence number mismatch"), 1u);
    EXPECT_EQ(GlobalLog().Count("invalid frame size 15"), 1u);

    const auto content = captest::ReadPcapNg(base + ".pcapng");
    ASSERT_EQ(content.error, "");
    // Packets stand in the file in the order they were fed, so the n-th packet belongs to the n-th
    // step with written set.
    std::vector<const Step*> written;
    for (const Step& s : steps) {
        if (s.written) {
            written.push_back(&s);
        }
    }
    ASSERT_EQ(content.packets.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]->name);
        const captest::Packet& p = content.packets[i];
        EXPECT_EQ(p.data, written[i]->packet);
        EXPECT_EQ(p.originalLength, p.data.size());
        EXPECT_EQ(p.interfaceId, 0u);
        EXPECT_EQ(p.timestamp, written[i]->timestamp);
        EXPECT_EQ(p.dropCount, written[i]->dropCount);
    }
}

// The limit is tested after a block is written, so a file may exceed it by part of its last block.
// With a limit of 1000, a frame of 1514 bytes passes it alone: each file then gets exactly one
// packet, and the last may have none.
TEST_F(PcapNgFileWriterTest, FileSetSplitsAfterTheBlockThatPassesTheLimit)
{
    struct Case {
        const char* name;
        uint64_t limit;
        size_t frameLength;
        uint32_t frames;
    };
    const Case cases[] = {
        {"1000 bytes, small frames", 1000, 60, 100},
        {"1000 bytes, large frames", 1000, 1514, 9},
        {"10 kB", 10'000, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directory(mDir);
        PcapNgFileWriter writer;
        ASSERT_EQ(writer.StartFileWriter((mDir + "/set").c_str(), mDevice, 16, cFrameSize, c.limit), QXSTATUS_SUCCESS);
        for (uint32_t n = 0; n < c.frames; ++n) {
            // A small pool: waiting for free frames keeps every frame (no underflow).
            RawFrame* probe = nullptr;
            // Feed would count an empty pool as a loss. Once a buffer is free it stays free until
            // Feed takes it, because this thread is the one that takes frames.
            while ((probe = writer.GetRawFrame()) == nullptr) {
                std::this_thread::sleep_for(1ms);
            }
            // Feed fetches its own buffer, so the probe has to go back first.
            writer.ReleaseRawFrame(probe);
            ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n, c.frameLength))),
                      QXSTATUS_SUCCESS);
        }
        writer.StopFileWriter();

        const auto files = Files();
        ASSERT_GE(files.size(), 2u);
        uint32_t next = 0;
        for (size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(files[k]);
            char expected[48];
            // Files are numbered from 1 without holes: index 0 is set_00001.pcapng.
            std::snprintf(expected, sizeof(expected), "set_%05zu.pcapng", k + 1);
            EXPECT_EQ(files[k], expected);
            const auto content = captest::ReadPcapNg(mDir + "/" + files[k]);
            ASSERT_EQ(content.error, "");
            ASSERT_GE(content.blockTypes.size(), 2u);
            EXPECT_EQ(content.blockTypes[0], 0x0A0D0D0Au);
            EXPECT_EQ(content.blockTypes[1], 1u);
            if (k + 1 < files.size()) {
                ASSERT_FALSE(content.packets.empty());
                // Closed by the block that crossed the limit, and not before.
                const size_t packetsEnd = captest::SizeWithoutClosingStatistics(content);
                // Strictly greater: a file that ends exactly on the limit stays open for one more
                // block. The closing statistics block is left out of the size, as it is added
                // after the decision.
                EXPECT_GT(packetsEnd, c.limit);
                EXPECT_LE(packetsEnd - content.packets.back().blockLength, c.limit);
            } else if (!content.packets.empty()) {
                // The last file may hold nothing but its header blocks: the one before was
                // closed by the final frame.
                EXPECT_LE(captest::SizeWithoutClosingStatistics(content) - content.packets.back().blockLength, c.limit);
            }
            for (const captest::Packet& p : content.packets) {
                // The number runs on across the files, so a frame lost, repeated or moved at a
                // split shows up at the first packet of the next file.
                EXPECT_EQ(p.data, EthernetFrame(next, c.frameLength));
                EXPECT_FALSE(p.dropCount.has_value());
                ++next;
            }
        }
        // Catches frames missing at the very end, which the comparison of packets present cannot
        // see.
        EXPECT_EQ(next, c.frames);
    }
}

// The pool has as many buffers as there are frames, so the loop can feed all 5000 without waiting
// for the worker. Whatever is still queued when the stop is called must be written before it
// returns.
TEST_F(PcapNgFileWriterTest, StopWritesEveryQueuedFrame)
{
    constexpr uint32_t cFrames = 5000;
    const std::string base = mDir + "/burst";
    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, cFrames, cFrameSize, 0), QXSTATUS_SUCCESS);
    for (uint32_t n = 0; n < cFrames; ++n) {
        ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n))), QXSTATUS_SUCCESS);
    }
    writer.StopFileWriter();
    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    EXPECT_EQ(stats.infFramesWritten, cFrames);
    EXPECT_EQ(stats.TotolFramesDropped(), 0u);
    const auto content = captest::ReadPcapNg(base + ".pcapng");
    ASSERT_EQ(content.error, "");
    // The contents repeat every 256 frames, so the count has to be right before the comparison by
    // position means anything.
    ASSERT_EQ(content.packets.size(), cFrames);
    for (uint32_t n = 0; n < cFrames; ++n) {
        ASSERT_EQ(content.packets[n].data, EthernetFrame(n)) << n;
    }
    // Every frame went back to the pool before it was freed.
    EXPECT_EQ(GlobalLog().Count("outstanding"), 0u);
}

TEST_F(PcapNgFileWriterTest, QuietlyQueuedFramesWaitForTheHandOverOrAFullBatch)
{
    // A pool of 8 frames wakes the worker at the latest every 2 quietly queued frames.
    const std::string base = mDir + "/quiet";
    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 8, cFrameSize, 0), QXSTATUS_SUCCESS);
    ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(0, EthernetFrame(0)), Handing::QueueQuietly),
              QXSTATUS_SUCCESS);
    // Gives a worker that was woken by mistake time to write the frame, so that the zero below
    // means something.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(FramesWritten(writer), 0u) << "the worker was woken without a hand-over";
    writer.HandOverQueuedFrames();
    EXPECT_TRUE(WaitUntilWritten(writer, 1));

    // A full batch wakes the worker by itself.
    for (uint32_t n = 1; n <= 2; ++n) {
        // Frames 1 and 2 make up one batch for this pool size, and no HandOverQueuedFrames follows
        // them. With frame 0 from before, 3 frames are then written.
        ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n)), Handing::QueueQuietly),
                  QXSTATUS_SUCCESS);
    }
    EXPECT_TRUE(WaitUntilWritten(writer, 3));

    // WriteRawFrame after a quiet frame wakes the worker for both.
    ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(3, EthernetFrame(3)), Handing::QueueQuietly),
              QXSTATUS_SUCCESS);
    ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(4, EthernetFrame(4))), QXSTATUS_SUCCESS);
    EXPECT_TRUE(WaitUntilWritten(writer, 5));

    // Frames still unannounced at the stop are written too.
    ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(5, EthernetFrame(5)), Handing::QueueQuietly),
              QXSTATUS_SUCCESS);
    writer.StopFileWriter();
    const auto content = captest::ReadPcapNg(base + ".pcapng");
    ASSERT_EQ(content.error, "");
    ASSERT_EQ(content.packets.size(), 6u);
    // All ways of waking the worker serve one queue, so the frames stand in the file in the order
    // they were fed.
    for (uint32_t n = 0; n < 6; ++n) {
        EXPECT_EQ(content.packets[n].data, EthernetFrame(n)) << n;
    }
}

// Both buffers are held back, so frames 1 and 2 find the pool empty. Feed has them checked all the
// same, which moves the expected number to 3. Frame 3 then shows no gap, and its block carries the
// 2 losses once, as pool underflows.
TEST_F(PcapNgFileWriterTest, PoolShortageIsCountedAndReportedInTheNextBlock)
{
    const std::string base = mDir + "/short";
    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 2, cFrameSize, 0), QXSTATUS_SUCCESS);
    RawFrame* held[2] = {writer.GetRawFrame(), writer.GetRawFrame()};
    ASSERT_NE(held[0], nullptr);
    ASSERT_NE(held[1], nullptr);
    // An empty pool answers with null at once; the capture side is not made to wait.
    EXPECT_EQ(writer.GetRawFrame(), nullptr);
    EXPECT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(1, EthernetFrame(1))), QXSTATUS_SUCCESS);
    EXPECT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(2, EthernetFrame(2))), QXSTATUS_SUCCESS);
    // From here on Feed finds a buffer again.
    writer.ReleaseRawFrame(held[0]);
    writer.ReleaseRawFrame(held[1]);
    EXPECT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(3, EthernetFrame(3))), QXSTATUS_SUCCESS);
    writer.StopFileWriter();

    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    EXPECT_EQ(stats.errPoolUnderflow, 2u);
    EXPECT_EQ(stats.errMissingFrames, 0u);
    EXPECT_EQ(stats.infFramesWritten, 1u);
    const auto content = captest::ReadPcapNg(base + ".pcapng");
    ASSERT_EQ(content.packets.size(), 1u);
    EXPECT_EQ(content.packets[0].data, EthernetFrame(3));
    EXPECT_EQ(content.packets[0].dropCount, std::optional<uint64_t>(2));
}

TEST_F(PcapNgFileWriterTest, StartFailuresNameTheirCause)
{
    // file is appended to mDir and starts with a slash. message is a part of the log text that has
    // to appear exactly once.
    struct Case {
        const char* name;
        std::string file;
        unsigned int frameCount;
        unsigned int frameSize;
        QXSTATUS expected;
        const char* message;
    };
    // 15 bytes are one short of the 16-byte device header. The pool beyond memory asks for
    // 0xFFFFFFFF buffers of 0xFFFF bytes, about 281 * 10^12 bytes, and must end in an error
    // status, not in an exception or a smaller pool.
    const Case cases[] = {
        {"pool without frames", "/a", 0, cFrameSize, QXSTATUS_INVALID_PARAMETER, "cannot hold a frame"},
        {"frames shorter than the header", "/b", 4, 15, QXSTATUS_INVALID_PARAMETER, "cannot hold a frame"},
        {"pool beyond memory", "/c", 0xFFFFFFFFu, 0xFFFFu, QXSTATUS_NO_MEMORY, "AllocateFramePool failed, st="},
        {"folder missing", "/missing/d", 4, cFrameSize, QXStatusFromErrno(ENOENT), "OpenForWrite failed, st="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalLog().Clear();
        PcapNgFileWriter writer;
        EXPECT_EQ(writer.StartFileWriter((mDir + c.file).c_str(), mDevice, c.frameCount, c.frameSize, 0), c.expected);
        EXPECT_EQ(GlobalLog().Count(c.message), 1u) << c.message;
        // Stopping a writer whose start failed must be harmless, so callers need not remember
        // whether it ran.
        writer.StopFileWriter();
    }

    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter((mDir + "/e").c_str(), mDevice, 4, cFrameSize, 0), QXSTATUS_SUCCESS);
    // A second start is refused while the first capture runs, with a status of its own and
    // whatever the file name.
    EXPECT_EQ(writer.StartFileWriter((mDir + "/f").c_str(), mDevice, 4, cFrameSize, 0), QXSTATUS_ALREADY_DONE);
    writer.StopFileWriter();
    // A stopped writer can be started again.
    ASSERT_EQ(writer.StartFileWriter((mDir + "/g").c_str(), mDevice, 4, cFrameSize, 0), QXSTATUS_SUCCESS);
    EXPECT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(0, EthernetFrame(0))), QXSTATUS_SUCCESS);
    writer.StopFileWriter();
    EXPECT_EQ(captest::ReadPcapNg(mDir + "/g.pcapng").packets.size(), 1u);
}

// Follows a failure in the worker back to the capture side. The worker ends when it cannot open
// file 2, and from then on WriteRawFrame refuses frames with QXSTATUS_NOT_POSSIBLE.
TEST_F(PcapNgFileWriterTest, WorkerThatCannotOpenTheNextFileEndsAndRefusesFrames)
{
    // The second file of the set cannot be created: a folder has its name.
    std::filesystem::create_directory(mDir + "/set_00002.pcapng");
    PcapNgFileWriter writer;
    // Two frames of 100 bytes already pass a limit of 200, so the second file is due almost at
    // once.
    ASSERT_EQ(writer.StartFileWriter((mDir + "/set").c_str(), mDevice, 8, cFrameSize, 200), QXSTATUS_SUCCESS);
    QXSTATUS st = QXSTATUS_SUCCESS;
    uint32_t n = 0;
    // Which frame is refused depends on when the worker runs, so the loop feeds until a status
    // other than success comes back. The 5000 rounds bound the test if none does.
    for (; n < 5000 && st == QXSTATUS_SUCCESS; ++n) {
        st = Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n, 100)));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(st, QXSTATUS_NOT_POSSIBLE);
    // A count of 1 for each message shows that the worker does not try the file again.
    EXPECT_EQ(GlobalLog().Count("OpenForWrite(file='" + mDir + "/set_00002.pcapng') failed, st="), 1u);
    EXPECT_EQ(GlobalLog().Count("WriteAllFramesToFile failed, st="), 1u);
    EXPECT_EQ(GlobalLog().Count("internal thread terminates with status"), 1u);
    // The stop frees the pool, and buffers still missing are reported there, so the check for
    // "outstanding" has to come after it.
    writer.StopFileWriter();
    // Every frame came back to the pool: the refused one and those the worker left queued.
    EXPECT_EQ(GlobalLog().Count("outstanding"), 0u);
    const auto content = captest::ReadPcapNg(mDir + "/set_00001.pcapng");
    EXPECT_EQ(content.error, "");
    EXPECT_GE(content.packets.size(), 1u);
}

// A pool of 32 against 20000 frames fed without a pause: losses are allowed here, but each must be
// counted. The counters have to agree with one another and with the drop counts in the file,
// whatever the timing.
TEST_F(PcapNgFileWriterTest, ConcurrentCaptureLosesNoFrameUnaccounted)
{
    constexpr uint32_t cFrames = 20000;
    // Frame by frame, and as the capture loop does it: bursts queued quietly, then handed over.
    for (const Handing handing : {Handing::Write, Handing::QueueQuietly}) {
        SCOPED_TRACE(handing == Handing::Write ? "written one by one" : "queued in bursts");
        const std::string base = mDir + (handing == Handing::Write ? "/busy" : "/bursts");
        PcapNgFileWriter writer;
        ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 32, cFrameSize, 0), QXSTATUS_SUCCESS);
        // Atomic because the capture thread sets it while this thread polls it.
        std::atomic<bool> done{false};
        std::thread capture([&] {
            for (uint32_t n = 0; n < cFrames; ++n) {
                Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n)), handing);
                if (n % 7 == 6) {
                    writer.HandOverQueuedFrames();
                }
            }
            // Bursts end at each n with n % 7 == 6, the last at 19998. Frame 19999 is still
            // unannounced and needs this call.
            writer.HandOverQueuedFrames();
            done = true;
        });
        // The statistics are read while both threads count.
        uint64_t lastWritten = 0;
        while (!done) {
            PcapNgFileWriter::Statistics stats;
            writer.QuerryStatistics(stats);
            // A reader in the middle of the counting may see an old value but not a smaller one
            // than before.
            EXPECT_GE(stats.infFramesWritten, lastWritten);
            lastWritten = stats.infFramesWritten;
            std::this_thread::sleep_for(1ms);
        }
        // The thread has to be finished before this one feeds a frame, so that the writer keeps a
        // single feeding thread.
        capture.join();
        // One more frame once the pool is free again closes the account of the losses.
        PcapNgFileWriter::Statistics stats;
        RawFrame* probe = nullptr;
        while ((probe = writer.GetRawFrame()) == nullptr) {
            std::this_thread::sleep_for(1ms);
        }
        writer.ReleaseRawFrame(probe);
        // A drop count travels with the next written packet. Without this frame, losses at the end
        // of the run would be missing from the sum over the packets.
        ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(cFrames, EthernetFrame(cFrames))), QXSTATUS_SUCCESS);
        writer.StopFileWriter();
        writer.QuerryStatistics(stats);

        // The 20000 frames of the thread and the one after it.
        EXPECT_EQ(stats.infFramesWritten + stats.errPoolUnderflow, cFrames + 1);
        // Frames that found no buffer were still checked, so their numbers leave no gap; any
        // missing frame here would be a loss counted twice.
        EXPECT_EQ(stats.errMissingFrames, 0u);
        const auto content = captest::ReadPcapNg(base + ".pcapng");
        ASSERT_EQ(content.error, "");
        ASSERT_EQ(content.packets.size(), stats.infFramesWritten);
        uint64_t dropped = 0;
        for (const captest::Packet& p : content.packets) {
            dropped += p.dropCount.value_or(0);
        }
        EXPECT_EQ(dropped, stats.errPoolUnderflow);
        EXPECT_EQ(content.packets.back().data, EthernetFrame(cFrames));
    }
}

// Compares the file with what capinfos, tshark and tcpdump make of it, so that an error shared by
// the writer and the tests' own reader would still be noticed.
TEST_F(PcapNgFileWriterTest, ToolsReadTheFileAsWritten)
{
    for (const char* tool : {"capinfos", "tshark", "tcpdump"}) {
        MAVLIN_SKIP_UNLESS(captest::HaveTool(tool), std::string(tool) + " is not installed");
    }
    FakeDevice d;
    d.mFriendlyName = "lab7";
    d.mProductString = "Lab adapter, port 7";
    d.mMacAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    OpenDevice(d);
    struct Frame {
        // The first number sets the expectation. 4 after 1 means that 2 and 3 are missing, and 9
        // after 5 that 6, 7 and 8 are, which gives the drop counts "2" and "3".
        uint32_t sequence;
        ZMTRawFrameType type;
        Bytes payload;
        int64_t seconds;
        uint32_t nanoseconds;
        const char* dropCount; // as tshark prints it
        // Kept as text with nine decimals: a comparison as double would lose the nanoseconds.
        const char* epoch;
    };
    const std::vector<Frame> frames = {
        {1, ZMTRawFrameType_Data, EthernetFrame(1, 60), 1'700'000'000, 5, "", "1700000000.000000005"},
        {4, ZMTRawFrameType_Data, EthernetFrame(2, 1514), 1'700'000'000, 999'999'999, "2", "1700000000.999999999"},
        {5,
         ZMTRawFrameType_ExternalTrigger,
         {9, 0, 0, 0, 0, 0, 0, 0, 3, 4},
         1'700'000'001,
         0,
         "",
         "1700000001.000000000"},
        {9, ZMTRawFrameType_Data, EthernetFrame(3, 100), 1'700'000'002, 123'456'789, "3", "1700000002.123456789"},
    };
    const std::string base = mDir + "/tools";
    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 8, cFrameSize, 0), QXSTATUS_SUCCESS);
    for (const Frame& f : frames) {
        ASSERT_EQ(Feed(writer, f.type, DeviceFrame(f.sequence, f.payload, f.seconds, f.nanoseconds)), QXSTATUS_SUCCESS);
    }
    writer.StopFileWriter();

    const captest::ToolReport r = captest::RunTools(base + ".pcapng");
    // Holds failed exit codes as well as messages, so an empty string means that all four tool
    // runs went through.
    EXPECT_EQ(r.complaints, "");
    EXPECT_EQ(r.capinfosPackets, frames.size());
    EXPECT_EQ(r.tcpdumpPackets, frames.size());
    EXPECT_NE(r.capinfosText.find("Time precision = nanoseconds (9)"), std::string::npos) << r.capinfosText;
    // The statistics block that closes the file.
    EXPECT_NE(r.capinfosText.find("Number of stat entries = 1"), std::string::npos) << r.capinfosText;
    EXPECT_EQ(r.ifNameOption, "lab7");
    EXPECT_EQ(r.ifDescriptionOption, "Lab adapter, port 7");
    EXPECT_EQ(r.macAddress, "02:11:22:33:44:55");
    // tshark prints the option byte in hexadecimal; 9 stands for units of 10^-9 s.
    EXPECT_EQ(r.tsResolution, "0x09");
    ASSERT_EQ(r.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.frames[i].ifName, "lab7");
        EXPECT_EQ(r.frames[i].ifDescription, "Lab adapter, port 7");
        EXPECT_EQ(r.frames[i].dropCount, frames[i].dropCount);
        EXPECT_EQ(r.frames[i].epoch, frames[i].epoch);
        // A trigger is stored as its marker frame: 18 bytes before the event data and the 10 event
        // bytes make 28.
        EXPECT_EQ(r.frames[i].length, frames[i].type == ZMTRawFrameType_Data ? frames[i].payload.size() : 28u);
    }
}

// Packets in a capture file as far as it is readable now (the writer may be appending).
size_t PacketsInFile(const std::string& path)
{
    // The reader may meet a block that is half written. It then stops with an error but keeps the
    // packets before it, so the error is deliberately not looked at. A file that does not exist
    // yet counts as 0 packets.
    return captest::ReadPcapNg(path).packets.size();
}

// Polls until the file holds the given number of packets; false after the time-out.
bool WaitUntilInFile(const std::string& path, size_t packets, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each round reads the file again from its start, which is acceptable for the small files of
    // these tests.
    while (PacketsInFile(path) < packets) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// 400 frames of 64 bytes take about 28 + 64 + 4 = 96 bytes each in the file, some 38 kB in all and
// far below the write buffer. The steady stream checks that the delay also runs out while frames
// keep coming, not just when the worker is idle.
TEST_F(PcapNgFileWriterTest, FramesReachTheFileWithinTheFlushDelay)
{
    // Small frames: the 256-KiB write buffer would take minutes of such traffic to fill, so
    // only the time-based flush can put them into the file.
    struct Case {
        const char* name;
        uint32_t frames;
        std::chrono::milliseconds spacing; // between frames; a steady stream never lets the worker idle long
    };
    const Case cases[] = {
        {"one frame, then quiet", 1, 0ms},
        {"a few frames, then quiet", 5, 1ms},
        {"steady stream", 400, 2ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame count keeps the names apart, so it must differ from case to case.
        const std::string base = mDir + "/flush" + std::to_string(c.frames);
        PcapNgFileWriter writer;
        // Set before the start, so the delay holds from the first frame on.
        writer.SetFlushDelay(40ms);
        ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 64, cFrameSize, 0), QXSTATUS_SUCCESS);
        const std::string file = base + ".pcapng";
        bool firstSeenWhileStreaming = false;
        for (uint32_t n = 0; n < c.frames; ++n) {
            ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n))), QXSTATUS_SUCCESS);
            std::this_thread::sleep_for(c.spacing);
            // Looks into the file after every 20th frame, about every 40 ms, until a packet is
            // seen. The last frame is left out, so the flag can become true only while the stream
            // is still running. The two short cases do not get as far as n = 19.
            if (n + 1 < c.frames && !firstSeenWhileStreaming && n % 20 == 19) {
                firstSeenWhileStreaming = PacketsInFile(file) > 0;
            }
        }
        if (c.frames > 100) {
            // 0.8 s of stream with a flush delay of 40 ms: frames were in the file long before its end.
            EXPECT_TRUE(firstSeenWhileStreaming);
        }
        // Well within a second, and without a stop.
        EXPECT_TRUE(WaitUntilInFile(file, c.frames, 2s)) << PacketsInFile(file) << " of " << c.frames;
        EXPECT_EQ(FramesWritten(writer), c.frames);
        writer.StopFileWriter();
        // The stop must not write frames again that a flush has already put into the file.
        EXPECT_EQ(PacketsInFile(file), c.frames);
    }
}

TEST_F(PcapNgFileWriterTest, WrittenCountNeverRunsAheadOfTheFile)
{
    // The statistics line tells the user what is safe in the file: frames still in memory are
    // not counted as written.
    const std::string base = mDir + "/count";
    PcapNgFileWriter writer;
    writer.SetFlushDelay(30ms);
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 64, cFrameSize, 0), QXSTATUS_SUCCESS);
    uint64_t maxSeen = 0;
    // A look after every tenth frame gives 20 samples 3 ms apart, at least 60 ms in all. That
    // covers the flush delay of 30 ms, so a count above 0 can be seen before the stop.
    for (uint32_t n = 0; n < 200; ++n) {
        ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n))), QXSTATUS_SUCCESS);
        if (n % 10 == 9) {
            std::this_thread::sleep_for(3ms);
            // The counter is read before the file. The file only grows, so a flush between the two
            // reads cannot break the comparison; in the reverse order it could.
            const uint64_t written = FramesWritten(writer);
            maxSeen = std::max(maxSeen, written);
            ASSERT_LE(written, PacketsInFile(base + ".pcapng")) << "after frame " << n;
        }
    }
    // Without this, a writer that reports 0 until the stop would pass the comparison above each
    // time.
    EXPECT_GT(maxSeen, 0u);
    writer.StopFileWriter();
    EXPECT_EQ(FramesWritten(writer), 200u);
}

// Unlike a name that cannot be opened, this file opens and then fails at its first write. The
// writer has to remove it, tell the user, and count as lost only the frames that did not reach a
// file.
TEST_F(PcapNgFileWriterTest, NextFileThatAFullDiskRefusesLeavesNoFileAndTrueCounts)
{
    // The second file of the set lands on a device that takes no byte: its header blocks fail.
    const std::string next = mDir + "/set_00002.pcapng";
    // /dev/full accepts an open for writing and answers each write with "No space left on device".
    ASSERT_EQ(symlink("/dev/full", next.c_str()), 0);
    // Captures the logger for messages to the user, which is separate from the global one.
    testsupport::LogCapture cons(quarnix::logger::Cons);
    PcapNgFileWriter writer;
    ASSERT_EQ(writer.StartFileWriter((mDir + "/set").c_str(), mDevice, 8, cFrameSize, 1000), QXSTATUS_SUCCESS);
    QXSTATUS st = QXSTATUS_SUCCESS;
    uint32_t fed = 0;
    // The refused frame is counted too, because fed is raised before the status is tested. The sum
    // of written and failed frames below relies on that.
    for (; fed < 5000 && st == QXSTATUS_SUCCESS; ++fed) {
        st = Feed(writer, ZMTRawFrameType_Data, DeviceFrame(fed, EthernetFrame(fed, 100)));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(st, QXSTATUS_NOT_POSSIBLE);
    writer.StopFileWriter();

    // symlink_status looks at the link itself and not at /dev/full behind it, so this checks that
    // the name is gone from the folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(next)))
        << "a file without a whole block is left";
    EXPECT_EQ(cons.Count("Cannot create the next capture file '" + next +
                         "': No space left on device. The capture ends; the files before it are complete."),
              1u);
    PcapNgFileWriter::Statistics stats;
    writer.QuerryStatistics(stats);
    const auto first = captest::ReadPcapNg(mDir + "/set_00001.pcapng");
    ASSERT_EQ(first.error, "");
    // The header blocks of the refused file are no lost frames: the counts are the file's.
    EXPECT_EQ(stats.infFramesWritten, first.packets.size());
    // Each frame fed is either in the first file or counted as a failed write, including the
    // refused one and those left in the queue.
    EXPECT_EQ(stats.infFramesWritten + stats.errWriteFileFailed, fed);
    // No other kind of loss took part: neither a gap nor an empty pool.
    EXPECT_EQ(stats.TotolFramesDropped(), stats.errWriteFileFailed);
}

// The counters in each closing block cover the capture from its start, not just the file they
// stand in. The last one also holds losses that no packet block could report, because no packet
// came after them.
TEST_F(PcapNgFileWriterTest, EachFileEndsWithTheStatisticsOfTheWholeCapture)
{
    const std::string base = mDir + "/isb";
    PcapNgFileWriter writer;
    // Wall-clock time in nanoseconds since 1970, the scale of the times in the statistics block.
    // Together with the value taken after the stop it brackets them.
    const uint64_t before = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // A block with 200 data bytes takes at least 28 + 200 + 4 = 232 bytes, so a file gets at most
    // nine packets and the 30 frames need several files.
    ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 4, cFrameSize, 2000), QXSTATUS_SUCCESS);
    // 30 frames of 200 bytes over files of 2000 bytes; numbers 10 and 11 lost on the way.
    uint32_t sequence = 0;
    for (uint32_t n = 0; n < 30; ++n, ++sequence) {
        if (n == 10) {
            // Frame n = 10 gets number 12, and each later one n + 2. The contents follow n and
            // have no hole.
            sequence += 2;
        }
        // A free frame for each: no pool losses.
        RawFrame* frame = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((frame = writer.GetRawFrame()) == nullptr && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_NE(frame, nullptr);
        writer.ReleaseRawFrame(frame);
        ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(sequence, EthernetFrame(n, 200))), QXSTATUS_SUCCESS);
    }
    // Losses after the last frame: a gap the device reports with a frame that is not written,
    // and a frame without a pool buffer.
    sequence += 4;
    // Goes straight to the check, without a pool buffer, because an idle frame is not written. Its
    // gap is counted all the same. The 16 bytes are a header without payload.
    ASSERT_FALSE(writer.CheckRawFrame(ZMTRawFrameType_Idle,
                                      quarnix::QXConstBufferReference(DeviceFrame(sequence, {}).data(), 16)));
    writer.PoolUnderflowOccurred();
    writer.StopFileWriter();
    const uint64_t after = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());

    const auto files = Files();
    ASSERT_GE(files.size(), 3u);
    uint64_t packets = 0;
    uint64_t lastEnd = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        const auto content = captest::ReadPcapNg(mDir + "/" + files[k]);
        ASSERT_EQ(content.error, "");
        // The sum runs over the files so far, as the counters in the blocks do.
        packets += content.packets.size();
        // One statistics block, the last block of the file, with the counts up to its close.
        ASSERT_EQ(content.statistics.size(), 1u);
        ASSERT_EQ(content.blockTypes.back(), 5u);
        const captest::InterfaceStatistics& isb = content.statistics[0];
        EXPECT_EQ(isb.interfaceId, 0u);
        ASSERT_TRUE(isb.Counter(4).has_value());
        ASSERT_TRUE(isb.Counter(5).has_value());
        // The frames of this file and those before it.
        EXPECT_EQ(isb.Counter(8), std::optional<uint64_t>(packets)) << "isb_usrdeliv";
        // Frames received are those delivered plus those dropped, so the three counters of a block
        // must agree at each close.
        EXPECT_EQ(*isb.Counter(4), packets + *isb.Counter(5)) << "isb_ifrecv";
        if (k + 1 == files.size()) {
            // Numbers 10 and 11, and the 4 + 1 losses after the last frame, which no packet
            // block can carry.
            EXPECT_EQ(*isb.Counter(5), 7u) << "isb_ifdrop";
        } else if (packets > 10) {
            EXPECT_EQ(*isb.Counter(5), 2u) << "isb_ifdrop";
        } else {
            // Frame 10 may have been checked (and its gap counted) while this file closed.
            EXPECT_LE(*isb.Counter(5), 2u) << "isb_ifdrop";
        }
        ASSERT_TRUE(isb.Time(2).has_value());
        ASSERT_TRUE(isb.Time(3).has_value());
        EXPECT_GE(*isb.Time(2), before);
        EXPECT_GE(*isb.Time(3), *isb.Time(2));
        // Each file closes no earlier than the one before it.
        EXPECT_GE(*isb.Time(3), lastEnd);
        EXPECT_LE(*isb.Time(3), after);
        // The block's own time stamp and its end time option are the same moment, the close of the
        // file.
        EXPECT_EQ(isb.timestamp, *isb.Time(3));
        lastEnd = *isb.Time(3);

        // Every reader of the format sees the counts (where tshark is missing, only a run that
        // requires every tool goes on and fails on it).
        if (captest::HaveTool("tshark") || testsupport::EveryTestRequired()) {
            std::string out, err;
            ASSERT_EQ(captest::RunShell("tshark -r '" + mDir + "/" + files[k] +
                                            "' -X read_format:'MIME Files Format' -T fields -E separator='|'"
                                            " -e pcapng.options.option.data.interface.received"
                                            " -e pcapng.options.option.data.interface.dropped"
                                            " -e pcapng.options.option.data.interface.delivered_to_user",
                                        &out, &err),
                      0)
                << err;
            // tshark prints the fields in the order of the -e arguments: received, dropped,
            // delivered.
            EXPECT_EQ(out, std::to_string(*isb.Counter(4)) + "|" + std::to_string(*isb.Counter(5)) + "|" +
                               std::to_string(*isb.Counter(8)) + "\n");
        }
    }
    EXPECT_EQ(packets, 30u);
}

TEST_F(PcapNgFileWriterTest, OpenedFilesAndAMissingFolderAreNamedToTheUser)
{
    testsupport::LogCapture cons(quarnix::logger::Cons);
    {
        PcapNgFileWriter writer;
        // With a limit of 500, two frames of 400 bytes pass it at the latest, so 6 frames fill at
        // least three files.
        ASSERT_EQ(writer.StartFileWriter((mDir + "/named").c_str(), mDevice, 4, cFrameSize, 500), QXSTATUS_SUCCESS);
        for (uint32_t n = 0; n < 6; ++n) {
            RawFrame* frame = nullptr;
            while ((frame = writer.GetRawFrame()) == nullptr) {
                std::this_thread::sleep_for(1ms);
            }
            writer.ReleaseRawFrame(frame);
            ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n, 400))), QXSTATUS_SUCCESS);
        }
        writer.StopFileWriter();
    }
    const auto files = Files();
    ASSERT_GE(files.size(), 3u);
    for (const std::string& f : files) {
        EXPECT_EQ(cons.Count("Capture file '" + mDir + "/" + f + "' opened."), 1u) << f;
    }
    // As many messages as files: no file was announced twice or announced without being there.
    EXPECT_EQ(cons.Count("' opened."), files.size());

    struct Case {
        const char* name;
        std::string base;
        std::string message;
    };
    // The second path leads through named_00001.pcapng, a regular file left by the block above, as
    // if it were a folder. Opening it fails with "Not a directory", which must be reported as such
    // and not as a missing folder.
    const Case cases[] = {
        {"missing folder", mDir + "/no/such/dir/cap",
         "Cannot create the capture file '" + mDir + "/no/such/dir/cap.pcapng': the directory '" + mDir +
             "/no/such/dir' does not exist."},
        {"a folder with the file's name", mDir + "/named_00001.pcapng/../named_00001",
         "Cannot create the capture file '" + mDir + "/named_00001.pcapng/../named_00001.pcapng': Not a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cons.Clear();
        PcapNgFileWriter writer;
        EXPECT_NE(writer.StartFileWriter(c.base.c_str(), mDevice, 4, cFrameSize, 0), QXSTATUS_SUCCESS);
        writer.StopFileWriter();
        EXPECT_EQ(cons.Count(c.message), 1u) << c.message;
        EXPECT_EQ(cons.Count("opened."), 0u);
    }
}

// Writes a capture and replays it through PcapNgFileReader. The statistics block at the end must
// neither be sent as a frame nor be counted as an error.
TEST_F(PcapNgFileWriterTest, ReplayReaderSkipsTheClosingStatistics)
{
    // A file as a capture with losses after its last frame leaves it: packets, then statistics.
    const std::string base = mDir + "/replay";
    {
        PcapNgFileWriter writer;
        ASSERT_EQ(writer.StartFileWriter(base.c_str(), mDevice, 8, cFrameSize, 0), QXSTATUS_SUCCESS);
        for (uint32_t n = 0; n < 5; ++n) {
            ASSERT_EQ(Feed(writer, ZMTRawFrameType_Data, DeviceFrame(n, EthernetFrame(n, 80))), QXSTATUS_SUCCESS);
        }
        // A loss after the last frame, which only the closing statistics can record.
        writer.PoolUnderflowOccurred();
        writer.StopFileWriter();
    }
    // Makes sure the file really ends with a statistics block; without one the replay would prove
    // nothing about skipping it.
    ASSERT_EQ(captest::ReadPcapNg(base + ".pcapng").blockTypes.back(), 5u);

    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    TelluraDevice tx;
    ASSERT_EQ(tx.OpenRawTxDevice(enumerator, 0, 0, ZMTRawHeaderType_None, 0), QXSTATUS_SUCCESS);
    PcapNgFileReader reader;
    ASSERT_EQ(reader.StartFileReader((base + ".pcapng").c_str(), 1, tx, 16, 1522, false, false, false),
              QXSTATUS_SUCCESS);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // An error state ends the wait early, so a reader that has given up does not cost the full 5
    // s.
    while (!reader.AreAllFramesSent() && !reader.IsInErrorState() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(reader.AreAllFramesSent());
    EXPECT_FALSE(reader.IsInErrorState());
    reader.StopFileReader();
    PcapNgFileReader::Statistics stats;
    reader.QuerryStatistics(stats);
    EXPECT_EQ(stats.infFramesSent, 5u);
    EXPECT_EQ(stats.errInvalidFile + stats.errReadFileFailed + stats.errInvalidEnhPacket + stats.errInvalidOption, 0u);
    const auto sent = FakeTellura::SentFrames();
    ASSERT_EQ(sent.size(), 5u);
    for (uint32_t n = 0; n < 5; ++n) {
        // What is sent is the 80 bytes of the Ethernet frame, without the 16-byte device header
        // that it was fed with.
        EXPECT_EQ(sent[n], EthernetFrame(n, 80)) << n;
    }
}

} // namespace
