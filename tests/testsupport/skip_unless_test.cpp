// A test that cannot run for want of a tool or rights skips on a developer's machine and fails
// where every test is required; a test that can run is not touched either way.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/SkipUnless.h"

namespace {

// Sets the variable for one scope and puts back what was there.
class RequireAllVariable {
public:
    explicit RequireAllVariable(const char* value)
    {
        const char* old = std::getenv(cName);
        mHad = old != nullptr;
        if (mHad) {
            mOld = old;
        }
        if (value != nullptr) {
            setenv(cName, value, 1);
        } else {
            unsetenv(cName);
        }
    }
    ~RequireAllVariable()
    {
        if (mHad) {
            setenv(cName, mOld.c_str(), 1);
        } else {
            unsetenv(cName);
        }
    }
    RequireAllVariable(const RequireAllVariable&) = delete;
    RequireAllVariable& operator=(const RequireAllVariable&) = delete;

private:
    static constexpr const char* cName = "MAVLIN_TESTS_REQUIRE_ALL";
    bool mHad = false;
    std::string mOld;
};

int gReachedAfterCheck = 0;

void CheckThenCount(bool cond, const char* why)
{
    MAVLIN_SKIP_UNLESS(cond, why);
    ++gReachedAfterCheck;
}

void MissingThenCount(const std::string& why)
{
    MAVLIN_SKIP_IF_MISSING(why);
    ++gReachedAfterCheck;
}

TEST(SkipUnless, OnlyTheValueOneRequiresEveryTest)
{
    struct Case {
        const char* value; // null: not set
        bool required;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"yes", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        RequireAllVariable v(c.value);
        EXPECT_EQ(testsupport::EveryTestRequired(), c.required);
    }
}

TEST(SkipUnless, WhatIsThereLetsTheTestGoOnEitherWay)
{
    gReachedAfterCheck = 0;
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        RequireAllVariable v(value);
        CheckThenCount(true, "tool missing");
        MissingThenCount("");
    }
    EXPECT_EQ(gReachedAfterCheck, 4);
    EXPECT_FALSE(IsSkipped());
}

// What the check reports when something is missing: with the variable and without.
TEST(SkipUnless, WhatIsMissingSkipsOrFailsWithTheReason)
{
    struct Case {
        const char* value; // null: not set
        bool fails; // a fatal failure, else a skip
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        RequireAllVariable v(c.value);
        gReachedAfterCheck = 0;
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            CheckThenCount(false, "frobtool is not installed");
            MissingThenCount("needs root for a network namespace");
        }
        // Each check returned at once from the function it is in.
        EXPECT_EQ(gReachedAfterCheck, 0);
        ASSERT_EQ(results.size(), 2);
        const char* reasons[] = {"frobtool is not installed", "needs root for a network namespace"};
        for (int i = 0; i < 2; ++i) {
            const ::testing::TestPartResult& r = results.GetTestPartResult(i);
            EXPECT_EQ(r.fatally_failed(), c.fails) << r.message();
            EXPECT_EQ(r.skipped(), !c.fails) << r.message();
            EXPECT_NE(std::string(r.message()).find(reasons[i]), std::string::npos) << r.message();
        }
    }
}

} // namespace
