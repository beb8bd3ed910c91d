// The program's command line parsed in-process, and the help text and usage hint as logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help_text.h"
#include "support/LogCapture.h"
#include "mavlin/CmdLine.h"
#include "mavlin/logging.h"

namespace {

using testsupport::LogCapture;

// Takes the vector by value so the program name can go in front without touching the caller's
// list. The error texts in kCases begin with "mavlin:" and not "./mavlin:", so the prefix is not
// argv[0] copied as it stands.
QXSTATUS Parse(CmdLine& cmdLine, std::vector<const char*> args)
{
    args.insert(args.begin(), "./mavlin");
    return cmdLine.ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CmdLine, DefaultsOfAFreshObject)
{
    // These values are repeated elsewhere: kCases expects 20000 and 5000 wherever no option
    // changes them, and the expected help text names both. A changed default must be changed in
    // each of those places.
    const CmdLine c;
    EXPECT_EQ(c.mCommand, "");
    EXPECT_FALSE(c.mShowHelp || c.mVerbose || c.mRewindFile || c.mUniqueIdPresent || c.mReplaceSourceMacAddr ||
                 c.mStartFileIndexPresent);
    EXPECT_TRUE(c.mArgs.empty());
    EXPECT_EQ(c.mMacAddress, "");
    EXPECT_EQ(c.mFriendlyName, "");
    EXPECT_EQ(c.mUniqueId, 0u);
    EXPECT_EQ(c.mDeviceIndex, 0u);
    EXPECT_EQ(c.mPortNumber, 5000u);
    EXPECT_EQ(c.mFrameSize, 1522u);
    EXPECT_EQ(c.mFrameCount, 20000u);
    EXPECT_EQ(c.mMaxFileSizeKB, 0u);
    EXPECT_EQ(c.mMaxFileSizeMB, 0u);
    EXPECT_EQ(c.mVlanTCI, 0u);
    EXPECT_EQ(c.mStartFileIndex, 1u);
}

TEST(CmdLine, CommandWords)
{
    EXPECT_EQ(gCommands.help, "help");
    EXPECT_EQ(gCommands.ts2av, "ts2av");
    EXPECT_EQ(gCommands.av2rtp, "av2rtp");
    EXPECT_EQ(gCommands.pcap, "pcap");
    EXPECT_EQ(gCommands.playpcap, "playpcap");
}

TEST(CmdLine, OptionDefinitionsAreDistinct)
{
    // The capture has to exist before the options are defined, because the check relies on what is
    // logged during DefineCommandLine.
    LogCapture log(quarnix::logger::Global);
    CmdLine c;
    // The parser is given the address of c.mArgs, so c is declared first and therefore destroyed
    // after the parser.
    quarnix::QXCmdLineParser parser("mavlin", &c.mArgs, nullptr);
    c.DefineCommandLine(parser);
    EXPECT_TRUE(log.Entries().empty()); // no duplicate or nameless option was reported
}

TEST(CmdLine, ShortAndLongFormsOfEveryOption)
{
    // Both lists must give the same result although they differ in notation and order. The numbers
    // are written once as hex or zero-padded and once plainly: 0x10 is 16, 0x100 is 256, 0x64 is
    // 100, while 010 is decimal 10 and 03 is 3. In the second list the file names stand between
    // options, which must not change what lands in mArgs.
    const std::vector<std::vector<const char*>> forms = {
        {"ts2av", "a.ts",   "b.ts", "-h",     "-v",  "-l",    "-flsm", "-m",   "112233445566",
         "-n",    "eth9",   "-u",   "0x10",   "-d",  "2",     "-p",    "6000", "-fbs",
         "0x100", "-maxkb", "10",   "-maxmb", "010", "-vtci", "0x64",  "-i",   "3"},
        {"ts2av",
         "--help",
         "a.ts",
         "--verbose",
         "--loop",
         "--force_local_source_mac",
         "--mac_address",
         "112233445566",
         "--friendly_name",
         "eth9",
         "--unique_id",
         "16",
         "b.ts",
         "--device_instance",
         "2",
         "--port_number",
         "6000",
         "--frame_buffer_size",
         "256",
         "--max_file_size_KB",
         "10",
         "--max_file_size_MB",
         "10",
         "--vlan_tci",
         "100",
         "--index",
         "03"},
    };
    for (const auto& args : forms) {
        // Element 3 is "-h" in the first list and "--verbose" in the second, enough to tell which
        // form failed.
        SCOPED_TRACE(args[3]);
        // A new object for each list, so the second cannot pass on values left behind by the
        // first.
        CmdLine c;
        ASSERT_EQ(Parse(c, args), QXSTATUS_SUCCESS);
        EXPECT_EQ(c.mCommand, "help"); // -h turns any command into help
        EXPECT_TRUE(c.mShowHelp);
        EXPECT_TRUE(c.mVerbose);
        EXPECT_TRUE(c.mRewindFile);
        EXPECT_TRUE(c.mReplaceSourceMacAddr);
        // Neither the command word nor the values of options may show up here, and the order of
        // the files is kept.
        EXPECT_EQ(c.mArgs, (std::vector<std::string>{"a.ts", "b.ts"}));
        EXPECT_EQ(c.mMacAddress, "112233445566");
        EXPECT_EQ(c.mFriendlyName, "eth9");
        EXPECT_EQ(c.mUniqueId, 16u);
        EXPECT_TRUE(c.mUniqueIdPresent);
        EXPECT_EQ(c.mDeviceIndex, 2u);
        EXPECT_EQ(c.mPortNumber, 6000u);
        // The value of -fbs is a number of frames and goes to mFrameCount; mFrameSize is a
        // separate field.
        EXPECT_EQ(c.mFrameCount, 256u);
        EXPECT_EQ(c.mMaxFileSizeKB, 10u);
        EXPECT_EQ(c.mMaxFileSizeMB, 10u);
        EXPECT_EQ(c.mVlanTCI, 100u);
        EXPECT_EQ(c.mStartFileIndex, 3u);
        EXPECT_TRUE(c.mStartFileIndexPresent);
        EXPECT_EQ(c.mFrameSize, 1522u); // no option sets it
    }
}

// One command line with everything expected after parsing it. The entries of kCases are filled by
// position, so a new member belongs at the end or every entry has to be adapted.
struct CmdLineCase {
    const char* name;
    std::vector<const char*> args;
    QXSTATUS status;
    // The complete standard error text, empty when nothing may be written.
    const char* err;
    const char* command;
    // The expected mArgs: the words left after the command word, options and option values are
    // taken out.
    std::vector<std::string> rest;
    // True when the option was given, even with its default value: "-u 0 -i 1" sets both flags
    // although 0 and 1 are the defaults.
    bool uidPresent;
    bool indexPresent;
    unsigned int frameCount;
    unsigned int port;
};

// Parsing stops at the first error and keeps what was read up to there. With "x -fbs 7 -u" the
// status is a missing value, yet the command is "x" and the frame count is 7. For the same reason
// "pcap -h -x" keeps "pcap" as its command: the switch to "help" comes only after a parse without
// errors.
const CmdLineCase kCases[] = {
    {"nothing", {}, QXSTATUS_SUCCESS, "", "", {}, false, false, 20000, 5000},
    {"command only", {"pcap"}, QXSTATUS_SUCCESS, "", "pcap", {}, false, false, 20000, 5000},
    {"hex frame count",
     {"pcap", "cap", "-fbs", "0x100"},
     QXSTATUS_SUCCESS,
     "",
     "pcap",
     {"cap"},
     false,
     false,
     256,
     5000},
    {"zero-padded frame count is decimal",
     {"pcap", "cap", "-fbs", "010"},
     QXSTATUS_SUCCESS,
     "",
     "pcap",
     {"cap"},
     false,
     false,
     10,
     5000},
    {"last value wins",
     {"av2rtp", "-p", "1", "host", "-p", "2"},
     QXSTATUS_SUCCESS,
     "",
     "av2rtp",
     {"host"},
     false,
     false,
     20000,
     2},
    {"options before the command word",
     {"-u", "0", "-i", "1", "playpcap", "f"},
     QXSTATUS_SUCCESS,
     "",
     "playpcap",
     {"f"},
     true,
     true,
     20000,
     5000},
    {"two files: the second stays unused in the list",
     {"ts2av", "a.ts", "b.ts"},
     QXSTATUS_SUCCESS,
     "",
     "ts2av",
     {"a.ts", "b.ts"},
     false,
     false,
     20000,
     5000},
    {"help with a file argument",
     {"pcap", "-h", "file"},
     QXSTATUS_SUCCESS,
     "",
     "help",
     {"file"},
     false,
     false,
     20000,
     5000},
    {"command word is not checked here", {"HELP"}, QXSTATUS_SUCCESS, "", "HELP", {}, false, false, 20000, 5000},
    {"missing value",
     {"pcap", "-fbs"},
     QXSTATUS_MISSING_VALUE,
     "mavlin: Missing value for option -fbs.\n",
     "pcap",
     {},
     false,
     false,
     20000,
     5000},
    {"double dash short name",
     {"pcap", "--fbs", "5"},
     QXSTATUS_UNKNOWN_OPTION,
     "mavlin: Unknown option --fbs.\n",
     "pcap",
     {},
     false,
     false,
     20000,
     5000},
    {"help is not applied after an error",
     {"pcap", "-h", "-x"},
     QXSTATUS_UNKNOWN_OPTION,
     "mavlin: Unknown option -x.\n",
     "pcap",
     {},
     false,
     false,
     20000,
     5000},
    {"bad number",
     {"-p", "http"},
     QXSTATUS_INVALID_FORMAT,
     "mavlin: Invalid value http for option -p.\n",
     "",
     {},
     false,
     false,
     20000,
     5000},
    {"values before the error stay",
     {"x", "-fbs", "7", "-u"},
     QXSTATUS_MISSING_VALUE,
     "mavlin: Missing value for option -u.\n",
     "x",
     {},
     false,
     false,
     7,
     5000},
};

TEST(CmdLine, TableOfCommandLines)
{
    for (const CmdLineCase& k : kCases) {
        SCOPED_TRACE(k.name);
        CmdLine c;
        ::testing::internal::CaptureStderr();
        // Nothing may leave the loop body between starting and reading the capture, since
        // googletest allows only one capture of standard error at a time. The status is therefore
        // stored here and checked afterwards.
        const QXSTATUS st = Parse(c, k.args);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), k.err);
        EXPECT_EQ(st, k.status);
        EXPECT_EQ(c.mCommand, k.command);
        EXPECT_EQ(c.mArgs, k.rest);
        EXPECT_EQ(c.mUniqueIdPresent, k.uidPresent);
        EXPECT_EQ(c.mStartFileIndexPresent, k.indexPresent);
        EXPECT_EQ(c.mFrameCount, k.frameCount);
        EXPECT_EQ(c.mPortNumber, k.port);
    }
}

