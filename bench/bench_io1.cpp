// Profile pipelines by intent: reading the device-to-PCS and PCS-to-device pipelines of a
// matrix-shaper and of a LUT-based profile (tags already decoded, and from a freshly opened profile),
// and building the BCHSW abstract profile with a 33-point grid.

#include "kro_profile.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Finds the profile relative to this source file: the file name is cut from __FILE__ at the last
// slash and ../tests/data/profiles/ is added, so the source tree must be in place at run time. A
// file that cannot be opened gives an empty vector, not an error.
Bytes Load(const char* name)
{
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tests/data/profiles/" + name;
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 0: shaper-matrix (256-entry curves), 1: LUT with Lab PCS (17-point 'mft2' tables).
const char* const kProfiles[] = {"disp-srgb-shaper-matrix.icc", "disp-ebu-lut.icc"};

using Reader = kroPipeline* (*)(kroHPROFILE, uint32_t);

// Times the pipeline read alone: the load, the open and the first read come before the loop, so an
// iteration pays only for building a pipeline from tags already decoded and for freeing it.
void ReadWarm(benchmark::State& state, Reader read)
{
    const Bytes p = Load(kProfiles[state.range(0)]);
    kroHPROFILE h = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
    kroPipeline* first = h != NULL ? read(h, 1) : NULL; // decodes the tags once
    if (first == NULL) {
        state.SkipWithError("profile or its pipeline could not be read");
        kroCloseProfile(h);
        return;
    }
    kroPipelineFree(first);
    for (auto _ : state) {
        kroPipeline* lut = read(h, 1);
        benchmark::DoNotOptimize(lut);
        kroPipelineFree(lut);
    }
    kroCloseProfile(h);
    state.SetLabel(kProfiles[state.range(0)]);
}

// The open and close sit inside the loop here, so each iteration starts from a new handle; the
// file is still loaded only once, outside the timing.
void ReadCold(benchmark::State& state, Reader read)
{
    const Bytes p = Load(kProfiles[state.range(0)]);
    if (p.empty()) {
        state.SkipWithError("test profile not found");
        return;
    }
    for (auto _ : state) {
        kroHPROFILE h = kroOpenProfileFromMem(p.data(), (uint32_t)p.size());
        kroPipeline* lut = read(h, 1);
        benchmark::DoNotOptimize(lut);
        kroPipelineFree(lut);
        kroCloseProfile(h);
    }
    state.SetLabel(kProfiles[state.range(0)]);
}

void BM_ReadInputLUT(benchmark::State& state) { ReadWarm(state, _kroReadInputLUT); }
void BM_ReadOutputLUT(benchmark::State& state) { ReadWarm(state, _kroReadOutputLUT); }
void BM_OpenAndReadInputLUT(benchmark::State& state) { ReadCold(state, _kroReadInputLUT); }
void BM_OpenAndReadOutputLUT(benchmark::State& state) { ReadCold(state, _kroReadOutputLUT); }
// The range argument indexes kProfiles, so the upper bound has to follow the array's last index.
BENCHMARK(BM_ReadInputLUT)->DenseRange(0, 1);
BENCHMARK(BM_ReadOutputLUT)->DenseRange(0, 1);
BENCHMARK(BM_OpenAndReadInputLUT)->DenseRange(0, 1);
BENCHMARK(BM_OpenAndReadOutputLUT)->DenseRange(0, 1);

void BM_BuildBCHSW(benchmark::State& state)
{
    const uint32_t points = (uint32_t)state.range(0);
    for (auto _ : state) {
        kroHPROFILE h = kroCreateBCHSWabstractProfile(points, 5, 1.1, 10, 5, 5000, 6500);
        benchmark::DoNotOptimize(h);
        kroCloseProfile(h);
    }
    // Counts grid nodes as items: 33 x 33 x 33 = 35937 per iteration. The cast on the left makes
    // the whole product 64-bit.
    state.SetItemsProcessed((int64_t)state.iterations() * points * points * points);
}
BENCHMARK(BM_BuildBCHSW)->Arg(33)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
