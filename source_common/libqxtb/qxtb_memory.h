// Heap allocator used by pools and buffer blocks, and the plausibility check on large requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quarnix {

// Kind of memory a pool asks for. The heap allocator ignores it.
struct QXMemType {
    uint32_t poolType = 0;
};

// Stateless allocator on the global operator new and delete. Memory exhaustion raises
// std::bad_alloc; the containers that use it catch that and return QXSTATUS_NO_MEMORY.
class QXHeapMemAllocator {
public:
    explicit QXHeapMemAllocator(QXMemType = QXMemType{}) noexcept { }

    void* AllocateMemory(size_t size) { return ::operator new(size); }
    void FreeMemory(void* p) noexcept { ::operator delete(p); }

    template <typename T>
    T* CreateObject()
    {
        return new T;
    }
    // Deletes through T's destructor, which is virtual for pool items.
    template <typename T>
    void DeleteObject(T* p) noexcept
    {
        delete p;
    }
};

// True when byteCount bytes could at all be backed by this machine's memory. Requests above
// that are refused up front: the kernel would grant them lazily and then kill the process.
bool QXIsAllocationPlausible(uint64_t byteCount) noexcept;

} // namespace quarnix
