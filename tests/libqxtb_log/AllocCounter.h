// Number of operator new calls the process has made so far.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
