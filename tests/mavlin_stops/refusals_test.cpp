// Failures a user meets before anything runs, each with the reason it needs: the library's
// own errors on standard error, the system's text beside an error number without a name, the
// capability an unprivileged user lacks, and numbers too large for their option.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libpcapng/PcapNgEnhPacketBlock.h"
#include "libpcapng/PcapNgFile.h"
#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXBufferReference.h"
#include "support/netns/RawFrameSender.h"
#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/SkipUnless.h"

namespace {

using namespace std::chrono_literals;
using Program = testbed::ProgramInNamespace;

// An exit status carries only the low eight bits of a number, so the program's status arrives
// shortened: 0xe0000055 (QXSTATUS_INVALID_FILE) becomes 0x55 = 85, and 0xe0010065 (ENETUNREACH)
// becomes 0x65 = 101. Two statuses with the same low byte cannot be told apart this way, which is
// why the tests compare the printed text as well.
int ExitCodeOf(QXSTATUS st)
{
    return static_cast<int>(st) & 0xFF;
}

// Gives each test its own temporary folder and network namespace. Ends A and B are the devices
// named after -n on the command lines.
class RefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setpriv is listed because the unprivileged cases start the program through it.
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"setpriv"}));
        mExe = testsupport::MavlinExe();
        ASSERT_FALSE(mDir.Path().empty());
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        // The loopback interface of a new network namespace is down until it is brought up.
        ASSERT_EQ(mBed.Exec("ip link set lo up"), 0);
    }

    std::string mExe;
    testsupport::TempDir mDir{"mavlin_stops"};
    testbed::NetnsTestbed mBed;
};

