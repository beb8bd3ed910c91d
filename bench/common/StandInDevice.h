// Opening device 0 of the stand-in device library, shared by the benchmarks that drive a
// component against it. The caller sets the stand-in up (reset, devices, queue sizes) first.
#pragma once

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"

namespace benchcommon {

enum class Direction { Receive, Transmit };

inline QXSTATUS OpenStandInDevice(TelluraDevice& device, Direction direction, ZMTRawHeaderType headerType)
{
    TelluraEnumerator enumerator;
    unsigned int count = 0;
    const QXSTATUS st = enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, count);
    if (st != QXSTATUS_SUCCESS) {
        return st;
    }
    return direction == Direction::Receive ? device.OpenRawRxDevice(enumerator, 0, 0, headerType, 0)
                                           : device.OpenRawTxDevice(enumerator, 0, 0, headerType, 0);
}

} // namespace benchcommon
