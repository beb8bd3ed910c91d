// Replaces the global operator new (operator new[] and the deletes forward to these). Kept in
// its own file, so that no caller sees malloc and free behind new and delete (the compiler
// would warn of a mismatch).
#include "support/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> gAllocations{0};
thread_local int tNotCounted = 0;
} // namespace

uint64_t AllocationCount()
{
    return gAllocations.load(std::memory_order_relaxed);
}

NotCountedScope::NotCountedScope()
{
    ++tNotCounted;
}
NotCountedScope::~NotCountedScope()
{
    --tNotCounted;
}

void* operator new(size_t n)
{
    if (tNotCounted == 0) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
