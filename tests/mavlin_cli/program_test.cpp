// Runs the built program and checks what the user sees: standard output, standard error
// and the exit code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "help_text.h"
#include "inc/tellura_api.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXFormatter.h"
#include "run_program.h"

namespace {

// The exit code the shell sees for a status: its low byte.
int ExitCodeOf(QXSTATUS st)
{
    // A parent process gets only eight bits of an exit status, so a status of 0x1234 would arrive
    // as 0x34, which is 52.
    return static_cast<int>(st & 0xFFu);
}

std::string VersionLine()
{
    // The major version is in the upper 16 bits and the minor in the lower 16: 0x00020014 prints
    // as 2.20, and a minor of 5 would print as 05. The number comes from the library this test
    // runs with, so the expected line follows that library.
    const uint32_t v = ZMT_GetApiVersion();
    return quarnix::QXStdStringFormat("Tellura library API Version {}.{:02}.\n", static_cast<uint16_t>(v >> 16),
                                      static_cast<uint16_t>(v & 0xFFFF));
}

// Must stay above kErrorCases, whose entries append it while they are initialised; within one
// source file that happens in order of definition.
const std::string kUsageHint = "For usage information, run mavlin help.\n";

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and yields no extra element after a final one: "a\n\n" gives "a"
    // and "". A last line without its newline looks the same as one with it, so callers that care
    // must check the end of the text themselves.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(MavlinProgram, ApiVersionLineShowsTwoDigitMinor)
{
    // The library in use serves 2.20 or a later minor version; the minor has at least two digits.
    const std::string line = VersionLine();
    const std::string prefix = "Tellura library API Version 2.";
    // Asserted, because the cut below counts from the end of the prefix and makes sense only if it
    // is there.
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // The 2 takes off the closing ".\n", so "2.20.\n" leaves "20".
    const std::string minor = line.substr(prefix.size(), line.size() - prefix.size() - 2);
    EXPECT_GE(minor.size(), 2u) << line;
    EXPECT_EQ(minor.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), ".\n");
}

TEST(MavlinProgram, VersionLineShapeIsRecognised)
{
    // Two valid stamps, the second with the day padded by a space. Each line after them breaks one
    // thing: the month name, the closing bracket, the version number and the width of the hour.
    EXPECT_TRUE(IsVersionLine("mavlin v1.16.0 (Dec 14 2026 06:10:46)"));
    EXPECT_TRUE(IsVersionLine("mavlin v1.16.0 (Jan  1 2027 23:59:59)"));
    EXPECT_FALSE(IsVersionLine("mavlin v1.16.0 (Dez 14 2026 06:10:46)"));
    EXPECT_FALSE(IsVersionLine("mavlin v1.16.0 (Dec 14 2026 06:10:46"));
    EXPECT_FALSE(IsVersionLine("mavlin v1.16.00 (Dec 14 2026 06:10:46)"));
    EXPECT_FALSE(IsVersionLine("mavlin v1.16.0 (Dec 14 2026 6:10:46)"));
}

TEST(MavlinProgram, HelpTextForEveryWayOfAskingForIt)
{
    // A help option wins wherever it stands and whatever the command word is, even "HELP", which
    // is an invalid command without it. Extra words, other options and verbose mode must not
    // change the output.
    const std::vector<std::vector<std::string>> commandLines = {
        {"help"},
        {"-h"},
        {"--help"},
        {"pcap", "-h"},
        {"pcap", "-h", "capture"},
        {"-h", "HELP", "file", "more"},
        {"help", "-v"},
        {"ts2av", "x.ts", "-fbs", "5", "-h"},
    };
    for (const auto& args : commandLines) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const ProgramResult r = RunProgram(MAVLIN_EXE, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = SplitLines(r.out);
        const std::vector<std::string>& help = ExpectedHelpLines();
        // One version line plus 56 help lines makes 57. Asserted, because the loop reads lines[1 +
        // i] for every help line.
        ASSERT_EQ(lines.size(), 1 + help.size()) << r.out;
        // SplitLines took the newline off, so it is added again for the comparison.
        EXPECT_EQ(lines[0] + "\n", VersionLine()); // the version line comes first
        for (size_t i = 0; i < help.size(); ++i) {
            SCOPED_TRACE("help line " + std::to_string(i + 1));
            if (i == 1) {
                EXPECT_TRUE(IsVersionLine(lines[1 + i])) << lines[1 + i];
            } else {
                EXPECT_EQ(lines[1 + i], help[i]);
            }
        }
        // SplitLines cannot tell whether the last line was ended, so that is checked on the raw
        // output.
        EXPECT_EQ(r.out.back(), '\n');
    }
}

