#include "mavlin/CaptureFileName.h"

#include <cstdio>
#include <cstring>

std::string CaptureFileName(const std::string& name, uint32_t number)
{
    const size_t extLength = std::strlen(cCaptureFileExtension);
    std::string base = name;
    // A name that is only the extension (".pcapng") keeps it as its base: nothing would be left.
    if (base.size() > extLength && base.compare(base.size() - extLength, extLength, cCaptureFileExtension) == 0 &&
        base[base.size() - extLength - 1] != '/') {
        base.resize(base.size() - extLength);
    }
    if (number != 0) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "_%05u", static_cast<unsigned int>(number));
        base += suffix;
    }
    base += cCaptureFileExtension;
    return base;
}
