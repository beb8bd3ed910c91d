// What the four device commands share before any data moves: the options each checks before it
// touches the device, and the device-selection failures that end every one of them with the
// library's status. One table per kind, each row run by the command it names, each case on a
// fresh stand-in device and command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "mavlin/CmdLine.h"
#include "mavlin/Commands.h"
#include "mavlin/StopRequest.h"
#include "mavlin/logging.h"
#include "mavlin_replay/PcapNgBuilder.h"
#include "mavlin_tsfilesource/TsStreamBuilder.h"
#include "support/ConsLog.h"
#include "support/fake_tellura/FakeTellura.h"

using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;

namespace {

using testsupport::ConsLog;

const char* const cUsageHint = "For usage information";

struct Command {
    const char* name;
    QXSTATUS (*run)();
    // A console line that shows the command got past its set-up.
    const char* begunText;
};

const Command cTs2Av{"ts2av", CmdTs2Av, "Start TS file source..."};
const Command cAv2Rtp{"av2rtp", CmdAv2Rtp, "Start RTP sink..."};
const Command cPcap{"pcap", CmdPcap, "Enable receiving of raw frames..."};
const Command cPlayPcap{"playpcap", CmdPlayPcap, "Send frames from PCAPNG file(s)"};

// A name for a test case built from free text: letters and digits, the rest as '_'.
std::string TestName(const std::string& text)
{
    std::string name;
    for (char ch : text) {
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

// A fresh command line for the command, with a valid input beside it in a scratch folder, and
// one device "lab" (unless the case takes it away). Ends every case with nothing left behind.
class CommandCaseTest {
protected:
    void Begin(const Command& command)
    {
        char pattern[] = "/tmp/mavlin_cmdcase_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        FakeTellura::Reset();
        FakeDevice dev;
        dev.mFriendlyName = "lab";
        dev.mMacAddress = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
        FakeTellura::AddDevice(dev);
        gCmdLine = CmdLine();
        gCmdLine.mCommand = command.name;
        const std::string name = command.name;
        if (name == "ts2av") {
            tstest::StreamBuilder b;
            for (uint64_t i = 0; i < 4; ++i) {
                b.Pcr(i * tstest::cTicks40ms).Payload(9);
            }
            ASSERT_TRUE(b.WriteTo(mDir + "/in.ts"));
            gCmdLine.mArgs = {mDir + "/in.ts"};
        } else if (name == "av2rtp") {
            gCmdLine.mArgs = {"127.0.0.1"};
        } else if (name == "pcap") {
            gCmdLine.mArgs = {mDir + "/cap"};
        } else {
            replaytest::PcapNgBuilder b;
            b.Shb().IdbNs();
            for (uint8_t t = 1; t <= 3; ++t) {
                b.Epb(uint64_t(t) * 1'000'000, replaytest::Frame(t));
            }
            ASSERT_TRUE(b.WriteTo(mDir + "/rec.pcapng"));
            gCmdLine.mArgs = {mDir + "/rec.pcapng"};
        }
        ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
        ResetStopRequest();
        ConsLog().Clear();
    }
    void End()
    {
        gCmdLine = CmdLine();
        FakeTellura::Reset();
        ResetStopRequest();
        if (!mDir.empty()) {
            std::filesystem::remove_all(mDir);
        }
    }

    std::string mDir;
};

// Options out of range: refused with their message before the device is looked for.
struct OptionCase {
    const Command* command;
    const char* name;
    void (*set)(CmdLine&);
    QXSTATUS expected;
    const char* message;
    bool usageHint; // the usage hint follows the message
};

class CommandOptionTest : public CommandCaseTest, public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Begin(*GetParam().command)); }
    void TearDown() override { End(); }
};

