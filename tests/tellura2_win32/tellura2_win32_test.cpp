// The Windows device library over a stand-in wpcap.dll: enumeration by the system's adapters,
// open and close, batched transmission with its counts, reception with its time stamps, and
// the driver's failures as our statuses. The adapters are the machine's own (as the system
// lists them); only the capture driver is a stand-in, so nothing reaches a wire.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeWpcapControl.h"
#include "inc/tellura_api.h"

namespace {

struct SystemAdapter {
    std::string mGuid;
    std::string mFriendlyName;
    std::string mDescription;
    std::array<uint8_t, 6> mMac{};
    uint32_t mIfIndex = 0;
    uint32_t mMtu = 0;
};

std::string Utf8(const wchar_t* text)
{
    // A length of -1 makes both calls include the terminator: "abc" measures 4 bytes, and the last
    // resize brings the string back to 3.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // At least one byte, so that a failed conversion, which measures 0, ends as an empty string
    // and the resize below does not go under zero.
    std::string out(static_cast<size_t>(std::max(bytes, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The system's running Ethernet adapters, by interface index: what the library must offer.
std::vector<SystemAdapter> SystemEthernetAdapters()
{
    std::vector<SystemAdapter> adapters;
    ULONG size = 64 * 1024;
    std::vector<uint8_t> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // Any failure, a buffer that is too small among them, gives an empty list, and the fixture
    // then skips its tests.
    if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_UNICAST, nullptr, first, &size) != NO_ERROR) {
        return adapters;
    }
    for (auto* a = first; a != nullptr; a = a->Next) {
        // Wi-Fi adapters count as Ethernet here, as they too carry 6-byte MAC addresses.
        const bool ethernet = a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211;
        if (!ethernet || a->OperStatus != IfOperStatusUp || a->PhysicalAddressLength != 6) {
            continue;
        }
        SystemAdapter adapter;
        adapter.mGuid = a->AdapterName;
        adapter.mFriendlyName = Utf8(a->FriendlyName);
        adapter.mDescription = Utf8(a->Description);
        std::memcpy(adapter.mMac.data(), a->PhysicalAddress, 6);
        // Windows reports an IfIndex of 0 for an adapter without IPv4; the IPv6 index then stands
        // in for it.
        adapter.mIfIndex = a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex;
        adapter.mMtu = a->Mtu;
        adapters.push_back(adapter);
    }
    // The tests compare by position, so mAdapters[i] has to be the adapter that the library offers
    // at index i.
    std::sort(adapters.begin(), adapters.end(),
              [](const SystemAdapter& x, const SystemAdapter& y) { return x.mIfIndex < y.mIfIndex; });
    return adapters;
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Fills the whole frame with one byte so that frames can be told apart, then writes the EtherType
// at bytes 12 and 13. 0x8100 marks an 802.1Q tag, which allows the frame 4 more bytes. A frame
// under 14 bytes has no room for a type and keeps the fill only.
std::vector<uint8_t> MakeFrame(uint32_t length, uint8_t fill, bool tagged = false)
{
    std::vector<uint8_t> frame(length, fill);
    if (tagged && length >= 16) {
        frame[12] = 0x81;
        frame[13] = 0x00;
    } else if (length >= 14) {
        frame[12] = 0x22;
        frame[13] = 0xF0;
    }
    return frame;
}

// A frame behind its launch header, on the steady clock (the library's monotonic clock here).
std::vector<uint8_t> MakeTimedFrame(int64_t launchNs, uint32_t length, uint8_t fill)
{
    ZMTRawAppHeaderType_2 header{};
    // A negative launch time becomes -1 seconds, the mark for a frame without a launch time.
    // Otherwise the time is split: 1500000000 gives 1 second and 500000000 nanoseconds.
    header.Timestamp.Seconds = launchNs < 0 ? -1 : launchNs / 1000000000;
    header.Timestamp.Nanoseconds = launchNs < 0 ? 0 : static_cast<uint32_t>(launchNs % 1000000000);
    std::vector<uint8_t> frame(sizeof(header));
    std::memcpy(frame.data(), &header, sizeof(header));
    const std::vector<uint8_t> body = MakeFrame(length, fill);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing export comes back as a null pointer of the wanted type; calling it would crash, so a
// caller that is not sure of the DLL has to check first.
template <typename F>
F Bind(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Wine brings a wpcap.dll of its own over the host's capture library, which finds the host's
// interfaces; the tests must see the stand-in or nothing.
bool WineWithItsOwnWpcap()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports this name, so on Windows itself the answer is no and the
    // environment does not matter.
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        return false;
    }
    char overrides[256] = {};
    const DWORD length = GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof(overrides));
    // The call returns 0 for an unset variable and the needed size for one that does not fit; both
    // count as no override. The search is for a part of the text, so "wpcap=n" is also found among
    // other overrides.
    return length == 0 || length >= sizeof(overrides) || std::strstr(overrides, "wpcap=n") == nullptr;
}

// Does not use the fixture, which would load the DLL that has to be absent here.
TEST(Tellura2Win32NoDriver, WithoutWpcapDllThereAreNoDevices)
{
    ASSERT_FALSE(WineWithItsOwnWpcap()) << "run under wine with WINEDLLOVERRIDES=wpcap=n";
    // The stand-in is put aside, so that no wpcap.dll can be found at all.
    const std::wstring dll = ProgramFolder() + L"\\wpcap.dll";
    const std::wstring aside = dll + L".aside";
    // A DLL already loaded would be found by name even after its file was moved, and the test
    // would prove nothing.
    ASSERT_EQ(GetModuleHandleW(L"wpcap.dll"), nullptr);
    ASSERT_TRUE(MoveFileExW(dll.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
    ZMTEnumerationHandle enumeration = 0;
    // Starts at a value that cannot pass for the result, so the check for 0 shows that the call
    // wrote it.
    uint32_t count = 99;
    // From here until the file is moved back, results are only stored. A failing ASSERT would
    // leave the test at once, with the DLL still aside for the tests that follow.
    const QXSTATUS st = ZMT_EnumerateDevices(ZMT_DEVICE_TYPE_ANY, &enumeration, &count);
    ZMTDeviceHandle device = 0;
    const QXSTATUS open = ZMT_OpenControlDevice(enumeration, 0, &device);
    const QXSTATUS closed = ZMT_CloseEnumeration(enumeration);
    ASSERT_TRUE(MoveFileExW(aside.c_str(), dll.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(st, QXSTATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
    // No driver is not an error: the enumeration is real, empty and must be closed like any other.
    EXPECT_NE(enumeration, 0u);
    EXPECT_EQ(open, QXSTATUS_INVALID_INDEX);
    EXPECT_EQ(closed, QXSTATUS_SUCCESS);

    // Put back, it is found by the next enumeration: the library binds it per use, not once.
    HMODULE module = LoadLibraryW(L"wpcap.dll");
    ASSERT_NE(module, nullptr);
    const auto reset = Bind<FakeWpcap_Reset_t>(module, "FakeWpcap_Reset");
    const auto addDevice = Bind<FakeWpcap_AddDevice_t>(module, "FakeWpcap_AddDevice");
    ASSERT_TRUE(reset != nullptr && addDevice != nullptr);
    reset();
    const std::vector<SystemAdapter> adapters = SystemEthernetAdapters();
    for (const SystemAdapter& adapter : adapters) {
        // The driver's name for an adapter is this prefix and the system's GUID, and the GUID is
        // what ties the two lists together.
        addDevice(("\\Device\\NPF_" + adapter.mGuid).c_str(), "");
    }
    EXPECT_EQ(ZMT_EnumerateDevices(ZMT_DEVICE_TYPE_ANY, &enumeration, &count), QXSTATUS_SUCCESS);
    // The count equals the system's list, with no adapter lost although the driver's descriptions
    // are empty.
    EXPECT_EQ(count, adapters.size());
    EXPECT_EQ(ZMT_CloseEnumeration(enumeration), QXSTATUS_SUCCESS);
    FreeLibrary(module);
}

class Tellura2Win32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(WineWithItsOwnWpcap()) << "run under wine with WINEDLLOVERRIDES=wpcap=n";
        mModule = LoadLibraryW(L"wpcap.dll");
        ASSERT_NE(mModule, nullptr) << "the stand-in wpcap.dll is missing beside the test";
        mReset = Bind<FakeWpcap_Reset_t>(mModule, "FakeWpcap_Reset");
        ASSERT_NE(mReset, nullptr) << "wpcap.dll is not the stand-in (under wine: WINEDLLOVERRIDES=wpcap=n)";
        mAddDevice = Bind<FakeWpcap_AddDevice_t>(mModule, "FakeWpcap_AddDevice");
        mSetNano = Bind<FakeWpcap_SetNanoSupported_t>(mModule, "FakeWpcap_SetNanoSupported");
        mFail = Bind<FakeWpcap_Fail_t>(mModule, "FakeWpcap_Fail");
        mDeliver = Bind<FakeWpcap_Deliver_t>(mModule, "FakeWpcap_Deliver");
        mAddDrops = Bind<FakeWpcap_AddDrops_t>(mModule, "FakeWpcap_AddDrops");
        mSentCount = Bind<FakeWpcap_SentCount_t>(mModule, "FakeWpcap_SentCount");
        mSent = Bind<FakeWpcap_Sent_t>(mModule, "FakeWpcap_Sent");
        mSentAtNs = Bind<FakeWpcap_SentAtNs_t>(mModule, "FakeWpcap_SentAtNs");
        mTransmitCalls = Bind<FakeWpcap_TransmitCalls_t>(mModule, "FakeWpcap_TransmitCalls");
        mSendPacketCalls = Bind<FakeWpcap_SendPacketCalls_t>(mModule, "FakeWpcap_SendPacketCalls");
        mOpenHandles = Bind<FakeWpcap_OpenHandles_t>(mModule, "FakeWpcap_OpenHandles");
        mLastSettings = Bind<FakeWpcap_LastSettings_t>(mModule, "FakeWpcap_LastSettings");
        ASSERT_NE(mLastSettings, nullptr);
        // The DLL may have stayed loaded since an earlier test, with that test's adapters,
        // failures and sent frames still in it.
        mReset();

        mAdapters = SystemEthernetAdapters();
        if (mAdapters.empty()) {
            GTEST_SKIP() << "the system lists no running Ethernet adapter";
        }
        // The driver also lists what is no Ethernet adapter of the system; those are left out.
        mAddDevice("\\Device\\NPF_Loopback", "Adapter for loopback traffic capture");
        mAddDevice("\\Device\\NPF_{00000000-0000-0000-0000-000000000000}", "gone since");
        mAddDevice("rpcap://not-a-local-device", "remote");
        // In the reverse of the system's order: the library orders by interface index.
        for (auto it = mAdapters.rbegin(); it != mAdapters.rend(); ++it) {
            mAddDevice(("\\Device\\NPF_" + it->mGuid).c_str(), "driver's description");
        }
        // The open helpers use index 0, so frames delivered to this name reach the handles they
        // open.
        mDevice = "\\Device\\NPF_" + mAdapters[0].mGuid;
        ASSERT_EQ(ZMT_EnumerateDevices(ZMT_DEVICE_TYPE_ANY, &mEnumeration, &mCount), QXSTATUS_SUCCESS);
    }

    // GoogleTest calls this even when SetUp failed or skipped, so each member may still have its
    // initial value. Devices are closed first, then the enumeration, and the DLL is released last
    // because closing still calls into it.
    void TearDown() override
    {
        for (ZMTDeviceHandle device : mOpened) {
            (void)ZMT_CloseDevice(device);
        }
        if (mEnumeration != 0) {
            (void)ZMT_CloseEnumeration(mEnumeration);
        }
        if (mModule != nullptr) {
            FreeLibrary(mModule);
        }
    }

    // A failed open is noted but does not stop the test, since ASSERT cannot be used in a function
    // that returns a value; the caller then goes on with handle 0.
    ZMTDeviceHandle OpenTx(uint32_t bufferCount = 0, ZMTRawHeaderType type = ZMTRawHeaderType_None)
    {
        ZMTDeviceHandle device = 0;
        EXPECT_EQ(ZMT_OpenRawTxDevice(mEnumeration, 0, bufferCount, type, &device, 0), QXSTATUS_SUCCESS);
        mOpened.push_back(device);
        return device;
    }

    // The device is open but not yet receiving: ZMT_EnableRawRx has to follow before frames can be
    // fetched.
    ZMTDeviceHandle OpenRx(ZMTRawHeaderType type)
    {
        ZMTDeviceHandle device = 0;
        EXPECT_EQ(ZMT_OpenRawRxDevice(mEnumeration, 0, 0, type, &device, 0), QXSTATUS_SUCCESS);
        mOpened.push_back(device);
        return device;
    }

    void Close(ZMTDeviceHandle device)
    {
        EXPECT_EQ(ZMT_CloseDevice(device), QXSTATUS_SUCCESS);
        // Without this TearDown would close the handle a second time.
        mOpened.erase(std::remove(mOpened.begin(), mOpened.end(), device), mOpened.end());
    }

    std::vector<uint8_t> SentFrame(uint32_t index)
    {
        std::vector<uint8_t> frame(16384);
        frame.resize(mSent(index, frame.data(), static_cast<uint32_t>(frame.size())));
        return frame;
    }

    HMODULE mModule = nullptr;
    FakeWpcap_Reset_t mReset = nullptr;
    FakeWpcap_AddDevice_t mAddDevice = nullptr;
    FakeWpcap_SetNanoSupported_t mSetNano = nullptr;
    FakeWpcap_Fail_t mFail = nullptr;
    FakeWpcap_Deliver_t mDeliver = nullptr;
    FakeWpcap_AddDrops_t mAddDrops = nullptr;
    FakeWpcap_SentCount_t mSentCount = nullptr;
    FakeWpcap_Sent_t mSent = nullptr;
    FakeWpcap_SentAtNs_t mSentAtNs = nullptr;
    FakeWpcap_TransmitCalls_t mTransmitCalls = nullptr;
    FakeWpcap_SendPacketCalls_t mSendPacketCalls = nullptr;
    FakeWpcap_OpenHandles_t mOpenHandles = nullptr;
    FakeWpcap_LastSettings_t mLastSettings = nullptr;

    std::vector<SystemAdapter> mAdapters;
    std::string mDevice;
    ZMTEnumerationHandle mEnumeration = 0;
    uint32_t mCount = 0;
    std::vector<ZMTDeviceHandle> mOpened;
};

TEST_F(Tellura2Win32, EnumerationNamesEachAdapterByFriendlyNameAndMac)
{
    // Equal counts show that the three entries without a system adapter were dropped.
    ASSERT_EQ(mCount, mAdapters.size());
    for (uint32_t i = 0; i < mCount; ++i) {
        SCOPED_TRACE(mAdapters[i].mFriendlyName);
        ZMTDeviceHandle device = 0;
        // The driver listed the adapters in reverse, so a match at each index also proves the
        // library's ordering.
        ASSERT_EQ(ZMT_OpenControlDevice(mEnumeration, i, &device), QXSTATUS_SUCCESS);
        mOpened.push_back(device);
        char name[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        EXPECT_EQ(ZMT_GetDevicePropertyString(device, ZMT_PROPERTY_FRIENDLY_NAME, name, sizeof(name)),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(std::string(name), mAdapters[i].mFriendlyName);
        char product[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        EXPECT_EQ(ZMT_GetDevicePropertyString(device, ZMT_PROPERTY_PRODUCT_STRING, product, sizeof(product)),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(std::string(product), mAdapters[i].mDescription);
        std::array<uint8_t, 6> mac{};
        uint32_t returned = 0;
        EXPECT_EQ(ZMT_GetDevicePropertyBinary(device, ZMT_PROPERTY_MAC_ADDRESS, mac.data(), 6, &returned),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(returned, 6u);
        EXPECT_EQ(mac, mAdapters[i].mMac);
        // Too small a buffer: the size needed, and nothing cut.
        char tiny[1] = {'x'};
        // An empty name needs only its terminator and would fit into one byte, so there is nothing
        // to refuse.
        if (!mAdapters[i].mFriendlyName.empty()) {
            EXPECT_EQ(ZMT_GetDevicePropertyString(device, ZMT_PROPERTY_FRIENDLY_NAME, tiny, 1),
                      QXSTATUS_BUFFER_TOO_SMALL);
        }
        // One byte short of a MAC address: the call must fail and still report the 6 bytes it
        // needs.
        EXPECT_EQ(ZMT_GetDevicePropertyBinary(device, ZMT_PROPERTY_MAC_ADDRESS, mac.data(), 5, &returned),
                  QXSTATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(returned, 6u);
    }
    ZMTDeviceHandle beyond = 0;
    // Valid indexes end at mCount - 1.
    EXPECT_EQ(ZMT_OpenControlDevice(mEnumeration, mCount, &beyond), QXSTATUS_INVALID_INDEX);
}

TEST_F(Tellura2Win32, DriverThatDoesNotAnswerFailsTheEnumeration)
{
    // Scripted after SetUp has enumerated, so the failure meets the call below and not the
    // fixture's own.
    mFail("pcap_findalldevs", -1, 1);
    ZMTEnumerationHandle enumeration = 0;
    uint32_t count = 0;
    // Unlike a missing DLL, which gives success and no devices, a driver that is there but fails
    // is reported, and no enumeration handle is given out.
    EXPECT_EQ(ZMT_EnumerateDevices(ZMT_DEVICE_TYPE_ANY, &enumeration, &count), QXSTATUS_NOT_AVAILABLE);
    EXPECT_EQ(enumeration, 0u);
}

TEST_F(Tellura2Win32, OpenAndCloseHoldOneTransmitterAndOneReceiverPerAdapter)
{
    const ZMTDeviceHandle tx = OpenTx();
    ZMTDeviceHandle second = 0;
    EXPECT_EQ(ZMT_OpenRawTxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_None, &second, 0), QXSTATUS_IN_USE);
    // Sending and receiving are held separately: the open transmitter does not stand in the way of
    // a receiver.
    const ZMTDeviceHandle rx = OpenRx(ZMTRawHeaderType_None);
    EXPECT_EQ(ZMT_OpenRawRxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_None, &second, 0), QXSTATUS_IN_USE);
    // One driver handle for each open device; the two refused opens left none behind.
    EXPECT_EQ(mOpenHandles(), 2u);
    // A handle of the other kind is refused by the calls of this one.
    EXPECT_EQ(ZMT_EnableRawRx(tx), QXSTATUS_INVALID_MODE);
    EXPECT_EQ(ZMT_SendRawFrames(rx), QXSTATUS_INVALID_MODE);
    Close(tx);
    Close(rx);
    EXPECT_EQ(mOpenHandles(), 0u);
    // The value of a closed handle must not work again.
    EXPECT_EQ(ZMT_CloseDevice(tx), QXSTATUS_INVALID_HANDLE);
    // Closed, the adapter is free again.
    const ZMTDeviceHandle again = OpenTx();
    EXPECT_NE(again, 0u);
    // The transmitter is still held by `again`, so these two statuses also show that the header
    // type and the last argument are checked before the adapter is found to be in use.
    EXPECT_EQ(ZMT_OpenRawTxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_1, &second, 0), QXSTATUS_NOT_SUPPORTED);
    EXPECT_EQ(ZMT_OpenRawTxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_None, &second, 1), QXSTATUS_INVALID_PARAMETER);
}

TEST_F(Tellura2Win32, DriverFailuresAtOpenBecomeOurStatuses)
{
    struct Case {
        const char* mFunction;
        int mResult;
        QXSTATUS mExpected;
    };
    const Case cases[] = {
        {"pcap_activate", -8, QXSTATUS_NOT_ALLOWED}, // PCAP_ERROR_PERM_DENIED
        {"pcap_activate", -11, QXSTATUS_NOT_ALLOWED}, // PCAP_ERROR_PROMISC_PERM_DENIED
        {"pcap_activate", -5, QXSTATUS_DEVICE_REMOVED}, // PCAP_ERROR_NO_SUCH_DEVICE
        {"pcap_activate", -9, QXSTATUS_NOT_AVAILABLE}, // PCAP_ERROR_IFACE_NOT_UP
        {"pcap_activate", -1, QXSTATUS_NOT_OPENED}, // PCAP_ERROR
        {"pcap_create", 0, QXSTATUS_DEVICE_REMOVED},
    };
    for (const Case& c : cases) {
        // Both directions have to translate the driver's codes in the same way.
        for (const bool transmit : {true, false}) {
            SCOPED_TRACE(std::string(c.mFunction) + " " + std::to_string(c.mResult) + (transmit ? " tx" : " rx"));
            // Due once, so the open below uses it up and the next round starts with its own
            // failure.
            mFail(c.mFunction, c.mResult, 1);
            ZMTDeviceHandle device = 0;
            const QXSTATUS st = transmit ? ZMT_OpenRawTxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_None, &device, 0)
                                         : ZMT_OpenRawRxDevice(mEnumeration, 0, 0, ZMTRawHeaderType_2, &device, 0);
            EXPECT_EQ(st, c.mExpected);
            EXPECT_EQ(device, 0u);
            // Nothing is left open by a failed open, and the adapter is not held.
            EXPECT_EQ(mOpenHandles(), 0u);
        }
    }
    // With all scripts used up the same adapter opens normally, so none of the failed opens left
    // it marked as in use.
    Close(OpenTx());
}

TEST_F(Tellura2Win32, TransmitHandsTheQueueToTheDriverInOneBatchAndCountsIt)
{
    const ZMTDeviceHandle tx = OpenTx(4);
    const uint32_t mtu = mAdapters[0].mMtu;
    struct Case {
        uint32_t mLength;
        bool mTagged;
        QXSTATUS mExpected;
    };
    // The limits on both sides: at least the 14-byte Ethernet header, at most the MTU plus that
    // header, and 4 bytes more for a tagged frame. With an MTU of 1500 that is 1514 untagged and
    // 1518 tagged.
    const Case lengths[] = {
        {13, false, QXSTATUS_INVALID_LENGTH}, {14, false, QXSTATUS_SUCCESS},
        {mtu + 14, false, QXSTATUS_SUCCESS},  {mtu + 18, false, QXSTATUS_INVALID_LENGTH}, // untagged: 4 bytes too long
        {mtu + 18, true, QXSTATUS_SUCCESS},   {mtu + 19, true, QXSTATUS_INVALID_LENGTH},
    };
    std::vector<std::vector<uint8_t>> taken;
    for (const Case& c : lengths) {
        SCOPED_TRACE(std::to_string(c.mLength) + (c.mTagged ? " tagged" : ""));
        // The fill follows the number of frames taken so far, so each accepted frame has its own
        // content and a swapped order would show below.
        const std::vector<uint8_t> frame = MakeFrame(c.mLength, static_cast<uint8_t>(taken.size() + 1), c.mTagged);
        uint32_t id = 99;
        EXPECT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), c.mLength, &id), c.mExpected);
        if (c.mExpected == QXSTATUS_SUCCESS) {
            // Ids count accepted frames from 0; a refused frame uses none up.
            EXPECT_EQ(id, taken.size());
            taken.push_back(frame);
        }
    }
    ASSERT_EQ(taken.size(), 3u);
    const std::vector<uint8_t> last = MakeFrame(60, 0xAA);
    EXPECT_EQ(ZMT_CheckSubmitRawFrame(tx, 60), QXSTATUS_SUCCESS);
    // The id is optional. This is the fourth frame and fills the queue.
    EXPECT_EQ(ZMT_SubmitRawFrame(tx, last.data(), 60, nullptr), QXSTATUS_SUCCESS);
    taken.push_back(last);
    // The queue of four is full until it is sent.
    EXPECT_EQ(ZMT_CheckSubmitRawFrame(tx, 60), QXSTATUS_NO_SPACE);
    EXPECT_EQ(ZMT_SubmitRawFrame(tx, last.data(), 60, nullptr), QXSTATUS_NO_SPACE);
    ZMTRawTxCounters counters{};
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesQueued, 4u);
    // Submitting only queues: the driver has seen nothing before ZMT_SendRawFrames.
    EXPECT_EQ(mSentCount(), 0u);

    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_SUCCESS);
    // Four frames in one call of the driver, and none by the call that sends a single frame.
    EXPECT_EQ(mTransmitCalls(), 1u);
    EXPECT_EQ(mSendPacketCalls(), 0u);
    ASSERT_EQ(mSentCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SentFrame(i), taken[i]);
    }
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesSent, 4u);
    EXPECT_EQ(counters.FramesDropped, 0u);
    EXPECT_EQ(counters.FramesQueued, 0u);
    // A send with an empty queue is told apart from one that sent something.
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_NO_DATA);
    EXPECT_EQ(ZMT_CheckSubmitRawFrame(tx, 60), QXSTATUS_SUCCESS);
}