// The expected error text is a std::string because most of it is put together with kUsageHint at
// start-up.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string err; // complete standard error
    QXSTATUS status;
};

// Each case expects one line naming the problem, then the usage hint. Errors found while parsing
// begin with "mavlin:" and come before any look at the command word, so "help -x -h" fails on -x.
// An option that needs a value takes the next word whatever it is: "-d -v" complains about the
// value -v. Without a command word the name in the message is simply empty.
const ErrorCase kErrorCases[] = {
    {"no arguments", {}, "Invalid command .\n" + kUsageHint, QXSTATUS_INVALID_COMMAND},
    {"upper-case command word", {"HELP"}, "Invalid command HELP.\n" + kUsageHint, QXSTATUS_INVALID_COMMAND},
    {"unknown command word", {"capture", "file"}, "Invalid command capture.\n" + kUsageHint, QXSTATUS_INVALID_COMMAND},
    {"verbose does not change the error",
     {"-v", "nope"},
     "Invalid command nope.\n" + kUsageHint,
     QXSTATUS_INVALID_COMMAND},
    {"only options", {"-l", "-fbs", "10"}, "Invalid command .\n" + kUsageHint, QXSTATUS_INVALID_COMMAND},
    {"unknown option", {"-x"}, "mavlin: Unknown option -x.\n" + kUsageHint, QXSTATUS_UNKNOWN_OPTION},
    {"unknown option wins over help",
     {"help", "-x", "-h"},
     "mavlin: Unknown option -x.\n" + kUsageHint,
     QXSTATUS_UNKNOWN_OPTION},
    {"long form of a short-only name",
     {"pcap", "--fbs", "10"},
     "mavlin: Unknown option --fbs.\n" + kUsageHint,
     QXSTATUS_UNKNOWN_OPTION},
    {"single dash long name", {"-help"}, "mavlin: Unknown option -help.\n" + kUsageHint, QXSTATUS_UNKNOWN_OPTION},
    {"missing value at the end",
     {"pcap", "-fbs"},
     "mavlin: Missing value for option -fbs.\n" + kUsageHint,
     QXSTATUS_MISSING_VALUE},
    {"index needs a value",
     {"playpcap", "f", "-i"},
     "mavlin: Missing value for option -i.\n" + kUsageHint,
     QXSTATUS_MISSING_VALUE},
    {"missing long value",
     {"av2rtp", "host", "--port_number"},
     "mavlin: Missing value for option --port_number.\n" + kUsageHint,
     QXSTATUS_MISSING_VALUE},
    {"number that is not one",
     {"pcap", "f", "-fbs", "many"},
     "mavlin: Invalid value many for option -fbs.\n" + kUsageHint,
     QXSTATUS_INVALID_FORMAT},
    {"option taken as a value",
     {"-d", "-v"},
     "mavlin: Invalid value -v for option -d.\n" + kUsageHint,
     QXSTATUS_INVALID_FORMAT},
};

TEST(MavlinProgram, CommandLineErrors)
{
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = RunProgram(MAVLIN_EXE, c.args);
        // The version line goes to standard output even when the run fails, and nothing else may
        // follow it there.
        EXPECT_EQ(r.out, VersionLine());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, ExitCodeOf(c.status));
    }
}

TEST(MavlinProgram, IncompatibleLibraryStopsEverything)
{
    // A valid command, a parse error and no command at all must end alike, which shows that the
    // library check comes before the command line matters.
    const std::vector<std::vector<std::string>> commandLines = {{"help"}, {"-x"}, {}};
    for (const auto& args : commandLines) {
        SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
        const ProgramResult r = RunProgram(MAVLIN_EXE, args,
                                           {std::string("LD_PRELOAD=") + INCOMPATIBLE_API_LIB,
                                            // The sanitizer runtime wants to be loaded first; a
                                            // preloaded stand-in is fine here.
                                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
        // Not even the version line is printed.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "The DLL is incompatible with this application.\n");
        EXPECT_EQ(r.exitCode, 255); // main returns -1
    }
}

} // namespace