TEST_P(CommandOptionTest, IsRefusedBeforeTheDeviceIsLookedFor)
{
    const OptionCase& c = GetParam();
    // With no device at all, so that reaching for the device would show.
    FakeTellura::Reset();
    c.set(gCmdLine);
    EXPECT_EQ(c.command->run(), c.expected);
    EXPECT_EQ(ConsLog().Count(c.message), 1u) << c.message;
    EXPECT_EQ(ConsLog().Count(cUsageHint), c.usageHint ? 1u : 0u);
    // The message (and the hint) and nothing else.
    EXPECT_EQ(ConsLog().Lines().size(), c.usageHint ? 2u : 1u);
    EXPECT_EQ(FakeTellura::Calls().mEnumerate, 0u);
    EXPECT_EQ(FakeTellura::Calls().mOpen, 0u);
    EXPECT_EQ(ConsLog().Count(c.command->begunText), 0u);
    EXPECT_TRUE(FakeTellura::SentFrames().empty());
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

const OptionCase cOptionCases[] = {
    {&cTs2Av, "no file", [](CmdLine& c) { c.mArgs.clear(); }, QXSTATUS_INVALID_PARAMETER, "Missing arguments.", true},
    {&cTs2Av, "MAC with colons", [](CmdLine& c) { c.mMacAddress = "11:22:33:44:55:66"; }, QXSTATUS_INVALID_FORMAT,
     "InitFromString('11:22:33:44:55:66') failed, st=", false},
    {&cTs2Av, "MAC too short", [](CmdLine& c) { c.mMacAddress = "1122334455"; }, QXSTATUS_INVALID_LENGTH,
     "InitFromString('1122334455') failed, st=", false},
    {&cTs2Av, "unique ID 65536", [](CmdLine& c) { c.mUniqueId = 65536; }, QXSTATUS_INVALID_PARAMETER,
     "unique ID 0x00010000 exceeds max. 0xFFFF.", false},
    {&cTs2Av, "TCI 0x10000", [](CmdLine& c) { c.mVlanTCI = 0x10000; }, QXSTATUS_INVALID_PARAMETER,
     "VLAN TCI value 0x00010000 exceeds max. 0xFFFF.", false},
    {&cTs2Av, "TCI 0xFFF", [](CmdLine& c) { c.mVlanTCI = 0xFFF; }, QXSTATUS_INVALID_PARAMETER,
     "VLAN ID 0x00000FFF in specified VLAN TCI value 0x00000FFF exceeds max. 0xFFE.", false},
    {&cTs2Av, "TCI 0xEFFF", [](CmdLine& c) { c.mVlanTCI = 0xEFFF; }, QXSTATUS_INVALID_PARAMETER,
     "VLAN ID 0x00000FFF in specified VLAN TCI value 0x0000EFFF exceeds max. 0xFFE.", false},

    {&cAv2Rtp, "no host", [](CmdLine& c) { c.mArgs.clear(); }, QXSTATUS_INVALID_PARAMETER, "Missing arguments.", true},
    {&cAv2Rtp, "MAC with colons", [](CmdLine& c) { c.mMacAddress = "11:22:33:44:55:66"; }, QXSTATUS_INVALID_FORMAT,
     "InitFromString('11:22:33:44:55:66') failed, st=", false},
    {&cAv2Rtp, "MAC too short", [](CmdLine& c) { c.mMacAddress = "1122334455"; }, QXSTATUS_INVALID_LENGTH,
     "InitFromString('1122334455') failed, st=", false},
    {&cAv2Rtp, "unique ID 65536", [](CmdLine& c) { c.mUniqueId = 65536; }, QXSTATUS_INVALID_PARAMETER,
     "unique ID 0x00010000 exceeds max. 0xFFFF.", false},
    {&cAv2Rtp, "port 65536", [](CmdLine& c) { c.mPortNumber = 65536; }, QXSTATUS_INVALID_PARAMETER,
     "port number 0x00010000 exceeds max. 0xFFFF.", false},
    // The order: -m before -u before -p.
    {&cAv2Rtp, "bad -m and -u",
     [](CmdLine& c) {
         c.mMacAddress = "zz";
         c.mUniqueId = 65536;
     },
     QXSTATUS_INVALID_LENGTH, "InitFromString('zz') failed, st=", false},
    {&cAv2Rtp, "bad -u and -p",
     [](CmdLine& c) {
         c.mUniqueId = 65536;
         c.mPortNumber = 65536;
     },
     QXSTATUS_INVALID_PARAMETER, "unique ID 0x00010000 exceeds max. 0xFFFF.", false},

    {&cPcap, "no file", [](CmdLine& c) { c.mArgs.clear(); }, QXSTATUS_INVALID_PARAMETER, "Missing arguments.", true},
    {&cPcap, "both size limits",
     [](CmdLine& c) {
         c.mMaxFileSizeKB = 1;
         c.mMaxFileSizeMB = 1;
     },
     QXSTATUS_INVALID_PARAMETER,
     "Max pcap-ng file size is specified in kilobytes and memgabytes. Only one of them is allowed.", true},
    {&cPcap, "pool of no frames", [](CmdLine& c) { c.mFrameCount = 0; }, QXSTATUS_INVALID_PARAMETER,
     "Invalid value 0 for option -fbs", true},

    {&cPlayPcap, "no file", [](CmdLine& c) { c.mArgs.clear(); }, QXSTATUS_INVALID_PARAMETER, "Missing arguments.",
     true},
    {&cPlayPcap, "no frame buffer", [](CmdLine& c) { c.mFrameCount = 0; }, QXSTATUS_INVALID_PARAMETER,
     "Invalid value 0 for option -fbs", true},
};

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandOptionTest, ::testing::ValuesIn(cOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             return TestName(std::string(info.param.command->name) + "_" + info.param.name);
                         });