TEST_F(Tellura2Win32, FramesTheDriverDidNotTakeStayQueuedForTheNextSend)
{
    const ZMTDeviceHandle tx = OpenTx();
    const uint32_t length = 100;
    for (uint8_t i = 0; i < 5; ++i) {
        const std::vector<uint8_t> frame = MakeFrame(length, i);
        ASSERT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), length, nullptr), QXSTATUS_SUCCESS);
    }
    // The driver takes two frames (16-byte record header each) and half of the third.
    mFail("pcap_sendqueue_transmit", 2 * (16 + length) + 50, 1);
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_TRANSACTION_ERROR);
    ZMTRawTxCounters counters{};
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesSent, 2u);
    // The half-covered third frame counts as not sent and stays whole in the queue with the two
    // behind it.
    EXPECT_EQ(counters.FramesQueued, 3u);
    EXPECT_EQ(counters.FramesDropped, 0u);
    // The failure was due once, so this call sends the remaining three frames.
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_SUCCESS);
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesSent, 5u);
    EXPECT_EQ(counters.FramesQueued, 0u);
    // Exactly five, each with its own fill: no frame was sent twice and none was skipped over the
    // two calls.
    ASSERT_EQ(mSentCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SentFrame(i), MakeFrame(length, static_cast<uint8_t>(i)));
    }
    // A flush that the driver keeps refusing runs out of time and drops what is left, counted.
    const std::vector<uint8_t> frame = MakeFrame(length, 9);
    ASSERT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), length, nullptr), QXSTATUS_SUCCESS);
    // A result of 0 means the driver takes no bytes at all, and the count is high enough that no
    // number of retries within the 20 ms uses it up.
    mFail("pcap_sendqueue_transmit", 0, 1000000);
    EXPECT_EQ(ZMT_FlushRawFrames(tx, 20), QXSTATUS_TIMEOUT);
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    // Still the five from before: a frame given up counts as dropped, never as sent.
    EXPECT_EQ(counters.FramesSent, 5u);
    EXPECT_EQ(counters.FramesDropped, 1u);
    EXPECT_EQ(counters.FramesQueued, 0u);
}

