/*
 * Compares a requested allocation size with the machine's physical memory, which is asked of the
 * operating system on the first check and then kept.
 */
#include "libqxtb/qxtb_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quarnix {

namespace {

uint64_t PhysicalMemoryBytes() noexcept
{
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the casts below would turn into a huge unsigned size.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
#endif
}

} // namespace

bool QXIsAllocationPlausible(uint64_t byteCount) noexcept
{
    static const uint64_t physical = PhysicalMemoryBytes();
    // Unknown size: let the allocation itself decide.
    return physical == 0 || byteCount <= physical;
}

} // namespace quarnix
