/*
 * Keeps at most one enumeration handle, closing the old one before each new snapshot; a failed
 * snapshot leaves no handle and the caller's deviceCount as it was.
 */
#include "inc/TelluraEnumerator.h"

TelluraEnumerator::~TelluraEnumerator()
{
    CloseEnumeration();
}

QXSTATUS TelluraEnumerator::EnumerateDevices(int32_t deviceType, unsigned int& deviceCount)
{
    CloseEnumeration();
    uint32_t count = 0;
    const QXSTATUS st = ZMT_EnumerateDevices(deviceType, &mHandle, &count);
    if (st == QXSTATUS_SUCCESS) {
        deviceCount = count;
    } else {
        mHandle = 0;
    }
    return st;
}

void TelluraEnumerator::CloseEnumeration()
{
    if (mHandle != 0) {
        (void)ZMT_CloseEnumeration(mHandle);
        mHandle = 0;
    }
}
