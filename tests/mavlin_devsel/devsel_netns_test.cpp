// Device selection with the real device library: the program runs inside a private network
// namespace whose veth interfaces are the devices, chosen by index or by friendly name.
#include "support/netns/NetnsTestbed.h"
#include "support/ShellTools.h"
#include "support/SkipUnless.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::MakeMediaFile;
using testsupport::TempDir;

// Interface names of the namespace's devices (Ethernet, up, not loopback) in index order.
std::vector<std::string> DevicesInIndexOrder(const testbed::NetnsTestbed& bed)
{
    // With -o each interface is one line, such as "7: lab@lab-peer: ... link/ether ...". Matching
    // link/ether drops loopback, sort -n orders by the leading interface number, and the two cuts
    // leave " lab", still with the blank that followed the colon.
    std::string out;
    bed.Exec("sh -c \"ip -o link show up | grep link/ether | sort -n | cut -d: -f2 | cut -d@ -f1\"", &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Strips that leading blank; a line of blanks alone yields no name.
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            names.push_back(line.substr(first));
        }
    }
    return names;
}

// Every test gets its own folder, media file and namespace. mBed is declared last, so it is
// destroyed before the folder that holds the input file.
class DeviceSelectionNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_UNLESS(testbed::NetnsTestbed::CanCreate(), "needs root to create network namespaces");
        MAVLIN_SKIP_UNLESS(!testsupport::MavlinExe().empty(), "built without the program");
        MAVLIN_SKIP_UNLESS(testsupport::HaveTool("ffmpeg"), "needs ffmpeg");
        ASSERT_FALSE(mDir.Path().empty());
        mTsFile = mDir.File("short.ts");
        ASSERT_TRUE(MakeMediaFile(mTsFile, "libx264", 0.5));
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
    }

    // Runs ts2av with the device options; returns the exit code and the program's output.
    int RunTs2Av(const std::string& deviceOptions, std::string& output)
    {
        // The options are pasted in unquoted, so one string can carry several arguments and ''
        // reaches the program as an empty one. A hung run is ended by timeout, whose exit code 124
        // matches no expected status here.
        return mBed.Exec("timeout 60 " + testsupport::MavlinExe() + " ts2av " + mTsFile + " " + deviceOptions +
                             " </dev/null",
                         &output);
    }

    TempDir mDir{"mavlin_devsel"};
    std::string mTsFile;
    testbed::NetnsTestbed mBed;
};

TEST_F(DeviceSelectionNetnsTest, TwoPairsSelectedByIndexAndByFriendlyName)
{
    // The && chain returns 0 only if all three steps succeed. Both ends are brought up because the
    // device list leaves out interfaces that are down.
    ASSERT_EQ(
        mBed.Exec(
            "sh -c 'ip link add lab type veth peer name lab-peer && ip link set lab up && ip link set lab-peer up'"),
        0);
    const std::vector<std::string> devices = DevicesInIndexOrder(mBed);
    ASSERT_EQ(devices.size(), 4u);
    // The position of "lab" is looked up instead of assumed. It counts from 0 within the list and
    // is not the kernel's interface number; without a match it ends at devices.size(), which the
    // assertion below catches.
    size_t labIndex = 0;
    while (labIndex < devices.size() && devices[labIndex] != "lab") {
        ++labIndex;
    }
    ASSERT_LT(labIndex, devices.size());

    struct Case {
        const char* name;
        std::string options;
        std::string displayName;
    };
    // A device chosen by name is shown as name(index), one chosen by index as the bare number, so
    // the display name also tells which option took effect.
    const Case cases[] = {
        {"index 1", "-d 1", "1"},
        {"friendly name", "-n lab", "lab(" + std::to_string(labIndex) + ")"},
        {"friendly name wins over index", "-d 0 -n lab", "lab(" + std::to_string(labIndex) + ")"},
        {"empty friendly name is no name", "-d 2 -n ''", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(RunTs2Av(c.options, output), 0) << output;
        EXPECT_NE(output.find("Found 4 Tellura device(s)"), std::string::npos) << output;
        EXPECT_NE(output.find("Start AVTP sink on device " + c.displayName + "..."), std::string::npos) << output;
    }
}

TEST_F(DeviceSelectionNetnsTest, FailuresOfTheSelectionEndTheCommandWithTheirStatus)
{
    // Only one end up: one device.
    ASSERT_EQ(mBed.Exec("ip link set " + mBed.EndB() + " down"), 0);
    // The other end stays administratively up without its peer, so it is still listed and index 0
    // is the one valid index.
    ASSERT_EQ(DevicesInIndexOrder(mBed).size(), 1u);

    struct Case {
        const char* name;
        std::string options;
        unsigned int status;
        std::vector<std::string> lines;
    };
    // As exit codes the two statuses become 0x47 = 71 and 0x39 = 57. The lines run from the
    // failing step out to the command, and each is searched for on its own, so their order is not
    // checked.
    const Case cases[] = {
        {"index 3 with one device",
         "-d 3",
         0xE0000047u,
         {"Found 1 Tellura device(s)", "OpenRawTxDevice failed, st=0xe0000047(QXSTATUS_INVALID_INDEX).",
          "Open device failed, st=0xe0000047(QXSTATUS_INVALID_INDEX)."}},
        {"unknown friendly name",
         "-n nosuch",
         0xE0000039u,
         {"No device found for friendly name 'nosuch'",
          "LookupDeviceIndexForFriendlyName failed, st=0xe0000039(QXSTATUS_NOT_FOUND).",
          "Open device failed, st=0xe0000039(QXSTATUS_NOT_FOUND)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        // The exit code is the status; a shell sees its low byte.
        EXPECT_EQ(RunTs2Av(c.options, output), static_cast<int>(c.status & 0xFFu)) << output;
        for (const std::string& line : c.lines) {
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        }
        EXPECT_EQ(output.find("Start AVTP sink"), std::string::npos) << output;
    }
}

} // namespace
