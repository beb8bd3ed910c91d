/*
 * Builds the list of usable adapters by joining two sources: the capture library's device names
 * and the adapter table of Windows, matched by the GUID both contain. An adapter found in only one
 * of them is left out. The result is ordered by interface index and carries the LUID, with which
 * the link query later asks Windows for the adapter's current state and MTU.
 */
#include "ZmtAdapters.h"

#include <netioapi.h>

#include <algorithm>
#include <cstring>

namespace zmt {
namespace {

constexpr char cPcapPrefix[] = "\\Device\\NPF_";
constexpr ULONG cFirstBufferBytes = 16 * 1024;
constexpr int cBufferTries = 4;

bool EqualsNoCase(const std::string& a, const char* b)
{
    return _stricmp(a.c_str(), b) == 0;
}

bool IsEthernet(const IP_ADAPTER_ADDRESSES& adapter)
{
    // Wi-Fi adapters count as well. An adapter that is not up is left out of the list, and the
    // length test ensures a full six-byte address for the copy in ListEthernetAdapters.
    return (adapter.IfType == IF_TYPE_ETHERNET_CSMACD || adapter.IfType == IF_TYPE_IEEE80211) &&
           adapter.PhysicalAddressLength == 6 && adapter.OperStatus == IfOperStatusUp;
}

// The adapters of the system; the buffer grows while the list does between two calls.
QXSTATUS QueryAdapters(std::vector<uint8_t>& buffer)
{
    ULONG size = cFirstBufferBytes;
    const ULONG flags =
        GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // On overflow Windows writes the needed size into size, so the next round allocates that much:
    // 16384 bytes first, then 20000 if that was the answer. The list can grow again in between,
    // hence several tries.
    for (int i = 0; i < cBufferTries; ++i) {
        buffer.assign(size, 0);
        const ULONG rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (rc == NO_ERROR) {
            return QXSTATUS_SUCCESS;
        }
        if (rc == ERROR_NO_DATA) {
            // An empty buffer tells the caller that there are no adapters; a zeroed one would look
            // like an entry.
            buffer.clear();
            return QXSTATUS_SUCCESS;
        }
        if (rc != ERROR_BUFFER_OVERFLOW) {
            return QXSTATUS_NOT_AVAILABLE;
        }
    }
    return QXSTATUS_NO_MEMORY;
}

} // namespace

std::string Utf8FromWide(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator: "LAN" gives 4 and is cut to 3 below. 0
    // means the conversion failed.
    if (bytes <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

QXSTATUS ListEthernetAdapters(const Wpcap& wpcap, std::vector<AdapterId>& adapters)
{
    adapters.clear();
    pcap_if* devices = nullptr;
    char error[PCAP_ERRBUF_SIZE] = {};
    if (wpcap.Fn().findalldevs(&devices, error) != 0) {
        // The DLL is there but its driver does not answer (not running, or not installed).
        return QXSTATUS_NOT_AVAILABLE;
    }
    // Given back on every way out, an allocation failure below included.
    struct DeviceList {
        const Wpcap& mWpcap;
        pcap_if* mDevices;
        ~DeviceList() { mWpcap.Fn().freealldevs(mDevices); }
    } const list{wpcap, devices};
    std::vector<uint8_t> buffer;
    QXSTATUS st = QueryAdapters(buffer);
    if (st == QXSTATUS_SUCCESS) {
        // sizeof counts the terminating zero, so the prefix is 12 characters long and the GUID
        // starts at name + 12.
        const size_t prefix = sizeof(cPcapPrefix) - 1;
        for (const pcap_if* device = devices; device != nullptr; device = device->next) {
            if (device->name == nullptr || _strnicmp(device->name, cPcapPrefix, prefix) != 0) {
                continue;
            }
            const char* guid = device->name + prefix;
            const auto* adapter =
                buffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
            for (; adapter != nullptr; adapter = adapter->Next) {
                if (adapter->AdapterName != nullptr && _stricmp(adapter->AdapterName, guid) == 0) {
                    break;
                }
            }
            if (adapter == nullptr || !IsEthernet(*adapter)) {
                continue;
            }
            AdapterId id;
            id.mPcapName = device->name;
            id.mGuid = adapter->AdapterName;
            id.mFriendlyName = Utf8FromWide(adapter->FriendlyName);
            id.mDescription = Utf8FromWide(adapter->Description);
            std::memcpy(id.mMac.data(), adapter->PhysicalAddress, id.mMac.size());
            id.mLuid = adapter->Luid;
            // The IPv4 index is 0 when the adapter has no IPv4 interface; the IPv6 index then
            // stands in.
            id.mIfIndex = adapter->IfIndex != 0 ? adapter->IfIndex : adapter->Ipv6IfIndex;
            id.mMtu = adapter->Mtu;
            // The same adapter listed twice by the driver stays one device.
            const bool known = std::any_of(adapters.begin(), adapters.end(),
                                           [&](const AdapterId& other) { return EqualsNoCase(other.mGuid, guid); });
            if (!known) {
                adapters.push_back(std::move(id));
            }
        }
        // Sorting makes positions independent of the driver's order; adapters with equal indexes
        // keep it.
        std::stable_sort(adapters.begin(), adapters.end(),
                         [](const AdapterId& a, const AdapterId& b) { return a.mIfIndex < b.mIfIndex; });
    }
    return st;
}

LinkState QueryLink(const NET_LUID& luid, uint32_t* mtu)
{
    MIB_IF_ROW2 row;
    std::memset(&row, 0, sizeof(row));
    row.InterfaceLuid = luid;
    const DWORD rc = GetIfEntry2(&row);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_NOT_FOUND || rc == ERROR_INVALID_PARAMETER) {
        return LinkState::Removed;
    }
    if (rc != NO_ERROR) {
        // The query itself failed: nothing says the link changed.
        return LinkState::Up;
    }
    // An MTU of 0 is not passed on, so the caller's earlier value stays, as it does on the two
    // early returns.
    if (mtu != nullptr && row.Mtu != 0) {
        *mtu = row.Mtu;
    }
    return row.OperStatus == IfOperStatusUp ? LinkState::Up : LinkState::Down;
}

} // namespace zmt
