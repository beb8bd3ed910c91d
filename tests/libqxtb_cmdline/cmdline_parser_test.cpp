/*
 * Runs the command line parser on whole command lines and checks the status, the exact error text,
 * the bound variables and the leftover arguments. A test first binds variables with the Define
 * calls, then parses, and finally looks at what was written where. Error text goes through a
 * printer callback into globals, which the fixture clears before each test and loops clear again
 * for each row. Definition mistakes take another route, through the logger. The last test repeats
 * the main path with wide characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libqxtb/CmdLine/QXCmdLineParser.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using quarnix::QXCmdLineParser;
using quarnix::QXStringVectorCHAR;
using Opt = QXCmdLineParser::OptionDesc;
using Arg = QXCmdLineParser::ArgumentDesc;

// Global because the printer is a plain function without state of its own. It outlives a test, so
// it has to be cleared before a new comparison.
std::string gPrinted;
// Counts calls, which the collected text alone cannot show: two messages might have arrived in one
// call.
int gPrintCalls = 0;

// Appends instead of replacing, so several messages from one parse can be compared in order.
void CapturePrint(const char* text)
{
    gPrinted += text;
    ++gPrintCalls;
}

// The variables a typical program binds, with recognisable starting values.
struct Targets {
    // "unset" differs from the words on the test command lines, so a variable that was not written
    // can be told from one that was.
    std::string command = "unset";
    bool commandPresent = true;
    bool help = false;
    bool verbose = false;
    std::string mac = "unset";
    // A nonzero start value shows that neither defining the option nor a failed conversion resets
    // it.
    unsigned int fbs = 20000;
    unsigned int uid = 0;
    bool uidPresent = true; // the definition must clear it
};

// Binds the members of t to the parser, which writes to them during parsing, so t has to live
// until the last parse is done. Only one positional argument is defined; a second one on the
// command line is therefore surplus. uid is the only option here with a presence flag.
void DefineStandard(QXCmdLineParser& parser, Targets& t)
{
    parser.DefineArgument(t.command, Arg{false}, &t.commandPresent);
    parser.DefineOption(t.help, Opt{"h", "help", false}, nullptr);
    parser.DefineOption(t.verbose, Opt{"v", "verbose", false}, nullptr);
    parser.DefineOptionWithValue(t.mac, Opt{"m", "mac_address", false}, nullptr);
    parser.DefineOptionWithValue(t.fbs, Opt{"fbs", "frame_buffer_size", false}, nullptr);
    parser.DefineOptionWithValue(t.uid, Opt{"u", "unique_id", false}, &t.uidPresent);
}

// Puts a program path in front, as main would receive it, so the tables list only the real
// arguments. The vector is taken by value, which keeps the insertion out of the table. No null
// pointer ends the array, so the count alone limits the parser. The path differs from the name
// given to the constructor, and the messages show that the latter is used.
QXSTATUS Parse(QXCmdLineParser& parser, std::vector<const char*> args)
{
    args.insert(args.begin(), "/usr/bin/prog");
    return parser.ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// The captured text and call count are shared by the tests, so they are reset before each one
// runs.
class CmdLineParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrinted.clear();
        gPrintCalls = 0;
    }
};

struct ParseCase {
    const char* name;
    // Arguments after the program path, which Parse adds.
    std::vector<const char*> args;
    QXSTATUS status;
    const char* printed; // exact error output
    // Expected targets afterwards.
    const char* command;
    bool help;
    bool verbose;
    const char* mac;
    unsigned int fbs;
    unsigned int uid;
    bool uidPresent;
    // Positional arguments after the first, in the order given; the first one goes to the command.
    std::vector<std::string> rest;
};

// Numbers may be decimal or 0x hex: 0x100 is 256, while 010 is 10 and not octal 8. The text -1
// wraps to 0xFFFFFFFF. A dash followed by a digit makes a positional argument, as do a lone dash
// and a double dash. An option that needs a value takes the next word whatever it looks like, so
// -m -v stores "-v" and leaves verbose off, while -fbs -v fails in the number conversion. A single
// dash is matched with short names only and a double dash with long names only.
const ParseCase kParseCases[] = {
    {"nothing after the program path", {}, QXSTATUS_SUCCESS, "", "unset", false, false, "unset", 20000, 0, false, {}},
    {"command word only", {"pcap"}, QXSTATUS_SUCCESS, "", "pcap", false, false, "unset", 20000, 0, false, {}},
    {"command and further arguments",
     {"pcap", "cap", "more"},
     QXSTATUS_SUCCESS,
     "",
     "pcap",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {"cap", "more"}},
    {"options and arguments mixed",
     {"-v", "ts2av", "-fbs", "0x100", "file.ts", "-u", "7"},
     QXSTATUS_SUCCESS,
     "",
     "ts2av",
     false,
     true,
     "unset",
     256,
     7,
     true,
     {"file.ts"}},
    {"long names",
     {"--help", "--mac_address", "112233445566", "--frame_buffer_size", "010"},
     QXSTATUS_SUCCESS,
     "",
     "unset",
     true,
     false,
     "112233445566",
     10,
     0,
     false,
     {}},
    {"repeated option keeps the last value",
     {"-fbs", "1", "-fbs", "2", "--frame_buffer_size", "3"},
     QXSTATUS_SUCCESS,
     "",
     "unset",
     false,
     false,
     "unset",
     3,
     0,
     false,
     {}},
    {"value option takes an option-like value",
     {"-m", "-v"},
     QXSTATUS_SUCCESS,
     "",
     "unset",
     false,
     false,
     "-v",
     20000,
     0,
     false,
     {}},
    {"negative number is a positional argument",
     {"-5"},
     QXSTATUS_SUCCESS,
     "",
     "-5",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"lone dash, double dash and --5 are positional",
     {"x", "-", "--", "--5"},
     QXSTATUS_SUCCESS,
     "",
     "x",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {"-", "--", "--5"}},
    {"value of a number option may be negative text",
     {"-u", "-1"},
     QXSTATUS_SUCCESS,
     "",
     "unset",
     false,
     false,
     "unset",
     20000,
     0xFFFFFFFFu,
     true,
     {}},
    {"unknown short option",
     {"-x"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option -x.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"single dash with a long name is unknown",
     {"-help"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option -help.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"double dash with a short name is unknown",
     {"--fbs", "5"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option --fbs.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"no abbreviations",
     {"--verb"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option --verb.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"names are case-sensitive",
     {"-V"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option -V.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"no bundling of switches",
     {"-hv"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option -hv.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"no equals-sign values",
     {"--frame_buffer_size=5"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option --frame_buffer_size=5.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"value option at the end",
     {"pcap", "-fbs"},
     QXSTATUS_MISSING_VALUE,
     "prog: Missing value for option -fbs.\n",
     "pcap",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"missing value names the option as typed",
     {"--unique_id"},
     QXSTATUS_MISSING_VALUE,
     "prog: Missing value for option --unique_id.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"number option given another option",
     {"-fbs", "-v"},
     QXSTATUS_INVALID_FORMAT,
     "prog: Invalid value -v for option -fbs.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"number option given an empty value",
     {"-u", ""},
     QXSTATUS_INVALID_FORMAT,
     "prog: Invalid value  for option -u.\n",
     "unset",
     false,
     false,
     "unset",
     20000,
     0,
     false,
     {}},
    {"values before an error stay",
     {"-v", "cmd", "-fbs", "12", "-x", "-fbs", "13"},
     QXSTATUS_UNKNOWN_OPTION,
     "prog: Unknown option -x.\n",
     "cmd",
     false,
     true,
     "unset",
     12,
     0,
     false,
     {}},
};

TEST_F(CmdLineParserTest, TableOfCommandLines)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        gPrinted.clear();
        // New targets and a new parser for each row, because values written by one parse would
        // otherwise carry over to the next.
        Targets t;
        QXStringVectorCHAR rest;
        QXCmdLineParser parser("prog", &rest, &CapturePrint);
        DefineStandard(parser, t);
        EXPECT_FALSE(t.uidPresent); // cleared at definition
        EXPECT_EQ(Parse(parser, c.args), c.status);
        // An exact comparison, so rows that succeed also prove that nothing was printed.
        EXPECT_EQ(gPrinted, c.printed);
        EXPECT_EQ(t.command, c.command);
        EXPECT_EQ(t.help, c.help);
        EXPECT_EQ(t.verbose, c.verbose);
        EXPECT_EQ(t.mac, c.mac);
        // In the error rows this shows how far parsing got: with -fbs 12, -x, -fbs 13 the value
        // stays 12, because the unknown option ends the parse.
        EXPECT_EQ(t.fbs, c.fbs);
        EXPECT_EQ(t.uid, c.uid);
        EXPECT_EQ(t.uidPresent, c.uidPresent);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST_F(CmdLineParserTest, ArgumentPresenceFlagIsOnlyEverSet)
{
    Targets t;
    // Cleared by hand, since defining an argument does not do it. Only then does a true flag after
    // parsing prove that the argument was seen.
    t.commandPresent = false;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    DefineStandard(parser, t);
    EXPECT_FALSE(t.commandPresent);
    EXPECT_EQ(Parse(parser, {"help"}), QXSTATUS_SUCCESS);
    EXPECT_TRUE(t.commandPresent);

    Targets u; // starts true: defining an argument leaves its flag alone
    QXCmdLineParser parser2("prog", nullptr, &CapturePrint);
    DefineStandard(parser2, u);
    EXPECT_TRUE(u.commandPresent);
}

TEST_F(CmdLineParserTest, EmptyArgumentVectorFailsSilently)
{
    Targets t;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    DefineStandard(parser, t);
    // A count of 0 has to be caught before the array is touched, since the pointer is null here.
    EXPECT_EQ(parser.ParseCommandLine(0, nullptr), QXSTATUS_FAILED);
    const char* const none[] = {nullptr};
    // The same count with a valid pointer, so the failure comes from the count and not from the
    // null array.
    EXPECT_EQ(parser.ParseCommandLine(0, none), QXSTATUS_FAILED);
    EXPECT_EQ(gPrintCalls, 0);
}

TEST_F(CmdLineParserTest, SurplusArgumentWithNowhereToGo)
{
    struct Case {
        const char* name;
        bool ignoreExtra;
        QXSTATUS status;
        const char* printed;
    };
    const Case cases[] = {
        {"rejected", false, QXSTATUS_PARAMETER_REJECTED, "prog: Unexpected argument two.\n"},
        {"ignored", true, QXSTATUS_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gPrinted.clear();
        Targets t;
        // With no list for the remaining arguments, a second positional word has nowhere to go.
        QXCmdLineParser parser("prog", nullptr, &CapturePrint);
        parser.SetIgnoreExtraArguments(c.ignoreExtra);
        DefineStandard(parser, t);
        // The -v comes after the surplus word and serves as a probe: verbose is set only if
        // parsing went on.
        EXPECT_EQ(Parse(parser, {"one", "two", "-v"}), c.status);
        EXPECT_EQ(gPrinted, c.printed);
        EXPECT_EQ(t.command, "one");
        EXPECT_EQ(t.verbose, c.ignoreExtra); // parsing stops at the rejected argument
    }
}

TEST_F(CmdLineParserTest, IgnoredUnknownOptionsAreReportedAndSkipped)
{
    Targets t;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    // Turns the error into a notice: the option is still printed, but parsing goes on and ends in
    // success.
    parser.SetIgnoreUnknownOptions(true);
    DefineStandard(parser, t);
    // The unknown option takes no value: "5" becomes the command word.
    EXPECT_EQ(Parse(parser, {"-x", "5", "--what", "-v"}), QXSTATUS_SUCCESS);
    EXPECT_EQ(gPrinted, "prog: Ignoring unknown option -x.\nprog: Ignoring unknown option --what.\n");
    // One call per message, each with its own prefix and line end.
    EXPECT_EQ(gPrintCalls, 2);
    EXPECT_EQ(t.command, "5");
    EXPECT_TRUE(t.verbose);
}

TEST_F(CmdLineParserTest, EmptyProgramNameGivesNoPrefix)
{
    // The cast is needed because the loop's list takes its element type from its elements, and a
    // bare nullptr would not match the string literal.
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name == nullptr ? "null" : "empty");
        gPrinted.clear();
        Targets t;
        QXCmdLineParser parser(name, nullptr, &CapturePrint);
        DefineStandard(parser, t);
        EXPECT_EQ(Parse(parser, {"-x"}), QXSTATUS_UNKNOWN_OPTION);
        // The colon and space vanish together with the name.
        EXPECT_EQ(gPrinted, "Unknown option -x.\n");
    }
}

TEST_F(CmdLineParserTest, NullPrinterStillReturnsTheStatus)
{
    Targets t;
    // Without a printer the message is dropped, and the returned status is the only sign of the
    // error.
    QXCmdLineParser parser("prog", nullptr, nullptr);
    DefineStandard(parser, t);
    EXPECT_EQ(Parse(parser, {"-x"}), QXSTATUS_UNKNOWN_OPTION);
}

TEST_F(CmdLineParserTest, RequiredArgumentsAndOptions)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        QXSTATUS status;
        const char* printed;
    };
    // The empty command line breaks both rules at once, and only the argument error is printed,
    // which fixes the order of the two checks. The argument message names nothing, while the
    // option message gives the short name and then the long one in brackets.
    const Case cases[] = {
        {"both given", {"in", "out", "--count", "3"}, QXSTATUS_SUCCESS, ""},
        {"second argument missing", {"in", "-c", "3"}, QXSTATUS_MISSING_ARGUMENT, "prog: Missing argument.\n"},
        {"argument check comes before option check", {}, QXSTATUS_MISSING_ARGUMENT, "prog: Missing argument.\n"},
        {"required option missing",
         {"in", "out"},
         QXSTATUS_MISSING_OPTION,
         "prog: Missing required option c (count).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gPrinted.clear();
        std::string in, out;
        unsigned int count = 0;
        bool optional = false;
        QXCmdLineParser parser("prog", nullptr, &CapturePrint);
        parser.DefineArgument(in, Arg{true}, nullptr);
        parser.DefineArgument(out, Arg{true}, nullptr);
        // Missing in all the rows, which shows that an option not marked as required causes no
        // error.
        parser.DefineOption(optional, Opt{"o", "optional", false}, nullptr);
        // The third member marks the option as required; either of its names satisfies the check,
        // as the first two rows show.
        parser.DefineOptionWithValue(count, Opt{"c", "count", true}, nullptr);
        EXPECT_EQ(Parse(parser, c.args), c.status);
        EXPECT_EQ(gPrinted, c.printed);
    }
}

TEST_F(CmdLineParserTest, PositionalNumberRejectedByItsHandler)
{
    unsigned int number = 99;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    parser.DefineArgument(number, Arg{false}, nullptr);
    // The word is accepted as a positional argument first and fails only when it is converted to a
    // number. The message therefore says "Invalid argument" and mentions no option.
    EXPECT_EQ(Parse(parser, {"abc"}), QXSTATUS_INVALID_FORMAT);
    EXPECT_EQ(gPrinted, "prog: Invalid argument abc.\n");
    // A failed conversion leaves the variable as it was.
    EXPECT_EQ(number, 99u);
}

TEST_F(CmdLineParserTest, OptionWithOnlyOneName)
{
    bool shortOnly = false;
    bool longOnly = false;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    // A name can be left out as a null pointer, as here, or as an empty string, as in the next
    // definition.
    parser.DefineOption(shortOnly, Opt{"s", nullptr, false}, nullptr);
    parser.DefineOption(longOnly, Opt{"", "long", false}, nullptr);
    EXPECT_EQ(Parse(parser, {"-s", "--long"}), QXSTATUS_SUCCESS);
    EXPECT_TRUE(shortOnly);
    EXPECT_TRUE(longOnly);
    // "-long" is neither the short name "s" nor a long form.
    EXPECT_EQ(Parse(parser, {"-long"}), QXSTATUS_UNKNOWN_OPTION);
}

TEST_F(CmdLineParserTest, DefinitionMistakesAreReportedButTheOptionIsKept)
{
    // Has to exist before the definitions, because the mistakes are logged while DefineOption
    // runs, not during parsing.
    LogCapture log(quarnix::logger::Global);
    bool first = false;
    bool second = false;
    bool third = false;
    bool nameless = false;
    QXCmdLineParser parser("prog", nullptr, &CapturePrint);
    parser.DefineOption(first, Opt{"x", "same", false}, nullptr);
    parser.DefineOption(second, Opt{"x", "same", false}, nullptr);
    parser.DefineOption(third, Opt{"y", "same", false}, nullptr);
    parser.DefineOption(nameless, Opt{"", nullptr, false}, nullptr);

    // Three faulty definitions make four entries: the second option repeats both names and is
    // reported twice, long name first, then short. The third repeats only the long name, and the
    // last has no name. The test stops here on another count, since the loop below indexes the
    // entries.
    ASSERT_EQ(log.Entries().size(), 4u);
    const char* const expected[] = {"Long option name same already defined.", "Short option name x already defined.",
                                    "Long option name same already defined.", "At least one name must be given."};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.Entries()[i].level, QXFATAL);
        // Headed by the checking function's signature.
        EXPECT_NE(log.Entries()[i].text.find("QXCmdLineParserT"), std::string::npos) << log.Entries()[i].text;
        EXPECT_TRUE(log.Entries()[i].text.ends_with(std::string(": ") + expected[i])) << log.Entries()[i].text;
    }

    // The first definition in order wins; the duplicates are still there but never reached.
    EXPECT_EQ(Parse(parser, {"-x", "--same", "-y"}), QXSTATUS_SUCCESS);
    EXPECT_TRUE(first);
    // Both of its names belong to the earlier definition, so no spelling reaches it. The third
    // option shares only the long name and is still found through -y.
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
}

// Does without the fixture because the text goes to the real error stream, not into the captured
// globals.
TEST(CmdLineParserDefaultPrinter, WritesTheTextToStandardErrorUnchanged)
{
    std::string command;
    quarnix::QXStringVectorCHAR rest;
    QXCmdLineParser parser("mavlin", &rest, &QXCmdLineParser::DefaultPrintError);
    parser.DefineArgument(command, Arg{false}, nullptr);
    ::testing::internal::CaptureStderr();
    // The parse has to run between starting the capture and fetching the text; fetching also ends
    // the capture and gives the stream back.
    EXPECT_EQ(Parse(parser, {"-x"}), QXSTATUS_UNKNOWN_OPTION);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mavlin: Unknown option -x.\n");
}

// Not cleared by any fixture. It has a single user, so the test below can expect exactly one
// message in it.
std::wstring gPrintedW;

void CapturePrintW(const wchar_t* text)
{
    gPrintedW += text;
}

TEST(CmdLineParserWide, ParsesAndReportsLikeTheNarrowForm)
{
    using WParser = quarnix::QXCmdLineParserT<wchar_t>;
    std::wstring command;
    unsigned int count = 0;
    bool flag = false;
    quarnix::QXStringVectorCHAR rest;
    quarnix::QXStringVectorWCHAR restW;
    WParser parser(L"prog", &rest, &CapturePrintW);
    // The constructor takes the narrow list and this call adds a wide one. Both are filled, so
    // "extra" arrives in each, converted to narrow characters for the first.
    parser.SetRemainingArgumentsW(&restW);
    parser.DefineArgument(command, WParser::ArgumentDesc{false}, nullptr);
    parser.DefineOption(flag, WParser::OptionDesc{L"f", L"flag", false}, nullptr);
    parser.DefineOptionWithValue(count, WParser::OptionDesc{L"c", L"count", false}, nullptr);
    const wchar_t* const argv[] = {L"prog", L"run", L"--flag", L"-c", L"0x20", L"extra"};
    // The count of 6 includes the program name at the front, which is skipped.
    EXPECT_EQ(parser.ParseCommandLine(6, argv), QXSTATUS_SUCCESS);
    EXPECT_EQ(command, L"run");
    EXPECT_TRUE(flag);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(rest, quarnix::QXStringVectorCHAR{"extra"});
    EXPECT_EQ(restW, quarnix::QXStringVectorWCHAR{L"extra"});

    const wchar_t* const bad[] = {L"prog", L"-c"};
    // Parses again with the same parser, now with the value missing after -c. The first parse
    // printed nothing, so the text compared next comes from this call alone.
    EXPECT_EQ(parser.ParseCommandLine(2, bad), QXSTATUS_MISSING_VALUE);
    EXPECT_EQ(gPrintedW, L"prog: Missing value for option -c.\n");
}

} // namespace
