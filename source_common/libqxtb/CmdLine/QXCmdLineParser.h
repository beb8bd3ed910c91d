// Generic command-line parser.
//
// The caller binds each positional argument and each option to a variable of its own,
// then hands over argc/argv; values are converted and stored straight into the bound
// variables, presence flags are set, and surplus positional arguments are collected.
// The first error stops the parse: it is returned as a status and reported as one line of
// text (prefixed with the program name) to the error printer. Values stored before the
// error stay in their targets.
//
// Option syntax: "-short" or "--long", names without abbreviation, bundling or "=value";
// a value option takes the next argument as its value, whatever it looks like.
// "-", "--", "-5" and "--5" are not options but positional arguments.
//
// The parser holds references to the targets, presence flags and the remaining-arguments
// vector: they must outlive it. Build, define and parse once, then drop the parser.
#pragma once

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/CmdLine/QXCmdLineArgs.h"
#include "libqxtb/QXFormatter.h"
#include "libqxtb/QXLogging.h"

namespace quarnix {

template <typename CharT>
class QXCmdLineParserT {
public:
    typedef std::basic_string<CharT> StringT;
    typedef void PrintErrorFunction(const CharT* text);

    // Names are given without dashes; either may be empty (or null), not both.
    struct OptionDesc {
        const CharT* mShortName;
        const CharT* mLongName;
        bool mIsRequired;
    };

    struct ArgumentDesc {
        bool mIsRequired;
    };

    // One defined argument or option.
    class ArgBase {
    public:
        ArgBase(bool isRequired, bool* isArgPresent)
            : mIsRequired(isRequired)
            , mIsPresent(false)
            , mIsArgPresent(isArgPresent)
        { }
        virtual ~ArgBase() = default;
        ArgBase(const ArgBase&) = delete;
        ArgBase& operator=(const ArgBase&) = delete;

        // True for an option that takes the next argument as its value.
        virtual bool HasValue() const { return false; }
        virtual const StringT& GetShortName() const { return sEmptyString; }
        virtual const StringT& GetLongName() const { return sEmptyString; }
        // Stores the value text into the target; a failure status rejects the value.
        [[nodiscard]] virtual QXSTATUS Process(const StringT& value) = 0;

        // Marks the descriptor present and sets the caller's presence flag, if any.
        void SetPresent()
        {
            mIsPresent = true;
            if (mIsArgPresent != nullptr) {
                *mIsArgPresent = true;
            }
        }

        bool mIsRequired;
        bool mIsPresent;
        bool* mIsArgPresent;

        static const StringT sEmptyString;
    };

    template <typename T, QXSTATUS (*Handler)(T&, const StringT&)>
    class ArgT : public ArgBase {
    public:
        ArgT(T& target, bool isRequired, bool* isArgPresent)
            : ArgBase(isRequired, isArgPresent)
            , mTarget(target)
        { }
        [[nodiscard]] QXSTATUS Process(const StringT& value) override { return Handler(mTarget, value); }

        T& mTarget;
    };

    template <typename T, QXSTATUS (*Handler)(T&, const StringT&)>
    class Option : public ArgT<T, Handler> {
    public:
        Option(T& target, const OptionDesc& desc, bool hasValue, bool* isArgPresent)
            : ArgT<T, Handler>(target, desc.mIsRequired, isArgPresent)
            , mShortName(desc.mShortName != nullptr ? desc.mShortName : StringT())
            , mLongName(desc.mLongName != nullptr ? desc.mLongName : StringT())
            , mHasValue(hasValue)
        { }
        bool HasValue() const override { return mHasValue; }
        const StringT& GetShortName() const override { return mShortName; }
        const StringT& GetLongName() const override { return mLongName; }

        StringT mShortName;
        StringT mLongName;
        bool mHasValue;
    };