TEST_F(Tellura2Win32, FramesWithLaunchTimesLeaveInOrderNotBeforeTheirTime)
{
    const ZMTDeviceHandle tx = OpenTx(0, ZMTRawHeaderType_2);
    const int64_t start = SteadyNs();
    // Due after 30 ms, after 60 ms, without a launch time, and after 10 ms. The last two could go
    // at once or early, but stand behind the frame of 60 ms.
    const int64_t launches[] = {start + 30000000, start + 60000000, -1, start + 10000000};
    for (uint32_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> frame = MakeTimedFrame(launches[i], 64, static_cast<uint8_t>(i));
        EXPECT_EQ(ZMT_CheckSubmitRawFrame(tx, static_cast<uint32_t>(frame.size())), QXSTATUS_SUCCESS);
        ASSERT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), static_cast<uint32_t>(frame.size()), nullptr), QXSTATUS_SUCCESS);
    }
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_SUCCESS);
    // Waits up to 5 seconds for the queue to empty; without it the sent frames would be counted
    // before their launch times had come.
    EXPECT_EQ(ZMT_FlushRawFrames(tx, 5000), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSentCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The launch header is for the library only: the driver gets the 64 bytes behind it.
        EXPECT_EQ(SentFrame(i), MakeFrame(64, static_cast<uint8_t>(i)));
    }
    // In the order of submission: a frame due earlier waits behind a later one.
    EXPECT_GE(mSentAtNs(0), launches[0]);
    EXPECT_GE(mSentAtNs(1), launches[1]);
    // The frame without a time leaves no earlier than the one before it.
    EXPECT_GE(mSentAtNs(2), mSentAtNs(1));
    EXPECT_GE(mSentAtNs(3), mSentAtNs(2));
    ZMTRawTxCounters counters{};
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesSent, 4u);
    EXPECT_EQ(counters.FramesQueued, 0u);
    // A launch header with a time that is no time is refused.
    std::vector<uint8_t> bad = MakeTimedFrame(start, 64, 7);
    ZMTRawAppHeaderType_2 header{};
    // Copied out, changed and copied back, since the bytes in the vector need not be aligned for
    // the header type.
    std::memcpy(&header, bad.data(), sizeof(header));
    // One more than the highest valid value, 999999999.
    header.Timestamp.Nanoseconds = 1000000000;
    std::memcpy(bad.data(), &header, sizeof(header));
    EXPECT_EQ(ZMT_SubmitRawFrame(tx, bad.data(), static_cast<uint32_t>(bad.size()), nullptr),
              QXSTATUS_INVALID_PARAMETER);
    // The launch header does not count towards the frame: 29 bytes hold a frame of 13, one less
    // than the shortest allowed.
    EXPECT_EQ(ZMT_CheckSubmitRawFrame(tx, 16 + 13), QXSTATUS_INVALID_LENGTH);
}

