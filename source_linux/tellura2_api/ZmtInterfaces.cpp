/*
 * Finds the Ethernet interfaces that are up and reads their index, address, MTU and driver name
 * through ioctls on a query socket. Each request names the interface rather than its index, so a
 * caller that must be sure of the same device compares CurrentIfIndex with the index it recorded.
 * ListEthernetInterfaces opens and closes a socket of its own; the other queries borrow the
 * caller's and leave it open.
 */
#include "ZmtInterfaces.h"

#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zmt {
namespace {

void SetName(ifreq& ifr, const char* name)
{
    // Clearing the whole request and copying at most IF_NAMESIZE - 1 characters leaves the name
    // terminated, even if a longer one is cut.
    std::memset(&ifr, 0, sizeof(ifr));
    std::strncpy(ifr.ifr_name, name, IF_NAMESIZE - 1);
}

// True when the interface is an Ethernet interface that is up and not loopback.
bool IsUsableEthernet(int querySocket, const char* name)
{
    ifreq ifr;
    SetName(ifr, name);
    if (ioctl(querySocket, SIOCGIFFLAGS, &ifr) != 0) {
        return false;
    }
    const short flags = ifr.ifr_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0) {
        return false;
    }
    // The results of these requests share one union, so the request is built anew instead of
    // carrying the flags along.
    SetName(ifr, name);
    if (ioctl(querySocket, SIOCGIFHWADDR, &ifr) != 0) {
        return false;
    }
    return ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
}

} // namespace

int OpenQuerySocket(QXSTATUS& status)
{
    // Any socket reaches the interface ioctls; a Unix socket needs no privilege and no
    // protocol support, and it stays in the namespace it was created in.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The status is taken directly after the socket call, while errno still belongs to it.
    status = fd < 0 ? QXStatusFromErrno(errno) : QXSTATUS_SUCCESS;
    return fd;
}

QXSTATUS ListEthernetInterfaces(std::vector<InterfaceId>& interfaces)
{
    interfaces.clear();
    QXSTATUS st = QXSTATUS_SUCCESS;
    const int fd = OpenQuerySocket(st);
    if (fd < 0) {
        return st;
    }
    // The array ends with an entry of index 0 and null name, and has to be returned through
    // if_freenameindex.
    struct if_nameindex* list = if_nameindex();
    if (list == nullptr) {
        // Converted before close, which may overwrite errno.
        st = QXStatusFromErrno(errno);
        close(fd);
        return st;
    }
    for (const struct if_nameindex* it = list; it->if_index != 0 && it->if_name != nullptr; ++it) {
        // An interface that disappears during the walk fails its ioctl and is skipped, so it does
        // not spoil the whole list.
        if (!IsUsableEthernet(fd, it->if_name)) {
            continue;
        }
        InterfaceId id;
        id.mIfIndex = static_cast<int>(it->if_index);
        std::strncpy(id.mName, it->if_name, IF_NAMESIZE - 1);
        interfaces.push_back(id);
    }
    if_freenameindex(list);
    close(fd);
    // Sorting by index makes the order independent of the one in which the system lists the
    // interfaces.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const InterfaceId& a, const InterfaceId& b) { return a.mIfIndex < b.mIfIndex; });
    return QXSTATUS_SUCCESS;
}

int CurrentIfIndex(int querySocket, const char* name)
{
    ifreq ifr;
    SetName(ifr, name);
    if (ioctl(querySocket, SIOCGIFINDEX, &ifr) != 0) {
        // No interface has index 0, so it serves as "not found" for every failure; Device::Open
        // then reports the device as removed.
        return 0;
    }
    return ifr.ifr_ifindex;
}

QXSTATUS QueryMacAddress(int querySocket, const char* name, std::array<uint8_t, 6>& mac)
{
    ifreq ifr;
    SetName(ifr, name);
    if (ioctl(querySocket, SIOCGIFHWADDR, &ifr) != 0) {
        return errno == ENODEV ? QXSTATUS_DEVICE_REMOVED : QXStatusFromErrno(errno);
    }
    // For Ethernet the hardware address is the first 6 bytes of sa_data.
    std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, mac.size());
    return QXSTATUS_SUCCESS;
}

QXSTATUS QueryMtu(int querySocket, const char* name, uint32_t& mtu)
{
    ifreq ifr;
    SetName(ifr, name);
    if (ioctl(querySocket, SIOCGIFMTU, &ifr) != 0) {
        return errno == ENODEV ? QXSTATUS_DEVICE_REMOVED : QXStatusFromErrno(errno);
    }
    mtu = static_cast<uint32_t>(ifr.ifr_mtu);
    return QXSTATUS_SUCCESS;
}

QXSTATUS QueryDriverName(int querySocket, const char* name, char* buffer, size_t bufferSize)
{
    if (bufferSize == 0) {
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    // Emptied up front, so that the success returned for a driver without information comes with
    // an empty string.
    buffer[0] = '\0';
    ethtool_drvinfo info;
    std::memset(&info, 0, sizeof(info));
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq ifr;
    SetName(ifr, name);
    // The request carries only a pointer; the kernel reads the command from info and writes its
    // answer back there.
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(querySocket, SIOCETHTOOL, &ifr) != 0) {
        if (errno == ENODEV) {
            return QXSTATUS_DEVICE_REMOVED;
        }
        // Drivers without driver information still are devices; their product is unnamed.
        return (errno == EOPNOTSUPP) ? QXSTATUS_SUCCESS : QXStatusFromErrno(errno);
    }
    // Forces an end within the fixed-size field before strlen runs over it.
    info.driver[sizeof(info.driver) - 1] = '\0';
    const size_t length = std::strlen(info.driver);
    if (length + 1 > bufferSize) {
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, info.driver, length + 1);
    return QXSTATUS_SUCCESS;
}

} // namespace zmt