    template <typename T, QXSTATUS (*Handler)(T&, const StringT&)>
    class Argument : public ArgT<T, Handler> {
    public:
        Argument(T& target, bool isRequired, bool* isArgPresent)
            : ArgT<T, Handler>(target, isRequired, isArgPresent)
        { }
    };

    // programName prefixes every error text ("name: "); empty or null for no prefix.
    // remainingArguments (may be null) receives positional arguments that no defined
    // argument takes. printError (may be null) receives every error text;
    // DefaultPrintError writes it to standard error.
    QXCmdLineParserT(const CharT* programName, QXStringVectorCHAR* remainingArguments, PrintErrorFunction* printError)
        : mRemainingArguments(remainingArguments)
        , mRemainingArgumentsW(nullptr)
        , mProgramName(programName != nullptr ? programName : StringT())
        , mIgnoreUnknownOptions(false)
        , mIgnoreExtraArguments(false)
        , mPrintErrorFunction(printError)
    { }
    QXCmdLineParserT(const QXCmdLineParserT&) = delete;
    QXCmdLineParserT& operator=(const QXCmdLineParserT&) = delete;

    // Writes text to standard error as it is (no newline added) and flushes.
    static void DefaultPrintError(const CharT* text);

    void SetIgnoreUnknownOptions(bool ignore) { mIgnoreUnknownOptions = ignore; }
    void SetIgnoreExtraArguments(bool ignore) { mIgnoreExtraArguments = ignore; }
    // Also collects wide copies of the remaining arguments (null: none).
    void SetRemainingArgumentsW(QXStringVectorWCHAR* remainingArgumentsW)
    {
        mRemainingArgumentsW = remainingArgumentsW;
    }

    // A switch: target becomes true when the option is given.
    // isPresent (may be null) is cleared now and set when the option is given.
    void DefineOption(bool& target, const OptionDesc& desc, bool* isPresent = nullptr)
    {
        CheckOptionDesc(desc);
        if (isPresent != nullptr) {
            *isPresent = false;
        }
        AddDescriptor(mOptionsList,
                      std::make_unique<Option<bool, &ProcessSwitchOption<StringT>>>(target, desc, false, isPresent));
    }

    // An option with a value (T = unsigned int or StringT).
    template <typename T>
    void DefineOptionWithValue(T& target, const OptionDesc& desc, bool* isPresent = nullptr)
    {
        CheckOptionDesc(desc);
        if (isPresent != nullptr) {
            *isPresent = false;
        }
        AddDescriptor(mOptionsList, std::make_unique<Option<T, &QXCmdLineArgHandler<StringT, T>::ProcessValue>>(
                                        target, desc, true, isPresent));
    }

    // A positional argument (T = StringT); arguments are filled in definition order.
    // isPresent (may be null) is set when the argument is given; it is not cleared here.
    template <typename T>
    void DefineArgument(T& target, const ArgumentDesc& desc, bool* isPresent = nullptr)
    {
        AddDescriptor(mArgumentsList, std::make_unique<Argument<T, &QXCmdLineArgHandler<StringT, T>::ProcessValue>>(
                                          target, desc.mIsRequired, isPresent));
    }

    // Parses argv[0..argc-1]; argv[0] is the program path and is skipped.
    // Returns QXSTATUS_SUCCESS or the first error: QXSTATUS_FAILED (no argv[0], nothing
    // printed), QXSTATUS_MISSING_VALUE, QXSTATUS_UNKNOWN_OPTION, a handler's status
    // (QXSTATUS_INVALID_FORMAT for numbers), QXSTATUS_PARAMETER_REJECTED,
    // QXSTATUS_MISSING_ARGUMENT, QXSTATUS_MISSING_OPTION.
    [[nodiscard]] QXSTATUS ParseCommandLine(int argc, const CharT* const* argv)
    {
        std::vector<StringT> args;
        if (argv != nullptr && argc > 0) {
            args.reserve(static_cast<size_t>(argc));
            for (int i = 0; i < argc; ++i) {
                args.emplace_back(argv[i] != nullptr ? argv[i] : StringT());
            }
        }
        return ParseArgs(args);
    }

private:
    typedef std::vector<std::unique_ptr<ArgBase>> ArgList;