TEST_F(RefusalTest, EveryRefusalSaysWhy)
{
    // A file that is not pcap-ng at all: random bytes.
    const std::string notPcapNg = mDir.File("random.pcapng");
    {
        // The inner block closes the stream, so all 1000 bytes are in the file before a program
        // opens it.
        std::ofstream out(notPcapNg, std::ios::binary);
        // The bytes come from a formula, so every run refuses the same file. It starts 0x0D, 0xFC,
        // 0xEB, 0xDA, whereas a pcap-ng file must start with the section header's block type, 0x0A
        // 0x0D 0x0D 0x0A.
        for (int i = 0; i < 1000; ++i) {
            out.put(static_cast<char>((i * 7919 + 13) & 0xFF));
        }
    }
    // The world may read the folder, for the unprivileged run.
    ASSERT_EQ(testsupport::RunShell("chmod 755 '" + mDir.Path() + "'"), 0);
    // 300 characters exceed the 255 bytes that Linux file systems commonly allow for one name, so
    // opening the file fails with ENAMETOOLONG.
    const std::string longName = mDir.File(std::string(300, 'n'));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines; // each must be a whole line of the output
        std::vector<std::string> texts; // each must appear somewhere
    };
    const std::string a = mBed.EndA();
    const std::string b = mBed.EndB();
    // A command prefix: setpriv changes the user and group, drops the supplementary groups and
    // then runs the arguments that follow. With the bounding set empty, the program cannot gain a
    // capability from its own file either, so the result does not depend on an earlier setcap.
    const std::vector<std::string> asNobody = {"setpriv",        "--reuid=nobody",  "--regid=nogroup",
                                               "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"};
    // In the status of a system error the low bits hold the error number: 0xe0010024 ends in 0x24
    // = 36, ENAMETOOLONG. The option cases use values just past 32 bits, where cutting off the
    // upper bits would leave an acceptable-looking number: 4295032831 - 4294967296 = 65535.
    std::vector<Case> cases = {
        {"playpcap of random bytes: the reader's reason on standard error",
         {mExe, "playpcap", notPcapNg, "-n", a},
         ExitCodeOf(QXSTATUS_INVALID_FILE),
         {"StartFileReader failed, st=0xe0000055(QXSTATUS_INVALID_FILE)."},
         {"\nERROR: QXSTATUS PcapNgFile", "\nERROR: QXSTATUS PcapNgFileReader::StartFileReader("}},
        {"av2rtp to a host without a route: the error number's name and text",
         {mExe, "av2rtp", "10.99.99.99", "-n", b},
         ExitCodeOf(QXStatusFromErrno(ENETUNREACH)),
         {"CreateRtpUdpSink failed, st=0xe0010065(QXSTATUS_LINUX_ENETUNREACH: Network is unreachable)."},
         {"ERROR: QXSTATUS RtpUdpSink::ConfigureSocket("}},
        {"pcap to a file name too long",
         {mExe, "pcap", longName, "-n", b},
         ExitCodeOf(QXStatusFromErrno(ENAMETOOLONG)),
         {"StartFileWriter failed, st=0xe0010024(QXSTATUS_LINUX_ENAMETOOLONG: File name too long)."},
         {}},
        {"-u 2^32 does not wrap to 0",
         {mExe, "ts2av", "x.ts", "-u", "4294967296", "-n", a},
         ExitCodeOf(QXSTATUS_INVALID_FORMAT),
         {"mavlin: Invalid value 4294967296 for option -u.", "For usage information, run mavlin help."},
         {}},
        {"-u 2^32+0xFFFF does not wrap to 0xFFFF",
         {mExe, "av2rtp", "127.0.0.1", "-u", "4295032831", "-n", b},
         ExitCodeOf(QXSTATUS_INVALID_FORMAT),
         {"mavlin: Invalid value 4295032831 for option -u."},
         {}},
        {"-fbs beyond 32 bits",
         {mExe, "pcap", mDir.File("cap"), "-fbs", "0x100000000", "-n", b},
         ExitCodeOf(QXSTATUS_INVALID_FORMAT),
         {"mavlin: Invalid value 0x100000000 for option -fbs."},
         {}},
    };
    for (const char* command : {"pcap", "playpcap"}) {
        // The second letter tells the commands apart: 'c' in pcap, 'l' in playpcap.
        Case c{command[1] == 'c' ? "pcap as an unprivileged user: the capability to grant"
                                 : "playpcap as an unprivileged user",
               asNobody,
               ExitCodeOf(QXSTATUS_NOT_ALLOWED),
               {"Open device failed, st=0xe0000032(QXSTATUS_NOT_ALLOWED)."},
               {"needs the capability CAP_NET_RAW", "setcap cap_net_raw,cap_net_admin+ep " + mExe}};
        // playpcap gets the same random file as the first case but must fail with
        // QXSTATUS_NOT_ALLOWED, not QXSTATUS_INVALID_FILE. The device therefore has to be opened
        // before the file's content is judged.
        c.args.insert(c.args.end(), {mExe, command, command[1] == 'c' ? mDir.File("cap") : notPcapNg, "-n", a});
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        ASSERT_TRUE(program.Start(mBed, c.args, mDir.File("run.log")));
        EXPECT_EQ(program.WaitForExit(15s), c.exitCode) << program.Log();
        // The added newline lets the first line of the log match the whole-line search below,
        // which wants a newline on both sides.
        const std::string log = "\n" + program.Log();
        for (const std::string& line : c.lines) {
            EXPECT_NE(log.find("\n" + line + "\n"), std::string::npos) << line << "\n" << log;
        }
        for (const std::string& text : c.texts) {
            EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        }
        // No status is shown without its meaning.
        EXPECT_EQ(log.find("(unknown)"), std::string::npos) << log;
    }
}

