// The format-string interpreter and the output operations over a character range.
#include "libqxtb/QXFormatter.h"

#include <cstring>

#include "libqxrt/qxrt_debug.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

namespace {

// Tests the ASCII values directly, so the result does not depend on the locale: 0x09 to 0x0D are
// tab, line feed, vertical tab, form feed and carriage return.
bool IsBlank(char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsAlign(char c)
{
    return c == '<' || c == '=' || c == '>' || c == '^';
}

// Places fill around a text of len characters: '<' after, '^' half (rounded down) before and
// the rest after, anything else before. '=' puts the fill between the first signLen
// characters and the rest.
void PutAligned(fmtimpl::StringBufferRangeData<char>& out, const char* text, size_t len, size_t signLen,
                const QXFormatSpec& spec)
{
    // Width is a minimum: longer text is written whole, never cut. Returning here also keeps the
    // unsigned subtraction below from wrapping.
    if (spec.mWidth <= len) {
        out.Put(text, len);
        return;
    }
    const size_t pad = spec.mWidth - len;
    const char fill = spec.Fill();
    switch (spec.mAlignCharacter) {
    case '<':
        out.Put(text, len);
        out.PutRepeated(fill, pad);
        break;
    case '^':
        // With pad 5, two fill characters go before the text and three after it.
        out.PutRepeated(fill, pad / 2);
        out.Put(text, len);
        out.PutRepeated(fill, pad - pad / 2);
        break;
    case '=':
        // "-42" with width 6, fill '0' and signLen 1 becomes "-00042": the sign stays in front of
        // the padding.
        out.Put(text, signLen);
        out.PutRepeated(fill, pad);
        out.Put(text + signLen, len - signLen);
        break;
    // Takes '>' and also an alignment that was never set, so unaligned text ends up on the right.
    default:
        out.PutRepeated(fill, pad);
        out.Put(text, len);
        break;
    }
}

} // namespace

namespace fmtimpl {

// Parses what follows the ':' of a field, strictly in the order fill and alignment, sign, '#',
// '0', width, grouping, precision, type. Fields of spec that the text does not mention keep the
// values they came in with, which is how an argument's defaults survive. On return next is where
// the caller resumes: behind the type letter, on a '}' or blank that ended the spec, or on the
// terminating NUL when the text ran out.
FormatSpecError ExtractFormatSpec(const char* text, QXFormatSpec& spec, const char*& next)
{
    const char* s = text;
    next = s;
    if (*s == '\0') {
        return IncompleteSpec;
    }
    // Tested before the fill, so '}' can never be a fill character in first position.
    if (*s == '}') {
        return Success; // an empty spec is no spec
    }
    // fill and alignment
    if (s[1] != '\0' && IsAlign(s[1])) {
        // The second character is examined first, so an alignment character can itself be the
        // fill: "<>8" means fill '<', align right, width 8.
        spec.mFillCharacter = s[0];
        spec.mAlignCharacter = s[1];
        s += 2;
    } else if (IsAlign(s[0])) {
        spec.mAlignCharacter = s[0];
        // An alignment without a fill resets the fill to a blank, replacing one set by the
        // defaults.
        spec.mFillCharacter = ' ';
        s += 1;
    }
    if (*s == '+' || *s == '-' || *s == ' ') {
        spec.mSignCharacter = *s++;
    }
    if (*s == '#') {
        spec.mFlags |= QXFormatSpec::NUMBERPFX;
        ++s;
    }
    if (*s == '0') {
        // A leading zero asks for zeros between sign and digits, but only while no alignment is
        // set. "08x" gives fill '0', alignment '=' and width 8; in "<08" the zero is merely
        // skipped and the fill stays blank.
        if (spec.mAlignCharacter == 0) {
            spec.mFillCharacter = '0';
            spec.mAlignCharacter = '=';
        }
        ++s;
    }
    if (IsDigit(*s)) {
        uint32_t width = 0;
        while (IsDigit(*s)) {
            width = width * 10 + static_cast<uint32_t>(*s - '0');
            ++s;
        }
        spec.mWidth = width;
    }
    if (*s == ',' || *s == '_') {
        spec.mGroupingCharacter = *s++;
    }
    if (*s == '.') {
        ++s;
        while (IsDigit(*s)) {
            ++s;
        }
        // The digits are stepped over and their value is not stored; the flag records only that a
        // precision was given.
        spec.mFlags |= QXFormatSpec::PRECISION;
    }
    const char type = *s;
    switch (type) {
    case 'x':
    case 'X':
        spec.mFlags |= QXFormatSpec::HEX;
        if (type == 'X') {
            spec.mFlags |= QXFormatSpec::UCASE;
        }
        if (spec.HasFlag(QXFormatSpec::NUMBERPFX)) {
            spec.mFlags |= QXFormatSpec::AUTOZEROFILL;
        }
        break;
    case 'd':
    case 'n':
        // Clears a HEX flag that the argument's defaults may have set, so 'd' can force decimal.
        spec.mFlags &= ~static_cast<uint32_t>(QXFormatSpec::HEX);
        break;
    case 'c':
        spec.mFlags |= QXFormatSpec::CHARACTER;
        break;
    case 's':
        spec.mFlags |= QXFormatSpec::STRING;
        break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G':
        break;
    case '\0':
        next = s;
        return IncompleteSpec;
    default:
        if (type == '}' || IsBlank(type)) {
            // The ending character is not consumed: the caller must still see the '}' to close the
            // field.
            next = s;
            return Success;
        }
        // Steps behind the rejected character, which the caller reads back as next[-1] for its
        // message.
        next = s + 1;
        return UnsupportedType;
    }
    next = s + 1;
    return Success;
}

} // namespace fmtimpl

void QXFormatterImplT<char>::FmtString(const char* s, const QXFormatSpec& spec)
{
    if (s == nullptr) {
        PutString("<<nullptr>>");
        return;
    }
    if (spec.mWidth == 0) {
        PutString(s);
        return;
    }
    // A signLen of 0 makes '=' behave like right alignment for strings.
    PutAligned(mBufRange, s, strlen(s), 0, spec);
}

// Null writes nothing here, whereas FmtString shows a visible placeholder for it.
void QXFormatterImplT<char>::PutString(const char* s)
{
    if (s == nullptr) {
        return;
    }
    mBufRange.Put(s, strlen(s));
}

void QXFormatterImplT<char>::FmtIntNumberImpl(const fmtimpl::IntNumber& n, const QXFormatSpec& spec)
{
    fmtimpl::IntDigits digits;
    fmtimpl::FormatIntDigits(n, spec, digits);
    PutAligned(mBufRange, digits.begin, digits.len, digits.signLen, spec);
}

// Walks the format string once, alternating between literal text and replacement fields. Mistakes
// in the format never stop the walk: each is reported through the debug output and the rest is
// still formatted. An argument is written only when the '}' of its field is reached.
size_t QXFormatterT<char>::FormatArgs(const char* fmt, const fmtimpl::ArgumentHolder* args, size_t count)
{
    static const char* const cFunction = __PRETTY_FUNCTION__;
    if (fmt == nullptr) {
        mBufRange.Terminate();
        return mBufRange.mCurLen;
    }
    if (args == nullptr) {
        // With a count of 0, the index < count tests below keep args from being dereferenced.
        count = 0;
    }
    const unsigned nargs = static_cast<unsigned>(count);
    // Every diagnostic is followed by the format string itself.
    auto trailer = [fmt]() { QXOutputDebugString("%s\n", fmt); };

    // Carries over from field to field: "{1} {}" formats arguments 1 and 2, since an explicit
    // index also moves the automatic numbering.
    size_t index = 0;
    size_t used = 0; // highest index used plus one
    bool inField = false;
    bool defaultsApplied = false;
    QXFormatSpec spec{};
    QXFormatterContext ctx{*this, spec};

    const char* p = fmt;
    while (*p != '\0') {
        if (!inField) {
            const char* q = p;
            while (*q != '\0' && *q != '{' && *q != '}') {
                ++q;
            }
            if (q != p) {
                mBufRange.Put(p, static_cast<size_t>(q - p));
                p = q;
                continue;
            }
            if (*p == '{') {
                if (p[1] == '{') {
                    mBufRange.Put('{');
                    p += 2;
                } else {
                    inField = true;
                    // One spec serves all fields, so nothing from the previous field may remain in
                    // it.
                    spec.Clear();
                    defaultsApplied = false;
                    ++p;
                }
            } else if (p[1] == '}') {
                // Doubling works only outside a field. In "{0}}}" the first bracket closes the
                // field and the other two give one '}'.
                mBufRange.Put('}');
                p += 2;
            } else {
                QXOutputDebugString("%s: WARNING: %s: Discarding unexpected closing bracket }. FormatString follows, "
                                    "%u arguments.\n",
                                    QXGetLogModuleName(), cFunction, nargs);
                trailer();
                ++p;
            }
            continue;
        }

        const char c = *p;
        if (IsBlank(c)) {
            ++p;
        } else if (IsDigit(c)) {
            uint32_t n = 0;
            while (IsDigit(*p)) {
                n = n * 10 + static_cast<uint32_t>(*p - '0');
                ++p;
            }
            // An index out of range is reported and dropped; the field then uses the argument that
            // was next in turn.
            if (n < count) {
                index = n;
            } else {
                QXOutputDebugString("%s: ERROR: %s: Index=%u is an invalid index specification. FormatString "
                                    "follows, %u arguments.\n",
                                    QXGetLogModuleName(), cFunction, n, nargs);
                trailer();
            }
        } else if (c == ':') {
            ++p;
            if (index < count && !defaultsApplied) {
                // The call with a null argument fills in the defaults. It has to come before the
                // parsing, so that the text overrides them and not the reverse.
                args[index].mActionFunction(ctx, nullptr);
                defaultsApplied = true;
            }
            const char* next = p;
            const fmtimpl::FormatSpecError err = fmtimpl::ExtractFormatSpec(p, spec, next);
            if (err == fmtimpl::UnsupportedType) {
                QXOutputDebugString("%s: WARNING: %s: Ignoring unsupported format specifier %d. FormatString "
                                    "follows, %u arguments.\n",
                                    QXGetLogModuleName(), cFunction, static_cast<int>(next[-1]), nargs);
                trailer();
            } else if (err == fmtimpl::IncompleteSpec) {
                QXOutputDebugString("%s: ERROR: %s: Incomplete format specification. FormatString follows, %u "
                                    "arguments.\n",
                                    QXGetLogModuleName(), cFunction, nargs);
                trailer();
            }
            // After an incomplete spec this is the terminating NUL, so the loop ends with inField
            // still set and the missing bracket is reported too.
            p = next;
        } else if (c == '}') {
            ++p;
            inField = false;
            if (index < count) {
                // Reached with the defaults still due when the field had no ':', as in "{}".
                if (!defaultsApplied) {
                    args[index].mActionFunction(ctx, nullptr);
                    defaultsApplied = true;
                }
                if (args[index].mActionFunction(ctx, args[index].mArgPtr) != 0) {
                    QXOutputDebugString("%s: ERROR: %s: Conversion of argument %u failed. FormatString follows, "
                                        "%u arguments.\n",
                                        QXGetLogModuleName(), cFunction, static_cast<unsigned>(index), nargs);
                    trailer();
                }
                // Advances even after a failed conversion, so later fields keep their arguments.
                ++index;
                if (index > used) {
                    used = index;
                }
            } else {
                QXOutputDebugString("%s: ERROR: %s: No argument for {} replacement field. FormatString follows, "
                                    "%u arguments.\n",
                                    QXGetLogModuleName(), cFunction, nargs);
                trailer();
            }
        } else {
            QXOutputDebugString("%s: WARNING: %s: Ignoring unexpected character %d within {} replacement field. "
                                "FormatString follows, %u arguments.\n",
                                QXGetLogModuleName(), cFunction, static_cast<int>(c), nargs);
            trailer();
            // Skipping the character guarantees progress through the string.
            ++p;
        }
    }

    mBufRange.Terminate();
    // Compares only the highest index used: "{1}" with two arguments gives used 2 and no message,
    // although argument 0 was not shown.
    if (used < count) {
        QXOutputDebugString("%s: ERROR: %s: More arguments than {} replacement fields. FormatString follows, %u "
                            "arguments.\n",
                            QXGetLogModuleName(), cFunction, nargs);
        trailer();
    }
    // "{0" with one argument ends up here: nothing was written for the field, and the message
    // about surplus arguments appears as well.
    if (inField) {
        QXOutputDebugString("%s: ERROR: %s: Missing closing bracket }. FormatString follows, %u arguments.\n",
                            QXGetLogModuleName(), cFunction, nargs);
        trailer();
    }
    return mBufRange.mCurLen;
}

} // namespace quarnix
