/*
 * Forwards calls to the C library with the one handle kept in mHandle, and governs how long that
 * handle lives. The Open methods drop the old handle before they ask for a new one, so a failed
 * open leaves the object with none. The remaining calls pass mHandle on unchecked, even when it is
 * 0, and leave it to the returned status to tell a failure.
 */
#include "inc/TelluraDevice.h"

TelluraDevice::~TelluraDevice()
{
    CloseDevice();
}

QXSTATUS TelluraDevice::OpenControlDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex)
{
    CloseDevice();
    ZMTDeviceHandle handle = 0;
    const QXSTATUS st = ZMT_OpenControlDevice(enumerator.GetHandle(), deviceIndex, &handle);
    // On failure mHandle keeps the 0 that CloseDevice left.
    if (st == QXSTATUS_SUCCESS) {
        mHandle = handle;
    }
    return st;
}

QXSTATUS TelluraDevice::OpenRawTxDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex,
                                        unsigned int bufferCount, ZMTRawHeaderType headerType, uint32_t flags)
{
    // The old handle has to go first: if it transmits on the same device, the library answers the
    // new open with QXSTATUS_IN_USE.
    CloseDevice();
    ZMTDeviceHandle handle = 0;
    const QXSTATUS st =
        ZMT_OpenRawTxDevice(enumerator.GetHandle(), deviceIndex, bufferCount, headerType, &handle, flags);
    if (st == QXSTATUS_SUCCESS) {
        mHandle = handle;
        // Kept for transmit handles only; a receive handle opened with ZMTRawHeaderType_2 still
        // shows ZMTRawHeaderType_None in TxHeaderType().
        mTxHeaderType = headerType;
    }
    return st;
}

QXSTATUS TelluraDevice::OpenRawRxDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex,
                                        unsigned int bufferCount, ZMTRawHeaderType headerType, uint32_t flags)
{
    CloseDevice();
    ZMTDeviceHandle handle = 0;
    const QXSTATUS st =
        ZMT_OpenRawRxDevice(enumerator.GetHandle(), deviceIndex, bufferCount, headerType, &handle, flags);
    if (st == QXSTATUS_SUCCESS) {
        mHandle = handle;
    }
    return st;
}

void TelluraDevice::CloseDevice()
{
    if (mHandle != 0) {
        (void)ZMT_CloseDevice(mHandle);
        // Lets CloseDevice run again without closing twice, as the destructor does after an
        // explicit close.
        mHandle = 0;
    }
    mTxHeaderType = ZMTRawHeaderType_None;
}

QXSTATUS TelluraDevice::GetDevicePropertyString(uint32_t propertyId, char* buffer, unsigned int bufferSize) const
{
    return ZMT_GetDevicePropertyString(mHandle, propertyId, buffer, bufferSize);
}

QXSTATUS TelluraDevice::GetDevicePropertyBinary(uint32_t propertyId, void* buffer, unsigned int bufferSize,
                                                unsigned int& bytesReturned) const
{
    uint32_t returned = 0;
    const QXSTATUS st = ZMT_GetDevicePropertyBinary(mHandle, propertyId, buffer, bufferSize, &returned);
    // Copied on failure too: with QXSTATUS_BUFFER_TOO_SMALL it is the size needed.
    bytesReturned = returned;
    return st;
}

QXSTATUS TelluraDevice::CheckSubmitRawFrame(unsigned int frameSize)
{
    return ZMT_CheckSubmitRawFrame(mHandle, frameSize);
}

// With header type 2 frameSize includes the 16-byte launch header, so a 60-byte Ethernet frame is
// passed as 76.
QXSTATUS TelluraDevice::SubmitRawFrame(const void* frameData, unsigned int frameSize, uint32_t* frameId)
{
    return ZMT_SubmitRawFrame(mHandle, frameData, frameSize, frameId);
}

QXSTATUS TelluraDevice::SendRawFrames()
{
    return ZMT_SendRawFrames(mHandle);
}

QXSTATUS TelluraDevice::WaitForTxResources(uint32_t flags, int32_t timeoutMs)
{
    return ZMT_WaitForTxResources(mHandle, flags, timeoutMs);
}

QXSTATUS TelluraDevice::GetRawTxCounters(ZMTRawTxCounters& counters) const
{
    return ZMT_GetRawTxCounters(mHandle, &counters);
}

QXSTATUS TelluraDevice::FlushRawFrames(int32_t timeoutMs)
{
    return ZMT_FlushRawFrames(mHandle, timeoutMs);
}

QXSTATUS TelluraDevice::SetRawTxLaunchWindow(uint32_t windowNs)
{
    return ZMT_SetRawTxLaunchWindow(mHandle, windowNs);
}

QXSTATUS TelluraDevice::EnableRawRx()
{
    return ZMT_EnableRawRx(mHandle);
}

QXSTATUS TelluraDevice::DisableRawRx()
{
    return ZMT_DisableRawRx(mHandle);
}

QXSTATUS TelluraDevice::WaitForRawFrame(int32_t timeoutMs)
{
    return ZMT_WaitForRawFrame(mHandle, timeoutMs);
}

QXSTATUS TelluraDevice::GetReceivedRawFrame(ZMTRawFrameType* frameType, void* buffer, unsigned int bufferSize,
                                            unsigned int* frameLength)
{
    uint32_t length = 0;
    const QXSTATUS st = ZMT_GetReceivedRawFrame(mHandle, frameType, buffer, bufferSize, &length);
    // Set whatever the status, since a frame too long for the buffer is reported with the length
    // it needs.
    if (frameLength != nullptr) {
        *frameLength = length;
    }
    return st;
}

QXSTATUS TelluraDevice::GetReceivedRawFrames(ZMTRawFrameSlot* slots, uint32_t slotCount, uint32_t& slotsFilled)
{
    // Cleared first so that a caller who gets a failure status reads 0 slots, not an old count.
    slotsFilled = 0;
    return ZMT_GetReceivedRawFrames(mHandle, slots, slotCount, &slotsFilled);
}
