#include "libqxposix/QXPosixUtils.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace quarnix {

int QXPosixKbHit()
{
    pollfd pfd{};
    pfd.fd = STDIN_FILENO;
    pfd.events = POLLIN;
    int ret = ::poll(&pfd, 1, 0);
    if (ret <= 0) {
        return 0;
    }
    // A closed descriptor is reported as POLLNVAL, not as an error of poll itself.
    if ((pfd.revents & POLLNVAL) != 0 || (pfd.revents & POLLIN) == 0) {
        return 0;
    }
    // Readiness alone is also what end of file looks like, so ask how many bytes are really
    // waiting. Terminals, pipes, sockets and regular files answer; a device that cannot tell
    // (such as /dev/null) never delivers a key anyway.
    int pending = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &pending) != 0) {
        return 0;
    }
    return pending > 0 ? 1 : 0;
}

void QXPosixAdviseLargePages(void* address, size_t byteCount)
{
#ifdef MADV_HUGEPAGE
    // madvise takes whole pages only: the range is narrowed to the pages inside it.
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (address == nullptr || pageSize <= 0) {
        return;
    }
    const auto page = static_cast<uintptr_t>(pageSize);
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + byteCount) & ~(page - 1);
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)address;
    (void)byteCount;
#endif
}

bool QXPosixGetExecutablePath(std::string& path)
{
    char buffer[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return false;
    }
    path.assign(buffer, static_cast<size_t>(n));
    return true;
}

int QXPosixGetCh()
{
    return std::getchar();
}

} // namespace quarnix
