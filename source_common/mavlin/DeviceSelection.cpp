/*
 * Turns the command line's choice of device into an open raw handle. Both public opens go through
 * one helper, which enumerates the devices, settles on an index and opens it for sending or
 * receiving. A friendly name is resolved by opening the devices one after another for control and
 * comparing the name each reports. The same enumerator object serves that search and the final
 * open, so the index found still refers to the same list.
 */
#include "mavlin/DeviceSelection.h"

#include <cstring>
#include <string>

#include "mavlin/logging.h"

using quarnix::logger::Cons;

namespace {

enum class RawDirection { Transmit, Receive };

// The two raw opens differ only in the library call and the text of its failure.
QXSTATUS OpenRawDevice(TelluraDevice& device, const T_UNICHAR* friendlyName, quarnix::QXUnicodeString& deviceName,
                       RawDirection direction, ZMTRawHeaderType headerType)
{
    QXLOG(Cons, QXINFO, "Enumerate available devices...");

    TelluraEnumerator enumerator;
    unsigned int deviceCount = 0;
    QXSTATUS st = enumerator.EnumerateDevices(ZMT_DEVICE_TYPE_ANY, deviceCount);
    if (st != QXSTATUS_SUCCESS) {
        QXLOG(Cons, QXERROR, "EnumerateDevices failed, st={}.", qxfmt::AsStatus(st));
        return st;
    }
    // Enumerating nothing counts as success, so the empty list needs its own check to become a
    // failure status.
    if (deviceCount == 0) {
        QXLOG(Cons, QXINFO, "No Tellura device connected, please connect a device");
        return QXSTATUS_NO_DEVICES;
    }
    QXLOG(Cons, QXINFO, "Found {} Tellura device(s)", deviceCount);

    // The index is not checked against the count: the library refuses one that is too large.
    unsigned int deviceIndex = gCmdLine.mDeviceIndex;
    // The null test has to come first, because the second test reads the first character.
    if (friendlyName != nullptr && friendlyName[0] != '\0') {
        st = LookupDeviceIndexForFriendlyName(enumerator, deviceCount, friendlyName, deviceIndex);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "LookupDeviceIndexForFriendlyName failed, st={}.", qxfmt::AsStatus(st));
            return st;
        }
        // The name "cam" found at index 2 gives "cam(2)". The text is set before the open, so it
        // is filled in even when the open then fails.
        deviceName = std::string(friendlyName) + "(" + std::to_string(deviceIndex) + ")";
    } else {
        deviceName = std::to_string(deviceIndex);
    }

    if (direction == RawDirection::Transmit) {
        st = device.OpenRawTxDevice(enumerator, deviceIndex, 0, headerType, 0);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "OpenRawTxDevice failed, st={}.", qxfmt::AsStatus(st));
            return st;
        }
    } else {
        st = device.OpenRawRxDevice(enumerator, deviceIndex, 0, headerType, 0);
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "OpenRawRxDevice failed, st={}.", qxfmt::AsStatus(st));
            return st;
        }
    }
    return QXSTATUS_SUCCESS;
}

} // namespace

QXSTATUS OpenRawTxDevice(TelluraDevice& device, const T_UNICHAR* friendlyName, quarnix::QXUnicodeString& deviceName,
                         ZMTRawHeaderType headerType)
{
    return OpenRawDevice(device, friendlyName, deviceName, RawDirection::Transmit, headerType);
}

QXSTATUS OpenRawRxDevice(TelluraDevice& device, const T_UNICHAR* friendlyName, quarnix::QXUnicodeString& deviceName,
                         ZMTRawHeaderType headerType)
{
    return OpenRawDevice(device, friendlyName, deviceName, RawDirection::Receive, headerType);
}

QXSTATUS LookupDeviceIndexForFriendlyName(const TelluraEnumerator& enumerator, unsigned int deviceCount,
                                          const T_UNICHAR* friendlyName, unsigned int& deviceIndex)
{
    // This control handle is local and goes away on return, before OpenRawDevice opens the found
    // index through the caller's own object.
    TelluraDevice device;
    for (unsigned int index = 0; index < deviceCount; ++index) {
        QXSTATUS st = device.OpenControlDevice(enumerator, index);
        if (st == QXSTATUS_IN_USE) {
            QXLOG(Cons, QXINFO, "Ignore device with index {} because it is already in use.", index);
            continue;
        }
        // Unlike a busy device, any other open failure ends the search, even if a later device
        // would have matched.
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "OpenControlDevice failed, st={}.", qxfmt::AsStatus(st));
            return st;
        }

        char name[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        st = device.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, name, sizeof(name));
        if (st != QXSTATUS_SUCCESS) {
            QXLOG(Cons, QXERROR, "GetDevicePropertyString failed (idx={}), st={}, ignore the device.", index,
                  qxfmt::AsStatus(st));
            continue;
        }
        // The library promises a terminated string; a device that breaks that must not make
        // the comparison read past the buffer.
        name[sizeof(name) - 1] = '\0';
        // Case counts, so "Cam" does not match "cam". If indexes 1 and 3 share the name, the
        // search returns 1 and does not open 3.
        if (std::strcmp(name, friendlyName) == 0) {
            deviceIndex = index;
            return QXSTATUS_SUCCESS;
        }
    }
    // A skipped device may have carried the name, so this result does not prove its absence.
    // deviceIndex is left unchanged.
    QXLOG(Cons, QXINFO, "No device found for friendly name '{}'", qxfmt::AsStr(friendlyName));
    return QXSTATUS_NOT_FOUND;
}
