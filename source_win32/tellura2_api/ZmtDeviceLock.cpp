#include "ZmtDeviceLock.h"

namespace zmt {

DeviceLock::~DeviceLock()
{
    if (mHandle != nullptr) {
        CloseHandle(mHandle);
    }
}

QXSTATUS DeviceLock::Acquire(const char* direction, const std::string& adapterGuid)
{
    // The object lives as long as a handle to it is open: a process that ends, however it
    // ends, gives the adapter free.
    std::string name = "Local\\tellura2_api.";
    name += direction;
    name += '.';
    name += adapterGuid;
    HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
    if (handle == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED ? QXSTATUS_IN_USE : QXSTATUS_NO_RESOURCES;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return QXSTATUS_IN_USE;
    }
    mHandle = handle;
    return QXSTATUS_SUCCESS;
}

} // namespace zmt
