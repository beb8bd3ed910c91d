// Fixed array of N items held by value.
#pragma once

#include <cstddef>

namespace quarnix {

template <typename T, size_t N>
class QXArrayT {
public:
    static constexpr size_t MaxItems = N;

    // Items are left as T's default construction leaves them (uninitialised for plain types).
    QXArrayT() noexcept = default;

    T* Data() noexcept { return mArray; }
    const T* Data() const noexcept { return mArray; }
    // No bounds check; index < MaxItems.
    T& operator[](size_t index) noexcept { return mArray[index]; }
    const T& operator[](size_t index) const noexcept { return mArray[index]; }

protected:
    T mArray[N];
};

} // namespace quarnix
