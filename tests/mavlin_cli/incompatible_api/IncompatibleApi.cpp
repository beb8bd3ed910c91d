// Preloaded in front of the device library: claims to serve no interface version at all.
#include "inc/tellura_api.h"

extern "C" int ZMT_CheckApiVersion(uint32_t /*major*/, uint32_t /*minor*/)
{
    return 0;
}