    static void AddDescriptor(ArgList& list, std::unique_ptr<ArgBase> desc) { list.push_back(std::move(desc)); }

    // Definition mistakes are programming errors: report them, but keep the option.
    void CheckOptionDesc(const OptionDesc& desc)
    {
        const StringT shortName = desc.mShortName != nullptr ? desc.mShortName : StringT();
        const StringT longName = desc.mLongName != nullptr ? desc.mLongName : StringT();
        if (shortName.empty() && longName.empty()) {
            QXLOG_FN(logger::Global, QXFATAL, "At least one name must be given.");
            return;
        }
        bool longTaken = false;
        bool shortTaken = false;
        for (const auto& option : mOptionsList) {
            longTaken = longTaken || (!longName.empty() && longName == option->GetLongName());
            shortTaken = shortTaken || (!shortName.empty() && shortName == option->GetShortName());
        }
        if (longTaken) {
            QXLOG_FN(logger::Global, QXFATAL, "Long option name {} already defined.", ToNarrow(longName));
        }
        if (shortTaken) {
            QXLOG_FN(logger::Global, QXFATAL, "Short option name {} already defined.", ToNarrow(shortName));
        }
    }

    static bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
    static bool IsLetter(wchar_t c) { return std::iswalpha(static_cast<wint_t>(c)) != 0; }

    static bool IsOptionCandidate(const StringT& arg)
    {
        if (arg.size() < 2 || arg[0] != CharT('-')) {
            return false;
        }
        if (IsLetter(arg[1])) {
            return true;
        }
        return arg[1] == CharT('-') && arg.size() > 2 && IsLetter(arg[2]);
    }

    ArgBase* FindOption(const StringT& arg) const
    {
        const bool isLongForm = arg.size() > 2 && arg[0] == CharT('-') && arg[1] == CharT('-');
        for (const auto& option : mOptionsList) {
            if (isLongForm && !option->GetLongName().empty() &&
                arg.compare(2, StringT::npos, option->GetLongName()) == 0) {
                return option.get();
            }
            if (!option->GetShortName().empty() && arg.compare(1, StringT::npos, option->GetShortName()) == 0) {
                return option.get();
            }
        }
        return nullptr;
    }

    ArgBase* FirstAbsentArgument() const
    {
        for (const auto& argument : mArgumentsList) {
            if (!argument->mIsPresent) {
                return argument.get();
            }
        }
        return nullptr;
    }

