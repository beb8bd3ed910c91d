// "press any key to stop" on a terminal: one key stops the command without Enter, and the
// terminal gets its settings back however the command ends.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/ShellTools.h"
#include "support/netns/NetnsTestbed.h"
#include "support/netns/ProgramInNamespace.h"
#include "support/SkipUnless.h"

namespace {

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MAVLIN_SKIP_IF_MISSING(testbed::WhyProgramTestCannotRun({"python3"}));
        ASSERT_TRUE(mBed.Create()) << mBed.Error();
        ASSERT_EQ(mBed.Exec("ip link set lo up"), 0);
    }
    testbed::NetnsTestbed mBed;
};

TEST_F(TerminalTest, AnyKeyStopsAndTheTerminalIsRestored)
{
    const std::string script = std::string(MAVLIN_STOPS_DIR) + "/terminal_key.py";
    struct Case {
        const char* name;
        std::string how;
    };
    const Case cases[] = {
        {"one key without Enter", "key"},           {"SIGTERM", std::to_string(SIGTERM)},
        {"SIGHUP", std::to_string(SIGHUP)},         {"SIGINT", std::to_string(SIGINT)},
        {"Ctrl-Z, resumed, then a key", "suspend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const int rc = mBed.Exec("timeout -s KILL 60 python3 '" + script + "' " + c.how + " '" +
                                     testsupport::MavlinExe() + "' av2rtp 127.0.0.1 -p 5999 -n " + mBed.EndB(),
                                 &out);
        ASSERT_EQ(rc, 0) << out;
        // While it ran, the terminal delivered single keys without echo; a key or a signal
        // ended it in order within a moment; afterwards the settings are the old ones.
        EXPECT_NE(out.find("ready=1 single_key=1 exit=0 "), std::string::npos) << out;
        EXPECT_NE(out.find(" restored=1"), std::string::npos) << out;
        const double took = std::stod(out.substr(out.find("took=") + 5));
        EXPECT_LT(took, 3.0) << out;
        EXPECT_NE(out.find("Stop AVTP source..."), std::string::npos) << out;
        if (c.how == "suspend") {
            EXPECT_NE(out.find(" suspended=1 suspended_restored=1 resumed_single_key=1"), std::string::npos) << out;
        }
    }
}

} // namespace
