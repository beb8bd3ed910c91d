#pragma once

#include <cstring>

#include "inc/TelluraDevice.h"
#include "inc/TelluraEnumerator.h"

// Index of the interface `name` in an enumeration of `count` devices; -1 when it is not listed.
inline int IndexOf(const TelluraEnumerator& enumerator, unsigned int count, const char* name)
{
    for (unsigned int i = 0; i < count; ++i) {
        TelluraDevice device;
        if (device.OpenControlDevice(enumerator, i) != QXSTATUS_SUCCESS) {
            continue;
        }
        char text[ZMT_PROPERTY_STRING_MAX_CHARS] = {};
        if (device.GetDevicePropertyString(ZMT_PROPERTY_FRIENDLY_NAME, text, sizeof(text)) == QXSTATUS_SUCCESS &&
            std::strcmp(text, name) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
