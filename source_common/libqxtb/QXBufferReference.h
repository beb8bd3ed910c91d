// Non-owning views of bytes: QXBufferReference (writable) and QXConstBufferReference.
// 16 bytes, passed by value; a writable view converts to a read-only one.
#pragma once

#include <cstddef>
#include <type_traits>

#include "libqxtb/QXArrayReferenceT.h"

namespace quarnix {

template <typename T>
class QXBufferReferenceT : public QXArrayReferenceT<T> {
    static_assert(sizeof(T) == 1, "a buffer reference views bytes");
    using Base = QXArrayReferenceT<T>;
    using VoidPtr = std::conditional_t<std::is_const_v<T>, const void*, void*>;

public:
    constexpr QXBufferReferenceT() noexcept = default;
    // byteCount bytes at p. A read-only view also accepts a writable pointer.
    QXBufferReferenceT(VoidPtr p, size_t byteCount) noexcept
        : Base(static_cast<T*>(p), byteCount)
    { }
    // All bytes of a fixed array of any plain type; a read-only array only gives a read-only view.
    template <typename U, size_t N>
    requires(std::is_trivially_copyable_v<U> && (std::is_const_v<T> || !std::is_const_v<U>))
        QXBufferReferenceT(U (&array)[N])
    noexcept
        : Base(static_cast<T*>(static_cast<VoidPtr>(array)), sizeof(array))
    { }
    // Writable view to read-only view.
    template <typename U>
    requires(std::is_const_v<T>&& std::is_same_v<const U, T> &&
             !std::is_const_v<U>) constexpr QXBufferReferenceT(const QXBufferReferenceT<U>& other) noexcept
        : Base(other.Ptr(), other.ItemCount())
    { }
};

using QXBufferReference = QXBufferReferenceT<unsigned char>;
using QXConstBufferReference = QXBufferReferenceT<const unsigned char>;

static_assert(sizeof(QXBufferReference) == 2 * sizeof(void*));

} // namespace quarnix
