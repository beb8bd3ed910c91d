// Digit writer and the out-of-line argument actions.
#include "libqxtb/QXFormatters.h"

#include <cstring>

namespace quarnix {

namespace fmtimpl {

namespace {

// Two characters for each value from 0 to 99, so the pair for r starts at offset 2 * r: 42 is read
// from offset 84.
constexpr char cDigitPairs[] = "00010203040506070809"
                               "10111213141516171819"
                               "20212223242526272829"
                               "30313233343536373839"
                               "40414243444546474849"
                               "50515253545556575859"
                               "60616263646566676869"
                               "70717273747576777879"
                               "80818283848586878889"
                               "90919293949596979899";

} // namespace

// Fills out.buf from its end towards its start, because division yields the lowest digit first;
// nothing has to be reversed afterwards. out.begin points into out.buf, so it is valid only as
// long as out itself, and no NUL is written: readers must go by out.len.
void FormatIntDigits(const IntNumber& n, const QXFormatSpec& spec, IntDigits& out)
{
    char* const end = out.buf + sizeof(out.buf);
    char* p = end;
    size_t signLen = 0;

    if (spec.HasFlag(QXFormatSpec::HEX)) {
        const char* digits = spec.HasFlag(QXFormatSpec::UCASE) ? "0123456789ABCDEF" : "0123456789abcdef";
        const unsigned bytes = (n.size >= 1 && n.size <= 8) ? n.size : 8;
        uint64_t v = static_cast<uint64_t>(n.value);
        // Eight bytes need no mask, and shifting a 64-bit value by 64 would be undefined. For a
        // one-byte -1 the sign-extended value is cut to 0xff.
        if (bytes < 8) {
            v &= (uint64_t{1} << (bytes * 8)) - 1; // a negative value shows its two's complement
        }
        const char sep = spec.mGroupingCharacter;
        const unsigned group = sep == 0 ? 0 : (spec.HasFlag(QXFormatSpec::GROUP8DIGITS) ? 8 : 4);
        unsigned count = 0;
        // The body runs at least once, so zero still gives one digit.
        do {
            if (group != 0 && count != 0 && count % group == 0) {
                *--p = sep;
            }
            *--p = digits[v & 0xF];
            v >>= 4;
            ++count;
        } while (v != 0);
        if (spec.HasFlag(QXFormatSpec::AUTOZEROFILL)) {
            // count carries on from the digit loop, which keeps the separators aligned across the
            // zeros: a 4-byte 0x1234 with groups of four becomes 0000'1234 when the separator is
            // an apostrophe.
            while (count < 2 * bytes) {
                if (group != 0 && count % group == 0) {
                    *--p = sep;
                }
                *--p = '0';
                ++count;
            }
        }
        if (spec.HasFlag(QXFormatSpec::NUMBERPFX)) {
            *--p = 'x';
            *--p = '0';
        }
    } else {
        const bool negative = n.isSigned && n.value < 0;
        // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude does
        // not fit in the signed type.
        uint64_t v = negative ? uint64_t{0} - static_cast<uint64_t>(n.value) : static_cast<uint64_t>(n.value);
        const char sep = spec.mGroupingCharacter;
        if (sep == 0) {
            // Takes two digits per division: 12345 stores 45, then 23, and leaves 1 for the
            // single-digit branch below, so no leading zero appears.
            while (v >= 100) {
                const unsigned r = static_cast<unsigned>(v % 100);
                v /= 100;
                p -= 2;
                memcpy(p, cDigitPairs + 2 * r, 2);
            }
            if (v >= 10) {
                p -= 2;
                memcpy(p, cDigitPairs + 2 * v, 2);
            } else {
                *--p = static_cast<char>('0' + v);
            }
        } else {
            unsigned count = 0;
            do {
                if (count != 0 && count % 3 == 0) {
                    *--p = sep;
                }
                *--p = static_cast<char>('0' + v % 10);
                v /= 10;
                ++count;
            } while (v != 0);
        }
        if (negative) {
            *--p = '-';
            signLen = 1;
        } else if (spec.mSignCharacter == '+' || spec.mSignCharacter == ' ') {
            *--p = spec.mSignCharacter;
            signLen = 1;
        }
    }
    out.begin = p;
    out.len = static_cast<size_t>(end - p);
    out.signLen = signLen;
}

} // namespace fmtimpl

void QXFormatterBase::FmtIntNumber(const fmtimpl::IntNumber& n, const QXFormatSpec& spec)
{
    if (!spec.HasFlag(QXFormatSpec::CHARACTER)) {
        FmtIntNumberImpl(n, spec);
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(n.value & 0xFF);
    char text[4] = {'?', 0, 0, 0};
    // A zero byte would end the string at once, so it is spelled out; the four copied bytes
    // include the terminator.
    if (byte == 0) {
        memcpy(text, "NUL", 4);
    } else if (byte >= 32 && byte <= 127) {
        text[0] = static_cast<char>(byte);
    }
    FmtString(text, spec);
}

int QXArgFormatter<QXFormatArgQXStatus>::FormatArgument(const QXFormatArgQXStatus& v, QXFormatterContext& ctx)
{
    const QXSTATUS st = static_cast<QXSTATUS>(v);
    // Only the number gets the field's spec; the parenthesised text is put out as it is, so width
    // and fill do not cover it. The 32-bit type makes the default zero fill eight digits long.
    ctx.fmt.FmtIntNumber(fmtimpl::UIntNumber(static_cast<uint32_t>(st)), ctx.fs);
    ctx.fmt.PutCharacter('(');
    // An error number without a name in the table still tells the user what went wrong.
    const char* errnoSymbol = nullptr;
    const char* description = nullptr;
    if (QXErrnoStatusText(st, errnoSymbol, description)) {
        ctx.fmt.PutString("QXSTATUS_LINUX_");
        ctx.fmt.PutString(errnoSymbol);
        ctx.fmt.PutString(": ");
        ctx.fmt.PutString(description);
    } else {
        ctx.fmt.PutString(QXStringForStatusCode(st));
    }
    ctx.fmt.PutCharacter(')');
    return 0;
}

int QXArgFormatter<const QXFormatArgChar*>::FormatArgument(const QXFormatArgChar* v, QXFormatterContext& ctx)
{
    const char* s = reinterpret_cast<const char*>(v);
    ctx.fmt.FmtString(s, ctx.fs);
    // A null pointer is still handed to FmtString first; the non-zero result then reports the
    // failure to the caller of the action.
    return s != nullptr ? 0 : 1;
}

int QXArgFormatter<std::string>::FormatArgument(const std::string& v, QXFormatterContext& ctx)
{
    ctx.fmt.FmtString(v.c_str(), ctx.fs);
    return 0;
}

} // namespace quarnix
