// Owns the result list of one getaddrinfo call.
#pragma once

#include <cstdint>

#include "libqxos/Socket/QXOsSocketPlatform.h"
#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

// Flags of QXOsGetSocketHostName for the address of a datagram socket as numeric text.
constexpr int QXOsNumericDatagramHostName = NI_NUMERICHOST | NI_DGRAM;

class QXOsSocketAddressInfo {
public:
    QXOsSocketAddressInfo() = default;
    ~QXOsSocketAddressInfo();
    QXOsSocketAddressInfo(const QXOsSocketAddressInfo&) = delete;
    QXOsSocketAddressInfo& operator=(const QXOsSocketAddressInfo&) = delete;

    // Resolves hostName and serviceName with the given hints (may be null), replacing any
    // list held before. On failure returns QXSTATUS_NO_ADDRESS and holds no list.
    [[nodiscard]] QXSTATUS GetAddressInfo(const char* hostName, const char* serviceName, const addrinfo* hints);

    // The same with a port number as the service.
    [[nodiscard]] QXSTATUS GetAddressInfo(const char* hostName, uint16_t portNumber, const addrinfo* hints);

    // The lookup of a datagram sender: hostName of any address family, portNumber taken as a
    // number (never looked up as a service name), entries for datagram sockets.
    [[nodiscard]] QXSTATUS GetDatagramAddressInfo(const char* hostName, uint16_t portNumber);

    // Head of the list (its first entry is what callers use), null when none is held.
    // The list stays owned by this object.
    const addrinfo* AddressInfo() const { return mAddressInfo; }

    bool IsValid() const { return mAddressInfo != nullptr; }

    void FreeAddressInfo();

private:
    addrinfo* mAddressInfo = nullptr;
};

} // namespace quarnix