// With a launch window the frames due within it of the first one due go to the driver with it,
// none before its launch time minus the window; the window needs launch times and is bounded.
TEST_F(Tellura2Win32, FramesWithinTheLaunchWindowLeaveWithTheFirstNoneBeforeItsStart)
{
    const ZMTDeviceHandle plain = OpenTx();
    EXPECT_EQ(ZMT_SetRawTxLaunchWindow(plain, 1000), QXSTATUS_NOT_SUPPORTED);
    // An adapter has one transmitter at a time, so this one must go before the next is opened.
    Close(plain);
    const ZMTDeviceHandle tx = OpenTx(0, ZMTRawHeaderType_2);
    // The bound itself is the largest value allowed, so one nanosecond more is refused.
    EXPECT_EQ(ZMT_SetRawTxLaunchWindow(tx, ZMT_MAX_RAW_TX_LAUNCH_WINDOW_NS + 1), QXSTATUS_INVALID_PARAMETER);
    constexpr int64_t cWindowNs = 40000000;
    ASSERT_EQ(ZMT_SetRawTxLaunchWindow(tx, static_cast<uint32_t>(cWindowNs)), QXSTATUS_SUCCESS);
    // 50 ms ahead, so the 40 ms window of the first frame opens 10 ms from now, which leaves time
    // to queue all four frames before any may leave.
    const int64_t start = SteadyNs() + 50000000;
    // Frames 0 to 2 lie within the window of frame 0; frame 3 does not.
    const int64_t launches[] = {start, start + 10000000, start + 20000000, start + 60000000};
    for (uint32_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> frame = MakeTimedFrame(launches[i], 64, static_cast<uint8_t>(i));
        ASSERT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), static_cast<uint32_t>(frame.size()), nullptr), QXSTATUS_SUCCESS);
    }
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_SUCCESS);
    EXPECT_EQ(ZMT_FlushRawFrames(tx, 5000), QXSTATUS_SUCCESS);
    ASSERT_EQ(mSentCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SentFrame(i), MakeFrame(64, static_cast<uint8_t>(i)));
        // For frame 3, due 60 ms after the start, this allows 20 ms after it at the earliest.
        EXPECT_GE(mSentAtNs(i), launches[i] - cWindowNs);
    }
    // One batch: without the window frame 2 would leave 20 ms after frame 0.
    EXPECT_LT(mSentAtNs(2) - mSentAtNs(0), 5000000);
}

