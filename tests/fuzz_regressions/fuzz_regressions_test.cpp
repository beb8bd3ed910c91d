// Replays the kept inputs of every fuzzing harness: the findings that were fixed
// (fuzz/regressions/<harness>/) and the seeds (fuzz/corpus/<harness>/). Each input must pass
// the harness's checks; memory errors show up in the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            if (e.is_regular_file()) {
                files.push_back(e.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzInputs : public ::testing::TestWithParam<mavlin_fuzz::Target> {};

TEST_P(FuzzInputs, SeedsPassTheChecks)
{
    const mavlin_fuzz::Target& target = GetParam();
    const std::vector<fs::path> seeds = InputsIn(fs::path(MAVLIN_FUZZ_DIR) / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    for (const fs::path& p : seeds) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = ReadAll(p);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(target.run(bytes.data(), bytes.size()));
    }
}

TEST_P(FuzzInputs, KeptFindingsPassTheChecks)
{
    const mavlin_fuzz::Target& target = GetParam();
    const std::vector<fs::path> findings = InputsIn(fs::path(MAVLIN_FUZZ_DIR) / "regressions" / target.name);
    if (findings.empty()) {
        GTEST_SKIP() << "no findings kept for " << target.name;
    }
    for (const fs::path& p : findings) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = ReadAll(p);
        EXPECT_TRUE(target.run(bytes.data(), bytes.size()));
    }
}

// Inputs no harness may trip over, whatever the corpus holds.
TEST_P(FuzzInputs, EdgeInputsPassTheChecks)
{
    const mavlin_fuzz::Target& target = GetParam();
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x00}, {0xFF}, std::vector<uint8_t>(7, 0x00), std::vector<uint8_t>(512, 0xFF), std::vector<uint8_t>(1000, 0x47),
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(target.run(inputs[i].data(), inputs[i].size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzInputs, ::testing::ValuesIn(mavlin_fuzz::cTargets),
                         [](const ::testing::TestParamInfo<mavlin_fuzz::Target>& info) { return std::string(info.param.name); });

} // namespace
