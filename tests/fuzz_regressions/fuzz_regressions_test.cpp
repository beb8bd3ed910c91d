// Replays the kept inputs of every fuzzing harness: the seeds (fuzz/corpus/<harness>/) and
// the findings (fuzz/regressions/<harness>/). Each input must pass the harness's checks;
// memory errors show up in the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "targets/FuzzTargets.h"

namespace mavlin_fuzz {
// Test names and messages show the harness's name instead of the structure's bytes.
void PrintTo(const Target& target, std::ostream* os)
{
    *os << target.name;
}
} // namespace mavlin_fuzz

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

class FuzzInputs : public ::testing::TestWithParam<mavlin_fuzz::Target> { };

// The seeds, the kept findings, and a few inputs no harness may trip over.
TEST_P(FuzzInputs, KeptInputsPassTheChecks)
{
    const mavlin_fuzz::Target& target = GetParam();
    const fs::path dir(MAVLIN_FUZZ_DIR);
    const std::vector<fs::path> seeds = InputsIn(dir / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    std::vector<fs::path> files = seeds;
    const std::vector<fs::path> findings = InputsIn(dir / "regressions" / target.name);
    files.insert(files.end(), findings.begin(), findings.end());
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = ReadAll(p);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(target.run(bytes.data(), bytes.size()));
    }

    const std::vector<std::vector<uint8_t>> edges = {
        {},
        {0x00},
        {0xFF},
        std::vector<uint8_t>(7, 0x00),
        std::vector<uint8_t>(512, 0xFF),
        std::vector<uint8_t>(1000, 0x47),
    };
    for (size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE("edge input " + std::to_string(i));
        EXPECT_TRUE(target.run(edges[i].data(), edges[i].size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzInputs, ::testing::ValuesIn(mavlin_fuzz::cTargets),
                         [](const ::testing::TestParamInfo<mavlin_fuzz::Target>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
