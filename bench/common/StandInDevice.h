// Opening device 0 of the stand-in device library, shared by the benchmarks that drive a
// component against it. The caller sets the stand-in up (reset, devices, queue sizes) first.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"

namespace benchcommon {

enum class Direction { Receive, Transmit };

// Ends the run when a step of a benchmark's setup fails: figures measured on a half-built
// pipeline would look valid and mean nothing.
inline void MustSucceed(QXSTATUS st, const char* step)
{
    if (st != QXSTATUS_SUCCESS) {
        std::fprintf(stderr, "benchmark setup: %s failed, st=0x%08X\n", step, static_cast<unsigned>(st));
        std::abort();
    }
}

[[nodiscard]] inline QXSTATUS OpenStandInDevice(TelluraDevice& device, Direction direction, ZMTRawHeaderType headerType)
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
