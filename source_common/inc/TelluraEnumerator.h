// Owner of one device enumeration of the Tellura device library.
#pragma once

#include <cstdint>

#include "inc/tellura_api.h"

// Holds one enumeration handle (0 = none) and closes it on destruction.
// Not copyable: the handle has exactly one owner.
class TelluraEnumerator {
public:
    TelluraEnumerator() = default;
    ~TelluraEnumerator();
    TelluraEnumerator(const TelluraEnumerator&) = delete;
    TelluraEnumerator& operator=(const TelluraEnumerator&) = delete;

    // Closes a previous enumeration, then takes a new snapshot of the devices of deviceType
    // (ZMT_DEVICE_TYPE_ANY for all); deviceCount receives their number.
    [[nodiscard]] QXSTATUS EnumerateDevices(int32_t deviceType, unsigned int& deviceCount);

    // Closes the enumeration if one is held; the library's answer is ignored.
    void CloseEnumeration();

    // The enumeration handle, 0 when none is held.
    ZMTEnumerationHandle GetHandle() const { return mHandle; }

private:
    ZMTEnumerationHandle mHandle = 0;
};