TEST_F(Tellura2Win32, TimedFramesTheDriverRefusesHoldBackTheCallerUntilTheyAreOut)
{
    const ZMTDeviceHandle tx = OpenTx(0, ZMTRawHeaderType_2);
    mFail("pcap_sendqueue_transmit", 0, 1000000);
    // Without a launch time the frame is due at once, so the driver's refusals start straight
    // away.
    const std::vector<uint8_t> frame = MakeTimedFrame(-1, 64, 1);
    const uint32_t length = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(ZMT_SubmitRawFrame(tx, frame.data(), length, nullptr), QXSTATUS_SUCCESS);
    // Success means that the frame was accepted for sending; the driver's refusal comes to light
    // only later.
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_SUCCESS);
    // Refused by the driver and late beyond the send budget, the frame makes the caller wait.
    QXSTATUS check = QXSTATUS_SUCCESS;
    // Polls for up to 5 seconds, 2500 times 2 ms, and stops only when the driver has been called
    // at least once and the check no longer succeeds.
    for (int i = 0; i < 2500 && (check == QXSTATUS_SUCCESS || mTransmitCalls() == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        check = ZMT_CheckSubmitRawFrame(tx, length);
    }
    ASSERT_NE(mTransmitCalls(), 0u);
    // The queue has room for more than one frame, so this status comes from the delay and is not
    // the QXSTATUS_NO_SPACE of a full queue.
    EXPECT_EQ(check, QXSTATUS_NO_RESOURCES);
    // A wait of 0 ms only looks at the state now: the caller is still held back.
    EXPECT_EQ(ZMT_WaitForTxResources(tx, ZMT_WAIT_TX_RESOURCES, 0), QXSTATUS_TIMEOUT);
    ZMTRawTxCounters counters{};
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesQueued, 1u);
    EXPECT_EQ(counters.FramesSent, 0u);

    // The driver takes frames again: the frame leaves, and the refusal is reported once.
    mFail("pcap_sendqueue_transmit", 0, 0);
    EXPECT_EQ(ZMT_WaitForTxResources(tx, ZMT_WAIT_TX_RESOURCES, 5000), QXSTATUS_SUCCESS);
    // The frame is out, but the flush still tells that the driver had refused it on the way.
    EXPECT_EQ(ZMT_FlushRawFrames(tx, 5000), QXSTATUS_TRANSACTION_ERROR);
    ASSERT_EQ(ZMT_GetRawTxCounters(tx, &counters), QXSTATUS_SUCCESS);
    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_EQ(counters.FramesQueued, 0u);
    // Refused again and again, the frame was kept and not given up.
    EXPECT_EQ(counters.FramesDropped, 0u);
    // The earlier error has been told and does not come back; the queue is simply empty.
    EXPECT_EQ(ZMT_SendRawFrames(tx), QXSTATUS_NO_DATA);
    ASSERT_EQ(mSentCount(), 1u);
    EXPECT_EQ(SentFrame(0), MakeFrame(64, 1));
}

