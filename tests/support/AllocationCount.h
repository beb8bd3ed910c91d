// Counting of the process's operator new calls (every thread), so that tests can check that a
// path allocates nothing and benchmarks can report allocations per frame.
#pragma once

#include <cstdint>

// operator new calls so far, except those made inside a NotCountedScope of the same thread.
uint64_t AllocationCount();

// Allocations of the calling thread are not counted while an object of this type lives.
class NotCountedScope {
public:
    NotCountedScope();
    ~NotCountedScope();
    NotCountedScope(const NotCountedScope&) = delete;
    NotCountedScope& operator=(const NotCountedScope&) = delete;
};
