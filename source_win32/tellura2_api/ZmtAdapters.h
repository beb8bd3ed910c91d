// Network adapters as Tellura devices: the capture driver's devices that are Ethernet adapters
// of the system, named by the adapter's friendly name and MAC address.
#pragma once

#include <winsock2.h>
#include <ws2ipdef.h> // before iphlpapi.h: it declares the interface table rows
#include <windows.h>
#include <iphlpapi.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "WpcapApi.h"
#include "libqxrt/qxstatus_codes.h"

namespace zmt {

struct AdapterId {
    std::string mPcapName; // "\Device\NPF_{GUID}", as the capture driver names it
    std::string mGuid; // "{GUID}", the adapter's name in the system
    std::string mFriendlyName; // UTF-8
    std::string mDescription; // UTF-8
    std::array<uint8_t, 6> mMac{};
    NET_LUID mLuid{};
    uint32_t mIfIndex = 0;
    uint32_t mMtu = 0;
};

enum class LinkState { Up, Down, Removed };

// The driver's devices that are Ethernet adapters (wired or wireless, not loopback) with a
// MAC address and a running link, in the order of their interface index.
[[nodiscard]] QXSTATUS ListEthernetAdapters(const Wpcap& wpcap, std::vector<AdapterId>& adapters);

// The adapter's state now, and its MTU when it is there.
LinkState QueryLink(const NET_LUID& luid, uint32_t* mtu);

// UTF-8 text of a wide string from the system.
std::string Utf8FromWide(const wchar_t* text);

} // namespace zmt
