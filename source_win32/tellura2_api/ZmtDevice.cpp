/*
 * Turns an enumerated adapter into one open handle and answers property queries on it. Open first
 * checks that the adapter is still there; a control handle needs no more, while a raw one takes
 * the lock for its direction and then hands over to RawTx or RawRx. The property getters read just
 * what Open stored and whether a receiver exists, without asking the driver.
 */
#include "ZmtDevice.h"

#include "inc/tellura_api.h"

#include <cstring>

namespace zmt {
namespace {

// The terminator counts: a 5-byte text needs a 6-byte buffer. A buffer too small is left
// untouched.
QXSTATUS CopyString(const std::string& text, char* buffer, uint32_t bufferSize)
{
    if (text.size() + 1 > bufferSize) {
        return QXSTATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return QXSTATUS_SUCCESS;
}

} // namespace

Device::~Device()
{
    // The driver handles close while mLock is still held, so the next opener of this direction
    // cannot overlap with them.
    mTx.reset();
    mRx.reset();
}

QXSTATUS Device::Open(std::shared_ptr<const Wpcap> wpcap, const AdapterId& id, DeviceKind kind, uint32_t bufferCount,
                      ZMTRawHeaderType headerType)
{
    mId = id;
    mKind = kind;
    if (QueryLink(mId.mLuid, nullptr) == LinkState::Removed) {
        return QXSTATUS_DEVICE_REMOVED;
    }
    if (kind == DeviceKind::Control) {
        return QXSTATUS_SUCCESS;
    }
    // Held until destruction, even if the open below fails; a second Open for the same direction
    // on this object would meet its own mutex and get QXSTATUS_IN_USE.
    QXSTATUS st = mLock.Acquire(kind == DeviceKind::RawTx ? "tx" : "rx", mId.mGuid);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    if (kind == DeviceKind::RawTx) {
        // The enumerated MTU stands unless the query writes a newer one. RawTx sizes its slots
        // from it: 1518 bytes for 1500.
        uint32_t mtu = mId.mMtu;
        (void)QueryLink(mId.mLuid, &mtu);
        mId.mMtu = mtu;
        mTx = std::make_unique<RawTx>();
        return mTx->Open(std::move(wpcap), mId, bufferCount, headerType == ZMTRawHeaderType_2);
    }
    mRx = std::make_unique<RawRx>();
    return mRx->Open(std::move(wpcap), mId, bufferCount, headerType);
}

QXSTATUS Device::GetPropertyString(uint32_t propertyId, char* buffer, uint32_t bufferSize) const
{
    if (buffer == nullptr || bufferSize == 0) {
        return QXSTATUS_INVALID_PARAMETER;
    }
    switch (propertyId) {
    case ZMT_PROPERTY_FRIENDLY_NAME:
        return CopyString(mId.mFriendlyName, buffer, bufferSize);
    case ZMT_PROPERTY_PRODUCT_STRING:
        return CopyString(mId.mDescription, buffer, bufferSize);
    case ZMT_PROPERTY_MAC_ADDRESS:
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
    case ZMT_PROPERTY_MAC_ADDRESS:
        *bytesReturned = static_cast<uint32_t>(mId.mMac.size());
        // The size is already reported, so a null buffer of size 0 learns that 6 bytes are needed.
        if (bufferSize < mId.mMac.size()) {
            return QXSTATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, mId.mMac.data(), mId.mMac.size());
        return QXSTATUS_SUCCESS;
    case ZMT_PROPERTY_RX_MERGES_FRAMES: {
        if (!mRx) {
            return QXSTATUS_INVALID_MODE;
        }
        // The capture driver says nothing of merging by the adapter (receive segment
        // coalescing) and cannot switch it: answered as for an adapter that does not merge.
        const uint32_t merges = 0;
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
