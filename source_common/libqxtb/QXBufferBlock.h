// Owned, growable byte buffer: a capacity and a length of valid data from its start.
//
// The buffer only grows, and only when a larger block arrives; it then keeps that capacity
// for reuse, so a steady stream of similar blocks allocates once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXBufferReference.h"
#include "libqxtb/QXLogging.h"
#include "libqxtb/qxtb_memory.h"

namespace quarnix {

template <typename Allocator>
class QXBufferBlockT {
public:
    QXBufferBlockT() noexcept = default;
    ~QXBufferBlockT() { FreeBuffer(); }

    QXBufferBlockT(const QXBufferBlockT&) = delete;
    QXBufferBlockT& operator=(const QXBufferBlockT&) = delete;
    // Moving hands the buffer over and leaves the source empty.
    QXBufferBlockT(QXBufferBlockT&& other) noexcept
        : mBuffer(other.mBuffer)
        , mBufferSize(other.mBufferSize)
        , mDataLength(other.mDataLength)
    {
        other.Forget();
    }
    QXBufferBlockT& operator=(QXBufferBlockT&& other) noexcept
    {
        if (this != &other) {
            FreeBuffer();
            mBuffer = other.mBuffer;
            mBufferSize = other.mBufferSize;
            mDataLength = other.mDataLength;
            other.Forget();
        }
        return *this;
    }

    // Makes the capacity at least size bytes, dropping the data (length 0). A large enough buffer
    // is kept; a smaller one is replaced by one of exactly size bytes. QXSTATUS_NO_MEMORY when the
    // memory cannot be had; the block is then empty.
    [[nodiscard]] QXSTATUS AllocateBuffer(size_t size)
    {
        mDataLength = 0;
        if (size <= mBufferSize) {
            return QXSTATUS_SUCCESS;
        }
        FreeBuffer();
        unsigned char* buffer = Allocate(size);
        if (buffer == nullptr) {
            return QXSTATUS_NO_MEMORY;
        }
        mBuffer = buffer;
        mBufferSize = size;
        return QXSTATUS_SUCCESS;
    }

    // Appends byteCount bytes behind the data, growing the buffer to exactly the new length when
    // it is too small (the data is kept). QXSTATUS_NO_MEMORY leaves the block as it was.
    [[nodiscard]] QXSTATUS AppendData(const void* p, size_t byteCount)
    {
        if (byteCount == 0) {
            return QXSTATUS_SUCCESS;
        }
        if (byteCount > SIZE_MAX - mDataLength) {
            QXLOG_FN(logger::Global, QXERROR, "length {} + {} overflows", mDataLength, byteCount);
            return QXSTATUS_NO_MEMORY;
        }
        const size_t newLength = mDataLength + byteCount;
        if (newLength > mBufferSize) {
            unsigned char* buffer = Allocate(newLength);
            if (buffer == nullptr) {
                return QXSTATUS_NO_MEMORY;
            }
            if (mDataLength != 0) {
                std::memcpy(buffer, mBuffer, mDataLength);
            }
            Release();
            mBuffer = buffer;
            mBufferSize = newLength;
        }
        std::memcpy(mBuffer + mDataLength, p, byteCount);
        mDataLength = newLength;
        return QXSTATUS_SUCCESS;
    }
    [[nodiscard]] QXSTATUS AppendData(QXConstBufferReference data) { return AppendData(data.Ptr(), data.ByteCount()); }
    // Appends the bytes of a plain structure.
    template <typename T>
    requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
             !std::is_convertible_v<const T&, QXConstBufferReference>) [[nodiscard]] QXSTATUS
        AppendData(const T& object)
    {
        return AppendData(&object, sizeof(object));
    }

    // Declares the first length bytes valid (after the caller wrote them through BufferPtr()).
    // A length beyond the capacity is refused with QXSTATUS_INVALID_LENGTH.
    [[nodiscard]] QXSTATUS SetDataLength(size_t length) noexcept
    {
        if (length > mBufferSize) {
            QXLOG_FN(logger::Global, QXERROR, "length {} exceeds buffer size {}", length, mBufferSize);
            return QXSTATUS_INVALID_LENGTH;
        }
        mDataLength = length;
        return QXSTATUS_SUCCESS;
    }
    size_t DataLength() const noexcept { return mDataLength; }
    size_t BufferSize() const noexcept { return mBufferSize; }
    // Start of the buffer, null when there is none. Owned by the block.
    unsigned char* BufferPtr() noexcept { return mBuffer; }
    const unsigned char* BufferPtr() const noexcept { return mBuffer; }
    // First byte behind the data.
    void* DataLimitVoidPtr() noexcept { return mBuffer + mDataLength; }
    const void* DataLimitVoidPtr() const noexcept { return mBuffer + mDataLength; }
    // A view of the valid data; it is invalidated by anything that reallocates.
    QXBufferReference DataReference() noexcept { return QXBufferReference(mBuffer, mDataLength); }
    QXConstBufferReference DataReference() const noexcept { return QXConstBufferReference(mBuffer, mDataLength); }

    // Zeroes the whole capacity; the length stays.
    void ZeroBuffer() noexcept
    {
        if (mBuffer != nullptr) {
            std::memset(mBuffer, 0, mBufferSize);
        }
    }
    // Frees the buffer: capacity and length 0.
    void FreeBuffer() noexcept
    {
        Release();
        Forget();
    }

private:
    unsigned char* Allocate(size_t size)
    {
        if (QXIsAllocationPlausible(size)) {
            try {
                return static_cast<unsigned char*>(mAllocator.AllocateMemory(size));
            } catch (const std::bad_alloc&) { }
        }
        QXLOG_FN(logger::Global, QXERROR, "cannot allocate {} bytes", size);
        return nullptr;
    }
    void Release() noexcept
    {
        if (mBuffer != nullptr) {
            mAllocator.FreeMemory(mBuffer);
        }
    }
    void Forget() noexcept
    {
        mBuffer = nullptr;
        mBufferSize = 0;
        mDataLength = 0;
    }

    unsigned char* mBuffer = nullptr; // owned; null when there is none
    size_t mBufferSize = 0; // capacity in bytes
    size_t mDataLength = 0; // valid bytes from the start; never above mBufferSize
    [[no_unique_address]] Allocator mAllocator;
};

using QXBufferBlock = QXBufferBlockT<QXHeapMemAllocator>;

} // namespace quarnix