// One way to open the receiver. mName becomes part of the test's name, so it may hold only letters
// and digits.
struct ReceiveCase {
    const char* mName;
    bool mNanoSupported;
    ZMTRawHeaderType mHeaderType;
};

class Tellura2Win32Receive : public Tellura2Win32, public ::testing::WithParamInterface<ReceiveCase> { };

TEST_P(Tellura2Win32Receive, DeliversFramesAfterEnableWithTheirTimeAndSequence)
{
    const ReceiveCase& c = GetParam();
    // Has to come before the open, as the precision is settled while the handle is being opened.
    mSetNano(c.mNanoSupported ? 1 : 0);
    const ZMTDeviceHandle rx = OpenRx(c.mHeaderType);
    FakeWpcapSettings settings{};
    ASSERT_TRUE(mLastSettings(mDevice.c_str(), &settings));
    // With nanoseconds refused the driver stays at precision 0, microseconds, and the open
    // succeeds all the same.
    EXPECT_EQ(settings.mPrecision, c.mNanoSupported ? 1 : 0);
    EXPECT_EQ(settings.mPromisc, 1);
    EXPECT_EQ(settings.mImmediate, 1);
    EXPECT_EQ(settings.mNonblock, 1);
    EXPECT_EQ(settings.mDirection, 1); // incoming only
    // Bytes in front of each frame in the caller's buffer; all lengths below are counted with
    // them.
    const uint32_t header = c.mHeaderType == ZMTRawHeaderType_2 ? 16 : 0;

    std::vector<uint8_t> buffer(2048);
    uint32_t length = 0;
    EXPECT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), 2048, &length), QXSTATUS_NOT_ENABLED);
    EXPECT_EQ(ZMT_WaitForRawFrame(rx, 0), QXSTATUS_NOT_ENABLED);
    // Stored before reception is switched on: never delivered.
    const std::vector<uint8_t> early = MakeFrame(60, 0xEE);
    // One handle got the frame although reception is off: the driver's handle is active from the
    // open on.
    ASSERT_EQ(mDeliver(mDevice.c_str(), early.data(), 60, 60, 1, 1), 1);
    ASSERT_EQ(ZMT_EnableRawRx(rx), QXSTATUS_SUCCESS);
    // A timeout and not a frame: switching on has discarded what the driver had stored.
    EXPECT_EQ(ZMT_WaitForRawFrame(rx, 20), QXSTATUS_TIMEOUT);

    // A frame to deliver, with the number of frames the driver is to lose just before it.
    struct Sent {
        uint32_t mLength;
        int64_t mSeconds;
        uint32_t mNanoseconds;
        uint32_t mDropsBefore;
    };
    const Sent frames[] = {
        {60, 1765000000, 123456789, 0},
        {1514, 1765000001, 999, 0},
        {64, 1765000002, 1, 3}, // three frames lost before this one
        {4000, 4000000000, 999999999, 0}, // beyond 2038: the seconds are unsigned
    };
    uint32_t sequence = 0;
    for (const Sent& f : frames) {
        SCOPED_TRACE(f.mLength);
        if (f.mDropsBefore != 0) {
            // Raised before the delivery, so that the loss is already in the driver's counter when
            // the library takes the frame.
            mAddDrops(mDevice.c_str(), f.mDropsBefore);
        }
        const std::vector<uint8_t> frame = MakeFrame(f.mLength, static_cast<uint8_t>(f.mLength));
        ASSERT_EQ(mDeliver(mDevice.c_str(), frame.data(), f.mLength, f.mLength, f.mSeconds, f.mNanoseconds), 1);
        ASSERT_EQ(ZMT_WaitForRawFrame(rx, 5000), QXSTATUS_SUCCESS);
        std::vector<uint8_t> out(8192);
        ZMTRawFrameType type = ZMTRawFrameType_Unknown;
        ASSERT_EQ(ZMT_GetReceivedRawFrame(rx, &type, out.data(), static_cast<uint32_t>(out.size()), &length),
                  QXSTATUS_SUCCESS);
        EXPECT_EQ(type, ZMTRawFrameType_Data);
        ASSERT_EQ(length, header + f.mLength);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin() + header));
        // Lost frames use up sequence numbers, so a gap tells the reader of the loss. The four
        // frames get 0, 1, 5 and 6: the third would be 2 but follows three lost ones.
        sequence += f.mDropsBefore;
        if (header != 0) {
            ZMTRawAppHeaderType_2 app{};
            std::memcpy(&app, out.data(), sizeof(app));
            EXPECT_EQ(app.Timestamp.Seconds, f.mSeconds);
            // Without nanoseconds from the driver, the microseconds it has.
            EXPECT_EQ(app.Timestamp.Nanoseconds, c.mNanoSupported ? f.mNanoseconds : f.mNanoseconds / 1000 * 1000);
            EXPECT_EQ(app.SequenceNumber, sequence);
        }
        ++sequence;
        // One delivery gives one frame: the second fetch finds nothing.
        EXPECT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, out.data(), static_cast<uint32_t>(out.size()), &length),
                  QXSTATUS_NO_DATA);
    }

    // Too long for the buffer: taken off, its length told, and not counted in the sequence.
    const std::vector<uint8_t> big = MakeFrame(300, 0xB1);
    const std::vector<uint8_t> after = MakeFrame(70, 0xA1);
    ASSERT_EQ(mDeliver(mDevice.c_str(), big.data(), 300, 300, 5, 5), 1);
    ASSERT_EQ(mDeliver(mDevice.c_str(), after.data(), 70, 70, 6, 6), 1);
    // 300 bytes do not fit into 200 with or without the header; the next frame, 86 bytes with it,
    // does.
    EXPECT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), 200, &length), QXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, header + 300);
    ASSERT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), 200, &length), QXSTATUS_SUCCESS);
    EXPECT_EQ(length, header + 70);
    if (header != 0) {
        ZMTRawAppHeaderType_2 app{};
        std::memcpy(&app, buffer.data(), sizeof(app));
        // Still 7, the number after the last good frame: the refused one has used none up.
        EXPECT_EQ(app.SequenceNumber, sequence);
    }
    // A frame cut by the driver is never delivered cut.
    ASSERT_EQ(mDeliver(mDevice.c_str(), big.data(), 100, 300, 7, 7), 1);
    // The buffer has room, but only 100 of the 300 bytes were captured. The status is the one for
    // a small buffer and the length is that of the whole frame.
    EXPECT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), 2048, &length), QXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, header + 300);
}