// The device cannot be had: every command ends with the library's status, having closed
// whatever it opened and begun nothing.
struct DeviceCase {
    const char* name;
    void (*prepare)();
    QXSTATUS expected;
    std::vector<std::string> messages;
};

const DeviceCase cDeviceCases[] = {
    {"no device",
     [] { FakeTellura::Reset(); },
     QXSTATUS_NO_DEVICES,
     {"No Tellura device connected", "Open device failed, st="}},
    {"unknown name",
     [] { gCmdLine.mFriendlyName = "nolab"; },
     QXSTATUS_NOT_FOUND,
     {"No device found for friendly name 'nolab'", "Open device failed, st="}},
    // Busy for either direction, whichever the command opens.
    {"device busy",
     [] {
         FakeTellura::Reset();
         FakeDevice d;
         d.mOpenRawTxStatus = QXSTATUS_IN_USE;
         d.mOpenRawRxStatus = QXSTATUS_IN_USE;
         FakeTellura::AddDevice(d);
     },
     QXSTATUS_IN_USE,
     {"Open device failed, st="}},
};

const Command* const cCommands[] = {&cTs2Av, &cAv2Rtp, &cPcap, &cPlayPcap};

class CommandDeviceTest : public CommandCaseTest,
                          public ::testing::TestWithParam<std::tuple<const Command*, DeviceCase>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Begin(*std::get<0>(GetParam()))); }
    void TearDown() override { End(); }
};

TEST_P(CommandDeviceTest, EndsTheCommandWithTheLibraryStatus)
{
    const auto& [command, c] = GetParam();
    c.prepare();
    EXPECT_EQ(command->run(), c.expected);
    for (const std::string& m : c.messages) {
        EXPECT_EQ(ConsLog().Count(m), 1u) << m;
    }
    EXPECT_EQ(ConsLog().Count(command->begunText), 0u);
    EXPECT_EQ(FakeTellura::Calls().mEnableRx, 0u);
    EXPECT_TRUE(FakeTellura::SubmittedFrames().empty());
    EXPECT_TRUE(FakeTellura::SentFrames().empty());
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandDeviceTest,
                         ::testing::Combine(::testing::ValuesIn(cCommands), ::testing::ValuesIn(cDeviceCases)),
                         [](const ::testing::TestParamInfo<std::tuple<const Command*, DeviceCase>>& info) {
                             return TestName(std::string(std::get<0>(info.param)->name) + "_" +
                                             std::get<1>(info.param).name);
                         });

} // namespace
