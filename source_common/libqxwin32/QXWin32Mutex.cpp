/*
 * Forwards locking to a critical section built in the object's own byte array, which lives from
 * constructor to destructor whatever the created flag says.
 */
#include "libqxwin32/QXWin32Mutex.h"

#include <windows.h>

namespace quarnix {

namespace {

CRITICAL_SECTION* Section(unsigned char* storage)
{
    // Stops the build if the array is too small, since initialising the section would then
    // overwrite the members after it.
    static_assert(sizeof(CRITICAL_SECTION) <= 64, "the storage must hold a critical section");
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

} // namespace

QXWin32Mutex::QXWin32Mutex() noexcept
{
    ::InitializeCriticalSection(Section(mSection));
}

QXWin32Mutex::~QXWin32Mutex()
{
    ::DeleteCriticalSection(Section(mSection));
}

QXSTATUS QXWin32Mutex::CreateMutexObj(bool /*recursive*/)
{
    mIsCreated = true;
    return QXSTATUS_SUCCESS;
}

void QXWin32Mutex::AcquireMutex()
{
    ::EnterCriticalSection(Section(mSection));
}

void QXWin32Mutex::ReleaseMutex()
{
    ::LeaveCriticalSection(Section(mSection));
}

} // namespace quarnix
