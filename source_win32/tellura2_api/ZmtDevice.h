// One open device handle: an adapter opened for control, raw transmission or raw reception.
#pragma once

#include <cstdint>
#include <memory>

#include "ZmtAdapters.h"
#include "ZmtDeviceLock.h"
#include "ZmtRawRx.h"
#include "ZmtRawTx.h"
#include "WpcapApi.h"
#include "inc/tellura_defs.h"
#include "libqxtb/GenUtils/QXStdMutex.h"

namespace zmt {

// Control takes no lock, so such handles can coexist; RawTx and RawRx each claim their direction
// of the adapter.
enum class DeviceKind { Control, RawTx, RawRx };

class Device {
public:
    Device() = default;
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // QXSTATUS_DEVICE_REMOVED when the adapter has gone since it was enumerated.
    [[nodiscard]] QXSTATUS Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& id, DeviceKind kind,
                                uint32_t bufferCount, ZMTRawHeaderType headerType);

    [[nodiscard]] QXSTATUS GetPropertyString(uint32_t propertyId, char* buffer, uint32_t bufferSize) const;
    [[nodiscard]] QXSTATUS GetPropertyBinary(uint32_t propertyId, void* buffer, uint32_t bufferSize,
                                             uint32_t* bytesReturned) const;

    DeviceKind Kind() const { return mKind; }
    // Callers lock this around their use of Tx(), since the pointer is handed out unguarded.
    quarnix::QXStdMutex& TxMutex() QX_RETURN_CAPABILITY(mTxMutex) { return mTxMutex; }
    RawTx* Tx() QX_REQUIRES(mTxMutex) { return mTx.get(); }
    // Null unless Open reached the receiver. No mutex is required here: RawRx locks internally,
    // and Disable must be able to wake a thread blocked in Wait.
    RawRx* Rx() { return mRx.get(); }

private:
    AdapterId mId;
    DeviceKind mKind = DeviceKind::Control;
    // Declared before mTx and mRx, hence destroyed after them.
    DeviceLock mLock;
    quarnix::QXStdMutex mTxMutex;
    std::unique_ptr<RawTx> mTx;
    std::unique_ptr<RawRx> mRx;
};

} // namespace zmt
