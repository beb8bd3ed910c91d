// A read cursor over a bounded byte range of outside input (a received frame, a block read from
// a file).
//
// Every read first checks that its bytes are there. When they are not, the read consumes nothing,
// yields zero (or no bytes), and the cursor fails for good: every later read fails as well. A
// parser can therefore read a whole header or block field by field and look at Failed() once at
// the end, and it cannot look past the end of its data whatever the lengths inside the data
// claim. The reads are [[nodiscard]]: a field that is not wanted is skipped, not read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxspec/qx_byteorder.h"

namespace quarnix {

class QXByteCursor {
public:
    QXByteCursor(const uint8_t* data, size_t length)
        : mPos(data)
        , mRemaining(data != nullptr ? length : 0)
    { }

    // Bytes not yet consumed; a failed read leaves it as it was.
    size_t Remaining() const { return mRemaining; }

    // True once any read or skip asked for more bytes than remained.
    bool Failed() const { return mFailed; }

    // The next length bytes, consumed; null on failure. Taking 0 bytes succeeds (unless the
    // cursor has failed before) and returns the current position, which may be null.
    [[nodiscard]] const uint8_t* Take(size_t length)
    {
        if (!Claim(length)) {
            return nullptr;
        }
        const uint8_t* bytes = mPos;
        Advance(length);
        return bytes;
    }

    // Consumes length bytes without looking at them; a shortfall is recorded in Failed().
    void Skip(size_t length)
    {
        if (Claim(length)) {
            Advance(length);
        }
    }

    [[nodiscard]] uint16_t ReadLE16() { return Read<uint16_t>(&little_endian::Load16); }
    [[nodiscard]] uint32_t ReadLE32() { return Read<uint32_t>(&little_endian::Load32); }
    [[nodiscard]] uint64_t ReadLE64() { return Read<uint64_t>(&little_endian::Load64); }
    [[nodiscard]] uint16_t ReadBE16() { return Read<uint16_t>(&big_endian::Load16); }

private:
    template <typename T>
    T Read(T (*load)(const void*))
    {
        const uint8_t* bytes = Take(sizeof(T));
        return bytes != nullptr ? load(bytes) : T{0};
    }

    bool Claim(size_t length)
    {
        if (mFailed || length > mRemaining) {
            mFailed = true;
            return false;
        }
        return true;
    }

    void Advance(size_t length)
    {
        mPos += length;
        mRemaining -= length;
    }

    const uint8_t* mPos;
    size_t mRemaining;
    bool mFailed = false;
};

} // namespace quarnix
