// Per-type formatting of arguments: the traits QXArgFormatter<T>, the wrappers
// qxfmt::AsStr and qxfmt::AsStatus, and the generation of argument holders.
//
// Supported argument types: every integral type; enumerations (as a 4-byte signed value);
// statuses wrapped by qxfmt::AsStatus; text as qxfmt::AsStr(s), std::string or a path type
// (anything with c_str() and IsEmpty(), such as QXStdPath); any other pointer (its address).
// A plain const char* is shown as an address. Any other type does not compile.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXFormatterBase.h"

// Tag type: const QXFormatArgChar* is the argument type that formats as a string.
struct QXFormatArgChar;

// A status code as a formatter argument (renders as code and name).
enum QXFormatArgQXStatus : uint32_t {};

namespace qxfmt {

// s as a string argument (a plain const char* would be shown as an address).
inline const QXFormatArgChar* AsStr(const char* s)
{
    return reinterpret_cast<const QXFormatArgChar*>(s);
}

// st as a status argument: "0xe0000003(QXSTATUS_TIMEOUT)" with the default spec.
constexpr QXFormatArgQXStatus AsStatus(QXSTATUS st)
{
    return static_cast<QXFormatArgQXStatus>(st);
}

} // namespace qxfmt

namespace quarnix {

struct QXFormatArgTypeTraitIntegral { };
struct QXFormatArgTypeTraitEnum { };
struct QXFormatArgTypeTraitPointer { };
struct QXFormatArgTypeTraitUnsupported { };

template <typename T>
struct QXFormatArgTypeTraitOf {
    using type =
        std::conditional_t<std::is_integral_v<T>, QXFormatArgTypeTraitIntegral,
                           std::conditional_t<std::is_enum_v<T>, QXFormatArgTypeTraitEnum,
                                              std::conditional_t<std::is_pointer_v<T>, QXFormatArgTypeTraitPointer,
                                                                 QXFormatArgTypeTraitUnsupported>>>;
};

// Types with a native path text (QXStdPath and the like).
template <typename T>
concept QXFormatArgPathLike = requires(const T& v)
{
    {
        v.c_str()
        } -> std::convertible_to<const char*>;
    v.IsEmpty();
};

template <typename T>
inline constexpr bool QXFormatArgDependentFalse = false;

template <typename T, typename Trait>
struct QXArgFormatterImpl {
    static_assert(!std::is_array_v<T>, "a character array is not a formatter argument: pass text as qxfmt::AsStr(s)");
    static_assert(std::is_array_v<T> || QXFormatArgDependentFalse<T>,
                  "this type has no formatter: pass text as qxfmt::AsStr(s), statuses as qxfmt::AsStatus(st)");
};

template <typename T>
struct QXArgFormatterImpl<T, QXFormatArgTypeTraitIntegral> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const T& v, QXFormatterContext& ctx)
    {
        ctx.fmt.FmtInteger(v, ctx.fs);
        return 0;
    }
};

template <typename T>
struct QXArgFormatterImpl<T, QXFormatArgTypeTraitEnum> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const T& v, QXFormatterContext& ctx)
    {
        ctx.fmt.FmtIntNumber(fmtimpl::SIntNumber(static_cast<int32_t>(v)), ctx.fs);
        return 0;
    }
};

template <typename T>
struct QXArgFormatterImpl<T, QXFormatArgTypeTraitPointer> {
    static void SetFormatSpecDefaults(QXFormatSpec& spec)
    {
        spec.mFlags |=
            QXFormatSpec::HEX | QXFormatSpec::NUMBERPFX | QXFormatSpec::AUTOZEROFILL | QXFormatSpec::GROUP8DIGITS;
        spec.mGroupingCharacter = '\'';
    }
    static int FormatArgument(const T& v, QXFormatterContext& ctx)
    {
        ctx.fmt.FmtPointer(reinterpret_cast<const void*>(v), ctx.fs);
        return 0;
    }
};

// The traits of T; specialise for a type of your own.
template <typename T>
struct QXArgFormatter : QXArgFormatterImpl<T, typename QXFormatArgTypeTraitOf<T>::type> { };

template <>
struct QXArgFormatter<QXFormatArgQXStatus> {
    static void SetFormatSpecDefaults(QXFormatSpec& spec)
    {
        spec.mFlags |= QXFormatSpec::HEX | QXFormatSpec::NUMBERPFX | QXFormatSpec::AUTOZEROFILL;
    }
    static int FormatArgument(const QXFormatArgQXStatus& v, QXFormatterContext& ctx);
};

template <>
struct QXArgFormatter<const QXFormatArgChar*> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const QXFormatArgChar* v, QXFormatterContext& ctx);
};

template <>
struct QXArgFormatter<std::string> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const std::string& v, QXFormatterContext& ctx);
};

template <QXFormatArgPathLike T>
struct QXArgFormatter<T> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const T& v, QXFormatterContext& ctx)
    {
        return QXArgFormatter<const QXFormatArgChar*>::FormatArgument(qxfmt::AsStr(v.c_str()), ctx);
    }
};

namespace fmtimpl {

template <typename T>
int ArgumentAction(QXFormatterContext& ctx, const void* arg)
{
    if (arg == nullptr) {
        QXArgFormatter<T>::SetFormatSpecDefaults(ctx.fs);
        return 0;
    }
    return QXArgFormatter<T>::FormatArgument(*static_cast<const T*>(arg), ctx);
}

template <typename T>
ArgumentHolder MakeArgumentHolder(const T& arg)
{
    return ArgumentHolder{static_cast<const void*>(&arg), &ArgumentAction<std::remove_cv_t<T>>};
}

} // namespace fmtimpl

} // namespace quarnix
