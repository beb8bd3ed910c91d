// Stopping by signal: the handlers only raise a flag that the commands' wait loops poll;
// a second SIGINT while stopping ends the process at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "mavlin/StopRequest.h"

namespace {

class StopRequestTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    sigaction(SIGINT, nullptr, &mOldInt);
    sigaction(SIGTERM, nullptr, &mOldTerm);
    ResetStopRequest();
  }
  void TearDown() override
  {
    sigaction(SIGINT, &mOldInt, nullptr);
    sigaction(SIGTERM, &mOldTerm, nullptr);
    ResetStopRequest();
  }

  struct sigaction mOldInt = {};
  struct sigaction mOldTerm = {};
};

TEST_F(StopRequestTest, EachStopSignalRaisesTheFlag)
{
  ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ResetStopRequest();
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(raise(sig), 0); // the process survives it
    EXPECT_TRUE(StopRequested());
    EXPECT_TRUE(StopOrKeyPressed());
  }
}

TEST_F(StopRequestTest, RepeatedTermSignalsOnlyKeepTheFlag)
{
  ASSERT_EQ(InstallStopSignalHandlers(), QXSTATUS_SUCCESS);
  EXPECT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(StopRequested());
}

TEST_F(StopRequestTest, SecondInterruptEndsTheProcessWithAFailure)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallStopSignalHandlers();
        raise(SIGINT);
        if (!StopRequested()) {
          std::_Exit(2);
        }
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
  // After a SIGTERM, the first SIGINT is already the second stop request.
  EXPECT_EXIT(
      {
        InstallStopSignalHandlers();
        raise(SIGTERM);
        raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(StopRequestTest, KeyPressIsConsumedOnce)
{
  // Standard input becomes a pipe that the test types into.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
  clearerr(stdin);

  EXPECT_FALSE(StopOrKeyPressed()); // nothing typed yet
  ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
  EXPECT_TRUE(StopOrKeyPressed());
  EXPECT_FALSE(StopOrKeyPressed()); // the key was read
  EXPECT_FALSE(StopRequested());    // a key is not a signal

  close(pipeFds[1]);
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  close(pipeFds[0]);
  clearerr(stdin);
}

} // namespace