TEST(CmdLine, HelpIsLoggedLineByLineOnCons)
{
    LogCapture log(quarnix::logger::Cons);
    PrintHelp();
    const std::vector<std::string>& expected = ExpectedHelpLines();
    // Both sizes are asserted before the loop, which uses one index for both lists and would read
    // past the shorter one.
    ASSERT_EQ(expected.size(), 56u);
    ASSERT_EQ(log.Entries().size(), 56u);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(log.Entries()[i].level, QXINFO);
        // Index 1 holds the build date and time, which differ from build to build, so only its
        // form is compared.
        if (i == 1) {
            EXPECT_TRUE(IsVersionLine(log.Entries()[i].text)) << log.Entries()[i].text;
        } else {
            EXPECT_EQ(log.Entries()[i].text, expected[i]);
        }
    }
}

TEST(CmdLine, HelpShowsTheDefaultsNotTheCurrentValues)
{
    // Each value differs from its default, so a help text that picked up the current state of
    // gCmdLine would show 7, 99, 3, 5 or 9 below.
    ASSERT_EQ(Parse(gCmdLine, {"-u", "7", "-p", "99", "-d", "3", "-fbs", "5", "-i", "9"}), QXSTATUS_SUCCESS);
    LogCapture log(quarnix::logger::Cons);
    PrintHelp();
    // The global object is put back before the size is asserted, because a failed assertion leaves
    // the test at once and later tests would see these values.
    gCmdLine = CmdLine();
    ASSERT_EQ(log.Entries().size(), 56u);
    // The indexes count from 0 as in ExpectedHelpLines, so entry 31 is the 32nd line. Adding or
    // removing a help line above one of these entries shifts the numbers.
    EXPECT_EQ(log.Entries()[31].text, "    Zero-based index of the device instance to use, default 0.");
    EXPECT_EQ(log.Entries()[35].text, "    Unique ID (16 bits) used in the IEEE 802.1Qat StreamID, default 0.");
    EXPECT_EQ(log.Entries()[44].text, "    Port number to be used, default 5000.");
    EXPECT_EQ(log.Entries()[46].text, "    Size of the intermediate buffer in frames, default 20000 frames.");
    EXPECT_EQ(log.Entries()[54].text, "    Index of the first file in the file set, default 1.");
}

TEST(CmdLine, HelpLinesFollowTheLoggerLevel)
{
    LogCapture log(quarnix::logger::Cons);
    // Help lines are logged at QXINFO, so a logger limited to errors drops them all.
    quarnix::logger::Cons.SetLevel(QXERROR);
    PrintHelp();
    // Cons is shared by the whole process, so its level goes back up before anything is checked.
    quarnix::logger::Cons.SetLevel(QXINFO);
    EXPECT_TRUE(log.Entries().empty());
}

TEST(CmdLine, UsageHintIsAnError)
{
    LogCapture log(quarnix::logger::Cons);
    PrintUsageHint();
    ASSERT_EQ(log.Entries().size(), 1u);
    // As an error the hint still gets through at the level that silences the help text in the test
    // above.
    EXPECT_EQ(log.Entries()[0].level, QXERROR);
    EXPECT_EQ(log.Entries()[0].text, "For usage information, run mavlin help.");
}

} // namespace
