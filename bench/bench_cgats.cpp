// Parsing and saving a 2,000-patch CGATS measurement file (RGB and XYZ per patch) in memory.

#include "kro.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string MakeFile(int patches)
{
    // NUMBER_OF_FIELDS must match the seven column names, and NUMBER_OF_SETS the number of lines
    // the loop below writes.
    std::string text = "CTI3\n\nDESCRIPTOR \"benchmark\"\nORIGINATOR \"bench_cgats\"\nCREATED \"Thu Jan 01 00:00:00 2026\"\n"
                       "NUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\n"
                       "END_DATA_FORMAT\nNUMBER_OF_SETS " + std::to_string(patches) + "\nBEGIN_DATA\n";
    char line[256];
    for (int i = 0; i < patches; i++) {
        // The periods 13, 7 and 5 share no factor, so an RGB triple repeats only after 455
        // patches. Patch i = 20 gives r = 58.333, g = 100 and b = 0, and so XYZ_X = 59.9167.
        const double r = (i % 13) / 12.0 * 100, g = (i % 7) / 6.0 * 100, b = (i % 5) / 4.0 * 100;
        snprintf(line, sizeof line, "%d %.5g %.5g %.5g %.6g %.6g %.6g\n", i + 1, r, g, b, 0.41 * r + 0.36 * g + 0.18 * b,
                 0.21 * r + 0.72 * g + 0.07 * b, 0.02 * r + 0.12 * g + 0.95 * b);
        text += line;
    }
    text += "END_DATA\n";
    return text;
}

void Quiet(kroContext, uint32_t, const char*) {}

void BM_ParseCgats(benchmark::State& state)
{
    // Installs a handler that does nothing, so no message is printed while the loop is timed.
    kroSetLogErrorHandler(Quiet);
    const std::string text = MakeFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kroIT8Document* d = kroIT8LoadFromMem(nullptr, text.data(), static_cast<uint32_t>(text.size()));
        if (!d) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
        // Each document is freed in its own iteration, so the figure is for parsing plus freeing.
        kroIT8Free(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseCgats)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

void BM_SaveCgats(benchmark::State& state)
{
    const std::string text = MakeFile(static_cast<int>(state.range(0)));
    kroIT8Document* d = kroIT8LoadFromMem(nullptr, text.data(), static_cast<uint32_t>(text.size()));
    uint32_t needed = 0;
    // Called without a buffer, this only stores the size in needed; the buffer is then allocated
    // once, outside the timing.
    kroIT8SaveToMem(d, nullptr, &needed);
    std::vector<char> out(needed);
    for (auto _ : state) {
        // The call takes the size by address and may change it, so each iteration starts again
        // from the full capacity.
        uint32_t size = needed;
        if (!kroIT8SaveToMem(d, out.data(), &size)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * needed);
    kroIT8Free(d);
}
BENCHMARK(BM_SaveCgats)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
