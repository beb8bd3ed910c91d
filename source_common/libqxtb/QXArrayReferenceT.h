// Non-owning view of an array: a pointer and an item count, passed by value.
#pragma once

#include <cstddef>

namespace quarnix {

template <typename T>
class QXArrayReferenceT {
public:
    constexpr QXArrayReferenceT() noexcept = default;
    constexpr QXArrayReferenceT(T* array, size_t itemCount) noexcept
        : mArray(array)
        , mItemCount(itemCount)
    { }
    // A view of a whole fixed array.
    template <size_t N>
    constexpr QXArrayReferenceT(T (&array)[N]) noexcept
        : mArray(array)
        , mItemCount(N)
    { }

    // First item, null for an empty view.
    constexpr T* Ptr() const noexcept { return mArray; }
    constexpr size_t ItemCount() const noexcept { return mItemCount; }
    constexpr size_t ByteCount() const noexcept { return mItemCount * sizeof(T); }
    // True when the view points somewhere (its count may still be 0).
    constexpr bool IsValid() const noexcept { return mArray != nullptr; }
    // No bounds check: the view is as trusted as the pointer it was built from.
    constexpr T& operator[](size_t index) const noexcept { return mArray[index]; }

protected:
    T* mArray = nullptr;
    size_t mItemCount = 0;
};

} // namespace quarnix
