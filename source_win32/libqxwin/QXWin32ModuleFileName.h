// The running executable's path, directory and file name, from its module file name.
#pragma once

#include <string>

#include "libqxrt/qxstatus_codes.h"

namespace quarnix {

class QXWin32ModuleFileName {
public:
    QXWin32ModuleFileName() = default;

    // Reads the module file name of the process's executable (GetModuleFileNameW, converted
    // to UTF-8 with QXConvToString). Returns success, or the Windows status of the failed
    // call (the three names are then empty).
    [[nodiscard]] QXSTATUS InitForThisProcess();

    // Splits a path at its last separator ('\\' or '/'); for tests and InitForThisProcess.
    void InitFromPath(const std::string& path);

    const std::string& ModuleName() const { return mModuleName; } // full path
    const std::string& Directory() const { return mDirectory; } // path without its last component
    const std::string& BaseName() const { return mBaseName; } // last component

private:
    std::string mModuleName;
    std::string mDirectory;
    std::string mBaseName;
};

} // namespace quarnix