// Nanoseconds, the fallback to microseconds, and no header. In the last case time and sequence
// have nowhere to stand, so only lengths and contents are checked.
INSTANTIATE_TEST_SUITE_P(Precision, Tellura2Win32Receive,
                         ::testing::Values(ReceiveCase{"NanoHeader2", true, ZMTRawHeaderType_2},
                                           ReceiveCase{"MicroFallbackHeader2", false, ZMTRawHeaderType_2},
                                           ReceiveCase{"NoHeader", true, ZMTRawHeaderType_None}),
                         [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.mName; });

TEST_F(Tellura2Win32, FramesFetchedInBlocksAreThoseFetchedOneByOne)
{
    const ZMTDeviceHandle rx = OpenRx(ZMTRawHeaderType_2);
    std::vector<uint8_t> buffers[4];
    ZMTRawFrameSlot slots[4]{};
    for (uint32_t i = 0; i < 4; ++i) {
        // With its 16-byte header the second frame needs 316 bytes.
        buffers[i].resize(i == 1 ? 100 : 2048); // the second slot is too small for its frame
        slots[i].Buffer = buffers[i].data();
        slots[i].BufferSize = static_cast<uint32_t>(buffers[i].size());
    }
    uint32_t filled = 99;
    EXPECT_EQ(ZMT_GetReceivedRawFrames(rx, slots, 4, &filled), QXSTATUS_NOT_ENABLED);
    ASSERT_EQ(ZMT_EnableRawRx(rx), QXSTATUS_SUCCESS);
    EXPECT_EQ(ZMT_GetReceivedRawFrames(rx, slots, 4, &filled), QXSTATUS_NO_DATA);
    // Written as 0 when there is nothing, so the caller can rely on it without looking at the
    // status first.
    EXPECT_EQ(filled, 0u);

    const uint32_t lengths[] = {60, 300, 64};
    for (uint32_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> frame = MakeFrame(lengths[i], static_cast<uint8_t>(i + 1));
        // The time stamps differ as well, 10 to 12 seconds, and the contents by the fill.
        ASSERT_EQ(mDeliver(mDevice.c_str(), frame.data(), lengths[i], lengths[i], 10 + i, i), 1);
    }
    ASSERT_EQ(ZMT_WaitForRawFrame(rx, 5000), QXSTATUS_SUCCESS);
    // The call as a whole succeeds although one frame did not fit; how each frame fared stands in
    // its slot.
    ASSERT_EQ(ZMT_GetReceivedRawFrames(rx, slots, 4, &filled), QXSTATUS_SUCCESS);
    ASSERT_EQ(filled, 3u); // three ready, the fourth slot left alone
    const uint32_t header = 16;
    uint32_t sequence = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            EXPECT_EQ(slots[i].Status, QXSTATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(slots[i].FrameLength, header + lengths[i]);
            continue; // taken off, not counted in the sequence
        }
        EXPECT_EQ(slots[i].Status, QXSTATUS_SUCCESS);
        EXPECT_EQ(slots[i].FrameType, ZMTRawFrameType_Data);
        ASSERT_EQ(slots[i].FrameLength, header + lengths[i]);
        const std::vector<uint8_t> frame = MakeFrame(lengths[i], static_cast<uint8_t>(i + 1));
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffers[i].begin() + header));
        ZMTRawAppHeaderType_2 app{};
        std::memcpy(&app, buffers[i].data(), sizeof(app));
        // Slot 0 has sequence 0 and slot 2 has 1, as slot 1 is passed over above.
        EXPECT_EQ(app.SequenceNumber, sequence++);
    }
    slots[2].Buffer = nullptr;
    // All three frames are gone by now, yet the answer is not QXSTATUS_NO_DATA: the slots are
    // checked before the driver is asked.
    EXPECT_EQ(ZMT_GetReceivedRawFrames(rx, slots, 4, &filled), QXSTATUS_INVALID_PARAMETER);
}

