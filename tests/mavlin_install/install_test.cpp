// What `cmake --install` puts on a system, checked where it lands: the program starts from the
// installed tree and takes the installed library, also when the tree is moved elsewhere; its
// run path keeps the absolute library folder that a program with file capabilities needs; the
// manual page renders without a warning and describes every option and command of the help
// text; the shell completion offers each command's own options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libqxrt/qxstatus_codes.h"
#include "support/ShellTools.h"
#include "support/SkipUnless.h"

namespace {

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_UNLESS(testsupport::HaveTool("readelf") && testsupport::HaveTool("ldd"),
                           "readelf and ldd are needed");
        ASSERT_FALSE(mDir.Path().empty());
        mStage = mDir.File("stage");
        // Staged below DESTDIR at the configured prefix, as a package build does.
        std::string out;
        ASSERT_EQ(testsupport::RunShell("DESTDIR=" + Quoted(mStage) + " " + Quoted(MAVLIN_CMAKE) + " --install " +
                                            Quoted(MAVLIN_BUILD_DIR) + " --prefix " + Quoted(MAVLIN_PREFIX) + " 2>&1",
                                        &out),
                  0)
            << out;
        mRoot = mStage + MAVLIN_PREFIX;
    }

    std::string Installed(const std::string& relative) const { return mRoot + "/" + relative; }

    testsupport::TempDir mDir{"mavlin_install"};
    std::string mStage;
    std::string mRoot;
};

TEST_F(InstallTest, TheInstalledProgramStartsWithTheInstalledLibrary)
{
    const std::string exe = Installed(std::string(MAVLIN_BINDIR) + "/mavlin");
    const std::string libDir = Installed(MAVLIN_PRIVATE_LIBDIR);
    for (const std::string& file :
         {exe, libDir + "/libtellura2_api.so", Installed(std::string(MAVLIN_MANDIR) + "/man1/mavlin.1.gz"),
          Installed(std::string(MAVLIN_DATADIR) + "/bash-completion/completions/mavlin")}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(testsupport::RunShell("test -f " + Quoted(file)), 0);
    }

    // Found beside the program, not in the build tree.
    std::string ldd;
    ASSERT_EQ(testsupport::RunShell("ldd " + Quoted(exe), &ldd), 0);
    EXPECT_NE(ldd.find("libtellura2_api.so => " + Installed(MAVLIN_BINDIR) + "/../" + MAVLIN_PRIVATE_LIBDIR +
                       "/libtellura2_api.so"),
              std::string::npos)
        << ldd;
    EXPECT_EQ(ldd.find(MAVLIN_BUILD_DIR), std::string::npos) << ldd;
    // The loader ignores $ORIGIN for a program with file capabilities: the absolute folder of
    // the configured prefix must be there too.
    std::string dynamic;
    ASSERT_EQ(testsupport::RunShell("readelf -d " + Quoted(exe), &dynamic), 0);
    EXPECT_NE(dynamic.find(std::string(":") + MAVLIN_PREFIX + "/" + MAVLIN_PRIVATE_LIBDIR + "]"), std::string::npos)
        << dynamic;

    std::string out;
    ASSERT_EQ(testsupport::RunShell(Quoted(exe) + " help", &out), 0) << out;
    EXPECT_EQ(out.rfind("Tellura library API Version 2.20.\n", 0), 0u) << out;

    // Moved elsewhere as a whole, the tree still finds its library.
    const std::string moved = mDir.File("moved");
    ASSERT_EQ(testsupport::RunShell("mv " + Quoted(mRoot) + " " + Quoted(moved)), 0);
    ASSERT_EQ(testsupport::RunShell(Quoted(moved + "/" + MAVLIN_BINDIR + "/mavlin") + " help", &out), 0) << out;
    EXPECT_NE(out.find("mavlin v1.16.0 "), std::string::npos) << out;
}

