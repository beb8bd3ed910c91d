// The "{}" formatter: writes into a caller-provided character range, never past its end, and
// always counts the full length the output needs. Errors in a format string are reported on
// the debug output and never fail the caller.
//
//   char buf[64];
//   quarnix::QXFormatterT<char> f(buf, sizeof(buf));
//   size_t len = f.Format("{} bytes, st={}", n, qxfmt::AsStatus(st));
//
// Field syntax: {[index][:[[fill]align][sign][#][0][width][,|_][.precision][type]]}
// align is < > ^ =, type one of x X d n c s (e f g E F G accepted without effect).
#pragma once

#include <cstddef>
#include <string>

#include "libqxtb/QXFormatterBase.h"
#include "libqxtb/QXFormatters.h"

namespace quarnix {

template <typename CharT>
class QXFormatterImplT;

// Implements the output operations over a StringBufferRangeData<char>.
template <>
class QXFormatterImplT<char> : public QXFormatterBase {
public:
    void FmtString(const char* s, const QXFormatSpec& spec) final;
    void PutString(const char* s) final;
    void PutCharacter(char c) final { mBufRange.Put(c); }
    void FmtIntNumberImpl(const fmtimpl::IntNumber& n, const QXFormatSpec& spec) final;

    // Full length produced so far (including what did not fit).
    size_t Length() const { return mBufRange.mCurLen; }
    // Next place to write (null for a counting-only range).
    char* WritePtr() const { return mBufRange.mCurWritePtr; }

protected:
    QXFormatterImplT() = default;
    ~QXFormatterImplT() = default;

    fmtimpl::StringBufferRangeData<char> mBufRange;
};

template <typename CharT>
class QXFormatterT;

// The formatter with its format-string interpreter. Belongs to one thread; allocates nothing.
template <>
class QXFormatterT<char> : public QXFormatterImplT<char> {
public:
    // Counting only: nothing is stored, the returned lengths tell what would be needed.
    QXFormatterT() { mBufRange.Attach(static_cast<char*>(nullptr), size_t{0}); }
    // Writes into buf[0 .. size-2] and keeps buf[size-1] for the NUL; counting only when
    // buf is null or size is 0.
    QXFormatterT(char* buf, size_t size) { mBufRange.Attach(buf, size); }
    // Writes into [first, last) and keeps *last for the NUL; counting only when first is
    // null or lies past last.
    QXFormatterT(char* first, char* last) { mBufRange.Attach(first, last); }

    QXFormatterT(const QXFormatterT&) = delete;
    QXFormatterT& operator=(const QXFormatterT&) = delete;

    // Formats args by fmt. Returns the full length of the output produced by this formatter
    // so far (successive calls append), whether or not it fitted.
    template <typename... Args>
    size_t Format(const char* fmt, const Args&... args)
    {
        if constexpr (sizeof...(Args) == 0) {
            return FormatArgs(fmt, nullptr, 0);
        } else {
            const fmtimpl::ArgumentHolder holders[] = {fmtimpl::MakeArgumentHolder(args)...};
            return FormatArgs(fmt, holders, sizeof...(Args));
        }
    }

    // Interprets fmt with count arguments, writes a NUL at the write pointer (if any) and
    // returns the full length produced so far.
    size_t FormatArgs(const char* fmt, const fmtimpl::ArgumentHolder* args, size_t count);
};

using QXFormatter = QXFormatterT<char>;

// The formatted text as a std::string. Formats twice (once to count, once to write), so the
// diagnostics of a bad format string appear twice. Allocates once, for the result.
template <typename CharT = char, typename... Args>
std::basic_string<CharT> QXStdStringFormat(const CharT* fmt, const Args&... args)
{
    static_assert(std::is_same_v<CharT, char>, "only narrow characters are supported");
    std::string result;
    QXFormatterT<char> counter;
    const size_t len = counter.Format(fmt, args...);
    if (len == 0) {
        return result;
    }
    result.resize(len);
    QXFormatterT<char> writer(result.data(), result.data() + len);
    writer.Format(fmt, args...);
    return result;
}

} // namespace quarnix