    [[nodiscard]] QXSTATUS ParseArgs(const std::vector<StringT>& args)
    {
        if (args.empty()) {
            return QXSTATUS_FAILED;
        }
        for (size_t i = 1; i < args.size(); ++i) {
            const StringT& arg = args[i];
            if (IsOptionCandidate(arg)) {
                ArgBase* option = FindOption(arg);
                if (option == nullptr) {
                    if (!mIgnoreUnknownOptions) {
                        PrintError("Unknown option {}.\n", ToNarrow(arg));
                        return QXSTATUS_UNKNOWN_OPTION;
                    }
                    PrintError("Ignoring unknown option {}.\n", ToNarrow(arg));
                    continue;
                }
                if (option->HasValue()) {
                    if (i + 1 >= args.size()) {
                        PrintError("Missing value for option {}.\n", ToNarrow(arg));
                        return QXSTATUS_MISSING_VALUE;
                    }
                    const StringT& value = args[++i];
                    const QXSTATUS st = option->Process(value);
                    if (st != QXSTATUS_SUCCESS) {
                        PrintError("Invalid value {} for option {}.\n", ToNarrow(value), ToNarrow(arg));
                        return st;
                    }
                } else {
                    (void)option->Process(StringT());
                }
                option->SetPresent();
                continue;
            }

            ArgBase* argument = FirstAbsentArgument();
            if (argument != nullptr) {
                const QXSTATUS st = argument->Process(arg);
                if (st != QXSTATUS_SUCCESS) {
                    PrintError("Invalid argument {}.\n", ToNarrow(arg));
                    return st;
                }
                argument->SetPresent();
                continue;
            }
            if (mRemainingArguments != nullptr || mRemainingArgumentsW != nullptr) {
                if (mRemainingArguments != nullptr) {
                    mRemainingArguments->push_back(ToNarrow(arg));
                }
                if (mRemainingArgumentsW != nullptr) {
                    mRemainingArgumentsW->push_back(ToWide(arg));
                }
                continue;
            }
            if (!mIgnoreExtraArguments) {
                PrintError("Unexpected argument {}.\n", ToNarrow(arg));
                return QXSTATUS_PARAMETER_REJECTED;
            }
        }

        for (const auto& argument : mArgumentsList) {
            if (argument->mIsRequired && !argument->mIsPresent) {
                PrintError("Missing argument.\n");
                return QXSTATUS_MISSING_ARGUMENT;
            }
        }
        for (const auto& option : mOptionsList) {
            if (option->mIsRequired && !option->mIsPresent) {
                PrintError("Missing required option {} ({}).\n", ToNarrow(option->GetShortName()),
                           ToNarrow(option->GetLongName()));
                return QXSTATUS_MISSING_OPTION;
            }
        }
        return QXSTATUS_SUCCESS;
    }

    // Error texts are built narrow; a wide parser widens the finished line for its printer.
    template <typename... Args>
    void PrintError(const char* fmt, const Args&... args) const
    {
        if (mPrintErrorFunction == nullptr) {
            return;
        }
        std::string text;
        if (!mProgramName.empty()) {
            text = ToNarrow(mProgramName);
            text += ": ";
        }
        text += QXStdStringFormat<char>(fmt, args...);
        const StringT out = FromNarrow(text);
        mPrintErrorFunction(out.c_str());
    }

    // Character-wise conversions; the program's own texts are plain ASCII.
    static std::string ToNarrow(const StringT& s)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            return s;
        } else {
            std::string out;
            out.reserve(s.size());
            for (CharT c : s) {
                out.push_back(static_cast<unsigned long>(c) < 0x80 ? static_cast<char>(c) : '?');
            }
            return out;
        }
    }

    static std::wstring ToWide(const StringT& s)
    {
        std::wstring out;
        out.reserve(s.size());
        for (CharT c : s) {
            if constexpr (std::is_same_v<CharT, char>) {
                out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
            } else {
                out.push_back(static_cast<wchar_t>(c));
            }
        }
        return out;
    }

    static StringT FromNarrow(const std::string& s)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            return s;
        } else {
            StringT out;
            out.reserve(s.size());
            for (char c : s) {
                out.push_back(static_cast<CharT>(static_cast<unsigned char>(c)));
            }
            return out;
        }
    }

    ArgList mArgumentsList;
    ArgList mOptionsList;
    QXStringVectorCHAR* mRemainingArguments;
    QXStringVectorWCHAR* mRemainingArgumentsW;
    StringT mProgramName;
    bool mIgnoreUnknownOptions;
    bool mIgnoreExtraArguments;
    PrintErrorFunction* mPrintErrorFunction;
};

template <typename CharT>
const typename QXCmdLineParserT<CharT>::StringT QXCmdLineParserT<CharT>::ArgBase::sEmptyString;

template <>
inline void QXCmdLineParserT<char>::DefaultPrintError(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

template <>
inline void QXCmdLineParserT<wchar_t>::DefaultPrintError(const wchar_t* text)
{
    std::fputws(text, stderr);
    std::fflush(stderr);
}

typedef QXCmdLineParserT<char> QXCmdLineParser;

} // namespace quarnix