TEST_F(InstallTest, TheManualPageRendersWithoutWarningsAndCoversTheHelpText)
{
    MAVLIN_SKIP_UNLESS(testsupport::HaveTool("man"), "man is not installed");
    const std::string page = Installed(std::string(MAVLIN_MANDIR) + "/man1/mavlin.1.gz");
    std::string text;
    std::string warnings;
    ASSERT_EQ(
        testsupport::RunShell("(MANWIDTH=200 man --warnings -l " + Quoted(page) + " | col -bx)", &text, &warnings), 0);
    EXPECT_EQ(warnings, "");

    std::string help;
    ASSERT_EQ(testsupport::RunShell(Quoted(MAVLIN_EXE) + " help", &help), 0);
    // Every option of the help text ("  -fbs --frame_buffer_size <frames>"), with both of its
    // names and its value's name.
    size_t options = 0;
    for (const std::string& line : Lines(help)) {
        std::istringstream words(line);
        std::string shortName, longName, value;
        words >> shortName >> longName;
        std::getline(words, value);
        if (line.rfind("  -", 0) != 0 || longName.rfind("--", 0) != 0 ||
            !(value.empty() || (value.rfind(" <", 0) == 0 && value.back() == '>'))) {
            continue;
        }
        ++options;
        SCOPED_TRACE(line);
        const std::string names = shortName + ", " + longName;
        const size_t at = text.find(names);
        ASSERT_NE(at, std::string::npos);
        if (!value.empty()) {
            value = value.substr(2, value.size() - 3); // without " <" and ">"
            EXPECT_EQ(text.compare(at + names.size(), value.size() + 1, " " + value), 0) << text.substr(at, 80);
        }
    }
    EXPECT_EQ(options, 14u) << help;
    // Every command: its usage, and an example (indented in its section) that runs it on a device.
    for (const char* command : {"ts2av", "av2rtp", "pcap", "playpcap"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(text.find(std::string("       mavlin ") + command + " "), std::string::npos);
        const std::string example = std::string("          mavlin ") + command + " ";
        const std::vector<std::string> lines = Lines(text);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(example) != std::string::npos && l.find(" -n eth") != std::string::npos;
        }));
    }
    // Each exit status the page names is the low byte of that status.
    struct Status {
        const char* name;
        QXSTATUS status;
    };
    const Status statuses[] = {{"QXSTATUS_MISSING_VALUE", QXSTATUS_MISSING_VALUE},
                               {"QXSTATUS_UNKNOWN_OPTION", QXSTATUS_UNKNOWN_OPTION},
                               {"QXSTATUS_NO_DEVICES", QXSTATUS_NO_DEVICES},
                               {"QXSTATUS_NOT_ALLOWED", QXSTATUS_NOT_ALLOWED},
                               {"QXSTATUS_NOT_FOUND", QXSTATUS_NOT_FOUND},
                               {"QXSTATUS_INVALID_PARAMETER", QXSTATUS_INVALID_PARAMETER},
                               {"QXSTATUS_INVALID_FORMAT", QXSTATUS_INVALID_FORMAT},
                               {"QXSTATUS_INVALID_COMMAND", QXSTATUS_INVALID_COMMAND},
                               {"QXSTATUS_INVALID_FILE", QXSTATUS_INVALID_FILE},
                               {"QXSTATUS_DEVICE_REMOVED", QXSTATUS_DEVICE_REMOVED},
                               {"QXSTATUS_LINUX_ENOENT", QXStatusFromErrno(ENOENT)}};
    for (const Status& st : statuses) {
        SCOPED_TRACE(st.name);
        const std::string code = std::to_string(st.status & 0xFF);
        const std::vector<std::string> lines = Lines(text);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            const bool listed = l.rfind("       " + code + " ", 0) == 0;
            const bool inText = l.find(code + " for ") != std::string::npos;
            return (listed || inText) && l.find(std::string("(") + st.name + ")") != std::string::npos;
        }));
    }
    for (const char* section : {"\nEXIT STATUS\n", "\nCAPABILITIES\n", "\nEXAMPLES\n"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
    EXPECT_NE(text.find("setcap cap_net_raw,cap_net_admin+ep /usr/bin/mavlin"), std::string::npos);
}

TEST_F(InstallTest, TheCompletionOffersEachCommandItsOwnOptions)
{
    const char* library = "/usr/share/bash-completion/bash_completion";
    MAVLIN_SKIP_UNLESS(testsupport::RunShell(std::string("test -f ") + library) == 0,
                       "bash-completion is not installed");
    const std::string script = Installed(std::string(MAVLIN_DATADIR) + "/bash-completion/completions/mavlin");
    struct Case {
        std::string line; // the words typed so far; the last is completed
        std::vector<std::string> offered;
        std::vector<std::string> notOffered;
    };
    const std::vector<Case> cases = {
        {"mavlin ", {"help", "ts2av", "av2rtp", "pcap", "playpcap"}, {"-h"}},
        {"mavlin p", {"pcap", "playpcap"}, {"ts2av"}},
        {"mavlin -v pl", {"playpcap"}, {"pcap"}},
        {"mavlin pcap x -", {"-maxkb", "--max_file_size_MB", "-fbs", "-n", "-d", "-v"}, {"-flsm", "-l", "-p"}},
        {"mavlin playpcap x -", {"-l", "-flsm", "--index", "-fbs", "-n"}, {"-maxkb", "-m", "-vtci"}},
        {"mavlin -n eth0 ts2av x --", {"--loop", "--mac_address", "--vlan_tci", "--unique_id"}, {"--port_number"}},
        {"mavlin av2rtp host -", {"-p", "-m", "-u", "-d"}, {"-l", "-fbs"}},
        // An option's value is not taken for the command word.
        {"mavlin -d 1 pcap x -", {"-maxmb"}, {"-flsm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string bash = "source " + std::string(library) + "\nsource " + Quoted(script) +
                           "\nCOMP_LINE=" + Quoted(c.line) +
                           "\nCOMP_POINT=${#COMP_LINE}\nread -ra COMP_WORDS <<< \"$COMP_LINE\"\n";
        // A line that ends in a space completes a new, empty word.
        bash += c.line.back() == ' ' ? "COMP_WORDS+=('')\n" : "";
        bash += "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_mavlin\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const std::string file = mDir.File("complete.bash");
        {
            std::ofstream(file) << bash;
        }
        std::string out;
        ASSERT_EQ(testsupport::RunShell("bash " + Quoted(file), &out), 0) << bash;
        const std::vector<std::string> words = Lines(out);
        for (const std::string& w : c.offered) {
            EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w << "\n" << out;
        }
        for (const std::string& w : c.notOffered) {
            EXPECT_EQ(std::find(words.begin(), words.end(), w), words.end()) << w << "\n" << out;
        }
    }
}

} // namespace
