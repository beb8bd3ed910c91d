/*
 * Opens an interface for one of three uses and answers property queries about it. Open works in
 * steps: query socket, check of the interface's identity, exclusive claim, then the transmitter or
 * receiver. Whatever a failed step leaves behind stays in the members until the destructor
 * releases it. The property getters reuse the query socket, so they depend on a successful Open.
 */
#include "ZmtDevice.h"

#include "inc/tellura_api.h"

#include <unistd.h>

#include <cstring>

namespace zmt {

Device::~Device()
{
    // The transmitter and receiver go first, while the claim is still held: mLock is destroyed
    // only after this body, so another process cannot claim the interface before they are gone.
    mTx.reset();
    mRx.reset();
    if (mQueryFd >= 0) {
        close(mQueryFd);
    }
}

QXSTATUS Device::Open(const InterfaceId& id, DeviceKind kind, uint32_t bufferCount, ZMTRawHeaderType headerType)
{
    mId = id;
    mKind = kind;
    QXSTATUS st = QXSTATUS_SUCCESS;
    mQueryFd = OpenQuerySocket(st);
    if (mQueryFd < 0) {
        return st;
    }
    // The name is looked up again, since it may have vanished or moved to another interface since
    // enumeration. A failed lookup yields 0, which differs from any real index.
    if (CurrentIfIndex(mQueryFd, mId.mName) != mId.mIfIndex) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    // A control handle takes no claim, so it can be opened while others transmit or receive on the
    // interface.
    if (kind == DeviceKind::Control) {
        return QXSTATUS_SUCCESS;
    }
    st = mLock.Acquire(kind == DeviceKind::RawTx ? "tx" : "rx", mId.mIfIndex);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (kind == DeviceKind::RawTx) {
        uint32_t mtu = 0;
        st = QueryMtu(mQueryFd, mId.mName, mtu);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        mTx = std::make_unique<RawTx>();
        return mTx->Open(mId.mIfIndex, mId.mName, mtu, bufferCount, headerType == ZMTRawHeaderType_2);
    }
    mRx = std::make_unique<RawRx>();
    return mRx->Open(mId.mName, bufferCount, headerType);
}

QXSTATUS Device::GetPropertyString(uint32_t propertyId, char* buffer, uint32_t bufferSize) const
{
    if (buffer == nullptr || bufferSize == 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    switch (propertyId) {
    case ZMT_PROPERTY_FRIENDLY_NAME: {
        const size_t length = std::strlen(mId.mName);
        // The terminator counts: "eth0" needs 5 bytes.
        if (length + 1 > bufferSize) {
            return QXSTATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, mId.mName, length + 1);
        return QXSTATUS_SUCCESS;
    }
    case ZMT_PROPERTY_PRODUCT_STRING:
        return QueryDriverName(mQueryFd, mId.mName, buffer, bufferSize);
    case ZMT_PROPERTY_MAC_ADDRESS:
        // The id is known but its value is binary; GetPropertyBinary serves it. Unknown ids get
        // QXSTATUS_NOT_SUPPORTED instead.
        return QXSTATUS_INVALID_TYPE;
    default:
        return QXSTATUS_NOT_SUPPORTED;
    }
}

QXSTATUS Device::GetPropertyBinary(uint32_t propertyId, void* buffer, uint32_t bufferSize,
                                   uint32_t* bytesReturned) const
{
    if (bytesReturned == nullptr || (buffer == nullptr && bufferSize != 0)) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    switch (propertyId) {
    case ZMT_PROPERTY_MAC_ADDRESS: {
        std::array<uint8_t, 6> mac{};
        // A buffer that is too small, including a null one of size 0, still learns the needed 6
        // bytes through bytesReturned.
        if (bufferSize < mac.size()) {
            *bytesReturned = static_cast<uint32_t>(mac.size());
            return QXSTATUS_BUFFER_TOO_SMALL;
        }
        const QXSTATUS st = QueryMacAddress(mQueryFd, mId.mName, mac);
        if (st != QXSTATUS_SUCCESS) {
            return st;
        }
        std::memcpy(buffer, mac.data(), mac.size());
        *bytesReturned = static_cast<uint32_t>(mac.size());
        return QXSTATUS_SUCCESS;
    }
    case ZMT_PROPERTY_RX_MERGES_FRAMES: {
        // Only a handle opened for raw reception has a receiver to ask.
        if (!mRx) {
            return QXSTATUS_INVALID_MODE;
        }
        const uint32_t merges = mRx->MergesFrames() ? 1 : 0;
        *bytesReturned = sizeof(merges);
        if (bufferSize < sizeof(merges)) {
            return QXSTATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, &merges, sizeof(merges));
        return QXSTATUS_SUCCESS;
    }
    case ZMT_PROPERTY_FRIENDLY_NAME:
    case ZMT_PROPERTY_PRODUCT_STRING:
        return QXSTATUS_INVALID_TYPE;
    default:
        return QXSTATUS_NOT_SUPPORTED;
    }
}

} // namespace zmt
