/*
 * Resolves a process's executable through its /proc link and splits the path at the last slash
 * into directory and file name.
 */
#include "libqxlinux/QXLinuxModuleFileName.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "libqxrt/qxrt_debug.h"

namespace quarnix {

QXSTATUS QXLinuxModuleFileName::InitWithProcessId(pid_t pid)
{
    mModuleName.clear();
    mDirectory.clear();
    mBaseName.clear();

    char link[256];
    snprintf(link, sizeof(link), "/proc/%ld/exe", static_cast<long>(pid));
    char path[4096] = {};
    // readlink writes no terminator; its result is the length that the assignment below uses.
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n < 0) {
        // Saved first, because the debug output may change errno.
        const int err = errno;
        QXOutputDebugString("ERROR: %s: readlink failed, err=%d\n", __PRETTY_FUNCTION__, err);
        return QXStatusFromErrno(err);
    }
    mModuleName.assign(path, static_cast<size_t>(n));
    // "/usr/bin/mavlin" gives "/usr/bin" and "mavlin"; for a file directly under the root the
    // directory is empty.
    const size_t slash = mModuleName.rfind('/');
    if (slash == std::string::npos) {
        mBaseName = mModuleName;
    } else {
        mDirectory = mModuleName.substr(0, slash);
        mBaseName = mModuleName.substr(slash + 1);
    }
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
