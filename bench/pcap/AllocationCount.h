// Counts the calls of the global operator new of the whole program (every thread), so that a
// benchmark can report allocations per frame.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
