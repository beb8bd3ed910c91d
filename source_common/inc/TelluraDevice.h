// Owner of one device handle of the Tellura device library, with the library's operations as
// methods that pass the handle on.
#pragma once

#include <cstdint>
#include <cstring>

#include "inc/TelluraEnumerator.h"
#include "inc/tellura_api.h"

// Writes the header that puts a frame on a transmit handle of header type 2 at the given time
// of the monotonic clock, in nanoseconds (the buffer holds sizeof(ZMTRawAppHeaderType_2) bytes).
inline void PutLaunchHeader(void* buffer, int64_t monotonicNs)
{
    ZMTRawAppHeaderType_2 header{};
    const int64_t ns = monotonicNs < 0 ? 0 : monotonicNs;
    header.Timestamp.Seconds = ns / 1000000000;
    header.Timestamp.Nanoseconds = static_cast<uint32_t>(ns % 1000000000);
    std::memcpy(buffer, &header, sizeof(header));
}

// Holds one device handle (0 = none) and closes it on destruction. Each Open method first
// closes a handle the object still holds. Not copyable: the handle has exactly one owner.
// The methods return the library's status unchanged (see tellura_api.h for their meaning).
class TelluraDevice {
public:
    TelluraDevice() = default;
    ~TelluraDevice();
    TelluraDevice(const TelluraDevice&) = delete;
    TelluraDevice& operator=(const TelluraDevice&) = delete;

    [[nodiscard]] QXSTATUS OpenControlDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex);
    [[nodiscard]] QXSTATUS OpenRawTxDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex,
                                           unsigned int bufferCount, ZMTRawHeaderType headerType, uint32_t flags);
    [[nodiscard]] QXSTATUS OpenRawRxDevice(const TelluraEnumerator& enumerator, unsigned int deviceIndex,
                                           unsigned int bufferCount, ZMTRawHeaderType headerType, uint32_t flags);

    // Closes the handle if one is held; the library's answer is ignored.
    void CloseDevice();

    // The device handle, 0 when none is held.
    ZMTDeviceHandle GetHandle() const { return mHandle; }
    // Header type the held transmit handle was opened with: with ZMTRawHeaderType_2 each
    // submitted frame starts with its launch time (see tellura_api.h).
    ZMTRawHeaderType TxHeaderType() const { return mTxHeaderType; }

    // Properties (ids ZMT_PROPERTY_...). Strings arrive NUL-terminated in bufferSize characters.
    [[nodiscard]] QXSTATUS GetDevicePropertyString(uint32_t propertyId, char* buffer, unsigned int bufferSize) const;
    [[nodiscard]] QXSTATUS GetDevicePropertyBinary(uint32_t propertyId, void* buffer, unsigned int bufferSize,
                                                   unsigned int& bytesReturned) const;

    // Raw transmission.
    [[nodiscard]] QXSTATUS CheckSubmitRawFrame(unsigned int frameSize);
    [[nodiscard]] QXSTATUS SubmitRawFrame(const void* frameData, unsigned int frameSize, uint32_t* frameId);
    [[nodiscard]] QXSTATUS SendRawFrames();
    [[nodiscard]] QXSTATUS WaitForTxResources(uint32_t flags, int32_t timeoutMs);
    [[nodiscard]] QXSTATUS GetRawTxCounters(ZMTRawTxCounters& counters) const;
    [[nodiscard]] QXSTATUS FlushRawFrames(int32_t timeoutMs);
    // Frames of a handle of header type 2 may leave up to windowNs early, batched (see tellura_api.h).
    [[nodiscard]] QXSTATUS SetRawTxLaunchWindow(uint32_t windowNs);

    // Raw reception. timeoutMs < 0 waits without limit.
    [[nodiscard]] QXSTATUS EnableRawRx();
    [[nodiscard]] QXSTATUS DisableRawRx();
    [[nodiscard]] QXSTATUS WaitForRawFrame(int32_t timeoutMs);
    [[nodiscard]] QXSTATUS GetReceivedRawFrame(ZMTRawFrameType* frameType, void* buffer, unsigned int bufferSize,
                                               unsigned int* frameLength);
    // Up to slotCount frames in one call (ZMT_GetReceivedRawFrames); slotsFilled receives how many.
    [[nodiscard]] QXSTATUS GetReceivedRawFrames(ZMTRawFrameSlot* slots, uint32_t slotCount, uint32_t& slotsFilled);

private:
    ZMTDeviceHandle mHandle = 0;
    ZMTRawHeaderType mTxHeaderType = ZMTRawHeaderType_None;
};
