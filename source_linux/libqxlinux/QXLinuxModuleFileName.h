// The running executable's path, directory and file name, read from /proc.
#pragma once

#include <string>
#include <sys/types.h>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXLinuxModuleFileName {
public:
    QXLinuxModuleFileName() = default;

    // Reads /proc/<pid>/exe. Returns success, or the errno status of the failed readlink (the
    // three names are then empty).
    [[nodiscard]] QXSTATUS InitWithProcessId(pid_t pid);

    const std::string& ModuleName() const { return mModuleName; } // full path
    const std::string& Directory() const { return mDirectory; } // path without its last component
    const std::string& BaseName() const { return mBaseName; } // last component

private:
    std::string mModuleName;
    std::string mDirectory;
    std::string mBaseName;
};

} // namespace quarnix