// The library's messages go to standard error only, never among the user's lines on standard
// output; its notes below the warning level appear with -v and only then.
TEST_F(RefusalTest, LibraryMessagesAreOnStandardErrorAndVerboseShowsMore)
{
    const std::string good = mDir.File("three.pcapng");
    {
        PcapNgSectionHeaderBlock shb;
        shb.InitSectionHeaderBlock();
        PcapNgInterfaceDescBlock idb;
        idb.InitInterfaceDescBlock(1, 0);
        PcapNgFile out;
        ASSERT_EQ(out.OpenForWrite(good.c_str(), shb, idb), QXSTATUS_SUCCESS);
        for (uint32_t n = 0; n < 3; ++n) {
            const std::vector<uint8_t> frame =
                testbed::NumberedFrame(n, std::string(6, '\xFF'), std::string(6, '\x02'), 100);
            PcapNgEnhPacketBlock epb;
            // The block is given a reference to the frame's bytes. The vector lives until the end
            // of this pass, so it is still there when WriteBlock runs.
            ASSERT_EQ(
                epb.InitEnhPacketBlock(quarnix::QXConstBufferReference(frame.data(), frame.size()), n * 1000ull, 0),
                QXSTATUS_SUCCESS);
            ASSERT_EQ(out.WriteBlock(epb), QXSTATUS_SUCCESS);
        }
        // The file is closed before playpcap reads it, so the three frames are complete on disk.
        out.CloseFile();
    }
    const std::string bad = mDir.File("random.pcapng");
    {
        std::ofstream bytes(bad, std::ios::binary);
        for (int i = 0; i < 1000; ++i) {
            bytes.put(static_cast<char>((i * 7919 + 13) & 0xFF));
        }
    }
    struct Case {
        const char* name;
        std::string file;
        bool verbose;
        int exitCode;
    };
    // Both files run with and without -v, so a difference in output can be pinned on the option
    // alone.
    const Case cases[] = {
        {"refused file", bad, false, ExitCodeOf(QXSTATUS_INVALID_FILE)},
        {"refused file, -v", bad, true, ExitCodeOf(QXSTATUS_INVALID_FILE)},
        {"good file", good, false, 0},
        {"good file, -v", good, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err;
        // RunShell hands back the two output streams separately, which the checks below depend on.
        // Input comes from /dev/null, so no key press can reach the program.
        const std::string cmd = "ip netns exec " + mBed.Name() + " '" + mExe + "' playpcap '" + c.file + "' -n " +
                                mBed.EndA() + (c.verbose ? " -v" : "") + " </dev/null";
        EXPECT_EQ(testsupport::RunShell(cmd, &out, &err), c.exitCode);
        // Standard output holds the user's lines as always, and nothing of the library.
        EXPECT_EQ(out.rfind("Tellura library API Version ", 0), 0u) << out;
        EXPECT_NE(out.find("Start PCAPNG file reader on device " + mBed.EndA()), std::string::npos) << out;
        // The pattern fits the prefix of a library message, as in "ERROR: QXSTATUS PcapNgFile...".
        // A status name such as (QXSTATUS_INVALID_FILE) does not match, because an underscore
        // follows instead of a space.
        EXPECT_EQ(out.find(": QXSTATUS "), std::string::npos) << out;
        if (c.exitCode != 0) {
            EXPECT_NE(err.find("ERROR: QXSTATUS PcapNgFileReader::StartFileReader("), std::string::npos) << err;
            EXPECT_NE(err.find("StartFileReader failed, st=0xe0000055(QXSTATUS_INVALID_FILE).\n"), std::string::npos)
                << err;
        } else {
            EXPECT_NE(out.find("Successfully sent frames within PCAPNG file(s)..."), std::string::npos) << out;
            EXPECT_EQ(err.find("ERROR: "), std::string::npos) << err;
            // Comparing with c.verbose checks both directions: the note must be there with -v and
            // must be absent without it.
            EXPECT_EQ(err.find("all frames are sent, stop thread") != std::string::npos, c.verbose) << err;
        }
        // Notes below the warning level only with -v.
        if (!c.verbose) {
            // Only the absence is checked here. With -v, a refused file may or may not produce
            // such notes.
            EXPECT_EQ(err.find("INFO: "), std::string::npos) << err;
        }
    }
}

} // namespace
