// One log line with an integer, a string and a status, formatted into a stack buffer: the
// "{}" formatter against snprintf of the same line. Both produce identical text.
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "libqxrt/qxstatus_codes.h"
#include "libqxtb/QXFormatter.h"

namespace {

const char* const cFileName = "/media/streams/channel_one.ts";

void BM_QXFormatter(benchmark::State& state)
{
    int packets = 1234567;
    QXSTATUS st = QXSTATUS_TIMEOUT;
    for (auto _ : state) {
        char buf[256];
        quarnix::QXFormatterT<char> f(buf, sizeof(buf));
        const size_t len =
            f.Format("Read {} packets from {}, st={}", packets, qxfmt::AsStr(cFileName), qxfmt::AsStatus(st));
        benchmark::DoNotOptimize(buf);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
        ++packets;
    }
}
BENCHMARK(BM_QXFormatter);

void BM_Snprintf(benchmark::State& state)
{
    int packets = 1234567;
    QXSTATUS st = QXSTATUS_TIMEOUT;
    for (auto _ : state) {
        char buf[256];
        const int len = snprintf(buf, sizeof(buf), "Read %d packets from %s, st=0x%08x(%s)", packets, cFileName, st,
                                 QXStringForStatusCode(st));
        benchmark::DoNotOptimize(buf);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
        ++packets;
    }
}
BENCHMARK(BM_Snprintf);

// The same line through both, checked once before timing so that the comparison is fair.
bool SameText()
{
    char a[256];
    char b[256];
    quarnix::QXFormatterT<char> f(a, sizeof(a));
    f.Format("Read {} packets from {}, st={}", 1234567, qxfmt::AsStr(cFileName), qxfmt::AsStatus(QXSTATUS_TIMEOUT));
    snprintf(b, sizeof(b), "Read %d packets from %s, st=0x%08x(%s)", 1234567, cFileName, QXSTATUS_TIMEOUT,
             QXStringForStatusCode(QXSTATUS_TIMEOUT));
    return strcmp(a, b) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!SameText()) {
        fprintf(stderr, "format_bench: the two lines differ\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
