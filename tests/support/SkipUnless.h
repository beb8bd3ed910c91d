// Skipping a test for a missing tool, missing root rights or a missing kernel capability: fine on
// a developer's machine, a silent hole in CI. With MAVLIN_TESTS_REQUIRE_ALL=1 in the environment
// such a test fails with the reason instead of skipping. Skips that depend on the build flavour
// (a sanitizer that cannot run a test) stay plain GTEST_SKIPs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

inline bool EveryTestRequired()
{
    const char* v = std::getenv("MAVLIN_TESTS_REQUIRE_ALL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

} // namespace testsupport

// Skips the current test (or, from SetUp, the fixture's test) with why unless cond holds; fails
// it instead when every test is required. A macro because the skip must return from the caller.
#define MAVLIN_SKIP_UNLESS(cond, why)                                                                                  \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            const std::string mavlinSkipReason_ = (why);                                                               \
            if (::testsupport::EveryTestRequired()) {                                                                  \
                GTEST_FAIL() << "MAVLIN_TESTS_REQUIRE_ALL=1 and this test cannot run here: " << mavlinSkipReason_;     \
            }                                                                                                          \
            GTEST_SKIP() << mavlinSkipReason_;                                                                         \
        }                                                                                                              \
    } while (false)

// The same for the tests that report what they lack as a text, empty when nothing is missing.
#define MAVLIN_SKIP_IF_MISSING(why)                                                                                    \
    do {                                                                                                               \
        const std::string mavlinMissing_ = (why);                                                                      \
        MAVLIN_SKIP_UNLESS(mavlinMissing_.empty(), mavlinMissing_);                                                    \
    } while (false)
