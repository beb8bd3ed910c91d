// Owner of one operating-system or library handle, closed exactly once.
//
// HandleType: the handle's type; InvalidValue: the value that means "no handle";
// CloseFunction: called with a valid handle when it is reset, replaced or destroyed
// (its result, if any, is ignored: there is nothing left to do about a failing close).
#pragma once

#include <utility>

namespace quarnix {

template <typename HandleType, HandleType InvalidValue, auto CloseFunction>
class QXUniqueHandleT {
public:
    static constexpr HandleType InvalidHandleValue = InvalidValue;

    QXUniqueHandleT() noexcept = default;
    ~QXUniqueHandleT() { Reset(); }

    QXUniqueHandleT(const QXUniqueHandleT&) = delete;
    QXUniqueHandleT& operator=(const QXUniqueHandleT&) = delete;
    // Moving hands the handle over; the source holds the invalid value.
    QXUniqueHandleT(QXUniqueHandleT&& other) noexcept
        : mHandle(std::exchange(other.mHandle, InvalidValue))
    { }
    QXUniqueHandleT& operator=(QXUniqueHandleT&& other) noexcept
    {
        if (this != &other) {
            RetainHandle(std::exchange(other.mHandle, InvalidValue));
        }
        return *this;
    }

    bool IsValid() const noexcept { return mHandle != InvalidValue; }
    // The handle, still owned by this object.
    HandleType Handle() const noexcept { return mHandle; }
    // Closes a valid handle and holds the invalid value.
    void Reset() noexcept { RetainHandle(InvalidValue); }

protected:
    // Takes ownership of a newly opened handle, closing the one held before.
    void RetainHandle(HandleType handle) noexcept
    {
        if (mHandle != InvalidValue && mHandle != handle) {
            CloseFunction(mHandle);
        }
        mHandle = handle;
    }

    HandleType mHandle = InvalidValue;
};

} // namespace quarnix
