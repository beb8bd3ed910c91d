// One open device handle: an interface of a network namespace, opened for control, raw
// transmission or raw reception.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ZmtDeviceLock.h"
#include "ZmtInterfaces.h"
#include "ZmtRawRx.h"
#include "ZmtRawTx.h"
#include "inc/tellura_defs.h"
#include "libqxtb/GenUtils/QXStdMutex.h"

namespace zmt {

enum class DeviceKind { Control, RawTx, RawRx };

class Device {
public:
    Device() = default;
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the interface in the calling thread's namespace. QXSTATUS_DEVICE_REMOVED when it
    // no longer carries the index it had when it was enumerated.
    [[nodiscard]] QXSTATUS Open(const InterfaceId& id, DeviceKind kind, uint32_t bufferCount,
                                ZMTRawHeaderType headerType);

    [[nodiscard]] QXSTATUS GetPropertyString(uint32_t propertyId, char* buffer, uint32_t bufferSize) const;
    [[nodiscard]] QXSTATUS GetPropertyBinary(uint32_t propertyId, void* buffer, uint32_t bufferSize,
                                             uint32_t* bytesReturned) const;

    DeviceKind Kind() const { return mKind; }
    // Transmit operations are serialised here; the caller holds the lock for each call.
    quarnix::QXStdMutex& TxMutex() QX_RETURN_CAPABILITY(mTxMutex) { return mTxMutex; }
    RawTx* Tx() QX_REQUIRES(mTxMutex) { return mTx.get(); }
    RawRx* Rx() { return mRx.get(); }

private:
    InterfaceId mId;
    DeviceKind mKind = DeviceKind::Control;
    int mQueryFd = -1;
    DeviceLock mLock;
    quarnix::QXStdMutex mTxMutex;
    std::unique_ptr<RawTx> mTx;
    std::unique_ptr<RawRx> mRx;
};

} // namespace zmt
