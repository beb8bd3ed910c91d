// Replaces the global operator new so that tests can check that a code path allocates
// nothing. Kept in its own file so that no caller sees the replacement inline.
#include <atomic>
#include <cstdlib>
#include <new>

#include "AllocCounter.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}

uint64_t AllocationCount() { return gAllocations.load(); }

void* operator new(size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
