/*
 * Looks up the running executable's path as wide characters, converts it and splits it at the last
 * separator; process lookup and direct callers share that split.
 */
#include "libqxwin/QXWin32ModuleFileName.h"

#include <windows.h>

#include <vector>

#include "libqxrt/qxrt_debug.h"
#include "libqxwin32/QXWin32Status.h"

namespace quarnix {

void QXWin32ModuleFileName::InitFromPath(const std::string& path)
{
    mModuleName = path;
    // For C:\bin\tool.exe the separator is at 6, giving C:\bin and tool.exe.
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) {
        mDirectory.clear();
        mBaseName = path;
    } else {
        mDirectory = path.substr(0, sep);
        mBaseName = path.substr(sep + 1);
    }
}

QXSTATUS QXWin32ModuleFileName::InitForThisProcess()
{
    mModuleName.clear();
    mDirectory.clear();
    mBaseName.clear();
    // Long paths (\\?\ prefixed) may exceed MAX_PATH; 32767 characters is the limit of any path.
    std::vector<wchar_t> buffer(32768, L'\0');
    // The last element is held back, so its zero still ends the string if the path is cut.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size() - 1));
    if (n == 0) {
        const DWORD err = ::GetLastError();
        QXOutputDebugString("ERROR: %s: GetModuleFileNameW failed, err=%lu\n", __PRETTY_FUNCTION__,
                            static_cast<unsigned long>(err));
        return QXStatusFromWin32Error(err);
    }
    InitFromPath(QXConvToString(buffer.data()));
    return QXSTATUS_SUCCESS;
}

} // namespace quarnix
