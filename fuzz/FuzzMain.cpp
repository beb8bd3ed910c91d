// The libFuzzer entry of one harness; MAVLIN_FUZZ_TARGET names it (see fuzz/CMakeLists.txt).
#include <cstdlib>

#include "targets/FuzzTargets.h"

#define MAVLIN_FUZZ_CONCAT2(a, b) a##b
#define MAVLIN_FUZZ_CONCAT(a, b) MAVLIN_FUZZ_CONCAT2(a, b)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A failed check is a finding like a crash: abort so that libFuzzer keeps the input.
    if (!mavlin_fuzz::MAVLIN_FUZZ_CONCAT(Run_, MAVLIN_FUZZ_TARGET)(data, size)) {
        std::abort();
    }
    return 0;
}
