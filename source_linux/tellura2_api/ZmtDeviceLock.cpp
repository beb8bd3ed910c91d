#include "ZmtDeviceLock.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace zmt {
namespace {

// The claim socket listens to one EtherType only (IEEE 802 local experimental 2), and a filter
// throws away whatever of it arrives: holding a claim costs nothing per received frame.
constexpr uint16_t cClaimEtherType = 0x88B6;
// Group ids tried in turn when an id is taken by a fanout group of another program.
constexpr uint32_t cIdProbes = 8;

// Group id of probe k for one use of one interface. The first probes of all interfaces lie at
// the top of the id space, away from the small ids programs usually choose.
uint16_t ClaimId(bool transmit, int ifIndex, uint32_t k)
{
    const uint32_t slot = (static_cast<uint32_t>(ifIndex) * 2u + (transmit ? 0u : 1u)) & 0x3FFFu;
    return static_cast<uint16_t>(0xFFFFu - slot - k * 0x4000u);
}

} // namespace

DeviceLock::~DeviceLock()
{
    Release();
}

QXSTATUS DeviceLock::Acquire(const char* use, int ifIndex)
{
    Release();
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(cClaimEtherType));
    if (fd < 0) {
        return (errno == EPERM || errno == EACCES) ? QXSTATUS_NOT_ALLOWED : QXStatusFromErrno(errno);
    }
    sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    sock_fprog program{1, dropAll};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0) {
        const int err = errno;
        close(fd);
        return QXStatusFromErrno(err);
    }
    sockaddr_ll addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(cClaimEtherType);
    addr.sll_ifindex = ifIndex;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int err = errno;
        close(fd);
        return err == ENODEV ? QXSTATUS_DEVICE_REMOVED : QXStatusFromErrno(err);
    }
    const bool transmit = std::strcmp(use, "tx") == 0;
    for (uint32_t k = 0; k < cIdProbes; ++k) {
        fanout_args args;
        std::memset(&args, 0, sizeof(args));
        args.id = ClaimId(transmit, ifIndex, k);
        args.type_flags = PACKET_FANOUT_HASH;
        args.max_num_members = 1;
        if (setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &args, sizeof(args)) == 0) {
            mFd = fd;
            return QXSTATUS_SUCCESS;
        }
        const int err = errno;
        if (err == ENOSPC) {
            // Our group, and its one seat is taken.
            close(fd);
            return QXSTATUS_IN_USE;
        }
        if (err != EINVAL) {
            close(fd);
            return (err == EPERM || err == EACCES) ? QXSTATUS_NOT_ALLOWED : QXStatusFromErrno(err);
        }
        // EINVAL: a group of this id that is not ours (another program, interface or use), or
        // a kernel without seat limits for fanout groups (before Linux 5.13).
    }
    close(fd);
    return AcquireByName(use, ifIndex);
}

QXSTATUS DeviceLock::AcquireByName(const char* use, int ifIndex)
{
    // Weaker (any local user can take the name), but still exclusive between our processes.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return QXStatusFromErrno(errno);
    }
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name, not a file.
    const int length = std::snprintf(addr.sun_path + 1, sizeof(addr.sun_path) - 1, "tellura2_api/%s/%d", use, ifIndex);
    const socklen_t addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLength) != 0) {
        const int err = errno;
        close(fd);
        return err == EADDRINUSE ? QXSTATUS_IN_USE : QXStatusFromErrno(err);
    }
    mFd = fd;
    return QXSTATUS_SUCCESS;
}

void DeviceLock::Release()
{
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
}

} // namespace zmt
