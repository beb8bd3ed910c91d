// Linux network interfaces as Tellura devices: listing and per-interface queries.
// Every query runs in the network namespace of the socket it is given (or, for the listing,
// of the calling thread), so a handle keeps answering for its own namespace wherever it is used.
#pragma once

#include <net/if.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libqxrt/qxstatus_codes.h"

namespace zmt {

struct InterfaceId {
    int mIfIndex = 0;
    char mName[IF_NAMESIZE] = {};
};

// Ethernet interfaces (not loopback) that are up, in interface-index order, in the calling
// thread's network namespace.
[[nodiscard]] QXSTATUS ListEthernetInterfaces(std::vector<InterfaceId>& interfaces);

// A socket for interface queries, bound to the calling thread's network namespace. -1 on failure.
int OpenQuerySocket(QXSTATUS& status);

// Index of the interface of that name now, 0 when it is gone.
int CurrentIfIndex(int querySocket, const char* name);

[[nodiscard]] QXSTATUS QueryMacAddress(int querySocket, const char* name, std::array<uint8_t, 6>& mac);
[[nodiscard]] QXSTATUS QueryMtu(int querySocket, const char* name, uint32_t& mtu);
// The driver name from the driver information; empty when the interface has none.
[[nodiscard]] QXSTATUS QueryDriverName(int querySocket, const char* name, char* buffer, size_t bufferSize);

} // namespace zmt
