/*
 * Turns a host name and a service or port into the address list getaddrinfo allocates, and keeps
 * it until the next lookup, an explicit free or destruction. The datagram lookup fills in hints
 * and calls the port overload, which prints the port as text and calls the service-name overload,
 * the one place that asks the resolver.
 */
#include "libqxos/Socket/QXOsSocketAddressInfo.h"

#include "libqxrt/qxrt_string.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

QXOsSocketAddressInfo::~QXOsSocketAddressInfo()
{
    FreeAddressInfo();
}

void QXOsSocketAddressInfo::FreeAddressInfo()
{
    if (mAddressInfo != nullptr) {
        ::freeaddrinfo(mAddressInfo);
        mAddressInfo = nullptr;
    }
}

QXSTATUS QXOsSocketAddressInfo::GetAddressInfo(const char* hostName, const char* serviceName, const addrinfo* hints)
{
    // The old list goes first: storing a new result over it would leak it, and after a failed
    // lookup callers must not find stale addresses.
    FreeAddressInfo();
    addrinfo* result = nullptr;
    int ret = ::getaddrinfo(hostName, serviceName, hints, &result);
    if (ret != 0) {
        QXLOG_FN(logger::Global, QXERROR, "getaddrinfo failed, ret={}", ret);
        return QXSTATUS_NO_ADDRESS;
    }
    mAddressInfo = result;
    return QXSTATUS_SUCCESS;
}

QXSTATUS QXOsSocketAddressInfo::GetAddressInfo(const char* hostName, uint16_t portNumber, const addrinfo* hints)
{
    char service[32];
    QXSTATUS st = QXStringPrintf(service, sizeof(service), "%u", static_cast<unsigned int>(portNumber));
    if (st != QXSTATUS_SUCCESS) {
        QXLOG_FN(logger::Global, QXERROR, "QXStringPrintf failed, st={}", qxfmt::AsStatus(st));
        return st;
    }
    return GetAddressInfo(hostName, service, hints);
}

QXSTATUS QXOsSocketAddressInfo::GetDatagramAddressInfo(const char* hostName, uint16_t portNumber)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    return GetAddressInfo(hostName, portNumber, &hints);
}

} // namespace quarnix
