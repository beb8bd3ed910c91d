// One transmitting and one receiving handle per adapter across all processes of the session:
// a named mutex object per adapter and direction, held by the handle that created it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "libqxrt/qxstatus_codes.h"

namespace zmt {

class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // QXSTATUS_IN_USE while another handle holds the adapter for that direction.
    [[nodiscard]] QXSTATUS Acquire(const char* direction, const std::string& adapterGuid);

private:
    HANDLE mHandle = nullptr;
};

} // namespace zmt
