/*
 * Runs the device selection in-process against a fake device library and checks what it returns,
 * prints and opens. A case fills the fake with devices, whose order of adding gives their indexes,
 * then opens one through the selection and compares the status, the display name, the fake's
 * record of opens and the console lines. The index reaches the selection through the global
 * gCmdLine, the friendly name as an argument. The fake, the console log and gCmdLine are shared by
 * all cases, so a case must be begun afresh before its devices are added.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavlin/CmdLine.h"
#include "mavlin/DeviceSelection.h"
#include "mavlin/logging.h"
#include "support/ConsLog.h"
#include "support/fake_tellura/FakeTellura.h"

using fake_tellura::FakeDevice;
using fake_tellura::FakeTellura;
using fake_tellura::OpenRecord;

namespace {

using testsupport::ConsLog;

// openControl is the status the name search meets when it opens this device to read its name; the
// raw opens have status fields of their own.
FakeDevice Named(const char* name, QXSTATUS openControl = QXSTATUS_SUCCESS)
{
    FakeDevice d;
    d.mFriendlyName = name;
    d.mOpenControlStatus = openControl;
    return d;
}

class DeviceSelectionTest : public ::testing::Test {
protected:
    void SetUp() override { NewCase(); }

    // Begins a case afresh: no device, a clear console and device index 0. Table tests call it
    // for each case.
    void NewCase()
    {
        FakeTellura::Reset();
        ConsLog().Clear();
        gCmdLine.mDeviceIndex = 0;
    }
    // The fake and gCmdLine outlive the fixture, so they are put back for whatever test runs next
    // in the same program.
    void TearDown() override
    {
        FakeTellura::Reset();
        gCmdLine.mDeviceIndex = 0;
    }

    // The opens in the order they were made, one letter each: 'c' for control, 't' for raw
    // transmit, 'r' for raw receive.
    static std::vector<char> Kinds()
    {
        std::vector<char> kinds;
        for (const OpenRecord& r : FakeTellura::Opens()) {
            kinds.push_back(r.mKind);
        }
        return kinds;
    }
};

TEST_F(DeviceSelectionTest, OpensTheDeviceOfTheIndexOrOfTheFriendlyName)
{
    struct Case {
        const char* name;
        uint32_t index; // -d
        const char* friendly; // -n, null when absent
        unsigned int openedIdx; // raw open asked for this index
        const char* display;
        std::vector<char> opens; // control opens of the name search, then the raw open
    };
    // A name search opens devices from index 0 up to the match. "lab" is at index 2, giving three
    // control opens and then the raw one; "twin" is at 3 and 4, and four control opens show that
    // the search ended at the first. In that last row -d is 3 as well, so the display name and the
    // control opens are what prove the name was used.
    const Case cases[] = {
        {"index 1", 1, nullptr, 1, "1", {'t'}},
        {"index 0", 0, nullptr, 0, "0", {'t'}},
        {"empty name is no name", 1, "", 1, "1", {'t'}},
        {"name wins over index", 0, "lab", 2, "lab(2)", {'c', 'c', 'c', 't'}},
        {"first of two equal names", 3, "twin", 3, "twin(3)", {'c', 'c', 'c', 'c', 't'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        for (const char* n : {"a0", "b1", "lab", "twin", "twin"}) {
            FakeTellura::AddDevice(Named(n));
        }
        gCmdLine.mDeviceIndex = c.index;
        // Declared inside the loop, so the device is gone before the next case resets the fake.
        TelluraDevice device;
        quarnix::QXUnicodeString displayName;
        ASSERT_EQ(OpenRawTxDevice(device, c.friendly, displayName), QXSTATUS_SUCCESS);
        EXPECT_EQ(displayName, c.display);
        EXPECT_EQ(Kinds(), c.opens);
        const auto opens = FakeTellura::Opens();
        ASSERT_FALSE(opens.empty());
        // The raw open comes after any control opens of the search, so it is the last record.
        EXPECT_EQ(opens.back().mIndex, c.openedIdx);
        EXPECT_EQ(opens.back().mBufferCount, 0u);
        EXPECT_EQ(opens.back().mHeaderType, ZMTRawHeaderType_None);
        EXPECT_EQ(opens.back().mFlags, 0u);
        // The enumeration and the search's control handles are closed; the raw one stays open.
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 1u);
        EXPECT_EQ(ConsLog().Count("Enumerate available devices..."), 1u);
        EXPECT_EQ(ConsLog().Count("Found 5 Tellura device(s)"), 1u);
    }
}

TEST_F(DeviceSelectionTest, ReceiveOpenPassesTheHeaderType)
{
    FakeTellura::AddDevice(Named("rx"));
    TelluraDevice device;
    quarnix::QXUnicodeString displayName;
    ASSERT_EQ(OpenRawRxDevice(device, "rx", displayName, ZMTRawHeaderType_2), QXSTATUS_SUCCESS);
    EXPECT_EQ(displayName, "rx(0)");
    const auto opens = FakeTellura::Opens();
    // One control open to read the name at index 0, then the raw open. The check also guards the
    // access to opens[1] below.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].mKind, 'r');
    EXPECT_EQ(opens[1].mHeaderType, ZMTRawHeaderType_2);
}

TEST_F(DeviceSelectionTest, FailuresAreReportedWithTheLibraryStatus)
{
    struct Case {
        const char* name;
        std::vector<FakeDevice> devices;
        QXSTATUS enumerateStatus;
        uint32_t index;
        const char* friendly;
        bool receive;
        QXSTATUS expected;
        std::vector<std::string> messages;
    };
    // Refuses both directions, so the same device serves the transmit row and the receive row.
    FakeDevice rawFails = Named("x");
    rawFails.mOpenRawTxStatus = QXSTATUS_IN_USE;
    rawFails.mOpenRawRxStatus = QXSTATUS_IN_USE;
    // A status other than QXSTATUS_IN_USE, because the search skips a busy device but gives up on
    // any other control open failure.
    FakeDevice controlFails = Named("x", QXSTATUS_DEVICE_REMOVED);
    // In "named device busy" the match is skipped and "other" does not fit, so the result is
    // QXSTATUS_NOT_FOUND and not QXSTATUS_IN_USE. In "control open fails" the device at index 1
    // ends the search before "lab" at index 2 is reached.
    const Case cases[] = {
        {"enumeration fails",
         {Named("a")},
         QXSTATUS_NOT_AVAILABLE,
         0,
         nullptr,
         false,
         QXSTATUS_NOT_AVAILABLE,
         {"EnumerateDevices failed, st="}},
        {"no device",
         {},
         QXSTATUS_SUCCESS,
         0,
         nullptr,
         false,
         QXSTATUS_NO_DEVICES,
         {"No Tellura device connected, please connect a device"}},
        {"index beyond the last device",
         {Named("a")},
         QXSTATUS_SUCCESS,
         3,
         nullptr,
         false,
         QXSTATUS_INVALID_INDEX,
         {"Found 1 Tellura device(s)", "OpenRawTxDevice failed, st="}},
        {"raw transmit open refused",
         {rawFails},
         QXSTATUS_SUCCESS,
         0,
         nullptr,
         false,
         QXSTATUS_IN_USE,
         {"OpenRawTxDevice failed, st="}},
        {"raw receive open refused",
         {rawFails},
         QXSTATUS_SUCCESS,
         0,
         nullptr,
         true,
         QXSTATUS_IN_USE,
         {"OpenRawRxDevice failed, st="}},
        {"named device busy",
         {Named("lab", QXSTATUS_IN_USE), Named("other")},
         QXSTATUS_SUCCESS,
         0,
         "lab",
         false,
         QXSTATUS_NOT_FOUND,
         {"Ignore device with index 0 because it is already in use.", "No device found for friendly name 'lab'",
          "LookupDeviceIndexForFriendlyName failed, st="}},
        {"control open fails",
         {Named("a"), controlFails, Named("lab")},
         QXSTATUS_SUCCESS,
         0,
         "lab",
         false,
         QXSTATUS_DEVICE_REMOVED,
         {"OpenControlDevice failed, st=", "LookupDeviceIndexForFriendlyName failed, st="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewCase());
        for (const FakeDevice& d : c.devices) {
            FakeTellura::AddDevice(d);
        }
        // Set in every row, so the failure of the first row cannot carry over into the later ones.
        FakeTellura::SetEnumerateStatus(c.enumerateStatus);
        gCmdLine.mDeviceIndex = c.index;
        TelluraDevice device;
        quarnix::QXUnicodeString displayName;
        const QXSTATUS st = c.receive ? OpenRawRxDevice(device, c.friendly, displayName, ZMTRawHeaderType_None)
                                      : OpenRawTxDevice(device, c.friendly, displayName);
        EXPECT_EQ(st, c.expected);
        for (const std::string& m : c.messages) {
            EXPECT_EQ(ConsLog().Count(m), 1u) << m;
        }
        // Read while device is still in scope, so zero means the failed call itself left nothing
        // open, the enumeration included.
        EXPECT_EQ(FakeTellura::OpenHandleCount(), 0u);
    }
}

TEST_F(DeviceSelectionTest, NameSearchSkipsBusyAndUnreadableDevicesAndStopsAtTheFirstMatch)
{
    // Carries the wanted name, so a search that ignored the read failure would wrongly end at
    // index 1.
    FakeDevice unreadable = Named("lab");
    unreadable.mFriendlyNameStatus = QXSTATUS_NOT_SUPPORTED;
    FakeTellura::AddDevice(Named("lab", QXSTATUS_IN_USE)); // 0: busy
    FakeTellura::AddDevice(unreadable); // 1: name cannot be read
    FakeTellura::AddDevice(Named("Lab")); // 2: differs in case
    FakeTellura::AddDevice(Named("lab ")); // 3: differs in length
    FakeTellura::AddDevice(Named("lab")); // 4: the one
    FakeTellura::AddDevice(Named("lab")); // 5: never looked at

    TelluraEnumerator enumerator;
    unsigned int count = 0;
    ASSERT_EQ(enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count), QXSTATUS_SUCCESS);
    // No device has index 99, so the 4 expected below must have been written by the lookup.
    unsigned int index = 99;
    ASSERT_EQ(LookupDeviceIndexForFriendlyName(enumerator, count, "lab", index), QXSTATUS_SUCCESS);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(ConsLog().Count("Ignore device with index 0 because it is already in use."), 1u);
    EXPECT_EQ(ConsLog().Count("GetDevicePropertyString failed (idx=1), st="), 1u);
    EXPECT_EQ(ConsLog().Count("ignore the device."), 1u);
    std::vector<uint32_t> searched;
    for (const OpenRecord& r : FakeTellura::Opens()) {
        searched.push_back(r.mIndex);
    }
    // Device 0 is absent because its refused open leaves no record, while device 1 did open and
    // failed only when its name was read. The list ends at 4, the match.
    EXPECT_EQ(searched, (std::vector<uint32_t>{1, 2, 3, 4}));
    // Only the enumeration is still open: each control handle was closed.
    EXPECT_EQ(FakeTellura::OpenHandleCount(), 1u);
}

} // namespace