TEST_F(Tellura2Win32, DisableWakesTheWaiterAndDriverFailuresAreReported)
{
    const ZMTDeviceHandle rx = OpenRx(ZMTRawHeaderType_2);
    ASSERT_EQ(ZMT_EnableRawRx(rx), QXSTATUS_SUCCESS);
    QXSTATUS waited = QXSTATUS_SUCCESS;
    // A timeout of -1 waits without end, so only the disable below can let this thread go.
    std::thread waiter([&] { waited = ZMT_WaitForRawFrame(rx, -1); });
    // Gives the thread time to enter the wait; otherwise it might start after the disable and
    // never have been woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ZMT_DisableRawRx(rx), QXSTATUS_SUCCESS);
    waiter.join();
    // Read only after the join, which makes the other thread's write visible here.
    EXPECT_EQ(waited, QXSTATUS_NOT_ENABLED);

    ASSERT_EQ(ZMT_EnableRawRx(rx), QXSTATUS_SUCCESS);
    // Due once, so the wait below meets the failure and the one after it does not.
    mFail("pcap_next_ex", -1, 1);
    EXPECT_EQ(ZMT_WaitForRawFrame(rx, 100), QXSTATUS_TRANSACTION_ERROR);
    // The failure passed, reception goes on.
    const std::vector<uint8_t> frame = MakeFrame(60, 1);
    ASSERT_EQ(mDeliver(mDevice.c_str(), frame.data(), 60, 60, 1, 1), 1);
    EXPECT_EQ(ZMT_WaitForRawFrame(rx, 5000), QXSTATUS_SUCCESS);

    // Closing wakes a waiter too.
    std::vector<uint8_t> buffer(2048);
    uint32_t length = 0;
    // Takes off the frame that is still waiting; otherwise the next wait would end at once with
    // success and not by the close.
    ASSERT_EQ(ZMT_GetReceivedRawFrame(rx, nullptr, buffer.data(), 2048, &length), QXSTATUS_SUCCESS);
    std::thread closing([&] { waited = ZMT_WaitForRawFrame(rx, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closed while the other thread is inside the wait: the close has to end that wait, or the
    // join would hang.
    Close(rx);
    closing.join();
    EXPECT_EQ(waited, QXSTATUS_NOT_ENABLED);
}

} // namespace
