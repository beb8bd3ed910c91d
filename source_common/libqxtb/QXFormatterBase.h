// Core types of the "{}" formatter: the parsed field specification, the output range, the
// integer carrier, the argument holder and the abstract output interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quarnix {

// Parsed specification of one replacement field. A field that is zero is not set.
struct QXFormatSpec {
    enum FormatFlags : uint32_t {
        HEX = 0x2, // integer in hexadecimal
        NUMBERPFX = 0x4, // '#': in hexadecimal a "0x" prefix
        UCASE = 0x8, // upper-case hexadecimal digits
        AUTOZEROFILL = 0x10, // hexadecimal zero-filled to two digits per byte of the type
        GROUP8DIGITS = 0x20, // hexadecimal groups of 8 digits instead of 4
        CHARACTER = 0x40, // integer shown as a character ('c')
        STRING = 0x80, // 's' given
        PRECISION = 0x400, // a precision was given (its digits are skipped)
    };

    uint32_t mFlags;
    uint32_t mWidth; // minimum field width, 0 = none
    char mFillCharacter; // 0 = space
    char mAlignCharacter; // '<', '>', '^', '=' or 0
    char mSignCharacter; // '+', '-', ' ' or 0
    char mGroupingCharacter; // 0 = no grouping

    void Clear() { *this = QXFormatSpec{}; }
    bool HasFlag(uint32_t f) const { return (mFlags & f) != 0; }
    char Fill() const { return mFillCharacter != 0 ? mFillCharacter : ' '; }
};

class QXFormatterBase;

// What an argument's action works on: the formatter being written and the current field.
struct QXFormatterContext {
    QXFormatterBase& fmt;
    QXFormatSpec& fs;
};

namespace fmtimpl {

enum FormatSpecError { Success = 0, UnsupportedType = 1, IncompleteSpec = 2 };

// Parses the format text after ':' into spec (adding to what is there). Returns the error and,
// through next, the position after the parsed text (on UnsupportedType after the bad character).
FormatSpecError ExtractFormatSpec(const char* text, QXFormatSpec& spec, const char*& next);

// An integer on its way to the digit writer: signed sources sign-extended, unsigned
// zero-extended; size is the byte width of the source type.
struct IntNumber {
    int64_t value;
    uint8_t size;
    bool isSigned;
};

template <typename T>
constexpr IntNumber SIntNumber(T v)
{
    static_assert(std::is_signed_v<T>);
    return IntNumber{static_cast<int64_t>(v), static_cast<uint8_t>(sizeof(T)), true};
}

template <typename T>
constexpr IntNumber UIntNumber(T v)
{
    static_assert(std::is_unsigned_v<T>);
    return IntNumber{static_cast<int64_t>(static_cast<uint64_t>(v)), static_cast<uint8_t>(sizeof(T)), false};
}

// Digits of one integer, built from the end of a fixed buffer: 20 decimal digits with 6
// separators and a sign, or 16 hexadecimal digits with separators and "0x", fit in 32.
struct IntDigits {
    char buf[32];
    const char* begin; // first character (sign or prefix included)
    size_t len; // number of characters
    size_t signLen; // 0 or 1: the sign, which '=' alignment puts before the fill
};

// Renders n with spec (sign, prefix, digits, separators; no padding) into out.
void FormatIntDigits(const IntNumber& n, const QXFormatSpec& spec, IntDigits& out);

// The output range. Writes never go past mLastPtr - 1 (mLastPtr is the place reserved for
// the NUL); mCurLen counts every character produced, including those that did not fit.
// Both pointers null: the range only counts.
template <typename CharT>
struct StringBufferRangeData {
    CharT* mCurWritePtr = nullptr;
    CharT* mLastPtr = nullptr;
    size_t mCurLen = 0;

    void Attach(CharT* buf, size_t size)
    {
        if (buf != nullptr && size > 0) {
            mCurWritePtr = buf;
            mLastPtr = buf + size - 1;
        } else {
            mCurWritePtr = nullptr;
            mLastPtr = nullptr;
        }
        mCurLen = 0;
    }

    void Attach(CharT* first, CharT* last)
    {
        if (first != nullptr && first <= last) {
            mCurWritePtr = first;
            mLastPtr = last;
        } else {
            mCurWritePtr = nullptr;
            mLastPtr = nullptr;
        }
        mCurLen = 0;
    }

    void Put(CharT c)
    {
        if (mCurWritePtr < mLastPtr) {
            *mCurWritePtr++ = c;
        }
        ++mCurLen;
    }

    void Put(const CharT* s, size_t n)
    {
        const size_t room = static_cast<size_t>(mLastPtr - mCurWritePtr);
        const size_t k = n < room ? n : room;
        if (k != 0) {
            memcpy(mCurWritePtr, s, k * sizeof(CharT));
            mCurWritePtr += k;
        }
        mCurLen += n;
    }

    void PutRepeated(CharT c, size_t n)
    {
        const size_t room = static_cast<size_t>(mLastPtr - mCurWritePtr);
        const size_t k = n < room ? n : room;
        for (size_t i = 0; i < k; ++i) {
            mCurWritePtr[i] = c;
        }
        if (k != 0) {
            mCurWritePtr += k;
        }
        mCurLen += n;
    }

    void Terminate()
    {
        if (mCurWritePtr != nullptr) {
            *mCurWritePtr = CharT(0);
        }
    }
};

// One argument: the address of the caller's object (which must live until the formatting
// call returns) and the action of its type. The action called with a null argument applies
// the type's default spec to the context and returns 0; with the argument it formats it and
// returns 0, or non-zero on failure.
struct ArgumentHolder {
    const void* mArgPtr;
    int (*mActionFunction)(QXFormatterContext&, const void* arg);
};

} // namespace fmtimpl

// The output interface every formatter implements.
class QXFormatterBase {
public:
    virtual void FmtString(const char* s, const QXFormatSpec& spec) = 0;
    virtual void PutString(const char* s) = 0;
    virtual void PutCharacter(char c) = 0;
    virtual void FmtIntNumberImpl(const fmtimpl::IntNumber& n, const QXFormatSpec& spec) = 0;

    // 'c' renders the low byte as one character; everything else goes to FmtIntNumberImpl.
    void FmtIntNumber(const fmtimpl::IntNumber& n, const QXFormatSpec& spec);

    // x as an integer of its own width and signedness.
    template <typename T>
    requires std::is_integral_v<T>
    void FmtInteger(T x, const QXFormatSpec& spec)
    {
        if constexpr (std::is_signed_v<T>) {
            FmtIntNumber(fmtimpl::IntNumber{static_cast<int64_t>(x), sizeof(T), true}, spec);
        } else {
            FmtIntNumber(fmtimpl::IntNumber{static_cast<int64_t>(static_cast<uint64_t>(x)), sizeof(T), false}, spec);
        }
    }

    // The address as an unsigned 8-byte integer.
    void FmtPointer(const void* p, const QXFormatSpec& spec)
    {
        FmtIntNumber(fmtimpl::UIntNumber(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))), spec);
    }

protected:
    QXFormatterBase() = default;
    ~QXFormatterBase() = default;
};

} // namespace quarnix
