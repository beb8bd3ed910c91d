// Exclusive claim of one use of an interface (raw transmission or raw reception) across all
// processes of the machine.
#pragma once

#include "libqxrt/qxstatus_codes.h"

namespace zmt {

// The claim is the only seat of a packet-socket fanout group bound to the interface. Only a
// process with the right to open raw sockets can create one, so a user who may not use the
// device cannot block it either (as any name in a shared name space could). Fanout groups live
// in the network namespace of the socket, so interfaces of the same name or index in different
// namespaces are different devices, and the kernel drops the claim with the last descriptor,
// also when the process dies: there is nothing to clean up.
class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Claims `use` ("tx" or "rx") of interface ifIndex in the calling thread's namespace.
    // QXSTATUS_IN_USE while someone else holds that claim, QXSTATUS_NOT_ALLOWED without the
    // right to open raw sockets.
    [[nodiscard]] QXSTATUS Acquire(const char* use, int ifIndex);
    void Release();

private:
    // Where no fanout group can be had (kernels before 5.13, or every id taken by other
    // programs): the abstract Unix socket name tellura2_api/<use>/<ifIndex> of this namespace.
    [[nodiscard]] QXSTATUS AcquireByName(const char* use, int ifIndex);

    int mFd = -1;
};

} // namespace zmt
