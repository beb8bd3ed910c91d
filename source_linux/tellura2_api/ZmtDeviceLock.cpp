#include "ZmtDeviceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace zmt {

DeviceLock::~DeviceLock()
{
    Release();
}

QXSTATUS DeviceLock::Acquire(const char* use, int ifIndex)
{
    Release();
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
