/*
 * Supplies the live tick count to the header's arithmetic: construction and BeginInterval() store
 * a reading, and ElapsedMilliseconds() subtracts it from a new one.
 */
#include "libqxos/QXOsIntervalWatch.h"

#include "libqxos/QXOsUtilities.h"

namespace quarnix {

QXOsIntervalWatch::QXOsIntervalWatch()
    : mStartTime(QXOsGetTickCount())
{ }

void QXOsIntervalWatch::BeginInterval()
{
    mStartTime = QXOsGetTickCount();
}

uint32_t QXOsIntervalWatch::ElapsedMilliseconds() const
{
    return ElapsedMillisecondsAt(QXOsGetTickCount());
}

} // namespace quarnix
